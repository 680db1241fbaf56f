// The line of a stop that said none of its own. Most stops of a run are a
// host call that failed (a folder that is not there, a file the account may
// not write, a disk that is full) and unwind to the program entry with a
// code alone; there, at one place, the line is made from the stop's code,
// what the run's result knows (the swap of its job, the old files' opens,
// the heal) and a look at the data directory, and said through the one
// formatter of stop lines (jobs/stop_line.h) before the report. A file or
// folder is named as the sysop gave the data directory.
#pragma once

#include <string_view>

#include "stop/run_time_error.h"

// Why the account running may not change the file or folder at path (a DOS
// path of the data directory, or the directory itself): its file system is
// mounted read-only, or it belongs to another user, or its mode keeps the
// account out. Words: what follows the subject's words ("is on a read-only
// file system", "may not be written by user 1002 (other): it belongs to
// user 1001 (bbs), mode 0644"); Key: "read-only-file-system" or
// "not-permitted".
struct RefusalWords {
  char Words[360] = {};
  std::string_view Key;
};
void WordsForRefusal(std::string_view path, RefusalWords& refusal);

// Says why the run stopped, where stop reports a run-time error and the
// run said no line of its own before it (a held lock says its own).
void SayWhyOfStop(const ProgramStop& stop);
