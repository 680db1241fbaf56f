#include "swap/swap.h"

#include <cstdio>
#include <cstring>

#include "run/run.h"
#include "run/run_result.h"
#include "run/job_settings.h"
#include "swap/first_look.h"
#include "swap/space.h"
#include "swap/set_judgement.h"
#include "swap/refusal_words.h"
#include "run/stop_line.h"
#include "stop/run_time_error.h"

namespace {

int IndexOfRole(const SetSwap& swap, FileRole role) {
  for (int i = 0; swap.Set != nullptr && i < swap.Set->Count; ++i)
    if (swap.Set->Members[i].Role == role) return i;
  RunTimeError(CodeFileNotOpen);  // a job asked for a file its set has not: never so
}

void FlushTheDirectory() {
  FlushDataDirectory(View(DataFileName(RunRecordName())));
  CheckIo();
}

// --- begin ---

// The set's names, judged once: a name that no pack may use stops the run
// with a line that names it; work files that may be the only copies are
// noted (swap/heal.h) and stop it.
void JudgeTheNames(SetSwap& swap) {
  SetJudgement judged;
  JudgeSet(*swap.Set, judged);
  const SetMember* onlyCopies[RunRecordMaxFiles] = {};
  const NameLook* onlyCopyLooks[RunRecordMaxFiles] = {};
  int onlyCopyCount = 0;
  for (int i = 0; i < swap.Set->Count; ++i) {
    const MemberJudgement& member = judged.Members[i];
    std::memcpy(swap.FoundNames[i], member.Live.Found, sizeof swap.FoundNames[i]);
    if (member.Call != NameCall::OnlyCopy) continue;
    onlyCopies[onlyCopyCount] = &swap.Set->Members[i];
    onlyCopyLooks[onlyCopyCount++] = &member.Work;
  }
  // A work file that may be the only copy outweighs every other finding.
  if (onlyCopyCount > 0) NoteOnlyCopiesAndStop(onlyCopies, onlyCopyLooks, onlyCopyCount);
  for (int i = 0; i < swap.Set->Count; ++i) {
    const MemberJudgement& member = judged.Members[i];
    if (member.Call == NameCall::LookFailed) {
      const NameLook& look = member.WorkAtFault ? member.Work : member.Live;
      if (look.Code == CodeAccessDenied)
        StopSayingWhy(look.Code, StopWhy{NameOf(look.Found), WordsForName(look.Is), StopLeaves::NothingChanged,
                                         "not-looked-at"});
      RunTimeError(look.Code);
    }
    if (member.Call == NameCall::PackCannotRun) {
      char words[200];
      StopSayingWhy(CodeAccessDenied, WhyOfMember(swap.Set->Members[i], member, words));
    }
  }
}

// Each old file open for the whole run, its open's code kept; a file that
// opened is looked at before the job reads a byte of it.
[[noreturn]] void StopHeldOpen(std::string_view name, const HostLockHolder& holder);

void OpenTheOldFiles(SetSwap& swap) {
  for (int i = 0; i < swap.Set->Count; ++i) {
    OldFileOfSet& old = swap.Old[i];
    old.File.Tally = &old.Read;
    old.OpenCode = TryOpenDataFileForReading(old.File, View(DataFileName(NameOf(swap.FoundNames[i]))));
    // An open that would wait on another process's lease (or a file
    // server's oplock that ignores the break): a held file.
    if (old.OpenCode == CodeHeldElsewhere) StopHeldOpen(NameOf(swap.FoundNames[i]), HostLockHolder{});
    if (old.OpenCode != 0) continue;
    if (int code = TakeFirstLook(old.File.Handle, old.FirstLook); code != 0) RunTimeError(static_cast<int16_t>(code));
    old.Looked = true;
  }
}

// "USER44.DAT is open in process 1234 (dosemu): is the BBS online?
// nothing was changed", then the stop with 75.
[[noreturn]] void StopHeldOpen(std::string_view name, const HostLockHolder& holder) {
  char words[160];
  const std::string_view command(holder.Command, strnlen(holder.Command, sizeof holder.Command));
  if (holder.Process <= 0)
    std::snprintf(words, sizeof words, "is open in another process: is the BBS online?");
  else if (command.empty())
    std::snprintf(words, sizeof words, "is open in process %lld: is the BBS online?",
                  static_cast<long long>(holder.Process));
  else
    std::snprintf(words, sizeof words, "is open in process %lld (%.*s): is the BBS online?",
                  static_cast<long long>(holder.Process), static_cast<int>(command.size()), command.data());
  StopSayingWhy(CodeTryAgainLater, StopWhy{name, words, StopLeaves::NothingChanged, "held-open"});
}

void AskWhetherOpenedElsewhere(void* swap) { StopWhereAnOldFileWasOpened(*static_cast<SetSwap*>(swap)); }

bool Leased(const OldFileOfSet& old) {
  return old.Hold.Kind == HostHoldKind::Lease && old.File.Handle != NoHostHandle;
}

// Each open old file held off other processes on its one handle. A file
// another process holds open stops the run (75) before anything is made;
// a leased file's reads are watched from here on. The run's protection is
// the weakest any old file had.
void HoldOthersOff(SetSwap& swap) {
  swap.Watch = ReadWatch{AskWhetherOpenedElsewhere, &swap};
  HostHoldKind weakest = HostHoldKind::Lease;
  bool sawEveryone = true;
  for (int i = 0; i < swap.Set->Count; ++i) {
    OldFileOfSet& old = swap.Old[i];
    if (old.File.Handle == NoHostHandle) continue;
    if (int code = HostHoldOff(old.File.Handle, true, old.Hold); code != 0) RunTimeError(static_cast<int16_t>(code));
    if (old.Hold.Kind > weakest) weakest = old.Hold.Kind;
    if (!old.Hold.SawEveryone) sawEveryone = false;
    ThisRun().Result.Protection = weakest;
    ThisRun().Result.ProtectionNoted = true;
    if (old.Hold.HeldElsewhere) StopHeldOpen(NameOf(swap.FoundNames[i]), old.Hold.Holder);
    if (Leased(old)) old.File.Watch = &swap.Watch;
  }
  ThisRun().Result.HoldersHidden = weakest != HostHoldKind::Lease && !sawEveryone;
}

// The old files closed: those without a lease before the swap (Windows
// deletes and replaces no file held open), every one after it.
void CloseTheOldFiles(SetSwap& swap, bool leasedToo) {
  for (int i = 0; i < swap.Set->Count; ++i) {
    OldFileOfSet& old = swap.Old[i];
    if (old.File.Handle == NoHostHandle || (Leased(old) && !leasedToo)) continue;
    CloseDataFile(old.File);
    CheckIo();
  }
}

// --- the check before the swap ---

// What the run made goes, and the old files stay as they are: the record
// first (without it the work files are leftovers beside their live files),
// then the work files. Best effort: the run is stopping already.
void UndoBeforeTheSwap(SetSwap& swap) {
  DropGenerationUnderWay(swap);
  const int16_t pending = PendingIoError;
  for (int i = 0; i < swap.Set->Count; ++i) {
    if (swap.Old[i].File.Handle != NoHostHandle) CloseDataFile(swap.Old[i].File);
    if (swap.New[i].File.Handle != NoHostHandle) CloseDataFile(swap.New[i].File);
  }
  PendingIoError = 0;
  if (swap.RecordMade) {
    const PathName name = DataFileName(RunRecordName());
    DeleteDataFile(View(name));
    if (PendingIoError == 0 || IsMissingCode(PendingIoError)) {
      PendingIoError = 0;
      FlushDataDirectory(View(name));
    }
    // A record that stays keeps its work files: the next run's heal reads both.
    if (PendingIoError != 0) {
      PendingIoError = pending;
      swap.Phase = SwapPhase::Done;
      return;
    }
    swap.RecordMade = false;
  }
  for (int i = 0; i < swap.Set->Count; ++i) {
    if (!swap.New[i].Made) continue;
    DeleteDataFile(View(DataFileName(swap.Set->Members[i].WorkName)));
    PendingIoError = 0;
    swap.New[i].Made = false;
  }
  PendingIoError = pending;
  swap.Phase = SwapPhase::Done;
}

// Each old file held against its first look (identity by name and by
// handle, content where the stamps cannot tell). A change or a look that
// fails undoes the run before anything is replaced: 75 for a change, the
// look's code otherwise.
void StopWhereAnOldFileChanged(SetSwap& swap, const RunRecord& record) {
  for (int i = 0; i < swap.Set->Count; ++i) {
    const OldFileOfSet& old = swap.Old[i];
    if (!old.Looked) continue;
    const PackRead read{record.Files[i].Old.Size, record.Files[i].Old.Crc};
    const std::string_view found = NameOf(record.Files[i].FoundName);
    bool changed = false;
    const int code = ChangedSinceFirstLook(View(DataFileName(found)), old.File.Handle, old.FirstLook, read, changed);
    if (code == 0 && !changed) continue;
    UndoBeforeTheSwap(swap);
    if (code != 0) RunTimeError(static_cast<int16_t>(code));
    StopChangedWhileRunning(found);
  }
}

void CommitStep(const char*) { CheckIo(); }

// The permission bits of the set's old files as the run found them.
void NoteTheSetsMode(const SetSwap& swap, RunRecord& record) {
  for (int i = 0; i < swap.Set->Count; ++i) {
    const OldFileOfSet& old = swap.Old[i];
    if (!old.Looked || !old.FirstLook.HasMode) continue;
    record.SetModeKnown = true;
    record.SetMode |= old.FirstLook.Mode & 07777u;
  }
}

// --- Only copies ---

struct OnlyCopies {
  const SetMember* Members[RunRecordNoteMaxFiles] = {};
  NameLook Looks[RunRecordNoteMaxFiles];
  int Count = 0;
};

// The note written in the record's place, best effort: the stop is the
// same either way, and its line is the only-copy line alone, so a step of
// the note that fails says nothing of its own.
bool WriteTheNote(const OnlyCopies& found) {
  struct Unsaid {
    bool Before = ThisRun().WhyUnsaid;
    Unsaid() { ThisRun().WhyUnsaid = true; }
    ~Unsaid() { ThisRun().WhyUnsaid = Before; }
  } unsaid;
  RunRecord note;
  note.Kind = RunRecordKind::OnlyCopies;
  note.Job = EveryJob;
  note.Count = found.Count;
  DataFile model;
  bool written = false;
  const int16_t pending = PendingIoError;
  try {
    for (int i = 0; i < found.Count; ++i) {
      RunRecordFile& entry = note.Files[i];
      NameRecordFile(entry, *found.Members[i]);
      DataFile work;
      PendingIoError = 0;
      if (TryOpenDataFileForReading(work, View(DataFileName(found.Members[i]->WorkName))) != 0) continue;
      entry.Old = ContentOfDataFile(work);
      PendingIoError = 0;
      if (model.Handle == NoHostHandle) model = work;
      else CloseDataFile(work);
    }
    PendingIoError = 0;
    WriteRecord(note, model);
    written = true;
  } catch (const ProgramStop&) {
    written = false;
  }
  PendingIoError = 0;
  if (model.Handle != NoHostHandle) CloseDataFile(model);
  PendingIoError = pending;
  return written;
}

}  // namespace

