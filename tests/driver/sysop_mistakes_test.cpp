// The mistakes a sysop makes first, through the real binaries: the data
// directory given without its P or after the job, another run holding the
// directory, a file library that is not mounted, an option read leniently, a
// mistyped folder, a read-only file system or folder, the wrong account.
// Each stop ends with its code and its line, changes no byte of the tree
// (the current directory's files included: a path read as a job would pack
// them), and is what kestrum-check predicts, in its outcome form and in its
// report.
#ifndef _WIN32
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <linux/fs.h>
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/e2e.h"
#include "support/process.h"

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

// "cd /home; kestrum /home/sysop/bbs/ U": a first parameter that begins
// with a separator and is a path, without its P, would be read as the path
// from its second character (or as a job, were there no "p" in it). It is
// refused with 1 and a line that gives it with its P, in both programs;
// nothing of the tree changes. DOS switches keep their reading.
TEST_F(SysopMistakes, APathWithoutItsPIsRefusedWithTheFix) {
  // Refused before anything is read: whether the folder is there is never asked.
  const std::string data = "/srv/bbs/data";
  auto refused = [](const std::string& program, const std::string& given, const std::string& fixed) {
    return program + ": " + given + " is a path without its P (did you mean " + fixed + " ?): nothing done";
  };
  struct Without {
    const char* Name;
    std::vector<std::string> Args;
    std::string Given, Fixed;
  };
  const Without cases[] = {
      {"a folder with its end", {data + "/", "U"}, data + "/", "P" + data + "/"},
      {"a folder without its end", {data, "M", "K", "D:30"}, data, "P" + data + "/"},
      {"beside --heal", {"--heal", data + "/"}, data + "/", "P" + data + "/"},
      {"a DOS path", {"\\BBS\\DATA", "F"}, "\\BBS\\DATA", "P\\BBS\\DATA\\"},
      {"a byte a terminal cannot show", {"/bbs/d\x80ta/", "U"}, "/bbs/d\\x80ta/", "P/bbs/d\\x80ta/"},
  };
  for (const Without& c : cases) {
    ExpectStops(dir_.Path(), {c.Name, c.Args, {}, 1, refused("kestrum", c.Given, c.Fixed) + "\r\n", false,
                              refused("kestrum-check", c.Given, c.Fixed)});
    std::vector<std::string> json = c.Args;
    json.push_back("--json");
    for (const bool check : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (check ? ", kestrum-check" : ", kestrum"));
      const e2e::RunResult run = check ? e2e::RunKestrumCheck(json, {}, dir_.Path()) : e2e::RunKestrumUnforeseen(json);
      const nlohmann::json document = nlohmann::json::parse(run.Output, nullptr, false);
      ASSERT_TRUE(document.is_object()) << run.Output;
      EXPECT_EQ(document["exit_code"], 1);
      EXPECT_EQ(document["error"]["cause"], "path-without-p") << run.Output;
      EXPECT_EQ(document["error"]["why"], refused(check ? "kestrum-check" : "kestrum", c.Given, c.Fixed));
      EXPECT_EQ(document["jobs"], nlohmann::json::array());
    }
  }

  // DOS switches name one character after each separator, and "/P" begins
  // the path parameter: read as always, in the scratch directory where the
  // runs start (a sample of its own).
  struct Read {
    std::vector<std::string> Args;
    int Code;
    std::string Shown;  // the first line
  };
  const Read reads[] = {
      {{"/U"}, 0, ""},
      {{"/F/D/R"}, 0, "Reading File Database........DONE!\r\n"},
      {{"/M", "/K", "/D:30"}, 0, ""},
      {{"/PC:\\BBS\\", "U"}, 103, "PC:\\BBS\\ is not there (is the path right?): nothing was changed\r\n"},
  };
  for (const Read& c : reads) {
    SCOPED_TRACE(c.Args[0]);
    const e2e::RunResult run = e2e::RunKestrum(c.Args, {}, dir_.Path());
    EXPECT_EQ(run.ExitCode, c.Code) << run.Output;
    EXPECT_EQ(run.Output.substr(0, c.Shown.size()), c.Shown) << run.Output;
  }
}

