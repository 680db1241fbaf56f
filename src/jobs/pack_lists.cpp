// The B and D jobs: pack the bulletin list "BLTS44.DAT" and the door list
// "DOORS44.DAT". Both lists are fixed-size records whose fields are runs of
// columns; record 0 holds the entry count as up to three characters of
// decimal text. The two jobs are one procedure over two layouts.
//
// The list is looked at where it stands first: a count record that holds no
// count over whole entries stops the job (106), and a count larger than the
// whole entries stops it (100), with the list untouched. The packed list is
// then built whole under its work name and put in place with the steps every
// job shares (jobs/file_set.h). Every file operation is checked at once and
// the first failure ends the program with its code.
#include <cstdint>
#include <string_view>

#include "jobs/file_set.h"
#include "jobs/job_settings.h"
#include "jobs/jobs.h"
#include "records/record_file.h"
#include "stop/run_time_error.h"
#include "util/text.h"

namespace {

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
  PathName ListName;
  PathName WorkName;
  DataFile OldFile;
  DataFile NewFile;
  int16_t OldCount = 0;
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

// The count of the record in the buffer: its first three bytes as they are,
// zero bytes included, read leniently. False when they hold no count (no
// number, or a negative one).
bool CountFromRecordZero(const RecordImage& buffer, int16_t& count) {
  const std::string_view countText(reinterpret_cast<const char*>(buffer.Bytes), CountColumns);
  int32_t value = 0;
  if (!TryLenientNumber(countText, value) || value < 0) return false;
  count = static_cast<int16_t>(value);
  return true;
}

// The whole entries after record 0 in a list of listSize bytes; a piece of
// an entry at the end is none.
int32_t WholeEntries(int32_t listSize, int16_t size) {
  const int32_t records = listSize / size;
  return records > 1 ? records - 1 : 0;
}

// The new list, made under its work name.
void CreateNewList(ListJob& job) {
  CreateDataFile(job.NewFile, View(job.WorkName), job.OldFile);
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

// Opens the list where it stands and checks its count before anything is
// made: a count record without a number over whole entries stops the job
// (106), and a count larger than the whole entries the list holds stops it
// (100); no number over no whole entry counts as 0. A list that cannot be
// opened stops the job with the open's code (2 when it is missing), and an
// older version's work file OLD44.DAT beside it with 5: it may hold the only
// whole copy of a list.
void OpenAndCheckList(ListJob& job) {
  const int16_t openCode = TryOpenDataFile(job.OldFile, View(job.ListName));
  if (openCode != 0) RunTimeError(openCode);
  const int16_t size = job.Layout->RecordSize;
  ReadListRecord(job.OldFile, 0, size, job.Buffer);
  const int32_t listSize = DataFileSize(job.OldFile);
  CheckIo();
  const bool counted = CountFromRecordZero(job.Buffer, job.OldCount);
  if (!counted && listSize >= RecordPosition(2, size)) RunTimeError(CodeBadCount);
  if (counted && job.OldCount > WholeEntries(listSize, size)) RunTimeError(CodeReadPastEnd);
  if (!counted) job.OldCount = 0;
  if (OlderVersionsWorkFileIsThere()) RunTimeError(CodeAccessDenied);
}

void PackList(const ListLayout& layout, char jobLetter, SetRole role) {
  ListJob job;
  job.Layout = &layout;
  const SetMember& member = *MemberOfRole(*FileSetOfJob(jobLetter), role);
  job.ListName = DataFileName(member.LiveName);
  job.WorkName = DataFileName(member.WorkName);
  OpenAndCheckList(job);
  CreateNewList(job);
  CopyLiveEntries(job);
  WriteNewCount(job);
  NewFileInHand list{role, &job.OldFile, &job.NewFile};
  PutNewFilesInPlace(jobLetter, &list, 1);
}

}  // namespace

void PackBulletins() { PackList(BulletinEntry, 'B', SetRole::Bulletins); }
void PackDoors() { PackList(DoorEntry, 'D', SetRole::Doors); }
