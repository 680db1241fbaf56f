// The B and D jobs: pack the bulletin list "BLTS44.DAT" and the door list
// "DOORS44.DAT". Both lists are fixed-size records whose fields are runs of
// columns; record 0 holds the entry count as up to three characters of
// decimal text. The two jobs are one procedure over two layouts.
//
// The list is looked at where it stands first: a count record that holds no
// count over whole entries stops the job (106), and a count larger than the
// whole entries stops it (100), with the list untouched. The
// packed list is then built under the list's own name while the old one
// waits as "OLD44.DAT", deleted once the new list is complete and on disk.
// Every file operation is checked at once and the first failure ends the
// program with its code: before the rename nothing has changed, and after it
// "OLD44.DAT" stays until the new list is complete.
#include <cstdint>
#include <string_view>

#include "jobs/job_settings.h"
#include "jobs/jobs.h"
#include "records/catalogue.h"
#include "records/list_entry.h"
#include "records/record_file.h"
#include "stop/run_time_error.h"
#include "util/text.h"

namespace {

// Everything one run of the job works with.
struct ListJob {
  const ListLayout* Layout = nullptr;
  PathName ListName;
  PathName OldName;
  DataFile OldFile;
  DataFile NewFile;
  int16_t OldCount = 0;
  bool CountTaken = false;  // the look before the move read OldCount where the list stood
  int16_t NewCount = 0;
  RecordImage Buffer;
  ListEntry Entry;
};

int32_t RecordPosition(int16_t record, int16_t size) {
  return static_cast<int32_t>(record) * static_cast<int32_t>(size);
}

// Clears the buffer and reads record n into it. Whatever lies past the
// list's end stays zero bytes: record 0 may be shorter than a record, and
// the count never reaches past the whole entries (checked before the move).
void ReadListRecord(DataFile& file, int16_t record, int16_t size, RecordImage& buffer) {
  SeekDataFile(file, RecordPosition(record, size));
  CheckIo();
  ClearImage(buffer);
  ReadDataBytesUpTo(file, buffer.Bytes, size);
  CheckIo();
}

void WriteListRecord(DataFile& file, int16_t record, int16_t size, const RecordImage& buffer) {
  SeekDataFile(file, RecordPosition(record, size));
  CheckIo();
  WriteDataBytes(file, buffer.Bytes, size);
  CheckIo();
}

// The count of the record in the buffer (ListCountIn). False when it holds no count.
bool CountFromRecordZero(const RecordImage& buffer, int16_t& count) {
  const int32_t value = ListCountIn(std::string_view(reinterpret_cast<const char*>(buffer.Bytes), ListCountWidth));
  if (value < 0) return false;
  count = static_cast<int16_t>(value);
  return true;
}

// Moves the list aside to "OLD44.DAT" and opens it there.
void MoveListAside(ListJob& job) {
  RenameDataFile(View(job.ListName), View(job.OldName));
  CheckIo();
  OpenDataFile(job.OldFile, View(job.OldName));
  CheckIo();
}

// Stops with the code, the list left whole as "OLD44.DAT", as the user job
// leaves its file: the spelling of the list's own name is not known here.
[[noreturn]] void StopWithListAside(ListJob& job, int code) {
  CloseDataFile(job.OldFile);
  CheckIo();
  FlushDataDirectory(View(job.OldName));
  CheckIo();
  // Nothing has been created.
  RunTimeError(code);
}

// The whole entries after record 0 in a list of listSize bytes; a piece of
// an entry at the end is none.
int32_t WholeEntries(int32_t listSize, int16_t size) {
  const int32_t records = listSize / size;
  return records > 1 ? records - 1 : 0;
}

// OldCount from record 0 of the old list, unless the look before the move
// read it. No number counts as 0 when the list holds no whole entry; over
// entries (a list the look missed) the job stops (106) before it creates.
// A count past the whole entries stops it (100): the list would grow blank
// entries that it never held.
void ReadOldCount(ListJob& job) {
  if (job.CountTaken) return;  // the same bytes: a second read could only come short
  const int16_t size = job.Layout->RecordSize;
  ReadListRecord(job.OldFile, 0, size, job.Buffer);
  const int32_t listSize = DataFileSize(job.OldFile);
  CheckIo();
  if (CountFromRecordZero(job.Buffer, job.OldCount)) {
    if (job.OldCount > WholeEntries(listSize, size)) StopWithListAside(job, CodeReadPastEnd);
    return;
  }
  if (listSize >= RecordPosition(2, size)) StopWithListAside(job, CodeBadCount);
  job.OldCount = 0;
}

// The new list, made under the list's own name.
void CreateNewList(ListJob& job) {
  CreateDataFile(job.NewFile, View(job.ListName), job.OldFile);
  CheckIo();
}

PackReason DeletedOrKept(const ListEntry& e) {
  return e.Fields[ListStatusField] == "D" ? PackReason::Deleted : PackReason::Kept;
}

// Copies entries 1 to OldCount that are not deleted to the new list, as
// entries 1, 2, 3 and so on.
void CopyLiveEntries(ListJob& job) {
  const ListLayout& layout = *job.Layout;
  for (int16_t i = 1; i <= job.OldCount; ++i) {
    ReadListRecord(job.OldFile, i, layout.RecordSize, job.Buffer);
    UnpackListEntry(layout, job.Buffer, job.Entry);
    if (Reported(i, DeletedOrKept(job.Entry), job.Entry.Fields[ListStatusField + 1]) != PackReason::Kept) continue;
    ++job.NewCount;
    PackListEntry(layout, job.Entry, job.Buffer);
    WriteListRecord(job.NewFile, job.NewCount, layout.RecordSize, job.Buffer);
  }
}

// Record 0 of the new list: the count's text in columns 1 to 3, every other
// byte zero.
void WriteNewCount(ListJob& job) {
  Text countText = IntToText(job.NewCount);
  CutText(countText, ListCountWidth);
  ClearImage(job.Buffer);
  PackField(countText, 1, ListCountWidth, job.Buffer);
  WriteListRecord(job.NewFile, 0, job.Layout->RecordSize, job.Buffer);
}

// The new list goes to stable storage, names included, before the old one
// is deleted.
void FinishNewList(ListJob& job) {
  FlushDataFile(job.NewFile);
  CheckIo();
  CloseDataFile(job.NewFile);
  CheckIo();
  CloseDataFile(job.OldFile);
  CheckIo();
  FlushDataDirectory(View(job.ListName));
  CheckIo();
  DeleteDataFile(View(job.OldName));
  CheckIo();
  FlushDataDirectory(View(job.OldName));
  CheckIo();
}

bool IsMissingListCode(int16_t code) {
  return code == CodeFileNotFound || code == CodePathNotFound || code == CodeInvalidDrive;
}

// Looks at the list where it stands, before anything is moved, and checks
// its count as ReadOldCount does: a count record without a number over whole
// entries stops the job (106), and a count larger than the whole entries the
// list holds stops it (100), with the list under its own name, its spelling
// and bytes as they were, whatever else is in the directory. A list that is
// not found is left to the move, which reports a missing list as before and
// otherwise moves it all the same (the count is then checked again after the
// move); any other failure of the look stops the job with its code.
void CheckListBeforeMoving(ListJob& job) {
  const int16_t pending = PendingIoError;
  PendingIoError = 0;
  OpenDataFile(job.OldFile, View(job.ListName));
  const int16_t openCode = PendingIoError;
  PendingIoError = pending;
  if (IsMissingListCode(openCode)) return;
  if (openCode != 0) RunTimeError(openCode);
  const int16_t size = job.Layout->RecordSize;
  ReadListRecord(job.OldFile, 0, size, job.Buffer);
  const int32_t listSize = DataFileSize(job.OldFile);
  CheckIo();
  job.CountTaken = CountFromRecordZero(job.Buffer, job.OldCount);
  if (!job.CountTaken && listSize >= RecordPosition(2, size)) RunTimeError(CodeBadCount);
  if (job.CountTaken && job.OldCount > WholeEntries(listSize, size)) RunTimeError(CodeReadPastEnd);
  CloseDataFile(job.OldFile);
  CheckIo();
}

void PackList(char jobLetter, const ListLayout& layout) {
  ListJob job;
  job.Layout = &layout;
  job.ListName = DataFileName(FileNameOf(jobLetter, FileRole::Data));
  job.OldName = DataFileName(FileNameOf(jobLetter, FileRole::Work));
  CheckListBeforeMoving(job);
  MoveListAside(job);
  ReadOldCount(job);
  CreateNewList(job);
  CopyLiveEntries(job);
  WriteNewCount(job);
  FinishNewList(job);
}

}  // namespace

void PackBulletins() { PackList('B', BulletinEntry); }
void PackDoors() { PackList('D', DoorEntry); }
