// The usage screen.
#pragma once

// Writes the 18 lines of the usage screen and ends the program with exit
// code 0. Never returns.
[[noreturn]] void ShowUsage();
