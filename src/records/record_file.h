// The text-field record layer shared by the user file, the message base and
// the file database, and the file operations the jobs make themselves.
//
// Record n of a file of record size S starts at byte n * S (32-bit). Record 0
// carries the record count as decimal text in its first 6 columns. A field is
// a run of columns whose text is its bytes with every zero byte removed.
//
// Failures: every file operation that fails sets PendingIoError to its code;
// success never clears it. The record operations (ReadRecordCount and the
// others below CheckIo) call CheckIo after each positioning, read and write,
// so a pending code ends the program there through RunTimeError. The job's
// own operations (open, create, close, delete, rename, seek, size) only set
// PendingIoError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <source_location>
#include <string_view>

#include "platform/host.h"
#include "stop/run_time_error.h"
#include "util/text.h"

extern int16_t PendingIoError;

struct ContentTally;

// A watch over a file's reads, asked before each one (so between records):
// it may stop the run. The swap's watch for another process's open of an
// old file is one (swap/swap.h).
struct ReadWatch {
  void (*Ask)(void* context) = nullptr;
  void* Context = nullptr;
};

// An open (or not open) data file and its current byte position. With a
// tally, every byte read or written through the transfers below is taken
// into it (records/content_tally.h); with a watch, it is asked before every
// read.
struct DataFile {
  HostHandle Handle = NoHostHandle;
  int32_t Position = 0;
  ContentTally* Tally = nullptr;
  const ReadWatch* Watch = nullptr;
};

// A record's bytes, in the first S of 256.
struct RecordImage {
  uint8_t Bytes[256];
};

// --- The job's own file operations: they only set PendingIoError. Names
// are paths as the host takes them, kept whole. ---

// Opens an existing file for reading and writing; on failure the file stays not open.
void OpenDataFile(DataFile& file, std::string_view name);
// Opens an existing file for reading only, refused where OpenDataFile would
// be refused (the same codes): the old files a job only reads.
void OpenDataFileForReading(DataFile& file, std::string_view name);
// Creates (or empties) a file, opened for reading and writing, with the
// access of model's file when model is open (the file it replaces).
void CreateDataFile(DataFile& file, std::string_view name, const DataFile& model = DataFile{});
// Creates (or empties) a file open to its owner alone.
void CreateOwnerOnlyFile(DataFile& file, std::string_view name);
// Closes the file; it is not open afterwards, also when the close failed.
void CloseDataFile(DataFile& file);
void DeleteDataFile(std::string_view name);
void RenameDataFile(std::string_view from, std::string_view to);
// Gives the file at name access's owner, group and mode, as far as the
// process may (host.h's GiveAccess).
void GiveDataFileAccess(std::string_view name, const HostFileIdentity& access);
// Puts the file from in to's place in one atomic step (HostReplace).
void ReplaceDataFile(std::string_view from, std::string_view to);
// Moves the file's position; 103 when the file is not open.
void SeekDataFile(DataFile& file, int32_t position);
// The file's size in bytes, 0 when it cannot be asked (the code is pending then).
int32_t DataFileSize(DataFile& file);
// Flushes the file's data to stable storage (101 on failure).
void FlushDataFile(DataFile& file);
// Flushes the directory that holds the named file.
void FlushDataDirectory(std::string_view name);

// --- Transfers at the file's position, which moves past them. ---

// Reads exactly count bytes; a short read sets 100. Returns the bytes read.
int32_t ReadDataBytes(DataFile& file, void* buffer, int32_t count);
// Reads up to count bytes: a read that comes short where the file ends is no
// failure here; one that comes short before the file's end (100) and other
// failures set their code. Returns the bytes read; the rest of the buffer is
// left as it was.
int32_t ReadDataBytesUpTo(DataFile& file, void* buffer, int32_t count);
// Writes exactly count bytes; a short write sets 101.
void WriteDataBytes(DataFile& file, const void* buffer, int32_t count);

// --- Looking without disturbing the pending code ---

// True for the codes that say a file is not there: not the file (2), not
// its directory (3), not its drive (15).
bool IsMissingCode(int code);

