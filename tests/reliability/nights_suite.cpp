// The nights suite: the kill and fault trials of the fault suite, on the
// pack with its generation as a night runs it. For every job (the short
// form: U, M K, F K, B, D; the full one every variant) it runs
//  - the pack with --keep=0 and with the default (one generation), on a
//    first night (no KESTRUM.OLD yet) and on a later night (a generation of
//    an earlier pack there, so the pack prunes);
//  - --undo of the last pack;
// each killed at a counted call or with one of its calls failed, on a data
// directory of its own that stays as the trial left it (links and all).
// Then, as the board's start-up and the next night would:
//  1. `--heal` ends with 0, and the live set is whole: the set from before
//     the run or the run's result;
//  2. the set the run was replacing is still live or, with a generation
//     kept, it is the last generation, whole (its files match its
//     MANIFEST.TXT), and `--undo` puts it back byte for byte; an --undo's
//     own generation (the set it was putting back) is live or the last
//     generation the same way;
//  3. the next night's pack ends with 0 and prunes only as --keep says:
//     with 0, KESTRUM.OLD as the night found it; with 1, one generation,
//     the set the heal left live;
//  4. a stop whose line says "nothing was changed" left every entry as it
//     was, KESTRUM.OLD included.
// The short form kills after every call (and before the first) of U and M
// and after every fourth call of the others, and fails each call once with
// one error; KESTRUM_RELIABILITY=full kills before and after every call of
// every variant and fails each call with every error it can meet.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "reliability/trials.h"
#include "support/e2e.h"
#include "support/hosts/fault_host.h"
#include "support/process.h"
#include "util/crc32c.h"

namespace reliability {
namespace {

namespace fs = std::filesystem;

bool FullForm() {
  const char* mode = std::getenv("KESTRUM_RELIABILITY");
  return mode != nullptr && std::string(mode) == "full";
}

// --- A data directory that lives through several runs ---

// Every entry below the data directory by its relative path ("KESTRUM.OLD/U/
// 0001/USER44.DAT"); a folder with a trailing "/" and empty bytes.
Files DeepTree(const fs::path& directory) {
  Files tree;
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    const std::string name = fs::relative(entry.path(), directory).generic_string();
    if (entry.is_directory()) tree[name + "/"] = "";
    else tree[name] = e2e::ReadFile(entry.path());
  }
  return tree;
}

// The names that are one file under several names, as "A=B" lines: a state
// in which a kept file is a link of a live one is not the state in which it
// is a copy.
std::string LinksIn(const fs::path& directory) {
  std::vector<fs::path> linked;
  for (const auto& entry : fs::recursive_directory_iterator(directory))
    if (entry.is_regular_file() && fs::hard_link_count(entry.path()) > 1) linked.push_back(entry.path());
  std::sort(linked.begin(), linked.end());
  std::string links;
  for (size_t i = 0; i < linked.size(); ++i)
    for (size_t j = i + 1; j < linked.size(); ++j)
      if (fs::equivalent(linked[i], linked[j]))
        links += fs::relative(linked[i], directory).generic_string() + "=" +
                 fs::relative(linked[j], directory).generic_string() + "\n";
  return links;
}

struct State {
  Files Tree;
  std::string Links;
  bool operator<(const State& other) const {
    return Tree != other.Tree ? Tree < other.Tree : Links < other.Links;
  }
};

class Place {
 public:
  Place() : root_(e2e::MakeTempDirectory("kestrum-night-")) {
    fs::create_directories(Data());
    for (const auto& [name, bytes] : RichDisk()) {
      fs::create_directories((Disk() / name).parent_path());
      e2e::WriteFile(Disk() / name, bytes);
    }
  }
  ~Place() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;

  fs::path Data() const { return root_ / "data"; }
  fs::path Disk() const { return root_ / "disk"; }
  fs::path Trace() const { return root_ / "trace"; }
  State Now() const { return {DeepTree(Data()), LinksIn(Data())}; }

