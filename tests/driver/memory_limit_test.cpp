// Both programs under an address-space limit (RLIMIT_AS) on the largest
// message base, and neither ever leaves a core file: they hold the users'
// passwords and private mail. Out of memory is run-time error 8 with its
// report, the data left as it was; a limit that is enough gives the result
// of a run without one; with --json, the same in one document. The dry run
// is not asked to predict these runs: its own needs of memory are not the
// pack's. POSIX only (the limits are).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/e2e.h"
#include "support/large_trees.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t MiB = 1024 * 1024;

// The entries of the directory whose names start with "core".
std::vector<std::string> CoreFiles(const fs::path& directory) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(directory))
    if (entry.path().filename().string().rfind("core", 0) == 0) found.push_back(entry.path().string());
  return found;
}

e2e::ProcessResult RunLimited(const char* binary, const std::vector<std::string>& args, const fs::path& workDir,
                       std::optional<uint64_t> limit) {
  e2e::ProcessRequest request;
  request.Argv.push_back(binary);
  request.Argv.insert(request.Argv.end(), args.begin(), args.end());
  request.WorkDir = workDir;
  request.MemoryLimit = limit;
  request.CoreDumps = true;
  return e2e::RunProcess(request);
}

// With --json, a shortage is one document whose error (the job's, or one
// outside any job) is 8, or, where not even that had room, the plain report.
bool TellsOutOfMemory(const std::string& output, bool& asDocument) {
  asDocument = false;
  if (e2e::IsRunTimeReport(output, 8)) return true;
  const nlohmann::json document = nlohmann::json::parse(output, nullptr, false);
  if (document.is_discarded() || !document.is_object() || document["exit_code"] != 8) return false;
  bool eight = document["error"].is_object() && document["error"]["code"] == 8;
  for (const auto& job : document["jobs"]) eight = eight || (job["error"].is_object() && job["error"]["code"] == 8);
  asDocument = eight && output.back() == '\n' && output.find('\n') == output.size() - 1;
  return asDocument;
}

bool Sanitized() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return false;
}

// From a limit the loader cannot start the program in (no code of ours has
// run then), through limits that leave it no room for its work, to limits
// that are enough: at 32 MiB the dry run of the largest message base (whose
// files are some 60 MB) must run whole.
TEST(MemoryLimit, EitherProgramEndsWith8OrAsWithoutALimit) {
  if (Sanitized()) GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
  e2e::ScratchDir work;
  e2e::ScratchDir source;
  large_trees::WriteMessageBase(source.Path(), 1500);
  e2e::ScratchDir dir;
  auto freshCopy = [&] {
    for (const auto& entry : fs::directory_iterator(dir.Path())) fs::remove(entry.path());
    for (const auto& entry : fs::directory_iterator(source.Path()))
      fs::copy_file(entry.path(), dir / entry.path().filename().string());
  };
  freshCopy();
  const auto before = e2e::TreeOf(dir.Path());
  const std::vector<std::string> args{dir.PathParameter(), "M", "K"};
  const e2e::ProcessResult checked = RunLimited(KESTRUM_CHECK_BINARY, args, work.Path(), std::nullopt);
  ASSERT_EQ(checked.ExitCode, 0) << checked.Output;
  const e2e::ProcessResult packed = RunLimited(KESTRUM_BINARY, args, work.Path(), std::nullopt);
  ASSERT_EQ(packed.ExitCode, 0) << packed.Output;
  const auto after = e2e::TreeOf(dir.Path());

  struct Program {
    const char* Binary;
    const e2e::ProcessResult* Unlimited;
    const std::map<std::string, std::string>* Result;
    const char* Words;  // what the program says of its shortage, before the report
    int Eights = 0;
  };
  Program programs[] = {{KESTRUM_CHECK_BINARY, &checked, &before, "kestrum-check ran out of memory"},
                        {KESTRUM_BINARY, &packed, &after, ""}};
  int documentsOf8 = 0;
  for (Program& program : programs) {
    for (bool json : {false, true}) {
      for (uint64_t limit : {12 * MiB, 12 * MiB + MiB / 2, 13 * MiB, 14 * MiB, 16 * MiB, 20 * MiB, 32 * MiB}) {
        SCOPED_TRACE(std::string(program.Binary) + (json ? " --json" : "") + " within " + std::to_string(limit / 1024) +
                     " KiB");
        freshCopy();
        std::vector<std::string> runArgs = args;
        if (json) runArgs.push_back("--json");
        const e2e::ProcessResult run = RunLimited(program.Binary, runArgs, work.Path(), limit);
        // The loader itself may find no room to start the program, as it
        // says in one of its own words.
        const bool loaderFailed = run.ExitCode == 127 &&
                                  (run.Errors.find("error while loading shared libraries") != std::string::npos ||
                                   run.Errors.find("cannot allocate TLS data structures") != std::string::npos);
        if (loaderFailed) {
          EXPECT_LT(limit, 16 * MiB) << "the loader could not start the program";
        } else if (run.ExitCode == 8) {
          ++program.Eights;
          bool asDocument = false;
          if (json) {
            EXPECT_TRUE(TellsOutOfMemory(run.Output, asDocument)) << run.Output;
            if (asDocument) ++documentsOf8;
          } else {
            EXPECT_TRUE(e2e::IsRunTimeReport(run.Output, 8)) << run.Output;
          }
          if (!asDocument) {
            EXPECT_NE(run.Output.find(program.Words), std::string::npos) << run.Output;
          }
          EXPECT_TRUE(e2e::TreeOf(dir.Path()) == before) << "the data directory changed";
          EXPECT_LT(limit, 32 * MiB);
        } else {
          EXPECT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
          if (json) {
            EXPECT_FALSE(nlohmann::json::parse(run.Output, nullptr, false).is_discarded()) << run.Output;
          } else {
            EXPECT_EQ(run.Output, program.Unlimited->Output);
          }
          EXPECT_TRUE(e2e::TreeOf(dir.Path()) == *program.Result) << "not the result of a run without a limit";
        }
        EXPECT_EQ(CoreFiles(work.Path()), std::vector<std::string>{});
        EXPECT_EQ(CoreFiles(dir.Path()), std::vector<std::string>{});
      }
    }
  }
  EXPECT_GT(programs[0].Eights, 0) << "no limit was too tight for the dry run: the test shows nothing";
  EXPECT_GT(documentsOf8, 0) << "no shortage was told in a JSON document";
}

