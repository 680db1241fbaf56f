// The one line a stop says before its report: what it stopped on (a file or
// folder, named as the sysop or the directory gave it) and why, in words,
// with "nothing was changed" where that is true. Bytes a terminal cannot
// show are written as \xNN. The line goes to standard output as every line
// of a run does, and the run's result keeps it (the why and a cause key for
// a report) before the stop unwinds.
#pragma once

#include <cstdint>
#include <source_location>
#include <string_view>

// Whether the stop left the data files as the run found them.
enum class StopLeaves : uint8_t { NothingChanged, AsSaid };

// A stop's cause as a report names it: "only-copy", "not-a-file", ...
// (run/run_result.h keeps the last one said).
struct StopWhy {
  std::string_view Subject;  // the file or folder
  std::string_view Cause;    // the words after it: "is a folder", "belongs to user 1001 (bbs), ..."
  StopLeaves Leaves = StopLeaves::NothingChanged;
  std::string_view Key;      // the cause's key in a report
};

constexpr int StopLineBytes = 400;

// A name below the data directory that the program made itself, as the
// host's calls take it ("KESTRUM.OLD\\U\\0001"), spelt for a line with the
// host's separator ("KESTRUM.OLD/U/0001" on POSIX). A path quoted from the
// data stays as it is: this is for the program's own names alone.
struct OwnNameShown {
  char Text[160] = {};
  std::string_view View() const { return Text; }
};
OwnNameShown ShownAsOwnName(std::string_view relative);

// The line of why, without its end; returns its length (at most
// StopLineBytes, cut there).
int FormatStopLine(const StopWhy& why, char (&line)[StopLineBytes]);

// Shows the line and keeps it in the run's result.
void SayWhy(const StopWhy& why);

// Shows the line, keeps it, and stops the run with code.
[[noreturn]] void StopSayingWhy(int code, const StopWhy& why,
                                std::source_location where = std::source_location::current());
