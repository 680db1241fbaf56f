#include "records/record_file.h"

#include <bit>
#include <cstring>

#include "records/content_tally.h"
#include "stop/run_time_error.h"

int16_t PendingIoError = 0;

namespace {

// Every failing file operation leaves its code pending; success leaves the
// pending code alone. A file that is not open because no handle was left to
// open it (4) is told as that, not as the 103 its next use meets: the run is
// stopped by the host's limit, not by a missing file.
void NoteResult(int code) {
  if (code == CodeFileNotOpen && PendingIoError == CodeTooManyOpenFiles) return;
  if (code != 0) PendingIoError = static_cast<int16_t>(code);
}

}  // namespace

void OpenDataFile(DataFile& file, std::string_view name) {
  file.Position = 0;
  NoteResult(HostOpenExisting(name, file.Handle));
}

void OpenDataFileForReading(DataFile& file, std::string_view name) {
  file.Position = 0;
  NoteResult(HostOpenExistingForReading(name, file.Handle));
}

void CreateDataFile(DataFile& file, std::string_view name, const DataFile& model) {
  file.Position = 0;
  NoteResult(HostCreateEmpty(name, model.Handle, file.Handle));
}

void CreateOwnerOnlyFile(DataFile& file, std::string_view name) {
  file.Position = 0;
  NoteResult(HostCreateEmpty(name, OwnerOnlyHostHandle, file.Handle));
}

bool IsMissingCode(int code) {
  return code == CodeFileNotFound || code == CodePathNotFound || code == CodeInvalidDrive;
}

namespace {

int16_t CodeOfOpen(DataFile& file, std::string_view name, void (*open)(DataFile&, std::string_view)) {
  const int16_t pending = PendingIoError;
  PendingIoError = 0;
  open(file, name);
  const int16_t code = PendingIoError;
  PendingIoError = pending;
  return code;
}

}  // namespace

int16_t TryOpenDataFile(DataFile& file, std::string_view name) { return CodeOfOpen(file, name, OpenDataFile); }

int16_t TryOpenDataFileForReading(DataFile& file, std::string_view name) {
  return CodeOfOpen(file, name, OpenDataFileForReading);
}

int16_t CodeOfLookAt(std::string_view name) {
  DataFile file;
  const int16_t code = TryOpenDataFileForReading(file, name);
  if (code != 0) return code;
  const int16_t pending = PendingIoError;
  PendingIoError = 0;
  CloseDataFile(file);
  const int16_t closeCode = PendingIoError;
  PendingIoError = pending;
  return closeCode;
}

void CloseDataFile(DataFile& file) {
  HostHandle handle = file.Handle;
  file.Handle = NoHostHandle;
  NoteResult(HostClose(handle));
}

void DeleteDataFile(std::string_view name) { NoteResult(HostDelete(name)); }

void RenameDataFile(std::string_view from, std::string_view to) { NoteResult(HostRename(from, to)); }

void GiveDataFileAccess(std::string_view name, const HostFileIdentity& access) {
  NoteResult(HostGiveAccess(name, access));
}

void ReplaceDataFile(std::string_view from, std::string_view to) { NoteResult(HostReplace(from, to)); }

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

void FlushDataDirectory(std::string_view name) { NoteResult(HostFlushDirectory(name)); }

int32_t ReadDataBytes(DataFile& file, void* buffer, int32_t count) {
  int32_t got = 0;
  if (file.Watch != nullptr) file.Watch->Ask(file.Watch->Context);
  if (file.Tally != nullptr) TallyBeforeRead(*file.Tally, file.Handle, file.Position);
  NoteResult(HostReadAt(file.Handle, file.Position, buffer, count, got));
  if (file.Tally != nullptr) TallyBytes(*file.Tally, file.Handle, file.Position, buffer, static_cast<size_t>(got));
  file.Position += got;
  return got;
}

