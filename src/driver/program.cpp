// The program entry: start-up, the command line, one job, the exit.
#include "driver/program.h"

#include "driver/command_line.h"
#include "driver/usage.h"
#include "jobs/file_set.h"
#include "jobs/job_settings.h"
#include "jobs/jobs.h"
#include "platform/host.h"
#include "records/record_file.h"
#include "stop/run_time_error.h"

namespace {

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
void LockDataDirectory() {
  const int code = HostLockDirectory(View(DataPath), true);
  if (code == CodeAccessDenied) RunTimeError(code);
}

void WriteRunTimeReport(const ProgramStop& stop) {
  char line[40];
  int length = 0;
  FormatRunTimeReport(stop, line, length);
  if (length < 0) return;
  if (length >= static_cast<int>(sizeof line)) length = static_cast<int>(sizeof line) - 1;
  HostConsoleWrite(std::string_view(line, static_cast<size_t>(length)));
}

// Whatever is still open is closed as the operating system would close it,
// before the report goes out.
int EndAfterStop(const ProgramStop& stop) {
  HostCloseAll();
  if (stop.Report) WriteRunTimeReport(stop);
  return stop.ExitCode;
}

}  // namespace

int RunProgram(int argc, const char* const* argv) {
  JobChoice job = JobChoice::Usage;
  try {
    HostStartUp();
    PendingIoError = 0;
    SetStartUpDefaults();
    job = WalkParameters(CommandLine{argc, argv});
  } catch (const ProgramStop& stop) {
    return EndAfterStop(stop);
  }
  return RunChosenJob(job);
}

int RunChosenJob(JobChoice job, ProgramStop* stopped) {
  try {
    if (job != JobChoice::Usage) {
      LockDataDirectory();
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
