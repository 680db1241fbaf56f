#include "records/user_record.h"

#include <bit>
#include <cstring>

namespace {

struct UserField {
  Text UserRecord::*Member;
  int16_t Column;
  int16_t Width;
};

// Columns 1 to 191 without a gap, in file order.
constexpr UserField UserFields[] = {
    {&UserRecord::Cols1to20, 1, 20},       {&UserRecord::Cols21to30, 21, 10},
    {&UserRecord::Col31, 31, 1},           {&UserRecord::Col32, 32, 1},
    {&UserRecord::Col33, 33, 1},           {&UserRecord::Cols34to51, 34, 18},
    {&UserRecord::Cols52to81, 52, 30},     {&UserRecord::Cols82to101, 82, 20},
    {&UserRecord::Cols102to111, 102, 10},  {&UserRecord::Cols112to121, 112, 10},
    {&UserRecord::Status, 122, 1},         {&UserRecord::LastCallDate, 123, 8},
    {&UserRecord::Col131, 131, 1},         {&UserRecord::Col132, 132, 1},
    {&UserRecord::Cols133to135, 133, 3},   {&UserRecord::Cols136to138, 136, 3},
    {&UserRecord::LastReadMessage, LastReadColumn, LastReadWidth}, {&UserRecord::Cols144to145, 144, 2},
    {&UserRecord::Cols146to147, 146, 2},   {&UserRecord::Cols148to149, 148, 2},
    {&UserRecord::Cols150to151, 150, 2},   {&UserRecord::Cols152to153, 152, 2},
    {&UserRecord::Cols154to155, 154, 2},   {&UserRecord::Cols156to161, 156, 6},
    {&UserRecord::Cols162to191, 162, 30},
};

}  // namespace

void ReadUserRecord(DataFile& file, UserRecord& user, int16_t n) {
  RecordImage image;
  ReadRecordImage(file, n, UserRecordSize, image);
  for (const UserField& field : UserFields) UnpackFieldInto(image, field.Column, field.Width, user.*field.Member);
}

void WriteUserRecord(DataFile& file, const UserRecord& user, int16_t n) {
  RecordImage image;
  ClearImage(image);
  for (const UserField& field : UserFields) PackField(user.*field.Member, field.Column, field.Width, image);
  WriteRecordImage(file, n, UserRecordSize, image);
}

int32_t LastReadOf(const RecordImage& image) {
  return TextToLongInt(View(UnpackField(image, LastReadColumn, LastReadWidth)));
}

namespace {

constexpr int16_t StatusColumn = 122;
constexpr int16_t LastCallDateColumn = 123;

// The bytes of one field with its zero bytes removed, from the field's first
// column on; the target's other columns of the field stay as they are.
void CopyFieldText(const RecordImage& from, int16_t column, int16_t width, RecordImage& to) {
  const uint8_t* source = from.Bytes + column - 1;
  uint8_t* target = to.Bytes + column - 1;
  int kept = 0;
  for (int i = 0; i < width; ++i)
    if (source[i] != 0) target[kept++] = source[i];
}

}  // namespace

void ReadUserImage(DataFile& file, UserImage& user, int16_t n) {
  ReadRecordImage(file, n, UserRecordSize, user.Image);
  UnpackFieldInto(user.Image, StatusColumn, 1, user.Status);
  UnpackFieldInto(user.Image, LastCallDateColumn, 8, user.LastCallDate);
}

namespace {

constexpr int FieldBytes = 191;  // columns 1-191: every field of the layout

// One bit per byte of the image, set where the byte is zero.
struct ZeroByteMap {
  uint64_t Words[5];  // bytes 0-255, and a last word of nothing for reads past byte 255
};

void MapZeroBytes(const RecordImage& image, ZeroByteMap& map) {
  constexpr uint64_t Low7 = 0x7F7F7F7F7F7F7F7Full;
  for (int w = 0; w < 4; ++w) {
    uint64_t bits = 0;
    for (int part = 0; part < 8; ++part) {
      uint64_t word;
      std::memcpy(&word, image.Bytes + w * 64 + part * 8, sizeof word);
      // 0x80 in each byte that is zero, 0 elsewhere.
      const uint64_t zeros = ~(((word & Low7) + Low7) | word | Low7);
      // Gather the eight high bits into one byte, byte 0 lowest.
      bits |= (((zeros >> 7) * 0x0102040810204080ull) >> 56) << (part * 8);
    }
    map.Words[w] = bits;
  }
  map.Words[4] = 0;
}

// True when the field's zero bytes, if any, all come after its text: then
// its bytes are already what writing it back gives.
bool FieldIsPacked(const ZeroByteMap& map, int first, int width) {
  const int word = first / 64;
  const int shift = first % 64;
  uint64_t bits = map.Words[word] >> shift;
  if (shift != 0) bits |= map.Words[word + 1] << (64 - shift);
  bits &= (uint64_t{1} << width) - 1;
  if (bits == 0) return true;
  const int text = std::countr_zero(bits);
  return (bits >> text) == (uint64_t{1} << (width - text)) - 1;
}

bool RecordIsPacked(const RecordImage& image) {
  ZeroByteMap map;
  MapZeroBytes(image, map);
  for (const UserField& field : UserFields)
    if (!FieldIsPacked(map, field.Column - 1, field.Width)) return false;
  return true;
}

}  // namespace

void WriteUserImage(DataFile& file, const UserImage& user, int16_t n) {
  RecordImage image;
  ClearImage(image);
  if (RecordIsPacked(user.Image)) {
    std::memcpy(image.Bytes, user.Image.Bytes, FieldBytes);
  } else {
    for (const UserField& field : UserFields) CopyFieldText(user.Image, field.Column, field.Width, image);
  }
  WriteRecordImage(file, n, UserRecordSize, image);
}
