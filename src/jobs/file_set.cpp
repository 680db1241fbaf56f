#include "jobs/file_set.h"

#include <cstring>

#include "jobs/job_settings.h"
#include "jobs/screen.h"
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

void WriteRecord(const RunRecord& record) {
  uint8_t bytes[RunRecordMaxBytes];
  const int count = EncodeRunRecord(record, bytes);
  const PathName name = DataFileName(RunRecordName());
  DataFile file;
  CreateOwnerOnlyFile(file, View(name));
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

// The old file under the live name goes, then the new one takes the name.
// A live name that holds the new content already is left as it is.
void SwapOne(const RunRecordFile& file, bool liveThere, bool liveIsNew) {
  const PathName live = DataFileName(NameOf(file.LiveName));
  const PathName work = DataFileName(NameOf(file.WorkName));
  if (liveIsNew) return;
  if (liveThere) {
    DeleteDataFile(View(live));
    Check();
  }
  RenameDataFile(View(work), View(live));
  Check();
}

}  // namespace

void PutNewFilesInPlace(char job, NewFileInHand* files, int count) {
  const FileSet* set = FileSetOfJob(job);
  RunRecord record;
  record.Job = job;
  record.Count = set->Count;
  for (int i = 0; i < set->Count; ++i) {
    const SetMember& member = set->Members[i];
    NewFileInHand* hand = nullptr;
    for (int k = 0; k < count; ++k)
      if (files[k].Role == member.Role) hand = &files[k];
    RunRecordFile& entry = record.Files[i];
    NameRecordFile(entry, member);
    FlushDataFile(*hand->New);
    Check();
    entry.New = ContentOfDataFile(*hand->New);
    Check();
    entry.Old = ContentOfDataFile(*hand->Old);
    Check();
    CloseDataFile(*hand->New);
    Check();
    CloseDataFile(*hand->Old);
    Check();
  }
  WriteRecord(record);
  for (int i = 0; i < record.Count; ++i) SwapOne(record.Files[i], true, false);
  FlushDataDirectory(View(DataFileName(RunRecordName())));
  Check();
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

bool HoldsNew(NameHolds holds) { return holds == NameHolds::NewContent || holds == NameHolds::BothContents; }
bool HoldsOld(NameHolds holds) { return holds == NameHolds::OldContent || holds == NameHolds::BothContents; }

void SayJobLine(std::string_view text) {
  Line line;
  line << RunRecordName() << ": " << text;
  ShowLine(line.View());
}

// Names every file of the set and what it holds, then stops with 5.
[[noreturn]] void StopForAPerson(const HealNote& note) {
  Line head;
  head << RunRecordName() << ": a run of " << std::string_view(&note.Job, 1)
       << " stopped in its swap, and it can be neither finished nor undone:";
  ShowLine(head.View());
  for (int i = 0; i < note.Count; ++i) {
    Line line;
    line << "  " << NameOf(note.Files[i].LiveName) << " holds " << WordsFor(note.Live[i]) << ", "
         << NameOf(note.Files[i].WorkName) << " holds " << WordsFor(note.Work[i]);
    ShowLine(line.View());
  }
  RunTimeError(CodeAccessDenied);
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
  Check();
  RemoveRecord();
  Line line;
  line << before << std::string_view(&job, 1) << after;
  SayJobLine(line.View());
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
  bool everyNewThere = true;
  bool everyOldLive = true;
  bool onlyKnownContents = true;
  for (int i = 0; i < record.Count; ++i) {
    note.Files[i] = record.Files[i];
    note.Live[i] = LookAt(NameOf(record.Files[i].LiveName), record.Files[i]);
    note.Work[i] = LookAt(NameOf(record.Files[i].WorkName), record.Files[i]);
    if (note.Live[i] == NameHolds::Other || note.Work[i] == NameHolds::Other) onlyKnownContents = false;
    if (!HoldsNew(note.Live[i]) && !HoldsNew(note.Work[i])) everyNewThere = false;
    if (!HoldsOld(note.Live[i])) everyOldLive = false;
  }

  if (onlyKnownContents && everyNewThere) {
    note.Outcome = HealOutcome::Forward;
    for (int i = 0; i < record.Count; ++i) {
      const bool liveIsNew = HoldsNew(note.Live[i]);
      SwapOne(record.Files[i], note.Live[i] != NameHolds::Nothing, liveIsNew);
      // A copy of the new content left under the work name as well goes.
      if (liveIsNew && note.Work[i] != NameHolds::Nothing) {
        DeleteDataFile(View(DataFileName(NameOf(record.Files[i].WorkName))));
        Check();
      }
    }
    EndTheHeal(record.Job, " run that had stopped: its files are now the packed ones.", "finished the ");
    return;
  }
  if (onlyKnownContents && everyOldLive) {
    note.Outcome = HealOutcome::Back;
    for (int i = 0; i < record.Count; ++i) {
      if (note.Work[i] == NameHolds::Nothing) continue;
      DeleteDataFile(View(DataFileName(NameOf(record.Files[i].WorkName))));
      Check();
    }
    EndTheHeal(record.Job, " run that had stopped had not begun its swap: its old files stay.", "the ");
    return;
  }
  note.Outcome = HealOutcome::Stopped;
  StopForAPerson(note);
}
