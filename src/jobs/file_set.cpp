#include "jobs/file_set.h"

#include <cstring>

#include "jobs/job_settings.h"
#include "jobs/not_alone.h"
#include "jobs/screen.h"
#include "platform/dos/dos_names.h"
#include "stop/run_time_error.h"

HealNote LastHeal;

namespace {

// A screen line built in a fixed buffer.
struct Line {
  char Chars[200];
  int Length = 0;
  Line& operator<<(std::string_view text) {
    for (char c : text)
      if (Length < static_cast<int>(sizeof Chars)) Chars[Length++] = c;
    return *this;
  }
  std::string_view View() const { return std::string_view(Chars, static_cast<size_t>(Length)); }
};

std::string_view NameOf(const char* name) { return std::string_view(name, std::strlen(name)); }

void Check() { CheckIo(); }

// --- The record on disk ---

// The record holds names and checksums only: it is made with the access of
// the set's first old file (model, open), so that a run as the BBS's account
// after a stop of root's can read it, and it never gives anyone more than
// that file does.
void WriteRecord(const RunRecord& record, const DataFile& model) {
  uint8_t bytes[RunRecordMaxBytes];
  const int count = EncodeRunRecord(record, bytes);
  const PathName name = DataFileName(RunRecordName());
  DataFile file;
  CreateDataFile(file, View(name), model);
  Check();
  WriteDataBytes(file, bytes, count);
  Check();
  FlushDataFile(file);
  Check();
  CloseDataFile(file);
  Check();
  FlushDataDirectory(View(name));
  Check();
}

void RemoveRecord() {
  const PathName name = DataFileName(RunRecordName());
  DeleteDataFile(View(name));
  Check();
  FlushDataDirectory(View(name));
  Check();
}

void FlushTheDirectory() {
  FlushDataDirectory(View(DataFileName(RunRecordName())));
  Check();
}

// --- The looks before making ---

// Each member's live name as found spelt, by the set's order.
char FoundNames[RunRecordMaxFiles][RunRecordNameBytes + 1];
const FileSet* LookedSet = nullptr;

// The set whose work files this run may have made or emptied, until its
// swap begins (CheckSpaceBeforeMaking .. PutNewFilesInPlace).
const FileSet* SetBeingMade = nullptr;

OldFileAsRead AsRead[RunRecordMaxFiles];
int AsReadCount = 0;

// Each old file's first look, by the set's order.
HostFileIdentity FirstLooks[RunRecordMaxFiles];
bool FirstLookTaken[RunRecordMaxFiles] = {};

int MemberIndex(const FileSet* set, FileRole role) {
  for (int i = 0; set != nullptr && i < set->Count; ++i)
    if (set->Members[i].Role == role) return i;
  return -1;
}

// The data directory as the host lists it: DataPath without its last ""
// (kept for a root).
std::string_view DataDirectory() {
  std::string_view path = View(Settings.DataPath);
  const bool root = path.size() == 1 || (path.size() == 3 && path[1] == ':');
  if (!path.empty() && !root && (path.back() == '\\' || path.back() == '/')) path.remove_suffix(1);
  return path;
}

struct Spelling {
  std::string_view Wanted;
  char* Found;
};

void NoteSpelling(void* context, std::string_view name, bool isDirectory) {
  auto* spelling = static_cast<Spelling*>(context);
  if (isDirectory || !SameNameIgnoringCase(name, spelling->Wanted)) return;
  std::memcpy(spelling->Found, name.data(), name.size());
  spelling->Found[name.size()] = '\0';
}

// The name as the directory spells it; the name itself when the listing
// cannot tell (the open that follows meets the same cause).
void NameCopy(char (&to)[RunRecordNameBytes + 1], std::string_view name);

void FindSpelling(std::string_view name, char (&found)[RunRecordNameBytes + 1]) {
  NameCopy(found, name);
  Spelling spelling{name, found};
  HostDirectoryInfo info;
  static_cast<void>(HostListDirectory(DataDirectory(), info, NoteSpelling, &spelling));
}

// 0 when the name holds a file, a missing code when nothing, else the look's code.
void NameCopy(char (&to)[RunRecordNameBytes + 1], std::string_view name) {
  std::memset(to, 0, sizeof to);
  std::memcpy(to, name.data(), name.size());
}

int16_t LookAtName(std::string_view name) { return CodeOfLookAt(View(DataFileName(name))); }

// --- The swap ---

// The old file under the live name goes, then the new one takes the name.
// A live name that holds the new content already is left as it is.
void SwapOne(const RunRecordFile& file, bool liveThere, bool liveIsNew) {
  const PathName live = DataFileName(NameOf(file.FoundName));
  const PathName work = DataFileName(NameOf(file.WorkName));
  if (liveIsNew) return;
  if (liveThere) {
    DeleteDataFile(View(live));
    Check();
  }
  RenameDataFile(View(work), View(live));
  Check();
}

// --- A trusted owner ---

// The identity of the file at name; false when nothing is there. A look
// that can tell neither stops the run with its code.
bool IdentityAt(std::string_view name, HostFileIdentity& identity) {
  const int code = HostIdentityOf(View(DataFileName(name)), identity);
  if (IsMissingCode(code)) return false;
  if (code != 0) RunTimeError(static_cast<int16_t>(code));
  return true;
}

// A file of a stopped run (the record, a work file) that is there is acted
// on only when TrustedFile says so beside the live files; else the run
// stops with 5 naming it and its owner, nothing changed.
void StopUnlessTrusted(std::string_view name, Holds holds, std::span<const HostFileIdentity> live) {
  HostFileIdentity file;
  if (!IdentityAt(name, file)) return;
  if (!TrustedFile(file, live, HostRunningUser(), holds)) StopUntrustedFile(name, file.Owner);
}

// What the run made goes, and the old files stay as they are: the record
// first (without it the work files are leftovers beside their live files,
// for the next run to reuse), then the work files. Best effort: the run is
// stopping already.
void UndoBeforeTheSwap(const FileSet* set, DataFile** oldFiles, bool recordWritten) {
  const int16_t pending = PendingIoError;
  for (int i = 0; i < set->Count; ++i) CloseDataFile(*oldFiles[i]);
  PendingIoError = 0;
  if (recordWritten) {
    const PathName name = DataFileName(RunRecordName());
    DeleteDataFile(View(name));
    if (PendingIoError == 0) FlushDataDirectory(View(name));
    // A record that stays keeps its work files: the next run's heal reads both.
    if (PendingIoError != 0) {
      PendingIoError = pending;
      return;
    }
  }
  SetBeingMade = set;
  RemoveTheFilesThisRunMade();
  PendingIoError = pending;
}

// Each old file held against its first look (identity by name and by
// handle, content where the stamps cannot tell). A change or a look that
// fails undoes the run before anything is replaced: 75 for a change, the
// look's code otherwise.
void StopWhereAnOldFileChanged(const FileSet* set, DataFile** oldFiles, bool recordWritten) {
  for (int i = 0; i < set->Count; ++i) {
    if (set != LookedSet || !FirstLookTaken[i]) continue;
    const PackRead read{AsRead[i].AsRead.Size, AsRead[i].AsRead.Crc};
    bool changed = false;
    const int code = ChangedSinceFirstLook(View(DataFileName(AsRead[i].Name)), oldFiles[i]->Handle, FirstLooks[i],
                                           read, changed);
    if (code == 0 && !changed) continue;
    UndoBeforeTheSwap(set, oldFiles, recordWritten);
    if (code != 0) RunTimeError(static_cast<int16_t>(code));
    StopChangedWhileRunning(AsRead[i].Name);
  }
}

// A leftover work file beside its live file is reused by the pack only
// when its owner is trusted; another's goes, and the pack makes it anew (5,
// naming it, where it cannot be removed).
void RemoveAnUntrustedLeftover(std::string_view workName, std::string_view liveName) {
  HostFileIdentity work;
  HostFileIdentity live;
  if (!IdentityAt(workName, work) || !IdentityAt(liveName, live)) return;
  if (TrustedFile(work, std::span<const HostFileIdentity>(&live, 1), HostRunningUser(), Holds::Data)) return;
  const int16_t pending = PendingIoError;
  PendingIoError = 0;
  DeleteDataFile(View(DataFileName(workName)));
  const bool removed = PendingIoError == 0;
  PendingIoError = pending;
  if (!removed) StopUntrustedFile(workName, work.Owner);
}

}  // namespace

