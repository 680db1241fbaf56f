// The user file USER44.DAT: 255-byte records, record 0 the count. Only
// Status, LastCallDate and LastReadMessage mean something here; every other
// field is carried through as text.
#pragma once

#include <cstdint>

#include "records/record_file.h"

constexpr int16_t UserRecordSize = 255;

// Where LastReadMessage lies in a user record (columns 139-143).
constexpr int16_t LastReadColumn = 139;
constexpr int16_t LastReadWidth = 5;

struct UserRecord {
  Text Cols1to20;
  Text Cols21to30;
  Text Col31;
  Text Col32;
  Text Col33;
  Text Cols34to51;
  Text Cols52to81;
  Text Cols82to101;
  Text Cols102to111;
  Text Cols112to121;
  Text Status;           // "D" marks a deleted user
  Text LastCallDate;     // MM-DD-YY
  Text Col131;
  Text Col132;
  Text Cols133to135;
  Text Cols136to138;
  Text LastReadMessage;  // decimal text, at most 5 characters
  Text Cols144to145;
  Text Cols146to147;
  Text Cols148to149;
  Text Cols150to151;
  Text Cols152to153;
  Text Cols154to155;
  Text Cols156to161;
  Text Cols162to191;
};

// Reads record n into user; every field is set. Stops through CheckIo on failure.
void ReadUserRecord(DataFile& file, UserRecord& user, int16_t n);
// Writes user as record n: each field from its first column, zero bytes after
// its text, columns 192-255 zero. Stops through CheckIo on failure.
void WriteUserRecord(DataFile& file, const UserRecord& user, int16_t n);

// The number in the user's LastReadMessage field, with its full 32-bit value
// (0 for a text that is not wholly a number).
int32_t LastReadOf(const RecordImage& image);

// A user as the user pack sees it: the record's bytes and the two fields
// that decide whether the user is kept. Reading and writing it gives the
// same bytes as ReadUserRecord followed by WriteUserRecord, without taking
// every field apart.
struct UserImage {
  RecordImage Image;
  Text Status;
  Text LastCallDate;
};

// Reads record n and takes Status and LastCallDate out of it. Stops through CheckIo on failure.
void ReadUserImage(DataFile& file, UserImage& user, int16_t n);
// The same for a user whose record's bytes, as a read gives them, are at
// bytes, in a room that keeps the image they stand for inside it
// (RecordInRun, record_file.h).
void TakeUserImage(const uint8_t* bytes, UserImage& user);
// Writes the user as record n: each field's bytes less its zero bytes from
// its first column on, zero bytes after them, columns 192-255 zero. A user
// already in that form (the usual case) goes out as read.
void WriteUserImage(DataFile& file, const UserImage& user, int16_t n);
// True when a user's record (its own columns) is already in the form
// WriteUserImage writes (the usual case).
bool UserIsInWrittenForm(const RecordImage& record);
// Puts the user's record in the form WriteUserImage writes: its first
// UserRecordSize bytes become what that writes.
void PutUserInWrittenForm(UserImage& user);
