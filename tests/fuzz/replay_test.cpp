// Runs the fuzz targets' seed corpus (tests/fuzz/corpus/<target>/) and the
// inputs of failures found by fuzzing (tests/fuzz/regressions/<target>/)
// through the same checks as the fuzzer, so that the ordinary build runs
// them without clang; and pins the failures found so far.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/command_line_target.cpp"
#include "fuzz/conversions_target.cpp"
#include "fuzz/jobs_target.cpp"
#include "support/e2e.h"

namespace {

using Target = int (*)(const uint8_t* data, size_t size);

std::string CurrentInput;

void ReportFailure(const std::string& property) { ADD_FAILURE() << property << " (input " << CurrentInput << ")"; }

std::vector<std::filesystem::path> InputsOf(const std::string& target) {
  const std::filesystem::path here = std::filesystem::path(__FILE__).parent_path();
  std::vector<std::filesystem::path> inputs;
  for (const char* folder : {"corpus", "regressions"}) {
    const std::filesystem::path directory = here / folder / target;
    if (!std::filesystem::is_directory(directory)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
      if (entry.is_regular_file()) inputs.push_back(entry.path());
  }
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

void Replay(const std::string& target, Target check) {
  const std::vector<std::filesystem::path> inputs = InputsOf(target);
  ASSERT_FALSE(inputs.empty()) << "no inputs for " << target;
  fuzz::FailureHandlerInUse() = ReportFailure;
  for (const std::filesystem::path& input : inputs) {
    CurrentInput = input.parent_path().filename().string() + "/" + input.filename().string();
    const std::string bytes = e2e::ReadFile(input);
    check(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  fuzz::FailureHandlerInUse() = nullptr;
}

TEST(FuzzInputs, CommandLine) { Replay("command_line", command_line_fuzz::CheckCommandLine); }
TEST(FuzzInputs, Conversions) { Replay("conversions", conversions_fuzz::CheckConversions); }
TEST(FuzzInputs, Jobs) { Replay("jobs", jobs_fuzz::CheckJob); }

// Found by the jobs target: a look at USER44.DAT that failed with "file not
// found" made the U job take the user file for missing. Beside a stray
// OLD44.DAT it then went on after its failed rename and emptied USER44.DAT;
// over a count record without a number it skipped the count check, and the
// pack dropped every user. Whichever host call fails that way, the old users
// must stay whole under USER44.DAT unless the run packed them (only beside
// the stray file, whose look the failure hid), and a stray work file too.
TEST(FuzzRegressions, UserFileMissedByTheFirstLookLosesNoUser) {
  const std::string users = e2e::CountRecord(255, "2") + e2e::Record(255, {{1, "ANNA"}, {123, "00-00-00"}}) +
                            e2e::Record(255, {{1, "BERT"}, {122, "D"}, {123, "00-00-00"}});
  const std::string noCount = e2e::CountRecord(255, "TWO") + users.substr(255);
  const std::string stray = e2e::CountRecord(255, "1") + e2e::Record(255, {{1, "ONLY COPY"}, {123, "00-00-00"}});
  struct Case {
    const char* Name;
    std::string Users;
    std::string Stray;  // OLD44.DAT, when not empty
  };
  const Case cases[] = {{"stray work file", users, stray}, {"count without a number", noCount, ""}};
  const HostServices& previous = ActiveHostServices();
  const char* const argv[] = {"kestrum", "P\\BBS\\", "U"};

  for (const Case& c : cases) {
    auto prepare = [&] {
      MemoryVolumeReset();
      ASSERT_TRUE(MemoryVolumePutFile("BBS/USER44.DAT", c.Users));
      if (!c.Stray.empty()) {
        ASSERT_TRUE(MemoryVolumePutFile("BBS/OLD44.DAT", c.Stray));
      }
      FaultHostReset(MemoryVolumeServices());
      UseHostServices(FaultHostServices());
    };
    prepare();
    ASSERT_NE(RunProgram(3, argv), 0) << c.Name;
    const int64_t calls = FaultHostCallCount();
    for (int code : {CodeFileNotFound, CodePathNotFound}) {
      for (int64_t n = 1; n <= calls; ++n) {
        SCOPED_TRACE(std::string(c.Name) + ": host call " + std::to_string(n) + " fails with " + std::to_string(code));
        prepare();
        FaultHostFailCall(n, code, FaultMode::Once);
        const int exitCode = RunProgram(3, argv);
        EXPECT_TRUE(exitCode == 0 || e2e::IsRunTimeReport(MemoryVolumeConsole(), exitCode)) << MemoryVolumeConsole();
        const auto user = MemoryVolumeFileBytes("BBS/USER44.DAT");
        const auto work = MemoryVolumeFileBytes("BBS/OLD44.DAT");
        // A failed look may miss the stray work file: the pack then goes on
        // beside it and never touches it.
        if (!c.Stray.empty()) {
          EXPECT_TRUE(work == c.Stray) << "the stray work file changed";
        }
        if (exitCode == 0) {
          EXPECT_TRUE(user != c.Users && user.has_value() && !c.Stray.empty()) << "packed the refused file";
        } else {
          EXPECT_TRUE(user == c.Users) << "the old users are lost";
        }
      }
    }
  }
  UseHostServices(previous);
}

}  // namespace
