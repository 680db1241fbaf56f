// kestrum --json: the document of a run that has ended, made of the run's
// result (run/run_result.h) alone: the run ran as it always does, with its
// screen held back, and told what it did as it went.
#pragma once

#include <chrono>

// Writes the document of the run just ended to standard output; exitCode is
// the run's, start the moment the program began (for "seconds").
void WriteRunDocument(int exitCode, std::chrono::steady_clock::time_point start);
