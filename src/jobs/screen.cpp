/*
 * Writes screen text and tracks whether the last text left its line open; ShowText and ShowLine
 * write only while no file error is pending, while ShowStopLine always writes and passes its line
 * to NoteWhyItStops.
 */
#include "jobs/screen.h"

#include "jobs/run_result.h"
#include "platform/host.h"
#include "records/record_file.h"

bool ScreenHeldBack = false;

namespace {
bool MidLine = false;  // the last text shown did not end its line
}  // namespace

void ShowOnScreen(std::string_view text) {
  // Empty text leaves MidLine as it was; held-back text still updates it.
  if (!text.empty()) MidLine = text.back() != '\n';
  if (!ScreenHeldBack) HostConsoleWrite(text);
}

bool ScreenIsMidLine() { return MidLine; }

void ShowText(std::string_view text) {
  if (PendingIoError == 0) ShowOnScreen(text);
}

void ShowLine(std::string_view text) {
  ShowText(text);
  ShowText("\r\n");
}

void ShowStopLine(std::string_view line) {
  ShowOnScreen(line);
  ShowOnScreen("\r\n");
  NoteWhyItStops(line);
}
