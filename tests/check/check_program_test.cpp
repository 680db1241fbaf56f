// kestrum-check, the real binary on real data directories: what the report
// says, the exit code it ends with and the tree it must leave alone. (Every
// job suite also holds its prediction against the real run: support/e2e.)
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "check/check_program.h"
#include "platform/host.h"
#include "stop/run_time_error.h"
#include "support/hosts/memory_volume.h"
#include <nlohmann/json.hpp>

#include "support/e2e.h"
#include "support/fixtures.h"
#include "support/process.h"

namespace {

std::string User(const std::string& name, const std::string& status, const std::string& lastCall) {
  return e2e::Record(255, {{1, name}, {122, status}, {123, lastCall}});
}

std::string Header(const std::string& status, const std::string& flag, const std::string& from, int start, int end,
                   const std::string& date) {
  return e2e::Record(140, {{1, status},
                           {2, flag},
                           {3, from},
                           {83, std::to_string(start)},
                           {98, std::to_string(end)},
                           {113, date}});
}

std::string Bulletin(const std::string& status, const std::string& text) {
  return e2e::Record(115, {{1, status}, {2, text}});
}

// Names and bytes of every file below the directory.
std::map<std::string, std::string> Tree(const e2e::ScratchDir& dir) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Path()))
    tree[entry.path().string()] = entry.is_directory() ? "/" : e2e::ReadFile(entry.path());
  return tree;
}

// A long line of the report goes on on the next, further indented: a part
// is found as written or with those line breaks taken out.
bool Holds(const std::string& text, const std::string& part) {
  std::string flat;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && i + 1 < text.size() && text[i + 1] == ' ') {
      flat += ' ';
      while (i + 1 < text.size() && text[i + 1] == ' ') ++i;
    } else {
      flat += text[i];
    }
  }
  return text.find(part) != std::string::npos || flat.find(part) != std::string::npos;
}

// A report is plain text for a person: LF line ends, at most 80 columns.
void ExpectPlainLines(const std::string& report) {
  EXPECT_EQ(report.find('\r'), std::string::npos);
  std::istringstream lines(report);
  std::string line;
  while (std::getline(lines, line)) EXPECT_LE(line.size(), 80u) << line;
}

class CheckProgram : public testing::Test {
 protected:
  // Runs the check and expects the tree untouched.
  e2e::RunResult Check(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
    const auto before = Tree(dir_);
    e2e::RunResult result = e2e::RunKestrumCheck(args, env);
    EXPECT_TRUE(Tree(dir_) == before) << "the check changed the data directory";
    ExpectPlainLines(result.Output);
    return result;
  }
  void Put(const std::string& name, const std::string& bytes) { e2e::WriteFile(dir_ / name, bytes); }
  e2e::ScratchDir dir_;
};

TEST_F(CheckProgram, UserPackReportsEveryDropByReasonAndTheFileBeforeAndAfter) {
  Put("USER44.DAT", e2e::CountRecord(255, "5") + User("ANNA", "", e2e::DateFromToday(-1)) +
                        User("BERT", "D", e2e::DateFromToday(-1)) + User("CARL", "", e2e::DateFromToday(-100)) +
                        User("DORA", "", "05-05-95") + User("EMIL", "", "00-00-00"));
  const e2e::RunResult result = Check({dir_.PathParameter(), "u", "D:30"});
  EXPECT_EQ(result.ExitCode, 0);
  const std::string& report = result.Output;
  for (const std::string& part : std::vector<std::string>
       {"Dry run of U: pack the user file", "keep users who called in the last 30 days",
        "data directory: " + dir_.Path().string(), "cutoff:         records dated before " + e2e::DateFromToday(-30),
        "1 record is dated 80-99", "USER44.DAT   5 records, 1530 bytes -> 3 records, 1020 bytes",
        "Records: 5 examined, 3 kept, 2 dropped", "#2 BERT, last call " + e2e::DateFromToday(-1),
        "#3 CARL, last call " + e2e::DateFromToday(-100), "the pack would end normally (exit code 0)"})
    EXPECT_TRUE(Holds(report, part)) << part << "\n" << report;
  EXPECT_TRUE(Holds(report, "  deleted                  1\n    #2 BERT")) << report;
  EXPECT_TRUE(Holds(report, "  dated before the cutoff  1\n    #3 CARL")) << report;
}

