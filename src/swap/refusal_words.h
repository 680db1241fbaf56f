// The words of a refusal by the host: why the account running may not
// change a file or folder of the data directory. The stop of an old file
// whose open was refused (swap/swap.h) and the line of a stop made at the
// program entry (jobs/stop_cause.h) say it alike.
#pragma once

#include <string_view>

// Why the account running may not change the file or folder at path (a DOS
// path of the data directory, or the directory itself): its file system is
// mounted read-only, or it belongs to another user, or its mode keeps the
// account out. Words: what follows the subject's words ("is on a read-only
// file system", "may not be written by user 1002 (other): it belongs to
// user 1001 (bbs), mode 0644"); Key: "read-only-file-system" or
// "not-permitted".
struct RefusalWords {
  char Words[400] = {};
  std::string_view Key;
};
void WordsForRefusal(std::string_view path, RefusalWords& refusal);
