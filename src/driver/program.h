// The program entry, callable in-process: sets the defaults, walks the
// parameters, runs one job and returns the exit code (0 after the usage
// screen or a finished job, else the run-time error's code). It writes the
// run-time error report itself and closes whatever files are left open.
#pragma once

int RunProgram(int argc, const char* const* argv);
