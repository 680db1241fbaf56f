#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/job_settings.h"
#include "platform/host.h"
#include "support/fixtures.h"

namespace {

// Today for every case: 15 January 2026, "01/15/26". Its day number:
// y = 26 - 80 = -54; (y - 1) * 365 + 15 = -20060; y div 4 = -13.
constexpr int Today = -20073;

class CommandLineTest : public ::testing::Test {
 public:
  void SetUp() override { fixtures::FixedDateHost::Date = HostDate{2026, 1, 15}; }

  // Sets the globals to values no run starts with, so that the defaults
  // are seen to be set.
  static void SpoilGlobals() {
    Settings.DataPath = PathName{};
    AppendPath(Settings.DataPath, "JUNK\\");
    Settings.CutoffDay = 1234;
    Settings.KillPrivate = Settings.SortByDate = Settings.ReverseSort = Settings.KillMissingFiles = true;
  }

  // Runs the start-up defaults and the walk on the arguments.
  static JobChoice Walk(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"kestrum"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    SpoilGlobals();
    SetStartUpDefaults();
    return WalkParameters(CommandLine{static_cast<int>(argv.size()) - 1, argv.data()});
  }

 private:
  fixtures::FixedDateHost host_;
};

struct WalkCase {
  std::vector<std::string> Args;
  JobChoice Job;
  std::string DataPath;
  int CutoffDay;
  bool KillPrivate, SortByDate, ReverseSort, KillMissingFiles;
};

constexpr JobChoice Usage = JobChoice::Usage, F = JobChoice::Files, U = JobChoice::Users,
                    B = JobChoice::Bulletins, D = JobChoice::Doors, M = JobChoice::Messages;
constexpr bool o = false, X = true;

std::string Repeat(int n, char c) { return std::string(static_cast<size_t>(n), c); }

// Each case walked on its own: the job it chooses and every setting it leaves.
template <size_t N>
void ExpectWalks(const WalkCase (&cases)[N]) {
  for (const WalkCase& c : cases) {
    std::string line;
    for (const std::string& arg : c.Args) line += "'" + arg + "' ";
    JobChoice job = CommandLineTest::Walk(c.Args);
    EXPECT_EQ(static_cast<char>(job), static_cast<char>(c.Job)) << line;
    EXPECT_EQ(View(Settings.DataPath), c.DataPath) << line;
    EXPECT_EQ(Settings.CutoffDay, c.CutoffDay) << line;
    EXPECT_EQ(Settings.KillPrivate, c.KillPrivate) << line;
    EXPECT_EQ(Settings.SortByDate, c.SortByDate) << line;
    EXPECT_EQ(Settings.ReverseSort, c.ReverseSort) << line;
    EXPECT_EQ(Settings.KillMissingFiles, c.KillMissingFiles) << line;
  }
}

TEST_F(CommandLineTest, WalkChoosesTheJobAndSetsTheOptions) {
  const WalkCase cases[] = {
      // Args, job, DataPath, CutoffDay, KillPrivate, SortByDate, ReverseSort, KillMissingFiles
      {{}, Usage, "", Today - 30, o, o, o, o},
      {{"PC:\\BBS"}, Usage, "C:\\BBS\\", Today - 30, o, o, o, o},
      {{"pc:\\bbs\\", "m"}, M, "C:\\BBS\\", Today - 30, o, o, o, o},
      {{"P", "U"}, U, "\\", Today - 30, o, o, o, o},
      {{"p", "u"}, U, "\\", Today - 30, o, o, o, o},
      {{"/PC:\\BBS\\", "U"}, U, "PC:\\BBS\\", Today - 30, o, o, o, o},
      {{"UPDATE"}, Usage, "PDATE\\", Today - 30, o, o, o, o},
      {{"UPDATE", "B"}, B, "PDATE\\", Today - 30, o, o, o, o},
      {{"X"}, Usage, "", Today - 30, o, o, o, o},
      {{"PC:\\", "X", "U"}, Usage, "C:\\", Today - 30, o, o, o, o},
      {{"FM"}, F, "", Today - 30, o, o, o, o},
      {{"DM"}, D, "", Today - 30, o, o, o, o},
      {{"BULLETINS"}, U, "", Today - 30, o, o, o, o},
      {{"MD:5"}, D, "", Today - 30, o, o, o, o},
      {{"b"}, B, "", Today - 30, o, o, o, o},
      {{"/m"}, M, "", Today - 30, o, o, o, o},
      // F: up to three option parameters, markers D, K, R.
      {{"F", "DR"}, F, "", Today - 30, o, X, X, o},
      {{"F", "D:30"}, F, "", Today - 30, o, X, o, o},
      {{"F", "k", "/d", "-r"}, F, "", Today - 30, o, X, X, X},
      {{"F", "X", "Y", "Z", "DKR"}, F, "", Today - 30, o, o, o, o},
      {{"F", "K"}, F, "", Today - 30, o, o, o, X},
      // U: one option parameter, marker D:.
      {{"U", "D:60"}, U, "", Today - 60, o, o, o, o},
      {{"U", "K", "D:60"}, U, "", Today - 30, o, o, o, o},
      {{"U", "D:1,2,3,4"}, U, "", Today - 123, o, o, o, o},
      {{"U", "D:14X"}, U, "", Today - 14, o, o, o, o},
      {{"U", "D:-5"}, U, "", Today - 30, o, o, o, o},  // below 0: kept for the stop
      {{"U", "d:7"}, U, "", Today - 7, o, o, o, o},
      {{"U", "XD:0"}, U, "", Today, o, o, o, o},
      {{"U", "D:123456"}, U, "", Today - 12345, o, o, o, o},
      {{"U", "D:-99999"}, U, "", Today - 30, o, o, o, o},
      {{"U", "D:-0"}, U, "", Today, o, o, o, o},
      {{"U", "D:5D:9"}, U, "", Today - 59, o, o, o, o},
      {{"U", "D:$A"}, U, "", Today - 10, o, o, o, o},
      // A marker with no number after it leaves the cutoff alone.
      {{"U", "D:"}, U, "", Today - 30, o, o, o, o},
      {{"U", "D:ABC"}, U, "", Today - 30, o, o, o, o},
      {{"U", "D:   "}, U, "", Today - 30, o, o, o, o},
      {{"M", "D:10", "D:"}, M, "", Today - 10, o, o, o, o},
      {{"M", "D:10", "D:XYZ12"}, M, "", Today - 12, o, o, o, o},
      // The cutoff is held at the smallest day number.
      {{"U", "D:20000"}, U, "", -32768, o, o, o, o},
      {{"U", "D:99999"}, U, "", -32768, o, o, o, o},
      {{"U", "D:$FFFF"}, U, "", -32768, o, o, o, o},
      {{"U", "D:12694"}, U, "", -32767, o, o, o, o},
      {{"U", "D:12696"}, U, "", -32768, o, o, o, o},  // not wrapped round to 32767
      // M: two option parameters, markers K then D:.
      {{"M", "D:60", "K"}, M, "", Today - 60, X, o, o, o},
      {{"M", "KD:60"}, M, "", Today - 60, X, o, o, o},
      {{"M", "D:10", "D:20"}, M, "", Today - 20, o, o, o, o},
      {{"M", "X", "Y", "KD:9"}, M, "", Today - 30, o, o, o, o},
      {{"PC:\\MORVA\\", "M", "K", "D:30"}, M, "C:\\MORVA\\", Today - 30, X, o, o, o},
      // B and D examine no option parameters.
      {{"B", "K", "D:30"}, B, "", Today - 30, o, o, o, o},
      {{"D", "DKR", "D:5"}, D, "", Today - 30, o, o, o, o},
  };
  ExpectWalks(cases);
}

// A day count below 0 leaves the cutoff alone and is kept for the stop
// (106); only U and M read one, and only in the option parameters they read.
TEST_F(CommandLineTest, ADayCountBelowZeroIsKeptForTheStop) {
  const std::pair<std::vector<std::string>, int32_t> cases[] = {
      {{"U", "D:-5"}, -5},      {{"U", "D:-99999"}, -9999}, {{"M", "K", "D:-30"}, -30}, {{"M", "D:-1", "D:9"}, -1},
      {{"U", "D:-0"}, 0},       {{"U", "K", "D:-5"}, 0},    {{"F", "D:-5"}, 0},         {{"B", "D:-5"}, 0},
  };
  for (const auto& [args, negative] : cases) {
    Walk(args);
    EXPECT_EQ(Settings.NegativeDays, negative) << args[0] << " " << args[1];
  }
}

// Arguments are split at blanks, tabs and control characters as the command
// tail always was, quoted or not; only the argument that gives the path
// parameter, holding a blank or tab, came through the caller's quotes to be
// one parameter, whole.
TEST_F(CommandLineTest, ParametersAreSplitAtControlCharactersButAQuotedPathIsKeptWhole) {
  const WalkCase cases[] = {
      {{"", "U"}, U, "", Today - 30, o, o, o, o},
      {{"", "", "PC:\\", "", "M", "", "K"}, M, "C:\\", Today - 30, X, o, o, o},
      {{"F\x7f" "D"}, F, "", Today - 30, o, o, o, o},  // code 127 separates nothing
      {{"\xE9U"}, U, "", Today - 30, o, o, o, o},      // nor does a byte above 127
      {{"P\xE9\xFF", "U"}, U, "\xE9\xFF\\", Today - 30, o, o, o, o},
      {{"F\x01" "D\x1f" "K"}, F, "", Today - 30, o, X, o, X},  // no blank: split as before
      {{"   "}, Usage, "", Today - 30, o, o, o, o},
      {{" ", "\t", "U"}, U, "", Today - 30, o, o, o, o},    // only blanks: no parameter
      // The whole quoted path, blank and all, and the job after it.
      {{"P/srv/spc data/", "U"}, U, "/SRV/SPC DATA/\\", Today - 30, o, o, o, o},
      {{"P/srv/spc data/", "M", "K D:7"}, M, "/SRV/SPC DATA/\\", Today - 7, X, o, o, o},
      {{"Pc:\\tab\tdir\\", "B"}, B, "C:\\TAB\tDIR\\", Today - 30, o, o, o, o},
      // A whole command tail in one pair of quotes is one parameter: the path.
      {{"PC:\\BBS\\ U D:7"}, Usage, "C:\\BBS\\ U D:7\\", Today - 30, o, o, o, o},
      {{"P\tU"}, Usage, "\tU\\", Today - 30, o, o, o, o},
      {{"  F \x01\x1f" "D"}, F, "", Today - 30, o, X, o, o},
      // A group of options in one pair of quotes is split as the tail is.
      {{"U D:90"}, U, "", Today - 90, o, o, o, o},
      {{"PC:\\", "U D:90"}, U, "C:\\", Today - 90, o, o, o, o},
      {{"M K D:9"}, M, "", Today - 9, X, o, o, o},
      {{"F D R"}, F, "", Today - 30, o, X, X, o},
      {{"U\tD:90"}, U, "", Today - 90, o, o, o, o},
      {{"U D:90 "}, U, "", Today - 90, o, o, o, o},
      {{"P/srv/spc data/", "U D:90"}, U, "/SRV/SPC DATA/\\", Today - 90, o, o, o, o},
      {{"U", "P/srv/spc data/"}, U, "", Today - 30, o, o, o, o},  // not the first: an option
      {{"x y z"}, Usage, "", Today - 30, o, o, o, o},
      // The quoted path loses the blanks at its ends only.
      {{" \tP/srv/spc data/ ", "U"}, U, "/SRV/SPC DATA/\\", Today - 30, o, o, o, o},
      // A "P" anywhere in the first 100 characters makes the whole argument
      // the path: a job before it does not make it an option.
      {{"U P/srv/bbs/"}, Usage, " P/SRV/BBS/\\", Today - 30, o, o, o, o},
      {{Repeat(99, 'X') + "P U"}, Usage, Repeat(98, 'X') + "P U\\", Today - 30, o, o, o, o},
      {{"  " + Repeat(98, 'X') + "P U"}, Usage, Repeat(97, 'X') + "P U\\", Today - 30, o, o, o, o},
      // Beyond them it is no path: split, the first word counts with its
      // first 100 characters too, which hold no P and no job letter.
      {{Repeat(100, 'X') + "P U"}, Usage, "", Today - 30, o, o, o, o},
      {{"  " + Repeat(100, 'X') + "P U"}, Usage, "", Today - 30, o, o, o, o},
  };
  ExpectWalks(cases);
}

// Every parameter but the path counts with its first 100 characters; the
// path parameter is kept whole (its "P" is looked for in the first 100).
TEST_F(CommandLineTest, ParametersCountWithTheirFirst100Characters) {
  const WalkCase cases[] = {
      {{Repeat(100, 'X') + "U"}, Usage, "", Today - 30, o, o, o, o},
      {{Repeat(99, 'X') + "U"}, U, "", Today - 30, o, o, o, o},
      {{"U", Repeat(98, 'X') + "D:5"}, U, "", Today - 30, o, o, o, o},
      {{"U", Repeat(95, 'X') + "D:12345"}, U, "", Today - 123, o, o, o, o},
      {{"F", Repeat(100, 'X') + "DKR"}, F, "", Today - 30, o, o, o, o},
      {{"P" + Repeat(150, 'A'), "B"}, B, Repeat(150, 'A') + "\\", Today - 30, o, o, o, o},
      {{"P" + Repeat(98, 'A') + "\\ZZZ", "B"}, B, Repeat(98, 'A') + "\\ZZZ\\", Today - 30, o, o, o, o},
      {{"P" + Repeat(98, 'a') + "\\node2\\", "B"}, B, Repeat(98, 'A') + "\\NODE2\\", Today - 30, o, o, o, o},
      {{"P" + Repeat(4094, 'a'), "B"}, B, Repeat(4094, 'A') + "\\", Today - 30, o, o, o, o},
      {{Repeat(100, 'A') + "P", "B"}, Usage, "", Today - 30, o, o, o, o},
      {{"P" + Repeat(98, 'a') + "\\", "B"}, B, Repeat(98, 'A') + "\\", Today - 30, o, o, o, o},
  };
  for (const WalkCase& c : cases) {
    JobChoice job = Walk(c.Args);
    EXPECT_EQ(static_cast<char>(job), static_cast<char>(c.Job)) << c.Args[0];
    EXPECT_EQ(View(Settings.DataPath), c.DataPath) << c.Args[0];
    EXPECT_LE(Settings.DataPath.Length, MaxPathLength);
    EXPECT_EQ(Settings.CutoffDay, c.CutoffDay) << c.Args.back();
    EXPECT_EQ(Settings.SortByDate || Settings.ReverseSort || Settings.KillMissingFiles || Settings.KillPrivate, false) << c.Args.back();
  }
}

TEST_F(CommandLineTest, ParamCountAndParamStrSeeTheCommandTail) {
  struct Case {
    std::vector<const char*> Argv;
    std::vector<std::string> Parameters;
  };
  const Case cases[] = {
      {{"kestrum"}, {}},
      {{}, {}},
      {{"kestrum", ""}, {}},
      {{"kestrum", "a b", "", " c\td "}, {"a", "b", "c", "d"}},
      {{"kestrum", "", " ", " p/x y/ ", "u v"}, {"p/x y/", "u", "v"}},
      {{"kestrum", "u", "p/x y/"}, {"u", "p/x", "y/"}},
      {{"kestrum", "ab", " ", "c\x01" "d"}, {"ab", "c", "d"}},
      {{"kestrum", "x\ny\rz"}, {"x", "y", "z"}},
      {{"kestrum", "\xA0\x80"}, {"\xA0\x80"}},
  };
  for (const Case& c : cases) {
    CommandLine line{static_cast<int>(c.Argv.size()), c.Argv.data()};
    ASSERT_EQ(ParamCount(line), static_cast<int>(c.Parameters.size()));
    for (size_t i = 0; i < c.Parameters.size(); ++i)
      EXPECT_EQ(ParamStr(line, static_cast<int>(i) + 1), c.Parameters[i]);
    EXPECT_EQ(ParamStr(line, static_cast<int>(c.Parameters.size()) + 1), "");
    EXPECT_EQ(ParamStr(line, 0), "");
  }
}

TEST_F(CommandLineTest, APathHoldingABlankIsSeen) {
  const std::vector<std::pair<std::vector<const char*>, bool>> cases = {
      {{"kestrum", "U"}, false},
      {{"kestrum", "P/srv/bbs/ U"}, true},
      {{"kestrum", "P/srv/spc data/", "U"}, true},
      {{"kestrum", "U", "x\ty"}, false},
      {{"kestrum", "U D:90"}, false},
      {{"kestrum", "U", "P/srv/spc data/"}, false},
      {{"kestrum", " "}, false},           // only blanks make no parameter
      {{"kestrum", "a\x01" "b"}, false},  // control characters still separate
      {{}, false},
  };
  for (const auto& [argv, holds] : cases) {
    EXPECT_EQ(PathHoldsBlank(CommandLine{static_cast<int>(argv.size()), argv.data()}), holds)
        << (argv.size() > 1 ? argv[1] : "");
  }
}

// A path is read only from the path parameter: any other that holds a
// separator followed by a name of two or more characters is one, however
// the walk would read it; a DOS switch names one character after each.
TEST_F(CommandLineTest, APathWhereNoneIsReadIsFound) {
  struct Case {
    std::vector<const char*> Args;
    std::string Found;  // empty: none
  };
  const Case cases[] = {
      {{"/srv/bbs/data", "U"}, "/srv/bbs/data"},  // no P: the job parameter, and B would choose
      {{"U", "P/srv/bbs/"}, "P/srv/bbs/"},
      {{"P/srv/bbs/", "U", "C:\\BBS\\"}, "C:\\BBS\\"},
      {{"P/srv/bbs/", "M", "K", "D:30", "..\\DATA"}, "..\\DATA"},  // never read, still refused
      {{"P/srv/bbs/", "U", "x/ab"}, "x/ab"},
      {{"P/srv/bbs/", "F", "/DR"}, "/DR"},  // two letters after a separator are a name
      {{"UPDATE", "/X/Y/Z/AB"}, "/X/Y/Z/AB"},
      // The path parameter itself, however it reads.
      {{"P/srv/bbs/", "U"}, ""},
      {{"/PC:\\BBS\\", "U"}, ""},
      {{"P/srv/spc data/", "U"}, ""},
      // DOS switches and single-dash words.
      {{"P/srv/bbs/", "/M", "/K/D:30"}, ""},
      {{"P/srv/bbs/", "F", "/F/D/R", "-D"}, ""},
      {{"P/srv/bbs/", "U/D:30"}, ""},
      {{"U", "/D:365"}, ""},
      {{"-u", "-dry"}, ""},
      {{"P/srv/bbs/", "U", "D:/"}, ""},
      {{"P/srv/bbs/", "U", "\\\\x"}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv{"kestrum"};
    argv.insert(argv.end(), c.Args.begin(), c.Args.end());
    std::string line;
    for (const char* arg : c.Args) line += std::string(arg) + " ";
    EXPECT_EQ(PathWhereNoneIsRead(CommandLine{static_cast<int>(argv.size()), argv.data()}), c.Found) << line;
  }
}

}  // namespace
