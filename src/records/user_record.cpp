#include "records/user_record.h"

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
constexpr int16_t LastCallDateWidth = 8;

constexpr RecordShape UserShape = ShapeOfRecord(UserRecordSize, UserFields);
static_assert(ShapeFitsAnImage(UserShape));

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

namespace {

// Takes Status and LastCallDate out of the user's record, as it stands in
// record (the user's image, or the bytes it was taken from).
void TakeDecisionFields(const RecordImage& record, UserImage& user) {
  const uint8_t status = record.Bytes[StatusColumn - 1];
  user.Status.Chars[0] = static_cast<char>(status);
  user.Status.Length = status != 0 ? 1 : 0;
  const std::string_view date = FieldText(record, LastCallDateColumn, LastCallDateWidth, user.LastCallDate);
  if (date.data() != user.LastCallDate.Chars) {
    std::memcpy(user.LastCallDate.Chars, date.data(), LastCallDateWidth);
    user.LastCallDate.Length = static_cast<uint8_t>(date.size());
  }
}

// The record written field by field: each field's text from its first column
// on, zero bytes everywhere else.
void RewriteUser(const RecordImage& from, RecordImage& to) {
  ClearImage(to);
  for (const UserField& field : UserFields) CopyFieldText(from, field.Column, field.Width, to);
}

}  // namespace

void ReadUserImage(DataFile& file, UserImage& user, int16_t n) {
  ReadRecordImage(file, n, UserRecordSize, user.Image);
  TakeDecisionFields(user.Image, user);
}

void TakeUserImage(const uint8_t* bytes, UserImage& user) {
  std::memcpy(user.Image.Bytes, bytes, UserRecordSize);
  std::memset(user.Image.Bytes + UserRecordSize, 0, sizeof user.Image.Bytes - UserRecordSize);
  // From the bytes as read, not from the copy just made: a read of bytes
  // just stored waits for the stores to land.
  TakeDecisionFields(RecordInRun(bytes), user);
}

void WriteUserImage(DataFile& file, const UserImage& user, int16_t n) {
  if (RewriteKeepsBytes(UserShape, user.Image)) {
    WriteRecordImage(file, n, UserRecordSize, user.Image);
    return;
  }
  RecordImage image;
  RewriteUser(user.Image, image);
  WriteRecordImage(file, n, UserRecordSize, image);
}

bool UserIsInWrittenForm(const RecordImage& record) { return RewriteKeepsBytes(UserShape, record); }

void PutUserInWrittenForm(UserImage& user) {
  if (UserIsInWrittenForm(user.Image)) return;
  RecordImage image;
  RewriteUser(user.Image, image);
  user.Image = image;
}
