// The data makers beside the programs (the sample directory, the benchmark
// inputs) take one directory; a word that starts with "--" is never that
// directory: --help shows the usage and ends with 0, any other stops with a
// line naming it, and neither makes anything.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/process.h"

namespace {

TEST(CommandWords, ADoubleDashWordIsNeverTheDirectory) {
  struct Case {
    std::vector<std::string> Args;
    bool Help;  // else an unknown option
  };
  const Case cases[] = {
      {{"--help"}, true},          {{"--help", "made"}, true},    {{"made", "--help"}, true},
      {{"--version"}, false},      {{"--dry-run", "made"}, false}, {{"made", "--verbose"}, false},
      {{"--"}, false},
  };
  for (const char* binary : {KESTRUM_SAMPLE_BINARY, KESTRUM_BENCH_DATA_BINARY}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(binary) + " " + c.Args.front());
      e2e::ScratchDir work;
      e2e::ProcessRequest request;
      request.Argv = {binary};
      request.Argv.insert(request.Argv.end(), c.Args.begin(), c.Args.end());
      request.WorkDir = work.Path();
      const e2e::ProcessResult run = e2e::RunProcess(request);
      EXPECT_TRUE(work.Names().empty()) << "something was made";
      if (c.Help) {
        EXPECT_EQ(run.ExitCode, 0) << run.Errors;
        EXPECT_EQ(run.Output.rfind("usage: ", 0), 0u) << run.Output;
      } else {
        EXPECT_NE(run.ExitCode, 0);
        EXPECT_NE(run.Errors.find("unknown option --"), std::string::npos) << run.Errors;
        EXPECT_TRUE(run.Output.empty()) << run.Output;
      }
    }
  }
}

}  // namespace
