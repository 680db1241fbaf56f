/*
 * Takes DOS path text apart and compares names: ParseDosPath splits a path into drive, root flag
 * and components, while SameNameIgnoringCase and WildcardMatch fold only ASCII letters, so bytes
 * above 127 compare exactly. The helpers share no state.
 */
#include "platform/dos/dos_names.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool StartsWithDrive(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

DosPath ParseDosPath(std::string_view path) {
  DosPath parsed;
  std::string_view rest = path;
  if (StartsWithDrive(rest)) {
    parsed.HasDrive = true;
    // Upper-casing the letter makes "c:" and "C:" give the same Drive.
    parsed.Drive = static_cast<char>(rest[0] >= 'a' ? rest[0] - 'a' + 'A' : rest[0]);
    rest.remove_prefix(2);
  } else {
    // A path with a drive never sets Rooted: for "C:\x" the separator only yields an empty
    // component, which is dropped.
    parsed.Rooted = !rest.empty() && IsSeparator(rest.front());
  }
  parsed.EndsWithSeparator = !rest.empty() && IsSeparator(rest.back());
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && IsSeparator(rest[i])) ++i;
    size_t begin = i;
    while (i < rest.size() && !IsSeparator(rest[i])) ++i;
    if (i > begin) parsed.Components.emplace_back(rest.substr(begin, i - begin));
  }
  return parsed;
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  // Greedy match with one backtrack point: the last "*" seen.
  size_t p = 0, n = 0;
  size_t star = std::string_view::npos, starName = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      starName = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || LowerAscii(pattern[p]) == LowerAscii(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      // Mismatch after a star: the star takes one more name character and the pattern resumes
      // after it, so "*b" on "ab" fails at 'a', then succeeds with the star holding 'a'.
      p = star + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Stars left over match the empty rest, so "a*" accepts "a".
  return p == pattern.size();
}

bool IsDotName(std::string_view name) { return name == "." || name == ".."; }