void MakeAnew(DataFile& file, std::string_view name, const DataFile& model) {
  const NameLook look = LookAtDataName(name);
  if (look.Is == NameIs::NotLooked) RunTimeError(look.Code);
  if (look.Is != NameIs::Missing && look.Is != NameIs::PlainFile)
    StopSayingWhy(CodeAccessDenied, StopWhy{NameOf(look.Found), WordsForName(look.Is), StopLeaves::NothingChanged,
                                            "not-a-file"});
  const PathName path = DataFileName(name);
  if (look.Is == NameIs::PlainFile) {
    const int16_t pending = PendingIoError;
    PendingIoError = 0;
    DeleteDataFile(View(path));
    const int16_t code = PendingIoError;
    PendingIoError = pending;
    if (code != 0 && !IsMissingCode(code)) {
      HostFileIdentity leftover;
      char words[260];
      if (HostIdentityOf(View(path), leftover) == 0)
        std::snprintf(words, sizeof words, "is left by a run that stopped and could not be removed (it belongs to user %s)",
                      leftover.Owner.Name);
      else
        std::snprintf(words, sizeof words, "is left by a run that stopped and could not be removed");
      StopSayingWhy(code,
                    StopWhy{NameOf(look.Found), words, StopLeaves::NothingChanged, "leftover-kept"});
    }
  }
  CreateDataFile(file, View(path), model);
  CheckIo();
}

