// The record of a run, encoded and decoded, against bytes laid out here by
// hand from the format's own description: every field at its byte, a record
// of the first format still read, and bytes that are no record of this
// version refused. The offsets below are written out as numbers on purpose,
// apart from the product's named fields, so that a field misplaced in the
// encoder, in the decoder or in the named layout fails here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "records/catalogue.h"
#include "records/run_record.h"

namespace {

// --- The format by hand ---

struct HandFile {
  FileRole Role;
  std::string Live;
  std::string Work;
  std::string Found;  // format 2 only
  uint64_t OldSize;
  uint32_t OldCrc;
  uint64_t NewSize;
  uint32_t NewCrc;
};

void PutLittleEndian(std::string& bytes, size_t at, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
}

void PutText(std::string& bytes, size_t at, const std::string& text) { bytes.replace(at, text.size(), text); }

// The checksum of every byte before it, appended.
std::string Sealed(std::string body) {
  const uint32_t crc = Crc32cEnd(Crc32cAdd(Crc32cStart(), body.data(), body.size()));
  body.resize(body.size() + 4);
  PutLittleEndian(body, body.size() - 4, crc, 4);
  return body;
}

// Header: version 0-3, job 4, count 5. Each file, 62 bytes (50 in format
// 1): role 0, live name 1-12, work name 13-24, pad 25, old size 26-33, old
// CRC 34-37, new size 38-45, new CRC 46-49, found name 50-61.
std::string Unsealed(uint32_t version, char job, const std::vector<HandFile>& files) {
  const size_t fileBytes = version == 1 ? 50 : 62;
  std::string bytes(6 + files.size() * fileBytes, '\0');
  PutLittleEndian(bytes, 0, version, 4);
  bytes[4] = job;
  bytes[5] = static_cast<char>(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const HandFile& file = files[i];
    const size_t at = 6 + i * fileBytes;
    bytes[at] = static_cast<char>(file.Role);
    PutText(bytes, at + 1, file.Live);
    PutText(bytes, at + 13, file.Work);
    PutLittleEndian(bytes, at + 26, file.OldSize, 8);
    PutLittleEndian(bytes, at + 34, file.OldCrc, 4);
    PutLittleEndian(bytes, at + 38, file.NewSize, 8);
    PutLittleEndian(bytes, at + 46, file.NewCrc, 4);
    if (version != 1) PutText(bytes, at + 50, file.Found);
  }
  return bytes;
}

std::string HandMade(uint32_t version, char job, const std::vector<HandFile>& files) {
  return Sealed(Unsealed(version, job, files));
}

// M's set, every number with bytes of its own so a field read from a
// neighbour's place shows.
const std::vector<HandFile> MessageSet = {
    {FileRole::Data, "HEADER44.DAT", "HEADER.DAT", "header44.dat", 0x0102030405060708u, 0x11121314u,
     0x0203040506070809u, 0x21222324u},
    {FileRole::DataText, "MSG44.DAT", "MSG.DAT", "Msg44.Dat", 0x0A0B0C0D0E0F1011u, 0x31323334u, 0x12u, 0x41424344u},
    {FileRole::Users, "USER44.DAT", "USER44N.DAT", "USER44.DAT", 0x7F00000000000001u, 0xFFFFFFFEu, 0, 0},
};

RunRecordFile RecordFileOf(const HandFile& hand) {
  RunRecordFile file;
  file.Role = hand.Role;
  std::memcpy(file.LiveName, hand.Live.data(), hand.Live.size());
  std::memcpy(file.WorkName, hand.Work.data(), hand.Work.size());
  std::memcpy(file.FoundName, hand.Found.data(), hand.Found.size());
  file.Old = {static_cast<int64_t>(hand.OldSize), hand.OldCrc};
  file.New = {static_cast<int64_t>(hand.NewSize), hand.NewCrc};
  return file;
}

RunRecord RecordOf(uint32_t version, char job, const std::vector<HandFile>& files) {
  RunRecord record;
  record.Version = version;
  record.Job = job;
  record.Count = static_cast<int>(files.size());
  for (size_t i = 0; i < files.size(); ++i) record.Files[i] = RecordFileOf(files[i]);
  return record;
}

std::string Encoded(const RunRecord& record) {
  uint8_t bytes[RunRecordReadMaxBytes];
  const int count = EncodeRunRecord(record, bytes);
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
}

RecordReading Decoded(const std::string& bytes, RunRecord& record) {
  return DecodeRunRecord(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int64_t>(bytes.size()), record);
}

void ExpectSameFile(const RunRecordFile& got, const HandFile& want) {
  EXPECT_EQ(got.Role, want.Role);
  EXPECT_STREQ(got.LiveName, want.Live.c_str());
  EXPECT_STREQ(got.WorkName, want.Work.c_str());
  EXPECT_STREQ(got.FoundName, want.Found.c_str());
  EXPECT_EQ(got.Old.Size, static_cast<int64_t>(want.OldSize));
  EXPECT_EQ(got.Old.Crc, want.OldCrc);
  EXPECT_EQ(got.New.Size, static_cast<int64_t>(want.NewSize));
  EXPECT_EQ(got.New.Crc, want.NewCrc);
}

// --- The named layout ---

struct FieldRow {
  const char* Name;
  RunRecordField Named;
  int At;     // as the format describes it
  int Bytes;  // the same
};

// Header fields count from the record's first byte, a file's from its own.
const FieldRow HeaderFields[] = {
    {"version", run_record_layout::Version, 0, 4},
    {"job", run_record_layout::Job, 4, 1},
    {"count", run_record_layout::Count, 5, 1},
    {"kind (format 3)", run_record_layout::Kind, 6, 1},
    {"set's mode (format 3)", run_record_layout::SetMode, 7, 4},
};
const FieldRow FileFields[] = {
    {"role", run_record_layout::Role, 0, 1},           {"live name", run_record_layout::LiveName, 1, 12},
    {"work name", run_record_layout::WorkName, 13, 12}, {"old size", run_record_layout::OldSize, 26, 8},
    {"old CRC", run_record_layout::OldCrc, 34, 4},      {"new size", run_record_layout::NewSize, 38, 8},
    {"new CRC", run_record_layout::NewCrc, 46, 4},      {"found name", run_record_layout::FoundName, 50, 12},
};

TEST(RunRecordLayout, EachNamedFieldStandsWhereTheFormatPutsIt) {
  for (const FieldRow& row : HeaderFields) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(row.Named.At, row.At);
    EXPECT_EQ(row.Named.Bytes, row.Bytes);
  }
  for (const FieldRow& row : FileFields) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(row.Named.At, row.At);
    EXPECT_EQ(row.Named.Bytes, row.Bytes);
  }
  EXPECT_EQ(RunRecordFirstHeaderBytes, 6);
  EXPECT_EQ(RunRecordHeaderBytes, 11);
  EXPECT_EQ(RunRecordFirstFileBytes, 50);
  EXPECT_EQ(RunRecordFileBytes, 62);
  EXPECT_EQ(RunRecordMaxBytes, 11 + 3 * 62 + 4);
  EXPECT_EQ(RunRecordReadMaxBytes, 11 + 6 * 62 + 4);
}

