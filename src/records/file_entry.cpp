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

}  // namespace

void ReadFileEntry(DataFile& file, FileEntry& entry, int16_t n) {
  RecordImage image;
  ReadRecordImage(file, n, FileEntrySize, image);
  for (const FileField& field : FileFields) UnpackFieldInto(image, field.Column, field.Width, entry.*field.Member);
}

void WriteFileEntry(DataFile& file, const FileEntry& entry, int16_t n) {
  RecordImage image;
  ClearImage(image);
  for (const FileField& field : FileFields) PackField(entry.*field.Member, field.Column, field.Width, image);
  WriteRecordImage(file, n, FileEntrySize, image);
}