void LookBeforeMaking(char job) {
  const FileSet* set = FileSetOfJob(job);
  LookedSet = set;
  SetBeingMade = nullptr;
  for (bool& taken : FirstLookTaken) taken = false;
  for (int i = 0; i < set->Count; ++i) {
    const SetMember& member = set->Members[i];
    const int16_t live = LookAtName(member.LiveName);
    const int16_t work = LookAtName(member.WorkName);
    if (live != 0 && !IsMissingCode(live)) RunTimeError(live);
    if (work != 0 && !IsMissingCode(work)) RunTimeError(work);
    if (live == 0) FindSpelling(member.LiveName, FoundNames[i]);
    else NameCopy(FoundNames[i], member.LiveName);
    if (work == 0 && live == 0) RemoveAnUntrustedLeftover(member.WorkName, FoundNames[i]);
    if (work == 0 && IsMissingCode(live)) {
      char workFound[RunRecordNameBytes + 1];
      FindSpelling(member.WorkName, workFound);
      Line line;
      line << NameOf(workFound) << " is there but " << member.LiveName
           << " is not: it may hold the only copy of " << member.LiveName << "; nothing was changed.";
      ShowLine(line.View());
      RunTimeError(CodeAccessDenied);
    }
  }
  // From here every work name of the set is missing or a leftover beside its
  // live file, left as it is until the space check lets the run make files.
}