int32_t ReadDataBytesUpTo(DataFile& file, void* buffer, int32_t count) {
  int32_t got = 0;
  if (file.Watch != nullptr) file.Watch->Ask(file.Watch->Context);
  if (file.Tally != nullptr) TallyBeforeRead(*file.Tally, file.Handle, file.Position);
  int code = HostReadAt(file.Handle, file.Position, buffer, count, got);
  if (code != CodeReadPastEnd || DataFileSize(file) > file.Position + got) NoteResult(code);
  if (file.Tally != nullptr) TallyBytes(*file.Tally, file.Handle, file.Position, buffer, static_cast<size_t>(got));
  file.Position += got;
  return got;
}

void WriteDataBytes(DataFile& file, const void* buffer, int32_t count) {
  int code = HostWriteAt(file.Handle, file.Position, buffer, count);
  NoteResult(code);
  if (code != 0) return;
  if (file.Tally != nullptr) TallyBytes(*file.Tally, file.Handle, file.Position, buffer, static_cast<size_t>(count));
  file.Position += count;
}

void CheckIo(std::source_location where) {
  if (PendingIoError != 0) RunTimeError(PendingIoError, where);
}

namespace {

constexpr int ImageSize = sizeof(RecordImage::Bytes);

uint64_t Word8(const uint8_t* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// The low n bytes of a word set (n from 0 to 8).
uint64_t LowBytes(int n) { return n >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * n)) - 1; }

// The top bit of each byte of word that is zero, and no other bit.
uint64_t ZeroBytes(uint64_t word) {
  constexpr uint64_t Low7 = 0x7F7F7F7F7F7F7F7Fu;
  return ~(((word & Low7) + Low7) | word | Low7);
}

// The text of a field's count bytes, at most 255 of them written to chars:
// they go across eight at a time up to the first zero byte ...
int UnpackFieldBytes(const uint8_t* bytes, int count, char* chars) {
  constexpr int Held = 255;
  int i = 0;
  int length = -1;
  while (i + 8 <= count && i + 8 <= Held) {
    const uint64_t word = Word8(bytes + i);
    const uint64_t zeros = ZeroBytes(word);
    if (zeros == 0) {
      std::memcpy(chars + i, &word, 8);
      i += 8;
      continue;
    }
    const int z = std::countr_zero(zeros) / 8;
    const uint64_t before = word & LowBytes(z);
    std::memcpy(chars + i, &before, 8);
    length = i + z;
    i += z + 1;
    break;
  }
  if (length < 0) length = i;
  // ... and the rest is passed over while it is zero, the last few bytes in
  // one look; whatever is not zero closes up behind the text.
  while (i < count && length < Held) {
    const int left = count - i;
    if (left >= 8) {
      if (Word8(bytes + i) == 0) {
        i += 8;
        continue;
      }
    } else if (count >= 8 && Word8(bytes + count - 8) >> (8 * (8 - left)) == 0) {
      break;
    }
    if (bytes[i] != 0) chars[length++] = static_cast<char>(bytes[i]);
    ++i;
  }
  return length;
}

}  // namespace

void CopyShortBytes(void* to, const void* from, size_t count) {
  auto* target = static_cast<uint8_t*>(to);
  const auto* source = static_cast<const uint8_t*>(from);
  if (count > 64) {
    std::memcpy(target, source, count);
  } else if (count > 32) {
    std::memcpy(target, source, 16);
    std::memcpy(target + 16, source + 16, 16);
    std::memcpy(target + count - 32, source + count - 32, 16);
    std::memcpy(target + count - 16, source + count - 16, 16);
  } else if (count >= 16) {
    std::memcpy(target, source, 16);
    std::memcpy(target + count - 16, source + count - 16, 16);
  } else if (count >= 8) {
    std::memcpy(target, source, 8);
    std::memcpy(target + count - 8, source + count - 8, 8);
  } else if (count >= 4) {
    std::memcpy(target, source, 4);
    std::memcpy(target + count - 4, source + count - 4, 4);
  } else {
    for (size_t i = 0; i < count; ++i) target[i] = source[i];
  }
}

void ClearImage(RecordImage& image) { std::memset(image.Bytes, 0, sizeof image.Bytes); }

