/*
 * Maps the 170-byte file-database record onto a FileEntry through one table of member pointers,
 * 1-based columns and widths, so unpacking, packing and the record's shape all follow the same
 * list. Whole entries go through a RecordImage read or written at record n; the accessors take
 * Status, FilePath and FileDate straight from an image without unpacking the rest.
 * PutFileEntryInWrittenForm repacks only when RewriteKeepsBytes finds that writing would change
 * the bytes.
 */
#include "records/file_entry.h"

namespace {

struct FileField {
  Text FileEntry::*Member;
  int16_t Column;
  int16_t Width;
};

// In file order. Columns 122, 133, 154 and 165-170 belong to no field.
constexpr FileField FileFields[] = {
    {&FileEntry::Status, 1, 1},      {&FileEntry::FilePath, 2, 80},    {&FileEntry::FileInfoA, 82, 40},
    {&FileEntry::FileDate, 123, 10}, {&FileEntry::FileInfoB, 134, 20}, {&FileEntry::FileInfoC, 155, 10},
};
// These refer to table entries by index, so reordering FileFields moves them onto other fields.
constexpr const FileField& StatusField = FileFields[0];
constexpr const FileField& PathField = FileFields[1];
constexpr const FileField& DateField = FileFields[3];

// Built at compile time from the record size and the table; the assertion refuses a shape wider
// than a RecordImage.
constexpr RecordShape FileEntryShape = ShapeOfRecord(FileEntrySize, FileFields);
static_assert(ShapeFitsAnImage(FileEntryShape));

void UnpackFileEntry(const RecordImage& image, FileEntry& entry) {
  for (const FileField& field : FileFields) UnpackFieldInto(image, field.Column, field.Width, entry.*field.Member);
}

void PackFileEntry(const FileEntry& entry, RecordImage& image) {
  // Clearing first leaves the columns no field owns, and every byte after a field's text, zero,
  // since PackField copies only the text.
  ClearImage(image);
  for (const FileField& field : FileFields) PackField(entry.*field.Member, field.Column, field.Width, image);
}

}  // namespace

void ReadFileEntry(DataFile& file, FileEntry& entry, int16_t n) {
  RecordImage image;
  ReadRecordImage(file, n, FileEntrySize, image);
  UnpackFileEntry(image, entry);
}

void WriteFileEntry(DataFile& file, const FileEntry& entry, int16_t n) {
  RecordImage image;
  PackFileEntry(entry, image);
  WriteRecordImage(file, n, FileEntrySize, image);
}

void ReadFileEntryImage(DataFile& file, RecordImage& image, int16_t n) {
  ReadRecordImage(file, n, FileEntrySize, image);
}

// A one-column field holds its text, or nothing when its byte is zero.
std::string_view FileStatusOf(const RecordImage& image) {
  const uint8_t* status = image.Bytes + (StatusField.Column - 1);
  return std::string_view(reinterpret_cast<const char*>(status), *status != 0 ? 1 : 0);
}

std::string_view FilePathOf(const RecordImage& image, Text& spare) {
  return FieldText(image, PathField.Column, PathField.Width, spare);
}

std::string_view FileDateOf(const RecordImage& image, Text& spare) {
  return FieldText(image, DateField.Column, DateField.Width, spare);
}

bool FileEntryIsInWrittenForm(const RecordImage& image) { return RewriteKeepsBytes(FileEntryShape, image); }

void PutFileEntryInWrittenForm(RecordImage& image) {
  if (FileEntryIsInWrittenForm(image)) return;
  FileEntry entry;
  UnpackFileEntry(image, entry);
  PackFileEntry(entry, image);
}