TEST_F(CheckProgram, MessagePackCountsTheUsersWhoseLastReadMoves) {
  const std::string texts = "hello" "world" "again";
  Put("MSG44.DAT", texts);
  Put("HEADER44.DAT", e2e::CountRecord(140, "3") + Header("", "", "SYSOP", 0, 5, e2e::DateFromToday(-1)) +
                          Header("P", "Y", "WALLY", 5, 10, e2e::DateFromToday(-1)) +
                          Header("", "", "ZOE", 10, 15, e2e::DateFromToday(-1)));
  // Users who read up to 1 (stays), 2 (the dropped private one: moves to 1)
  // and 3 (moves to 2).
  Put("USER44.DAT", e2e::CountRecord(255, "3") + e2e::Record(255, {{1, "A"}, {139, "1"}}) +
                        e2e::Record(255, {{1, "B"}, {139, "2"}}) + e2e::Record(255, {{1, "C"}, {139, "3"}}));
  const e2e::RunResult result = Check({dir_.PathParameter(), "M", "K"});
  EXPECT_EQ(result.ExitCode, 0);
  for (const std::string& part : std::vector<std::string> {"K: drop private messages flagged Y", "private and flagged      1",
                                 "#2 dated " + e2e::DateFromToday(-1) + ", from WALLY",
                                 "last-read numbers: would move for 2 users", "MSG44.DAT    15 bytes -> 10 bytes",
                                 "HEADER44.DAT 3 records, 560 bytes -> 2 records, 420 bytes"})
    EXPECT_TRUE(Holds(result.Output, part)) << part << "\n" << result.Output;
}

TEST_F(CheckProgram, FileKillWarnsWhenMostEntriesAreMissingAndNamesTheDrive) {
  std::filesystem::create_directory(dir_ / "lib");
  Put("lib/HERE.ZIP", "PK");
  // The file that is there is reached through a drive mapped to the scratch
  // directory: the entry's path stays short wherever the scratch lies.
  const std::map<std::string, std::string> drives{{"KESTRUM_DRIVE_P", dir_.Path().string()}};
  std::vector<fixtures::FileEntryFields> entries = {{"", "P:\\LIB\\HERE.ZIP", "", "01-01-26", "", ""},
                                                    {"", "Q:\\FILES\\ONE.ZIP", "", "01-02-26", "", ""},
                                                    {"D", "Q:\\FILES\\GONE.ZIP", "", "01-03-26", "", ""},
                                                    {"", "Q:\\FILES\\TWO.ZIP", "", "01-04-26", "", ""},
                                                    {"", "Q:\\FILES\\THREE.ZIP", "", "01-05-26", "", ""}};
  std::string database = e2e::CountRecord(170, "5");
  for (const auto& entry : entries) database += fixtures::FileEntryRecord(entry);
  Put("FILES44.DAT", database);
  // Drive Q stands for a directory that is there but holds no FILES: a
  // library that is not mounted. The pack would stop with 3, saying so.
  std::filesystem::create_directories(dir_ / "q");
  std::map<std::string, std::string> withQ = drives;
  withQ["KESTRUM_DRIVE_Q"] = (dir_ / "q").string();
  const e2e::RunResult unmounted = Check({dir_.PathParameter(), "F", "K", "R"}, withQ);
  EXPECT_EQ(unmounted.ExitCode, 3);
  for (const std::string& part : std::vector<std::string>{"exit code 3: ", "Files the pack changes\n  none",
                                                          "the pack would say: Q:\\FILES\\ is not there: is the library mounted?"})
    EXPECT_TRUE(Holds(unmounted.Output, part)) << part << "\n" << unmounted.Output;

  // With FILES there and holding another file, the entries' files were
  // removed: K drops them, and the check warns.
  std::filesystem::create_directories(dir_ / "q" / "FILES");
  Put("q/FILES/OTHER.TXT", "");
  const e2e::RunResult result = Check({dir_.PathParameter(), "F", "K", "R"}, withQ);
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_FALSE(Holds(result.Output, "drive P:")) << result.Output;
  for (const std::string& part : std::vector<std::string> {"order: by file name, descending", "file not found           3",
                                 "#2 Q:\\FILES\\ONE.ZIP", "WARNING: K would drop 3 of 4 live entries.",
                                 "drive Q: 3 entries not found; check KESTRUM_DRIVE_Q", "deleted                  1",
                                 "FILES44.DAT  5 records, 1020 bytes -> 1 record, 340 bytes"})
    EXPECT_TRUE(Holds(result.Output, part)) << part << "\n" << result.Output;

  // With drive Q not mapped the search cannot look: the pack would stop
  // with 15 and change nothing.
  const e2e::RunResult unmapped = Check({dir_.PathParameter(), "F", "K", "R"});
  EXPECT_EQ(unmapped.ExitCode, 15);
  for (const std::string& part : std::vector<std::string>{"Runtime error 015 at", "exit code 15: ", "Files the pack changes\n  none"})
    EXPECT_TRUE(Holds(unmapped.Output, part)) << part << "\n" << unmapped.Output;

  // With the drive mapped to where the files are, nothing is missing.
  std::filesystem::create_directories(dir_ / "q" / "FILES");
  for (const char* name : {"ONE.ZIP", "TWO.ZIP", "THREE.ZIP"}) Put(std::string("q/FILES/") + name, "PK");
  std::map<std::string, std::string> both = drives;
  both["KESTRUM_DRIVE_Q"] = (dir_ / "q").string();
  const e2e::RunResult mapped = Check({dir_.PathParameter(), "F", "K"}, both);
  EXPECT_EQ(mapped.ExitCode, 0);
  EXPECT_FALSE(Holds(mapped.Output, "WARNING")) << mapped.Output;
  EXPECT_FALSE(Holds(mapped.Output, "file not found")) << mapped.Output;
}