void TakeFirstLookAtOldFile(FileRole role, const DataFile& old) {
  const int index = MemberIndex(LookedSet, role);
  if (index < 0 || old.Handle == NoHostHandle) return;
  if (int code = TakeFirstLook(old.Handle, FirstLooks[index]); code != 0) RunTimeError(static_cast<int16_t>(code));
  FirstLookTaken[index] = true;
}

void CheckSpaceBeforeMaking(char job) {
  const FileSet* set = FileSetOfJob(job);
  int64_t sizes[RunRecordMaxFiles] = {};
  for (int i = 0; i < set->Count; ++i)
    if (set == LookedSet && FirstLookTaken[i]) sizes[i] = FirstLooks[i].Size;
  SpaceCheck check;
  const int64_t recordSize = set->Count > 1 ? RunRecordMaxBytes : 0;
  const std::span<const int64_t> newSizes(sizes, static_cast<size_t>(set->Count));
  if (int code = CheckSpace(DataDirectory(), newSizes, recordSize, check); code != 0)
    RunTimeError(static_cast<int16_t>(code));
  if (!check.Fits) StopNotEnoughSpace(check);
  // The last look before making: from here every work name of the set is
  // this run's to make, empty or remove.
  SetBeingMade = set;
}

void ForgetTheFilesOfTheLastRun() {
  SetBeingMade = nullptr;
  for (bool& taken : FirstLookTaken) taken = false;
}

void RemoveTheFilesThisRunMade() {
  const FileSet* set = SetBeingMade;
  SetBeingMade = nullptr;
  if (set == nullptr) return;
  const int16_t pending = PendingIoError;
  for (int i = 0; i < set->Count; ++i) {
    DeleteDataFile(View(DataFileName(set->Members[i].WorkName)));
    PendingIoError = 0;
  }
  PendingIoError = pending;
}

