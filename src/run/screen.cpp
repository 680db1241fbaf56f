/*
 * Every screen write goes through ShowOnScreen, which records whether the last text left a line
 * open and writes nothing while the screen is held back.
 */
#include "run/screen.h"

#include "run/run.h"
#include "run/run_result.h"
#include "platform/host.h"
#include "records/record_file.h"

void ShowOnScreen(std::string_view text) {
  // MidLine follows the text even on a held screen; empty text leaves it unchanged.
  if (!text.empty()) ThisRun().MidLine = text.back() != '\n';
  if (!ThisRun().ScreenHeldBack) HostConsoleWrite(text);
}

bool ScreenIsMidLine() { return ThisRun().MidLine; }

void ShowText(std::string_view text) {
  if (PendingIoError == 0) ShowOnScreen(text);
}

void ShowLine(std::string_view text) {
  ShowText(text);
  ShowText("\r\n");
}

// This shows even while a file error is pending, unlike ShowLine.
void ShowStopLine(std::string_view line) {
  ShowOnScreen(line);
  ShowOnScreen("\r\n");
  NoteWhyItStops(line);
}
