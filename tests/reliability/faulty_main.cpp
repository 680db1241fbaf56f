// kestrum-faulty: the program with the fault host between it and the real
// host, for the reliability suites. Built with the tests only; the shipped
// binary has no such seam.
//
// Environment:
//   KESTRUM_FAULT        what to do to the run (unset or empty: nothing)
//     fail:<k>:<error>[:persist]   call k fails with an operating-system error:
//                                  disk-full, io-error, access-denied,
//                                  not-found, short-read
//     code:<k>:<code>[:persist]    call k fails with a plain code
//     kill-before:<k>              SIGKILL just before call k
//     kill-after:<k>               SIGKILL just after call k
//   KESTRUM_FAULT_TRACE  a file that gets one line per counted call, written
//                        as the call ends (so it survives a kill):
//                          <number> TAB <call> TAB <code> TAB <injected 0/1>
//                          TAB <handle> TAB <path> TAB <target>
//                        and, when the program returns, "end" TAB <calls>
//                        TAB <exit code>.
// A KESTRUM_FAULT that cannot be read ends the run with exit code 125
// before anything is done.
#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "driver/program.h"
#include "platform/host.h"
#include "support/hosts/fault_host.h"

namespace {

#ifdef _WIN32
constexpr int TraceFlags = O_WRONLY | O_CREAT | O_APPEND | O_BINARY;
#else
constexpr int TraceFlags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
#endif
int TraceFd = -1;

void WriteAll(const std::string& line) {
  size_t done = 0;
  while (done < line.size()) {
    ssize_t put = write(TraceFd, line.data() + done, line.size() - done);
    if (put <= 0) return;
    done += static_cast<size_t>(put);
  }
}

void TraceCall(const FaultHostCallNote& note) {
  std::string line = std::to_string(note.Number);
  line += '\t';
  line += HostCallName(note.Call);
  line += '\t' + std::to_string(note.Code) + '\t' + (note.Injected ? "1" : "0") + '\t' +
          std::to_string(note.Handle) + '\t';
  line += note.Path;
  line += '\t';
  line += note.Target;
  line += '\n';
  WriteAll(line);
}

bool ParseNumber(std::string_view text, long long& value) {
  if (text.empty() || text.size() > 12) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

bool ParseFault(std::string_view name, HostFault& fault) {
  for (int i = 0; i < HostFaultKinds; ++i) {
    if (HostFaultName(static_cast<HostFault>(i)) == name) {
      fault = static_cast<HostFault>(i);
      return true;
    }
  }
  return false;
}

// Splits "a:b:c" into at most four parts.
int SplitParts(std::string_view text, std::string_view (&parts)[4]) {
  int count = 0;
  while (count < 4) {
    size_t colon = text.find(':');
    parts[count++] = text.substr(0, colon);
    if (colon == std::string_view::npos) return count;
    text.remove_prefix(colon + 1);
  }
  return -1;
}

bool ApplyFault(std::string_view choice) {
  if (choice.empty()) return true;
  std::string_view parts[4];
  const int count = SplitParts(choice, parts);
  long long call = 0;
  if (count < 2 || !ParseNumber(parts[1], call) || call < 1) return false;
  if (parts[0] == "kill-before" || parts[0] == "kill-after") {
    if (count != 2) return false;
    FaultHostKillAt(call, parts[0] == "kill-before" ? KillMoment::BeforeCall : KillMoment::AfterCall);
    return true;
  }
  if (count < 3) return false;
  FaultMode mode = FaultMode::Once;
  if (count == 4) {
    if (parts[3] != "persist") return false;
    mode = FaultMode::Persist;
  }
  if (parts[0] == "fail") {
    HostFault fault;
    if (!ParseFault(parts[2], fault)) return false;
    FaultHostFailCallWith(call, fault, mode);
    return true;
  }
  if (parts[0] == "code") {
    long long code = 0;
    if (!ParseNumber(parts[2], code) || code < 1 || code > 255) return false;
    FaultHostFailCall(call, static_cast<int>(code), mode);
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  FaultHostReset(RealHostServices());
  const char* choice = std::getenv("KESTRUM_FAULT");
  if (!ApplyFault(choice == nullptr ? std::string_view() : std::string_view(choice))) {
    std::fprintf(stderr, "kestrum-faulty: cannot read KESTRUM_FAULT=%s\n", choice);
    return 125;
  }
  const char* trace = std::getenv("KESTRUM_FAULT_TRACE");
  if (trace != nullptr && *trace != '\0') {
    TraceFd = open(trace, TraceFlags, 0644);
    if (TraceFd < 0) {
      std::fprintf(stderr, "kestrum-faulty: cannot open %s\n", trace);
      return 125;
    }
    FaultHostObserve(TraceCall);
  }
  UseHostServices(FaultHostServices());
  const int code = RunProgram(argc, argv);
  if (TraceFd >= 0) {
    WriteAll("end\t" + std::to_string(FaultHostCallCount()) + '\t' + std::to_string(code) + '\n');
    close(TraceFd);
  }
  return code;
}
