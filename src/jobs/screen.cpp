#include "jobs/screen.h"

#include "platform/host.h"
#include "records/record_file.h"

bool ScreenHeldBack = false;

void ShowOnScreen(std::string_view text) {
  if (!ScreenHeldBack) HostConsoleWrite(text);
}

void ShowText(std::string_view text) {
  if (PendingIoError == 0) ShowOnScreen(text);
}

void ShowLine(std::string_view text) {
  ShowText(text);
  ShowText("\r\n");
}
