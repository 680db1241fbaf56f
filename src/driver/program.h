// The program entry, callable in-process: sets the defaults, walks the
// parameters, runs one job and returns the exit code (0 after the usage
// screen or a finished job, else the run-time error's code). It writes the
// run-time error report itself and closes whatever files are left open.
#pragma once

#include "driver/command_line.h"
#include "stop/run_time_error.h"

// Memory that cannot be had, anywhere, stops it with run-time error 8
// (OutOfMemoryStop), never an abort.
int RunProgram(int argc, const char* const* argv);

// The stop of a program that ran out of memory: code 8, at one place.
ProgramStop OutOfMemoryStop();

// Inside a terminate handler: true when the program ends for want of memory
// (a std::bad_alloc, or no exception at all: one that could not be made).
bool EndsForWantOfMemory();

// The second half of RunProgram: runs the job the walk chose (with the
// option globals as they stand) to its end or its stop, closes what is left
// open, writes the report of a stop and returns the exit code. When the run
// stopped and stopped is not null, *stopped tells how.
int RunChosenJob(JobChoice job, ProgramStop* stopped = nullptr);
