// The record of a run: what a pack of more than one file (M) is about to
// put in place, written down before the first old file goes, so that the
// next run can finish a pack that stopped (or put the old files back)
// without a person. A pack of one file needs none: one atomic replace puts
// its new file in place (swap/swap.h).
//
// M writes every new file whole under its work name and flushes it; then
// it writes the record and flushes it and the directory; then it deletes
// every old file of the set and flushes the directory; then it renames each
// new file to its live name and flushes the directory; then it removes the
// record. The record names every file of the job's set with the size and
// CRC-32C of its old and its new content, so a later run can tell what each
// name holds, and the live name as the pack found it spelt, which the new
// file takes.
//
// Layout (little-endian; each field named once in run_record_layout below):
//   bytes 0-3   format version (3; 2 and 1 were written by earlier versions,
//               whose records are still finished: 1 recorded every job's
//               swap)
//   byte  4     the job letter (U, M, F, B, D; '*' for a note)
//   byte  5     the number of files (1 to 3 in a swap, 1 to 6 in a note)
//   format 3:   byte 6, the kind (0 a swap, 1 a note of only copies); bytes
//               7-10, the permission bits of the set's old files as the run
//               found them, with bit 31 set where the host keeps them
//   per file, 62 bytes (50 in format 1): role (1), live name (12,
//     zero-padded), work name (12, zero-padded), pad (1), old size (8), old
//     CRC-32C (4), new size (8), new CRC-32C (4), then from format 2 the live
//     name as found (12, zero-padded; the live name in any case)
//   last 4      CRC-32C of every byte before it
// A record whose last four bytes are not the checksum of the rest (cut
// short, torn, half written) never reached the disk whole, so the swap never
// began: it is no record.
//
// A note of only copies: a run that found a work file whose live file is
// missing (the work file may be the only copy of the live file's data)
// writes its name, size and CRC-32C (as the "old" content) in a note under
// the record's name, so that every later run stops while that file is
// there, whatever live file the BBS has made meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "records/catalogue.h"
#include "records/record_file.h"
#include "util/crc32c.h"

constexpr uint32_t RunRecordVersion = 3;
constexpr uint32_t RunRecordSecondVersion = 2;
constexpr uint32_t RunRecordFirstVersion = 1;
constexpr int RunRecordMaxFiles = 3;
// A note names at most every work name of every set.
constexpr int RunRecordNoteMaxFiles = 6;
constexpr int RunRecordNameBytes = 12;

// The record's own name in the data directory: an 8.3 name that the BBS
// never opens (the catalogue's row).
std::string_view RunRecordName();

// The name under which older versions of U, B and D kept the whole old file
// while they wrote the new one under the live name. Found without a record,
// it may be the only complete copy: those jobs stop (5) and leave it.
std::string_view OlderVersionsWorkName();

// A file's content as the record keeps it.
struct FileContent {
  int64_t Size = 0;
  uint32_t Crc = 0;
};
inline bool operator==(const FileContent& a, const FileContent& b) { return a.Size == b.Size && a.Crc == b.Crc; }

// Reads the open file from byte 0 to its end and gives its size and
// checksum. A failing read or size query leaves its code pending (the caller
// checks) and gives what was read so far.
FileContent ContentOfDataFile(DataFile& file);

// --- The sets of files each job replaces (from the catalogue's rows) ---

struct SetMember {
  FileRole Role;              // the live file's role: Data, DataText or Users
  std::string_view LiveName;  // the name the BBS reads
  std::string_view WorkName;  // the name the new file is written under
};

struct FileSet {
  char Job;  // the job letter
  int Count;
  SetMember Members[RunRecordMaxFiles];
};

// The set of the job with that letter; nullptr for none.
const FileSet* FileSetOfJob(char job);
// The member of a set in that role; nullptr for none.
const SetMember* MemberOfRole(const FileSet& set, FileRole role);

// --- The record ---