// --- The codec ---

TEST(RunRecordCodec, EncodesEachFieldAtItsByteAndDecodesItBack) {
  const std::string hand = HandMade(2, 'M', MessageSet);
  const std::string encoded = Encoded(RecordOf(2, 'M', MessageSet));
  ASSERT_EQ(encoded.size(), 6u + 3 * 62 + 4);
  for (const FieldRow& row : HeaderFields) {
    SCOPED_TRACE(row.Name);
    if (row.At >= 6) continue;  // format 2 has no kind and no mode
    EXPECT_EQ(encoded.substr(static_cast<size_t>(row.At), static_cast<size_t>(row.Bytes)),
              hand.substr(static_cast<size_t>(row.At), static_cast<size_t>(row.Bytes)));
  }
  for (size_t i = 0; i < MessageSet.size(); ++i)
    for (const FieldRow& row : FileFields) {
      SCOPED_TRACE("file " + std::to_string(i + 1) + ", " + row.Name);
      const size_t at = 6 + i * 62 + static_cast<size_t>(row.At);
      EXPECT_EQ(encoded.substr(at, static_cast<size_t>(row.Bytes)), hand.substr(at, static_cast<size_t>(row.Bytes)));
    }
  // The pad and the checksum: the whole record, byte for byte.
  EXPECT_EQ(encoded, hand);

  RunRecord record;
  ASSERT_EQ(Decoded(hand, record), RecordReading::Valid);
  EXPECT_EQ(record.Version, 2u);
  EXPECT_EQ(record.Job, 'M');
  ASSERT_EQ(record.Count, 3);
  for (size_t i = 0; i < MessageSet.size(); ++i) {
    SCOPED_TRACE("file " + std::to_string(i + 1));
    ExpectSameFile(record.Files[i], MessageSet[i]);
  }
}