  void LayOut(const Files& tree) {
    for (const auto& [name, bytes] : tree) {
      const fs::path path = Data() / name;
      if (!name.empty() && name.back() == '/') {
        fs::create_directories(path);
        continue;
      }
      fs::create_directories(path.parent_path());
      e2e::WriteFile(path, bytes);
    }
  }

  // A copy of another place's data directory, links within it kept.
  void CopyFrom(const Place& other) {
    fs::remove_all(Data());
    e2e::ProcessRequest copy;
    copy.Argv = {"/bin/cp", "-a", other.Data().string(), Data().string()};
    const e2e::ProcessResult copied = e2e::RunProcess(copy);
    if (copied.ExitCode != 0) throw std::runtime_error("cp -a failed: " + copied.Errors);
  }

  // The binary on this data directory: "P<data>/" then the words, with
  // the fault (KESTRUM_FAULT) where one is given; no --keep is added.
  TrialRun Run(const std::string& binary, const std::vector<std::string>& words, const std::string& fault = "") {
    std::error_code ignored;
    fs::remove(Trace(), ignored);
    e2e::ProcessRequest process;
    process.Argv = {binary, "P" + Data().string() + "/"};
    process.Argv.insert(process.Argv.end(), words.begin(), words.end());
    process.Environment = {{"KESTRUM_DRIVE_C", Disk().string()}, {"KESTRUM_FAULT_TRACE", Trace().string()}};
    if (fault.empty()) process.Unset = {"KESTRUM_FAULT"};
    else process.Environment["KESTRUM_FAULT"] = fault;
    const e2e::ProcessResult ran = e2e::RunProcess(process);
    TrialRun run;
    run.ExitCode = ran.ExitCode;
    run.Output = WithTheDataDirectoryNamedAlike(ran.Output, Data().string() + "/");
    run.Errors = ran.Errors;
    run.After = DeepTree(Data());
    if (fs::exists(Trace())) run.Trace = e2e::ReadFile(Trace());
    return run;
  }

