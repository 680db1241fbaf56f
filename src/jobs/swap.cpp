#include "jobs/swap.h"

#include <cstring>

#include "jobs/job_settings.h"
#include "jobs/looks_before_making.h"
#include "jobs/not_alone.h"
#include "jobs/set_on_disk.h"
#include "stop/run_time_error.h"

namespace {

OldFileAsRead AsRead[RunRecordMaxFiles];
int AsReadCount = 0;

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
  RemoveTheWorkFilesOf(set);
  PendingIoError = pending;
}

// Each old file held against its first look (identity by name and by
// handle, content where the stamps cannot tell). A change or a look that
// fails undoes the run before anything is replaced: 75 for a change, the
// look's code otherwise.
void StopWhereAnOldFileChanged(const FileSet* set, DataFile** oldFiles, bool recordWritten) {
  for (int i = 0; i < set->Count; ++i) {
    const HostFileIdentity* firstLook = FirstLookAt(set, i);
    if (firstLook == nullptr) continue;
    const PackRead read{AsRead[i].AsRead.Size, AsRead[i].AsRead.Crc};
    bool changed = false;
    const int code = ChangedSinceFirstLook(View(DataFileName(AsRead[i].Name)), oldFiles[i]->Handle, *firstLook,
                                           read, changed);
    if (code == 0 && !changed) continue;
    UndoBeforeTheSwap(set, oldFiles, recordWritten);
    if (code != 0) RunTimeError(static_cast<int16_t>(code));
    StopChangedWhileRunning(AsRead[i].Name);
  }
}

}  // namespace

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
    HandTheWorkFilesToTheSwap();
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
    HandTheWorkFilesToTheSwap();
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
