// The command line: the parameters as the program sees them, the start-up
// defaults of the option globals and the walk that fills them and chooses
// the job.
#pragma once

#include <cstdint>
#include <string_view>

// The program's arguments (argv[0] is the program's own name). They are read
// as one command tail: joined with single blanks and split again at every
// character of code 32 and below, so an empty argument makes no parameter
// and "U D:90" in one pair of quotes is two. The one exception is the path:
// the argument that gives parameter 1, when it holds a blank or a tab and a
// "P" among its first 100 characters, is one parameter, whole but for the
// blanks at its ends (a path with a blank must be quoted).
struct CommandLine {
  int ArgCount = 0;
  const char* const* Args = nullptr;
};

// How many parameters the command line holds.
int ParamCount(const CommandLine& line);
// Parameter `index` (1-based); empty when there is no such parameter.
std::string_view ParamStr(const CommandLine& line, int index);

// What the walk chose: a job letter, or the usage screen.
enum class JobChoice : char {
  Usage = 0,
  Files = 'F',
  Users = 'U',
  Bulletins = 'B',
  Doors = 'D',
  Messages = 'M',
};

// The settings at their start-up values (StartUpSettings). Reads the date.
void SetStartUpDefaults();

// True when the path parameter holds a blank or a tab, kept whole: a run
// left with no job by such a command line ("P/srv/bbs/ U" in one pair of
// quotes) is a mistake, not a call for the usage screen.
bool PathHoldsBlank(const CommandLine& line);

// True when the command line holds a job parameter: a first parameter
// without "P", or a second one after the path parameter. Whether it names a
// job is WalkParameters' to tell.
bool HasJobParameter(const CommandLine& line);

// Walks the parameters after the defaults: sets DataPath from a path
// parameter, chooses the job and applies the options the job examines.
// Returns Usage when no job is named; the globals keep what was set so far.
JobChoice WalkParameters(const CommandLine& line);