 private:
  fs::path root_;
};

// --- The cases ---

enum class Night { First, Later };

struct NightCase {
  JobVariant Variant;
  bool Undo = false;      // --undo of the last pack (the default keep)
  bool KeepNone = false;  // --keep=0; else the default, one generation
  Night When = Night::First;
};

std::string CaseName(const NightCase& night) {
  std::string name;
  for (char c : night.Variant.Name) name += c == ' ' ? '_' : c;
  if (night.Undo) return name + "_undo";
  name += night.KeepNone ? "_keep0" : "_keep1";
  return name + (night.When == Night::First ? "_first_night" : "_later_night");
}

void PrintTo(const NightCase& night, std::ostream* out) { *out << CaseName(night); }

std::vector<NightCase> EveryCase() {
  std::vector<NightCase> cases;
  for (const JobVariant& variant : FullForm() ? AllVariants() : OneVariantPerJob()) {
    for (bool keepNone : {true, false})
      for (Night when : {Night::First, Night::Later}) cases.push_back({variant, false, keepNone, when});
    cases.push_back({variant, true, false, Night::Later});
  }
  return cases;
}

std::vector<std::string> NightCommand(const NightCase& night) {
  if (night.Undo) return {night.Variant.Name.substr(0, 1), "--undo"};
  std::vector<std::string> command = reliability::CommandOf(night.Variant);
  if (night.KeepNone) command.push_back("--keep=0");
  return command;
}

bool IsOwned(JobKind kind, const std::string& name) {
  const std::vector<std::string>& owned = NamesOwnedBy(kind);
  return std::find(owned.begin(), owned.end(), name) != owned.end();
}

// The job's live files (its set's live names, as the rich directory spells
// them) in a tree.
Files LiveSetOf(JobKind kind, const Files& tree) {
  Files set;
  for (const std::string& name : NamesOwnedBy(kind)) {
    const bool work = name == "KESTRUM.RUN" || name.find("44N.") != std::string::npos || name == "HEADER.DAT" ||
                      name == "MSG.DAT";
    if (work) continue;
    const auto found = tree.find(name);
    if (found != tree.end()) set[name] = found->second;
  }
  return set;
}

std::string SetFolderOf(const NightCase& night) { return "KESTRUM.OLD/" + night.Variant.Name.substr(0, 1) + "/"; }

// The numbers of the set's generations, and any entry of its folder that is
// not a generation's number.
struct Generations {
  std::vector<std::string> Numbers;  // "0001", ..., in order
  std::vector<std::string> Others;   // work names, strays
};

Generations GenerationsIn(const Files& tree, const std::string& setFolder) {
  Generations found;
  for (const auto& [name, bytes] : tree) {
    if (name.compare(0, setFolder.size(), setFolder) != 0 || name.size() == setFolder.size()) continue;
    const std::string rest = name.substr(setFolder.size());
    const size_t slash = rest.find('/');
    if (slash + 1 != rest.size()) continue;  // deeper, or a file
    const std::string entry = rest.substr(0, slash);
    const bool number = entry.size() == 4 && std::all_of(entry.begin(), entry.end(), [](char c) { return c >= '0' && c <= '9'; });
    (number ? found.Numbers : found.Others).push_back(entry);
  }
  return found;
}

// The files of one generation by their names, and why it is not whole
// (its manifest's check line or a file that does not match it), empty when
// it is.
std::string WholenessOf(const Files& tree, const std::string& folder, Files& files) {
  files.clear();
  for (const auto& [name, bytes] : tree)
    if (name.compare(0, folder.size(), folder) == 0 && name.find('/', folder.size()) == std::string::npos &&
        name.size() > folder.size())
      files[name.substr(folder.size())] = bytes;
  const auto manifest = files.find("MANIFEST.TXT");
  if (manifest == files.end()) return folder + " has no MANIFEST.TXT";
  const std::string text = manifest->second;
  files.erase(manifest);
  const size_t check = text.find("CHECK ");
  if (check == std::string::npos) return folder + "MANIFEST.TXT has no check line";
  const uint32_t crc = Crc32cEnd(Crc32cAdd(Crc32cStart(), text.data(), check));
  char expected[9];
  std::snprintf(expected, sizeof expected, "%08X", crc);
  if (text.compare(check + 6, 8, expected) != 0) return folder + "MANIFEST.TXT does not verify";
  std::istringstream lines(text);
  std::string line;
  int named = 0;
  while (std::getline(lines, line)) {
    char name[40] = {};
    long long size = 0;
    unsigned fileCrc = 0;
    if (std::sscanf(line.c_str(), "OLD %39s SIZE %lld CRC %8X", name, &size, &fileCrc) != 3) continue;
    ++named;
    const auto file = files.find(name);
    if (file == files.end()) return folder + name + " is missing";
    const uint32_t actual = Crc32cEnd(Crc32cAdd(Crc32cStart(), file->second.data(), file->second.size()));
    if (static_cast<long long>(file->second.size()) != size || actual != fileCrc)
      return folder + name + " does not match its manifest";
  }
  if (named == 0) return folder + "MANIFEST.TXT names no file";
  return "";
}

// --- The night's starting points ---

struct Start {
  Files Tree;             // the data directory the run meets
  Files Replaced;         // the live set the run replaces
  Files Generation;       // --undo: the set it puts back (the last generation's files)
  Files OldFolder;        // KESTRUM.OLD as the run found it
  CleanRun Clean;         // the run undisturbed, through kestrum-faulty
  Files ResultSet;        // the live set the undisturbed run leaves
};

// The tree with each manifest's bytes left out: a manifest holds the
// identity and stamps of the files it keeps, which differ from one copy of
// a directory to another.
Files WithoutManifests(const Files& tree) {
  Files masked = tree;
  for (auto& [name, bytes] : masked)
    if (FileNameOf(name) == "MANIFEST.TXT") bytes.clear();
  return masked;
}

// The tree without KESTRUM.OLD/ and its job's folder where they hold nothing.
Files WithoutEmptyHome(const Files& tree) {
  Files shown = tree;
  for (const char* home : {"KESTRUM.OLD/U/", "KESTRUM.OLD/M/", "KESTRUM.OLD/F/", "KESTRUM.OLD/B/", "KESTRUM.OLD/D/",
                           "KESTRUM.OLD/"}) {
    const auto found = shown.find(home);
    if (found == shown.end()) continue;
    const auto next = std::next(found);
    if (next == shown.end() || next->first.compare(0, found->first.size(), found->first) != 0) shown.erase(found);
  }
  return shown;
}

// The tree without the folders under a generation's work name ("0007.NEW/")
// or on its way out ("0007.DEL/", a prune that could not finish: the next
// heal does), and without what a prune could not remove of generations
// older than the last (best effort: the next prune takes them).
Files WithoutWorkFolders(const Files& tree, const std::string& setFolder) {
  const Generations generations = GenerationsIn(tree, setFolder);
  Files shown;
  for (const auto& [name, bytes] : tree) {
    const bool old = name.compare(0, 12, "KESTRUM.OLD/") == 0;
    if (old && (name.find(".NEW/") != std::string::npos || name.find(".DEL/") != std::string::npos)) continue;
    bool pruned = false;
    for (size_t i = 0; old && i + 1 < generations.Numbers.size(); ++i)
      pruned = pruned || name.compare(0, setFolder.size() + 5, setFolder + generations.Numbers[i] + "/") == 0;
    if (!pruned) shown[name] = bytes;
  }
  return shown;
}

Files OldFolderOf(const Files& tree) {
  Files old;
  for (const auto& [name, bytes] : tree)
    if (name.compare(0, 12, "KESTRUM.OLD/") == 0) old[name] = bytes;
  return old;
}

// Brings a fresh place to the night's starting point by the runs that lead
// there (so each kept file is what a pack kept, identity and stamps too):
// a later night follows a pack that was undone (its result is the last
// generation); --undo follows a pack.
void RunUpTo(const NightCase& night, Place& place) {
  place.LayOut(DataOf(night.Variant));
  const std::string job = night.Variant.Name.substr(0, 1);
  if (night.Undo || night.When == Night::Later) {
    const TrialRun earlier = place.Run(KESTRUM_BINARY, reliability::CommandOf(night.Variant));
    if (earlier.ExitCode != 0) throw std::runtime_error("the earlier pack ended with " + earlier.Output);
  }
  if (!night.Undo && night.When == Night::Later) {
    const TrialRun undone = place.Run(KESTRUM_BINARY, {job, "--undo"});
    if (undone.ExitCode != 0) throw std::runtime_error("the earlier undo ended with " + undone.Output);
  }
}

Start MakeStart(const NightCase& night) {
  Start start;
  Place place;
  RunUpTo(night, place);
  start.Tree = place.Now().Tree;
  start.Replaced = LiveSetOf(night.Variant.Kind, start.Tree);
  start.OldFolder = OldFolderOf(start.Tree);
  if (night.Undo) {
    const Generations generations = GenerationsIn(start.Tree, SetFolderOf(night));
    if (generations.Numbers.empty()) throw std::runtime_error("no generation to undo");
    const std::string why = WholenessOf(start.Tree, SetFolderOf(night) + generations.Numbers.back() + "/", start.Generation);
    if (!why.empty()) throw std::runtime_error(why);
  }
  const TrialRun clean = place.Run(KESTRUM_FAULTY_BINARY, NightCommand(night));
  if (clean.ExitCode != 0) throw std::runtime_error(CaseName(night) + ": the clean run ended with " + clean.Output);
  start.Clean.Variant = night.Variant;
  start.Clean.Before = start.Tree;
  start.Clean.After = clean.After;
  start.Clean.Output = clean.Output;
  start.Clean.Calls = ParseTrace(clean.Trace);
  start.ResultSet = LiveSetOf(night.Variant.Kind, clean.After);
  return start;
}

// --- The promise ---

struct Checker {
  const NightCase& Night;
  const Start& From;
  std::vector<std::string> Violations;
  std::map<State, std::vector<std::string>> Checked;  // a healed state's findings, once
  int Heals = 0;

