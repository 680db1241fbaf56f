// The program entry: start-up, the command line, one job, the exit.
#include "driver/program.h"

#include "driver/command_line.h"
#include "driver/json_run.h"
#include "driver/usage.h"
#include "jobs/job_settings.h"
#include "jobs/jobs.h"
#include "platform/host.h"
#include "records/record_file.h"
#include "stop/run_time_error.h"

namespace {

constexpr std::string_view ProgramName = "kestrum";

void RunJob(JobChoice job) {
  switch (job) {
    case JobChoice::Files: PackFileDatabase(); break;
    case JobChoice::Users: PackUserFile(); break;
    case JobChoice::Bulletins: PackBulletins(); break;
    case JobChoice::Doors: PackDoors(); break;
    case JobChoice::Messages: PackMessageBase(); break;
    case JobChoice::Usage: ShowUsage();
  }
}

// A pack holds the data directory alone for the whole run: another run that
// holds a lock on it stops this one (5) before anything changes. A directory
// that cannot be found is left to the job, which reports it as it always has.
void LockDataDirectory(bool* heldElsewhere) {
  const int code = HostLockDirectory(View(DataPath), true);
  if (code != CodeAccessDenied) return;
  if (heldElsewhere != nullptr) *heldElsewhere = true;
  RunTimeError(code);
}

void WriteRunTimeReport(const ProgramStop& stop) {
  const std::string line = RunTimeReportLine(stop);
  if (!line.empty()) HostConsoleWrite(line + "\r\n");
}

// Whatever is still open is closed as the operating system would close it,
// before the report goes out.
int EndAfterStop(const ProgramStop& stop) {
  HostCloseAll();
  if (stop.Report) WriteRunTimeReport(stop);
  return stop.ExitCode;
}

int Refuse(RunOutcome& outcome, std::string line) {
  HostConsoleWrite(line + "\r\n");
  outcome.RefusedCode = CodeRefusedCommandLine;
  outcome.RefusedLine = std::move(line);
  outcome.ExitCode = CodeRefusedCommandLine;
  return outcome.ExitCode;
}

}  // namespace

std::string RunTimeReportLine(const ProgramStop& stop) {
  char line[40];
  int length = 0;
  FormatRunTimeReport(stop, line, length);
  if (length < 2) return {};
  if (length >= static_cast<int>(sizeof line)) length = static_cast<int>(sizeof line) - 1;
  return std::string(line, static_cast<size_t>(length - 2));
}

int RunProgram(int argc, const char* const* argv) {
  const DashWords words = TakeDashWords(argc, argv);
  if (words.Json) return RunWithJsonReport(words);
  RunOutcome outcome;
  return RunCommandLine(words, outcome);
}

int RunCommandLine(const DashWords& words, RunOutcome& outcome, BeforeJobHook beforeJob, void* context) {
  JobChoice job = JobChoice::Usage;
  const CommandLine line{static_cast<int>(words.Args.size()), words.Args.data()};
  try {
    HostStartUp();
    PendingIoError = 0;
    SetStartUpDefaults();
    // The path is taken for a report even when the line is refused; nothing is read.
    job = WalkParameters(line);
  } catch (const ProgramStop& stop) {
    outcome.ExitCode = EndAfterStop(stop);
    return outcome.ExitCode;
  }
  if (!words.Unknown.empty()) return Refuse(outcome, UnknownWordLine(ProgramName, words.Unknown));
  if (words.Help) job = JobChoice::Usage;
  if (words.Version && !words.Help) {
    HostConsoleWrite(VersionLine(ProgramName) + "\r\n");
    return 0;
  }
  if (job == JobChoice::Usage && !words.Help && HoldsBlankArgument(line))
    return Refuse(outcome, NoJobWithBlankLine(ProgramName));
  outcome.Usage = job == JobChoice::Usage;
  outcome.Job = job;
  if (beforeJob != nullptr && job != JobChoice::Usage) beforeJob(context, job);
  outcome.ExitCode = RunChosenJob(job, &outcome.Stop, &outcome.LockRefused);
  outcome.Stopped = outcome.Stop.Report;
  return outcome.ExitCode;
}

int RunChosenJob(JobChoice job, ProgramStop* stopped, bool* heldElsewhere) {
  try {
    if (job != JobChoice::Usage) LockDataDirectory(heldElsewhere);
    RunJob(job);
  } catch (const ProgramStop& stop) {
    if (stopped != nullptr) *stopped = stop;
    return EndAfterStop(stop);
  }
  HostCloseAll();
  return 0;
}
