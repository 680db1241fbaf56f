// The program entry, callable in-process: takes the "--" words out, sets the
// defaults, walks the parameters, runs one job and returns the exit code (0
// after the usage screen or a finished job, 1 for a refused command line,
// else the run-time error's code). It writes the run-time error report itself
// and closes whatever files are left open.
#pragma once

#include <string>

#include "driver/command_line.h"
#include "driver/dash_words.h"
#include "platform/host.h"
#include "stop/run_time_error.h"

// Memory that cannot be had, anywhere (the --json document too), stops it
// with run-time error 8 (OutOfMemoryStop), never an abort.
int RunProgram(int argc, const char* const* argv);

// The run after the "--" words are taken out: writes to the screen (unless
// it is held back), fills the run's result (ThisRun().Result, run/run_result.h) as it
// goes and returns the exit code. Out of memory, it ends with 8 and its
// report as on any stop. A --json run keeps the data files' notes and room
// for its document.
int RunCommandLine(const DashWords& words);

// The second half of a run: runs the job the walk chose (with the option
// globals as they stand) to its end or its stop, closes what is left open,
// writes the report of a stop and returns the exit code. The run's result
// tells the job, its files, its decisions and its stop; a stop outside the
// job (the data directory held by another run) is noted as such. help:
// --help, whose usage screen adds this host's part.
int RunChosenJob(JobChoice job, bool help = false);

// --heal: the data directory held as for a pack, the heal of a stopped run
// (HealStoppedRun) and no job; ends as RunChosenJob does: 0 when nothing was
// left or the heal finished or undid it, else its stop's code (5 when a
// person must look), a stop outside any job. The result's Heal tells what
// it found and did.
int RunHealAlone();
