// The front both programs share: what a command line asks for, decided once
// in one order, and the two real programs agreeing on it line by line.
#include "driver/front_end.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/job_settings.h"
#include "support/e2e.h"
#include "support/fixtures.h"

namespace {

int NoShortageHere(bool) { return -1; }

constexpr DashWordRow OwnWords[] = {{"--mine", "", "", nullptr}};
const ProgramFace Face{"prog", OwnWords, NoShortageHere};

constexpr JobChoice Usage = JobChoice::Usage, U = JobChoice::Users, M = JobChoice::Messages, F = JobChoice::Files;

TEST(FrontEnd, DecidesEachLineInOneOrder) {
  fixtures::FixedDateHost host;
  struct Case {
    std::vector<const char*> Args;  // after the program's name
    FrontAction Action;
    Refusal Refused;
    JobChoice Job;     // the job to run; Usage for none and for any other action
    std::string Path;  // the data path the walk took
  };
  const Case cases[] = {
      {{}, FrontAction::Run, Refusal::None, Usage, ""},
      {{"X"}, FrontAction::Run, Refusal::None, Usage, ""},
      {{"pc:\\bbs", "u"}, FrontAction::Run, Refusal::None, U, "C:\\BBS\\"},
      {{"--mine", "F"}, FrontAction::Run, Refusal::None, F, ""},
      // An unknown word first of all, the path taken all the same.
      {{"--bogus", "--help", "--heal", "PC:\\BBS", "U"}, FrontAction::Refuse, Refusal::UnknownWord, Usage, "C:\\BBS\\"},
      {{"--list", "U"}, FrontAction::Refuse, Refusal::UnknownWord, Usage, ""},
      // --help before the version, the heal and a line without a job.
      {{"--help", "--version", "--heal", "U"}, FrontAction::Usage, Refusal::None, Usage, ""},
      {{"--help", "P/srv/bbs data/ U"}, FrontAction::Usage, Refusal::None, Usage, "/SRV/BBS DATA/ U\\"},
      {{"--version", "--heal", "U"}, FrontAction::Version, Refusal::None, Usage, ""},
      {{"--version", "P/srv/bbs data/ U"}, FrontAction::Version, Refusal::None, Usage, "/SRV/BBS DATA/ U\\"},
      // --heal alone, also with a path that holds a blank; refused beside a job parameter.
      {{"--heal"}, FrontAction::Heal, Refusal::None, Usage, ""},
      {{"--heal", "P/srv/bbs data/"}, FrontAction::Heal, Refusal::None, Usage, "/SRV/BBS DATA/\\"},
      {{"--heal", "U"}, FrontAction::Refuse, Refusal::HealWithJob, Usage, ""},
      {{"--heal", "P/srv/bbs/", "X"}, FrontAction::Refuse, Refusal::HealWithJob, Usage, "/SRV/BBS/\\"},
      // A path without its P first, then a path where none is read: after
      // --help and --version, before --heal. DOS switches and a path after
      // "/P" are read as always.
      {{"/srv/bbs/data", "U"}, FrontAction::Refuse, Refusal::PathWithoutP, Usage, ""},
      {{"/home/sysop/bbs/", "U"}, FrontAction::Refuse, Refusal::PathWithoutP, Usage, "HOME/SYSOP/BBS/\\"},
      {{"\\BBS\\DATA", "U"}, FrontAction::Refuse, Refusal::PathWithoutP, Usage, ""},
      {{"/srv/bbs/", "U", "P/srv/bbs/"}, FrontAction::Refuse, Refusal::PathWithoutP, Usage, ""},
      {{"--heal", "/srv/bbs"}, FrontAction::Refuse, Refusal::PathWithoutP, Usage, ""},
      {{"/PC:\\BBS\\", "U"}, FrontAction::Run, Refusal::None, U, "PC:\\BBS\\"},
      {{"/pub/bbs/", "U"}, FrontAction::Run, Refusal::None, U, "PUB/BBS/\\"},
      {{"/U"}, FrontAction::Run, Refusal::None, U, ""},
      {{"/F/D/R"}, FrontAction::Run, Refusal::None, F, ""},
      {{"/M", "/K", "/D:30"}, FrontAction::Run, Refusal::None, M, ""},
      {{"U", "P/srv/bbs/"}, FrontAction::Refuse, Refusal::PathNotRead, Usage, ""},
      {{"bbs/data", "U"}, FrontAction::Refuse, Refusal::PathNotRead, Usage, ""},
      {{"--help", "U", "/srv/bbs"}, FrontAction::Usage, Refusal::None, Usage, ""},
      {{"--version", "/srv/bbs"}, FrontAction::Version, Refusal::None, Usage, ""},
      {{"--bogus", "/srv/bbs"}, FrontAction::Refuse, Refusal::UnknownWord, Usage, ""},
      {{"P/srv/bbs/", "U", "/D:30"}, FrontAction::Run, Refusal::None, U, "/SRV/BBS/\\"},
      // --undo takes the job letter alone, never beside --heal or --keep=.
      {{"P/srv/bbs/", "U", "--undo"}, FrontAction::Run, Refusal::None, U, "/SRV/BBS/\\"},
      {{"--undo", "f"}, FrontAction::Run, Refusal::None, F, ""},
      {{"P/srv/bbs/", "--undo"}, FrontAction::Refuse, Refusal::UndoWithoutJob, Usage, "/SRV/BBS/\\"},
      {{"X", "--undo"}, FrontAction::Refuse, Refusal::UndoWithoutJob, Usage, ""},
      {{"U", "D:30", "--undo"}, FrontAction::Refuse, Refusal::UndoWithOptions, Usage, ""},
      {{"P/srv/bbs/", "F", "K", "--undo"}, FrontAction::Refuse, Refusal::UndoWithOptions, Usage, "/SRV/BBS/\\"},
      {{"UD:30", "--undo"}, FrontAction::Refuse, Refusal::UndoWithOptions, Usage, ""},
      {{"--heal", "--undo"}, FrontAction::Refuse, Refusal::UndoWithHeal, Usage, ""},
      {{"U", "--undo", "--keep=1"}, FrontAction::Refuse, Refusal::UndoWithKeep, Usage, ""},
      {{"U", "--undo", "--keep=12"}, FrontAction::Refuse, Refusal::UndoWithKeep, Usage, ""},
      // --expire-all goes with a pack of U or M, --max-messages= with one of M
      // (1 to 32767); after --undo's own refusals, before --keep='s range.
      {{"U", "--expire-all"}, FrontAction::Run, Refusal::None, U, ""},
      {{"M", "K", "--expire-all", "--max-messages=32767"}, FrontAction::Run, Refusal::None, M, ""},
      {{"M", "--max-messages=1"}, FrontAction::Run, Refusal::None, M, ""},
      {{"F", "--expire-all"}, FrontAction::Refuse, Refusal::ExpireAllMisplaced, Usage, ""},
      {{"--expire-all"}, FrontAction::Refuse, Refusal::ExpireAllMisplaced, Usage, ""},
      {{"X", "--expire-all"}, FrontAction::Refuse, Refusal::ExpireAllMisplaced, Usage, ""},
      {{"--heal", "--expire-all"}, FrontAction::Refuse, Refusal::ExpireAllMisplaced, Usage, ""},
      {{"U", "--undo", "--expire-all"}, FrontAction::Refuse, Refusal::ExpireAllMisplaced, Usage, ""},
      {{"U", "D:30", "--undo", "--expire-all"}, FrontAction::Refuse, Refusal::UndoWithOptions, Usage, ""},
      {{"U", "--max-messages=5"}, FrontAction::Refuse, Refusal::MaxMessagesMisplaced, Usage, ""},
      {{"M", "--undo", "--max-messages=5"}, FrontAction::Refuse, Refusal::MaxMessagesMisplaced, Usage, ""},
      {{"--heal", "--max-messages=5"}, FrontAction::Refuse, Refusal::MaxMessagesMisplaced, Usage, ""},
      {{"M", "--max-messages=0"}, FrontAction::Refuse, Refusal::MaxMessagesOutOfRange, Usage, ""},
      {{"M", "--max-messages=32768"}, FrontAction::Refuse, Refusal::MaxMessagesOutOfRange, Usage, ""},
      {{"M", "--max-messages="}, FrontAction::Refuse, Refusal::MaxMessagesOutOfRange, Usage, ""},
      {{"M", "--max-messages=-3"}, FrontAction::Refuse, Refusal::MaxMessagesOutOfRange, Usage, ""},
      {{"M", "--max-messages=+3"}, FrontAction::Refuse, Refusal::MaxMessagesOutOfRange, Usage, ""},
      {{"M", "--max-messages=1e3"}, FrontAction::Refuse, Refusal::MaxMessagesOutOfRange, Usage, ""},
      {{"M", "--max-messages=000001"}, FrontAction::Refuse, Refusal::MaxMessagesOutOfRange, Usage, ""},
      {{"U", "--max-messages=0", "--expire-all"}, FrontAction::Refuse, Refusal::MaxMessagesOutOfRange, Usage, ""},
      {{"M", "--expire-all", "--keep=12"}, FrontAction::Refuse, Refusal::KeepOutOfRange, Usage, ""},
      {{"--help", "F", "--expire-all", "--max-messages=0"}, FrontAction::Usage, Refusal::None, Usage, ""},
      // No job left where the path held a blank.
      {{"P/srv/bbs data/ U"}, FrontAction::Refuse, Refusal::NoJobWithBlank, Usage, "/SRV/BBS DATA/ U\\"},
      {{"P/srv/bbs data/", "U"}, FrontAction::Run, Refusal::None, U, "/SRV/BBS DATA/\\"},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv{"prog"};
    argv.insert(argv.end(), c.Args.begin(), c.Args.end());
    std::string line;
    for (const char* arg : c.Args) line += std::string(arg) + " ";
    SCOPED_TRACE(line);
    const DashWords words = TakeDashWords(static_cast<int>(argv.size()), argv.data(), Face.OwnWords);
    Settings.DataPath = PathName{};
    AppendPath(Settings.DataPath, "JUNK\\");
    const FrontDecision decision = DecideCommandLine(Face, words);
    EXPECT_EQ(decision.Action, c.Action);
    EXPECT_EQ(decision.Refused, c.Refused);
    EXPECT_EQ(decision.Job, c.Job);
    EXPECT_EQ(View(Settings.DataPath), c.Path);
    EXPECT_EQ(decision.Line.ArgCount, static_cast<int>(words.Args.size()));
    // A refusal is said in the program's own words.
    EXPECT_EQ(decision.RefusedLine, RefusalLine(c.Refused, Face.Name, words));
    EXPECT_EQ(decision.RefusedLine.empty(), c.Refused == Refusal::None);
    if (!decision.RefusedLine.empty()) {
      EXPECT_EQ(decision.RefusedLine.rfind("prog: ", 0), 0u) << decision.RefusedLine;
    }
  }
}

// Each line through both real programs: the dry run (its outcome form)
// predicts kestrum's exit code, screen and files, the lines the front end
// decides before any job included; a path with a blank beside --heal too.
TEST(FrontEnd, BothProgramsDecideEachLineAlike) {
  e2e::ScratchDir dir;
  ASSERT_EQ(e2e::WriteSampleDirectory(dir / "spc data"), 0);
  const std::string path = "P" + (dir / "spc data").string() + "/";
  struct Case {
    std::vector<std::string> Args;
    int ExitCode;
  };
  const Case cases[] = {
      {{"--bogus", path, "U"}, 1},
      {{"--heal", path, "U"}, 1},
      {{path + " U"}, 1},
      {{"--heal", path}, 0},
      {{"--heal", path + "missing/"}, 3},
      {{"--heal", "--help", path + " U"}, 0},
      {{"--version", "--heal", path, "U"}, 0},
      {{"--help", path, "U"}, 0},
      {{path, "X"}, 1},  // no job, and the path holds a blank
      {{path, "U"}, 0},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& arg : c.Args) line += arg + " ";
    SCOPED_TRACE(line);
    EXPECT_EQ(e2e::RunKestrum(c.Args).ExitCode, c.ExitCode);
  }
}

