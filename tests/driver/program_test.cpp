#include "driver/program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/job_settings.h"
#include "platform/host.h"
#include "records/record_file.h"
#include "support/e2e.h"
#include "support/fixtures.h"

namespace {

const std::string UsageScreen(fixtures::UsageScreen);

// An in-process host: a fixed date, the console captured, and every path
// operation failing as for a missing directory, so nothing on disk is
// touched. Events keeps the order of closes and writes.
HostDate Date{2026, 1, 15};
std::string Console;
std::vector<std::string> Events;

void TestToday(HostDate* date) { *date = Date; }
void TestConsoleWrite(std::string_view bytes) {
  Console.append(bytes);
  Events.push_back("write");
}
void TestCloseAll() { Events.push_back("close all"); }
int NoPath(std::string_view) { return CodePathNotFound; }
int NoPathHandle(std::string_view, HostHandle*) {
  Events.push_back("open");
  return CodePathNotFound;
}
int NoPathCreate(std::string_view path, HostHandle, HostHandle* handle) { return NoPathHandle(path, handle); }
int LockCode = 0;  // what taking the directory lock gives
int TestLock(std::string_view path, bool exclusive) {
  Events.push_back("lock " + std::string(path) + (exclusive ? " exclusive" : " shared"));
  return LockCode;
}
int NoRename(std::string_view, std::string_view) { return CodePathNotFound; }

class RunProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = &ActiveHostServices();
    host_ = *previous_;
    host_.Today = TestToday;
    host_.ConsoleWrite = TestConsoleWrite;
    host_.CloseAll = TestCloseAll;
    host_.OpenExisting = NoPathHandle;
    host_.OpenExistingForReading = NoPathHandle;
    host_.CreateEmpty = NoPathCreate;
    host_.Delete = NoPath;
    host_.Rename = NoRename;
    host_.FlushDirectory = NoPath;
    host_.FindFirst = NoPath;
    host_.LockDirectory = TestLock;
    LockCode = 0;
    UseHostServices(host_);
    Date = HostDate{2026, 1, 15};
    Console.clear();
    Events.clear();
  }
  void TearDown() override { UseHostServices(*previous_); }

  static int Run(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"kestrum"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    Console.clear();
    Events.clear();
    return RunProgram(static_cast<int>(argv.size()) - 1, argv.data());
  }

 private:
  const HostServices* previous_ = nullptr;
  HostServices host_{};
};

TEST_F(RunProgramTest, UsageScreenEndsTheRunWithZero) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"X"}, {"PC:\\BBS"}, {"UPDATE"}, {"", " "}, {"P"}, {"pc:\\bbs\\", "xyz", "U"}}) {
    EXPECT_EQ(Run(args), 0) << args.size();
    EXPECT_EQ(Console, UsageScreen) << e2e::FirstDifference(UsageScreen, Console);
    ASSERT_FALSE(Events.empty());
    EXPECT_EQ(Events.back(), "close all");
    for (const std::string& event : Events) EXPECT_EQ(event.rfind("lock", 0), std::string::npos) << event;
  }
}

TEST_F(RunProgramTest, EveryRunStartsFromTheDefaults) {
  PendingIoError = 5;
  EXPECT_EQ(Run({"PC:\\BBS"}), 0);
  EXPECT_EQ(PendingIoError, 0);
  EXPECT_EQ(View(Settings.DataPath), "C:\\BBS\\");

  // A job on a directory that is not there: whatever it ends with, the
  // options it was given are set for it.
  Run({"PQ:\\NOWHERE\\", "F", "D", "K", "R"});
  EXPECT_TRUE(Settings.SortByDate && Settings.KillMissingFiles && Settings.ReverseSort);
  Run({"M", "K", "D:10"});
  EXPECT_TRUE(Settings.KillPrivate);
  EXPECT_EQ(Settings.CutoffDay, -20073 - 10);

  EXPECT_EQ(Run({"X"}), 0);
  EXPECT_EQ(View(Settings.DataPath), "");
  EXPECT_FALSE(Settings.SortByDate || Settings.KillMissingFiles || Settings.ReverseSort || Settings.KillPrivate);
  EXPECT_EQ(Settings.CutoffDay, -20073 - 30);  // 01/15/26 less 30 days
  EXPECT_EQ(PendingIoError, 0);

  Date = HostDate{1995, 7, 4};  // the date is read on every run
  EXPECT_EQ(Run({}), 0);
  EXPECT_EQ(Settings.CutoffDay, 14 * 365 + 4 + 181 + 3 - 30);
}