void BeginSwap(SetSwap& swap, char job) {
  swap = SetSwap{};
  swap.Set = FileSetOfJob(job);
  JudgeTheNames(swap);
  OpenTheOldFiles(swap);
  swap.Phase = SwapPhase::Looked;
  TellTheGenerations(swap);
  HoldOthersOff(swap);
}

void StopWhereAnOldFileWasOpened(SetSwap& swap) {
  for (int i = 0; i < swap.Set->Count; ++i) {
    const OldFileOfSet& old = swap.Old[i];
    if (!Leased(old) || !HostOpenedElsewhere(old.File.Handle)) continue;
    char name[RunRecordNameBytes + 1];
    std::memcpy(name, swap.FoundNames[i], sizeof name);
    // The waiting open goes on as soon as the old files close.
    UndoBeforeTheSwap(swap);
    StopSayingWhy(CodeTryAgainLater,
                  StopWhy{NameOf(name), "was opened by another process while the pack ran: is the BBS online?",
                          StopLeaves::NothingChanged, "opened-during-pack"});
  }
}

DataFile& TakeOldFile(SetSwap& swap, FileRole role) {
  OldFileOfSet& old = swap.Old[IndexOfRole(swap, role)];
  // As the open itself would have left it: a failure pending, the file not open.
  if (old.OpenCode != 0 && !(old.OpenCode == CodeFileNotOpen && PendingIoError == CodeTooManyOpenFiles))
    PendingIoError = old.OpenCode;
  return old.File;
}

