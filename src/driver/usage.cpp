#include "driver/usage.h"

#include <string_view>

#include "jobs/screen.h"
#include "stop/run_time_error.h"

namespace {

constexpr std::string_view UsageLines[] = {
    "",
    "             Brax 4.4 File Compressor",
    "",
    "             Syntax: KESTRUM  /Options",
    "",
    "             P - Path to files",
    "             U - Compress User File",
    "                 D:(x) - (X) Days since last call",
    "             M - Compress Message Base",
    "                 K - Kill Private",
    "                 D:(x) - (X) Days to allow",
    "             F - Compress File Database",
    "                 D - Sort by Date",
    "                 R - Reverse Sort",
    "                 K - Kill files not found",
    "",
    "              Example: KESTRUM PC:\\MORVA\\ M K D:30",
    "",
};

}  // namespace

void ShowUsage() {
  // Plain console output: no file error can be pending this early.
  for (std::string_view line : UsageLines) {
    ShowOnScreen(line);
    ShowOnScreen("\r\n");
  }
  EndProgram();
}
