// The mistakes a sysop makes first, through the real binaries: the data
// directory given without its P or after the job, another run holding the
// directory, a file library that is not mounted, an option read leniently.
// Each stop ends with its code and its line, changes no byte of the tree
// (the current directory's files included: a path read as a job would pack
// them), and is what kestrum-check predicts, in its outcome form and in its
// report.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/e2e.h"

namespace {

using Env = std::map<std::string, std::string>;

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The data directory "bbs/data" below the scratch directory and a second
// sample in the scratch directory itself, where the runs start: a path read
// as a job would pack the files there. Given without its P, the path is
// relative, so that no "p" of the scratch directory's own path makes it a
// path parameter.
class SysopMistakes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(e2e::WriteSampleDirectory(dir_ / "bbs" / "data"), 0);
    ASSERT_EQ(e2e::WriteSampleDirectory(dir_.Path()), 0);
  }
  e2e::ScratchDir dir_;
  const std::string data_ = "P" + (dir_ / "bbs" / "data").string() + "/";
};

struct Stop {
  const char* Name;
  std::vector<std::string> Args;
  Env Environment;
  int Code;
  std::string Shown;      // what kestrum shows before its report (or instead of one)
  bool Report;            // a run-time error report follows
  std::string CheckSays;  // in kestrum-check's report of the same command line
};

// Each stop: its code, its line, the tree unchanged, and both forms of the
// dry run agreeing.
void ExpectStops(const std::filesystem::path& root, const Stop& c) {
  SCOPED_TRACE(c.Name);
  const std::map<std::string, std::string> before = e2e::TreeOf(root);
  // RunKestrum runs kestrum-check's outcome form first: its exit code,
  // screen and files must be the pack's.
  const e2e::RunResult run = e2e::RunKestrum(c.Args, c.Environment, root);
  EXPECT_EQ(run.ExitCode, c.Code) << run.Output;
  EXPECT_EQ(run.Output.substr(0, c.Shown.size()), c.Shown) << run.Output;
  if (c.Report)
    EXPECT_TRUE(e2e::IsRunTimeReport(run.Output.substr(std::min(c.Shown.size(), run.Output.size())), c.Code))
        << run.Output;
  else
    EXPECT_EQ(run.Output, c.Shown);
  EXPECT_TRUE(e2e::TreeOf(root) == before) << "the tree changed";

  const e2e::RunResult check = e2e::RunKestrumCheck(c.Args, c.Environment, root);
  EXPECT_EQ(check.ExitCode, c.Code) << check.Output;
  EXPECT_TRUE(Holds(check.Output, c.CheckSays)) << c.CheckSays << "\n" << check.Output;
  EXPECT_TRUE(e2e::TreeOf(root) == before) << "kestrum-check changed the tree";
}

TEST_F(SysopMistakes, APathWhereNoneIsReadIsRefusedAndNothingIsPacked) {
  const std::string refused = " is a path where none is read (the data directory comes first, as ";
  const Stop stops[] = {
      // "kestrum /srv/bbs/data U": without its P the path is the job parameter
      // (its B would pack the current directory's bulletins).
      {"no P", {"bbs/data", "U"}, {}, 1, "kestrum: bbs/data" + refused + "Pbbs/data): nothing done\r\n", false,
       "kestrum-check: bbs/data" + refused + "Pbbs/data): nothing done"},
      // "kestrum U P/srv/bbs/": the job would pack the current directory.
      {"P after the job", {"U", data_}, {}, 1, "kestrum: " + data_ + refused + data_ + "): nothing done\r\n", false,
       "kestrum-check: " + data_ + refused + data_ + "): nothing done"},
      {"a DOS path after the options", {data_, "M", "K", "D:30", "C:\\BBS\\"}, {}, 1,
       "kestrum: C:\\BBS\\" + refused + "PC:\\BBS\\): nothing done\r\n", false, "C:\\BBS\\" + refused},
      // Beside --heal the path is named too, not the job parameter it also is.
      {"a path beside --heal", {"--heal", "bbs/data/"}, {}, 1,
       "kestrum: bbs/data/" + refused + "Pbbs/data/): nothing done\r\n", false, "bbs/data/" + refused},
  };
  for (const Stop& c : stops) ExpectStops(dir_.Path(), c);

  // DOS switches name one character after each separator: read as always.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {data_, "U", "/D:60"}, {data_, "U/D:60"}, {data_, "/M", "/K/D:60"},
           {data_, "F", "/D/R"}, {data_, "-B"}}) {
    SCOPED_TRACE(args[1]);
    EXPECT_EQ(e2e::RunKestrum(args, {}, dir_.Path()).ExitCode, 0);
  }
}

