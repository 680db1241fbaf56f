#include "check/check_program.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/call_notes.h"
#include "check/check_json.h"
#include "check/overlay_volume.h"
#include "driver/dash_words.h"
#include "driver/data_directory_lock.h"
#include "driver/front_end.h"
#include "driver/host_help.h"
#include "driver/program.h"
#include "driver/run_log.h"
#include "run/job_settings.h"
#include "swap/set_judgement.h"
#include "platform/dos/namespace.h"
#include "records/catalogue.h"
#include "records/record_file.h"
#include "records/run_record.h"
#include "records/user_record.h"
#include "run/run.h"
#include "util/text.h"

namespace {

const char* const CheckUsage =
    "usage: kestrum-check [P<path>] [<job> [options]] [--list] [--json]\n"
    "       kestrum-check [P<path>] --heal [--json]\n"
    "  the parameters of kestrum; without a job, every job with its defaults\n"
    "  --list     name every record the pack would drop\n"
    "  --heal     what kestrum --heal would do with a stopped run (no job)\n"
    "  --json     one JSON document instead of the report\n"
    "  --version  the version\n"
    "  --help     this text\n";

struct CheckOptions {
  bool List = false;     // every dropped record
  bool Outcome = false;  // the form the tests compare with a real run
  bool Json = false;     // one JSON document instead of the report
};

constexpr std::string_view CheckName = "kestrum-check";
constexpr std::string_view PackName = "kestrum";

// The outcome form of a run that ends before anything is read: kestrum's
// exit code and screen, no directory.
std::string RefusedOutcome(int exitCode, const std::string& screen) {
  DryRun run;
  run.ExitCode = exitCode;
  run.Screen = screen;
  return OutcomeText(run);
}

bool HoldsDataDirectory = false;  // the check's own lock is taken
const Volume* CheckedBase = nullptr;

// The namespace over the volume the check reads, as a host table.
const Volume& CheckedVolume() { return *CheckedBase; }

// ---- The shared lock on the data directory is taken here. ----
// It is held for the whole check, before any file of the directory is read:
// while a kestrum run holds the directory the check says so and stops with
// 75, as the pack would (try again later). A directory whose entries cannot
// be read refuses the lock too, and so the pack (5): that is told as what it
// is. Returns 0 when the check may go on, else the code to end with.
int HoldDataDirectoryShared(const Volume& base, std::string* told, std::optional<HostLockHolder>* holder) {
  const auto Tell = [&](const std::string& text) {
    if (told != nullptr)
      *told = text.substr(0, text.find('\n'));
    else
      base.ConsoleWrite(text);
  };
  // A directory that cannot be looked at (missing, ambiguous) is the dry
  // run's to tell: the pack meets the same.
  HostDirectoryInfo info;
  if (NamespaceListDirectory(base, View(Settings.DataPath), &info, nullptr, nullptr) != 0) return 0;
  const DataDirectoryHold hold = HoldDataDirectory(ServicesOver<CheckedVolume>(), View(Settings.DataPath), false);
  HoldsDataDirectory = hold.Code == 0;
  if (hold.Code != CodeAccessDenied) return 0;
  const std::string directory = "  directory: " + std::string(hold.Directory.HostPath) + "\n";
  if (hold.ReadCode != 0) {
    Tell("The data directory cannot be read (code " + std::to_string(hold.ReadCode) + "): kestrum would stop with " +
         std::to_string(hold.Code) + " and change nothing.\n" + directory);
    return hold.Code;
  }
  *holder = hold.Holder;
  Tell(HeldDirectoryLine(hold.Holder, "nothing was checked.") + "\n" + directory +
       "  kestrum would stop with " + std::to_string(CodeTryAgainLater) + " and change nothing: try again later.\n");
  return CodeTryAgainLater;
}

// --- Read-outs. ---

void AddEntry(void* context, std::string_view name, bool isDirectory) {
  OverlayEntry entry;
  entry.Name.assign(name);
  entry.IsDirectory = isDirectory;
  static_cast<std::vector<OverlayEntry>*>(context)->push_back(entry);
}

int64_t BaseSize(const Volume& base, const std::string& directory, const std::string& name) {
  HostHandle handle = NoHostHandle;
  int64_t size = 0;
  if (NamespaceOpenReadOnly(base, directory, name, &handle) != 0) return 0;
  (void)base.SizeOf(handle, &size);
  (void)base.Close(handle);
  return size;
}

std::vector<OverlayEntry> BaseListing(const Volume& base, const std::string& directory) {
  std::vector<OverlayEntry> entries;
  HostDirectoryInfo info;
  if (NamespaceListDirectory(base, directory, &info, AddEntry, &entries) != 0) entries.clear();
  for (OverlayEntry& entry : entries)
    if (!entry.IsDirectory) entry.Size = BaseSize(base, directory, entry.Name);
  return entries;
}

// What the old file that the pack replaces by a new one tells of itself:
// its names (hard links) and whether a new file can take its group. Every
// job, M's user file too, puts a new file in place of the old one.
VolumeStatus ReplacedFileStatus(const Volume& base, const std::string& directory, const std::string& name) {
  std::string path = directory;
  if (!path.empty() && path.back() != '\\' && path.back() != '/' && path.back() != ':') path += '\\';
  VolumeStatus status;
  if (NamespaceStatus(base, path + name, &status) != 0) return VolumeStatus{};
  return status;
}

// The files the run changed, from its result, with what only the base
// tells of each old file: first the files there after the run, then those
// it removed, in the order the directory listed them.
void NoteChangedFiles(DryRun& run, const Volume& base, const std::string& directory) {
  static FileChanged changed[RunResultMaxFiles];
  const int count = FilesChanged(run.Result, changed, true);
  const auto note = [&](const FileChanged& file) {
    FileChange change;
    change.Name.assign(file.Name);
    if (file.Before != nullptr) {
      change.Before = true;
      change.BytesBefore = file.Before->Bytes;
      change.RecordsBefore = file.Before->Records;
      const VolumeStatus replaced = ReplacedFileStatus(base, directory, change.Name);
      change.NamesOfOldFile = replaced.LinkCount;
      change.GroupKept = replaced.GroupKept;
    }
    if (file.After != nullptr) {
      change.After = true;
      change.BytesAfter = file.After->Bytes;
      change.RecordsAfter = file.After->Records;
    }
    run.Files.push_back(change);
  };
  for (int i = 0; i < count; ++i)
    if (changed[i].After != nullptr) note(changed[i]);
  for (int k = 0; k < run.Result.BeforeCount; ++k)
    for (int i = 0; i < count; ++i)
      if (changed[i].After == nullptr && changed[i].Before == &run.Result.Before[k]) note(changed[i]);
}

// M: the users whose last-read numbers the pack moves, as the pack counted
// them; after a stop, none where the user file is there (the stop left it
// as it was), and unknown where it is not.
int32_t UsersMoved(const DryRun& run) {
  if (run.ExitCode == 0 && !run.Stopped) return run.Result.LastReadMoved;
  const CatalogueRow& row = *RowOf(JobLetter(JobChoice::Messages), FileRole::Users);
  for (int i = 0; i < run.Result.AfterCount; ++i)
    if (SameUpperCase(run.Result.After[i].Name, row.Name)) return 0;
  return -1;
}

// --- The work files a stopped run leaves. ---

// Words wrapped to lines of at most 80 columns, each indented.
void Wrapped(std::string& out, std::string_view text, size_t indent) {
  std::string line(indent, ' ');
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(at, end - at);
    if (line.size() > indent && line.size() + 1 + word.size() > 80) {
      out += line + '\n';
      line.assign(indent, ' ');
    }
    if (line.size() > indent) line += ' ';
    line += word;
    at = end + 1;
  }
  if (line.size() > indent) out += line + '\n';
}