TEST_F(RunProgramTest, RunTimeErrorClosesThenReportsAndReturnsItsCode) {
  // A date the host should never give: month 14 stops the day count with
  // error 201 while the defaults are set.
  Date = HostDate{2026, 14, 1};
  EXPECT_EQ(Run({"U"}), 201);
  EXPECT_TRUE(e2e::IsRunTimeReport(Console, 201)) << Console;
  EXPECT_EQ(Console.size(), std::string("Runtime error 201 at 0000:0000.\r\n").size()) << Console;
  EXPECT_EQ(Events, (std::vector<std::string>{"close all", "write"}));
}

// A job takes the exclusive lock on the data directory before its first
// file operation. Only a lock held elsewhere (5) stops the run there; a
// directory that cannot be found is left to the job.
TEST_F(RunProgramTest, AJobLocksTheDataDirectoryBeforeItsFirstFileOperation) {
  for (const char* job : {"U", "M", "F", "B", "D"}) {
    SCOPED_TRACE(job);
    LockCode = 0;
    const int code = Run({"Pc:\\bbs", job});
    ASSERT_GE(Events.size(), 2u);
    EXPECT_EQ(Events[0], "lock C:\\BBS\\ exclusive");
    EXPECT_EQ(Events[1], "open");

    LockCode = CodePathNotFound;
    EXPECT_EQ(Run({"Pc:\\bbs", job}), code);
    ASSERT_GE(Events.size(), 2u);
    EXPECT_EQ(Events[1], "open");

    LockCode = CodeAccessDenied;
    EXPECT_EQ(Run({"Pc:\\bbs", job}), 5);
    EXPECT_TRUE(e2e::IsRunTimeReport(Console, 5)) << Console;
    // The line of why (its text and its end), then the report.
    EXPECT_EQ(Console.find("Runtime error"), Console.find("\r\n") + 2) << Console;
    EXPECT_EQ(Events, (std::vector<std::string>{"lock C:\\BBS\\ exclusive", "write", "write", "close all", "write"}));
  }
  LockCode = 0;
  Run({"U"});
  ASSERT_FALSE(Events.empty());
  EXPECT_EQ(Events[0], "lock  exclusive");  // the current directory
}

TEST(KestrumBinary, NoParametersShowsTheUsageScreen) {
  e2e::RunResult result = e2e::RunKestrum({});
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(result.Output, UsageScreen) << e2e::FirstDifference(UsageScreen, result.Output);
}

TEST(KestrumBinary, NoJobParameterShowsTheUsageScreen) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"X"}, {"PC:\\BBS"}, {"UPDATE"}, {"", ""}, {"/?"}, {"p", "help"}, {"x y z"}}) {
    e2e::RunResult result = e2e::RunKestrum(args);
    EXPECT_EQ(result.ExitCode, 0) << args[0];
    EXPECT_EQ(result.Output, UsageScreen) << args[0] << ": " << e2e::FirstDifference(UsageScreen, result.Output);
  }
  // A quoted path holding a blank is one parameter: a run it leaves with no
  // job is a mistake (1), never the usage screen's silent 0.
  const e2e::RunResult quoted = e2e::RunKestrum({"P/x y z"});
  EXPECT_EQ(quoted.ExitCode, 1);
  EXPECT_EQ(quoted.Output, "kestrum: no job: a quoted argument with a blank is one parameter: nothing done\r\n");
}

// A user record: a name in columns 1-20, the status in column 122 and the
// last call date in columns 123-130, zero bytes elsewhere.
std::string User(const std::string& name, const std::string& status, const std::string& lastCall) {
  return e2e::Record(255, {{1, name}, {122, status}, {123, lastCall}});
}

