// Parameters that begin with "--" and arguments that hold a blank: taken out
// or kept whole before any letter is read, in both programs alike.
#include "driver/dash_words.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace {

TEST(DashWords, AreTakenOutBeforeTheParametersAreRead) {
  struct Case {
    std::vector<const char*> Argv;
    std::vector<std::string> Left;  // the arguments left, argv[0] aside
    bool Help, Version, Json;
    std::string Unknown;
    std::vector<std::string> Own;
  };
  const Case cases[] = {
      {{"kestrum", "P/srv/bbs/", "--json", "U"}, {"P/srv/bbs/", "U"}, false, false, true, "", {}},
      {{"kestrum", "--help", "U"}, {"U"}, true, false, false, "", {}},
      {{"kestrum", "--dry-run", "--debug", "U"}, {"U"}, false, false, false, "--dry-run", {}},
      {{"kestrum", "--list"}, {}, false, false, false, "--list", {}},  // the check's own word only
      {{"kestrum", "--"}, {}, false, false, false, "--", {}},
      {{"kestrum", "-u", "/--x", "--version"}, {"-u", "/--x"}, false, true, false, "", {}},
      {{"kestrum", "--HELP"}, {}, false, false, false, "--HELP", {}},
  };
  for (const Case& c : cases) {
    const DashWords words = TakeDashWords(static_cast<int>(c.Argv.size()), c.Argv.data());
    std::vector<std::string> left(words.Args.begin() + 1, words.Args.end());
    EXPECT_EQ(left, c.Left) << c.Argv[1];
    EXPECT_EQ(words.Help, c.Help) << c.Argv[1];
    EXPECT_EQ(words.Version, c.Version) << c.Argv[1];
    EXPECT_EQ(words.Json, c.Json) << c.Argv[1];
    EXPECT_EQ(words.Unknown, c.Unknown) << c.Argv[1];
  }
  // --heal is taken out as the others are, in either program; its case counts.
  const char* heal[] = {"kestrum", "P/srv/bbs/", "--heal"};
  const DashWords healing = TakeDashWords(3, heal);
  EXPECT_TRUE(healing.Heal);
  EXPECT_EQ(healing.Args.size(), 2u);
  EXPECT_EQ(healing.Unknown, "");
  const char* shouted[] = {"kestrum", "--HEAL"};
  EXPECT_FALSE(TakeDashWords(2, shouted).Heal);
  const char* argv[] = {"kestrum-check", "--list", "U", "--outcome"};
  const DashWords own = TakeDashWords(4, argv, {"--list", "--outcome"});
  EXPECT_TRUE(HoldsOwnWord(own, "--list") && HoldsOwnWord(own, "--outcome"));
  EXPECT_EQ(own.Unknown, "");
  EXPECT_EQ(own.Args.size(), 2u);
}

// The real binaries in a data directory: a "--" word that letters would have
// made a job (--dry-run, --debug and --status hold a U, --verbose a B) stops
// both programs with 1 and changes nothing, and the dry run predicts it.
TEST(DashWords, AnUnknownWordStopsBothProgramsWith1AndChangesNothing) {
  e2e::ScratchDir dir;
  ASSERT_EQ(e2e::WriteSampleDirectory(dir.Path()), 0);
  const auto before = e2e::TreeOf(dir.Path());
  for (const char* word : {"--dry-run", "--debug", "--status", "--verbose", "--u", "--", "--json=x"}) {
    SCOPED_TRACE(word);
    const e2e::RunResult real = e2e::RunKestrum({word}, {}, dir.Path());
    EXPECT_EQ(real.ExitCode, 1);
    EXPECT_EQ(real.Output, "kestrum: unknown option " + std::string(word) +
                               " (for a dry run: kestrum-check)\r\n");
    EXPECT_TRUE(e2e::TreeOf(dir.Path()) == before);
    const e2e::RunResult check = e2e::RunKestrumCheck({word, "U"}, {}, dir.Path());
    EXPECT_EQ(check.ExitCode, 1);
    EXPECT_NE(check.Output.find("kestrum-check: unknown option " + std::string(word)), std::string::npos)
        << check.Output;
  }
  // The check's own --list is no word of kestrum's (the check would take it
  // as its own, so kestrum runs alone here).
  const e2e::RunResult list = e2e::RunKestrumUnforeseen({dir.PathParameter(), "U", "--list"});
  EXPECT_EQ(list.ExitCode, 1);
  EXPECT_EQ(list.Output, "kestrum: unknown option --list (for a dry run: kestrum-check)\r\n");
  EXPECT_TRUE(e2e::TreeOf(dir.Path()) == before);
  // --help and --version: the usage screen and the version, exit 0.
  const e2e::RunResult help = e2e::RunKestrum({"--help", "U"}, {}, dir.Path());
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_NE(help.Output.find("Syntax: KESTRUM"), std::string::npos) << help.Output;
  // A day count below 0 stops a job (106), not the usage screen that --help asks for.
  const e2e::RunResult helpBesideDays = e2e::RunKestrum({"U", "D:-5", "--help"}, {}, dir.Path());
  EXPECT_EQ(helpBesideDays.ExitCode, 0) << helpBesideDays.Output;
  EXPECT_EQ(helpBesideDays.Output, help.Output);
  const e2e::RunResult version = e2e::RunKestrum({"U", "--version"}, {}, dir.Path());
  EXPECT_EQ(version.ExitCode, 0);
  EXPECT_EQ(version.Output, std::string("kestrum ") + KESTRUM_VERSION + "\r\n");
  EXPECT_EQ(e2e::RunKestrumCheck({"--version"}).Output, std::string("kestrum-check ") + KESTRUM_VERSION + "\n");
  EXPECT_TRUE(e2e::TreeOf(dir.Path()) == before);
}

// A quoted path with a blank, beside a directory named as its first word:
// the path is kept whole (cut at the blank it would name "spc", and the word
// after it, holding a D, would pack that directory's door list).
TEST(DashWords, AQuotedPathWithABlankIsKeptWhole) {
  e2e::ScratchDir dir;
  ASSERT_EQ(e2e::WriteSampleDirectory(dir / "spc"), 0);
  ASSERT_EQ(e2e::WriteSampleDirectory(dir / "spc data"), 0);
  const auto first = e2e::TreeOf(dir / "spc");
  const auto spaced = e2e::TreeOf(dir / "spc data");
  const std::string path = "P" + (dir / "spc data").string() + "/";
  const e2e::RunResult real = e2e::RunKestrum({path, "D"});
  EXPECT_EQ(real.ExitCode, 0) << real.Output;
  EXPECT_TRUE(e2e::TreeOf(dir / "spc") == first) << "the directory named by the first word was packed";
  EXPECT_FALSE(e2e::TreeOf(dir / "spc data") == spaced) << "the quoted directory was not packed";

  // The whole command tail in one pair of quotes leaves no job: 1, nothing changed.
  const auto now = e2e::TreeOf(dir / "spc data");
  const e2e::RunResult whole = e2e::RunKestrum({path + " U"});
  EXPECT_EQ(whole.ExitCode, 1);
  EXPECT_EQ(whole.Output, "kestrum: no job: a quoted argument with a blank is one parameter: nothing done\r\n");
  EXPECT_TRUE(e2e::TreeOf(dir / "spc data") == now);
  EXPECT_TRUE(e2e::TreeOf(dir / "spc") == first);
  EXPECT_EQ(e2e::RunKestrumCheck({path + " U"}).ExitCode, 1);
}

}  // namespace
