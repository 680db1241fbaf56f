// Every job's swap over the fault host, on the sample data directory held in
// the memory volume: each counted host call made to fail in turn, the named
// steps of the swap made to fail one by one, the order of a one-file swap's
// steps, and a database changed under the job. After every stop the next run
// (no fault) ends as a clean run would: the same files, byte for byte, and
// the same screen, after the heal's line where the stopped run left its
// record. A row holds one case for the jobs it names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "driver/program.h"
#include "platform/host.h"
#include "records/run_record.h"
#include "stop/run_time_error.h"
#include "support/e2e.h"
#include "support/hosts/fault_host.h"
#include "support/hosts/memory_volume.h"

namespace {

using Tree = std::map<std::string, std::string>;
using Names = std::vector<std::string>;

constexpr const char* Record = "KESTRUM.RUN";

// Each job's live files and the work names its new files are made under,
// as the BBS and the job's description name them.
struct JobFiles {
  char Letter;
  Names Live;
  Names Work;
};
const JobFiles Jobs[] = {
    {'U', {"USER44.DAT"}, {"USER44N.DAT"}},
    {'M', {"HEADER44.DAT", "MSG44.DAT", "USER44.DAT"}, {"HEADER.DAT", "MSG.DAT", "USER44N.DAT"}},
    {'F', {"FILES44.DAT"}, {"FILES44N.DAT"}},
    {'B', {"BLTS44.DAT"}, {"BLTS44N.DAT"}},
    {'D', {"DOORS44.DAT"}, {"DOORS44N.DAT"}},
};

const JobFiles& FilesOf(char job) {
  for (const JobFiles& files : Jobs)
    if (files.Letter == job) return files;
  return Jobs[0];
}

std::string BaseName(std::string_view path) {
  const size_t cut = path.find_last_of("\\/");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// --- The data directory in the memory volume ---

const Tree& Sample() {
  static const Tree tree = [] {
    e2e::ScratchDir dir;
    EXPECT_EQ(e2e::WriteSampleDirectory(dir.Path()), 0);
    return e2e::TreeOf(dir.Path());
  }();
  return tree;
}

void PutTree(const Tree& tree) {
  MemoryVolumeReset();
  for (const auto& [name, bytes] : tree) ASSERT_TRUE(MemoryVolumePutFile("BBS/" + name, bytes)) << name;
}

Tree TreeNow() {
  Tree tree;
  for (const std::string& name : MemoryVolumeList("BBS")) tree[name] = MemoryVolumeFileBytes("BBS/" + name).value_or("");
  return tree;
}

// The names whose bytes differ between two trees (or that one lacks).
Names Differing(const Tree& got, const Tree& want) {
  Names names;
  for (const auto& [name, bytes] : got)
    if (want.count(name) == 0 || want.at(name) != bytes) names.push_back(name);
  for (const auto& [name, bytes] : want)
    if (got.count(name) == 0) names.push_back(name);
  return names;
}

// The job's live files of a tree (a missing one as absent).
Tree LiveOf(const Tree& tree, char job) {
  Tree live;
  for (const std::string& name : FilesOf(job).Live)
    if (const auto at = tree.find(name); at != tree.end()) live.insert(*at);
  return live;
}

bool AnyWorkFileIn(const Tree& tree, char job) {
  for (const std::string& name : FilesOf(job).Work)
    if (tree.count(name) != 0) return true;
  return false;
}

// True when the run left a whole record of itself (one cut short is no
// record: the next run removes it without a word).
bool WholeRecordIn(const Tree& tree) {
  const auto at = tree.find(Record);
  if (at == tree.end()) return false;
  RunRecord record;
  return DecodeRunRecord(reinterpret_cast<const uint8_t*>(at->second.data()), static_cast<int64_t>(at->second.size()),
                         record) == RecordReading::Valid;
}

int RunJob(char job) {
  const std::string letter(1, job);
  // The swap's own steps: no generation kept (tests/jobs/generations_test.cpp has those).
  const char* const argv[] = {"kestrum", "P\\BBS\\", letter.c_str(), "--keep=0"};
  return RunProgram(4, argv);
}

// --- The calls a run makes, as the fault host numbers them ---

struct Call {
  int64_t Number;
  HostCall Kind;
  std::string Name;    // the base name of the path
  std::string Target;  // of a rename or replace
};
std::vector<Call> Calls;

void NoteCall(const FaultHostCallNote& note) {
  Calls.push_back(Call{note.Number, note.Call, BaseName(note.Path), BaseName(note.Target)});
}

// A clean run of the job on the sample, and a second one on what it left.
struct CleanRun {
  Tree Packed;
  std::string Screen;          // over the old files
  std::string ScreenOnPacked;  // over the packed ones
  int64_t CallCount = 0;
  std::vector<Call> Calls;
};

CleanRun CleanRunOf(char job) {
  CleanRun clean;
  PutTree(Sample());
  FaultHostReset(MemoryVolumeServices());
  Calls.clear();
  FaultHostObserve(NoteCall);
  UseHostServices(FaultHostServices());
  EXPECT_EQ(RunJob(job), 0) << MemoryVolumeConsole();
  FaultHostObserve(nullptr);
  clean.CallCount = FaultHostCallCount();
  clean.Calls = Calls;
  clean.Screen = MemoryVolumeConsole();
  clean.Packed = TreeNow();
  MemoryVolumeClearConsole();
  UseHostServices(MemoryVolumeServices());
  EXPECT_EQ(RunJob(job), 0) << MemoryVolumeConsole();
  clean.ScreenOnPacked = MemoryVolumeConsole();
  EXPECT_EQ(Differing(TreeNow(), clean.Packed), Names{}) << "a pack of the packed files changes them";
  return clean;
}

// What a run with a fault left.
struct Stopped {
  int Code = 0;
  std::string Screen;
  Tree Left;
  bool RecordLeft = false;
};

Stopped RunWithFault(char job, int64_t call, int code, const HostServices& base) {
  PutTree(Sample());
  FaultHostReset(base);
  FaultHostFailCall(call, code, FaultMode::Once);
  UseHostServices(FaultHostServices());
  Stopped stopped;
  stopped.Code = RunJob(job);
  UseHostServices(MemoryVolumeServices());
  stopped.Screen = MemoryVolumeConsole();
  stopped.Left = TreeNow();
  stopped.RecordLeft = WholeRecordIn(stopped.Left);
  return stopped;
}

// The screen of a stopped run: what a clean run shows up to the stop (a
// progress line cut short ended), the line that says why, then the
// run-time report with its code.
void ExpectShownThenReport(const Stopped& stopped, const CleanRun& clean) {
  EXPECT_TRUE(e2e::IsRunTimeReport(stopped.Screen, stopped.Code)) << stopped.Screen;
  const size_t report = stopped.Screen.rfind("Runtime error ");
  ASSERT_NE(report, std::string::npos) << stopped.Screen;
  std::string shown = stopped.Screen.substr(0, report);
  ASSERT_TRUE(shown.size() > 2 && shown.ends_with("\r\n")) << "no line says why: " << stopped.Screen;
  const size_t why = shown.rfind("\r\n", shown.size() - 3);
  shown.resize(why == std::string::npos ? 0 : why + 2);
  if (clean.Screen.substr(0, shown.size()) != shown && shown.ends_with("\r\n")) shown.resize(shown.size() - 2);
  EXPECT_EQ(clean.Screen.substr(0, shown.size()), shown) << stopped.Screen;
}

// The same command again with no fault ends as a clean run would: the heal's
// line first where a record was left, then the screen of a run over the
// files the stop left live, and the packed files.
void ExpectTheNextRunFinishes(char job, const Stopped& stopped, const CleanRun& clean) {
  const bool packedLive = LiveOf(stopped.Left, job) == LiveOf(clean.Packed, job);
  UseHostServices(MemoryVolumeServices());
  MemoryVolumeClearConsole();
  ASSERT_EQ(RunJob(job), 0) << MemoryVolumeConsole();
  const std::string screen = stopped.RecordLeft ? e2e::HealLine(job) + clean.ScreenOnPacked
                             : packedLive       ? clean.ScreenOnPacked
                                                : clean.Screen;
  EXPECT_EQ(MemoryVolumeConsole(), screen);
  EXPECT_EQ(Differing(TreeNow(), clean.Packed), Names{});
}

// --- The rows ---

enum class Kind {
  EveryCallFails,       // each counted call fails once with Inject in turn
  EveryCallRefused,     // the same with a refusal (5)
  NoRecordForOneFile,   // each call fails in turn and no record is ever made
  Step,                 // the named step fails once with Inject
  StepsInOrder,         // a clean run's last steps, in order
  ChangedUnderTheJob,   // the database changes once the new file is made
};

enum class Live { Old, Packed, Either };

// A step of the swap: the Nth call of its kind on a name (the last with a
// negative N: -1 the last, -2 the one before); an empty name is any.
struct Step {
  HostCall Kind;
  std::string Name;
  int Nth;
};

struct Row {
  std::string Name;
  std::string Jobs;
  Kind What;
  Step At{};
  int Inject = 0;
  int Exit = 0;
  bool RecordLeft = false;
  Live LiveAfter = Live::Either;
};

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {"every failed host call is reported and loses nothing", "UMFBD", Kind::EveryCallFails, {}, 162},
      {"refusals stop with their code and lose nothing", "UMFBD", Kind::EveryCallRefused, {}, CodeAccessDenied},
      {"failures in a one-file swap leave nothing to finish", "UFBD", Kind::NoRecordForOneFile, {}, 162},
      {"the new file is on the disk before it replaces the old one", "UFBD", Kind::StepsInOrder},
      // A one-file swap's steps: before the replace the old file stays live
      // and the new file this run made is removed, after it the packed one is.
      {"flush of the new file", "F", Kind::Step, {HostCall::FlushFile, "FILES44N.DAT", -1}, 101, 101, false, Live::Old},
      {"close of the new file", "F", Kind::Step, {HostCall::Close, "FILES44N.DAT", -1}, 6, 6, false, Live::Old},
      {"the check's read of the old file again (through its handle)", "F", Kind::Step,
       {HostCall::ReadAt, "FILES44.DAT", -1}, 161, 161, false, Live::Old},
      {"close of the old file", "F", Kind::Step, {HostCall::Close, "FILES44.DAT", -1}, 6, 6, false, Live::Old},
      {"replace of the old file", "F", Kind::Step, {HostCall::Replace, "FILES44N.DAT", -1}, 5, 5, false, Live::Old},
      {"flush of the directory after the replace", "F", Kind::Step, {HostCall::FlushDirectory, "", -1}, 162, 162,
       false, Live::Packed},
      {"an entry changed under the job", "F", Kind::ChangedUnderTheJob, {}, 0, 100, false, Live::Old},
      // M's swap: until the record is there the old base and users stay in
      // place; from the record on the next run finishes the swap.
      {"flush of the new header file", "M", Kind::Step, {HostCall::FlushFile, "HEADER.DAT", 1}, 101, 101, false,
       Live::Old},
      {"flush of the new text file", "M", Kind::Step, {HostCall::FlushFile, "MSG.DAT", 1}, 101, 101, false, Live::Old},
      {"flush of the new user file", "M", Kind::Step, {HostCall::FlushFile, "USER44N.DAT", 1}, 101, 101, false,
       Live::Old},
      {"close of the new header file", "M", Kind::Step, {HostCall::Close, "HEADER.DAT", -1}, 5, 5, false, Live::Old},
      // Until the first delete of the swap, a stop (the record's own
      // writes among them) undoes the run, the record first: the tree as
      // the run found it.
      {"write of the record (a quota reached)", "M", Kind::Step, {HostCall::WriteAt, Record, 1}, 101, 101, false,
       Live::Old},
      {"flush of the record", "M", Kind::Step, {HostCall::FlushFile, Record, 1}, 101, 101, false, Live::Old},
      {"close of the record", "M", Kind::Step, {HostCall::Close, Record, 1}, 5, 5, false, Live::Old},
      {"the check's read of the old user file again (through its handle)", "M", Kind::Step,
       {HostCall::ReadAt, "USER44.DAT", -1}, 161, 161, false, Live::Old},
      {"close of the old user file", "M", Kind::Step, {HostCall::Close, "USER44.DAT", -1}, 5, 5, false, Live::Old},
      {"flush of the directory after the record", "M", Kind::Step, {HostCall::FlushDirectory, "", 1}, CodeWriteFault,
       CodeWriteFault, false, Live::Old},
      {"delete of the old header file", "M", Kind::Step, {HostCall::Delete, "HEADER44.DAT", -1}, 5, 5, true},
      {"delete of the old text file", "M", Kind::Step, {HostCall::Delete, "MSG44.DAT", -1}, 5, 5, true},
      {"delete of the old user file", "M", Kind::Step, {HostCall::Delete, "USER44.DAT", -1}, 5, 5, true},
      {"flush of the directory after the deletes", "M", Kind::Step, {HostCall::FlushDirectory, "", 2},
       CodeWriteFault, CodeWriteFault, true},
      {"rename of the new header file", "M", Kind::Step, {HostCall::Rename, "HEADER.DAT", -1}, 5, 5, true},
      {"rename of the new text file", "M", Kind::Step, {HostCall::Rename, "MSG.DAT", -1}, 5, 5, true},
      {"rename of the new user file", "M", Kind::Step, {HostCall::Rename, "USER44N.DAT", -1}, 5, 5, true},
      {"flush of the directory after the renames", "M", Kind::Step, {HostCall::FlushDirectory, "", 3},
       CodeWriteFault, CodeWriteFault, true},
      {"delete of the record", "M", Kind::Step, {HostCall::Delete, Record, -1}, 5, 5, true},
      {"flush of the directory after the record's delete", "M", Kind::Step, {HostCall::FlushDirectory, "", 4},
       CodeWriteFault, CodeWriteFault, false, Live::Packed},
  };
  return rows;
}