// The entries of the sample's file database name C:\FILES\GAMES\,
// C:\FILES\UTIL\ and C:\FILES\TEXT\ (the first live one in GAMES) and
// D:\UPLOADS\; the drives stand for folders of the scratch directory.
TEST_F(SysopMistakes, FileKillStopsWhereTheLibraryIsNotMounted) {
  const std::filesystem::path c = dir_ / "mnt" / "c", d = dir_ / "mnt" / "d";
  std::filesystem::create_directories(c);
  std::filesystem::create_directories(d);
  const Env drives{{"KESTRUM_DRIVE_C", c.string()}, {"KESTRUM_DRIVE_D", d.string()}};
  const std::string reading = "Reading File Database........\r\n";
  // The drives' folders are empty mount points: no folder of an entry is there.
  ExpectStops(dir_.Path(), {"drives not mounted", {data_, "F", "K"}, drives, 3,
                            reading + "C:\\FILES\\GAMES\\ is not there: is the library mounted?\r\n", true,
                            "the pack would say: C:\\FILES\\GAMES\\ is not there: is the library mounted?"});
  // Each file area's folder is an empty mount point.
  for (const char* area : {"FILES/GAMES", "FILES/UTIL", "FILES/TEXT"}) std::filesystem::create_directories(c / area);
  std::filesystem::create_directories(d / "UPLOADS");
  ExpectStops(dir_.Path(), {"areas not mounted", {data_, "F", "D", "K"}, drives, 3,
                            reading + "C:\\FILES\\GAMES\\ is empty: is the library mounted?\r\n", true,
                            "the pack would say: C:\\FILES\\GAMES\\ is empty: is the library mounted?"});
  // One area still empty after the others are back: the same stop, for it.
  e2e::WriteFile(c / "FILES" / "GAMES" / "TETRIS.ZIP", "PK");
  e2e::WriteFile(c / "FILES" / "UTIL" / "PKZIP204.EXE", "MZ");
  ExpectStops(dir_.Path(), {"one area not mounted", {data_, "F", "K"}, drives, 3,
                            reading + "C:\\FILES\\TEXT\\ is empty: is the library mounted?\r\n", true,
                            "the pack would say: C:\\FILES\\TEXT\\ is empty: is the library mounted?"});

  // Areas that hold other files had their files removed: K drops those
  // entries (ADVENTURELAND.ZIP in GAMES, BBSLIST.TXT in TEXT, ANSIART.ZIP in
  // UPLOADS) and keeps the two whose files are there.
  e2e::WriteFile(c / "FILES" / "TEXT" / "README.TXT", "");
  e2e::WriteFile(d / "UPLOADS" / "OTHER.ZIP", "PK");
  const e2e::RunResult packed = e2e::RunKestrum({data_, "F", "K"}, drives, dir_.Path());
  EXPECT_EQ(packed.ExitCode, 0) << packed.Output;
  const std::string database = e2e::ReadFile(dir_ / "bbs" / "data" / "FILES44.DAT");
  EXPECT_EQ(database.substr(0, 1), "2");
  EXPECT_FALSE(Holds(database, "BBSLIST")) << "an entry of an area whose files were removed stayed";
}

