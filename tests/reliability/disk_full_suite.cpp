// The disk-full suite: the real binary, without privileges, under a file-size
// limit (RLIMIT_FSIZE, set in the child before exec). The program ignores
// SIGXFSZ, so a write past the limit fails with EFBIG (first a short write,
// as a full disk gives) and the run must stop with 101. For every job and
// for limits from 0 to past the size of its largest file, the invariant of
// trials.h holds, and again after the same command has run once more
// without a limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "reliability/trials.h"
#include "support/e2e.h"

namespace reliability {
namespace {

// The file as the run left it holds exactly the expected bytes.
void ExpectFileLeft(const TrialRun& run, const std::string& name, const std::string& expected) {
  auto found = run.After.find(name);
  if (found == run.After.end()) {
    ADD_FAILURE() << name << " is gone";
    return;
  }
  EXPECT_TRUE(found->second == expected) << name << ": " << e2e::FirstDifference(expected, found->second);
}

// Writes are at least 6 bytes apart (the count record) and every record and
// text block but the empty one is longer than the step, so the full form
// stops the run inside every write the job makes.
int LimitStep() { return QuickMode() ? 61 : 7; }

class DiskFullSuite : public testing::TestWithParam<JobVariant> {};

TEST_P(DiskFullSuite, EveryFileSizeLimitKeepsTheData) {
  const CleanRun clean = RunClean(GetParam(), KESTRUM_FAULTY_BINARY);
  size_t largest = 0;
  for (const std::string& name : NamesOwnedBy(clean.Variant.Kind)) {
    auto found = clean.After.find(name);
    if (found != clean.After.end()) largest = std::max(largest, found->second.size());
  }
  ASSERT_GT(largest, 0u);

  RunRequest request;
  request.Binary = KESTRUM_BINARY;
  request.Arguments.push_back(clean.Variant.Name.substr(0, 1));
  request.Arguments.insert(request.Arguments.end(), clean.Variant.Options.begin(), clean.Variant.Options.end());

  int limits = 0;
  int stopped = 0;
  std::vector<std::string> violations;
  const uint64_t last = largest + 256;
  for (uint64_t limit = 0; limit <= last; limit += static_cast<uint64_t>(LimitStep())) {
    request.FileSizeLimit = limit;
    const TrialRun run = RunOnFreshCopy(request);
    TrialFacts facts;
    facts.Kind = TrialKind::FileSizeLimit;
    facts.Description = "file-size limit " + std::to_string(limit);
    facts.ExpectedCodes = {101};
    ++limits;
    if (run.ExitCode != 0) ++stopped;
    const std::vector<std::string> found = CheckTrial(clean, facts, run);
    violations.insert(violations.end(), found.begin(), found.end());
    // The next run, with room on the disk again.
    const std::vector<std::string> foundAgain = CheckRunAgain(clean, facts, run, RunAgainAfter(clean, run));
    violations.insert(violations.end(), foundAgain.begin(), foundAgain.end());
  }

  std::printf("| %s | limits 0 to %llu step %d | %d runs | %d stopped with 101 | %zu violations |\n",
              clean.Variant.Name.c_str(), static_cast<unsigned long long>(last), LimitStep(), limits, stopped,
              violations.size());
  // A limit below the first write of the new file must stop the run.
  EXPECT_GT(stopped, 0);
  const size_t shown = std::min<size_t>(violations.size(), 25);
  for (size_t i = 0; i < shown; ++i) ADD_FAILURE() << violations[i];
  EXPECT_EQ(violations.size(), 0u);
}

// The message pack rewrites every user in place after the swap. A limit
// that falls inside the user file, past the new message files, must stop the
// run before a user record is cut in two: it stops before the swap, with
// every old file as it was.
TEST(DiskFull, AMessagePackThatCouldNotRewriteEveryUserChangesNothing) {
  const Files& before = RichDataDirectory();
  const size_t userFile = before.at("USER44.DAT").size();
  RunRequest request;
  request.Binary = KESTRUM_BINARY;
  request.Arguments = {"M"};
  // Limits that cut user records 5 and 8 partway, in the field each
  // rewrite changes, and one that cuts the last user's record.
  for (uint64_t limit : {uint64_t{255 * 5 + 139}, uint64_t{255 * 8 + 10}, uint64_t{userFile - 300}}) {
    SCOPED_TRACE(limit);
    request.FileSizeLimit = limit;
    const TrialRun run = RunOnFreshCopy(request);
    EXPECT_EQ(run.ExitCode, 101);
    EXPECT_TRUE(e2e::IsRunTimeReport(run.Output, 101)) << run.Output;
    for (const char* name : {"USER44.DAT", "HEADER44.DAT", "MSG44.DAT"}) ExpectFileLeft(run, name, before.at(name));
  }
}

std::string VariantName(const testing::TestParamInfo<JobVariant>& info) {
  std::string name;
  for (char c : info.param.Name) name += c == ' ' ? '_' : c;
  return name;
}

INSTANTIATE_TEST_SUITE_P(Jobs, DiskFullSuite, testing::ValuesIn(QuickMode() ? OneVariantPerJob() : AllVariants()),
                         VariantName);

}  // namespace
}  // namespace reliability
