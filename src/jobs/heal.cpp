#include "jobs/heal.h"

#include <span>

#include "jobs/job_settings.h"
#include "jobs/not_alone.h"
#include "jobs/screen.h"
#include "jobs/set_on_disk.h"
#include "stop/run_time_error.h"

HealNote LastHeal;

namespace {

// A file of a stopped run (the record, a work file) that is there is acted
// on only when TrustedFile says so beside the live files; else the run
// stops with 5 naming it and its owner, nothing changed.
void StopUnlessTrusted(std::string_view name, Holds holds, std::span<const HostFileIdentity> live) {
  HostFileIdentity file;
  if (!IdentityAt(name, file)) return;
  if (!TrustedFile(file, live, HostRunningUser(), holds)) StopUntrustedFile(name, file.Owner);
}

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
  constexpr int job = run_record_layout::Job.At;
  const FileSet* set = count > job ? FileSetOfJob(static_cast<char>(bytes[job])) : nullptr;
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