  void Add(const std::string& where, const std::string& what) {
    Violations.push_back(CaseName(Night) + ", " + where + ": " + what);
  }

  // The set is the last generation, whole, and --undo on a copy of the
  // state puts it back byte for byte.
  void CheckUndoBrings(const Place& healed, const Files& tree, const Files& set, const char* which,
                       std::vector<std::string>& found) {
    const Generations generations = GenerationsIn(tree, SetFolderOf(Night));
    if (generations.Numbers.empty()) {
      found.push_back(std::string(which) + " is neither live nor kept: no generation");
      return;
    }
    Files kept;
    const std::string folder = SetFolderOf(Night) + generations.Numbers.back() + "/";
    const std::string why = WholenessOf(tree, folder, kept);
    if (!why.empty()) found.push_back(std::string(which) + " is not live and the last generation is not whole: " + why);
    for (const auto& [name, bytes] : set)
      if (kept.count(name) == 0 || kept.at(name) != bytes)
        found.push_back(std::string(which) + " is not live and " + folder + name + " is not its file");
    Place undo;
    undo.CopyFrom(healed);
    const TrialRun undone = undo.Run(KESTRUM_BINARY, {Night.Variant.Name.substr(0, 1), "--undo"});
    if (undone.ExitCode != 0) {
      found.push_back(std::string("--undo of ") + which + " ended with " + std::to_string(undone.ExitCode) + ": " +
                      undone.Output.substr(0, 300));
      return;
    }
    if (LiveSetOf(Night.Variant.Kind, undone.After) != set)
      found.push_back(std::string("--undo did not put ") + which + " back:" +
                      ChangedNames(set, LiveSetOf(Night.Variant.Kind, undone.After)));
  }

