// Placeholder until the command line is written.
#include "driver/program.h"

#include "driver/options.h"

Text DataPath;
int16_t CutoffDay = 0;
bool KillPrivate = false;
bool SortByDate = false;
bool ReverseSort = false;
bool KillMissingFiles = false;

Text DataFileName(std::string_view name) {
  Text t = DataPath;
  AppendText(t, name);
  return t;
}

int RunProgram(int, const char* const*) { return 0; }

#include "driver/screen.h"
#include "records/record_file.h"
#include "platform/host.h"

void ShowText(std::string_view text) {
  if (PendingIoError == 0) HostConsoleWrite(text);
}
void ShowLine(std::string_view text) {
  ShowText(text);
  ShowText("\r\n");
}