TEST(KestrumBinary, CutoffFollowsTheDaysOption) {
  const std::string a = User("ANNA", "", e2e::DateFromToday(-29));
  const std::string b = User("BERT", "", e2e::DateFromToday(-31));
  const std::string c = User("CARL", "", e2e::DateFromToday(-60));
  const std::string d = User("DORA", "", e2e::DateFromToday(-61));
  const std::string oldFile = e2e::CountRecord(255, "4") + a + b + c + d;
  struct Case {
    std::vector<std::string> Options;
    std::string Expected;
  };
  const Case cases[] = {
      {{}, e2e::CountRecord(255, "1") + a},
      {{"D:60"}, e2e::CountRecord(255, "3") + a + b + c},
      {{"d:60days"}, e2e::CountRecord(255, "3") + a + b + c},
      {{"D:"}, e2e::CountRecord(255, "1") + a},  // no number: the default stays
      {{"K", "D:60"}, e2e::CountRecord(255, "1") + a},
      // 0 days: only a call today counts; every dated user expires, which
      // --expire-all lets go.
      {{"D:-0", "--expire-all"}, std::string("0\0\0\0\0\0", 6)},
  };
  for (const Case& k : cases) {
    e2e::ScratchDir dir;
    e2e::WriteFile(dir / "USER44.DAT", oldFile);
    std::vector<std::string> args{dir.PathParameter(), "u"};
    args.insert(args.end(), k.Options.begin(), k.Options.end());
    e2e::RunResult result = e2e::RunKestrum(args);
    std::string options = k.Options.empty() ? "(none)" : k.Options[0];
    EXPECT_EQ(result.ExitCode, 0) << options << ": " << result.Output;
    EXPECT_EQ(result.Output, "") << options;
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"USER44.DAT"}) << options;
    EXPECT_FILE_BYTES(dir / "USER44.DAT", k.Expected);
  }
}

// A group of options in one pair of quotes, as copied from a batch file,
// packs as the same line unquoted does: the quoted run and a run of the
// unquoted line on a twin directory leave the same bytes. The dry run before
// each (RunKestrum) must foresee it. Users idle 31 to 90 days survive 90 days
// and not the default 30; "M K D:30" read whole would pick the door list, "F
// D R" whole sort by name.
TEST(KestrumBinary, AQuotedGroupOfOptionsIsSplitAsTheCommandTail) {
  const std::string a = User("ANNA", "", e2e::DateFromToday(-29));
  const std::string b = User("BERT", "", e2e::DateFromToday(-31));
  const std::string c = User("CARL", "", e2e::DateFromToday(-60));
  const std::string d = User("DORA", "", e2e::DateFromToday(-100));
  const std::string users = e2e::CountRecord(255, "4") + a + b + c + d;
  const std::string ninetyDays = e2e::CountRecord(255, "3") + a + b + c;
  struct Case {
    std::string Directory;            // the data directory's name
    std::vector<std::string> Quoted;  // "{P}" stands for P, the directory and "/"
    std::vector<std::string> Plain;   // the same line unquoted; empty: refused, nothing changes
    std::string Users;                // USER44.DAT after the run; empty: not the user job
  };
  const Case cases[] = {
      {"bbs", {"{P}", "U D:90"}, {"{P}", "U", "D:90"}, ninetyDays},
      {"bbs", {"{P}", "M K D:30"}, {"{P}", "M", "K", "D:30"}, ""},
      {"bbs", {"{P}", "F D R"}, {"{P}", "F", "D", "R"}, ""},
      {"bbs", {"{P}", "u\td:90"}, {"{P}", "u", "d:90"}, ninetyDays},
      {"bbs", {"{P}", "U D:90 "}, {"{P}", "U", "D:90"}, ninetyDays},
      {"bbs", {"{P} ", "U D:90"}, {"{P}", "U", "D:90"}, ninetyDays},
      {"spc data", {"{P}", "U D:90"}, {"{P}", "U", "D:90"}, ninetyDays},
      {"spc data", {"{P}", "\tM  K\t", "D:30"}, {"{P}", "M", "K", "D:30"}, ""},
      {"bbs", {"{P} U"}, {}, ""},
      {"spc data", {"{P} U D:90"}, {}, ""},
  };
  for (const Case& k : cases) {
    e2e::ScratchDir quotedDir, plainDir;
    auto Line = [&k](const std::vector<std::string>& args, const e2e::ScratchDir& dir) {
      std::vector<std::string> line;
      for (std::string arg : args) {
        if (const size_t at = arg.find("{P}"); at != std::string::npos)
          arg.replace(at, 3, "P" + (dir / k.Directory).string() + "/");
        line.push_back(arg);
      }
      return line;
    };
    std::string shown;
    for (const std::string& arg : k.Quoted) shown += "'" + arg + "' ";
    for (const e2e::ScratchDir* dir : {&quotedDir, &plainDir}) {
      ASSERT_EQ(e2e::WriteSampleDirectory(*dir / k.Directory), 0);
      e2e::WriteFile(*dir / k.Directory / "USER44.DAT", users);
    }
    const auto before = e2e::TreeOf(quotedDir / k.Directory);
    const e2e::RunResult quoted = e2e::RunKestrum(Line(k.Quoted, quotedDir));
    const auto after = e2e::TreeOf(quotedDir / k.Directory);
    const e2e::RunResult checked = e2e::RunKestrumCheck(Line(k.Quoted, quotedDir));
    if (k.Plain.empty()) {
      EXPECT_EQ(quoted.ExitCode, 1) << shown;
      EXPECT_EQ(quoted.Output, "kestrum: no job: a quoted argument with a blank is one parameter: nothing done\r\n")
          << shown;
      EXPECT_TRUE(after == before) << shown;
      EXPECT_EQ(checked.ExitCode, 1) << shown;
      continue;
    }
    const e2e::RunResult plain = e2e::RunKestrum(Line(k.Plain, plainDir));
    EXPECT_EQ(plain.ExitCode, 0) << shown << plain.Output;
    EXPECT_EQ(quoted.ExitCode, plain.ExitCode) << shown << quoted.Output;
    EXPECT_EQ(quoted.Output, plain.Output) << shown;
    EXPECT_EQ(checked.ExitCode, 0) << shown << checked.Output;
    EXPECT_FALSE(after == before) << shown << ": nothing was packed";
    EXPECT_TRUE(after == e2e::TreeOf(plainDir / k.Directory)) << shown << ": not packed as the plain line packs";
    if (!k.Users.empty()) EXPECT_FILE_BYTES(quotedDir / k.Directory / "USER44.DAT", k.Users);
  }
}

