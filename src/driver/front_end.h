// The front of both programs (kestrum and kestrum-check): the "--" words,
// the host's start-up (no core file among it), the settings at their
// start-up values, the walk of the parameters and what the command line asks
// for or is refused for; and the guard under which a program runs, that
// turns memory it cannot have into its own way of saying so instead of an
// abort. Each program gives its name, its own "--" words and that way; it
// shows its own usage and does the rest of what was decided.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/command_line.h"
#include "driver/dash_words.h"
#include "stop/run_time_error.h"

struct ProgramFace {
  std::string_view Name;                       // as its lines name it: "kestrum"
  std::span<const DashWordRow> OwnWords;  // its "--" words besides the common ones
  // Says that memory ran out and gives the exit code. atTheEnd: a shortage
  // that could not even be thrown, inside the terminate handler; the process
  // ends with the code. The report in place and the screen the program began
  // with are put back before it is called.
  int (*SayOutOfMemory)(bool atTheEnd);
};

// What the command line asks for; one of them.
enum class FrontAction : uint8_t {
  Refuse,   // refused before anything is read (exit code CodeRefusedCommandLine)
  Usage,    // --help: the usage screen
  Version,  // --version
  Heal,     // --heal, without a job: the heal of a stopped run alone
  Run,      // the job the walk chose (Usage: the line names none)
};

// Why a command line is refused.
enum class Refusal : uint8_t {
  None,
  UnknownWord,     // a "--" word neither program nor its caller knows
  HealWithJob,     // a job parameter beside --heal
  KeepOutOfRange,  // --keep= with anything but a number from 0 to 9
  NoJobWithBlank,  // no job, where the path parameter held a blank or a tab
  PathNotRead,     // a path in a parameter where none is read (PathWhereNoneIsRead)
  PathWithoutP,    // a path without its P as the first parameter (PathWithoutItsP)
  LogNamesNoFile,  // --log= without a file
  LogInDataSet,    // --log=FILE naming a file of the data set in the data directory
  LogInGenerations,  // --log=FILE in the folder of kept generations or below it
  UndoWithoutJob,  // --undo without a job
  UndoWithOptions, // --undo with more than the job letter
  UndoWithHeal,    // --undo beside --heal
  UndoWithKeep,    // --undo beside --keep=
  ExpireAllMisplaced,     // --expire-all without a pack of U or M
  MaxMessagesMisplaced,   // --max-messages= without a pack of M
  MaxMessagesOutOfRange,  // --max-messages= with anything but a number from 1 to 32767
};

struct FrontDecision {
  FrontAction Action = FrontAction::Run;
  Refusal Refused = Refusal::None;
  std::string RefusedLine;            // the refusal in the program's words, without its line end
  JobChoice Job = JobChoice::Usage;   // Run: the job the walk chose (Usage: none); else Usage
  CommandLine Line;                   // the parameters: argv without the "--" words (held by the words)
  std::vector<OptionText> OptionTexts;  // what became of each parameter after the job's
};

// The line of a refusal in the words of program (its name), without its end.
std::string RefusalLine(Refusal refusal, std::string_view program, const DashWords& words);
// The cause of a refusal as a report names it ("path-without-p", ...); null
// for None.
const char* RefusalKey(Refusal refusal);

// Starts the host up, sets no pending error, puts the settings at their
// start-up values and walks the parameters (the path is taken even for a
// line that is then refused: nothing is read), then decides in this order:
// an unknown word is refused; --help asks for the usage screen; --version
// for the version; a path without its P, then a path where none is read,
// is refused; a --log that names
// no file, or a file of the data set, is refused; --undo beside --heal or
// --keep=, without a job or with more than its letter is refused;
// --max-messages= out of its range, or without a pack of M, and --expire-all
// without a pack of U or M are refused; --heal asks for the
// heal alone, or is refused beside a job parameter; a line without a job
// whose path holds a blank is refused; else the walk's job runs. A run-time error on the way (a date the host should
// never give) is thrown as any other.
FrontDecision DecideCommandLine(const ProgramFace& face, const DashWords& words);

// The program: its "--" words taken out of argv and given to body, under the
// guard. Memory that cannot be had (a std::bad_alloc thrown out of body, or
// one that could not even be thrown) ends it as face says; any other
// abnormal end goes on as it would have.
using ProgramBody = int (*)(const DashWords& words);
int RunFrontEnd(const ProgramFace& face, int argc, const char* const* argv, ProgramBody body);

// The stop of a program that ran out of memory: code 8, at one place.
ProgramStop OutOfMemoryStop();
