// The file database FILES44.DAT: 170-byte records, record 0 the count. Each
// entry describes one file on disk; only Status, FilePath and FileDate mean
// something to the pack, the rest is carried through as text.
#pragma once

#include <cstdint>
#include <string_view>

#include "records/record_file.h"

constexpr int16_t FileEntrySize = 170;

struct FileEntry {
  Text Status;     // "D" marks a deleted entry; column 1
  Text FilePath;   // drive, directory, name and extension; columns 2-81
  Text FileInfoA;  // columns 82-121
  Text FileDate;   // date text, compared as text by the date sort; columns 123-132
  Text FileInfoB;  // columns 134-153
  Text FileInfoC;  // columns 155-164
};

// Reads record n into entry; every field is set. Stops through CheckIo on failure.
void ReadFileEntry(DataFile& file, FileEntry& entry, int16_t n);
// Writes entry as record n: each field from its first column, zero bytes
// after its text; columns 122, 133, 154 and 165-170 zero. Stops through
// CheckIo on failure.
void WriteFileEntry(DataFile& file, const FileEntry& entry, int16_t n);

// An entry in compact form: each field's text in file order (Status,
// FilePath, FileInfoA, FileDate, FileInfoB, FileInfoC) as a length byte and
// its characters, back to back. At most FileEntryCompactMax bytes.
constexpr int FileEntryCompactMax = 6 + 80 + 40 + 10 + 20 + 10 + 1;
// Reads record n in compact form into held, which holds FileEntryCompactMax
// bytes; returns the bytes it takes. Stops through CheckIo on failure.
int ReadCompactFileEntry(DataFile& file, uint8_t* held, int16_t n);
// Writes an entry in compact form as record n, as WriteFileEntry writes it.
void WriteCompactFileEntry(DataFile& file, const uint8_t* held, int16_t n);
// The text of field number index (0 for Status ... 5 for FileInfoC) of an
// entry in compact form.
std::string_view CompactField(const uint8_t* held, int index);