// What a name holds as the listing shows it (a listing tells no link or
// FIFO from a file; the pack's own look does).
NameLook LookInListing(const std::vector<OverlayEntry>& entries, std::string_view name) {
  NameLook look;
  int found = 0;
  for (const OverlayEntry& entry : entries) {
    if (!SameUpperCase(entry.Name, name)) continue;
    ++found;
    look.Is = entry.IsDirectory ? NameIs::Folder : NameIs::PlainFile;
  }
  if (found > 1) look.Is = NameIs::TwoSpellings;
  return look;
}

// What to do about a file a stopped run left: for a work file, as the one
// judgement of a set's names calls it beside its live file; for the record
// and an older version's work file, the catalogue's words.
std::string AdviceOnLeftover(const std::vector<OverlayEntry>& entries, const CatalogueRow& row) {
  const FileSet* set = FileSetOfJob(row.Job);
  for (int i = 0; set != nullptr && i < set->Count; ++i) {
    if (!SameUpperCase(set->Members[i].WorkName, row.Name)) continue;
    bool workAtFault = false;
    const NameLook live = LookInListing(entries, set->Members[i].LiveName);
    const NameCall call = CallOn(live, LookInListing(entries, row.Name), workAtFault);
    std::string advice = AdviceOn(call);
    if (call == NameCall::OnlyCopy)
      advice = std::string(set->Members[i].LiveName) + " is missing: " + advice;
    return advice;
  }
  return row.LeftBehind->ToDo;
}