// The number of the call the step names in a clean run's calls; 0 for none.
int64_t NumberOf(const Step& step, const std::vector<Call>& calls) {
  std::vector<int64_t> found;
  for (const Call& call : calls)
    if (call.Kind == step.Kind && (step.Name.empty() || call.Name == step.Name)) found.push_back(call.Number);
  const int64_t count = static_cast<int64_t>(found.size());
  const int64_t index = step.Nth > 0 ? step.Nth - 1 : count + step.Nth;
  return index >= 0 && index < count ? found[static_cast<size_t>(index)] : 0;
}

// --- A database that changes under the job ---

bool NewFileMade = false;

int CreateEmptyNoting(std::string_view path, HostHandle model, HostHandle* handle) {
  NewFileMade = true;
  return MemoryVolumeServices().CreateEmpty(path, model, handle);
}
// Once the new file exists, every whole entry read back (alone or in a run
// of whole entries of a few KiB) names another file (the first letter of its
// name after the last backslash of its path), as if a node had changed the
// database under the job.
int ReadAtChanging(HostHandle handle, int64_t position, void* buffer, int32_t count, int32_t* transferred) {
  constexpr int EntrySize = 170;
  const int code = MemoryVolumeServices().ReadAt(handle, position, buffer, count, transferred);
  const bool entries = position % EntrySize == 0 && count % EntrySize == 0 && count <= 4096;
  if (!NewFileMade || !entries || code != 0) return code;
  for (int32_t at = 0; at < count; at += EntrySize) {
    char* entry = static_cast<char*>(buffer) + at;
    int name = 0;
    for (int i = 1; i < EntrySize && entry[i] != '\0'; ++i)
      if (entry[i] == '\\') name = i + 1;
    if (name > 0) entry[name] = '!';
  }
  return code;
}

