// The dry run on the largest files, where the bytes a job writes are many
// times what the overlay keeps in memory and most of them go out to its
// scratch files and come back: its prediction (exit code, screen, the bytes
// of every file) must still be exactly what the real run does; and so it is
// where no scratch file can be made, and the blocks stay in memory. RunKestrum
// runs kestrum-check with the same command line first and holds the two
// against each other; the report's counts are held here too.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/large_trees.h"

namespace {

struct Case {
  const char* Name;
  std::vector<std::string> Job;
  const char* ReportLine;  // a line of the check's report on the tree
  bool NoScratchFiles = false;  // the directory for temporary files is missing
};

class LargeData : public testing::TestWithParam<Case> {};

TEST_P(LargeData, TheDryRunPredictsTheRealRunExactly) {
  const Case& c = GetParam();
  e2e::ScratchDir dir;
  if (c.Job[0] == "M") large_trees::WriteMessageBase(dir.Path(), 700);
  if (c.Job[0] == "U") e2e::WriteFile(dir / "USER44.DAT", large_trees::Users());
  if (c.Job[0] == "F") e2e::WriteFile(dir / "FILES44.DAT", large_trees::FileDatabase());
  const auto before = e2e::TreeOf(dir.Path());

  std::vector<std::string> args{dir.PathParameter()};
  args.insert(args.end(), c.Job.begin(), c.Job.end());
  std::map<std::string, std::string> env;
  if (c.NoScratchFiles)
    for (const char* variable : {"TMPDIR", "TMP", "TEMP"}) env[variable] = (dir / "missing").string();
  const e2e::RunResult report = e2e::RunKestrumCheck(args, env);
  EXPECT_EQ(report.ExitCode, 0) << report.Output;
  EXPECT_NE(report.Output.find(c.ReportLine), std::string::npos) << report.Output;
  EXPECT_TRUE(e2e::TreeOf(dir.Path()) == before) << "the dry run changed the data directory";

  const e2e::RunResult run = e2e::RunKestrum(args, env);
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_FALSE(e2e::TreeOf(dir.Path()) == before);
}

INSTANTIATE_TEST_SUITE_P(
    EveryLargeFile, LargeData,
    testing::Values(Case{"Messages", {"M", "K"}, "last-read numbers: would move for "},
                    Case{"MessagesWithoutScratchFiles", {"M", "K"}, "last-read numbers: would move for ", true},
                    Case{"Users", {"U"}, "USER44.DAT   32767 records, 8355840 bytes -> "},
                    Case{"Files", {"F", "D"}, "FILES44.DAT  32767 records, 5570560 bytes -> 30840 records"}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.Name; });

}  // namespace
