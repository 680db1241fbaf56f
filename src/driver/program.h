// The program entry, callable in-process: takes the "--" words out, sets the
// defaults, walks the parameters, runs one job and returns the exit code (0
// after the usage screen or a finished job, 1 for a refused command line,
// else the run-time error's code). It writes the run-time error report itself
// and closes whatever files are left open.
#pragma once

#include <optional>
#include <string>

#include "driver/command_line.h"
#include "driver/dash_words.h"
#include "platform/host.h"
#include "stop/run_time_error.h"

// Memory that cannot be had, anywhere (the --json document too), stops it
// with run-time error 8 (OutOfMemoryStop), never an abort.
int RunProgram(int argc, const char* const* argv);

// How a run of the command line ended, for a report of it (--json).
struct RunOutcome {
  bool Usage = false;          // the usage screen showed
  int RefusedCode = 0;         // a stop outside any job: refused line, held directory
  std::string RefusedLine;     // the line the screen shows for it, without its end
  JobChoice Job = JobChoice::Usage;  // the job that ran, Usage for none
  bool Healed = false;         // --heal: the heal ran alone (to its end or its stop)
  int ExitCode = 0;
  bool Stopped = false;        // the job ended by a run-time error
  ProgramStop Stop;
  bool LockRefused = false;    // the stop was the data directory's lock refused (5)
  // Another run held it (its entries could be read): who, as far as the system tells.
  std::optional<HostLockHolder> Holder;
};

// Called once the job is chosen, before the data directory is held.
using BeforeJobHook = void (*)(void* context, JobChoice job);

// The run after the "--" words are taken out: writes to the console in use,
// fills outcome, returns the exit code. Out of memory, it ends with 8 and its
// report as on any stop (outcome.Stop tells it; a Job of Usage: before one
// was chosen).
int RunCommandLine(const DashWords& words, RunOutcome& outcome, BeforeJobHook beforeJob = nullptr,
                   void* context = nullptr);

// The second half of a run: runs the job the walk chose (with the option
// globals as they stand) to its end or its stop, closes what is left open,
// writes the report of a stop and returns the exit code. When the run
// stopped and stopped is not null, *stopped tells how; heldElsewhere, when
// not null, tells whether the stop was the data directory held by another run.
// holder, when not null, is set to who holds the directory when another
// run holds it.
int RunChosenJob(JobChoice job, ProgramStop* stopped = nullptr, bool* heldElsewhere = nullptr,
                 std::optional<HostLockHolder>* holder = nullptr);

// --heal: the data directory held as for a pack, the heal of a stopped run
// (HealStoppedRun) and no job; ends as RunChosenJob does: 0 when nothing was
// left or the heal finished or undid it, else its stop's code (5 when a
// person must look). LastHeal tells what it found and did.
int RunHealAlone(ProgramStop* stopped = nullptr, bool* heldElsewhere = nullptr,
                 std::optional<HostLockHolder>* holder = nullptr);

// Who holds the data directory, in words, ASCII: "process 1234, kestrum",
// "process 1234" where its command cannot be told, or "its process cannot be
// told".
std::string HolderWords(const HostLockHolder& holder);

// The line a pack shows, before the report of 5, when another run holds the
// data directory; without its line end.
std::string HeldDirectoryLine(const HostLockHolder& holder);

// The run-time error report's line without its CR LF.
std::string RunTimeReportLine(const ProgramStop& stop);
