// Another process's open of an old file while every job runs, over the
// memory volume (which gives leases here) and the fault host that numbers
// the calls: the open comes after each counted call in turn, on each old
// file of the set. After the first read of the file and before the swap's
// first delete or replace, the run undoes itself and stops with 75, the
// line naming the file, the tree as found; from that delete or replace on
// it finishes, the tree as a clean run leaves it. A file another process
// holds open from the start stops every job with 75 before anything is
// made.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "driver/program.h"
#include "platform/host.h"
#include "support/e2e.h"
#include "support/hosts/fault_host.h"
#include "support/hosts/memory_volume.h"

namespace {

using Tree = std::map<std::string, std::string>;

struct JobFiles {
  char Letter;
  std::vector<std::string> Live;
};
const JobFiles Jobs[] = {
    {'U', {"USER44.DAT"}},  {'M', {"HEADER44.DAT", "MSG44.DAT", "USER44.DAT"}},
    {'F', {"FILES44.DAT"}}, {'B', {"BLTS44.DAT"}},
    {'D', {"DOORS44.DAT"}},
};

const Tree& Sample() {
  static const Tree tree = [] {
    e2e::ScratchDir dir;
    EXPECT_EQ(e2e::WriteSampleDirectory(dir.Path()), 0);
    return e2e::TreeOf(dir.Path());
  }();
  return tree;
}

void PutSample() {
  MemoryVolumeReset();
  MemoryVolumeGiveLeases(true);
  for (const auto& [name, bytes] : Sample()) ASSERT_TRUE(MemoryVolumePutFile("BBS/" + name, bytes)) << name;
}

Tree TreeNow() {
  Tree tree;
  for (const std::string& name : MemoryVolumeList("BBS")) tree[name] = MemoryVolumeFileBytes("BBS/" + name).value_or("");
  return tree;
}

int RunJob(char job) {
  const std::string letter(1, job);
  // The swap's own steps: no generation kept (tests/jobs/generations_test.cpp has those).
  const char* const argv[] = {"kestrum", "P\\BBS\\", letter.c_str(), "--keep=0"};
  return RunProgram(4, argv);
}

std::string BaseName(std::string_view path) {
  const size_t cut = path.find_last_of("\\/");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// The call after which the other process opens Opened, and what the calls were.
int64_t OpenAfter = -1;
std::string Opened;
struct Call {
  HostCall Kind;
  std::string Name;
};
std::vector<Call> Calls;

void OpenElsewhereAfterTheCall(const FaultHostCallNote& note) {
  Calls.push_back(Call{note.Call, BaseName(note.Path)});
  // Once M's swap has deleted the old file, the name opens nothing.
  if (note.Number == OpenAfter) (void)MemoryVolumeOpenElsewhere("BBS/" + Opened);
}

struct Outcome {
  int Code = 0;
  std::string Screen;
  Tree Left;
};

Outcome RunOpeningAfter(char job, const std::string& file, int64_t call) {
  PutSample();
  FaultHostReset(MemoryVolumeServices());
  OpenAfter = call;
  Opened = file;
  Calls.clear();
  FaultHostObserve(OpenElsewhereAfterTheCall);
  UseHostServices(FaultHostServices());
  Outcome outcome;
  outcome.Code = RunJob(job);
  FaultHostObserve(nullptr);
  UseHostServices(MemoryVolumeServices());
  outcome.Screen = MemoryVolumeConsole();
  outcome.Left = TreeNow();
  return outcome;
}

TEST(LeaseBreak, AnOpenBeforeTheSwapUndoesEveryJobAndOneDuringItWaits) {
  for (const JobFiles& job : Jobs) {
    const Outcome clean = RunOpeningAfter(job.Letter, job.Live[0], -1);
    ASSERT_EQ(clean.Code, 0) << clean.Screen;
    const std::vector<Call> calls = Calls;
    // The first read of each old file, and the swap's first delete or replace.
    int64_t firstSwapStep = 0;
    for (size_t i = 0; i < calls.size() && firstSwapStep == 0; ++i)
      if (calls[i].Kind == HostCall::Delete || calls[i].Kind == HostCall::Replace) firstSwapStep = static_cast<int64_t>(i) + 1;
    ASSERT_GT(firstSwapStep, 0) << job.Letter;
    for (const std::string& file : job.Live) {
      int64_t firstRead = 0;
      for (size_t i = 0; i < calls.size() && firstRead == 0; ++i)
        if (calls[i].Kind == HostCall::ReadAt && calls[i].Name == file) firstRead = static_cast<int64_t>(i) + 1;
      ASSERT_GT(firstRead, 0) << job.Letter << " " << file;
      for (int64_t call = firstRead; call <= static_cast<int64_t>(calls.size()); ++call) {
        const std::string what = std::string(1, job.Letter) + " " + file + " opened after call " +
                                 std::to_string(call) + " (" + std::string(HostCallName(calls[call - 1].Kind)) + " " +
                                 calls[call - 1].Name + ")";
        const Outcome run = RunOpeningAfter(job.Letter, file, call);
        if (call < firstSwapStep) {
          EXPECT_EQ(run.Code, 75) << what << "\n" << run.Screen;
          EXPECT_NE(run.Screen.find(file + " was opened by another process while the pack ran: is the BBS online? "
                                           "nothing was changed"),
                    std::string::npos)
              << what << "\n" << run.Screen;
          EXPECT_EQ(run.Left, Sample()) << what;
        } else {
          EXPECT_EQ(run.Code, 0) << what << "\n" << run.Screen;
          EXPECT_EQ(run.Left, clean.Left) << what;
        }
      }
    }
  }
}

TEST(LeaseBreak, AFileHeldOpenFromTheStartStopsEveryJobBeforeAnythingIsMade) {
  for (const JobFiles& job : Jobs) {
    for (const std::string& file : job.Live) {
      PutSample();
      HostLockHolder holder;
      holder.Process = 4242;
      std::string("bbsnode").copy(holder.Command, 7);
      ASSERT_TRUE(MemoryVolumeHoldElsewhere("BBS/" + file, holder));
      UseHostServices(MemoryVolumeServices());
      EXPECT_EQ(RunJob(job.Letter), 75) << job.Letter << " " << file;
      EXPECT_NE(MemoryVolumeConsole().find(file + " is open in process 4242 (bbsnode): is the BBS online? nothing was "
                                                  "changed"),
                std::string::npos)
          << MemoryVolumeConsole();
      EXPECT_EQ(TreeNow(), Sample()) << job.Letter << " " << file;
    }
  }
}

}  // namespace