DataFile& OldFileOf(SetSwap& swap, FileRole role) { return swap.Old[IndexOfRole(swap, role)].File; }

bool OlderVersionsWorkFileIsThere() {
  const int16_t code = CodeOfLookAt(View(DataFileName(OlderVersionsWorkName())));
  if (code != 0 && !IsMissingCode(code)) RunTimeError(code);
  return code == 0;
}

void StopForOlderVersionsWorkFile(std::source_location where) {
  StopSayingWhy(CodeAccessDenied,
                StopWhy{OlderVersionsWorkName(),
                        "is an older version's work file and may hold the only whole copy of a file (see the "
                        "README's recovery)",
                        StopLeaves::NothingChanged, "older-work-file"},
                where);
}

void StopForRefusedOpen(const SetSwap& swap, FileRole role, std::source_location where) {
  const int i = IndexOfRole(swap, role);
  RefusalWords refusal;
  WordsForRefusal(View(DataFileName(NameOf(swap.FoundNames[i]))), refusal);
  char words[sizeof refusal.Words + 64];
  std::snprintf(words, sizeof words, "could not be opened for reading and writing: it %s", refusal.Words);
  StopSayingWhy(swap.Old[i].OpenCode, StopWhy{NameOf(swap.FoundNames[i]), words, StopLeaves::NothingChanged, refusal.Key},
                where);
}

int16_t OpenCodeOf(const SetSwap& swap, FileRole role) { return swap.Old[IndexOfRole(swap, role)].OpenCode; }

void CheckSpaceForSwap(SetSwap& swap) {
  int64_t sizes[RunRecordMaxFiles] = {};
  for (int i = 0; i < swap.Set->Count; ++i)
    if (swap.Old[i].Looked) sizes[i] = swap.Old[i].FirstLook.Size;
  SpaceCheck check;
  const int64_t recordSize = swap.Set->Count > 1 ? RunRecordMaxBytes : 0;
  const std::span<const int64_t> newSizes(sizes, static_cast<size_t>(swap.Set->Count));
  if (int code = CheckSpace(DataDirectory(), newSizes, recordSize, check); code != 0)
    RunTimeError(static_cast<int16_t>(code));
  if (!check.Fits) StopNotEnoughSpace(check);
  swap.Phase = SwapPhase::SpaceChecked;
}

