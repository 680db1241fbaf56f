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

// The entry of record n as the pack carries it: the record's bytes in the
// image, read whole, and the texts its decisions need taken out of them
// below. Stops through CheckIo on failure.
void ReadFileEntryImage(DataFile& file, RecordImage& image, int16_t n);
// The texts of the entry's Status, FilePath and FileDate, as ReadFileEntry
// gives them: views of the image's bytes, or of spare where the field's
// zero bytes have to be taken out (a view lives while its image and spare
// are unchanged).
std::string_view FileStatusOf(const RecordImage& image);
std::string_view FilePathOf(const RecordImage& image, Text& spare);
std::string_view FileDateOf(const RecordImage& image, Text& spare);
// True when the entry's bytes are already what WriteFileEntry writes for
// it (the usual case); only the record's own columns are looked at.
bool FileEntryIsInWrittenForm(const RecordImage& image);
// Makes the image what WriteFileEntry writes for the entry it holds: an
// entry already in that form is left as it is.
void PutFileEntryInWrittenForm(RecordImage& image);