// The first format (written by versions that recorded every job's swap)
// has no found name: the live name stands for it.
TEST(RunRecordCodec, ReadsARecordOfTheFirstFormat) {
  const HandFile users{FileRole::Data, "USER44.DAT", "USER44N.DAT", "", 0x0000000100000255u, 0xA1B2C3D4u, 0x1FEu,
                       0x01020304u};
  const std::string hand = HandMade(1, 'U', {users});
  ASSERT_EQ(hand.size(), 6u + 50 + 4);

  RunRecord record;
  ASSERT_EQ(Decoded(hand, record), RecordReading::Valid);
  EXPECT_EQ(record.Version, 1u);
  EXPECT_EQ(record.Job, 'U');
  ASSERT_EQ(record.Count, 1);
  HandFile read = users;
  read.Found = users.Live;
  ExpectSameFile(record.Files[0], read);
  // Written again in its own format, the same bytes.
  EXPECT_EQ(Encoded(record), hand);
}

// Bytes that are not a whole record (the swap never began) and whole
// records this version does not know.
TEST(RunRecordCodec, RefusesBytesThatAreNoRecordOfThisVersion) {
  const std::string whole = HandMade(2, 'M', MessageSet);
  const std::string body = Unsealed(2, 'M', MessageSet);
  auto with = [&](size_t at, char byte) {
    std::string bytes = body;
    bytes[at] = byte;
    return Sealed(bytes);
  };
  std::vector<HandFile> otherLive = MessageSet;
  otherLive[1].Live = "MSG45.DAT";
  std::vector<HandFile> otherFound = MessageSet;
  otherFound[0].Found = "HEADER45.DAT";
  std::vector<HandFile> swapped = MessageSet;
  std::swap(swapped[0], swapped[1]);
  std::string flipped = whole;
  flipped[6 + 62 + 30] ^= 0x01;
  std::string badCheck = whole;
  badCheck[whole.size() - 1] ^= static_cast<char>(0x80);
  std::string longer = whole;
  longer += '\0';

  struct Case {
    const char* Name;
    std::string Bytes;
    RecordReading Reading;
  };
  const Case cases[] = {
      {"no bytes", "", RecordReading::Torn},
      {"the header alone", whole.substr(0, 6), RecordReading::Torn},
      {"one byte short of a header and a checksum", whole.substr(0, 9), RecordReading::Torn},
      {"cut short by one byte", whole.substr(0, whole.size() - 1), RecordReading::Torn},
      {"cut after the first file", whole.substr(0, 6 + 62 + 4), RecordReading::Torn},
      {"a byte of the second file torn", flipped, RecordReading::Torn},
      {"the checksum torn", badCheck, RecordReading::Torn},
      {"a byte past the checksum", longer, RecordReading::Torn},
      {"version 3", with(0, 3), RecordReading::UnknownFormat},
      {"version 0", with(0, 0), RecordReading::UnknownFormat},
      {"a version in the high byte", with(3, 2), RecordReading::UnknownFormat},
      {"a count of 0", Sealed(body.substr(0, 5) + '\0'), RecordReading::UnknownFormat},
      {"a count of 4 over three files", with(5, 4), RecordReading::UnknownFormat},
      {"a count of 2 over three files", with(5, 2), RecordReading::UnknownFormat},
      {"files of the first format under version 2", Sealed([&] {
         std::string first = Unsealed(1, 'M', MessageSet);
         first[0] = 2;
         return first;
       }()),
       RecordReading::UnknownFormat},
      {"files of this format under version 1", with(0, 1), RecordReading::UnknownFormat},
      {"a job with no set", with(4, 'X'), RecordReading::UnknownFormat},
      {"another job's set", with(4, 'U'), RecordReading::UnknownFormat},
      {"a role not the set's", with(6, static_cast<char>(FileRole::New)), RecordReading::UnknownFormat},
      {"a live name not the set's", HandMade(2, 'M', otherLive), RecordReading::UnknownFormat},
      {"a found name that is not the live name in any case", HandMade(2, 'M', otherFound),
       RecordReading::UnknownFormat},
      {"the set's files out of order", HandMade(2, 'M', swapped), RecordReading::UnknownFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    RunRecord record;
    EXPECT_EQ(Decoded(c.Bytes, record), c.Reading);
  }
}

}  // namespace