std::string WorkFileList(const std::vector<OverlayEntry>& entries) {
  std::string out = "Work files left by stopped runs\n";
  bool any = false;
  for (const OverlayEntry& entry : entries) {
    const CatalogueRow* row = LeftoverNamed(entry.Name);
    if (row == nullptr) continue;
    any = true;
    Wrapped(out, entry.Name + (entry.IsDirectory ? " (a directory)" : "") + ": " + row->LeftBehind->Meaning, 2);
    Wrapped(out, "what to do: " + AdviceOnLeftover(entries, *row), 4);
  }
  if (!any) out += "  none\n";
  return out;
}

// The job letters in the order the walk tries them, with commas: "F, U, B, D, M".
std::string JobLettersAsWalked() {
  std::vector<const JobRow*> rows;
  for (const JobRow& row : JobRows()) rows.push_back(&row);
  std::sort(rows.begin(), rows.end(), [](const JobRow* a, const JobRow* b) { return a->WalkOrder < b->WalkOrder; });
  std::string letters;
  for (const JobRow* row : rows) letters += std::string(letters.empty() ? "" : ", ") + JobLetter(row->Job);
  return letters;
}

std::string HexOf(std::string_view bytes) {
  static const char Digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += Digits[c >> 4];
    hex += Digits[c & 15];
  }
  return hex;
}



}  // namespace

namespace {

// True unless path is open to the running account alone: its own, with no
// access for its group or others. A name that is not there is held by no
// one; one that cannot be looked at may be.
bool OpenToOthers(std::string_view path, const HostUser& running) {
  HostFileIdentity identity;
  const int code = HostIdentityOf(path, identity);
  if (IsMissingCode(code)) return false;
  if (code != 0 || !identity.HasMode) return true;
  return !SameOwner(identity.Owner, running.User) || (identity.Mode & 077u) != 0;
}

// Whether another account could hold a file of the job's set open, as the
// data directory and the set's files stand before the run: the folder or a
// file gives more than the running account access.
// A name no host takes (a data path too long) is the run's to stop on: the
// look then says nothing more.
bool OthersCouldHoldTheSet(char job) {
  const FileSet* set = FileSetOfJob(job);
  if (set == nullptr) return true;
  const HostUser running = HostRunningUser();
  const int16_t pending = PendingIoError;
  bool open = true;
  try {
    open = OpenToOthers(DataDirectory(), running);
    for (int i = 0; i < set->Count && !open; ++i)
      open = OpenToOthers(View(DataFileName(set->Members[i].LiveName)), running);
  } catch (const ProgramStop&) {
    open = true;
  }
  PendingIoError = pending;
  return open;
}

}  // namespace

