// Every exit code the programs end with, and what each means: --help and the
// run log's exit_name read them here, and the README's table, the manual
// pages and the completion are held against this list by the tests. A new
// code is one more row.
#pragma once

#include <span>
#include <string_view>

struct ExitCodeRow {
  int Code;
  const char* Name;          // the run log's exit_name: "file-not-found"
  std::string_view Meaning;  // its line in --help
};

// In the order of their numbers.
std::span<const ExitCodeRow> ExitCodeRows();

// The name of an exit code (the run log's exit_name); "other" for a code
// that is not in the list.
const char* ExitCodeName(int code);
