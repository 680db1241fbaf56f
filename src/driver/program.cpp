// The program entry: start-up, the command line, one job, the exit.
#include "driver/program.h"

#include <cstdlib>
#include <exception>
#include <new>

#include "driver/command_line.h"
#include "driver/usage.h"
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

// Made without a throw: it must be had when not even an exception can be.
// Every shortage is told at this one place, wherever it struck.
ProgramStop OutOfMemoryStop() {
  const std::source_location where = std::source_location::current();
  ProgramStop stop;
  stop.ExitCode = CodeOutOfMemory;
  stop.Report = true;
  stop.Segment = SourceTag(where.file_name());
  stop.Offset = static_cast<uint16_t>(where.line());
  return stop;
}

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

[[noreturn]] void TerminateForWantOfMemory() {
  if (EndsForWantOfMemory()) std::_Exit(EndAfterStop(OutOfMemoryStop()));
  if (OtherEnds != nullptr) OtherEnds();
  std::abort();
}

}  // namespace

int RunProgram(int argc, const char* const* argv) {
  JobChoice job = JobChoice::Usage;
  try {
    try {
      const std::terminate_handler previous = std::set_terminate(TerminateForWantOfMemory);
      if (OtherEnds == nullptr && previous != TerminateForWantOfMemory) OtherEnds = previous;
      KeepRoomForAStop();
      HostStartUp();
      PendingIoError = 0;
      SetStartUpDefaults();
      job = WalkParameters(CommandLine{argc, argv});
    } catch (const ProgramStop& stop) {
      return EndAfterStop(stop);
    }
    return RunChosenJob(job);
  } catch (const std::bad_alloc&) {
    // Whatever wanted the memory, the run stops as on any other failure:
    // files closed as they are, the report, the code.
    return EndAfterStop(OutOfMemoryStop());
  }
}

int RunChosenJob(JobChoice job, ProgramStop* stopped) {
  try {
    if (job != JobChoice::Usage) LockDataDirectory();
    RunJob(job);
  } catch (const ProgramStop& stop) {
    if (stopped != nullptr) *stopped = stop;
    return EndAfterStop(stop);
  }
  HostCloseAll();
  return 0;
}
