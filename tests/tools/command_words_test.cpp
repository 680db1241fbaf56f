// The data makers beside the programs (the sample directory, the benchmark
// inputs) take one directory, and the sample maker says why it cannot write; a word that starts with "--" is never that
// directory: --help shows the usage and ends with 0, any other stops with a
// line naming it, and neither makes anything.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#ifdef __linux__
#include <sys/mount.h>
#include <unistd.h>
#endif

#include "support/e2e.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;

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

// kestrum-sample that cannot write says why, as the host says it: the
// folder it would make, or the file it could not write, and the host's
// words; it ends with 1.
TEST(SampleMaker, SaysWhyItCannotWrite) {
  e2e::ScratchDir work;
  e2e::WriteFile(work / "plain", "a file, not a folder");
  struct Case {
    std::string Directory;
    std::string Says;
  };
  std::vector<Case> cases = {
      {(work / "plain" / "sample").string(),
       "kestrum-sample: cannot make the folder " + (work / "plain" / "sample").string() + ": " + std::strerror(ENOTDIR)},
      {(work / std::string(300, 'n')).string(),
       "kestrum-sample: cannot make the folder " + (work / std::string(300, 'n')).string() + ": " +
           std::strerror(ENAMETOOLONG)},
  };
#ifdef __linux__
  // A file system with no room for the sample (a tmpfs of its own, as root).
  const fs::path full = work / "full";
  fs::create_directory(full);
  const bool mounted = geteuid() == 0 && mount("tmpfs", full.c_str(), "tmpfs", 0, "size=4k") == 0;
  if (mounted) {
    e2e::WriteFile(full / "FILLER", std::string(4096, 'x'));
    cases.push_back({full.string(), "kestrum-sample: cannot write " + (full / "USER44.DAT").string() + ": " +
                                        std::strerror(ENOSPC)});
  }
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Directory);
    e2e::ProcessRequest request;
    request.Argv = {KESTRUM_SAMPLE_BINARY, c.Directory};
    const e2e::ProcessResult run = e2e::RunProcess(request);
    EXPECT_EQ(run.ExitCode, 1);
#ifdef _WIN32
    // The host's words are its own there: the line up to them.
    EXPECT_EQ(run.Errors.substr(0, c.Says.rfind(": ") + 2), c.Says.substr(0, c.Says.rfind(": ") + 2)) << run.Errors;
#else
    EXPECT_EQ(run.Errors, c.Says + "\n");
#endif
  }
#ifdef __linux__
  if (mounted) {
    EXPECT_EQ(umount(full.c_str()), 0);
  }
#endif
}

}  // namespace