  // The next night's pack on a copy: 0, and the generations --keep asks for.
  void CheckNextPack(const Place& healed, const Files& liveBefore, std::vector<std::string>& found) {
    Place next;
    next.CopyFrom(healed);
    std::vector<std::string> pack = reliability::CommandOf(Night.Variant);
    if (Night.KeepNone) pack.push_back("--keep=0");
    const TrialRun packed = next.Run(KESTRUM_BINARY, pack);
    if (packed.ExitCode != 0) {
      found.push_back("the next night's pack ended with " + std::to_string(packed.ExitCode) + ": " +
                      packed.Output.substr(0, 300));
      return;
    }
    if (Night.KeepNone) {
      if (WithoutManifests(OldFolderOf(packed.After)) != WithoutManifests(From.OldFolder))
        found.push_back("the next night's pack with --keep=0 changed KESTRUM.OLD:" +
                        ChangedNames(From.OldFolder, OldFolderOf(packed.After)));
      return;
    }
    const Generations generations = GenerationsIn(packed.After, SetFolderOf(Night));
    if (LiveSetOf(Night.Variant.Kind, packed.After) == liveBefore) {
      // A pack that changed nothing: whatever it kept, each generation whole.
      for (const std::string& number : generations.Numbers) {
        Files kept;
        const std::string why = WholenessOf(packed.After, SetFolderOf(Night) + number + "/", kept);
        if (!why.empty()) found.push_back("after the next night's pack: " + why);
      }
      return;
    }
    if (generations.Numbers.size() != 1 || !generations.Others.empty()) {
      found.push_back("after the next night's pack the set's folder holds" +
                      ChangedNames({}, OldFolderOf(packed.After)) + " where one generation is kept");
      return;
    }
    Files kept;
    const std::string folder = SetFolderOf(Night) + generations.Numbers.back() + "/";
    const std::string why = WholenessOf(packed.After, folder, kept);
    if (!why.empty()) found.push_back("after the next night's pack: " + why);
    for (const auto& [name, bytes] : liveBefore)
      if (kept.count(name) == 0 || kept.at(name) != bytes)
        found.push_back("the next night's pack kept " + folder + name + " other than the set it replaced");
  }

