// The usage screen.
#pragma once

// Writes the 18 lines of the usage screen and ends the program with exit
// code 0. Never returns. With a program's face (--help), this host's part
// follows the screen (driver/host_help.h).
struct ProgramFace;
[[noreturn]] void ShowUsage(const ProgramFace* hostPartOf = nullptr);