// Every refusal of the command line names its cause in both programs'
// --json, with its line as the why, and reads nothing.
TEST_F(SysopMistakes, EveryRefusalNamesItsCause) {
  const std::string data = (dir_ / "bbs" / "data").string();
  const std::string withoutP = "/srv/bbs/data/";
  struct Refused {
    std::vector<std::string> Args;
    std::string Cause;
  };
  const Refused cases[] = {
      {{data_, "U", "--dry-run"}, "unknown-option"},
      {{data_, "U", "--heal"}, "heal-with-job"},
      {{data_, "U", "--keep=12"}, "keep-out-of-range"},
      {{data_ + " U"}, "no-job-with-blank"},
      {{"U", data_}, "path-not-read"},
      {{withoutP, "U"}, "path-without-p"},
      {{data_, "U", "--log="}, "log-names-no-file"},
      {{data_, "U", "--log=" + data + "/USER44.DAT"}, "log-in-data-set"},
      {{data_, "--undo"}, "undo-without-job"},
      {{data_, "U", "D:30", "--undo"}, "undo-with-options"},
      {{data_, "U", "--undo", "--heal"}, "undo-with-heal"},
      {{data_, "U", "--undo", "--keep=2"}, "undo-with-keep"},
  };
  const auto before = e2e::TreeOf(dir_.Path());
  for (const Refused& c : cases) {
    std::vector<std::string> json = c.Args;
    json.push_back("--json");
    for (const bool check : {false, true}) {
      SCOPED_TRACE(c.Cause + (check ? ", kestrum-check" : ", kestrum"));
      const e2e::RunResult run = check ? e2e::RunKestrumCheck(json, {}, dir_.Path()) : e2e::RunKestrumUnforeseen(json);
      const nlohmann::json document = nlohmann::json::parse(run.Output, nullptr, false);
      ASSERT_TRUE(document.is_object()) << run.Output;
      EXPECT_EQ(run.ExitCode, 1);
      const nlohmann::json& error = document["error"];
      EXPECT_EQ(error["code"], 1) << run.Output;
      EXPECT_EQ(error["cause"], c.Cause) << run.Output;
      EXPECT_EQ(error["why"], error["text"]) << run.Output;
    }
  }
  EXPECT_TRUE(e2e::TreeOf(dir_.Path()) == before) << "a refused command line changed the tree";
}