  // Everything the promise says of a state the heal left.
  std::vector<std::string> CheckHealed(const Place& healed, const Files& tree) {
    std::vector<std::string> found;
    const Files live = LiveSetOf(Night.Variant.Kind, tree);
    const bool replacedLive = live == From.Replaced;
    if (!replacedLive && live != From.ResultSet) {
      found.push_back("the live set is neither the one from before nor the result:" +
                      ChangedNames(From.Replaced, live));
      return found;
    }
    // Work files a kill left beside their live files are leftovers the next
    // run reuses; nothing else is left.
    for (const auto& [name, bytes] : tree)
      if (name.compare(0, 12, "KESTRUM.OLD/") != 0 && !From.Tree.count(name) && !From.Clean.After.count(name) &&
          !IsOwned(Night.Variant.Kind, name))
        found.push_back(name + " is left after the heal");
    const Generations generations = GenerationsIn(tree, SetFolderOf(Night));
    if (!generations.Others.empty()) found.push_back(generations.Others.front() + " is left in the set's folder after the heal");
    if (Night.KeepNone && WithoutManifests(OldFolderOf(tree)) != WithoutManifests(From.OldFolder))
      found.push_back("with --keep=0 KESTRUM.OLD changed:" + ChangedNames(From.OldFolder, OldFolderOf(tree)));
    if (!replacedLive && !Night.KeepNone) CheckUndoBrings(healed, tree, From.Replaced, "the set from before the run", found);
    if (replacedLive && Night.Undo) CheckUndoBrings(healed, tree, From.Generation, "the set --undo was putting back", found);
    if (!Night.Undo) CheckNextPack(healed, live, found);
    return found;
  }

  // A state a trial left: --heal, then the promise.
  void CheckAfter(const std::string& where, const Files& before, const TrialRun& trial, bool mayHaveStopped) {
    // The generations' empty home folders a stop may leave are no change of the board's.
    if (mayHaveStopped && trial.ExitCode != 128 + 9 && trial.ExitCode != 0 &&
        trial.Output.find("nothing was changed") != std::string::npos &&
        WithoutEmptyHome(trial.After) != WithoutEmptyHome(before))
      Add(where, "the stop says \"nothing was changed\" but left" + ChangedNames(before, trial.After));
    // A run that ended with 0 leaves a clean run's tree; a generation it
    // could not remove may stay under its work name, for the heal.
    if (trial.ExitCode == 0 && WithoutManifests(WithoutWorkFolders(trial.After, SetFolderOf(Night))) != WithoutManifests(From.Clean.After))
      Add(where, "ended with 0 but left" + ChangedNames(WithoutManifests(From.Clean.After), WithoutManifests(trial.After)));
  }