DataFile& MakeNewFile(SetSwap& swap, FileRole role) {
  const int i = IndexOfRole(swap, role);
  swap.Phase = SwapPhase::Making;
  NewFileOfSet& made = swap.New[i];
  // Only a set with a record, or one whose generation is kept, needs its new files' contents.
  made.File.Tally = swap.Set->Count > 1 || Settings.GenerationsKept > 0 ? &made.Written : nullptr;
  const std::string_view workName = swap.Set->Members[i].WorkName;
  MakeAnew(made.File, workName, swap.Old[i].File);
  made.Made = true;
  return made.File;
}

namespace {

// The record of the set's swap: its job, its files' names (as the catalogue
// and the directory spell them) and the set's mode; the contents are the
// caller's to fill in.
void StartTheRecord(const SetSwap& swap, RunRecord& record) {
  const FileSet* set = swap.Set;
  record.Job = set->Job;
  record.Count = set->Count;
  NoteTheSetsMode(swap, record);
  for (int i = 0; i < set->Count; ++i) {
    RunRecordFile& entry = record.Files[i];
    NameRecordFile(entry, set->Members[i]);
    std::memcpy(entry.FoundName, swap.FoundNames[i], sizeof entry.FoundName);
  }
}

// Whether every new file of a set that keeps generations equals its old
// file byte for byte (size and CRC-32C of both, as written and as read): a
// night run again after a stop, or a set with nothing to drop.
bool ChangesNothing(const SetSwap& swap, const RunRecord& record) {
  if (Settings.GenerationsKept <= 0) return false;
  for (int i = 0; i < swap.Set->Count; ++i)
    if (!swap.Old[i].Looked || !swap.New[i].Made || swap.New[i].File.Tally == nullptr ||
        !(record.Files[i].New == record.Files[i].Old))
      return false;
  return true;
}

// A pack that changes nothing replaces nothing: its work files go, no
// generation is kept and none pruned (the job's frame says so once the
// job's own lines are done).
void LeaveTheSetAsItIs(SetSwap& swap) {
  UndoBeforeTheSwap(swap);
  ThisRun().Result.ReplacedNothing = true;
}

}  // namespace

void CommitSwap(SetSwap& swap) {
  StopWhereAnOldFileWasOpened(swap);
  const FileSet* set = swap.Set;
  RunRecord record;
  StartTheRecord(swap, record);
  for (int i = 0; i < set->Count; ++i) {
    RunRecordFile& entry = record.Files[i];
    DataFile& made = swap.New[i].File;
    FlushDataFile(made);
    CheckIo();
    entry.Old = FinishTally(swap.Old[i].Read, swap.Old[i].File);
    CheckIo();
    if (made.Tally != nullptr) {
      entry.New = FinishTally(*made.Tally, made);
      CheckIo();
    }
    CloseDataFile(made);
    CheckIo();
  }
  StopWhereAnOldFileWasOpened(swap);
  // Every new file is on the disk; nothing has been replaced or deleted yet.
  // Each old file is held against its first look, then kept as a generation
  // (whole, numbered and flushed) before anything names the swap: M's
  // record tells the next run to finish forward, so the set it replaces
  // must be kept by then.
  StopWhereAnOldFileChanged(swap, record);
  if (ChangesNothing(swap, record)) {
    LeaveTheSetAsItIs(swap);
    return;
  }
  KeepGeneration(swap, record);
  if (set->Count > 1) {
    // The record may reach the disk from its first write on.
    swap.Phase = SwapPhase::Recorded;
    swap.RecordMade = true;
    WriteRecord(record, swap.Old[0].File);
  }
  // The last look before the first delete or replace; from here on an open
  // heard waits for the swap to end.
  StopWhereAnOldFileWasOpened(swap);
  CloseTheOldFiles(swap, false);
  if (set->Count == 1) {
    // A replace that failed replaced nothing: until it is done the old file
    // is live and the work file this run's to remove.
    const PathName live = DataFileName(TargetName(record.Files[0]));
    ReplaceDataFile(View(DataFileName(set->Members[0].WorkName)), View(live));
    CheckIo();
    swap.Phase = SwapPhase::Swapping;
    FlushDataDirectory(View(live));
    CheckIo();
    CloseTheOldFiles(swap, true);
    swap.Phase = SwapPhase::Done;
    PruneGenerations(swap);
    return;
  }
  swap.Phase = SwapPhase::Swapping;
  ForwardMember members[RunRecordMaxFiles];
  for (int i = 0; i < set->Count; ++i) {
    members[i].LiveThere = true;
    members[i].WorkThere = true;
  }
  FinishForward(record, members, CommitStep);
  CloseTheOldFiles(swap, true);
  swap.Phase = SwapPhase::Done;
  PruneGenerations(swap);
}