TEST(KestrumBinary, WithoutPathTheCurrentDirectoryHoldsTheFiles) {
  e2e::ScratchDir dir;
  const std::string kept = User("ANNA", "", e2e::DateFromToday(-59));
  e2e::WriteFile(dir / "USER44.DAT", e2e::CountRecord(255, "2") + User("BERT", "D", "00-00-00") + kept);
  e2e::RunResult result = e2e::RunKestrum({"U", "D:60"}, {}, dir.Path());
  EXPECT_EQ(result.ExitCode, 0) << result.Output;
  EXPECT_EQ(result.Output, "");
  EXPECT_FILE_BYTES(dir / "USER44.DAT", e2e::CountRecord(255, "1") + kept);
}

TEST(KestrumBinary, RunTimeErrorIsReportedAndBecomesTheExitCode) {
  {
    // No user file and no data directory: the first record read finds the
    // old file not open.
    e2e::ScratchDir dir;
    e2e::RunResult result = e2e::RunKestrum({"P" + (dir / "MISSING").string() + "/", "U"});
    EXPECT_EQ(result.ExitCode, 103);
    EXPECT_TRUE(e2e::IsRunTimeReport(result.Output, 103)) << result.Output;
    const std::string why = (dir / "MISSING").string() + "/ is not there (is the path right?): nothing was changed\r\n";
    EXPECT_EQ(result.Output.substr(0, why.size()), why);
    EXPECT_EQ(result.Output.size(), why.size() + 33u) << result.Output;
    EXPECT_TRUE(dir.Names().empty());
  }
  {
    // An empty data directory: the same stop, and nothing is made.
    e2e::ScratchDir dir;
    e2e::RunResult result = e2e::RunKestrum({dir.PathParameter(), "U"});
    EXPECT_EQ(result.ExitCode, 103);
    EXPECT_TRUE(e2e::IsRunTimeReport(result.Output, 103)) << result.Output;
    const std::string why = dir.PathParameter().substr(1) + "USER44.DAT" + " is not there (is the path right?): nothing was changed\r\n";
    EXPECT_EQ(result.Output.substr(0, why.size()), why);
    EXPECT_EQ(result.Output.size(), why.size() + 33u) << result.Output;
    EXPECT_TRUE(dir.Names().empty());
  }
  {
    // A last call in month 14 stops the day count with error 201, found
    // before the user file is moved.
    e2e::ScratchDir dir;
    const std::string oldFile = e2e::CountRecord(255, "1") + User("ANNA", "", "14-01-95");
    e2e::WriteFile(dir / "USER44.DAT", oldFile);
    e2e::RunResult result = e2e::RunKestrum({dir.PathParameter(), "U"});
    EXPECT_EQ(result.ExitCode, 201);
    EXPECT_TRUE(e2e::IsRunTimeReport(result.Output, 201)) << result.Output;
    const std::string why = dir.PathParameter().substr(1) + "USER44.DAT" +
                            " holds a date whose month is 14 or more (is it damaged?): nothing was changed\r\n";
    EXPECT_EQ(result.Output.substr(0, why.size()), why);
    EXPECT_EQ(result.Output.size(), why.size() + 33u) << result.Output;
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"USER44.DAT"}));
    EXPECT_FILE_BYTES(dir / "USER44.DAT", oldFile);
  }
}

}  // namespace