  void HealAndCheck(Place& place, const std::string& where) {
    const TrialRun healed = place.Run(KESTRUM_BINARY, {"--heal"});
    ++Heals;
    if (healed.ExitCode != 0) {
      Add(where, "--heal ended with " + std::to_string(healed.ExitCode) + ": " + healed.Output.substr(0, 300));
      return;
    }
    // States alike but for the stamps in their manifests are checked once.
    State state = place.Now();
    state.Tree = WithoutManifests(state.Tree);
    auto found = Checked.find(state);
    if (found == Checked.end()) found = Checked.emplace(state, CheckHealed(place, place.Now().Tree)).first;
    for (const std::string& what : found->second) Add(where + ", then --heal", what);
  }
};

// The calls the trials strike: in the short form every call of U and M and
// every fourth of the others.
bool Struck(const NightCase& night, const TracedCall& call) {
  if (FullForm()) return true;
  const char job = night.Variant.Name[0];
  return job == 'U' || job == 'M' || call.Number % 4 == 1;
}

std::vector<HostFault> FaultsAt(const TracedCall& call, HostCall kind) {
  std::vector<HostFault> faults;
  for (int i = 0; i < HostFaultKinds; ++i)
    if (HostFaultCode(static_cast<HostFault>(i), kind) != 0) faults.push_back(static_cast<HostFault>(i));
  if (FullForm() || faults.empty()) return faults;
  return {faults[static_cast<size_t>(call.Number) % faults.size()]};  // one error, a different one call by call
}

bool CallFromName(const std::string& name, HostCall& call) {
  for (int i = 0; i < HostCallKinds; ++i)
    if (HostCallName(static_cast<HostCall>(i)) == name) {
      call = static_cast<HostCall>(i);
      return true;
    }
  return false;
}

// The runs here say their own --keep: none is added for them.
class NightsSuite : public testing::TestWithParam<NightCase> {
 protected:
  void SetUp() override { e2e::KeepDefaultInRuns(true); }
  void TearDown() override { e2e::KeepDefaultInRuns(false); }
};

TEST_P(NightsSuite, EveryKillAndFaultThenTheHealKeepsTheSetItReplaced) {
  const NightCase& night = GetParam();
  const auto started = std::chrono::steady_clock::now();
  const Start start = MakeStart(night);
  ASSERT_FALSE(start.Clean.Calls.empty());
  Checker checker{night, start, {}, {}, 0};
  int kills = 0;
  int faults = 0;
  auto trial = [&](const std::string& where, const std::string& fault, bool kill) {
    Place place;
    RunUpTo(night, place);
    if (WithoutManifests(place.Now().Tree) != WithoutManifests(start.Tree)) {  // the manifests' stamps differ
      checker.Add(where, "the runs up to the night left another tree");
      return;
    }
    const Files before = place.Now().Tree;
    const TrialRun run = place.Run(KESTRUM_FAULTY_BINARY, NightCommand(night), fault);
    if (kill && run.ExitCode != 128 + 9 && run.ExitCode != 0) checker.Add(where, "was to be killed, ended " + std::to_string(run.ExitCode));
    checker.CheckAfter(where, before, run, !kill);
    checker.HealAndCheck(place, where);
  };
  for (const TracedCall& call : start.Clean.Calls) {
    if (!Struck(night, call)) continue;
    const std::string where = "call " + std::to_string(call.Number) + " " + call.Call + " " + FileNameOf(call.Path);
    std::vector<std::pair<std::string, std::string>> kills_here{{"kill-after", ", killed just after"}};
    if (FullForm() || call.Number == 1) kills_here.push_back({"kill-before", ", killed just before"});
    for (const auto& [moment, said] : kills_here) {
      ++kills;
      trial(where + said, moment + ":" + std::to_string(call.Number), true);
    }
    HostCall kind;
    ASSERT_TRUE(CallFromName(call.Call, kind)) << call.Call;
    if (kind == HostCall::FindFirst) continue;
    for (HostFault fault : FaultsAt(call, kind)) {
      ++faults;
      const std::string name(HostFaultName(fault));
      trial(where + " fails with " + name, "fail:" + std::to_string(call.Number) + ":" + name, false);
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("nights, %s: %zu calls, %d kills, %d faults, %zu healed states, %zu violations, %.1f s\n",
              CaseName(night).c_str(), start.Clean.Calls.size(), kills, faults, checker.Checked.size(),
              checker.Violations.size(), seconds);
  for (size_t i = 0; i < checker.Violations.size() && i < 25; ++i) ADD_FAILURE() << checker.Violations[i];
  EXPECT_TRUE(checker.Violations.empty()) << checker.Violations.size() << " violations (the first 25 above)";
}

// A run whose heal finished another run forward and that then stops has
// changed the board: the heal's line says so, and a stop that says "nothing
// was changed" leaves what the heal alone leaves. M K is killed after its
// first delete of an old file (a whole record, the swap half done); the
// next M K run is then failed at each of its calls.
TEST(NightsAfterAHeal, AStopThatSaysNothingWasChangedKeepsWhatTheHealDid) {
  e2e::KeepDefaultInRuns(true);
  const JobVariant variant{"M K", JobKind::Messages, {"K"}};
  Place stopped;
  stopped.LayOut(DataOf(variant));
  const TrialRun clean = [&] {
    Place place;
    place.LayOut(DataOf(variant));
    return place.Run(KESTRUM_FAULTY_BINARY, reliability::CommandOf(variant));
  }();
  ASSERT_EQ(clean.ExitCode, 0) << clean.Output;
  int64_t firstDelete = 0;
  for (const TracedCall& call : ParseTrace(clean.Trace))
    if (firstDelete == 0 && call.Call == "Delete" && FileNameOf(call.Path) == "HEADER44.DAT") firstDelete = call.Number;
  ASSERT_NE(firstDelete, 0);
  const TrialRun killed = stopped.Run(KESTRUM_FAULTY_BINARY, reliability::CommandOf(variant),
                                      "kill-after:" + std::to_string(firstDelete));
  ASSERT_EQ(killed.ExitCode, 128 + 9);
  ASSERT_TRUE(HoldsWholeRecord(killed.After)) << ChangedNames(DataOf(variant), killed.After);

  Place healedAlone;
  healedAlone.CopyFrom(stopped);
  const TrialRun heal = healedAlone.Run(KESTRUM_BINARY, {"--heal"});
  ASSERT_EQ(heal.ExitCode, 0) << heal.Output;
  const std::string healLine = heal.Output.substr(0, heal.Output.find('\n') + 1);
  ASSERT_NE(healLine.find("KESTRUM.RUN"), std::string::npos) << heal.Output;
  const Files healed = WithoutManifests(heal.After);

  Place probe;
  probe.CopyFrom(stopped);
  const TrialRun next = probe.Run(KESTRUM_FAULTY_BINARY, reliability::CommandOf(variant));
  ASSERT_EQ(next.ExitCode, 0) << next.Output;
  std::vector<std::string> violations;
  int said = 0;
  for (const TracedCall& call : ParseTrace(next.Trace)) {
    HostCall kind;
    ASSERT_TRUE(CallFromName(call.Call, kind));
    if (kind == HostCall::FindFirst) continue;
    for (HostFault fault : FaultsAt(call, kind)) {
      Place place;
      place.CopyFrom(stopped);
      const std::string name(HostFaultName(fault));
      const TrialRun run = place.Run(KESTRUM_FAULTY_BINARY, reliability::CommandOf(variant),
                                     "fail:" + std::to_string(call.Number) + ":" + name);
      if (run.ExitCode == 0 || run.Output.find("nothing was changed") == std::string::npos) continue;
      ++said;
      const std::string where = "call " + std::to_string(call.Number) + " " + call.Call + " " +
                                FileNameOf(call.Path) + " fails with " + name + ", exit " + std::to_string(run.ExitCode);
      if (WithoutManifests(WithoutEmptyHome(run.After)) == WithoutManifests(WithoutEmptyHome(killed.After))) continue;
      if (WithoutManifests(WithoutEmptyHome(run.After)) != WithoutEmptyHome(healed))
        violations.push_back(where + ": says \"nothing was changed\" but left neither the stopped run's tree nor the heal's:" +
                             ChangedNames(healed, WithoutManifests(run.After)));
      else if (run.Output.rfind(healLine, 0) != 0)
        violations.push_back(where + ": the heal finished the stopped run, but the output does not say so first: " +
                             run.Output.substr(0, 300));
    }
  }
  e2e::KeepDefaultInRuns(false);
  std::printf("after a heal: %d stops said \"nothing was changed\", %zu violations\n", said, violations.size());
  for (size_t i = 0; i < violations.size() && i < 25; ++i) ADD_FAILURE() << violations[i];
  EXPECT_TRUE(violations.empty());
}

INSTANTIATE_TEST_SUITE_P(Jobs, NightsSuite, testing::ValuesIn(EveryCase()),
                         [](const testing::TestParamInfo<NightCase>& info) { return CaseName(info.param); });

}  // namespace
}  // namespace reliability
