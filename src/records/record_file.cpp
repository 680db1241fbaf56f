#include "records/record_file.h"

#include <cstring>

#include "driver/run_time_error.h"

int16_t PendingIoError = 0;

namespace {

// Every failing file operation leaves its code pending; success leaves the
// pending code alone.
void NoteResult(int code) {
  if (code != 0) PendingIoError = static_cast<int16_t>(code);
}

// The host wants a plain path; names are Texts of at most 255 bytes.
std::string_view PathOf(const Text& name) { return View(name); }

}  // namespace

void OpenDataFile(DataFile& file, const Text& name) {
  file.Position = 0;
  NoteResult(HostOpenExisting(PathOf(name), file.Handle));
}

void CreateDataFile(DataFile& file, const Text& name) {
  file.Position = 0;
  NoteResult(HostCreateEmpty(PathOf(name), file.Handle));
}

void CloseDataFile(DataFile& file) {
  HostHandle handle = file.Handle;
  file.Handle = NoHostHandle;
  NoteResult(HostClose(handle));
}

void DeleteDataFile(const Text& name) { NoteResult(HostDelete(PathOf(name))); }

void RenameDataFile(const Text& from, const Text& to) { NoteResult(HostRename(PathOf(from), PathOf(to))); }

void SeekDataFile(DataFile& file, int32_t position) {
  if (file.Handle == NoHostHandle) {
    NoteResult(CodeFileNotOpen);
    return;
  }
  file.Position = position;
}

int32_t DataFileSize(DataFile& file) {
  int64_t size = 0;
  int code = HostSizeOf(file.Handle, size);
  NoteResult(code);
  if (code != 0) return 0;
  return static_cast<int32_t>(size);
}

void FlushDataFile(DataFile& file) { NoteResult(HostFlushFile(file.Handle)); }

void FlushDataDirectory(const Text& name) { NoteResult(HostFlushDirectory(PathOf(name))); }

int32_t ReadDataBytes(DataFile& file, void* buffer, int32_t count) {
  int32_t got = 0;
  NoteResult(HostReadAt(file.Handle, file.Position, buffer, count, got));
  file.Position += got;
  return got;
}

int32_t ReadDataBytesUpTo(DataFile& file, void* buffer, int32_t count) {
  int32_t got = 0;
  int code = HostReadAt(file.Handle, file.Position, buffer, count, got);
  if (code != CodeReadPastEnd) NoteResult(code);
  file.Position += got;
  return got;
}

void WriteDataBytes(DataFile& file, const void* buffer, int32_t count) {
  int code = HostWriteAt(file.Handle, file.Position, buffer, count);
  NoteResult(code);
  if (code == 0) file.Position += count;
}

void CheckIo(std::source_location where) {
  if (PendingIoError != 0) RunTimeError(PendingIoError, where);
}

void ClearImage(RecordImage& image) { std::memset(image.Bytes, 0, sizeof image.Bytes); }

Text UnpackField(const RecordImage& image, int16_t column, int16_t width) {
  Text text;
  if (width <= 0 || column < 1) return text;
  int end = column - 1 + width;
  if (end > static_cast<int>(sizeof image.Bytes)) end = sizeof image.Bytes;
  for (int i = column - 1; i < end; ++i) {
    uint8_t byte = image.Bytes[i];
    if (byte != 0) text.Chars[text.Length++] = static_cast<char>(byte);
  }
  return text;
}

void PackField(const Text& text, int16_t column, int16_t width, RecordImage& image) {
  if (column < 1) return;
  int count = text.Length < width ? text.Length : width;
  if (column - 1 + count > static_cast<int>(sizeof image.Bytes)) count = static_cast<int>(sizeof image.Bytes) - (column - 1);
  if (count > 0) std::memcpy(image.Bytes + column - 1, text.Chars, static_cast<size_t>(count));
}

namespace {

// Bytes 0-5 of record 0, as the count field's text.
Text ReadCountText(DataFile& file) {
  RecordImage image;
  ClearImage(image);
  SeekDataFile(file, 0);
  CheckIo();
  ReadDataBytes(file, image.Bytes, 6);
  CheckIo();
  return UnpackField(image, 1, 6);
}

}  // namespace

int16_t ReadRecordCount(DataFile& file) { return TextToInt(View(ReadCountText(file))); }

void WriteRecordCount(DataFile& file, int16_t count) {
  RecordImage image;
  ClearImage(image);
  PackField(IntToText(count), 1, 6, image);
  SeekDataFile(file, 0);
  CheckIo();
  WriteDataBytes(file, image.Bytes, 6);
  CheckIo();
}

void ReadRecordImage(DataFile& file, int16_t n, int16_t size, RecordImage& image) {
  ClearImage(image);
  SeekDataFile(file, static_cast<int32_t>(n) * size);
  CheckIo();
  ReadDataBytes(file, image.Bytes, size);
  CheckIo();
}

void WriteRecordImage(DataFile& file, int16_t n, int16_t size, const RecordImage& image) {
  SeekDataFile(file, static_cast<int32_t>(n) * size);
  CheckIo();
  WriteDataBytes(file, image.Bytes, size);
  CheckIo();
}

bool RecordCountIsNumber(DataFile& file) {
  Text count = ReadCountText(file);
  return count.Length > 0 && ParseNumber(View(count)).ErrorPosition == 0;
}

void GuardRecordCount(DataFile& file, int16_t size) {
  int32_t bytes = DataFileSize(file);
  CheckIo();
  if (bytes < 2 * static_cast<int32_t>(size)) return;
  if (!RecordCountIsNumber(file)) RunTimeError(CodeBadCount);
}
