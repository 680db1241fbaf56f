#include "records/message.h"

#include <cstdint>
#include <cstring>
#include <iterator>

#include "stop/run_time_error.h"

namespace {

struct HeaderTextField {
  Text MessageHeader::*Member;
  int16_t Column;
  int16_t Width;
};

constexpr HeaderTextField StatusField = {&MessageHeader::Status, 1, 1};
constexpr HeaderTextField HeaderFlagField = {&MessageHeader::HeaderFlag, 2, 1};
constexpr HeaderTextField InfoAField = {&MessageHeader::InfoA, 3, 20};
constexpr HeaderTextField InfoBField = {&MessageHeader::InfoB, 23, 20};
constexpr HeaderTextField InfoCField = {&MessageHeader::InfoC, 43, 40};
constexpr HeaderTextField MessageDateField = {&MessageHeader::MessageDate, 113, 10};
constexpr HeaderTextField InfoDField = {&MessageHeader::InfoD, 123, 10};

constexpr int16_t TextStartColumn = 83;
constexpr int16_t TextEndColumn = 98;
constexpr int16_t OffsetWidth = 15;

constexpr int InfoCHeld = 50;

// The text fields before the offsets, then those after them, in file order.
constexpr HeaderTextField FieldsBeforeOffsets[] = {StatusField, HeaderFlagField, InfoAField, InfoBField,
                                                   InfoCField};
constexpr HeaderTextField FieldsAfterOffsets[] = {MessageDateField, InfoDField};

void UnpackTextFields(const RecordImage& image, MessageHeader& header, const HeaderTextField* fields,
                      int count) {
  for (int i = 0; i < count; ++i)
    UnpackFieldInto(image, fields[i].Column, fields[i].Width, header.*fields[i].Member);
}

void PackTextFields(const MessageHeader& header, RecordImage& image, const HeaderTextField* fields, int count) {
  for (int i = 0; i < count; ++i) PackField(header.*fields[i].Member, fields[i].Column, fields[i].Width, image);
}

int32_t UnpackOffset(const RecordImage& image, int16_t column) {
  return TextToLongInt(View(UnpackField(image, column, OffsetWidth)));
}

void PackOffset(int32_t offset, int16_t column, RecordImage& image) {
  PackField(IntToText(offset), column, OffsetWidth, image);
}

// The block's length; a negative offset or a TextEnd below TextStart, or a
// block longer than max, is a block that cannot be read: error 100.
int32_t BlockLength(const MessageHeader& header, int64_t max) {
  int64_t length = int64_t{header.TextEnd} - header.TextStart;
  if (header.TextStart < 0 || length < 0 || length > max) RunTimeError(CodeReadPastEnd);
  return static_cast<int32_t>(length);
}

// Moves the header's offsets to the block's new place: TextStart to where it
// was written, TextEnd to the end of the file it now ends.
void MoveOffsets(DataFile& file, MessageHeader& header, int32_t position) {
  header.TextStart = position;
  int32_t size = DataFileSize(file);
  CheckIo();
  header.TextEnd = size;
}

// The stop of a block whose copy would take the new text file past 32-bit
// offsets: 100 when it runs past the end of the old file (damage, as its
// read would say), 101 when it lies whole in it.
[[noreturn]] void StopOverOffsets(const MessageHeader& header, int32_t length, int32_t oldSize) {
  if (length > oldSize - header.TextStart) RunTimeError(CodeReadPastEnd);
  RunTimeError(CodeDiskFull);
}

// Makes the one read of the block that CopyMessageText fails on when the
// block runs past the end of the old file (oldSize bytes): the whole block
// when it fits the buffer, else the first piece that crosses the end.
[[noreturn]] void StopAtTheReadPastTheEnd(DataFile& from, const MessageHeader& header, int32_t length,
                                          int32_t oldSize, TextBuffer& buffer) {
  int32_t done = 0;
  if (length > TextBufferSize && oldSize > header.TextStart)
    done = (oldSize - header.TextStart) / TextBufferSize * TextBufferSize;
  const int32_t piece = length - done < TextBufferSize ? length - done : TextBufferSize;
  SeekDataFile(from, header.TextStart + done);
  CheckIo();
  ReadDataBytes(from, buffer.Bytes, piece);
  CheckIo();
  // The file grew under the run after its size was taken: the block still
  // ran past the end the pack measured.
  RunTimeError(CodeReadPastEnd);
}

}  // namespace