const HostServices& ChangingMemory() {
  static HostServices host = [] {
    HostServices changing = MemoryVolumeServices();
    changing.CreateEmpty = CreateEmptyNoting;
    changing.ReadAt = ReadAtChanging;
    return changing;
  }();
  return host;
}

// --- The test ---

class Swap : public ::testing::TestWithParam<char> {
 protected:
  void SetUp() override { previous_ = &ActiveHostServices(); }
  void TearDown() override {
    FaultHostObserve(nullptr);
    UseHostServices(*previous_);
  }
  const HostServices* previous_ = nullptr;
};

void EveryCallFailing(char job, const Row& row, const CleanRun& clean) {
  int packedLive = 0;
  for (int64_t n = 1; n <= clean.CallCount; ++n) {
    SCOPED_TRACE("host call " + std::to_string(n) + " of " + std::to_string(clean.CallCount) + " fails");
    const Stopped stopped = RunWithFault(job, n, row.Inject, MemoryVolumeServices());
    // A failure while an old file is being opened shows as the file not
    // being open; every other one is reported with its own code.
    EXPECT_TRUE(stopped.Code == row.Inject || stopped.Code == 103) << stopped.Code;
    EXPECT_TRUE(e2e::IsRunTimeReport(stopped.Screen, stopped.Code)) << stopped.Screen;
    const Tree live = LiveOf(stopped.Left, job);
    const bool oldKept = live == LiveOf(Sample(), job);
    const bool packDone = live == LiveOf(clean.Packed, job) && !AnyWorkFileIn(stopped.Left, job);
    if (row.What == Kind::EveryCallFails) {
      EXPECT_TRUE(oldKept || packDone || stopped.RecordLeft);
    }
    if (row.What == Kind::EveryCallRefused && !stopped.RecordLeft) {
      EXPECT_TRUE(oldKept || live == LiveOf(clean.Packed, job));
    }
    if (row.What == Kind::NoRecordForOneFile) {
      EXPECT_EQ(stopped.Left.count(Record), 0u);
      // The work file this run made goes with the stop, or took the live name.
      EXPECT_FALSE(AnyWorkFileIn(stopped.Left, job));
      EXPECT_TRUE(oldKept || live == LiveOf(clean.Packed, job));
      if (live == LiveOf(clean.Packed, job) && stopped.Code == row.Inject) ++packedLive;
    }
    ExpectTheNextRunFinishes(job, stopped, clean);
  }
  // The flush of the directory after the replace.
  if (row.What == Kind::NoRecordForOneFile) {
    EXPECT_GE(packedLive, 1);
  }
}