std::string_view LiveNameAsFound(FileRole role) {
  for (int i = 0; LookedSet != nullptr && i < LookedSet->Count; ++i)
    if (LookedSet->Members[i].Role == role) return NameOf(FoundNames[i]);
  return {};
}

int OldFilesAsRead(const OldFileAsRead** files) {
  *files = AsRead;
  return AsReadCount;
}

void PutNewFilesInPlace(char job, NewFileInHand* files, int count) {
  const FileSet* set = FileSetOfJob(job);
  RunRecord record;
  record.Job = job;
  record.Count = set->Count;
  AsReadCount = 0;
  // The old files stay open until the check just before the swap: through
  // their handles it sees the files the pack read, whatever their names now.
  DataFile* oldFiles[RunRecordMaxFiles] = {};
  for (int i = 0; i < set->Count; ++i) {
    const SetMember& member = set->Members[i];
    NewFileInHand* hand = nullptr;
    for (int k = 0; k < count; ++k)
      if (files[k].Role == member.Role) hand = &files[k];
    RunRecordFile& entry = record.Files[i];
    NameRecordFile(entry, member);
    const std::string_view found = LiveNameAsFound(member.Role);
    if (!found.empty()) {
      std::memset(entry.FoundName, 0, sizeof entry.FoundName);
      std::memcpy(entry.FoundName, found.data(), found.size());
    }
    FlushDataFile(*hand->New);
    Check();
    entry.Old = FinishTally(*hand->Old->Tally, *hand->Old);
    Check();
    if (hand->New->Tally != nullptr) {
      entry.New = FinishTally(*hand->New->Tally, *hand->New);
      Check();
    }
    AsRead[AsReadCount++] = OldFileAsRead{member.Role, found.empty() ? member.LiveName : found, entry.Old};
    CloseDataFile(*hand->New);
    Check();
    oldFiles[i] = hand->Old;
  }

  if (set->Count > 1) {
    // The record may reach the disk from its first write on: from then on a
    // stop leaves the work files to it.
    SetBeingMade = nullptr;
    WriteRecord(record, *oldFiles[0]);
  }

  // Just before the swap: every new file (and M's record) is on the disk,
  // and each old file as the pack read it is in AsRead. Nothing has been
  // replaced or deleted yet.
  StopWhereAnOldFileChanged(set, oldFiles, set->Count > 1);
  for (int i = 0; i < set->Count; ++i) {
    CloseDataFile(*oldFiles[i]);
    Check();
  }

  if (set->Count == 1) {
    const PathName live = DataFileName(set->Members[0].LiveName);
    ReplaceDataFile(View(DataFileName(set->Members[0].WorkName)), View(live));
    Check();
    SetBeingMade = nullptr;
    FlushDataDirectory(View(live));
    Check();
    return;
  }
  // Every old file goes before any new file takes a live name, so the set
  // is never live as a mix.
  for (int i = 0; i < record.Count; ++i) {
    DeleteDataFile(View(DataFileName(NameOf(record.Files[i].FoundName))));
    Check();
  }
  FlushTheDirectory();
  for (int i = 0; i < record.Count; ++i) SwapOne(record.Files[i], false, false);
  FlushTheDirectory();
  // The record goes, and its removal is flushed too, so that a run that
  // ended well leaves nothing for the next one to finish.
  RemoveRecord();
}

