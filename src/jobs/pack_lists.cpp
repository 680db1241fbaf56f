// The B and D jobs: pack the bulletin list "BLTS44.DAT" and the door list
// "DOORS44.DAT". Both lists are fixed-size records whose fields are runs of
// columns; record 0 holds the entry count as up to three characters of
// decimal text. The two jobs are one procedure over two layouts.
//
// The list is looked at where it stands first: a count record that holds no
// number over whole entries stops the job (106) with the list untouched. The
// packed list is then built under the list's own name while the old one
// waits as "OLD44.DAT", deleted once the new list is complete and on disk.
// Every file operation is checked at once and the first failure ends the
// program with its code: before the rename nothing has changed, and after it
// "OLD44.DAT" stays until the new list is complete.
#include <cstdint>
#include <string_view>

#include "jobs/job_settings.h"
#include "jobs/jobs.h"
#include "records/record_file.h"
#include "stop/run_time_error.h"
#include "util/text.h"

namespace {

constexpr std::string_view OldListFile = "OLD44.DAT";
constexpr int16_t CountColumns = 3;
constexpr int MaxListFields = 5;

// Where a field lies in its record (columns 1-based).
struct ListFieldColumns {
  int16_t Column;
  int16_t Width;
};

// One kind of list: its file, its record size and its fields in column
// order. The first field is always Status.
struct ListLayout {
  std::string_view FileName;
  int16_t RecordSize;
  int16_t FieldCount;
  ListFieldColumns Fields[MaxListFields];
};

// Columns 111-115 belong to no field.
constexpr ListLayout BulletinEntry = {
    "BLTS44.DAT",
    115,
    3,
    {
        {1, 1},    // Status
        {2, 64},   // ListInfoA
        {66, 45},  // ListInfoB
    },
};

// Columns 183-185 belong to no field.
constexpr ListLayout DoorEntry = {
    "DOORS44.DAT",
    185,
    5,
    {
        {1, 1},     // Status
        {2, 64},    // ListInfoA
        {66, 45},   // ListInfoB
        {111, 64},  // ListInfoC
        {175, 8},   // ListInfoD
    },
};

constexpr int StatusField = 0;

struct ListEntry {  // the working entry: one text per field of the layout, in its order
  Text Fields[MaxListFields];
};

// Everything one run of the job works with.
struct ListJob {
  const ListLayout* Layout = nullptr;
  Text ListName;
  Text OldName;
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

// Clears the buffer and reads record n into it. A list that ends early is
// no failure: whatever lies past its end stays zero bytes.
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

// The count of the record in the buffer: its first three bytes as they are,
// zero bytes included, read leniently. False when they hold no number.
bool CountFromRecordZero(const RecordImage& buffer, int16_t& count) {
  const std::string_view countText(reinterpret_cast<const char*>(buffer.Bytes), CountColumns);
  int32_t value = 0;
  if (!TryLenientNumber(countText, value)) return false;
  count = static_cast<int16_t>(value);
  return true;
}

// Moves the list aside to "OLD44.DAT" and opens it there.
void MoveListAside(ListJob& job) {
  RenameDataFile(job.ListName, job.OldName);
  CheckIo();
  OpenDataFile(job.OldFile, job.OldName);
  CheckIo();
}

// Stops with the code, the list left whole as "OLD44.DAT", as the user job
// leaves its file: the spelling of the list's own name is not known here.
[[noreturn]] void StopWithListAside(ListJob& job, int code) {
  CloseDataFile(job.OldFile);
  CheckIo();
  FlushDataDirectory(job.OldName);
  CheckIo();
  // Nothing has been created.
  RunTimeError(code);
}

// OldCount from record 0 of the old list, unless the look before the move
// read it. No number counts as 0 when the list holds no whole entry; over
// entries (a list the look missed) the job stops (106) before it creates.
void ReadOldCount(ListJob& job) {
  if (job.CountTaken) return;  // the same bytes: a second read could only come short
  const int16_t size = job.Layout->RecordSize;
  ReadListRecord(job.OldFile, 0, size, job.Buffer);
  if (CountFromRecordZero(job.Buffer, job.OldCount)) return;
  const int32_t listSize = DataFileSize(job.OldFile);
  CheckIo();
  if (listSize >= RecordPosition(2, size)) StopWithListAside(job, CodeBadCount);
  job.OldCount = 0;
}

// The new list, made under the list's own name.
void CreateNewList(ListJob& job) {
  CreateDataFile(job.NewFile, job.ListName, job.OldFile);
  CheckIo();
}

void UnpackEntry(const ListLayout& layout, const RecordImage& buffer, ListEntry& entry) {
  for (int f = 0; f < layout.FieldCount; ++f) {
    const ListFieldColumns& field = layout.Fields[f];
    UnpackFieldInto(buffer, field.Column, field.Width, entry.Fields[f]);
  }
}

void PackEntry(const ListLayout& layout, const ListEntry& entry, RecordImage& buffer) {
  ClearImage(buffer);
  for (int f = 0; f < layout.FieldCount; ++f) {
    const ListFieldColumns& field = layout.Fields[f];
    PackField(entry.Fields[f], field.Column, field.Width, buffer);
  }
}

PackReason DeletedOrKept(const ListEntry& e) { return e.Fields[StatusField] == "D" ? PackReason::Deleted : PackReason::Kept; }

// Copies entries 1 to OldCount that are not deleted to the new list, as
// entries 1, 2, 3 and so on.
void CopyLiveEntries(ListJob& job) {
  const ListLayout& layout = *job.Layout;
  for (int16_t i = 1; i <= job.OldCount; ++i) {
    ReadListRecord(job.OldFile, i, layout.RecordSize, job.Buffer);
    UnpackEntry(layout, job.Buffer, job.Entry);
    if (Reported(i, DeletedOrKept(job.Entry), job.Entry.Fields[StatusField + 1]) != PackReason::Kept) continue;
    ++job.NewCount;
    PackEntry(layout, job.Entry, job.Buffer);
    WriteListRecord(job.NewFile, job.NewCount, layout.RecordSize, job.Buffer);
  }
}

// Record 0 of the new list: the count's text in columns 1 to 3, every other
// byte zero.
void WriteNewCount(ListJob& job) {
  Text countText = IntToText(job.NewCount);
  CutText(countText, CountColumns);
  ClearImage(job.Buffer);
  PackField(countText, 1, CountColumns, job.Buffer);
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
  FlushDataDirectory(job.ListName);
  CheckIo();
  DeleteDataFile(job.OldName);
  CheckIo();
  FlushDataDirectory(job.OldName);
  CheckIo();
}

bool IsMissingListCode(int16_t code) {
  return code == CodeFileNotFound || code == CodePathNotFound || code == CodeInvalidDrive;
}

// Looks at the list where it stands, before anything is moved, and checks
// its count as ReadOldCount does: a count record without a number over whole
// entries stops the job (106) with the list under its own name, its spelling
// and bytes as they were, whatever else is in the directory. A list that is
// not found is left to the move, which reports a missing list as before and
// otherwise moves it all the same (the count is then checked again after the
// move); any other failure of the look stops the job with its code.
void CheckListBeforeMoving(ListJob& job) {
  const int16_t pending = PendingIoError;
  PendingIoError = 0;
  OpenDataFile(job.OldFile, job.ListName);
  const int16_t openCode = PendingIoError;
  PendingIoError = pending;
  if (IsMissingListCode(openCode)) return;
  if (openCode != 0) RunTimeError(openCode);
  const int16_t size = job.Layout->RecordSize;
  ReadListRecord(job.OldFile, 0, size, job.Buffer);
  if (!(job.CountTaken = CountFromRecordZero(job.Buffer, job.OldCount))) {
    const int32_t listSize = DataFileSize(job.OldFile);
    CheckIo();
    if (listSize >= RecordPosition(2, size)) RunTimeError(CodeBadCount);
  }
  CloseDataFile(job.OldFile);
  CheckIo();
}

void PackList(const ListLayout& layout) {
  ListJob job;
  job.Layout = &layout;
  job.ListName = DataFileName(layout.FileName);
  job.OldName = DataFileName(OldListFile);
  CheckListBeforeMoving(job);
  MoveListAside(job);
  ReadOldCount(job);
  CreateNewList(job);
  CopyLiveEntries(job);
  WriteNewCount(job);
  FinishNewList(job);
}

}  // namespace

void PackBulletins() { PackList(BulletinEntry); }
void PackDoors() { PackList(DoorEntry); }
