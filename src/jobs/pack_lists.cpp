// The B and D jobs: pack the bulletin list "BLTS44.DAT" and the door list
// "DOORS44.DAT". Both lists are fixed-size records whose fields are runs of
// columns; record 0 holds the entry count as up to three characters of
// decimal text. The two jobs are one procedure over two layouts.
//
// The list is looked at where it stands first: a count record that holds no
// count over whole entries stops the job (106), and a count larger than the
// whole entries stops it (100), with the list untouched. The packed list is
// then built whole under its work name and put in place with the steps every
// job shares (swap/swap.h). Every file operation is checked at once and
// the first failure ends the program with its code.
#include <cstdint>
#include <string_view>

#include "run/job_settings.h"
#include "jobs/jobs.h"
#include "swap/swap.h"
#include "records/catalogue.h"
#include "records/list_entry.h"
#include "records/record_file.h"
#include "run/run.h"
#include "stop/run_time_error.h"
#include "util/text.h"

namespace {

// Everything one run of the job works with.
struct ListJob {
  const ListLayout* Layout = nullptr;
  DataFile* OldFile = nullptr;  // the swap's
  DataFile* NewFile = nullptr;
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

// The count of the record in the buffer (ListCountIn). False when it holds no count.
bool CountFromRecordZero(const RecordImage& buffer, int16_t& count) {
  const int32_t value = ListCountIn(std::string_view(reinterpret_cast<const char*>(buffer.Bytes), ListCountWidth));
  if (value < 0) return false;
  count = static_cast<int16_t>(value);
  return true;
}

// The whole entries after record 0 in a list of listSize bytes; a piece of
// an entry at the end is none.
int32_t WholeEntries(int32_t listSize, int16_t size) {
  const int32_t records = listSize / size;
  return records > 1 ? records - 1 : 0;
}

PackReason DeletedOrKept(const ListLayout& layout, const RecordImage& buffer) {
  return ListStatusOf(layout, buffer) == "D" ? PackReason::Deleted : PackReason::Kept;
}

// The text a report names an entry by, its first after Status: taken out of
// the buffer only for a report that lists entries.
const Text& ReportedText(ListJob& job) {
  Text& text = job.Entry.Fields[ListStatusField + 1];
  if (!ListEntriesAreReported()) return text;
  const ListFieldColumns& field = job.Layout->Fields[ListStatusField + 1];
  UnpackFieldInto(job.Buffer, field.Column, field.Width, text);
  return text;
}

// Copies entries 1 to OldCount that are not deleted to the new list, as
// entries 1, 2, 3 and so on. Only the Status is taken out of an entry to
// decide; one that survives goes out as it came in, or rewritten field by
// field where that changes its bytes.
void CopyLiveEntries(ListJob& job) {
  const ListLayout& layout = *job.Layout;
  for (int16_t i = 1; i <= job.OldCount; ++i) {
    ReadListRecord(*job.OldFile, i, layout.RecordSize, job.Buffer);
    if (Reported(i, DeletedOrKept(layout, job.Buffer), ReportedText(job)) != PackReason::Kept) continue;
    ++job.NewCount;
    PutListEntryInWrittenForm(layout, job.Buffer, job.Entry);
    WriteListRecord(*job.NewFile, job.NewCount, layout.RecordSize, job.Buffer);
  }
}

// Record 0 of the new list: the count's text in columns 1 to 3, every other
// byte zero.
void WriteNewCount(ListJob& job) {
  Text countText = IntToText(job.NewCount);
  CutText(countText, ListCountWidth);
  ClearImage(job.Buffer);
  PackField(countText, 1, ListCountWidth, job.Buffer);
  WriteListRecord(*job.NewFile, 0, job.Layout->RecordSize, job.Buffer);
}

// Looks at the list where it stands (opened by the swap) and checks its
// count before anything is made: a count record without a number over whole entries stops the job
// (106), and a count larger than the whole entries the list holds stops it
// (100); no number over no whole entry counts as 0. A list that cannot be
// opened stops the job with the open's code (2 when it is missing), and an
// older version's work file OLD44.DAT beside it with 5: it may hold the only
// whole copy of a list.
void CheckList(ListJob& job) {
  const int16_t size = job.Layout->RecordSize;
  ReadListRecord(*job.OldFile, 0, size, job.Buffer);
  const int32_t listSize = DataFileSize(*job.OldFile);
  CheckIo();
  const bool counted = CountFromRecordZero(job.Buffer, job.OldCount);
  if (!counted && listSize >= RecordPosition(2, size)) RunTimeError(CodeBadCount);
  if (counted && job.OldCount > WholeEntries(listSize, size)) RunTimeError(CodeReadPastEnd);
  if (!counted) job.OldCount = 0;
  if (OlderVersionsWorkFileIsThere()) StopForOlderVersionsWorkFile();
}

// The job's working storage, from its looks to its pack.
ListJob Job;

void LookAtList(SetSwap& swap, const ListLayout& layout) {
  Job = ListJob{};
  Job.Layout = &layout;
  const int16_t openCode = OpenCodeOf(swap, FileRole::Data);
  if (openCode == CodeAccessDenied) StopForRefusedOpen(swap, FileRole::Data);
  if (openCode != 0) RunTimeError(openCode);
  Job.OldFile = &OldFileOf(swap, FileRole::Data);
  CheckList(Job);
}

void PackList(SetSwap& swap) {
  Job.NewFile = &MakeNewFile(swap, FileRole::Data);
  CopyLiveEntries(Job);
  WriteNewCount(Job);
}

}  // namespace

void LookAtBulletins(SetSwap& swap) { LookAtList(swap, BulletinEntry); }
void PackBulletins(SetSwap& swap) { PackList(swap); }
void LookAtDoors(SetSwap& swap) { LookAtList(swap, DoorEntry); }
void PackDoors(SetSwap& swap) { PackList(swap); }