void UnpackFieldInto(const RecordImage& image, int16_t column, int16_t width, Text& text) {
  text.Length = 0;
  if (width <= 0 || column < 1) return;
  const int first = column - 1;
  int end = first + width;
  if (end > ImageSize) end = ImageSize;
  if (first >= end) return;
  text.Length = static_cast<uint8_t>(UnpackFieldBytes(image.Bytes + first, end - first, text.Chars));
}

Text UnpackField(const RecordImage& image, int16_t column, int16_t width) {
  Text text;
  UnpackFieldInto(image, column, width, text);
  return text;
}

void PackField(const Text& text, int16_t column, int16_t width, RecordImage& image) {
  if (column < 1) return;
  int count = text.Length < width ? text.Length : width;
  if (column - 1 + count > static_cast<int>(sizeof image.Bytes)) count = static_cast<int>(sizeof image.Bytes) - (column - 1);
  if (count > 0) CopyShortBytes(image.Bytes + column - 1, text.Chars, static_cast<size_t>(count));
}

namespace {

// True when the count bytes from bytes on are all zero: eight at a time, the
// last eight (which may overlap those before) in one look.
bool BytesAreZero(const uint8_t* bytes, int count) {
  if (count < 8) {
    uint8_t any = 0;
    for (int i = 0; i < count; ++i) any |= bytes[i];
    return any == 0;
  }
  uint64_t any = Word8(bytes + count - 8);
  for (int i = 0; i + 8 < count; i += 8) any |= Word8(bytes + i);
  return any == 0;
}

}  // namespace

