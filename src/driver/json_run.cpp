#include "driver/json_run.h"

#include <string>

#include "driver/dash_words.h"
#include "driver/json_report.h"
#include "driver/run_log.h"
#include "run/run.h"
#include "util/unicode_text.h"
#include "run/job_settings.h"
#include "run/run_result.h"
#include "platform/host.h"

namespace {

constexpr std::string_view ProgramName = "kestrum";

// The data directory as the host names it, or as given where it cannot be
// looked at or a refused command line read nothing.
std::string DataDirectoryText(bool look) {
  HostDirectoryInfo info;
  if (look && HostListDirectory(View(Settings.DataPath), info, nullptr, nullptr) == 0) return info.HostPath;
  return std::string(View(Settings.DataPath));
}

}  // namespace

void WriteRunDocument(int exitCode, std::chrono::steady_clock::time_point start) {
  LetTheReportRoomGo();
  const RunResult& run = ThisRun().Result;
  JsonObject document =
      DocumentHead(ProgramName, DataDirectoryText(run.RefusedCode != CodeRefusedCommandLine), run.Usage);
  // A refused command line names no cause; a stop outside any job its own.
  if (run.RefusedCode != 0) document["error"] = ErrorObject(run.RefusedCode, run.RefusedLine, run.Stop.Cause);
  if (run.RefusedCode != 0 && run.HolderKnown) document["error"]["held_by"] = HolderObject(run.Holder);
  if (run.RefusedCode != 0 && run.WhyLine[0] != '\0') {
    document["error"]["why"] = HostBytesToUtf8(run.WhyLine);
    document["error"]["cause"] = run.WhyKey;
  }
  document["exit_code"] = exitCode;
  document["seconds"] = 0.0;
  document["jobs"] = JsonObject::array();
  if (run.Job != 0) document["jobs"].push_back(JobObject(run));
  // The heal alone (--heal): what it did; its stop, a stop outside any job, is the document's error.
  if (run.HealAlone) document["healed"] = HealedObject(run.Heal);
  // --log: whether the run's line went in, and the line that told why not.
  if (RunLogAsked()) {
    JsonObject log;
    log["written"] = RunLogWritten();
    log["why"] = RunLogFailure().empty() ? JsonObject() : JsonObject(HostBytesToUtf8(RunLogFailure()));
    document["log"] = log;
  }
  HostCloseAll();
  document["seconds"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  (void)WriteJsonDocument(document, ProgramName);
}
