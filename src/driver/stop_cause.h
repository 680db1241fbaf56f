// The line of a stop that said none of its own. Most stops of a run are a
// host call that failed (a folder that is not there, a file the account may
// not write, a disk that is full) and unwind to the program entry with a
// code alone; there, at one place, the line is made from the stop's code,
// what the run's result knows (the swap of its job, the old files' opens,
// the heal) and a look at the data directory, and said through the one
// formatter of stop lines (run/stop_line.h) before the report. A file or
// folder is named as the sysop gave the data directory.
#pragma once

#include "stop/run_time_error.h"

// Says why the run stopped, where stop reports a run-time error and the
// run said no line of its own before it (a held lock says its own).
void SayWhyOfStop(const ProgramStop& stop);
