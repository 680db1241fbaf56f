// The usage screen.
#pragma once

// Writes the 18 lines of the usage screen, with --help the lines of the "--"
// words after them, and ends the program with exit code 0. Never returns.
[[noreturn]] void ShowUsage();
