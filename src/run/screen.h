// Text on the screen (standard output), written at once. Like every screen
// text of the program, ShowText and ShowLine do nothing while a file error
// is pending (PendingIoError not 0). Lines end with CR LF.
#pragma once

#include <string_view>

// A run reported in one document (kestrum --json) holds its screen back:
// while this is set nothing shows, and the run goes on as it always does.

// Writes the text with no line end.
void ShowText(std::string_view text);
// Writes the text followed by CR LF.
void ShowLine(std::string_view text);
// Writes the text whatever is pending (the run-time error report, the
// usage screen, the program entry's own lines); only a held screen keeps it.
void ShowOnScreen(std::string_view text);
// True when the last text shown did not end its line (F's progress cut
// short by a stop).
bool ScreenIsMidLine();
// The line a job shows before it stops, saying why (followed by CR LF, as
// ShowOnScreen writes it); the run's result keeps it for the reports
// (RunResult's WhyLine).
void ShowStopLine(std::string_view line);