DryRun RunDry(JobChoice job, const Volume& base, bool keepAll, bool healAlone, bool help) {
  DryRun run;
  run.Job = job;
  run.Settings = Settings;
  const std::string directory(View(Settings.DataPath));
  HostDirectoryInfo info;
  run.DirectoryCode = NamespaceListDirectory(base, directory, &info, nullptr, nullptr);
  if (run.DirectoryCode == 0) run.DataDirectory = info.HostPath;
  const std::vector<OverlayEntry> before = BaseListing(base, directory);
  for (const OverlayEntry& entry : before) run.NamesBefore.push_back(entry.Name);

  OverlayReset(base);
  const PackReport report = DecisionCollector(run, keepAll);
  // The pack runs as a run of its own, against the overlay, told to the
  // collector; the check's own run comes back when it ends.
  static Run dry;
  dry = Run{};
  dry.Host = &OverlayServices();
  dry.Report = &report;
  {
    const RunInHand inHand(dry);
    PendingIoError = 0;
    // The run fills its result as kestrum --json's does, its files too.
    ResetTheRun(true, false);
    KeepTheRunLog({});  // a dry run writes no log
    if (job != JobChoice::Usage) run.OthersCouldHold = OthersCouldHoldTheSet(JobLetter(job));
    run.ExitCode = healAlone ? RunHealAlone() : RunChosenJob(job, help);
    run.Screen = OverlayConsole();
    run.FirstFailure = FirstFailureToTell(OverlayFailedCalls());
    run.LastTransfer = OverlayLastTransfer();
    // The run's lock ends with it when the check holds none of its own: the
    // descriptor it took is free again for the look at what the run left. A
    // run that stopped is told with its files as the stop left them, taken
    // once the notes of its calls are read.
    if (!HoldsDataDirectory) base.CloseAll();
    if (!dry.Result.FilesNoted) NoteFilesAfter();
  }
  run.Result = dry.Result;
  if (job != JobChoice::Usage) run.Result.Job = JobLetter(job);
  run.Heal = dry.Result.Heal;
  run.Stopped = dry.Result.Stopped;
  run.Stop = dry.Result.Stop;
  NoteChangedFiles(run, base, directory);
  if (job == JobChoice::Messages) run.UsersMoved = UsersMoved(run);
  return run;
}