void PutKeptFilesBack(SetSwap& swap, const FileContent* live, const FileContent* kept, const PathName* keptPaths,
                      const char (*keptNames)[RunRecordNameBytes + 1]) {
  StopWhereAnOldFileWasOpened(swap);
  const FileSet* set = swap.Set;
  RunRecord record;
  StartTheRecord(swap, record);
  for (int i = 0; i < set->Count; ++i) {
    record.Files[i].Old = live[i];
    record.Files[i].New = kept[i];
  }
  swap.Phase = SwapPhase::SpaceChecked;
  StopWhereAnOldFileChanged(swap, record);
  KeepGeneration(swap, record);
  StopWhereAnOldFileWasOpened(swap);
  CloseTheOldFiles(swap, false);
  if (set->Count == 1) {
    // One atomic replace: until it is done the live file and the kept one
    // are where they were.
    const PathName target = DataFileName(NameOf(keptNames[0]));
    ReplaceDataFile(View(keptPaths[0]), View(target));
    CheckIo();
    swap.Phase = SwapPhase::Swapping;
    FlushDataDirectory(View(target));
    CheckIo();
    CloseTheOldFiles(swap, true);
    swap.Phase = SwapPhase::Done;
    return;
  }
  // Each kept file under its work name: a leftover there goes first. Where
  // the file system keeps a second name, the work name is one (the kept
  // file keeps its own name until the record is whole, so a power cut
  // before then leaves the generation as it was, and the work name a
  // leftover); else the file moves there. Until the record is whole a stop
  // takes the work names away again (a second name goes, a moved file moves
  // back).
  int placed = 0;
  bool linked[RunRecordMaxFiles] = {};
  try {
    for (int i = 0; i < set->Count; ++i) {
      const PathName work = DataFileName(set->Members[i].WorkName);
      const NameLook look = LookAtDataName(set->Members[i].WorkName);
      if (look.Is == NameIs::PlainFile) {
        DeleteDataFile(View(work));
        CheckIo();
      }
      const int code = HostLinkFile(View(keptPaths[i]), View(work));
      if (code == 0) {
        linked[i] = true;
      } else if (code == CodeNotSameDevice) {
        RenameDataFile(View(keptPaths[i]), View(work));
        CheckIo();
      } else {
        RunTimeError(static_cast<int16_t>(code));
      }
      placed = i + 1;
    }
    FlushTheDirectory();
    swap.Phase = SwapPhase::Recorded;
    swap.RecordMade = true;
    WriteRecord(record, swap.Old[0].File);
  } catch (const ProgramStop&) {
    const int16_t pending = PendingIoError;
    for (int i = 0; i < placed; ++i) {
      PendingIoError = 0;
      const PathName work = DataFileName(set->Members[i].WorkName);
      if (linked[i])
        DeleteDataFile(View(work));
      else
        RenameDataFile(View(work), View(keptPaths[i]));
    }
    PendingIoError = pending;
    throw;
  }
  // The record is whole: the kept files' own names go, so that no live file
  // shares its data with a generation once the swap is done (best effort: a
  // name left is a file of a used-up generation, which goes with it).
  bool anyLinked = false;
  for (int i = 0; i < set->Count; ++i)
    if (linked[i]) {
      static_cast<void>(HostDelete(View(keptPaths[i])));
      anyLinked = true;
    }
  if (anyLinked) static_cast<void>(HostFlushDirectory(View(keptPaths[0])));
  swap.Phase = SwapPhase::Swapping;
  ForwardMember members[RunRecordMaxFiles];
  for (int i = 0; i < set->Count; ++i) {
    members[i].LiveThere = true;
    members[i].WorkThere = true;
  }
  FinishForward(record, members, CommitStep);
  CloseTheOldFiles(swap, true);
  swap.Phase = SwapPhase::Done;
}

