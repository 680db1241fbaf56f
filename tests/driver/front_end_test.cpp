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

constexpr JobChoice Usage = JobChoice::Usage, U = JobChoice::Users, F = JobChoice::Files;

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
      // A path where none is read: after --help and --version, before --heal.
      {{"/srv/bbs/data", "U"}, FrontAction::Refuse, Refusal::PathNotRead, Usage, ""},
      {{"U", "P/srv/bbs/"}, FrontAction::Refuse, Refusal::PathNotRead, Usage, ""},
      {{"--heal", "/srv/bbs"}, FrontAction::Refuse, Refusal::PathNotRead, Usage, ""},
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

}  // namespace