// The entries of the sample's file database name C:\FILES\GAMES\,
// C:\FILES\UTIL\ and C:\FILES\TEXT\ (the first live one in GAMES) and
// D:\UPLOADS\; the drives stand for folders of the scratch directory.
TEST_F(SysopMistakes, FileKillStopsWhereTheLibraryIsNotMounted) {
#ifdef _WIN32
  GTEST_SKIP() << "the scratch directory is on drive C, which KESTRUM_DRIVE_C would map away";
#endif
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

// F K's lines say what and where. A drive that no variable maps, or whose
// variable names a folder that is not there, is named with the record and
// its path as the entry gives them, in both programs and in --json; the
// dry run names the entry's own record. The data directory on such a drive
// says the same of its drive.
TEST_F(SysopMistakes, FileKillNamesTheDriveTheRecordAndItsPath) {
#ifdef _WIN32
  GTEST_SKIP() << "the scratch directory is on drive C, which KESTRUM_DRIVE_C would map away";
#endif
  const std::filesystem::path c = dir_ / "mnt" / "c", d = dir_ / "mnt" / "d";
  for (const char* area : {"FILES/GAMES", "FILES/UTIL", "FILES/TEXT"}) std::filesystem::create_directories(c / area);
  std::filesystem::create_directories(d / "UPLOADS");
  e2e::WriteFile(c / "FILES" / "GAMES" / "TETRIS.ZIP", "PK");
  e2e::WriteFile(c / "FILES" / "UTIL" / "PKZIP204.EXE", "MZ");
  e2e::WriteFile(c / "FILES" / "TEXT" / "README.TXT", "");
  e2e::WriteFile(d / "UPLOADS" / "OTHER.ZIP", "PK");
  const std::string reading = "Reading File Database........\r\n";
  const std::string missing = (dir_ / "mnt" / "nowhere").string();
  struct DriveStop {
    const char* Name;
    std::vector<std::string> Args;
    Env Drives;
    int Code;
    std::string Shown;  // before the line
    std::string Why;
    std::string Cause;
    std::string CheckSays;
  };
  const DriveStop stops[] = {
      {"drive D unmapped", {data_, "F", "K"}, {{"KESTRUM_DRIVE_C", c.string()}}, 15, reading,
       "D:\\UPLOADS\\ANSIART.ZIP (record 6 of FILES44.DAT) is on drive D:, which no KESTRUM_DRIVE_D variable maps "
       "(set it to the folder that stands for D:): nothing was changed",
       "drive-unmapped", "file: FILES44.DAT, record 6 (the entry whose file was looked for)"},
      {"drive C's folder missing", {data_, "F", "D", "K"},
       {{"KESTRUM_DRIVE_C", missing}, {"KESTRUM_DRIVE_D", d.string()}}, 3, reading,
       "C:\\FILES\\GAMES\\TETRIS.ZIP (record 1 of FILES44.DAT) is on drive C:, and the folder that KESTRUM_DRIVE_C "
       "names is not there (is the library mounted?): nothing was changed",
       "drive-folder-missing", "file: FILES44.DAT, record 1 (the entry whose file was looked for)"},
      {"the data directory's drive folder missing", {"PC:\\BBS\\", "U"}, {{"KESTRUM_DRIVE_C", missing}}, 103, "",
       "C:\\BBS\\ is on drive C:, and the folder that KESTRUM_DRIVE_C names is not there (is the path right?): "
       "nothing was changed",
       "drive-folder-missing", "the pack would say: C:\\BBS\\ is on drive C:"},
      {"the data directory's drive unmapped", {"PQ:\\BBS\\", "U"}, {}, 15, "",
       "Q:\\BBS\\ is on drive Q:, which no KESTRUM_DRIVE_Q variable maps (set it to the folder that stands for Q:): "
       "nothing was changed",
       "drive-unmapped", "the pack would say: Q:\\BBS\\ is on drive Q:"},
  };
  for (const DriveStop& s : stops) {
    ExpectStops(dir_.Path(), {s.Name, s.Args, s.Drives, s.Code, s.Shown + s.Why + "\r\n", true, s.CheckSays});
    std::vector<std::string> json = s.Args;
    json.push_back("--json");
    for (const bool check : {false, true}) {
      SCOPED_TRACE(std::string(s.Name) + (check ? ", kestrum-check" : ", kestrum"));
      e2e::ProcessRequest request;
      request.Argv = {check ? KESTRUM_CHECK_BINARY : KESTRUM_BINARY};
      request.Argv.insert(request.Argv.end(), json.begin(), json.end());
      request.Environment = s.Drives;
      request.WorkDir = dir_.Path();
      const nlohmann::json document = nlohmann::json::parse(e2e::RunProcess(request).Output, nullptr, false);
      ASSERT_TRUE(document.is_object());
      EXPECT_EQ(document["exit_code"], s.Code);
      const nlohmann::json& error = document["jobs"][0]["error"];
      EXPECT_EQ(error["why"], s.Why) << document.dump();
      EXPECT_EQ(error["cause"], s.Cause) << document.dump();
    }
  }
}

// F K's test for a library that is not mounted reads a folder as a path is
// read: the drive only as a leading "X:" (a ":" further on belongs to the
// name), and a folder that holds only folders (a fresh file system's
// lost+found) holds no file of the library.
TEST_F(SysopMistakes, FileKillReadsTheFolderOfAnEntryAsAPathIsRead) {
#ifdef _WIN32
  GTEST_SKIP() << "the scratch directory is on drive C, which KESTRUM_DRIVE_C would map away";
#endif
  const std::filesystem::path c = dir_ / "mnt" / "c", d = dir_ / "mnt" / "d";
  const Env drives{{"KESTRUM_DRIVE_C", c.string()}, {"KESTRUM_DRIVE_D", d.string()}};
  const std::filesystem::path data = dir_ / "bbs" / "data";
  const std::string reading = "Reading File Database........\r\n";
  // Areas of the sample that hold files, and TEXT that holds a folder alone.
  for (const char* area : {"FILES/GAMES", "FILES/UTIL", "FILES/TEXT"}) std::filesystem::create_directories(c / area);
  std::filesystem::create_directories(d / "UPLOADS");
  e2e::WriteFile(c / "FILES" / "GAMES" / "TETRIS.ZIP", "PK");
  e2e::WriteFile(c / "FILES" / "UTIL" / "PKZIP204.EXE", "MZ");
  std::filesystem::create_directories(c / "FILES" / "TEXT" / "lost+found");
  e2e::WriteFile(d / "UPLOADS" / "OTHER.ZIP", "PK");
  ExpectStops(dir_.Path(), {"a folder of folders alone", {data_, "F", "K"}, drives, 3,
                            reading + "C:\\FILES\\TEXT\\ is empty: is the library mounted?\r\n", true,
                            "the pack would say: C:\\FILES\\TEXT\\ is empty: is the library mounted?"});

  // A ":" inside a name: the entry's folder is C:\FILES\, which holds a
  // file, so the entry whose file is missing goes and the others stay.
  auto entry = [](const std::string& path) {
    return e2e::Record(170, {{2, path}, {82, "Entry"}, {123, "01-01-95"}, {134, "SYSOP"}});
  };
  e2e::WriteFile(c / "FILES" / "THERE.ZIP", "PK");
  e2e::WriteFile(c / "FILES" / "A:C.ZIP", "PK");
  e2e::WriteFile(data / "FILES44.DAT", e2e::CountRecord(170, "3") + entry("C:\\FILES\\A:B.ZIP") +
                                           entry("C:\\FILES\\THERE.ZIP") + entry("C:\\FILES\\A:C.ZIP"));
  const e2e::RunResult packed = e2e::RunKestrum({data_, "F", "K"}, drives, dir_.Path());
  EXPECT_EQ(packed.ExitCode, 0) << packed.Output;
  const std::string database = e2e::ReadFile(data / "FILES44.DAT");
  EXPECT_EQ(database.substr(0, 1), "2");
  EXPECT_FALSE(Holds(database, "A:B.ZIP")) << "the entry whose file is missing stayed";
  EXPECT_TRUE(Holds(database, "A:C.ZIP")) << "the entry whose file is there went";
}

// The dry run's date line says what a two-digit year means without alarm,
// in plain ASCII like the rest of its report, for every job.
TEST_F(SysopMistakes, TheCheckSaysWhatATwoDigitYearMeans) {
  for (const char* job : {"U", "M", "F", "B", "D"}) {
    SCOPED_TRACE(job);
    const e2e::RunResult check = e2e::RunKestrumCheck({data_, job}, {}, dir_.Path());
    EXPECT_EQ(check.ExitCode, 0) << check.Output;
    const size_t today = check.Output.find("\n  today:          ");
    ASSERT_NE(today, std::string::npos) << check.Output;
    const size_t end = check.Output.find('\n', today + 1);
    const std::string line = check.Output.substr(today + 1, end - today - 1);
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(  today: +\d{4}-\d{2}-\d{2} \(\d{2}/\d{2}/\d{2} to the pack: years 00-79 are read as)")))
        << line;
    EXPECT_EQ(check.Output.substr(end + 1, check.Output.find('\n', end + 1) - end - 1),
              "                  1900-1979, so ages in days count as in 2000-2079)");
    for (const char c : check.Output) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << "a byte outside ASCII";
  }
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

// A stop that says why: its code, its line before the report, the tree as
// it was, and the same line and cause in both programs' --json (the job's
// error, or the document's for a stop outside any job).
struct SaysWhy {
  const char* Name;
  std::vector<std::string> Args;
  int Code;
  std::string Why;
  std::string Cause;
  bool OutsideJob = false;
  // kestrum-check's outcome form foresees the whole run (its files too);
  // not on a read-only file system, whose files it cannot open to look at.
  bool Foreseen = true;
};

const nlohmann::json& ErrorOf(const nlohmann::json& document, bool outsideJob) {
  return outsideJob ? document["error"] : document["jobs"][0]["error"];
}

void ExpectTheJsonSays(const std::string& output, const SaysWhy& c) {
  const nlohmann::json document = nlohmann::json::parse(output, nullptr, false);
  ASSERT_TRUE(document.is_object()) << output;
  EXPECT_EQ(document["exit_code"], c.Code) << output;
  const nlohmann::json& error = ErrorOf(document, c.OutsideJob);
  ASSERT_TRUE(error.is_object()) << output;
  EXPECT_EQ(error["why"], c.Why) << output;
  EXPECT_EQ(error["cause"], c.Cause) << output;
}

void ExpectSaysWhy(const std::filesystem::path& root, const SaysWhy& c) {
  SCOPED_TRACE(c.Name);
  const std::map<std::string, std::string> before = e2e::TreeOf(root);
  // RunKestrum runs kestrum-check's outcome form first: its screen, the
  // line included, must be the pack's.
  const e2e::RunResult run = c.Foreseen ? e2e::RunKestrum(c.Args, {}, root) : e2e::RunKestrumUnforeseen(c.Args);
  EXPECT_EQ(run.ExitCode, c.Code) << run.Output;
  ASSERT_EQ(run.Output.substr(0, c.Why.size() + 2), c.Why + "\r\n") << run.Output;
  EXPECT_TRUE(e2e::IsRunTimeReport(run.Output.substr(c.Why.size() + 2), c.Code)) << run.Output;
  std::vector<std::string> json = c.Args;
  json.push_back("--json");
  ExpectTheJsonSays(e2e::RunKestrumUnforeseen(json).Output, c);
  ExpectTheJsonSays(e2e::RunKestrumCheck(json, {}, root).Output, c);
  EXPECT_TRUE(e2e::TreeOf(root) == before) << "the tree changed";
}

TEST_F(SysopMistakes, EveryStopSaysWhyBeforeItsReport) {
  const std::string typo = (dir_ / "bbs" / "dta").string() + "/";
  const std::string missing = typo + " is not there (is the path right?): nothing was changed";
  // A data directory without its user file.
  const std::filesystem::path bare = dir_ / "bare";
  ASSERT_EQ(e2e::WriteSampleDirectory(bare), 0);
  std::filesystem::remove(bare / "USER44.DAT");
  // A data directory whose user file's count holds no number over whole users.
  const std::filesystem::path damaged = dir_ / "damaged";
  ASSERT_EQ(e2e::WriteSampleDirectory(damaged), 0);
  std::string users = e2e::ReadFile(damaged / "USER44.DAT");
  users.replace(0, 3, "ABC");
  e2e::WriteFile(damaged / "USER44.DAT", users);
  const SaysWhy stops[] = {
      {"a mistyped folder, U", {"P" + typo, "U"}, 103, missing, "folder-missing"},
      {"a mistyped folder, M", {"P" + typo, "M", "K", "D:30"}, 103, missing, "folder-missing"},
      {"a mistyped folder, F", {"P" + typo, "F", "K"}, 103, missing, "folder-missing"},
      {"a mistyped folder, --heal", {"P" + typo, "--heal"}, 3, missing, "folder-missing", true},
      {"a folder without its user file", {"P" + bare.string() + "/", "U"}, 103,
       bare.string() + "/USER44.DAT" + " is not there (is the path right?): nothing was changed", "file-missing"},
      {"a damaged count", {"P" + damaged.string() + "/", "U"}, 106,
       damaged.string() + "/USER44.DAT" +
           " holds a record count that is no number from 0 to 32767 (is it damaged?): nothing was changed",
       "bad-count"},
      {"a day count below 0", {data_, "U", "D:-30"}, 106,
       "D:-30 is a day count below 0 (it would drop every dated record): nothing was changed", "negative-days"},
#ifndef _WIN32  // on Windows an unmapped letter is the Windows drive itself
      {"a drive no variable maps", {"PQ:\\BBS\\", "U"}, 15,
       "Q:\\BBS\\ is on drive Q:, which no KESTRUM_DRIVE_Q variable maps (set it to the folder that stands for Q:): "
       "nothing was changed",
       "drive-unmapped"},
#endif
  };
  for (const SaysWhy& c : stops) ExpectSaysWhy(dir_.Path(), c);
}

#ifndef _WIN32
// A file system mounted read-only (a tmpfs of its own, mounted by root):
// every job stops at its first file and names the cause.
TEST_F(SysopMistakes, AReadOnlyFileSystemIsNamed) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a file system takes root";
  const std::filesystem::path disk = dir_ / "disk";
  std::filesystem::create_directories(disk);
  if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=4m") != 0) GTEST_SKIP() << "no tmpfs may be mounted here";
  ASSERT_EQ(e2e::WriteSampleDirectory(disk / "data"), 0);
  if (mount("tmpfs", disk.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=4m") != 0) {
    umount(disk.c_str());
    GTEST_SKIP() << "the tmpfs cannot be made read-only";
  }
  const std::string path = "P" + (disk / "data").string() + "/";
  const std::string words = " could not be opened for reading and writing: it is on a read-only file system: nothing was changed";
  const SaysWhy stops[] = {
      {"U", {path, "U"}, 5, "USER44.DAT" + words, "read-only-file-system", false, false},
      {"F", {path, "F", "D"}, 5, "FILES44.DAT" + words, "read-only-file-system", false, false},
      {"B", {path, "B"}, 5, "BLTS44.DAT" + words, "read-only-file-system", false, false},
  };
  for (const SaysWhy& c : stops) ExpectSaysWhy(dir_.Path(), c);
  EXPECT_EQ(umount(disk.c_str()), 0);
}

std::optional<std::pair<uint32_t, uint32_t>> Nobody() {
  const passwd* user = getpwnam("nobody");
  if (user == nullptr || user->pw_uid == 0) return std::nullopt;
  return std::make_pair(static_cast<uint32_t>(user->pw_uid), static_cast<uint32_t>(user->pw_gid));
}

// "1001 (bbs)", or the number alone for an id without a name.
std::string UserName(uint32_t id) {
  const passwd* user = getpwuid(id);
  return std::to_string(id) + (user != nullptr ? " (" + std::string(user->pw_name) + ")" : "");
}

// The account's run of program with the arguments.
e2e::ProcessResult RunAsAccount(const std::string& program, std::pair<uint32_t, uint32_t> account,
                                const std::vector<std::string>& args) {
  e2e::ProcessRequest request;
  request.Argv = {program};
  request.Argv.insert(request.Argv.end(), args.begin(), args.end());
  request.User = account;
  return e2e::RunProcess(request);
}

#ifdef __linux__
// A file the account may write by its owner and mode but that the host
// refuses all the same (root's file marked immutable): the stop says the
// host refused it, not that the account may not write it.
TEST_F(SysopMistakes, ARefusalTheOwnerAndModeDoNotExplainIsSaidAsSuch) {
  if (geteuid() != 0) GTEST_SKIP() << "marking a file immutable takes root";
  ASSERT_EQ(e2e::WriteSampleDirectory(dir_ / "data"), 0);
  const std::filesystem::path users = dir_ / "data" / "USER44.DAT";
  ASSERT_EQ(chmod(users.c_str(), 0644), 0);
  const int fd = open(users.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  int flags = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    close(fd);
    GTEST_SKIP() << "the file system keeps no file flags";
  }
  const int plain = flags;
  flags |= FS_IMMUTABLE_FL;
  if (ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) {
    close(fd);
    GTEST_SKIP() << "no file may be marked immutable here";
  }
  const std::string path = "P" + (dir_ / "data").string() + "/";
  const SaysWhy stop{"U", {path, "U"}, 5,
                     "USER44.DAT could not be opened for reading and writing: it was refused to user " + UserName(0) +
                         " by the host (access denied), though its owner and mode let that user write it: it "
                         "belongs to user " + UserName(0) + ", mode 0644: nothing was changed",
                     "not-permitted", false, false};
  ExpectSaysWhy(dir_.Path(), stop);
  EXPECT_EQ(ioctl(fd, FS_IOC_SETFLAGS, &plain), 0);
  close(fd);
}
#endif

// Runs as an account that may not write what it packs: the board's files
// of another account (root's), and a folder of its own that is read-only.
// Each stop names the account and the owner, changes nothing, and the dry
// run run by the same account says the same.
TEST_F(SysopMistakes, TheWrongAccountAndAReadOnlyFolderAreNamed) {
  if (geteuid() != 0) GTEST_SKIP() << "running as another account takes root";
  const auto nobody = Nobody();
  if (!nobody) GTEST_SKIP() << "no user nobody";
  const e2e::ProgramsForAccount& programs = e2e::ProgramsFor(nobody->first, nobody->second);
  if (!programs.Unreachable.empty()) GTEST_SKIP() << programs.Unreachable;
  ASSERT_EQ(chmod(dir_.Path().c_str(), 0755), 0);
  // Root's board: a folder 0755 and files 0644 of root's.
  const std::filesystem::path roots = dir_ / "roots";
  ASSERT_EQ(e2e::WriteSampleDirectory(roots), 0);
  ASSERT_EQ(chmod(roots.c_str(), 0755), 0);
  for (const auto& entry : std::filesystem::directory_iterator(roots)) ASSERT_EQ(chmod(entry.path().c_str(), 0644), 0);
  // The account's own board in a folder it made read-only (0555).
  const std::filesystem::path own = dir_ / "own";
  ASSERT_EQ(e2e::WriteSampleDirectory(own), 0);
  for (const auto& entry : std::filesystem::directory_iterator(own))
    ASSERT_EQ(chown(entry.path().c_str(), nobody->first, nobody->second), 0);
  ASSERT_EQ(chown(own.c_str(), nobody->first, nobody->second), 0);
  ASSERT_EQ(chmod(own.c_str(), 0555), 0);

  const std::string account = UserName(nobody->first);
  const SaysWhy stops[] = {
      {"the wrong account", {"P" + roots.string() + "/", "U"}, 5,
       "USER44.DAT could not be opened for reading and writing: it may not be written by user " + account +
           ": it belongs to user " + UserName(0) + ", mode 0644: nothing was changed",
       "not-permitted"},
      {"a read-only folder", {"P" + own.string() + "/", "U"}, 5,
       own.string() + "/ may not be written by user " + account + ": it belongs to user " + account +
           ", mode 0555: nothing was changed",
       "not-permitted"},
  };
  for (const SaysWhy& c : stops) {
    SCOPED_TRACE(c.Name);
    const std::map<std::string, std::string> before = e2e::TreeOf(dir_.Path());
    const e2e::ProcessResult run = RunAsAccount(programs.Pack, *nobody, c.Args);
    EXPECT_EQ(run.ExitCode, c.Code) << run.Output;
    ASSERT_EQ(run.Output.substr(0, c.Why.size() + 2), c.Why + "\r\n") << run.Output;
    EXPECT_TRUE(e2e::IsRunTimeReport(run.Output.substr(c.Why.size() + 2), c.Code)) << run.Output;
    std::vector<std::string> json = c.Args;
    json.push_back("--json");
    ExpectTheJsonSays(RunAsAccount(programs.Pack, *nobody, json).Output, c);
    ExpectTheJsonSays(RunAsAccount(programs.Check, *nobody, json).Output, c);
    EXPECT_TRUE(e2e::TreeOf(dir_.Path()) == before) << "the tree changed";
  }
}
#endif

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