namespace {

// What the name holds, against the record's contents. A look that can tell
// neither "there" nor "not there" stops the run with its code.
NameHolds LookAt(std::string_view fileName, const RunRecordFile& file) {
  const PathName name = DataFileName(fileName);
  DataFile handle;
  const int16_t code = TryOpenDataFileForReading(handle, View(name));
  if (IsMissingCode(code)) return NameHolds::Nothing;
  if (code != 0) RunTimeError(code);
  const FileContent content = ContentOfDataFile(handle);
  Check();
  CloseDataFile(handle);
  Check();
  const bool isOld = content == file.Old;
  const bool isNew = content == file.New;
  if (isOld && isNew) return NameHolds::BothContents;
  if (isOld) return NameHolds::OldContent;
  if (isNew) return NameHolds::NewContent;
  return NameHolds::Other;
}

// The same, for the report of a heal that failed: a look that fails is
// told as such and leaves the failure's code as it was.
NameHolds LookAtAfterAFailure(std::string_view fileName, const RunRecordFile& file) {
  const int16_t pending = PendingIoError;
  PendingIoError = 0;
  const PathName name = DataFileName(fileName);
  DataFile handle;
  const int16_t code = TryOpenDataFileForReading(handle, View(name));
  NameHolds holds = NameHolds::Unknown;
  if (IsMissingCode(code)) {
    holds = NameHolds::Nothing;
  } else if (code == 0) {
    const FileContent content = ContentOfDataFile(handle);
    CloseDataFile(handle);
    if (PendingIoError == 0) {
      const bool isOld = content == file.Old;
      const bool isNew = content == file.New;
      holds = isOld && isNew ? NameHolds::BothContents
              : isOld        ? NameHolds::OldContent
              : isNew        ? NameHolds::NewContent
                             : NameHolds::Other;
    }
  }
  PendingIoError = pending;
  return holds;
}

bool HoldsNew(NameHolds holds) { return holds == NameHolds::NewContent || holds == NameHolds::BothContents; }
bool HoldsOld(NameHolds holds) { return holds == NameHolds::OldContent || holds == NameHolds::BothContents; }

void SayJobLine(std::string_view text) {
  Line line;
  line << RunRecordName() << ": " << text;
  ShowLine(line.View());
}

void SayWhatEachNameHolds(const HealNote& note) {
  for (int i = 0; i < note.Count; ++i) {
    Line line;
    line << "  " << NameOf(note.Files[i].FoundName) << " holds " << WordsFor(note.Live[i]) << ", "
         << NameOf(note.Files[i].WorkName) << " holds " << WordsFor(note.Work[i]);
    ShowLine(line.View());
  }
}

// Names every file of the set and what it holds, then stops with 5.
[[noreturn]] void StopForAPerson(const HealNote& note) {
  Line head;
  head << RunRecordName() << ": a run of " << std::string_view(&note.Job, 1)
       << " stopped in its swap, and it can be neither finished nor undone:";
  ShowLine(head.View());
  SayWhatEachNameHolds(note);
  RunTimeError(CodeAccessDenied);
}

// A step of the heal that failed: what each name holds now is told, the
// record stays, and the run stops with the step's code.
void CheckHealStep(const char* step) {
  if (PendingIoError == 0) return;
  HealNote& note = LastHeal;
  note.Outcome = HealOutcome::StoppedPartWay;
  note.Step = step;
  for (int i = 0; i < note.Count; ++i) {
    note.Live[i] = LookAtAfterAFailure(NameOf(note.Files[i].FoundName), note.Files[i]);
    note.Work[i] = LookAtAfterAFailure(NameOf(note.Files[i].WorkName), note.Files[i]);
  }
  // The screen takes nothing while a failure is pending: the lines go out
  // first, and the failure is then the run's stop.
  const int16_t pending = PendingIoError;
  PendingIoError = 0;
  Line head;
  head << RunRecordName() << ": the heal of a stopped run of " << std::string_view(&note.Job, 1)
       << " failed at its step \"" << std::string_view(step) << "\"; the record stays:";
  ShowLine(head.View());
  SayWhatEachNameHolds(note);
  PendingIoError = pending;
  CheckIo();
}

void ReadRecordBytes(DataFile& file, uint8_t* bytes, int64_t& count) {
  int64_t size = 0;
  if (int code = HostSizeOf(file.Handle, size); code != 0) RunTimeError(code);
  count = size;
  if (size > RunRecordMaxBytes) return;  // no record of this version is that long
  ReadDataBytes(file, bytes, static_cast<int32_t>(size));
  Check();
}

// The last steps of a heal either way: every rename and delete of the set on
// the disk before the record goes, then the one line that tells what was done.
void EndTheHeal(char job, std::string_view after, std::string_view before) {
  FlushDataDirectory(View(DataFileName(RunRecordName())));
  CheckHealStep("flush the directory");
  DeleteDataFile(View(DataFileName(RunRecordName())));
  CheckHealStep("remove the record");
  FlushDataDirectory(View(DataFileName(RunRecordName())));
  CheckHealStep("flush the directory");
  Line line;
  line << before << std::string_view(&job, 1) << after;
  SayJobLine(line.View());
}

// A torn record never reached the disk whole, so the swap it was written
// for never began; but when a live file of the set it seems to name is
// missing while its work file is there, that work file may be the only
// copy: the record is kept and the run stops (5).
void KeepATornRecordBesideAMissingFile(const uint8_t* bytes, int64_t count) {
  const FileSet* set = count > 4 ? FileSetOfJob(static_cast<char>(bytes[4])) : nullptr;
  if (set == nullptr) set = FileSetOfJob('M');
  bool stop = false;
  for (int i = 0; i < set->Count; ++i) {
    const SetMember& member = set->Members[i];
    const int16_t live = LookAtName(member.LiveName);
    const int16_t work = LookAtName(member.WorkName);
    if (!IsMissingCode(live) || work != 0) continue;
    Line line;
    line << RunRecordName() << ": a record cut short, and " << member.LiveName << " is not there while "
         << member.WorkName << " is: it may hold the only copy; nothing was changed.";
    ShowLine(line.View());
    stop = true;
  }
  if (!stop) return;
  LastHeal.Outcome = HealOutcome::KeptTorn;
  RunTimeError(CodeAccessDenied);
}

}  // namespace

