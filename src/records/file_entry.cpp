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

int ReadCompactFileEntry(DataFile& file, uint8_t* held, int16_t n) {
  RecordImage image;
  ReadRecordImage(file, n, FileEntrySize, image);
  int size = 0;
  for (const FileField& field : FileFields) {
    char* chars = reinterpret_cast<char*>(held + size + 1);
    const int length = UnpackFieldToBytes(image, field.Column, field.Width, chars);
    held[size] = static_cast<uint8_t>(length);
    size += 1 + length;
  }
  return size;
}

void WriteCompactFileEntry(DataFile& file, const uint8_t* held, int16_t n) {
  RecordImage image;
  ClearImage(image);
  for (const FileField& field : FileFields) {
    const int length = *held++;
    CopyShortBytes(image.Bytes + field.Column - 1, held, static_cast<size_t>(length));
    held += length;
  }
  WriteRecordImage(file, n, FileEntrySize, image);
}

std::string_view CompactField(const uint8_t* held, int index) {
  for (int i = 0; i < index; ++i) held += 1 + *held;
  return std::string_view(reinterpret_cast<const char*>(held + 1), *held);
}

void WriteFileEntry(DataFile& file, const FileEntry& entry, int16_t n) {
  RecordImage image;
  ClearImage(image);
  for (const FileField& field : FileFields) PackField(entry.*field.Member, field.Column, field.Width, image);
  WriteRecordImage(file, n, FileEntrySize, image);
}
