// The fault seam itself: kestrum-faulty does what its environment asks, and
// the shipped binary carries no trace of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "reliability/trials.h"
#include "support/e2e.h"

namespace reliability {
namespace {

const JobVariant& UserJob() { return AllVariants().front(); }

// The number of the first call of the clean run that matches.
int64_t FirstCall(const CleanRun& clean, const std::string& call, const std::string& name) {
  for (const TracedCall& traced : clean.Calls)
    if (traced.Call == call && FileNameOf(traced.Path) == name) return traced.Number;
  return 0;
}

TrialRun RunUsersWith(const std::string& fault) {
  RunRequest request;
  request.Binary = KESTRUM_FAULTY_BINARY;
  request.Arguments = {"U"};
  request.Environment = {{"KESTRUM_FAULT", fault}};
  return RunOnFreshCopy(request);
}

const std::string& OldUsers() { return RichDataDirectory().at("USER44.DAT"); }

TEST(FaultSeam, TheShippedBinaryHasNoFaultSeam) {
  const std::string shipped = e2e::ReadFile(KESTRUM_BINARY);
  const std::string faulty = e2e::ReadFile(KESTRUM_FAULTY_BINARY);
  ASSERT_GT(shipped.size(), 1000u);
  // The test binary has both; the shipped one neither.
  ASSERT_NE(faulty.find("KESTRUM_FAULT"), std::string::npos);
  ASSERT_NE(faulty.find("FaultHost"), std::string::npos);
  EXPECT_EQ(shipped.find("KESTRUM_FAULT"), std::string::npos);
  EXPECT_EQ(shipped.find("FaultHost"), std::string::npos);
}

TEST(FaultSeam, TheTraceCountsTheCallsOfACleanRun) {
  RunRequest request;
  request.Binary = KESTRUM_FAULTY_BINARY;
  request.Arguments = {"U"};
  const TrialRun run = RunOnFreshCopy(request);
  ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
  const std::vector<TracedCall> calls = ParseTrace(run.Trace);
  ASSERT_FALSE(calls.empty());
  EXPECT_NE(run.Trace.find("\nend\t" + std::to_string(calls.size()) + "\t0\n"), std::string::npos) << run.Trace;
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].Number, static_cast<int64_t>(i + 1));
    EXPECT_FALSE(calls[i].Injected);
  }
  // The run looks at the names of the set (no record of a stopped run is
  // there to open), then opens the user file, then looks for an older
  // version's work file (there is none).
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0].Call, "OpenExisting");
  EXPECT_EQ(FileNameOf(calls[0].Path), "USER44.DAT");
  EXPECT_EQ(calls[0].Code, 0);
  EXPECT_EQ(calls[1].Call, "OpenExisting");
  EXPECT_EQ(FileNameOf(calls[1].Path), "OLD44.DAT");
  EXPECT_EQ(calls[1].Code, 2);
}

TEST(FaultSeam, KillJustBeforeOrJustAfterACall) {
  const CleanRun clean = RunClean(UserJob(), KESTRUM_FAULTY_BINARY);
  const int64_t rename = FirstCall(clean, "Replace", "USER44N.DAT");
  ASSERT_GT(rename, 0);
  const std::string& packedUsers = clean.After.at("USER44.DAT");

  // Before the one replace the old users are live and the packed ones wait
  // under the work name; after it the packed ones are live. No record in
  // either: nothing is left for the next run to finish.
  const TrialRun before = RunUsersWith("kill-before:" + std::to_string(rename));
  EXPECT_EQ(before.ExitCode, 128 + 9);
  EXPECT_EQ(before.After.at("USER44.DAT"), OldUsers());
  EXPECT_EQ(before.After.at("USER44N.DAT"), packedUsers);
  EXPECT_EQ(before.After.count("KESTRUM.RUN"), 0u);

  const TrialRun after = RunUsersWith("kill-after:" + std::to_string(rename));
  EXPECT_EQ(after.ExitCode, 128 + 9);
  EXPECT_EQ(after.After.at("USER44.DAT"), packedUsers);
  EXPECT_EQ(after.After.count("USER44N.DAT"), 0u);
  EXPECT_EQ(after.After.count("KESTRUM.RUN"), 0u);

  // The next run is a plain pack of what is live: the old users packed
  // again over the leftover work file, or the packed ones packed once more.
  for (const TrialRun* stopped : {&before, &after}) {
    RunRequest again;
    again.Binary = KESTRUM_BINARY;
    again.Arguments = {"U"};
    const TrialRun next = RunOnCopyOf(stopped->After, again);
    EXPECT_EQ(next.ExitCode, 0);
    EXPECT_EQ(next.Output, "");
    EXPECT_EQ(next.After, stopped == &before ? clean.After : clean.AfterTwice);
  }
  // The call killed after is in the trace; nothing after it.
  const std::vector<TracedCall> calls = ParseTrace(after.Trace);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().Number, rename);
  EXPECT_EQ(after.Trace.find("end\t"), std::string::npos);
}