struct RunRecordFile {
  FileRole Role = FileRole::Data;
  char LiveName[RunRecordNameBytes + 1] = {};
  char WorkName[RunRecordNameBytes + 1] = {};
  char FoundName[RunRecordNameBytes + 1] = {};  // the live name as found spelt
  FileContent Old;
  FileContent New;
};

enum class RunRecordKind : uint8_t { Swap = 0, OnlyCopies = 1 };

struct RunRecord {
  uint32_t Version = RunRecordVersion;
  RunRecordKind Kind = RunRecordKind::Swap;
  char Job = 0;
  int Count = 0;
  // Format 3: the permission bits of the set's old files (SetModeKnown:
  // the host keeps them).
  bool SetModeKnown = false;
  uint32_t SetMode = 0;
  RunRecordFile Files[RunRecordNoteMaxFiles];
};

// --- The layout, each field named once (the encoder and the decoder read it) ---

// A field of the record: its first byte and its width. The header's fields
// count from the record's first byte, a file's from the file's first byte.
struct RunRecordField {
  int At;
  int Bytes;
  constexpr int End() const { return At + Bytes; }
};

namespace run_record_layout {
constexpr RunRecordField Version{0, 4};
constexpr RunRecordField Job{Version.End(), 1};
constexpr RunRecordField Count{Job.End(), 1};
constexpr RunRecordField Kind{Count.End(), 1};     // format 3 only
constexpr RunRecordField SetMode{Kind.End(), 4};   // format 3 only
constexpr uint32_t SetModeKnownBit = 0x80000000u;
// Each file:
constexpr RunRecordField Role{0, 1};
constexpr RunRecordField LiveName{Role.End(), RunRecordNameBytes};
constexpr RunRecordField WorkName{LiveName.End(), RunRecordNameBytes};
constexpr int PadBytes = 1;
constexpr RunRecordField OldSize{WorkName.End() + PadBytes, 8};
constexpr RunRecordField OldCrc{OldSize.End(), 4};
constexpr RunRecordField NewSize{OldCrc.End(), 8};
constexpr RunRecordField NewCrc{NewSize.End(), 4};
constexpr RunRecordField FoundName{NewCrc.End(), RunRecordNameBytes};  // format 2 only
// After the last file: the CRC-32C of every byte before it.
constexpr int CheckBytes = 4;
}  // namespace run_record_layout

constexpr int RunRecordFirstHeaderBytes = run_record_layout::Count.End();  // formats 1 and 2
constexpr int RunRecordHeaderBytes = run_record_layout::SetMode.End();
constexpr int RunRecordFirstFileBytes = run_record_layout::NewCrc.End();
constexpr int RunRecordFileBytes = run_record_layout::FoundName.End();
// The largest record a swap writes, and the largest of any kind (a note).
constexpr int RunRecordMaxBytes =
    RunRecordHeaderBytes + RunRecordMaxFiles * RunRecordFileBytes + run_record_layout::CheckBytes;
constexpr int RunRecordReadMaxBytes =
    RunRecordHeaderBytes + RunRecordNoteMaxFiles * RunRecordFileBytes + run_record_layout::CheckBytes;

// The bytes of a record, in the layout of its version (1, 2 or 3); returns
// their number.
int EncodeRunRecord(const RunRecord& record, uint8_t (&bytes)[RunRecordReadMaxBytes]);

enum class RecordReading {
  Valid,          // whole and of a known version, naming a job's set (or, a note, set members) as this version knows them
  Torn,           // cut short or torn: the swap never began
  UnknownFormat,  // whole, but of another version or naming files this version does not know
};

// Reads a record from its bytes (count of them, any number).
RecordReading DecodeRunRecord(const uint8_t* bytes, int64_t count, RunRecord& record);

// Fills a record's entry from a set member; its live name as found is the
// live name until the pack sets it.
void NameRecordFile(RunRecordFile& file, const SetMember& member);