// A program killed by a signal that dumps core (SIGQUIT) after its start-up,
// with core files allowed by the limit it was started with, writes none: the
// kernel says it dumped none. Each is held in the middle of its first screen
// write by a pipe that is full already.
TEST(MemoryLimit, NeitherProgramLeavesACoreFileWhenKilled) {
  if (Sanitized()) GTEST_SKIP() << "a sanitizer sets the core-file limit itself";
  struct Case {
    const char* Binary;
    const char* Arg;  // shows a screen of text at once
  };
  for (const Case& c : {Case{KESTRUM_BINARY, nullptr}, Case{KESTRUM_CHECK_BINARY, "--help"}}) {
    SCOPED_TRACE(c.Binary);
    e2e::ScratchDir work;
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(fcntl(out[1], F_SETFL, O_NONBLOCK), 0);
    const std::string fill(4096, 'x');
    while (write(out[1], fill.data(), fill.size()) > 0) {
    }
    ASSERT_EQ(fcntl(out[1], F_SETFL, 0), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      rlimit limit{};
      getrlimit(RLIMIT_CORE, &limit);
      limit.rlim_cur = limit.rlim_max;
      if (setrlimit(RLIMIT_CORE, &limit) != 0 || chdir(work.Path().c_str()) != 0) _exit(126);
      execl(c.Binary, c.Binary, c.Arg, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    // Started up: its core limits read 0, the hard one too (what this
    // process and the child before its exec had is not).
    const std::string limits = "/proc/" + std::to_string(pid) + "/limits";
    bool startedUp = false;
    for (int wait = 0; wait < 1000 && !startedUp; ++wait) {
      std::ifstream file(limits);
      std::string line;
      while (std::getline(file, line)) {
        if (line.rfind("Max core file size", 0) != 0) continue;
        std::istringstream words(line.substr(std::string("Max core file size").size()));
        std::string soft, hard;
        words >> soft >> hard;
        startedUp = soft == "0" && hard == "0";
      }
      if (!startedUp) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(startedUp) << "the program did not take away its core limit";
    kill(pid, SIGQUIT);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    close(out[0]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGQUIT) << status;
    EXPECT_FALSE(WCOREDUMP(status)) << "the kernel dumped core";
    EXPECT_EQ(CoreFiles(work.Path()), std::vector<std::string>{});
  }
}

}  // namespace