// What a full disk stores of a write is the fault host's own test
// (fault_host_errors_test); here the real run on it: 101, the old users
// under their name, and the work file the stopped run made removed.
TEST(FaultSeam, ADiskFullWriteStopsWith101AndTheRunRemovesItsWorkFile) {
  const CleanRun clean = RunClean(UserJob(), KESTRUM_FAULTY_BINARY);
  const int64_t write = FirstCall(clean, "WriteAt", "USER44N.DAT");
  ASSERT_GT(write, 0);
  const TrialRun run = RunUsersWith("fail:" + std::to_string(write) + ":disk-full");
  EXPECT_EQ(run.ExitCode, 101);
  EXPECT_TRUE(e2e::IsRunTimeReport(run.Output, 101)) << run.Output;
  EXPECT_EQ(run.After.count("USER44N.DAT"), 0u);
  EXPECT_EQ(run.After.at("USER44.DAT"), OldUsers());
  EXPECT_NE(run.Trace.find("Delete"), std::string::npos) << run.Trace;
}

TEST(FaultSeam, EachErrorGivesTheCodeTheRealHostGives) {
  const CleanRun clean = RunClean(UserJob(), KESTRUM_FAULTY_BINARY);
  const int64_t read = FirstCall(clean, "ReadAt", "USER44.DAT");
  const int64_t write = FirstCall(clean, "WriteAt", "USER44N.DAT");
  const int64_t rename = FirstCall(clean, "Replace", "USER44N.DAT");
  const int64_t flush = FirstCall(clean, "FlushFile", "USER44N.DAT");
  ASSERT_TRUE(read > 0 && write > 0 && rename > 0 && flush > 0);
  struct Case {
    std::string Fault;
    int Code;
  };
  const std::vector<Case> cases{
      {"fail:" + std::to_string(read) + ":short-read", 100},
      {"fail:" + std::to_string(read) + ":io-error", 161},
      {"fail:" + std::to_string(write) + ":io-error", 160},
      {"fail:" + std::to_string(flush) + ":io-error", 101},
      {"fail:" + std::to_string(rename) + ":access-denied", 5},
      {"fail:" + std::to_string(rename) + ":not-found", 2},
      {"fail:" + std::to_string(rename) + ":io-error", 162},
      {"code:" + std::to_string(rename) + ":17", 17},
      // An error that cannot strike the chosen call strikes nothing.
      {"fail:" + std::to_string(rename) + ":short-read", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Fault);
    const TrialRun run = RunUsersWith(c.Fault);
    EXPECT_EQ(run.ExitCode, c.Code) << run.Output;
    if (c.Code != 0) {
      EXPECT_TRUE(e2e::IsRunTimeReport(run.Output, c.Code)) << run.Output;
    }
  }
}

TEST(FaultSeam, AFaultThatCannotBeReadChangesNothing) {
  for (const char* fault : {"fail:3", "fail:0:io-error", "fail:3:melted", "kill-after:x", "code:3:5:forever"}) {
    SCOPED_TRACE(fault);
    const TrialRun run = RunUsersWith(fault);
    EXPECT_EQ(run.ExitCode, 125);
    EXPECT_EQ(run.After, RichDataDirectory());
  }
}

}  // namespace
}  // namespace reliability