void StepsInOrder(char job, const CleanRun& clean) {
  const JobFiles& files = FilesOf(job);
  // The calls on file handles and names; the reads, writes and opens of the
  // pack are passed over.
  std::vector<std::string> steps;
  for (const Call& call : clean.Calls) {
    if (call.Kind == HostCall::ReadAt || call.Kind == HostCall::WriteAt || call.Kind == HostCall::OpenExisting ||
        call.Kind == HostCall::CreateEmpty || call.Kind == HostCall::SizeOf || call.Kind == HostCall::FindFirst)
      continue;
    EXPECT_NE(call.Name, Record);
    std::string step = std::string(HostCallName(call.Kind)) + " " + call.Name;
    if (!call.Target.empty()) step += " " + call.Target;
    steps.push_back(step);
  }
  // The new file flushed and closed; the old file read again by the check
  // before the swap (its stamps, just made, cannot tell a write) through
  // its one handle, then closed; the one replace of the live name and the
  // flush of the directory.
  const std::string live = files.Live[0];
  const std::string work = files.Work[0];
  const std::vector<std::string> expected{"FlushFile " + work, "Close " + work, "Close " + live,
                                          "Replace " + work + " " + live, "FlushDirectory " + live};
  ASSERT_GE(steps.size(), expected.size());
  const std::vector<std::string> last(steps.end() - static_cast<std::ptrdiff_t>(expected.size()), steps.end());
  EXPECT_EQ(last, expected);
  // A pack of one file makes no record of its run.
  EXPECT_EQ(clean.Packed.count(Record), 0u);
}