// The sources below src/ whose file name is name.
std::vector<std::filesystem::path> SourcesNamed(const std::string& name) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(std::filesystem::path(KESTRUM_SOURCE_DIR) / "src"))
    if (entry.is_regular_file() && entry.path().filename() == name) found.push_back(entry.path());
  return found;
}

// What follows head in text up to the first of the stop characters.
std::string After(const std::string& text, const std::string& head, const char* stops) {
  const size_t at = text.find(head);
  if (at == std::string::npos) return {};
  const size_t from = at + head.size();
  return text.substr(from, text.find_first_of(stops, from) - from);
}

// A pack that would stop: the exit code is kestrum's, and the report says
// which file, which record, which call and what the code means, and which
// source the stop came from: the one kestrum's own report locates.
TEST_F(CheckProgram, StopsAreExplained) {
  struct Case {
    const char* Name;
    std::map<std::string, std::string> Files;
    std::vector<std::string> Job;
    int Code;
    const char* Source;  // the file of the call that stops the pack
    std::vector<std::string> Parts;
  };
  const std::string users = e2e::CountRecord(255, "1") + User("ANNA", "", "00-00-00");
  const std::vector<Case> cases = {
      {"WorkFileLeftBehind",
       {{"USER44.DAT", users}, {"OLD44.DAT", users}},
       {"U"},
       5,
       "pack_users.cpp",
       {"the pack would stop with: Runtime error 005 at", "exit code 5: access denied",
        "stopped in pack_users.cpp, line", "OLD44.DAT is already there"}},
      {"CountBeyondTheEnd",
       {{"USER44.DAT", users}, {"MSG44.DAT", ""}, {"HEADER44.DAT", e2e::CountRecord(140, "4") + Header("", "", "A", 0, 0, "01-01-26")}},
       {"M"},
       100,
       "record_file.cpp",
       {"Runtime error 100 at", "exit code 100: a read came short", "140 bytes at 280 (record 2), code 100"}},
      // M reads the user file too: its failing read is numbered in users.
      {"UserCountBeyondTheEndUnderM",
       {{"USER44.DAT", e2e::CountRecord(255, "3") + User("ANNA", "", "00-00-00")},
        {"MSG44.DAT", ""},
        {"HEADER44.DAT", e2e::CountRecord(140, "0")}},
       {"M"},
       100,
       "record_file.cpp",
       {"read of USER44.DAT, 255 bytes at 510 (record 2), code 100"}},
      {"MonthOutOfRange",
       {{"USER44.DAT", e2e::CountRecord(255, "2") + User("ANNA", "", "00-00-00") + User("BERT", "", "15-01-95")}},
       {"U"},
       201,
       "dates.cpp",
       {"exit code 201: a date whose month is 14 or more", "file: USER44.DAT, record 2 (its date is read before"}},
      {"NoUserFile", {}, {"U"}, 103, "pack_users.cpp", {"exit code 103: the file is not open"}},
      {"DayCountBelowZero",
       {{"USER44.DAT", users}},
       {"U", "D:-3"},
       106,
       "program.cpp",
       {"cause: the day count D:-3 is below 0", "nothing is read or changed"}},
      {"DriveNotMapped",
       {{"FILES44.DAT", e2e::CountRecord(170, "1") +
                            fixtures::FileEntryRecord({"", "Q:\\FILES\\ONE.ZIP", "", "01-02-26", "", ""})}},
       {"F", "K"},
       15,
       "pack_files.cpp",
       {"exit code 15: invalid drive"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    e2e::ScratchDir dir;
    for (const auto& [name, bytes] : c.Files) e2e::WriteFile(dir / name, bytes);
    std::vector<std::string> args{dir.PathParameter()};
    args.insert(args.end(), c.Job.begin(), c.Job.end());
    const e2e::RunResult result = e2e::RunKestrumCheck(args);
    EXPECT_EQ(result.ExitCode, c.Code) << result.Output;
    for (const std::string& part : c.Parts) EXPECT_TRUE(Holds(result.Output, part)) << part << "\n" << result.Output;
    ExpectPlainLines(result.Output);
    // The real run ends the same way (and its own prediction is held against it).
    const e2e::RunResult real = e2e::RunKestrum(args);
    EXPECT_EQ(real.ExitCode, c.Code);
    // The check names the stop's source file and line; kestrum's location is
    // that file's tag and that line, and the file is one of the sources.
    EXPECT_EQ(After(result.Output, "stopped in ", ","), c.Source) << result.Output;
    const std::string line = After(result.Output, std::string("stopped in ") + c.Source + ", line ", "\n");
    const std::string place = After(real.Output, "Runtime error ", ".");
    ASSERT_FALSE(line.empty()) << result.Output;
    char location[16];
    std::snprintf(location, sizeof location, "%04X:%04X", static_cast<unsigned>(SourceTag(c.Source)),
                  static_cast<unsigned>(std::stoul(line)));
    EXPECT_EQ(place.substr(place.find(" at ") + 4), location) << real.Output;
    EXPECT_EQ(SourcesNamed(c.Source).size(), 1u) << c.Source;
  }
}

TEST_F(CheckProgram, WithoutAJobEveryPackRunsAndWorkFilesAreListed) {
  ASSERT_EQ(e2e::WriteSampleDirectory(dir_.Path() / "s"), 0);
  const std::string sample = (dir_.Path() / "s").string();
  const e2e::RunResult clean = Check({"P" + sample + "/"});
  EXPECT_EQ(clean.ExitCode, 0);
  for (const char* part : std::vector<const char*>{"Dry run of U:", "Dry run of M:", "Dry run of F:", "Dry run of B:", "Dry run of D:",
                           "Work files left by stopped runs\n  none"})
    EXPECT_TRUE(Holds(clean.Output, part)) << part << "\n" << clean.Output;

  // A stray OLD44.DAT stops U (the first job) with 5, B and D too; HEADER.DAT
  // is only emptied by M, which ends normally.
  e2e::WriteFile(dir_ / "s" / "OLD44.DAT", "old");
  e2e::WriteFile(dir_ / "s" / "header.dat", "new");
  const e2e::RunResult stray = Check({"P" + sample + "/"});
  EXPECT_EQ(stray.ExitCode, 5);
  for (const char* part : std::vector<const char*>{"OLD44.DAT: an older version's U, B or D run stopped", "rename OLD44.DAT back",
                           "header.dat: an M run stopped"})
    EXPECT_TRUE(Holds(stray.Output, part)) << part << "\n" << stray.Output;
}

TEST_F(CheckProgram, ListNamesEveryDroppedRecord) {
  std::string list = e2e::CountRecord(115, "8");
  for (int i = 1; i <= 8; ++i) list += Bulletin(i == 4 ? "" : "D", "BULLETIN " + std::to_string(i));
  Put("BLTS44.DAT", list);
  const e2e::RunResult brief = Check({dir_.PathParameter(), "B"});
  EXPECT_TRUE(Holds(brief.Output, "#6 BULLETIN 6\n    ... and 2 more (--list shows all)")) << brief.Output;
  EXPECT_FALSE(Holds(brief.Output, "#7 BULLETIN 7")) << brief.Output;
  const e2e::RunResult full = Check({dir_.PathParameter(), "B", "--list"});
  EXPECT_TRUE(Holds(full.Output, "#7 BULLETIN 7\n    #8 BULLETIN 8\n")) << full.Output;
  EXPECT_FALSE(Holds(full.Output, "#4 ")) << full.Output;
  EXPECT_EQ(full.ExitCode, 0);
}

// The prediction on the real binary over trees that go wrong in the ways
// the field knows: every command line on every variant of the sample, each
// on a fresh copy. RunKestrum runs the check first and fails the test when
// the check touched the tree or predicted anything but what the pack did.
TEST_F(CheckProgram, PredictsTheRealRunOnOddTrees) {
  struct Variant {
    const char* Name;
    void (*Spoil)(const std::filesystem::path& dir);
  };
  const Variant variants[] = {
      {"Sample", [](const std::filesystem::path&) {}},
      {"WorkFileLeft", [](const std::filesystem::path& dir) { e2e::WriteFile(dir / "old44.dat", "stray"); }},
      {"TwoSpellings", [](const std::filesystem::path& dir) { e2e::WriteFile(dir / "Blts44.dat", "x"); }},
      {"NewPairLeft",
       [](const std::filesystem::path& dir) {
         e2e::WriteFile(dir / "HEADER.DAT", "half");
         std::filesystem::create_directory(dir / "FILES44N.DAT");
       }},
      {"CutShort",
       [](const std::filesystem::path& dir) {
         for (const char* name : {"USER44.DAT", "HEADER44.DAT", "FILES44.DAT", "DOORS44.DAT"}) {
           const std::string bytes = e2e::ReadFile(dir / name);
           e2e::WriteFile(dir / name, bytes.substr(0, bytes.size() - 100));
         }
       }},
      {"MessageTextGone", [](const std::filesystem::path& dir) { std::filesystem::remove(dir / "MSG44.DAT"); }},
  };
  const std::vector<std::vector<std::string>> jobs = {{"U"},      {"u", "D:9999"}, {"M"}, {"M", "K", "D:1"}, {"F"},
                                                      {"F", "KDR"}, {"B"},           {"D"}, {"X"}};
  ASSERT_EQ(e2e::WriteSampleDirectory(dir_.Path() / "sample"), 0);
  for (const Variant& variant : variants) {
    for (const std::vector<std::string>& job : jobs) {
      SCOPED_TRACE(std::string(variant.Name) + " " + job[0]);
      e2e::ScratchDir dir;
      std::filesystem::copy(dir_ / "sample", dir / "d");
      variant.Spoil(dir / "d");
      std::vector<std::string> args{"P" + (dir / "d").string() + "/"};
      args.insert(args.end(), job.begin(), job.end());
      (void)e2e::RunKestrum(args);
    }
  }
}

TEST_F(CheckProgram, UnknownOwnOptionIsRefused) {
  const e2e::RunResult result = Check({dir_.PathParameter(), "U", "--frobnicate"});
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_EQ(result.Output, "kestrum-check: unknown option --frobnicate (for a dry run: kestrum-check)\n");
  const e2e::RunResult help = Check({"--help"});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_EQ(help.Output.rfind("usage: kestrum-check", 0), 0u) << help.Output;
}

// kestrum shows its usage screen for a job parameter that holds no job
// letter, and so the check says; without a job parameter it runs every job.
TEST_F(CheckProgram, AJobParameterWithoutAJobLetterIsTheUsageScreen) {
  ASSERT_EQ(e2e::WriteSampleDirectory(dir_.Path()), 0);
  const std::vector<std::vector<std::string>> usage = {{"X"}, {dir_.PathParameter(), "X"}, {dir_.PathParameter(), "KZ", "U"}};
  for (const auto& args : usage) {
    SCOPED_TRACE(args.back());
    const e2e::RunResult check = Check(args);
    EXPECT_EQ(check.ExitCode, 0);
    EXPECT_TRUE(Holds(check.Output, "kestrum would show its usage screen and change nothing")) << check.Output;
    EXPECT_FALSE(Holds(check.Output, "Dry run of")) << check.Output;
    const e2e::RunResult real = e2e::RunKestrum(args);
    EXPECT_EQ(real.ExitCode, 0);
    EXPECT_TRUE(Holds(real.Output, "Syntax: KESTRUM")) << real.Output;
  }
  for (const auto& args : std::vector<std::vector<std::string>>{{dir_.PathParameter()}}) {
    const e2e::RunResult check = Check(args);
    EXPECT_EQ(check.ExitCode, 0);
    EXPECT_TRUE(Holds(check.Output, "Dry run of U:") && Holds(check.Output, "Dry run of D:")) << check.Output;
    EXPECT_FALSE(Holds(check.Output, "usage screen")) << check.Output;
  }
}

// Without a job every pack runs dry, and the exit code is the first that is
// not 0 in the order U, M, F, B, D: neither the last job's nor the largest.
TEST_F(CheckProgram, EveryJobFormEndsWithTheFirstCodeThatIsNotZero) {
  struct Case {
    const char* Name;
    void (*Spoil)(const std::filesystem::path& dir);
    int Code;
  };
  const Case cases[] = {
      {"U stops with 100, F with 106, D packs",
       [](const std::filesystem::path& dir) {
         const std::string users = e2e::ReadFile(dir / "USER44.DAT");
         e2e::WriteFile(dir / "USER44.DAT", users.substr(0, users.size() - 1));
         std::string files = e2e::ReadFile(dir / "FILES44.DAT");
         files.replace(0, 6, std::string("ABC\0\0\0", 6));
         e2e::WriteFile(dir / "FILES44.DAT", files);
       },
       100},
      {"F stops with 106, B stops with 100, D packs",
       [](const std::filesystem::path& dir) {
         std::string files = e2e::ReadFile(dir / "FILES44.DAT");
         files.replace(0, 6, std::string("ABC\0\0\0", 6));
         e2e::WriteFile(dir / "FILES44.DAT", files);
         std::string bulletins = e2e::ReadFile(dir / "BLTS44.DAT");
         bulletins.replace(0, 3, std::string("99\0", 3));
         e2e::WriteFile(dir / "BLTS44.DAT", bulletins);
       },
       106},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    e2e::ScratchDir dir;
    ASSERT_EQ(e2e::WriteSampleDirectory(dir.Path()), 0);
    c.Spoil(dir.Path());
    const e2e::RunResult check = e2e::RunKestrumCheck({dir.PathParameter()});
    EXPECT_EQ(check.ExitCode, c.Code) << check.Output;
    EXPECT_TRUE(Holds(check.Output, "Dry run of D:")) << check.Output;
    // The last job alone would end with 0.
    EXPECT_EQ(e2e::RunKestrumCheck({dir.PathParameter(), "D"}).ExitCode, 0);
  }
}

// Under a limit of open descriptors, from one that leaves the pack none for
// a data file to ones it packs under, the check ends as kestrum does in
// every form: the report, the document and the outcome (whose screen and
// files RunKestrumWithOpenFileLimit holds against the real run's).
TEST(CheckProgramLimits, UnderADescriptorLimitEveryFormEndsAsThePack) {
#if defined(_WIN32)
  GTEST_SKIP() << "no descriptor limit on Windows";
#elif defined(KESTRUM_SANITIZED)
  GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own (it probes memory through a pipe)";
#else
  const std::vector<std::vector<std::string>> jobs = {{"U"}, {"M"}, {"M", "K"}, {"F"}, {"B"}, {"D"}};
  e2e::ScratchDir sample;
  ASSERT_EQ(e2e::WriteSampleDirectory(sample.Path() / "s"), 0);
  std::set<int> codes;
  for (uint64_t limit = 4; limit <= 11; ++limit) {
    for (const std::vector<std::string>& job : jobs) {
      SCOPED_TRACE(job[0] + (job.size() > 1 ? " " + job[1] : std::string()) + ", descriptor limit " +
                   std::to_string(limit));
      e2e::ScratchDir dir;
      std::filesystem::copy(sample.Path() / "s", dir.Path() / "d");
      std::vector<std::string> args{"P" + (dir.Path() / "d").string() + "/"};
      args.insert(args.end(), job.begin(), job.end());
      auto check = [&](bool json) {
        e2e::ProcessRequest request;
        request.Argv = {KESTRUM_CHECK_BINARY};
        request.Argv.insert(request.Argv.end(), args.begin(), args.end());
        if (json) request.Argv.push_back("--json");
        request.OpenFileLimit = limit;
        return e2e::RunProcess(request);
      };
      const e2e::ProcessResult report = check(false);
      const e2e::ProcessResult document = check(true);
      const e2e::RunResult real = e2e::RunKestrumWithOpenFileLimit(args, {}, limit);
      codes.insert(real.ExitCode);
      EXPECT_EQ(report.ExitCode, real.ExitCode) << report.Output << real.Output;
      EXPECT_EQ(Holds(report.Output, "the pack would stop with: Runtime error 004 at "), real.ExitCode == 4)
          << report.Output;
      EXPECT_EQ(document.ExitCode, real.ExitCode) << document.Output;
      const nlohmann::json parsed = nlohmann::json::parse(document.Output, nullptr, false);
      ASSERT_FALSE(parsed.is_discarded()) << document.Output;
      EXPECT_EQ(parsed["exit_code"], real.ExitCode) << document.Output;
    }
  }
  // The limits reach from stops to packs.
  EXPECT_EQ(codes, (std::set<int>{0, 4}));
#endif
}

// A data directory whose entries cannot be read refuses the shared lock as
// a held one would: the check tells which it is. (A file-system refusal
// cannot be made as root, so the host here refuses.)
int RefuseEveryLock(std::string_view, bool) { return CodeAccessDenied; }
// The data directory itself cannot be read; the directories on the way can.
int RefuseReadingTheDataDirectory(std::string_view directory, VolumeEntryVisitor visit, void* context) {
  if (directory.ends_with("BBS")) return CodeAccessDenied;
  return MemoryVolume().List(directory, visit, context);
}

TEST(CheckProgramDirectory, UnreadableDataDirectoryIsToldAsUnreadableNotAsHeld) {
  struct Case {
    const char* Name;
    bool Unreadable;
    HostLockHolder Holder;  // of the other run's lock, as the host tells it
    int Code;               // 5 where a person must look, 75 to try again later
    const char* Told;
    const char* NotTold;
  };
  const Case cases[] = {
      {"unreadable", true, {}, 5,
       "The data directory cannot be read (code 5): kestrum would stop with 5 and change nothing.",
       "held by another run"},
      {"held by another run", false, {4242, "kestrum"}, 75,
       "The data directory is held by another run (process 4242, kestrum): nothing was checked.\n"
       "  directory: /BBS\n"
       "  kestrum would stop with 75 and change nothing: try again later.\n",
       "cannot be read"},
      {"held by a run the host cannot name", false, {}, 75,
       "The data directory is held by another run (its process cannot be told): nothing was checked.\n",
       "cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    MemoryVolumeReset();
    ASSERT_TRUE(MemoryVolumePutFile("BBS/USER44.DAT", std::string("0\0\0\0\0\0", 6)));
    static Volume volume;
    volume = MemoryVolume();
    if (c.Unreadable) {
      volume.LockDirectory = RefuseEveryLock;
      volume.List = RefuseReadingTheDataDirectory;
    } else {
      ASSERT_TRUE(MemoryVolumeLockElsewhere("BBS", true, c.Holder));
    }
    const char* argv[] = {"kestrum-check", "P\\BBS\\", "U"};
    const int code = RunCheck(3, argv, volume);
    const std::string console = MemoryVolumeConsole();
    UseHostServices(RealHostServices());
    EXPECT_EQ(code, c.Code);
    EXPECT_TRUE(Holds(console, c.Told)) << console;
    EXPECT_FALSE(Holds(console, c.NotTold)) << console;
    EXPECT_EQ(MemoryVolumeFileBytes("BBS/USER44.DAT"), std::string("0\0\0\0\0\0", 6));
  }
}

}  // namespace