TEST_F(SysopMistakes, TheCheckTellsEveryOptionTextTheWalkDroppedOrNeverRead) {
  struct Lenient {
    std::vector<std::string> Options;  // after the job letter
    std::vector<std::string> Warnings;  // every one the check gives for the options, in order
  };
  const Lenient cases[] = {
      {{"U", "D:9O"}, {"D:9O read as 9 days"}},
      {{"U", "D90"}, {"D90 sets nothing"}},
      {{"U", "D:abc"}, {"D:abc sets nothing"}},
      {{"U", "D:123456"}, {"D:123456 read as 12345 days"}},
      {{"U", "K", "D:60"}, {"K sets nothing", "D:60 not read: U reads one option"}},
      {{"M", "X", "K", "D:60"}, {"X sets nothing", "D:60 not read: M reads two options"}},
      {{"M", "KX", "D:1,5"}, {"KX read as K", "D:1,5 read as 15 days"}},
      {{"F", "D:30"}, {"D:30 read as D"}},
      {{"B", "K"}, {"K not read: B reads no options"}},
      // What is read whole gives no warning: markers, days, a "/" or "-".
      {{"U", "D:60"}, {}},
      {{"M", "/K", "-D:07"}, {}},
      {{"F", "/D/R", "-R"}, {}},
      {{"D"}, {}},
  };
  for (const Lenient& c : cases) {
    std::vector<std::string> args{data_};
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    std::string line;
    for (const std::string& arg : c.Options) line += arg + " ";
    SCOPED_TRACE(line);
    std::vector<std::string> json = args;
    json.push_back("--json");
    const e2e::RunResult check = e2e::RunKestrumCheck(json, {}, dir_.Path());
    const nlohmann::json document = nlohmann::json::parse(check.Output, nullptr, false);
    ASSERT_TRUE(document.is_object()) << check.Output;
    std::vector<std::string> options;
    for (const auto& warning : document["jobs"][0]["warnings"]) {
      const std::string text = warning.get<std::string>();
      if (text.rfind("two-digit years", 0) == 0) break;  // the options' come first
      if (Holds(text, " read as ") || Holds(text, " sets nothing") || Holds(text, " not read: "))
        options.push_back(text);
    }
    EXPECT_EQ(options, c.Warnings);
    // The text report tells them under the options.
    const e2e::RunResult report = e2e::RunKestrumCheck(args, {}, dir_.Path());
    for (const std::string& warning : c.Warnings)
      EXPECT_TRUE(Holds(report.Output, "\n                  " + warning + "\n")) << report.Output;
    // The lenient options stay as they are: the pack goes through.
    EXPECT_EQ(report.ExitCode, 0) << report.Output;
  }
}

#ifndef _WIN32  // flock; on Windows the lock is a named mutex (driver/run_alone_test)
TEST_F(SysopMistakes, AHeldLockIsTryAgainLater) {
  const int held = open((dir_ / "bbs" / "data").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  const std::string holder = "The data directory is held by another run (process " + std::to_string(getpid());
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{data_, "U"}, {data_, "M", "K", "D:30"}, {data_, "--heal"}}) {
    SCOPED_TRACE(args[1]);
    const std::map<std::string, std::string> before = e2e::TreeOf(dir_.Path());
    const e2e::RunResult run = e2e::RunKestrum(args, {}, dir_.Path());
    EXPECT_EQ(run.ExitCode, 75);
    EXPECT_EQ(run.Output.rfind(holder, 0), 0u) << run.Output;
    const size_t end = run.Output.find("): nothing was changed\r\n");
    ASSERT_NE(end, std::string::npos) << run.Output;
    EXPECT_TRUE(e2e::IsRunTimeReport(run.Output.substr(end + 24), 75)) << run.Output;
    const e2e::RunResult check = e2e::RunKestrumCheck(args, {}, dir_.Path());
    EXPECT_EQ(check.ExitCode, 75) << check.Output;
    EXPECT_TRUE(Holds(check.Output, "kestrum would stop with 75 and change nothing: try again later.")) << check.Output;
    EXPECT_TRUE(e2e::TreeOf(dir_.Path()) == before) << "the tree changed";
  }
  close(held);
}
#endif

}  // namespace