// Opens an existing file as OpenDataFile does and gives the open's code, 0
// when it opened; the pending code is left as it was either way.
int16_t TryOpenDataFile(DataFile& file, std::string_view name);
// The same, for reading only (OpenDataFileForReading).
int16_t TryOpenDataFileForReading(DataFile& file, std::string_view name);

// What a look at a file finds: 0 when it is there, the code its opening
// fails with otherwise (IsMissingCode for a file that is not there; 5 for a
// name in two spellings or a refusal). The look opens the file for reading,
// closes it and leaves the pending code as it was.
int16_t CodeOfLookAt(std::string_view name);

// Ends the program through RunTimeError(PendingIoError) when a code is pending.
void CheckIo(std::source_location where = std::source_location::current());

// --- Fields ---

// Copies a short run of bytes (a field's text) with a few fixed-size moves
// that may overlap, which costs far less than a string move for texts of a
// few dozen bytes.
void CopyShortBytes(void* to, const void* from, size_t count);

void ClearImage(RecordImage& image);
// Columns column .. column+width-1 with every zero byte removed; width <= 0 gives "".
Text UnpackField(const RecordImage& image, int16_t column, int16_t width);
// The same, into a text the caller holds (no copy of a whole Text per field).
void UnpackFieldInto(const RecordImage& image, int16_t column, int16_t width, Text& text);
// The first min(length, width) characters from column on; the rest of the field is left alone.
void PackField(const Text& text, int16_t column, int16_t width, RecordImage& image);
// The text of the field at column .. column+width-1 (which lie in the image),
// as UnpackField gives it: a view of the image's own bytes when the field's
// zero bytes, if any, all follow its text (as every record this system
// writes holds them), otherwise of spare, into which it is unpacked.
std::string_view FieldText(const RecordImage& image, int16_t column, int16_t width, Text& spare);

// --- Records that go out as they came in ---
//
// A record read and written back field by field (every field's text from
// its first column on, zero bytes after it, zero bytes in every column no
// field covers) keeps its bytes exactly when no field holds a byte other
// than zero after a zero byte and every column no field covers is zero.
// A layout's RecordShape lets one pass over a record tell that.

struct FieldColumns {
  int16_t Column;
  int16_t Width;
};

struct RecordShape {
  uint8_t Uncovered[256];  // 0xFF in a column of the record that no field covers
  uint8_t RunsOn[256];     // 0xFF in a column followed by one of the same field
  int16_t Span;            // the bytes the test looks at: the record's, in whole runs of 16
  int16_t FieldSpan;       // the first Span bytes that hold every RunsOn column, in whole runs of 16
};

// The shape of records of size bytes whose fields (each with a Column and
// a Width, inside the record, none overlapping) are fields.
template <typename Fields>
constexpr RecordShape ShapeOfRecord(int16_t size, const Fields& fields) {
  RecordShape shape{};
  for (int at = 0; at < size; ++at) shape.Uncovered[at] = 0xFF;
  int runsOnEnd = 0;
  for (const auto& field : fields) {
    for (int k = 0; k < field.Width; ++k) {
      const int at = field.Column - 1 + k;
      shape.Uncovered[at] = 0;
      if (k + 1 == field.Width) continue;
      shape.RunsOn[at] = 0xFF;
      if (at + 1 > runsOnEnd) runsOnEnd = at + 1;
    }
  }
  shape.Span = static_cast<int16_t>((size + 15) / 16 * 16);
  shape.FieldSpan = static_cast<int16_t>((runsOnEnd + 15) / 16 * 16);
  return shape;
}

// The test looks at each byte of the first FieldSpan together with the one
// after it, which must lie in the image.
constexpr bool ShapeFitsAnImage(const RecordShape& shape) {
  return shape.Span <= static_cast<int>(sizeof RecordImage::Bytes) &&
         shape.FieldSpan < static_cast<int>(sizeof RecordImage::Bytes);
}

// True when writing the record's fields back into a zero-filled image gives
// the image's first bytes as they are (the shape's record size of them).
bool RewriteKeepsBytes(const RecordShape& shape, const RecordImage& image);