// The words that bear on one pack reach the settings only where they stand
// right, and the last --max-messages= given counts.
TEST(FrontEnd, PackWordsReachTheSettings) {
  fixtures::FixedDateHost host;
  struct Case {
    std::vector<const char*> Args;
    bool ExpireAll;
    int MaxMessages;
  };
  const Case cases[] = {
      {{"M"}, false, 0},
      {{"U", "--expire-all"}, true, 0},
      {{"M", "--max-messages=7", "--max-messages=00012"}, false, 12},
      {{"M", "--expire-all", "--max-messages=32767"}, true, 32767},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv{"prog"};
    argv.insert(argv.end(), c.Args.begin(), c.Args.end());
    const DashWords words = TakeDashWords(static_cast<int>(argv.size()), argv.data(), Face.OwnWords);
    const FrontDecision decision = DecideCommandLine(Face, words);
    EXPECT_EQ(decision.Refused, Refusal::None);
    EXPECT_EQ(Settings.ExpireAll, c.ExpireAll);
    EXPECT_EQ(Settings.MaxMessages, c.MaxMessages);
  }
}

// The refusals of --expire-all and --max-messages= through both real
// programs: one line, 1, nothing read or changed.
TEST(FrontEnd, PackWordsOutOfPlaceAreRefusedByBothPrograms) {
  e2e::ScratchDir dir;
  ASSERT_EQ(e2e::WriteSampleDirectory(dir.Path()), 0);
  const auto before = e2e::TreeOf(dir.Path());
  struct Case {
    std::vector<std::string> Args;
    std::string Line;
  };
  const std::string expireAll = "--expire-all goes with a pack of U or M (not another job, --heal or --undo): nothing done";
  const std::string misplaced = "--max-messages= goes with a pack of M (not another job, --heal or --undo): nothing done";
  const std::string range = "--max-messages= takes a number from 1 to 32767 (the messages M keeps at most): nothing done";
  const Case cases[] = {
      {{dir.PathParameter(), "F", "--expire-all"}, expireAll},
      {{dir.PathParameter(), "B", "--expire-all"}, expireAll},
      {{dir.PathParameter(), "--heal", "--expire-all"}, expireAll},
      {{dir.PathParameter(), "M", "--undo", "--expire-all"}, expireAll},
      {{dir.PathParameter(), "U", "--max-messages=3"}, misplaced},
      {{dir.PathParameter(), "M", "--undo", "--max-messages=3"}, misplaced},
      {{dir.PathParameter(), "M", "--max-messages=0"}, range},
      {{dir.PathParameter(), "M", "--max-messages=99999"}, range},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args[1] + " " + c.Args.back());
    const e2e::RunResult run = e2e::RunKestrum(c.Args);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Output, "kestrum: " + c.Line + "\r\n");
    const e2e::RunResult check = e2e::RunKestrumCheck(c.Args);
    EXPECT_EQ(check.ExitCode, 1);
    EXPECT_EQ(check.Output, "kestrum-check: " + c.Line + "\n");
  }
  EXPECT_TRUE(e2e::TreeOf(dir.Path()) == before);
}

}  // namespace