std::string_view FieldText(const RecordImage& image, int16_t column, int16_t width, Text& spare) {
  const uint8_t* bytes = image.Bytes + (column - 1);
  int length = width;
  bool closed = true;  // nothing but zero bytes after the text
  if (width <= 8 && column - 1 + 8 <= ImageSize) {
    // A short field in one look: the bytes past its width count as zero.
    constexpr uint64_t High = 0x8080808080808080u;
    const uint64_t zeros = ZeroBytes(Word8(bytes)) | (High & ~LowBytes(width));
    if (zeros != 0) {
      length = std::countr_zero(zeros) / 8;
      closed = zeros >> (8 * length) == High >> (8 * length);
    }
  } else if (column - 1 + ((width + 7) & ~7) <= ImageSize) {
    // A wider field eight bytes at a time, up to the word of its first zero
    // byte; the bytes past its width count as zero.
    constexpr uint64_t High = 0x8080808080808080u;
    for (int at = 0; at < width; at += 8) {
      const uint64_t zeros = ZeroBytes(Word8(bytes + at)) | (High & ~LowBytes(width - at));
      if (zeros == 0) continue;
      const int inWord = std::countr_zero(zeros) / 8;
      length = at + inWord;
      closed = zeros >> (8 * inWord) == High >> (8 * inWord) && (at + 8 >= width || BytesAreZero(bytes + at + 8, width - at - 8));
      break;
    }
  } else if (const void* zero = std::memchr(bytes, 0, static_cast<size_t>(width)); zero != nullptr) {
    length = static_cast<int>(static_cast<const uint8_t*>(zero) - bytes);
    closed = BytesAreZero(bytes + length + 1, width - length - 1);
  }
  if (closed) return std::string_view(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
  UnpackFieldInto(image, column, width, spare);
  return View(spare);
}

// The test runs over sixteen bytes at a time with the compiler's vector
// types: a byte that stands in a column no field covers and is not zero, or
// one that is zero and followed in its field by one that is not, marks the
// record as one that writing changes.
bool RewriteKeepsBytes(const RecordShape& shape, const RecordImage& image) {
  using Lanes = uint8_t __attribute__((vector_size(16)));
  const Lanes zero = {};
  Lanes changed = {};
  int at = 0;
  for (; at < shape.FieldSpan; at += 16) {
    Lanes here, next, uncovered, runsOn;
    std::memcpy(&here, image.Bytes + at, sizeof here);
    std::memcpy(&next, image.Bytes + at + 1, sizeof next);
    std::memcpy(&uncovered, shape.Uncovered + at, sizeof uncovered);
    std::memcpy(&runsOn, shape.RunsOn + at, sizeof runsOn);
    changed |= (here & uncovered) | (reinterpret_cast<Lanes>(here == zero) & next & runsOn);
  }
  for (; at < shape.Span; at += 16) {
    Lanes here, uncovered;
    std::memcpy(&here, image.Bytes + at, sizeof here);
    std::memcpy(&uncovered, shape.Uncovered + at, sizeof uncovered);
    changed |= here & uncovered;
  }
  uint64_t halves[2];
  std::memcpy(halves, &changed, sizeof halves);
  return (halves[0] | halves[1]) == 0;
}

namespace {

// The count that columns 1-6 of record 0 hold, -1 for none.
int32_t ReadCountField(DataFile& file) {
  RecordImage image;
  ClearImage(image);
  SeekDataFile(file, 0);
  CheckIo();
  ReadDataBytes(file, image.Bytes, RecordCountWidth);
  CheckIo();
  return RecordCountIn(std::string_view(reinterpret_cast<const char*>(image.Bytes), RecordCountWidth));
}

}  // namespace

int32_t RecordCountIn(std::string_view head) {
  RecordImage image;
  ClearImage(image);
  const size_t bytes = head.size() < RecordCountWidth ? head.size() : RecordCountWidth;
  for (size_t i = 0; i < bytes; ++i) image.Bytes[i] = static_cast<uint8_t>(head[i]);
  const Text text = UnpackField(image, 1, RecordCountWidth);
  return TextIsCount(View(text)) ? TextToCount(View(text)) : -1;
}

int16_t ReadRecordCount(DataFile& file) {
  const int32_t count = ReadCountField(file);
  return count < 0 ? 0 : static_cast<int16_t>(count);
}

void WriteRecordCount(DataFile& file, int16_t count) {
  RecordImage image;
  ClearImage(image);
  PackField(IntToText(count), 1, RecordCountWidth, image);
  SeekDataFile(file, 0);
  CheckIo();
  WriteDataBytes(file, image.Bytes, RecordCountWidth);
  CheckIo();
}

// The read fills the first size bytes or stops the program, so only the
// bytes after them are cleared beforehand.
void ReadRecordImage(DataFile& file, int16_t n, int16_t size, RecordImage& image) {
  if (size >= 0 && size < ImageSize) std::memset(image.Bytes + size, 0, static_cast<size_t>(ImageSize - size));
  SeekDataFile(file, static_cast<int32_t>(n) * size);
  CheckIo();
  ReadDataBytes(file, image.Bytes, size);
  CheckIo();
}

void WriteRecordImage(DataFile& file, int16_t n, int16_t size, const RecordImage& image) {
  WriteRecordRun(file, n, 1, size, image.Bytes);
}

void ReadRecordRun(DataFile& file, int16_t first, int16_t count, int16_t size, uint8_t* bytes) {
  SeekDataFile(file, static_cast<int32_t>(first) * size);
  CheckIo();
  ReadDataBytes(file, bytes, static_cast<int32_t>(count) * size);
  CheckIo();
}

void WriteRecordRun(DataFile& file, int16_t first, int16_t count, int16_t size, const uint8_t* bytes) {
  SeekDataFile(file, static_cast<int32_t>(first) * size);
  CheckIo();
  WriteDataBytes(file, bytes, static_cast<int32_t>(count) * size);
  CheckIo();
}

int32_t WholeRecordsAfterCount(DataFile& file, int16_t size) {
  const int32_t records = DataFileSize(file) / size;
  return records > 1 ? records - 1 : 0;
}

bool RecordCountIsNumber(DataFile& file) { return ReadCountField(file) >= 0; }

void GuardRecordCount(DataFile& file, int16_t size) {
  int32_t bytes = DataFileSize(file);
  CheckIo();
  if (bytes < 2 * static_cast<int32_t>(size)) return;
  if (!RecordCountIsNumber(file)) RunTimeError(CodeBadCount);
}
