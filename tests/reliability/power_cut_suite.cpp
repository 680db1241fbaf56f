// Power cuts. The kill suites stop the process, but the page cache survives
// a kill: what the program wrote is on the disk all the same. A power cut
// or a kernel crash loses whatever the file system had not made durable.
// This suite runs each job variant once in this process over the power-cut
// host (support/hosts/power_cut_host.h), which logs what a journaling file
// system would still have to write, and then, for a cut after every counted
// call, takes every state the model says the disk may be left in:
//  - the promises of a stop hold on it (the complete old data or the
//    complete result is on disk; no other job's file is touched);
//  - M's set is never live as a mix of old and new files, and a pack of one
//    file never leaves a record nor its file missing;
//  - a cut after the run ended with 0 leaves exactly the clean result;
//  - the same command run again on it keeps the promises of a run after a
//    stop (exit 0 only with a complete result in place).
// KESTRUM_RELIABILITY=full adds more seeded mixed states at every cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "driver/program.h"
#include "platform/host.h"
#include "records/run_record.h"
#include "support/hosts/memory_volume.h"
#include "reliability/trials.h"
#include "support/e2e.h"
#include "support/hosts/power_cut_host.h"

namespace reliability {
namespace {

constexpr std::string_view DataPrefix = "/DATA/";
constexpr std::string_view DiskPrefix = "/DISK/";

// The short form checks the systematic states and a few mixed ones at every
// cut; the full form many more mixed ones.
int SamplesPerCut() {
  const char* mode = std::getenv("KESTRUM_RELIABILITY");
  return mode != nullptr && std::string(mode) == "full" ? 512 : 32;
}

HostDate LocalToday() {
  const std::time_t now = std::time(nullptr);
  const std::tm local = *std::localtime(&now);
  return HostDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

// The memory host's tree for a data directory: the files under /DATA and
// the disk that drive C: names under /DISK.
powercut::Tree TreeOfData(const Files& data) {
  powercut::Tree tree{{std::string(DataPrefix), ""}, {std::string(DiskPrefix), ""}};
  for (const auto& [name, bytes] : data) tree[std::string(DataPrefix) + name] = bytes;
  for (const auto& [name, bytes] : RichDisk()) tree[std::string(DiskPrefix) + name] = bytes;
  return tree;
}

// The data directory of a tree, named as the trials name it.
Files DataOfTree(const powercut::Tree& tree) {
  Files files;
  for (const auto& [path, bytes] : tree) {
    if (path.compare(0, DataPrefix.size(), DataPrefix) != 0 || path.size() == DataPrefix.size()) continue;
    const std::string name = path.substr(DataPrefix.size());
    const size_t slash = name.find('/');
    if (slash == std::string::npos) files[name] = bytes;
    else if (slash + 1 == name.size()) files[name] = "";  // a directory in the data directory
  }
  return files;
}

// Runs the variant's command in this process on the tree, over the
// power-cut host or the memory host alone.
TrialRun RunInMemory(const JobVariant& variant, const powercut::Tree& tree, bool overModel) {
  powercut::LoadTree(tree);
  MemoryVolumeMapDrive('C', DiskPrefix.substr(0, DiskPrefix.size() - 1));
  MemoryVolumeSetToday(LocalToday());
  if (overModel) powercut::PowerCutHostReset();
  UseHostServices(overModel ? powercut::PowerCutHostServices() : MemoryVolumeServices());
  std::vector<std::string> arguments{"kestrum", "P\\DATA\\"};
  for (const std::string& word : CommandOf(variant)) arguments.push_back(word);
  // The swap's own states: no generation kept.
  arguments.push_back("--keep=0");
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  TrialRun run;
  run.ExitCode = RunProgram(static_cast<int>(arguments.size()), argv.data());
  UseHostServices(RealHostServices());
  run.Output = WithTheDataDirectoryNamedAlike(MemoryVolumeConsole(), "\\DATA\\");
  run.After = DataOfTree(powercut::MemoryTree());
  return run;
}

std::string DescribeCut(int64_t cut, const std::vector<powercut::CallNote>& calls) {
  if (cut == 0) return "power cut before the first call";
  const powercut::CallNote& call = calls[static_cast<size_t>(cut - 1)];
  return "power cut after call " + std::to_string(cut) + " (" + call.Name + " " + call.Path + ")";
}

// What the set of the variant's job holds under its live names in a state a
// cut leaves: M's set is never live as a mix of old and new files (a name
// that is not there mixes nothing), and a pack of one file never leaves a
// record, nor a state without its file live.
void CheckTheSet(const JobVariant& variant, const CleanRun& clean, const Files& after, const std::string& where,
                 std::vector<std::string>& violations) {
  const FileSet* set = FileSetOfJob(variant.Name[0]);
  ASSERT_NE(set, nullptr) << variant.Name;
  const Files& old = DataOf(variant);
  bool oldOnly = false;
  bool newOnly = false;
  // A live name as a tree spells it (the data may spell it otherwise).
  const auto spelt = [](const Files& files, std::string_view name) {
    for (auto it = files.begin(); it != files.end(); ++it)
      if (it->first.size() == name.size() &&
          std::equal(name.begin(), name.end(), it->first.begin(), [](char a, char b) { return a == std::toupper(b); }))
        return it;
    return files.end();
  };
  for (int i = 0; i < set->Count; ++i) {
    const std::string_view live = set->Members[i].LiveName;
    const auto found = spelt(after, live);
    const auto before = spelt(old, live);
    if (found == after.end()) {
      if (set->Count == 1 && before != old.end())
        violations.push_back(variant.Name + ", " + where + ": " + before->first + " is not live");
      continue;
    }
    const auto result = spelt(clean.After, live);
    const bool isOld = before != old.end() && before->second == found->second;
    const bool isNew = clean.ExitCode == 0 && result != clean.After.end() && result->second == found->second;
    oldOnly = oldOnly || (isOld && !isNew);
    newOnly = newOnly || (isNew && !isOld);
  }
  if (oldOnly && newOnly) violations.push_back(variant.Name + ", " + where + ": the set is live as a mix of old and new files");
  if (set->Count == 1 && HoldsWholeRecord(after))
    violations.push_back(variant.Name + ", " + where + ": a pack of one file left a record for the next run");
}

struct Figures {
  int64_t Calls = 0;
  int64_t States = 0;        // states checked, summed over the cuts
  int64_t SecondRuns = 0;    // second runs made (equal trees once)
  int64_t SecondDone = 0;    // of those, ended with 0
  int64_t Heals = 0;         // second runs that found a whole record, run over the model
  int64_t HealCuts = 0;      // cuts at the calls of those heals
  int64_t HealStates = 0;    // states those cuts leave
  int64_t ThirdRuns = 0;     // runs after them (equal trees once)
  int64_t ThirdDone = 0;
  int64_t Violations = 0;
};

// The run after a stop that left a whole record heals first. It runs here
// over the model, is cut at every call of its heal (up to the directory
// flush after the record's delete) and at each state the cut leaves, the
// same command runs a third time: it must end as a clean run would, as the
// second run must (CheckRunAgain).
void CutEveryHeal(const JobVariant& variant, const CleanRun& clean, const std::map<Files, powercut::Tree>& healed,
                  Figures& figures, std::vector<std::string>& violations) {
  std::map<Files, TrialRun> thirdRuns;
  for (const auto& [files, tree] : healed) {
    ++figures.Heals;
    const TrialRun second = RunInMemory(variant, tree, true);
    const std::vector<powercut::Event> log = powercut::PowerCutHostLog();
    const std::vector<powercut::CallNote> calls = powercut::PowerCutHostCalls();
    powercut::DiskModel model = powercut::PowerCutHostStart();
    int64_t healEnd = 0;
    for (size_t k = 0; k + 1 < calls.size() && healEnd == 0; ++k)
      if (calls[k].Name == "Delete" && FileNameOf(calls[k].Path) == "KESTRUM.RUN") healEnd = calls[k + 1].Number;
    if (healEnd == 0) {
      violations.push_back(variant.Name + ": a run on a whole record made no heal: " + second.Output);
      continue;
    }
    size_t next = 0;
    for (int64_t cut = 0; cut <= healEnd; ++cut) {
      ++figures.HealCuts;
      while (next < log.size() && log[next].Call <= cut) powercut::ApplyEvent(model, log[next++]);
      powercut::CutChoices choices;
      choices.Samples = SamplesPerCut();
      choices.Seed = static_cast<uint64_t>(cut) * 104729 + files.size();
      for (const powercut::CutState& state : powercut::StatesAfterCut(model, choices)) {
        ++figures.HealStates;
        TrialFacts facts;
        facts.Kind = TrialKind::Kill;
        facts.Description = "the heal " + DescribeCut(cut, calls) + ", " + state.Description;
        TrialRun cutRun;
        cutRun.ExitCode = 128 + 9;
        cutRun.After = DataOfTree(state.Files);
        for (const std::string& broken : CheckTrial(clean, facts, cutRun)) violations.push_back(broken);
        CheckTheSet(variant, clean, cutRun.After, facts.Description, violations);
        auto found = thirdRuns.find(cutRun.After);
        if (found == thirdRuns.end()) {
          found = thirdRuns.emplace(cutRun.After, RunInMemory(variant, state.Files, false)).first;
          ++figures.ThirdRuns;
          if (found->second.ExitCode == 0) ++figures.ThirdDone;
        }
        for (const std::string& broken : CheckRunAgain(clean, facts, cutRun, found->second))
          violations.push_back(broken);
      }
    }
  }
}

class PowerCutSuite : public testing::TestWithParam<JobVariant> {};

TEST_P(PowerCutSuite, EveryStateACutMayLeaveKeepsThePromisesAndSoDoesTheNextRun) {
  const JobVariant& variant = GetParam();
  const CleanRun clean = RunClean(variant, KESTRUM_FAULTY_BINARY);
  const auto started = std::chrono::steady_clock::now();

  // The run over the model must be the run of the shipped binary.
  const TrialRun logged = RunInMemory(variant, TreeOfData(DataOf(variant)), true);
  ASSERT_EQ(logged.ExitCode, clean.ExitCode);
  ASSERT_EQ(logged.Output, clean.Output);
  ASSERT_TRUE(logged.After == clean.After) << ChangedNames(clean.After, logged.After);
  const std::vector<powercut::Event> log = powercut::PowerCutHostLog();
  const std::vector<powercut::CallNote> calls = powercut::PowerCutHostCalls();
  powercut::DiskModel model = powercut::PowerCutHostStart();

  Figures figures;
  figures.Calls = static_cast<int64_t>(calls.size());
  std::vector<std::string> violations;
  std::map<Files, TrialRun> secondRuns;
  std::map<Files, powercut::Tree> healed;  // the states the next run heals, by their data directory
  size_t next = 0;
  for (int64_t cut = 0; cut <= figures.Calls; ++cut) {
    while (next < log.size() && log[next].Call <= cut) powercut::ApplyEvent(model, log[next++]);
    powercut::CutChoices choices;
    choices.Samples = SamplesPerCut();
    choices.Seed = static_cast<uint64_t>(cut) * 7919 + variant.Name.size();
    for (const powercut::CutState& state : powercut::StatesAfterCut(model, choices)) {
      ++figures.States;
      TrialFacts facts;
      facts.Kind = TrialKind::Kill;
      facts.Description = DescribeCut(cut, calls) + ", " + state.Description;
      TrialRun first;
      first.ExitCode = 128 + 9;
      first.After = DataOfTree(state.Files);
      for (const std::string& broken : CheckTrial(clean, facts, first)) violations.push_back(broken);
      CheckTheSet(variant, clean, first.After, facts.Description, violations);
      if (cut == figures.Calls && clean.ExitCode == 0 && first.After != clean.After)
        violations.push_back(variant.Name + ", " + facts.Description +
                             ": the run had ended with 0, but the cut leaves something else than its result:" +
                             ChangedNames(clean.After, first.After));

      if (HoldsWholeRecord(first.After)) healed.emplace(first.After, state.Files);
      auto found = secondRuns.find(first.After);
      if (found == secondRuns.end()) {
        found = secondRuns.emplace(first.After, RunInMemory(variant, state.Files, false)).first;
        ++figures.SecondRuns;
        if (found->second.ExitCode == 0) ++figures.SecondDone;
      }
      for (const std::string& broken : CheckRunAgain(clean, facts, first, found->second))
        violations.push_back(broken);
    }
  }
  CutEveryHeal(variant, clean, healed, figures, violations);
  figures.Violations = static_cast<int64_t>(violations.size());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("power cuts, %s: %lld calls, %lld cuts, %lld states, %lld second runs (%lld done, %lld stopped), "
              "%lld heals cut at %lld calls into %lld states, third runs %lld (%lld done), %lld violations, %.2f s\n",
              variant.Name.c_str(), static_cast<long long>(figures.Calls), static_cast<long long>(figures.Calls + 1),
              static_cast<long long>(figures.States), static_cast<long long>(figures.SecondRuns),
              static_cast<long long>(figures.SecondDone),
              static_cast<long long>(figures.SecondRuns - figures.SecondDone),
              static_cast<long long>(figures.Heals), static_cast<long long>(figures.HealCuts),
              static_cast<long long>(figures.HealStates), static_cast<long long>(figures.ThirdRuns),
              static_cast<long long>(figures.ThirdDone), static_cast<long long>(figures.Violations), seconds);
  EXPECT_GT(figures.States, figures.Calls);
  for (size_t i = 0; i < violations.size() && i < 20; ++i) ADD_FAILURE() << violations[i];
  EXPECT_TRUE(violations.empty()) << violations.size() << " violations";
}

// M writes its new user file whole under a work name and swaps it in with
// the message base, so whatever a cut leaves, the user file under its name
// is the old one or the new one, whole: never a record torn between the two
// (a rewrite in place could tear the last-read field of users 140 and 142,
// where 512-byte blocks end inside it), and never an old file beside a new
// message base or the other way round.
TEST(PowerCutUsers, TheUserFileIsOldOrNewWholeAtEveryCut) {
  constexpr size_t UserSize = 255;
  constexpr size_t Users = 143;
  constexpr size_t Field = 138;  // column 139
  constexpr size_t FieldWidth = 5;
  Files data = RichDataDirectory();
  std::string user = data.at("USER44.DAT").substr(UserSize, UserSize);  // a recent caller
  user.replace(Field, FieldWidth, "00008");                               // read up to message 8
  std::string users = e2e::CountRecord(static_cast<int>(UserSize), std::to_string(Users));
  for (size_t i = 0; i < Users; ++i) users += user;
  data["USER44.DAT"] = users;
  const JobVariant variant{"M", JobKind::Messages, {}};

  const TrialRun logged = RunInMemory(variant, TreeOfData(data), true);
  ASSERT_EQ(logged.ExitCode, 0) << logged.Output;
  const std::string newUsers = logged.After.at("USER44.DAT");
  ASSERT_NE(newUsers, users);
  const std::string newHeaders = logged.After.at("HEADER44.DAT");
  const std::vector<powercut::Event> log = powercut::PowerCutHostLog();
  const int64_t calls = static_cast<int64_t>(powercut::PowerCutHostCalls().size());
  powercut::DiskModel model = powercut::PowerCutHostStart();
  size_t next = 0;
  int64_t states = 0;
  for (int64_t cut = 0; cut <= calls; ++cut) {
    while (next < log.size() && log[next].Call <= cut) powercut::ApplyEvent(model, log[next++]);
    for (const powercut::CutState& state : powercut::StatesAfterCut(model, {8, static_cast<uint64_t>(cut)})) {
      ++states;
      const Files files = DataOfTree(state.Files);
      const auto live = files.find("USER44.DAT");
      if (live != files.end()) {
        ASSERT_TRUE(live->second == users || live->second == newUsers) << "cut " << cut << ", " << state.Description;
      } else {
        ASSERT_TRUE(HoldsWholeRecord(files) && files.count("USER44N.DAT") && files.at("USER44N.DAT") == newUsers)
            << "cut " << cut << ", " << state.Description;
      }
      // The users move to the new numbering with the base, not before.
      const auto headers = files.find("HEADER44.DAT");
      if (live != files.end() && live->second == newUsers && !HoldsWholeRecord(files)) {
        ASSERT_TRUE(headers != files.end() && headers->second == newHeaders) << "cut " << cut << ", " << state.Description;
      }
    }
  }
  EXPECT_GT(states, calls);
}

// --- A first night with the default: the generation ---

// The data directory of a tree at every depth ("KESTRUM.OLD/U/0001/USER44.DAT").
Files DeepDataOfTree(const powercut::Tree& tree) {
  Files files;
  for (const auto& [path, bytes] : tree)
    if (path.compare(0, DataPrefix.size(), DataPrefix) == 0 && path.size() > DataPrefix.size())
      files[path.substr(DataPrefix.size())] = bytes;
  return files;
}

// The words after the data path, run in this process on the tree; no --keep added.
TrialRun RunWordsInMemory(const std::vector<std::string>& words, const powercut::Tree& tree, bool overModel) {
  powercut::LoadTree(tree);
  MemoryVolumeMapDrive('C', DiskPrefix.substr(0, DiskPrefix.size() - 1));
  MemoryVolumeSetToday(LocalToday());
  if (overModel) powercut::PowerCutHostReset();
  UseHostServices(overModel ? powercut::PowerCutHostServices() : MemoryVolumeServices());
  std::vector<std::string> arguments{"kestrum", "P\\DATA\\"};
  arguments.insert(arguments.end(), words.begin(), words.end());
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  TrialRun run;
  run.ExitCode = RunProgram(static_cast<int>(arguments.size()), argv.data());
  UseHostServices(RealHostServices());
  run.Output = WithTheDataDirectoryNamedAlike(MemoryVolumeConsole(), "\\DATA\\");
  run.After = DeepDataOfTree(powercut::MemoryTree());
  return run;
}

// The live files of the job's set in a data directory.
Files LiveSet(char job, const Files& data) {
  const FileSet* set = FileSetOfJob(job);
  Files live;
  for (int i = 0; i < set->Count; ++i) {
    const std::string name(set->Members[i].LiveName);
    const auto found = data.find(name);
    if (found != data.end()) live[name] = found->second;
  }
  return live;
}

// The files of the set's last generation (KESTRUM.OLD/<job>/NNNN/), by name.
Files LastGeneration(char job, const Files& data) {
  const std::string folder = std::string("KESTRUM.OLD/") + job + "/";
  std::string last;
  for (const auto& [name, bytes] : data) {
    if (name.compare(0, folder.size(), folder) != 0 || name.size() != folder.size() + 5 || name.back() != '/') continue;
    last = std::max(last, name);
  }
  Files files;
  for (const auto& [name, bytes] : data)
    if (!last.empty() && name.compare(0, last.size(), last) == 0 && name.size() > last.size()) files[name.substr(last.size())] = bytes;
  return files;
}

// A first night with the default keep: at every cut and in every state the
// model allows, --heal ends with 0 and the set from before the pack is
// live, or the result is live and the set from before is the last
// generation. The generation's links and manifest are entries of its own
// folder, its number an entry of the set's folder: a cut that keeps the
// swap loses them unless both were flushed before it.
struct FileSystem {
  JobVariant Variant;
  bool Ordered;  // a journal in order, or nothing ordered between flushes
};

class PowerCutNights : public testing::TestWithParam<FileSystem> {};

TEST_P(PowerCutNights, AtEveryCutTheSetFromBeforeIsLiveOrItsLastGeneration) {
  const JobVariant& variant = GetParam().Variant;
  const char job = variant.Name[0];
  const std::vector<std::string> words = CommandOf(variant);
  const TrialRun logged = RunWordsInMemory(words, TreeOfData(DataOf(variant)), true);
  ASSERT_EQ(logged.ExitCode, 0) << logged.Output;
  const Files before = LiveSet(job, DataOf(variant));
  const Files result = LiveSet(job, logged.After);
  ASSERT_EQ(LastGeneration(job, logged.After).size(), before.size() + 1) << "the pack kept its set and a manifest";
  const std::vector<powercut::Event> log = powercut::PowerCutHostLog();
  const std::vector<powercut::CallNote> calls = powercut::PowerCutHostCalls();
  powercut::DiskModel model = powercut::PowerCutHostStart();
  model.Ordered = GetParam().Ordered;
  std::vector<std::string> violations;
  std::map<Files, std::string> checked;
  int64_t states = 0;
  size_t next = 0;
  for (int64_t cut = 0; cut <= static_cast<int64_t>(calls.size()); ++cut) {
    while (next < log.size() && log[next].Call <= cut) powercut::ApplyEvent(model, log[next++]);
    powercut::CutChoices choices;
    choices.Samples = SamplesPerCut();
    choices.Seed = static_cast<uint64_t>(cut) * 7919 + 3;
    for (const powercut::CutState& state : powercut::StatesAfterCut(model, choices)) {
      ++states;
      const Files left = DeepDataOfTree(state.Files);
      auto found = checked.find(left);
      if (found == checked.end()) {
        const TrialRun healed = RunWordsInMemory({"--heal"}, state.Files, false);
        std::string broken;
        const Files live = LiveSet(job, healed.After);
        if (healed.ExitCode != 0) broken = "--heal ended with " + std::to_string(healed.ExitCode) + ": " + healed.Output;
        else if (live != before && live != result) broken = "the live set is neither the old nor the packed one:" + ChangedNames(before, live);
        else if (live != before) {
          Files kept = LastGeneration(job, healed.After);
          kept.erase("MANIFEST.TXT");
          if (kept != before)
            broken = "the packed set is live and the set from before is not the last generation:" + ChangedNames(before, kept);
        }
        found = checked.emplace(left, broken).first;
      }
      if (!found->second.empty())
        violations.push_back(variant.Name + ", " + DescribeCut(cut, calls) + ", " + state.Description + ": " + found->second);
    }
  }
  std::printf("power cuts with a generation (%s), %s: %zu calls, %lld states, %zu healed, %zu violations\n",
              GetParam().Ordered ? "a journal in order" : "nothing ordered", variant.Name.c_str(), calls.size(),
              static_cast<long long>(states), checked.size(), violations.size());
  for (size_t i = 0; i < violations.size() && i < 20; ++i) ADD_FAILURE() << violations[i];
  EXPECT_TRUE(violations.empty()) << violations.size() << " violations";
}

std::vector<FileSystem> EveryFileSystem() {
  std::vector<FileSystem> cases;
  for (const JobVariant& variant : OneVariantPerJob())
    for (bool ordered : {true, false}) cases.push_back({variant, ordered});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(FirstNight, PowerCutNights, testing::ValuesIn(EveryFileSystem()),
                         [](const testing::TestParamInfo<FileSystem>& info) {
                           std::string name;
                           for (char c : info.param.Variant.Name) name += c == ' ' ? '_' : c;
                           return name + (info.param.Ordered ? "_journal_in_order" : "_nothing_ordered");
                         });

std::vector<JobVariant> EveryVariant() {
  std::vector<JobVariant> variants = AllVariants();
  for (const JobVariant& refused : RefusedVariants()) variants.push_back(refused);
  return variants;
}

std::string VariantTestName(const testing::TestParamInfo<JobVariant>& info) {
  std::string name;
  for (char c : info.param.Name) name += c == ' ' ? '_' : c;
  return name;
}

INSTANTIATE_TEST_SUITE_P(Jobs, PowerCutSuite, testing::ValuesIn(EveryVariant()), VariantTestName);

}  // namespace
}  // namespace reliability
