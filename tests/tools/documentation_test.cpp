// What the programs take and end with, as their --help, the manual pages and
// the README tell it, held against the programs' own tables: the "--" words
// of the front end (and kestrum-check's own) and the list of exit codes. A
// word or a code added to a table and not told everywhere fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "check/check_program.h"
#include "driver/dash_words.h"
#include "driver/exit_codes.h"
#include "support/e2e.h"

namespace {

std::string WithoutCarriageReturns(std::string text) {
  std::erase(text, '\r');
  return text;
}

std::string Source(const std::string& name) { return e2e::ReadFile(std::filesystem::path(KESTRUM_SOURCE_DIR) / name); }

// As a manual page's source spells it: every "-" as "\-".
std::string InRoff(std::string_view text) {
  std::string roff;
  for (const char c : text) roff += c == '-' ? std::string("\\-") : std::string(1, c);
  return roff;
}

// The text of a manual page's section, from its .SH line to the next.
std::string Section(const std::string& page, const std::string& name) {
  const size_t start = page.find(".SH " + name + "\n");
  if (start == std::string::npos) return {};
  const size_t end = page.find("\n.SH ", start + 1);
  return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

struct Program {
  std::string Name;
  std::string Page;                    // its manual page's source, below man/
  std::vector<DashWordRow> Words;      // every word it takes that --help shows
};

std::vector<Program> Programs() {
  std::vector<DashWordRow> common;
  for (const DashWordRow& row : CommonDashWords()) common.push_back(row);
  std::vector<DashWordRow> check = common;
  for (const DashWordRow& row : CheckOwnWords())
    if (!row.Says.empty()) check.push_back(row);
  return {{"kestrum", "kestrum.1.in", common}, {"kestrum-check", "kestrum-check.1.in", check}};
}

std::string HelpOf(const std::string& program) {
  const e2e::RunResult help =
      program == "kestrum" ? e2e::RunKestrumUnforeseen({"--help"}) : e2e::RunKestrumCheck({"--help"});
  EXPECT_EQ(help.ExitCode, 0) << program;
  return WithoutCarriageReturns(help.Output);
}

TEST(Documentation, HelpListsEveryWordWithItsValueAndEveryCodeWithItsName) {
  for (const Program& program : Programs()) {
    const std::string help = HelpOf(program.Name);
    for (const DashWordRow& row : program.Words)
      EXPECT_NE(help.find("\n  " + std::string(row.Word) + std::string(row.Value) + " "), std::string::npos)
          << program.Name << " --help lacks " << row.Word;
    for (const ExitCodeRow& row : ExitCodeRows()) {
      const std::regex line("\n  " + std::to_string(row.Code) + " +" + row.Name + " +[^\n]+\n");
      EXPECT_TRUE(std::regex_search(help, line)) << program.Name << " --help lacks exit code " << row.Code;
    }
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);)
      EXPECT_LE(line.size(), 80u) << program.Name << ": " << line;
  }
}

TEST(Documentation, KestrumHelpBeginsWithTheUsageScreenByteForByte) {
  const e2e::RunResult screen = e2e::RunKestrumUnforeseen({});
  const e2e::RunResult help = e2e::RunKestrumUnforeseen({"--help"});
  ASSERT_EQ(std::count(screen.Output.begin(), screen.Output.end(), '\n'), 18);
  ASSERT_GT(help.Output.size(), screen.Output.size());
  EXPECT_EQ(help.Output.substr(0, screen.Output.size()), screen.Output);
}

TEST(Documentation, EachManualPageHasEveryWordInItsSynopsisAndAnEntryForIt) {
  for (const Program& program : Programs()) {
    const std::string page = Source("man/" + program.Page);
    const std::string synopsis = Section(page, "SYNOPSIS");
    ASSERT_FALSE(synopsis.empty()) << program.Page;
    for (const DashWordRow& row : program.Words) {
      const std::string word = InRoff(row.Word);
      EXPECT_NE(synopsis.find(word), std::string::npos) << program.Page << "'s SYNOPSIS lacks " << row.Word;
      // ".TP" then ".B \-\-json" or ".BI \-\-keep= N".
      EXPECT_TRUE(page.find(".TP\n.B " + word + "\n") != std::string::npos ||
                  page.find(".TP\n.BI " + word + " ") != std::string::npos)
          << program.Page << " has no entry for " << row.Word;
    }
  }
}

TEST(Documentation, KestrumsManualPageGivesEveryExitCodeWithItsNameAndNoOther) {
  const std::string status = Section(Source("man/kestrum.1.in"), "EXIT STATUS");
  std::set<int> told;
  const std::regex entry(R"re(\n\.TP\n\.BR (\d+) " \(([a-z\\-]+)\)"\n)re");
  for (std::sregex_iterator it(status.begin(), status.end(), entry), end; it != end; ++it) {
    const int code = std::stoi((*it)[1]);
    told.insert(code);
    EXPECT_EQ((*it)[2].str(), InRoff(ExitCodeName(code))) << "exit status " << code;
  }
  std::set<int> codes;
  for (const ExitCodeRow& row : ExitCodeRows()) codes.insert(row.Code);
  EXPECT_EQ(told, codes);
}

TEST(Documentation, TheReadmesTableIsTheListOfExitCodesAndItTellsEveryWord) {
  const std::string readme = Source("README.md");
  const size_t section = readme.find("\n## Exit codes\n");
  ASSERT_NE(section, std::string::npos);
  const std::string codesPart = readme.substr(section, readme.find("\n## ", section + 1) - section);
  std::set<int> told;
  const std::regex row(R"(\n\| (\d+) \| `([a-z-]+)` \|)");
  for (std::sregex_iterator it(codesPart.begin(), codesPart.end(), row), end; it != end; ++it) {
    const int code = std::stoi((*it)[1]);
    EXPECT_TRUE(told.insert(code).second) << "code " << code << " twice";
    EXPECT_EQ((*it)[2].str(), ExitCodeName(code)) << "exit code " << code;
  }
  std::set<int> codes;
  for (const ExitCodeRow& row : ExitCodeRows()) codes.insert(row.Code);
  EXPECT_EQ(told, codes);
  // One table of codes: no other table in the README begins with a column of codes.
  EXPECT_EQ(readme.find("| Code |"), readme.rfind("| Code |"));
  for (const Program& program : Programs())
    for (const DashWordRow& row : program.Words)
      EXPECT_NE(readme.find("`" + std::string(row.Word)), std::string::npos) << "the README lacks " << row.Word;
}

}  // namespace
