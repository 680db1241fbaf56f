// The program entry: start-up, the command line, one job, the exit.
#include "driver/program.h"

#include <chrono>
#include <new>

#include "driver/command_line.h"
#include "driver/data_directory_lock.h"
#include "driver/front_end.h"
#include "driver/json_run.h"
#include "driver/run_log.h"
#include "driver/usage.h"
#include "swap/heal.h"
#include "run/job_settings.h"
#include "run/run.h"
#include "run/run_result.h"
#include "run/screen.h"
#include "driver/stop_cause.h"
#include "platform/host.h"
#include "records/record_file.h"
#include "stop/run_time_error.h"

namespace {

constexpr std::string_view ProgramName = "kestrum";

int EndForWantOfMemory(bool atTheEnd);
const ProgramFace Kestrum{ProgramName, {}, EndForWantOfMemory};

// No job: the usage screen, with this host's part for --help.
void RunJob(JobChoice job, bool help) {
  const JobRow* row = RowOfJob(job);
  if (row == nullptr) ShowUsage(help ? &Kestrum : nullptr);
  RunJobRow(*row);
}

// A pack holds the data directory alone for the whole run: another run that
// holds a lock on it stops this one before anything changes, after a line
// that names the holder so that a stale run can be told from a live one,
// with 75: try again later. A directory whose entries cannot be read
// refuses the lock too: that stop (5) says nothing more. A directory that cannot be found is left to the
// job, which reports it as it always has. Where the run is reported, a
// refusal from a directory that can be looked at is a stop outside the job
// (one that cannot, an ambiguous name, stays the job's own).
void LockDataDirectory() {
  const DataDirectoryHold hold = HoldDataDirectory(ActiveHostServices(), View(Settings.DataPath), true);
  if (hold.Code != CodeAccessDenied) return;
  if (hold.ReadCode == 0) {
    ThisRun().Result.HeldElsewhere = true;
    ThisRun().Result.HolderKnown = true;
    ThisRun().Result.Holder = hold.Holder;
    const std::string line = HeldDirectoryLine(hold.Holder, "nothing was changed");
    NoteWhy(line, StopCauseKey(StopCause::LockHeld));
    ShowOnScreen(line + "\r\n");
    RunTimeError(CodeTryAgainLater, StopCause::LockHeld);
  }
  HostDirectoryInfo info;
  ThisRun().Result.HeldElsewhere = ThisRun().Result.KeepFiles && HostListDirectory(View(Settings.DataPath), info, nullptr, nullptr) == 0;
  RunTimeError(hold.Code);
}

// Without asking for memory: it also tells that there is none.
void WriteRunTimeReport(const ProgramStop& stop) { ShowOnScreen(RunTimeReportOf(stop).Shown()); }

// Whatever is still open is closed as the operating system would close it
// before the report goes out (what a stopped pack made went as it stopped);
// the log's line goes before the report too.
int EndAfterStop(const ProgramStop& stop) {
  HostCloseAll();
  WriteTheRunLog(stop.ExitCode);
  if (stop.Report) WriteRunTimeReport(stop);
  return stop.ExitCode;
}

// A stop of the run: the line of why where the stop said none, the stop
// noted, the end. Gives the exit code.
int EndTheRunAfterStop(const ProgramStop& stop) {
  SayWhyOfStop(stop);
  NoteTheStop(stop);
  ThisRun().Result.ExitCode = EndAfterStop(stop);
  return ThisRun().Result.ExitCode;
}

int RefuseTheLine(const FrontDecision& decision) {
  ShowOnScreen(decision.RefusedLine + "\r\n");
  NoteARefusal(CodeRefusedCommandLine, decision.RefusedLine);
  NoteWhy(decision.RefusedLine, RefusalKey(decision.Refused));
  ThisRun().Result.ExitCode = CodeRefusedCommandLine;
  // A log refused is not written to.
  if (decision.Refused != Refusal::LogInDataSet && decision.Refused != Refusal::LogInGenerations) WriteTheRunLog(ThisRun().Result.ExitCode);
  return ThisRun().Result.ExitCode;
}

// Whatever wanted the memory (a --json document that could not be made
// too), the run stops as on any other failure: files closed as they are,
// the report on the screen the run began with, the code.
int EndForWantOfMemory(bool) {
  ThisRun().ScreenHeldBack = false;
  return EndAfterStop(OutOfMemoryStop());
}

int RunWords(const DashWords& words) {
  if (!words.Json) return RunCommandLine(words);
  // --json: the screen is held back and the run's result told in one
  // document once the run has ended.
  const auto start = std::chrono::steady_clock::now();
  ThisRun().ScreenHeldBack = true;
  const int exitCode = RunCommandLine(words);
  WriteRunDocument(exitCode, start);
  ThisRun().ScreenHeldBack = false;
  return exitCode;
}

}  // namespace