// --- Records (each positioning and transfer followed by CheckIo) ---

// The columns of the record count in record 0.
constexpr int16_t RecordCountWidth = 6;

// The count that the first RecordCountWidth bytes of record 0 hold (fewer
// when the file is shorter): their text less zero bytes, wholly a number by
// TextToInt's syntax and in 0..32767 before any cut to 16 bits. -1 when they
// hold no count. Every reader of a count reads it so.
int32_t RecordCountIn(std::string_view head);

// The count in columns 1-6 of record 0 (RecordCountIn); 0 when they hold none.
int16_t ReadRecordCount(DataFile& file);
// Writes the count's decimal text into bytes 0-5 of the file (the rest zero bytes).
void WriteRecordCount(DataFile& file, int16_t count);
// Zero-fills the image, then reads S bytes of record n into it.
void ReadRecordImage(DataFile& file, int16_t n, int16_t size, RecordImage& image);
// Writes S bytes of record n from the image.
void WriteRecordImage(DataFile& file, int16_t n, int16_t size, const RecordImage& image);
// Runs of records, for a job that reads or writes records one after the
// other: a run goes across in one transfer. A run is kept to at most
// RecordRunBytes, a size the host's cache moves in a few wide moves.
constexpr int32_t RecordRunBytes = 4096;
// A record of a run held in memory, looked at in place as the image it
// stands for: the record's own columns are its, the bytes past them belong to
// what follows it in memory, so only the record's fields may be taken from
// it. A room of RecordRunRoom bytes keeps the image of its last record inside.
constexpr int32_t RecordRunRoom = RecordRunBytes + static_cast<int32_t>(sizeof(RecordImage));
inline const RecordImage& RecordInRun(const uint8_t* bytes) { return *reinterpret_cast<const RecordImage*>(bytes); }
// Reads records first .. first+count-1 (count * S bytes) into bytes; the
// records must lie whole in the file (a short read stops the program with 100).
void ReadRecordRun(DataFile& file, int16_t first, int16_t count, int16_t size, uint8_t* bytes);
// Writes count records from bytes as records first .. first+count-1 in one transfer.
void WriteRecordRun(DataFile& file, int16_t first, int16_t count, int16_t size, const uint8_t* bytes);
// The whole records after record 0 in the file: none when it holds no more
// than record 0 (0 as well when its size cannot be asked; the code is pending then).
int32_t WholeRecordsAfterCount(DataFile& file, int16_t size);

// Walks records 1 .. count of the file in order, as a job's look reads every
// record the count announces: those the file holds whole go across in runs
// into run (room for RecordRunBytes), and each record is handed to
// take(n, bytes) with its bytes there, or with nullptr for one the count
// announces past them, which the job reads alone at its turn (a read that
// comes short stops the program with 100, at that record, as it always has).
template <typename Take>
void WalkAnnouncedRecords(DataFile& file, int16_t count, int16_t size, uint8_t* run, Take take) {
  const int32_t inEveryRun = RecordRunBytes / size;
  const int32_t whole = WholeRecordsAfterCount(file, size);
  CheckIo();
  for (int32_t first = 1; first <= count; first += inEveryRun) {
    const int32_t inRun = count - first + 1 < inEveryRun ? count - first + 1 : inEveryRun;
    const int32_t left = whole - first + 1;
    const int32_t held = left < 0 ? 0 : (left < inRun ? left : inRun);
    if (held > 0) ReadRecordRun(file, static_cast<int16_t>(first), static_cast<int16_t>(held), size, run);
    for (int32_t k = 0; k < inRun; ++k)
      take(static_cast<int16_t>(first + k), k < held ? run + k * size : static_cast<const uint8_t*>(nullptr));
  }
}

// True when columns 1-6 of record 0 hold a count (RecordCountIn). Reads 6
// bytes at byte 0 with CheckIo.
bool RecordCountIsNumber(DataFile& file);
// Guard used before a job trusts its count: when the count text holds no
// count (no number, or one outside 0..32767) while the file holds at least one whole record after record 0,
// ends the program with run-time error 106.
void GuardRecordCount(DataFile& file, int16_t size);
