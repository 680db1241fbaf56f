#include "jobs/screen.h"

#include "platform/host.h"
#include "records/record_file.h"

void ShowText(std::string_view text) {
  if (PendingIoError == 0) HostConsoleWrite(text);
}

void ShowLine(std::string_view text) {
  ShowText(text);
  ShowText("\r\n");
}
