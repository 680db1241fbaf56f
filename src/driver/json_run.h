// kestrum --json: the run as it always is, its screen held back, and one
// JSON document on standard output once it has ended.
#pragma once

#include "driver/dash_words.h"

// Runs the command line (the "--" words taken out) and writes the document;
// returns the run's exit code.
int RunWithJsonReport(const DashWords& words);