void OneStepFailing(char job, const Row& row, const CleanRun& clean, const HostServices& base, int64_t call) {
  const Stopped stopped = RunWithFault(job, call, row.Inject, base);
  EXPECT_EQ(stopped.Code, row.Exit);
  ExpectShownThenReport(stopped, clean);
  EXPECT_EQ(stopped.RecordLeft, row.RecordLeft);
  EXPECT_EQ(stopped.Left.count(Record) != 0, row.RecordLeft);
  // Without a record, the work files this run made are gone with the stop.
  if (!row.RecordLeft) {
    EXPECT_FALSE(AnyWorkFileIn(stopped.Left, job));
  }
  if (row.LiveAfter == Live::Old) {
    EXPECT_EQ(Differing(LiveOf(stopped.Left, job), LiveOf(Sample(), job)), Names{});
  }
  if (row.LiveAfter == Live::Packed) {
    EXPECT_EQ(Differing(LiveOf(stopped.Left, job), LiveOf(clean.Packed, job)), Names{});
  }
  ExpectTheNextRunFinishes(job, stopped, clean);
}

TEST_P(Swap, EveryRowOfItsJob) {
  const char job = GetParam();
  const CleanRun clean = CleanRunOf(job);
  ASSERT_NE(LiveOf(clean.Packed, job), LiveOf(Sample(), job)) << "the sample gives the job nothing to pack";
  for (const Row& row : Rows()) {
    if (row.Jobs.find(job) == std::string::npos) continue;
    SCOPED_TRACE(row.Name);
    switch (row.What) {
      case Kind::EveryCallFails:
      case Kind::EveryCallRefused:
      case Kind::NoRecordForOneFile: EveryCallFailing(job, row, clean); break;
      case Kind::StepsInOrder: StepsInOrder(job, clean); break;
      case Kind::Step: {
        const int64_t call = NumberOf(row.At, clean.Calls);
        ASSERT_NE(call, 0) << "no such step in a clean run";
        OneStepFailing(job, row, clean, MemoryVolumeServices(), call);
        break;
      }
      case Kind::ChangedUnderTheJob:
        NewFileMade = false;
        // No call fails: the number is past the run's last call.
        OneStepFailing(job, row, clean, ChangingMemory(), clean.CallCount * 2 + 1);
        NewFileMade = false;
        break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryJob, Swap, ::testing::Values('U', 'M', 'F', 'B', 'D'),
                         [](const ::testing::TestParamInfo<char>& info) { return std::string(1, info.param); });

}  // namespace