bool OlderVersionsWorkFileIsThere() {
  const int16_t code = CodeOfLookAt(View(DataFileName(OlderVersionsWorkName())));
  if (code != 0 && !IsMissingCode(code)) RunTimeError(code);
  return code == 0;
}

const char* WordsFor(NameHolds holds) {
  switch (holds) {
    case NameHolds::Nothing: return "nothing (it is not there)";
    case NameHolds::OldContent: return "the old content";
    case NameHolds::NewContent: return "the new content";
    case NameHolds::BothContents: return "the old content, which is also the new";
    case NameHolds::Other: return "neither the old nor the new content";
    case NameHolds::Unknown: return "what a look could not tell";
  }
  return "";
}

void HealStoppedRun() {
  LastHeal = HealNote{};
  const PathName recordName = DataFileName(RunRecordName());
  DataFile file;
  const int16_t code = TryOpenDataFileForReading(file, View(recordName));
  if (IsMissingCode(code)) return;
  if (code != 0) RunTimeError(code);

  uint8_t bytes[RunRecordMaxBytes];
  int64_t count = 0;
  ReadRecordBytes(file, bytes, count);
  CloseDataFile(file);
  Check();
  RunRecord record;
  const RecordReading reading =
      count > RunRecordMaxBytes ? RecordReading::UnknownFormat : DecodeRunRecord(bytes, count, record);

  HealNote& note = LastHeal;
  if (reading == RecordReading::Torn) {
    // Never whole on the disk, so the swap never began: the old files are
    // live and the work files are leftovers.
    KeepATornRecordBesideAMissingFile(bytes, count);
    note.Outcome = HealOutcome::TornRecord;
    RemoveRecord();
    return;
  }
  if (reading == RecordReading::UnknownFormat) {
    note.Outcome = HealOutcome::UnknownFormat;
    SayJobLine("a record this version of the program does not know; nothing was changed.");
    RunTimeError(CodeAccessDenied);
  }

  note.Job = record.Job;
  note.Count = record.Count;
  // The record is acted on, and a work file put in place, only from a
  // trusted owner.
  HostFileIdentity live[RunRecordMaxFiles];
  int liveCount = 0;
  for (int i = 0; i < record.Count; ++i)
    if (IdentityAt(NameOf(record.Files[i].FoundName), live[liveCount])) ++liveCount;
  const std::span<const HostFileIdentity> lives(live, static_cast<size_t>(liveCount));
  note.Outcome = HealOutcome::Stopped;
  StopUnlessTrusted(RunRecordName(), Holds::NamesOnly, lives);
  note.Outcome = HealOutcome::NoRecord;
  bool everyNewThere = true;
  bool everyOldLive = true;
  bool onlyKnownContents = true;
  for (int i = 0; i < record.Count; ++i) {
    note.Files[i] = record.Files[i];
    note.Live[i] = LookAt(NameOf(record.Files[i].FoundName), record.Files[i]);
    note.Work[i] = LookAt(NameOf(record.Files[i].WorkName), record.Files[i]);
    if (note.Live[i] == NameHolds::Other || note.Work[i] == NameHolds::Other) onlyKnownContents = false;
    if (!HoldsNew(note.Live[i]) && !HoldsNew(note.Work[i])) everyNewThere = false;
    if (!HoldsOld(note.Live[i])) everyOldLive = false;
  }

  if (onlyKnownContents && everyNewThere) {
    note.Outcome = HealOutcome::Stopped;
    for (int i = 0; i < record.Count; ++i)
      if (!HoldsNew(note.Live[i])) StopUnlessTrusted(NameOf(record.Files[i].WorkName), Holds::Data, lives);
    note.Outcome = HealOutcome::Forward;
    // A work file takes its name with the old file's owner, group and mode,
    // as the pack's new files are made with them: each old file still there
    // is looked at before it goes. Where the old file is gone already (a
    // stop after the first deletes of the swap), its work file was made
    // with the old file as its model and carries that access already.
    HostFileIdentity oldAccess[RunRecordMaxFiles];
    bool oldAccessKnown[RunRecordMaxFiles] = {};
    for (int i = 0; i < record.Count; ++i) {
      if (HoldsNew(note.Live[i]) || note.Live[i] == NameHolds::Nothing) continue;
      oldAccessKnown[i] = IdentityAt(NameOf(record.Files[i].FoundName), oldAccess[i]);
    }
    // Every old file goes before any new one takes its name, as in the swap.
    for (int i = 0; i < record.Count; ++i) {
      if (HoldsNew(note.Live[i]) || note.Live[i] == NameHolds::Nothing) continue;
      DeleteDataFile(View(DataFileName(NameOf(record.Files[i].FoundName))));
      CheckHealStep("delete an old file");
    }
    FlushDataDirectory(View(recordName));
    CheckHealStep("flush the directory");
    for (int i = 0; i < record.Count; ++i) {
      const PathName work = DataFileName(NameOf(record.Files[i].WorkName));
      if (HoldsNew(note.Live[i])) {
        // A copy of the new content left under the work name as well goes.
        if (note.Work[i] == NameHolds::Nothing) continue;
        DeleteDataFile(View(work));
        CheckHealStep("delete a work file");
        continue;
      }
      if (oldAccessKnown[i]) {
        GiveDataFileAccess(View(work), oldAccess[i]);
        CheckHealStep("give a work file its old file's access");
      }
      RenameDataFile(View(work), View(DataFileName(NameOf(record.Files[i].FoundName))));
      CheckHealStep("rename a work file to its live name");
    }
    EndTheHeal(record.Job, " run that had stopped: its files are now the packed ones.", "finished the ");
    return;
  }
  if (onlyKnownContents && everyOldLive) {
    note.Outcome = HealOutcome::Back;
    for (int i = 0; i < record.Count; ++i) {
      if (note.Work[i] == NameHolds::Nothing) continue;
      DeleteDataFile(View(DataFileName(NameOf(record.Files[i].WorkName))));
      CheckHealStep("delete a work file");
    }
    EndTheHeal(record.Job, " run that had stopped had not begun its swap: its old files stay.", "the ");
    return;
  }
  note.Outcome = HealOutcome::Stopped;
  StopForAPerson(note);
}
