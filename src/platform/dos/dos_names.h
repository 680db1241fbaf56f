// DOS path syntax (host.h): how the namespace, and the dry run's overlay,
// take a path apart and compare names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// A DOS path taken apart. "\" and "/" both separate components; empty
// components (doubled or trailing separators) are dropped.
struct DosPath {
  bool HasDrive = false;    // a leading "X:" (A-Z, any case)
  char Drive = 0;           // its letter, upper case
  bool Rooted = false;      // no drive, and the path starts with a separator
  bool EndsWithSeparator = false;
  std::vector<std::string> Components;
};

DosPath ParseDosPath(std::string_view path);

// The environment variable that maps a drive letter to a host directory:
// "KESTRUM_DRIVE_X".
inline std::string DriveVariable(char drive) { return std::string("KESTRUM_DRIVE_") + drive; }

// ASCII letters compared without regard to case, every other byte as is.
bool SameNameIgnoringCase(std::string_view a, std::string_view b);

// "*" matches any run (possibly empty), "?" exactly one character, every other
// character itself without regard to ASCII case.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// "." or "..", which are taken literally and never match a search.
bool IsDotName(std::string_view name);
