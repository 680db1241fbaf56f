// The command line: the parameters as the program sees them, the start-up
// settings and the walk that fills them and chooses the job (the jobs and
// their options are the job table's rows).
#pragma once

#include <cstdint>
#include <string_view>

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

// Walks the parameters after the defaults: sets Settings.DataPath from a
// path parameter, chooses the job (JobChosenBy) and applies the options the
// job's row names to the parameters after it. Returns Usage when no job is
// named; the settings keep what was set so far.
JobChoice WalkParameters(const CommandLine& line);