void UndoStoppedSwap(SetSwap& swap) noexcept {
  if (swap.Set == nullptr || swap.Phase == SwapPhase::Idle || swap.Phase == SwapPhase::Done) return;
  if (swap.Phase == SwapPhase::Swapping) {
    // The record (or the replace) tells the next run: the files stay.
    const int16_t pending = PendingIoError;
    for (int i = 0; i < swap.Set->Count; ++i) {
      if (swap.Old[i].File.Handle != NoHostHandle) CloseDataFile(swap.Old[i].File);
      if (swap.New[i].File.Handle != NoHostHandle) CloseDataFile(swap.New[i].File);
    }
    PendingIoError = pending;
    swap.Phase = SwapPhase::Done;
    return;
  }
  UndoBeforeTheSwap(swap);
}

std::string_view TargetName(const RunRecordFile& file) {
  return file.Role == FileRole::Users ? NameOf(file.FoundName) : NameOf(file.LiveName);
}

void FinishForward(const RunRecord& record, const ForwardMember* members, StepCheck check) {
  // Every old file goes before any new file takes a live name, so the set
  // is never live as a mix.
  for (int i = 0; i < record.Count; ++i) {
    if (members[i].LiveIsNew || !members[i].LiveThere) continue;
    DeleteDataFile(View(DataFileName(NameOf(record.Files[i].FoundName))));
    check("delete an old file");
  }
  FlushDataDirectory(View(DataFileName(RunRecordName())));
  check("flush the directory");
  for (int i = 0; i < record.Count; ++i) {
    const PathName work = DataFileName(NameOf(record.Files[i].WorkName));
    if (members[i].LiveIsNew) {
      // A copy of the new content left under the work name as well goes.
      if (!members[i].WorkThere) continue;
      DeleteDataFile(View(work));
      check("delete a work file");
      continue;
    }
    if (members[i].GiveAccess) {
      GiveDataFileAccess(View(work), members[i].Access);
      check("give a work file its old file's access");
    }
    RenameDataFile(View(work), View(DataFileName(TargetName(record.Files[i]))));
    check("rename a work file to its live name");
  }
  FlushDataDirectory(View(DataFileName(RunRecordName())));
  check("flush the directory");
  DeleteDataFile(View(DataFileName(RunRecordName())));
  check("remove the record");
  FlushDataDirectory(View(DataFileName(RunRecordName())));
  check("flush the directory");
}

void WriteRecord(const RunRecord& record, const DataFile& model) {
  uint8_t bytes[RunRecordReadMaxBytes];
  const int count = EncodeRunRecord(record, bytes);
  DataFile file;
  MakeAnew(file, RunRecordName(), model);
  WriteDataBytes(file, bytes, count);
  CheckIo();
  FlushDataFile(file);
  CheckIo();
  CloseDataFile(file);
  CheckIo();
  FlushTheDirectory();
}

void NoteOnlyCopiesAndStop(const SetMember* const* members, const NameLook* const* works, int count) {
  OnlyCopies found;
  for (int i = 0; i < count && i < RunRecordNoteMaxFiles; ++i) {
    found.Members[i] = members[i];
    found.Looks[i] = *works[i];
    found.Count = i + 1;
  }
  const bool noted = WriteTheNote(found);
  if (ThisRun().Result.Heal.Outcome != HealOutcome::KeptTorn) ThisRun().Result.Heal.Outcome = HealOutcome::OnlyCopyNoted;
  for (int i = 0; i < found.Count; ++i) {
    const std::string_view live = found.Members[i]->LiveName;
    char words[300];
    std::snprintf(words, sizeof words,
                  "is there but %.*s is not: it may hold the only copy of %.*s; %s until a person puts it back as "
                  "%.*s or removes it",
                  static_cast<int>(live.size()), live.data(), static_cast<int>(live.size()), live.data(),
                  noted ? "noted in KESTRUM.RUN: every run stops" : "every run of its job stops",
                  static_cast<int>(live.size()), live.data());
    SayWhy(StopWhy{NameOf(found.Looks[i].Found), words, StopLeaves::NothingChanged, "only-copy"});
  }
  RunTimeError(CodeAccessDenied);
}

