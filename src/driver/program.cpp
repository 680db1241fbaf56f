// The program entry: start-up, the command line, one job, the exit.
#include "driver/program.h"

#include <cstdlib>
#include <exception>
#include <new>

#include "driver/command_line.h"
#include "driver/json_run.h"
#include "driver/usage.h"
#include "jobs/file_set.h"
#include "jobs/job_settings.h"
#include "platform/host.h"
#include "records/record_file.h"
#include "stop/run_time_error.h"

namespace {

constexpr std::string_view ProgramName = "kestrum";

void RunJob(JobChoice job) {
  const JobRow* row = RowOfJob(job);
  if (row == nullptr) ShowUsage();
  row->Pack();
}

void CountEntry(void* context, std::string_view, bool) { ++*static_cast<int*>(context); }

// A pack holds the data directory alone for the whole run: another run that
// holds a lock on it stops this one (5) before anything changes, after a
// line that names the holder so that a stale run can be told from a live
// one. A directory whose entries cannot be read refuses the lock too: that
// stop says nothing more. A directory that cannot be found is left to the
// job, which reports it as it always has.
void LockDataDirectory(bool* heldElsewhere, std::optional<HostLockHolder>* holder) {
  const int code = HostLockDirectory(View(Settings.DataPath), true);
  if (code != CodeAccessDenied) return;
  if (heldElsewhere != nullptr) *heldElsewhere = true;
  HostDirectoryInfo info;
  int entries = 0;
  if (HostListDirectory(View(Settings.DataPath), info, CountEntry, &entries) == 0) {
    const HostLockHolder held = HostLockHolderOf(View(Settings.DataPath));
    if (holder != nullptr) *holder = held;
    HostConsoleWrite(HeldDirectoryLine(held) + "\r\n");
  }
  RunTimeError(code);
}

// Without asking for memory: it also tells that there is none.
void WriteRunTimeReport(const ProgramStop& stop) {
  char line[40];
  int length = 0;
  FormatRunTimeReport(stop, line, length);
  if (length < 0) return;
  if (length >= static_cast<int>(sizeof line)) length = static_cast<int>(sizeof line) - 1;
  HostConsoleWrite(std::string_view(line, static_cast<size_t>(length)));
}

// The work files of a pack that stopped before its swap began go, as far
// as the host lets them (files closed first); a shortage of memory on the
// way leaves them as leftovers for the next run.
void RemoveWhatAStoppedRunMade() {
  try {
    RemoveTheFilesThisRunMade();
  } catch (...) {
    ForgetTheFilesOfTheLastRun();
  }
}

// Whatever is still open is closed as the operating system would close it,
// and what a stopped pack made removed, before the report goes out.
int EndAfterStop(const ProgramStop& stop) {
  HostCloseAll();
  RemoveWhatAStoppedRunMade();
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

std::string HolderWords(const HostLockHolder& holder) {
  if (holder.Process <= 0) return "its process cannot be told";
  std::string words = "process " + std::to_string(holder.Process);
  std::string command;
  for (const char* c = holder.Command; c < holder.Command + sizeof holder.Command && *c != '\0'; ++c)
    command += *c > ' ' && *c < 127 ? *c : '?';
  if (!command.empty()) words += ", " + command;
  return words;
}

std::string HeldDirectoryLine(const HostLockHolder& holder) {
  return "The data directory is held by another run (" + HolderWords(holder) + "): nothing was changed";
}

std::string RunTimeReportLine(const ProgramStop& stop) {
  char line[40];
  int length = 0;
  FormatRunTimeReport(stop, line, length);
  if (length < 2) return {};
  if (length >= static_cast<int>(sizeof line)) length = static_cast<int>(sizeof line) - 1;
  return std::string(line, static_cast<size_t>(length - 2));
}

// Made without a throw: it must be had when not even an exception can be.
// Every shortage is told at this one place, wherever it struck.
ProgramStop OutOfMemoryStop() { return StopWithReport(CodeOutOfMemory); }

bool EndsForWantOfMemory() {
  const std::exception_ptr current = std::current_exception();
  if (!current) return true;
  try {
    std::rethrow_exception(current);
  } catch (const std::bad_alloc&) {
    return true;
  } catch (...) {
    return false;
  }
}

namespace {

// The end of a run whose failed allocation could not even be thrown (a heap
// that cannot grow at all, as at start-up under a tight limit): 8 all the
// same. Any other end of this kind goes on as it would have.
std::terminate_handler OtherEnds = nullptr;

// The host the run began with: a --json run holds its screen back, but an
// end that leaves no room for the document is told in the plain line there.
const HostServices* StartingServices = nullptr;

[[noreturn]] void TerminateForWantOfMemory() {
  if (EndsForWantOfMemory()) {
    ActivePackReport = nullptr;
    if (StartingServices != nullptr) UseHostServices(*StartingServices);
    std::_Exit(EndAfterStop(OutOfMemoryStop()));
  }
  if (OtherEnds != nullptr) OtherEnds();
  std::abort();
}

}  // namespace

int RunProgram(int argc, const char* const* argv) {
  const HostServices& services = ActiveHostServices();
  try {
    StartingServices = &services;
    const std::terminate_handler previous = std::set_terminate(TerminateForWantOfMemory);
    if (OtherEnds == nullptr && previous != TerminateForWantOfMemory) OtherEnds = previous;
    KeepRoomForAStop();
    const DashWords words = TakeDashWords(argc, argv);
    if (words.Json) return RunWithJsonReport(words);
    RunOutcome outcome;
    return RunCommandLine(words, outcome);
  } catch (const std::bad_alloc&) {
    // Whatever wanted the memory (a --json document that could not be made
    // too), the run stops as on any other failure: files closed as they are,
    // the report on the screen the run began with, the code.
    ActivePackReport = nullptr;
    UseHostServices(services);
    return EndAfterStop(OutOfMemoryStop());
  }
}

namespace {

int RunCommandLineOrRunOutOfMemory(const DashWords& words, RunOutcome& outcome, BeforeJobHook beforeJob,
                                   void* context) {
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
  if (words.Heal && !words.Help) {
    // The heal alone: a job beside it is a mistake, refused before anything is read.
    if (HasJobParameter(line)) return Refuse(outcome, HealWithJobLine(ProgramName));
    outcome.Healed = true;
    outcome.ExitCode = RunHealAlone(&outcome.Stop, &outcome.LockRefused, &outcome.Holder);
    outcome.Stopped = outcome.Stop.Report;
    return outcome.ExitCode;
  }
  if (job == JobChoice::Usage && !words.Help && PathHoldsBlank(line))
    return Refuse(outcome, NoJobWithBlankLine(ProgramName));
  outcome.Usage = job == JobChoice::Usage;
  outcome.Job = job;
  if (beforeJob != nullptr && job != JobChoice::Usage) beforeJob(context, job);
  outcome.ExitCode = RunChosenJob(job, &outcome.Stop, &outcome.LockRefused, &outcome.Holder);
  outcome.Stopped = outcome.Stop.Report;
  return outcome.ExitCode;
}

}  // namespace

int RunCommandLine(const DashWords& words, RunOutcome& outcome, BeforeJobHook beforeJob, void* context) {
  try {
    return RunCommandLineOrRunOutOfMemory(words, outcome, beforeJob, context);
  } catch (const std::bad_alloc&) {
    // The run stops as on any other failure: files closed as they are, the
    // report, the code; the outcome tells it as a stop, for a --json
    // document, which gets the room kept for a stop back first.
    const ProgramStop stop = OutOfMemoryStop();
    outcome.ExitCode = EndAfterStop(stop);
    outcome.Stopped = true;
    outcome.Stop = stop;
    try {
      KeepRoomForAStop();
    } catch (const std::bad_alloc&) {
      // No room at all: the document may yet be made, or the plain line says it.
    }
    return outcome.ExitCode;
  }
}

int RunChosenJob(JobChoice job, ProgramStop* stopped, bool* heldElsewhere, std::optional<HostLockHolder>* holder) {
  LastHeal = HealNote{};  // a run stopped before its heal reports none
  ForgetTheFilesOfTheLastRun();
  try {
    if (job != JobChoice::Usage) {
      // A day count below 0 would expire every dated record: the run stops
      // before it reads or changes anything. The usage screen (--help beside
      // the count) has no records to expire.
      if (Settings.NegativeDays != 0) RunTimeError(CodeBadCount);
      LockDataDirectory(heldElsewhere, holder);
      // A pack that stopped is finished (or undone) before any job looks at
      // its files, whichever job it was.
      HealStoppedRun();
    }
    RunJob(job);
  } catch (const ProgramStop& stop) {
    if (stopped != nullptr) *stopped = stop;
    return EndAfterStop(stop);
  }
  HostCloseAll();
  return 0;
}

int RunHealAlone(ProgramStop* stopped, bool* heldElsewhere, std::optional<HostLockHolder>* holder) {
  LastHeal = HealNote{};
  try {
    // Without a job to report a data directory that is not there, the heal
    // says it itself: a start-up script must not take a wrong path for a
    // directory with nothing to heal.
    HostDirectoryInfo info;
    if (const int code = HostListDirectory(View(Settings.DataPath), info, nullptr, nullptr); code != 0) RunTimeError(code);
    LockDataDirectory(heldElsewhere, holder);
    HealStoppedRun();
  } catch (const ProgramStop& stop) {
    if (stopped != nullptr) *stopped = stop;
    return EndAfterStop(stop);
  }
  HostCloseAll();
  return 0;
}
