#include "records/user_record.h"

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
    {&UserRecord::LastReadMessage, 139, 5}, {&UserRecord::Cols144to145, 144, 2},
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
