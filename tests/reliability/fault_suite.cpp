// The fault and kill suite. For every job variant it counts the host calls of
// a clean run, then replays the run once per call and per operating-system
// error that call can meet (and a disk that stays full), and once killed
// just before and once just after each call, and checks the invariant of
// trials.h after every replay, and again after the same command has run once
// more on the tree the replay left. It also checks, on the clean run's call log,
// that every file written is flushed after its last write and before the
// last old copy is deleted, and that the directory is flushed after the
// last delete or rename.
//
// A failed directory search (the F job's existence test) means a missing
// file by design, so no error is injected into FindFirst; kills are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "reliability/trials.h"
#include "support/hosts/fault_host.h"

namespace reliability {
namespace {

struct Row {
  std::string Job;
  int64_t Calls = 0;
  int Faults = 0;
  int Kills = 0;
  int RunsAgainDone = 0;     // second runs that ended with 0
  int RunsAgainStopped = 0;  // second runs that stopped with a report
  int Violations = 0;
};

std::mutex RowsLock;
std::vector<Row> Rows;

std::string TableOf(const std::vector<Row>& rows) {
  std::string table =
      "| job | operations | faults tried | kills tried | run again: done | run again: stopped | violations |\n"
      "|---|---:|---:|---:|---:|---:|---:|\n";
  for (const Row& row : rows) {
    char line[200];
    std::snprintf(line, sizeof line, "| %s | %lld | %d | %d | %d | %d | %d |\n", row.Job.c_str(),
                  static_cast<long long>(row.Calls), row.Faults, row.Kills, row.RunsAgainDone, row.RunsAgainStopped,
                  row.Violations);
    table += line;
  }
  return table;
}

// Prints the whole table once every variant run in this process is done.
class TableAtTheEnd : public testing::Environment {
 public:
  void TearDown() override {
    std::lock_guard<std::mutex> lock(RowsLock);
    if (Rows.size() > 1) std::printf("\nFault and kill suite:\n%s", TableOf(Rows).c_str());
  }
};

const testing::Environment* const Table = testing::AddGlobalTestEnvironment(new TableAtTheEnd);

bool CallFromName(const std::string& name, HostCall& call) {
  for (int i = 0; i < HostCallKinds; ++i) {
    if (HostCallName(static_cast<HostCall>(i)) == name) {
      call = static_cast<HostCall>(i);
      return true;
    }
  }
  return false;
}

struct FaultChoice {
  HostFault Fault;
  bool Persist;
};

// Every error once, and a disk that stays full once it is full.
std::vector<FaultChoice> FaultChoices() {
  std::vector<FaultChoice> choices;
  for (int i = 0; i < HostFaultKinds; ++i) choices.push_back({static_cast<HostFault>(i), false});
  if (!QuickMode()) choices.push_back({HostFault::DiskFull, true});
  return choices;
}

// Every run looks for the record of a stopped run first; U, B and D look
// for an older version's work file, M at its old pair before it makes the
// work files: a file that such a look does not find is taken for missing,
// and the job reports it if it is truly missing and otherwise packs as
// usual. These looks are the opens before the job's first create or rename.
bool LooksBeforeChanging(const CleanRun& clean, const TracedCall& call) {
  if (call.Call != "OpenExisting") return false;
  for (const TracedCall& earlier : clean.Calls) {
    if (earlier.Number >= call.Number) return true;
    if (earlier.Call == "CreateEmpty" || earlier.Call == "Rename") return false;
  }
  return false;
}

// Every fault and kill for the variant, each trial followed by the same
// command run once more; reports every violation.
void RunEveryFaultAndKill(const JobVariant& variant) {
  const CleanRun clean = RunClean(variant, KESTRUM_FAULTY_BINARY);
  ASSERT_FALSE(clean.Calls.empty());
  RunRequest request;
  request.Binary = KESTRUM_FAULTY_BINARY;
  request.Arguments = CommandOf(clean.Variant);

  Row row;
  row.Job = clean.Variant.Name;
  row.Calls = static_cast<int64_t>(clean.Calls.size());
  std::vector<std::string> violations;
  auto record = [&](const std::vector<std::string>& found) {
    violations.insert(violations.end(), found.begin(), found.end());
  };
  // Checks the trial, then the same command run once more on what it left.
  auto check = [&](const TrialFacts& facts, const TrialRun& run) {
    record(CheckTrial(clean, facts, run));
    const TrialRun& again = RunAgainAfter(clean, run);
    ++(again.ExitCode == 0 ? row.RunsAgainDone : row.RunsAgainStopped);
    record(CheckRunAgain(clean, facts, run, again));
  };
  const bool listJob = clean.Variant.Kind == JobKind::Bulletins || clean.Variant.Kind == JobKind::Doors;

  for (const TracedCall& call : clean.Calls) {
    const std::string where = "call " + std::to_string(call.Number) + " " + call.Call + " " + FileNameOf(call.Path);
    HostCall kind;
    ASSERT_TRUE(CallFromName(call.Call, kind)) << call.Call;
    for (const FaultChoice& choice : FaultChoices()) {
      if (kind == HostCall::FindFirst || HostFaultCode(choice.Fault, kind) == 0) continue;
      const std::string name(HostFaultName(choice.Fault));
      request.Environment = {{"KESTRUM_FAULT", "fail:" + std::to_string(call.Number) + ":" + name +
                                                (choice.Persist ? ":persist" : "")}};
      const TrialRun run = RunOnCopyOf(clean.Before, request);
      TrialFacts facts;
      facts.Kind = TrialKind::Fault;
      facts.Description = where + " fails with " + name + (choice.Persist ? " from then on" : "");
      facts.ExpectedCodes = CodesAfterInjectedCalls(ParseTrace(run.Trace));
      facts.ShortReadOfList = listJob && choice.Fault == HostFault::ShortRead;
      facts.EndsNormallyByDesign = LooksBeforeChanging(clean, call) && choice.Fault == HostFault::NotFound;
      if (facts.ExpectedCodes.empty()) continue;  // a full disk does not fail an overwrite in place
      ++row.Faults;
      check(facts, run);
    }
    for (const char* moment : {"kill-before", "kill-after"}) {
      request.Environment = {{"KESTRUM_FAULT", std::string(moment) + ":" + std::to_string(call.Number)}};
      const TrialRun run = RunOnCopyOf(clean.Before, request);
      TrialFacts facts;
      facts.Kind = TrialKind::Kill;
      facts.Description = where + (moment == std::string("kill-before") ? ", killed just before" : ", killed just after");
      ++row.Kills;
      check(facts, run);
    }
  }

  row.Violations = static_cast<int>(violations.size());
  std::printf("%s", TableOf({row}).c_str());
  {
    std::lock_guard<std::mutex> lock(RowsLock);
    Rows.push_back(row);
  }
  const size_t shown = std::min<size_t>(violations.size(), 25);
  for (size_t i = 0; i < shown; ++i) ADD_FAILURE() << violations[i];
  EXPECT_EQ(violations.size(), 0u) << "trials that broke the invariant (the first " << shown << " shown above)";
}

class FaultSuite : public testing::TestWithParam<JobVariant> {};

TEST_P(FaultSuite, EveryFaultAndKillKeepsTheData) { RunEveryFaultAndKill(GetParam()); }

// Lists the pack must refuse: no fault or kill, and no run after one, may
// move, rename or change them.
class RefusalSuite : public testing::TestWithParam<JobVariant> {};

TEST_P(RefusalSuite, EveryFaultAndKillLeavesTheRefusedListAsItWas) { RunEveryFaultAndKill(GetParam()); }

// --- Durability, read from the clean run's call log ---

// The call numbers of the calls that match.
template <typename Match>
std::vector<int64_t> Numbers(const std::vector<TracedCall>& calls, Match match) {
  std::vector<int64_t> numbers;
  for (const TracedCall& call : calls)
    if (match(call)) numbers.push_back(call.Number);
  return numbers;
}

// The deletes of the old files in the swap, or the one replace of a pack of
// one file: from the first of them on, the old data is no longer whole under
// its names.
bool DeletesLastOldCopy(JobKind kind, const TracedCall& call) {
  if (call.Call == "Replace") return kind != JobKind::Messages;
  if (call.Call != "Delete") return false;
  const std::string name = FileNameOf(call.Path);
  switch (kind) {
    case JobKind::Users: return name == "USER44.DAT";
    case JobKind::Bulletins: return name == "BLTS44.DAT";
    case JobKind::Doors: return name == "DOORS44.DAT";
    case JobKind::FileDatabase: return name == "FILES44.DAT";
    case JobKind::Messages: return name == "HEADER44.DAT" || name == "MSG44.DAT" || name == "USER44.DAT";
  }
  return false;
}

TEST_P(FaultSuite, NewFilesReachTheDiskBeforeTheOldCopyGoes) {
  const CleanRun clean = RunClean(GetParam(), KESTRUM_FAULTY_BINARY);
  const std::vector<TracedCall>& calls = clean.Calls;

  const std::vector<int64_t> deletes = Numbers(calls, [&](const TracedCall& c) { return DeletesLastOldCopy(clean.Variant.Kind, c); });
  ASSERT_FALSE(deletes.empty()) << "the job deleted no old copy";
  const int64_t firstDelete = deletes.front();

  // Every file the job wrote is flushed after its last write. Every file it
  // created (the new copies) is written in full and flushed before the old
  // copy is deleted.
  std::vector<std::string> written;
  for (const TracedCall& call : calls)
    if (call.Call == "WriteAt" && std::find(written.begin(), written.end(), call.Path) == written.end())
      written.push_back(call.Path);
  ASSERT_FALSE(written.empty());
  for (const std::string& path : written) {
    SCOPED_TRACE(path);
    const auto writes = Numbers(calls, [&](const TracedCall& c) { return c.Call == "WriteAt" && c.Path == path; });
    const auto flushes = Numbers(calls, [&](const TracedCall& c) { return c.Call == "FlushFile" && c.Path == path; });
    const bool created = !Numbers(calls, [&](const TracedCall& c) { return c.Call == "CreateEmpty" && c.Path == path; }).empty();
    const int64_t lastWrite = writes.back();
    const bool flushedAfterLastWrite =
        std::any_of(flushes.begin(), flushes.end(), [&](int64_t n) { return n > lastWrite; });
    EXPECT_TRUE(flushedAfterLastWrite) << "no FlushFile after the last write (call " << lastWrite << ")";
    if (created) {
      EXPECT_LT(lastWrite, firstDelete) << "the old copy was deleted before this new file was complete";
      const bool flushedBeforeDelete = std::any_of(flushes.begin(), flushes.end(),
                                                   [&](int64_t n) { return n > lastWrite && n < firstDelete; });
      EXPECT_TRUE(flushedBeforeDelete) << "the old copy was deleted (call " << firstDelete
                                       << ") before this new file was flushed";
    }
  }

  // M's record of the run is written, flushed, and its name flushed with the
  // directory before the first old file goes; a pack of one file needs none.
  if (clean.Variant.Kind != JobKind::Messages) {
    EXPECT_TRUE(Numbers(calls, [](const TracedCall& c) {
                  return FileNameOf(c.Path) == "KESTRUM.RUN" && c.Call == "CreateEmpty";
                }).empty());
  } else {
    const auto recordFlushes =
        Numbers(calls, [](const TracedCall& c) { return c.Call == "FlushFile" && FileNameOf(c.Path) == "KESTRUM.RUN"; });
    ASSERT_FALSE(recordFlushes.empty()) << "no record of the run was flushed";
    const auto namesFlushed = Numbers(calls, [&](const TracedCall& c) {
      return c.Call == "FlushDirectory" && c.Number > recordFlushes.front() && c.Number < firstDelete;
    });
    EXPECT_FALSE(namesFlushed.empty()) << "the directory was not flushed between the record's flush and the first delete";
  }

  // The directory is flushed after the last change of its names.
  const auto nameChanges =
      Numbers(calls, [](const TracedCall& c) { return c.Call == "Delete" || c.Call == "Rename" || c.Call == "Replace"; });
  const auto directoryFlushes = Numbers(calls, [](const TracedCall& c) { return c.Call == "FlushDirectory"; });
  ASSERT_FALSE(nameChanges.empty());
  EXPECT_TRUE(std::any_of(directoryFlushes.begin(), directoryFlushes.end(),
                          [&](int64_t n) { return n > nameChanges.back(); }))
      << "no FlushDirectory after the last delete or rename (call " << nameChanges.back() << ")";
}

std::string VariantName(const testing::TestParamInfo<JobVariant>& info) {
  std::string name;
  for (char c : info.param.Name) name += c == ' ' ? '_' : c;
  return name;
}

INSTANTIATE_TEST_SUITE_P(Jobs, FaultSuite, testing::ValuesIn(QuickMode() ? OneVariantPerJob() : AllVariants()),
                         VariantName);
INSTANTIATE_TEST_SUITE_P(Lists, RefusalSuite, testing::ValuesIn(RefusedVariants()), VariantName);

}  // namespace
}  // namespace reliability
