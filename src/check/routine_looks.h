// The looks that every run makes and that explain no stop when they find
// nothing: the record of a stopped run, (U, B, D) an older version's work
// file, and the work names of the job's set, looked at before the pack makes
// anything.
#pragma once

#include <string_view>

// True for a failed open (operation "open") of one of those names with a
// code that says the file is not there.
bool IsRoutineLook(std::string_view operation, std::string_view path, int code);
