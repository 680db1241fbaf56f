// The command line: the parameters as the program sees them, the start-up
// settings and the walk that fills them and chooses the job (the jobs and
// their options are the job table's rows).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "jobs/job_table.h"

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

// True when the only parameter after the path is one character (the job's
// letter, --undo's whole command line).
bool JobLetterAlone(const CommandLine& line);

// A parameter, other than the path parameter, that holds a path: a "/" or
// "\" followed by a name of two or more characters ("/srv/bbs/data",
// "C:\BBS\", "P/srv/bbs/" after the job), where the walk reads no path. A
// DOS switch ("/M", "/F/D/R", "U/D:30") names one character after each
// separator and is none. Empty when there is none; else the first.
std::string_view PathWhereNoneIsRead(const CommandLine& line);

// The first parameter when it is a path that lacks its P: a "/" or "\"
// first, a second character that is no "P", and a separator followed by a
// name of two or more characters ("/srv/bbs/data/", "\BBS\DATA"). Read as
// the walk reads it, such a parameter would name another directory (the
// text after its first character) or choose a job by a letter of the path.
// A DOS switch ("/U", "/F/D/R", "/M") names one character after each
// separator and is none, and "/PC:\BBS\" is the path "PC:\BBS\". Empty when
// parameter 1 is no such path.
std::string_view PathWithoutItsP(const CommandLine& line);

// What the walk made of a parameter after the job's, for the dry run to
// tell: the options are read leniently (letters count anywhere, a day count
// drops what does not convert), so a text may count for less than it says.
enum class OptionTextFate : uint8_t {
  ReadWhole,   // each of its characters counted: markers, the days, a "/" or "-"
  ReadInPart,  // it set what DaysSet and Switches tell; other characters of it counted for nothing
  SetNothing,  // read, and nothing in it set anything
  NotRead,     // after the option parameters the job reads: never looked at
};

struct OptionText {
  std::string_view Text;  // the parameter as given
  OptionTextFate Fate = OptionTextFate::ReadWhole;
  bool DaysSet = false;   // a day count gave a number: Days (one below 0 is kept for the stop)
  int32_t Days = 0;
  char Switches[8] = {};  // the switches it turned on, by their markers, in the row's order
};

// Walks the parameters after the defaults: sets Settings.DataPath from a
// path parameter, chooses the job (JobChosenBy) and applies the options the
// job's row names to the parameters after it. Returns Usage when no job is
// named; the settings keep what was set so far. texts, when given, gets
// what became of each parameter after the job's, in order.
JobChoice WalkParameters(const CommandLine& line, std::vector<OptionText>* texts = nullptr);
