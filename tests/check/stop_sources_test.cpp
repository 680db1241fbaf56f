// The list of sources that raise a stop, held against the source tree: a file
// that gains a RunTimeError or CheckIo call site, or one renamed, must be in
// the list, or the dry run would explain its stops as "an unknown source".
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "check/stop_sources.h"
#include "stop/run_time_error.h"
#include "support/e2e.h"

namespace {

// The text with comments, string and character literals blanked out.
std::string CodeOnly(const std::string& text) {
  std::string code = text;
  size_t i = 0;
  auto blank = [&](size_t from, size_t to) {
    for (size_t k = from; k < to && k < code.size(); ++k)
      if (code[k] != '\n') code[k] = ' ';
  };
  while (i < code.size()) {
    if (code.compare(i, 2, "//") == 0) {
      const size_t end = code.find('\n', i);
      blank(i, end);
      i = end == std::string::npos ? code.size() : end;
    } else if (code.compare(i, 2, "/*") == 0) {
      const size_t end = code.find("*/", i + 2);
      const size_t stop = end == std::string::npos ? code.size() : end + 2;
      blank(i, stop);
      i = stop;
    } else if (code[i] == '"' || code[i] == '\'') {
      const char quote = code[i];
      size_t k = i + 1;
      while (k < code.size() && code[k] != quote && code[k] != '\n') k += code[k] == '\\' ? 2 : 1;
      blank(i, k + 1);
      i = k + 1;
    } else {
      ++i;
    }
  }
  return code;
}

bool IsNamePart(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// True when the code calls RunTimeError or CheckIo in a way that takes the
// call's own place as the location: not a declaration or definition (after
// "void"), and not a call that passes a location on (a second argument).
bool RaisesAStop(const std::string& text) {
  const std::string code = CodeOnly(text);
  for (const std::string name : {"RunTimeError", "CheckIo"}) {
    for (size_t at = code.find(name); at != std::string::npos; at = code.find(name, at + 1)) {
      const size_t end = at + name.size();
      if (at > 0 && IsNamePart(code[at - 1])) continue;
      if (end < code.size() && IsNamePart(code[end])) continue;
      size_t open = code.find_first_not_of(" \t\n", end);
      if (open == std::string::npos || code[open] != '(') continue;
      size_t before = code.find_last_not_of(" \t\n", at == 0 ? 0 : at - 1);
      if (at > 0 && before != std::string::npos && before >= 3 && code.compare(before - 3, 4, "void") == 0) continue;
      int depth = 0;
      bool passesLocation = false;
      for (size_t k = open; k < code.size(); ++k) {
        if (code[k] == '(') ++depth;
        if (code[k] == ')' && --depth == 0) break;
        if (code[k] == ',' && depth == 1) passesLocation = true;
      }
      if (!passesLocation) return true;
    }
  }
  return false;
}

// Base name of every source below src/ that raises a stop, with its path.
std::map<std::string, std::vector<std::string>> RaisingSources() {
  std::map<std::string, std::vector<std::string>> found;
  const std::filesystem::path root = std::filesystem::path(KESTRUM_SOURCE_DIR) / "src";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string extension = entry.path().extension().string();
    if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) continue;
    if (RaisesAStop(e2e::ReadFile(entry.path())))
      found[entry.path().filename().string()].push_back(entry.path().lexically_relative(root).generic_string());
  }
  return found;
}

TEST(StopSources, TheScanKnowsACallSiteFromADeclarationAComment) {
  struct Case {
    const char* Code;
    bool Raises;
  };
  const std::vector<Case> cases = {
      {"  CheckIo();\n", true},
      {"  if (m > 12) RunTimeError(CodeMonthOutOfRange);\n", true},
      {"  CheckIo ();\n", true},
      {"  RunTimeError(\n      CodeDiskFull);\n", true},
      {"  if (x) RunTimeError(Code(a, b));\n", true},  // a comma inside an inner call
      {"void CheckIo(std::source_location where) {\n", false},
      {"[[noreturn]] void RunTimeError(int code, std::source_location where = {});\n", false},
      {"  if (PendingIoError != 0) RunTimeError(PendingIoError, where);\n", false},  // the caller's place
      {"// Stops through CheckIo() on failure.\n", false},
      {"/* RunTimeError(2) */ int x;\n", false},
      {"  Line(\"RunTimeError(2)\");\n", false},
      {"  MyCheckIo();\n", false},
      {"  CheckIoLater();\n", false},
      {"  auto f = CheckIo;\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(RaisesAStop(c.Code), c.Raises) << c.Code;
}

TEST(StopSources, EverySourceThatRaisesIsListedAndEveryListedOneRaises) {
  const auto raising = RaisingSources();
  ASSERT_FALSE(raising.empty()) << "no source found below " << KESTRUM_SOURCE_DIR;
  std::set<std::string> listed;
  for (size_t i = 0; i < StopSourceCount; ++i) listed.insert(StopSources[i]);
  for (const auto& [name, paths] : raising) {
    EXPECT_TRUE(listed.count(name) == 1) << paths.front() << " raises a stop but is not in StopSources";
    // The tag holds the base name only: two files of one name cannot be told apart.
    EXPECT_EQ(paths.size(), 1u) << name << " is the name of more than one source that raises";
  }
  for (const std::string& name : listed)
    EXPECT_TRUE(raising.count(name) == 1) << name << " is in StopSources but no source of that name raises a stop";
}

TEST(StopSources, EachTagNamesOneSource) {
  std::map<uint16_t, std::string> byTag;
  for (size_t i = 0; i < StopSourceCount; ++i) {
    const uint16_t tag = SourceTag(StopSources[i]);
    EXPECT_TRUE(byTag.emplace(tag, StopSources[i]).second)
        << StopSources[i] << " and " << byTag[tag] << " have the same tag " << tag;
    ASSERT_NE(StopSourceName(tag), nullptr);
    EXPECT_STREQ(StopSourceName(tag), StopSources[i]);
    // The tag takes the base name, whatever directory the build ran in.
    EXPECT_EQ(SourceTag((std::string("/any/where/src/jobs/") + StopSources[i]).c_str()), tag);
  }
  uint16_t unused = 0;
  while (byTag.count(unused) == 1) ++unused;
  EXPECT_EQ(StopSourceName(unused), nullptr);
}

}  // namespace
