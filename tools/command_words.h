// The "--" words of the data makers (kestrum-sample, kestrum-bench-data): a
// word that starts with "--" is an option, never the directory, so --help
// shows the usage and any other stops before anything is made.
#pragma once

#include <cstdio>
#include <string_view>

// Returns the exit code to end with when a "--" word was given, else -1.
inline int ExitForCommandWords(int argc, char** argv, const char* program, const char* usage) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--help") {
      std::fputs(usage, stdout);
      return 0;
    }
    if (word.starts_with("--")) {
      std::fprintf(stderr, "%s: unknown option %s\n%s", program, argv[i], usage);
      return 2;
    }
  }
  return -1;
}