void ReadMessageHeader(DataFile& file, MessageHeader& header, int16_t n) {
  RecordImage image;
  ReadRecordImage(file, n, MessageHeaderSize, image);
  UnpackTextFields(image, header, FieldsBeforeOffsets, static_cast<int>(std::size(FieldsBeforeOffsets)));
  CutText(header.InfoC, InfoCHeld);
  header.TextStart = UnpackOffset(image, TextStartColumn);
  header.TextEnd = UnpackOffset(image, TextEndColumn);
  UnpackTextFields(image, header, FieldsAfterOffsets, static_cast<int>(std::size(FieldsAfterOffsets)));
}

void WriteMessageHeader(DataFile& file, const MessageHeader& header, int16_t n) {
  RecordImage image;
  ClearImage(image);
  PackTextFields(header, image, FieldsBeforeOffsets, static_cast<int>(std::size(FieldsBeforeOffsets)));
  PackOffset(header.TextStart, TextStartColumn, image);
  PackOffset(header.TextEnd, TextEndColumn, image);
  PackTextFields(header, image, FieldsAfterOffsets, static_cast<int>(std::size(FieldsAfterOffsets)));
  WriteRecordImage(file, n, MessageHeaderSize, image);
}

void ReadMessageText(DataFile& file, const MessageHeader& header, TextBuffer& buffer) {
  std::memset(buffer.Bytes, 0, sizeof buffer.Bytes);
  SeekDataFile(file, header.TextStart);
  CheckIo();
  int32_t length = BlockLength(header, TextBufferSize);
  if (length > 0) ReadDataBytes(file, buffer.Bytes, length);
  CheckIo();
}

void AppendMessageText(DataFile& file, MessageHeader& header, const TextBuffer& buffer, int32_t position) {
  SeekDataFile(file, position);
  CheckIo();
  int32_t length = BlockLength(header, TextBufferSize);
  if (length > 0) WriteDataBytes(file, buffer.Bytes, length);
  CheckIo();
  MoveOffsets(file, header, position);
}

void CopyMessageText(DataFile& from, DataFile& to, MessageHeader& header, TextBuffer& buffer, int32_t position) {
  int32_t length = BlockLength(header, INT32_MAX);
  // The new offsets must stay 32-bit numbers; a text file that would grow
  // past that cannot be addressed, as if the disk were full. That is asked
  // only of a block that lies whole in the old file: one that runs past its
  // end is damage, and stops the run as the read would (100).
  if (position > INT32_MAX - length) {
    const int32_t oldSize = DataFileSize(from);
    CheckIo();
    StopOverOffsets(header, length, oldSize);
  }
  if (length <= TextBufferSize) {
    // As ReadMessageText, less the clearing of the buffer: only the block's
    // own bytes go on to the other file.
    SeekDataFile(from, header.TextStart);
    CheckIo();
    if (length > 0) ReadDataBytes(from, buffer.Bytes, length);
    CheckIo();
    AppendMessageText(to, header, buffer, position);
    return;
  }
  for (int32_t done = 0; done < length;) {
    int32_t piece = length - done < TextBufferSize ? length - done : TextBufferSize;
    SeekDataFile(from, header.TextStart + done);
    CheckIo();
    ReadDataBytes(from, buffer.Bytes, piece);
    CheckIo();
    SeekDataFile(to, position + done);
    CheckIo();
    WriteDataBytes(to, buffer.Bytes, piece);
    CheckIo();
    done += piece;
  }
  MoveOffsets(to, header, position);
}

int32_t LookAtMessageText(DataFile& from, const MessageHeader& header, int32_t oldSize, int32_t position,
                          TextBuffer& buffer) {
  const int32_t length = BlockLength(header, INT32_MAX);
  if (position > INT32_MAX - length) StopOverOffsets(header, length, oldSize);
  if (length > 0 && length > oldSize - header.TextStart)
    StopAtTheReadPastTheEnd(from, header, length, oldSize, buffer);
  return length;
}