int RunProgram(int argc, const char* const* argv) { return RunFrontEnd(Kestrum, argc, argv, RunWords); }

namespace {

int RunCommandLineOrRunOutOfMemory(const DashWords& words) {
  FrontDecision decision;
  try {
    decision = DecideCommandLine(Kestrum, words);
  } catch (const ProgramStop& stop) {
    ThisRun().Result.ExitCode = EndAfterStop(stop);
    return ThisRun().Result.ExitCode;
  }
  if (decision.Action == FrontAction::Refuse) return RefuseTheLine(decision);
  if (decision.Action == FrontAction::Version) {
    ShowOnScreen(VersionLine(ProgramName) + "\r\n");
    return 0;
  }
  if (decision.Action == FrontAction::Heal) {
    ThisRun().Result.HealAlone = true;
    return RunHealAlone();
  }
  const JobChoice job = decision.Job;
  ThisRun().Result.Usage = job == JobChoice::Usage;
  return RunChosenJob(job, decision.Action == FrontAction::Usage);
}

}  // namespace

int RunCommandLine(const DashWords& words) {
  ResetTheRun(words.Json, words.Json);
  KeepTheRunLog(words.Log);
  try {
    return RunCommandLineOrRunOutOfMemory(words);
  } catch (const std::bad_alloc&) {
    // The run stops as on any other failure: files closed as they are, the
    // report, the code; the result tells it as a stop (outside any job
    // before one was chosen), for a --json document, which gets the room
    // kept for a stop back first.
    const ProgramStop stop = OutOfMemoryStop();
    ThisRun().Result.ExitCode = EndAfterStop(stop);
    NoteTheStop(stop);
    try {
      KeepRoomForAStop();
    } catch (const std::bad_alloc&) {
      // No room at all: the document may yet be made, or the plain line says it.
    }
    // Where the line cannot be kept either, the program entry tells the
    // shortage in the plain line.
    if (ThisRun().Result.Job == 0) NoteARefusal(ThisRun().Result.ExitCode, ThisRun().Result.StopLine);
    return ThisRun().Result.ExitCode;
  }
}

int RunChosenJob(JobChoice job, bool help) {
  ThisRun().Result.Heal = HealNote{};  // a run stopped before its heal reports none
  if (job != JobChoice::Usage) NoteTheJob(static_cast<char>(job));
  try {
    if (job != JobChoice::Usage) {
      // A day count below 0 would expire every dated record: the run stops
      // before it reads or changes anything. The usage screen (--help beside
      // the count) has no records to expire.
      if (Settings.NegativeDays != 0) RunTimeError(CodeBadCount);
      LockDataDirectory();
      NoteFilesBefore();
      // A pack that stopped is finished (or undone) before any job looks at
      // its files, whichever job it was.
      HealStoppedRun(false);
    }
    RunJob(job, help);
  } catch (const ProgramStop& stop) {
    EndTheRunAfterStop(stop);
    // Another run holds the data directory: a stop outside the job.
    if (ThisRun().Result.HeldElsewhere) {
      NoteARefusal(ThisRun().Result.ExitCode, ThisRun().Result.StopLine);
      ThisRun().Result.Job = 0;
    }
    return ThisRun().Result.ExitCode;
  }
  HostCloseAll();
  if (job != JobChoice::Usage) NoteFilesAfter();
  ThisRun().Result.ExitCode = 0;
  if (job != JobChoice::Usage) WriteTheRunLog(0);
  return 0;
}

int RunHealAlone() {
  ThisRun().Result.Heal = HealNote{};
  try {
    // Without a job to report a data directory that is not there, the heal
    // says it itself: a start-up script must not take a wrong path for a
    // directory with nothing to heal.
    HostDirectoryInfo info;
    if (const int code = HostListDirectory(View(Settings.DataPath), info, nullptr, nullptr); code != 0) RunTimeError(code);
    LockDataDirectory();
    HealStoppedRun(true);
  } catch (const ProgramStop& stop) {
    EndTheRunAfterStop(stop);
    // The heal alone's stop is a stop outside any job.
    if (ThisRun().Result.Stopped) NoteARefusal(ThisRun().Result.ExitCode, ThisRun().Result.StopLine);
    return ThisRun().Result.ExitCode;
  }
  HostCloseAll();
  ThisRun().Result.ExitCode = 0;
  WriteTheRunLog(0);
  return 0;
}
