// The one way the program stops early. RunTimeError unwinds to the program
// entry, which writes the run-time error report
//   "Runtime error 002 at 1A2B:0045." CR LF
// to standard output and ends the process with the code as exit code. The
// location names the call site: the first four digits identify the source
// file, the last four the line. Nothing is closed, deleted or renamed on the
// way out; the entry closes what is still open, as the operating system would.
#pragma once

#include <cstdint>
#include <source_location>
#include <string_view>

// The program's own run-time error codes. The host's codes (file failures,
// 2 to 162) are in platform/host.h; every code is listed in the README.
enum ProgramCode : int {
  // Try again later: nothing was changed, and the same run may go through
  // once another program lets go (another run holds the data directory, a
  // BBS node wrote a data file while the pack ran). A nightly script waits
  // and runs again; every other stop needs a person.
  CodeTryAgainLater = 75,
  CodeChangedWhileRunning = CodeTryAgainLater,  // a data file changed while the pack ran
  // This job needs a person: every dated record of its file would expire (a
  // clock that is wrong, or a board nobody called for that long). Nothing
  // was changed; a nightly script tells it and goes on with its other jobs.
  CodeEveryRecordWouldExpire = 65,
  CodeBadCount = 106,         // a count record that holds no number over a file that holds records
  CodeMonthOutOfRange = 201,  // a date whose month is 14 or more
};

// Why a run stopped, for a stop that names its cause (the JSON report's
// error.cause): a stop names one where a script may act on it. Unset: the
// stop names none.
enum class StopCause : uint8_t {
  Unset,
  LockHeld,  // another run holds the data directory
};

// The cause's key in the JSON report ("lock-held"); null for Unset.
const char* StopCauseKey(StopCause cause);

// Thrown by RunTimeError and ShowUsage; caught only at the program entry.
struct ProgramStop {
  int ExitCode = 0;
  bool Report = false;        // true: write the run-time error report
  uint16_t Segment = 0;       // location of the failing call site: its source file's tag
  uint16_t Offset = 0;        // and its line, as the report prints them
  const char* Source = nullptr;  // the call site's source file, its base name; nullptr when unknown
  uint_least32_t Line = 0;       // the call site's line
  StopCause Cause = StopCause::Unset;
};

[[noreturn]] void RunTimeError(int code, std::source_location where = std::source_location::current());
// The same stop, naming its cause.
[[noreturn]] void RunTimeError(int code, StopCause cause, std::source_location where = std::source_location::current());
// The stop RunTimeError throws, made without a throw: code, report, and the
// place named by where.
ProgramStop StopWithReport(int code, std::source_location where = std::source_location::current());

// Keeps a little memory back for a stop. When an allocation then fails, it is
// let go of and the allocation throws std::bad_alloc at once, which the
// program entries turn into run-time error 8: the exception and the report
// have room, so running out of memory is never an abort. Called by each
// entry before anything else (again after such a stop).
void KeepRoomForAStop();

// Ends the program normally with exit code 0 (after the usage screen).
[[noreturn]] void EndProgram();

// The file name at the end of path, after its last '/' or '\\' (a build
// for Windows may give either).
const char* BaseName(const char* path);

// The first half of a location: the tag of the source file at path (its base
// name counts, not the directory).
uint16_t SourceTag(const char* path);

// The run-time error report of a stop, "Runtime error NNN at SSSS:OOOO."
// and its CR LF, made without asking for memory (it also tells that there
// is none). Every program, report and document takes the line from here.
struct RunTimeReport {
  char Text[40] = {};
  int Length = 0;  // of Text, the CR LF included
  // The line as the screen shows it, with its CR LF.
  std::string_view Shown() const { return {Text, static_cast<size_t>(Length)}; }
  // The line without its CR LF, as a result or a report quotes it.
  std::string_view Line() const { return {Text, Length < 2 ? 0 : static_cast<size_t>(Length - 2)}; }
};
RunTimeReport RunTimeReportOf(const ProgramStop& stop);