std::string OutcomeText(const DryRun& run) {
  std::string out = "exit " + std::to_string(run.ExitCode) + "\n";
  out += "screen " + HexOf(run.Screen) + "\n";
  out += "directory " + (run.DataDirectory.empty() ? std::string("-") : run.DataDirectory) + "\n";
  if (run.DataDirectory.empty()) return out;
  const std::string directory(View(Settings.DataPath));
  std::vector<OverlayEntry> entries;
  if (OverlayListDirectory(directory, &entries) != 0) return out;
  for (const OverlayEntry& entry : entries) {
    if (entry.IsDirectory) {
      out += "dir " + entry.Name + "\n";
      continue;
    }
    if (!entry.Changed) {
      out += "file " + entry.Name + " " + std::to_string(entry.Size) + " same\n";
      continue;
    }
    uint64_t hash = 14695981039346656037u;
    int64_t size = 0;
    constexpr int32_t Chunk = 1 << 20;
    for (int64_t offset = 0;; offset += Chunk) {
      std::string bytes;
      if (OverlayReadFile(directory, entry.Name, offset, Chunk, &bytes) != 0) break;
      for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211u;
      size += static_cast<int64_t>(bytes.size());
      if (static_cast<int32_t>(bytes.size()) < Chunk) break;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    out += "file " + entry.Name + " " + std::to_string(size) + " " + hex + "\n";
  }
  return out;
}

namespace {

bool CheckedAsJson = false;  // --json: the document tells of a shortage

constexpr std::string_view OutOfMemoryLine = "kestrum-check ran out of memory: it cannot tell what kestrum would do.";

int TellTheShortage(const Volume& base) {
  base.ConsoleWrite(OutOfMemoryLine);
  base.ConsoleWrite("\n");
  base.ConsoleWrite(RunTimeReportOf(OutOfMemoryStop()).Shown());
  return CodeOutOfMemory;
}

// With --json the shortage is told in the document, when there is memory
// for one now that the run's has gone (the room kept for a stop taken again
// first); else in the words above.
int TellTheShortageAsJson(const Volume& base) {
  try {
    KeepRoomForAStop();
    CheckDocument document;
    document.ErrorCode = CodeOutOfMemory;
    document.ErrorText = OutOfMemoryLine;
    return WriteCheckDocument(document, base, CodeOutOfMemory);
  } catch (const std::bad_alloc&) {
    return TellTheShortage(base);
  }
}

// The run it had started tells nothing of the pack, so only the shortage is
// said: what the overlay held is let go of first. A shortage that could not
// even be thrown is said in the words alone.
int EndForWantOfMemory(bool atTheEnd) {
  if (atTheEnd) return TellTheShortage(*CheckedBase);
  OverlayReset(*CheckedBase);
  return CheckedAsJson ? TellTheShortageAsJson(*CheckedBase) : TellTheShortage(*CheckedBase);
}

// --outcome is the tests' own: the check's prediction in the form of the pack's screen.
constexpr DashWordRow CheckWords[] = {
    {"--list", "", "name every record the pack would drop", nullptr},
    {"--outcome", "", "", nullptr},
};
const ProgramFace Check{CheckName, CheckWords, EndForWantOfMemory};

int RunCheckWords(const DashWords& words);

}  // namespace

std::span<const DashWordRow> CheckOwnWords() { return CheckWords; }

// Memory the check cannot have ends it with 8, as kestrum would end (a
// scratch file of the overlay that cannot be read back too): the run it had started
// tells nothing of the pack, so only that is said. Nothing here asks for
// memory but a --json document (and without it, the words are said instead):
// what the overlay held is let go of first.
int RunCheck(int argc, const char* const* argv, const Volume& base) {
  OverlayTakeDescriptorRoom(base);
  CheckedBase = &base;
  CheckedAsJson = false;
  return RunFrontEnd(Check, argc, argv, RunCheckWords);
}

namespace {

// Every job with its defaults, each on a fresh overlay, then the work files
// stopped runs left and, once for them all, what no job's look could see.
// Gives the exit code: 0 where every pack would end normally, else the
// first that would not.
int CheckEveryJob(const Volume& base, const CheckOptions& options, bool keepAll, CheckDocument& document) {
  auto Say = [&](const std::string& text) {
    if (!options.Json) base.ConsoleWrite(text);
  };
  const PathName dataPath = Settings.DataPath;
  int exitCode = 0;
  bool unseen = false;
  for (const JobRow& job : JobRows()) {
    SetStartUpDefaults();
    Settings.DataPath = dataPath;
    const DryRun run = RunDry(job.Job, base, keepAll);
    document.Jobs.push_back(DryRunJson(run));
    Say(options.Outcome ? OutcomeText(run) : DryRunReport(run, options.List, false) + "\n");
    unseen = unseen || HoldersUnseen(run);
    if (exitCode == 0) exitCode = run.ExitCode;
  }
  const std::vector<OverlayEntry> entries = BaseListing(base, std::string(View(Settings.DataPath)));
  document.Leftovers = LeftoversJson(entries);
  if (!options.Outcome) Say(WorkFileList(entries));
  if (!options.Outcome && unseen) Say("\n" + NotSeenReport());
  return exitCode;
}

int RunCheckWords(const DashWords& words) {
  const Volume& base = *CheckedBase;
  const CheckOptions options{HoldsOwnWord(words, "--list"), HoldsOwnWord(words, "--outcome"), words.Json};
  CheckedAsJson = options.Json;
  HoldsDataDirectory = false;
  // With --json the text is held back and one document tells the same.
  CheckDocument document;
  auto Say = [&](const std::string& text) {
    if (!options.Json) base.ConsoleWrite(text);
  };
  auto End = [&](int exitCode) { return options.Json ? WriteCheckDocument(document, base, exitCode) : exitCode; };
  auto Refused = [&](int code, std::string text, StopCause cause = StopCause::Unset) {
    document.ErrorCode = code;
    document.ErrorText = std::move(text);
    document.ErrorCause = cause;
  };
  // The check's own lock refused: held by another run (told in Holder), or
  // a directory that cannot be read.
  auto LockRefused = [&](int code, std::string text) {
    if (!document.Holder) {
      // A directory the lock's look could not read: its line is its why.
      document.ErrorWhy = text;
      document.ErrorWhyKey = "folder-unreadable";
    }
    Refused(code, std::move(text), document.Holder ? StopCause::LockHeld : StopCause::Unset);
  };
  // The line is decided as kestrum decides it. The outcome form tells what
  // kestrum does with the same parameters; the rest says it in the check's
  // own words.
  const FrontDecision decision = DecideCommandLine(Check, words);
  const JobChoice chosen = decision.Job;
  const CommandLine& line = decision.Line;
  // --help, --version and an unknown word are answered without a data
  // directory: the path beside them is not taken.
  if (decision.Action == FrontAction::Usage || decision.Action == FrontAction::Version ||
      decision.Refused == Refusal::UnknownWord)
    Settings.DataPath = PathName{};
  if (decision.Action == FrontAction::Refuse) {
    document.ReadDirectory = false;
    // The document names the pack for a line without a job, as the pack would refuse it.
    Refused(CodeRefusedCommandLine, decision.Refused == Refusal::NoJobWithBlank
                                        ? RefusalLine(decision.Refused, PackName, words)
                                        : decision.RefusedLine);
    document.ErrorWhy = document.ErrorText;
    document.ErrorWhyKey = RefusalKey(decision.Refused);
    if (options.Outcome)
      Say(RefusedOutcome(CodeRefusedCommandLine, RefusalLine(decision.Refused, PackName, words) + "\r\n"));
    else if (decision.Refused == Refusal::NoJobWithBlank)
      Say("kestrum would refuse this command line (exit code 1) and change nothing: a\n"
          "quoted path that holds a blank or tab is one parameter, and no job is left;\n"
          "give the job as a parameter of its own.\n");
    else
      Say(decision.RefusedLine + "\n");
    return End(CodeRefusedCommandLine);
  }
  if (decision.Action == FrontAction::Usage && !options.Outcome) {
    document.Usage = true;
    Say(CheckUsage);
    Say(HostHelpText(Check));
    return End(0);
  }
  if (decision.Action == FrontAction::Version) {
    Say(options.Outcome ? RefusedOutcome(0, VersionLine(PackName) + "\r\n") : VersionLine(CheckName) + "\n");
    return End(0);
  }
  // --heal: what the heal alone would do.
  if (decision.Action == FrontAction::Heal) {
    document.Healed = true;
    if (!options.Outcome) {
      std::string told;
      if (int code = HoldDataDirectoryShared(base, options.Json ? &told : nullptr, &document.Holder); code != 0) {
        LockRefused(code, told);
        return End(code);
      }
    }
    const DryRun run = RunDry(JobChoice::Usage, base, false, true);
    document.HealedJson = HealedObject(run.Heal);
    if (run.Stopped) {
      Refused(run.ExitCode, std::string(RunTimeReportOf(run.Stop).Line()), run.Stop.Cause);
      document.ErrorWhy = run.Result.WhyLine;
      document.ErrorWhyKey = run.Result.WhyKey;
    }
    Say(options.Outcome ? OutcomeText(run) : HealDryRunReport(run));
    return End(run.ExitCode);
  }
  // A job parameter without a job letter: kestrum shows its usage screen.
  if (chosen == JobChoice::Usage && HasJobParameter(line) && !options.Outcome) {
    document.Usage = true;
    Say("kestrum would show its usage screen and change nothing: the job parameter\n"
        "holds none of the job letters " + JobLettersAsWalked() + ". (Without a job parameter\n"
        "kestrum-check runs every job dry.)\n");
    return End(0);
  }
  // The outcome form (for tests) predicts even that stop: the dry run's own
  // lock meets the other run's as the pack's would.
  if (!options.Outcome) {
    std::string told;
    if (int code = HoldDataDirectoryShared(base, options.Json ? &told : nullptr, &document.Holder); code != 0) {
      LockRefused(code, told);
      return End(code);
    }
  }

  // Every dropped record goes into the document.
  const bool keepAll = options.List || options.Json;
  // The outcome form answers for the very command line, usage screen included.
  if (chosen != JobChoice::Usage || options.Outcome) {
    DryRun run = RunDry(chosen, base, keepAll, false, decision.Action == FrontAction::Usage);
    run.OptionTexts = decision.OptionTexts;
    if (chosen != JobChoice::Usage) document.Jobs.push_back(DryRunJson(run));
    Say(options.Outcome ? OutcomeText(run) : DryRunReport(run, options.List));
    return End(run.ExitCode);
  }

  return End(CheckEveryJob(base, options, keepAll, document));
}

}  // namespace
