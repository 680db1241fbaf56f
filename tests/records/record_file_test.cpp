// The record layer on real files in a scratch directory.
#include "records/record_file.h"

#include <gtest/gtest.h>

#include <string>

#include "stop/run_time_error.h"
#include "support/e2e.h"

namespace {

// Runs on real files in its own scratch directory. TearDown closes every host file, so files a
// test leaves open are not carried into the next test.
class RecordFileTest : public ::testing::Test {
 protected:
  void SetUp() override { PendingIoError = 0; }
  void TearDown() override {
    HostCloseAll();
    PendingIoError = 0;
  }

  std::string Name(const std::string& file) { return (dir_ / file).string(); }

  // Runs an operation expected to stop the program; returns the stop's code (-1 if it did not stop).
  template <typename Operation>
  int StopCode(Operation operation) {
    try {
      operation();
    } catch (const ProgramStop& stop) {
      EXPECT_TRUE(stop.Report);
      return stop.ExitCode;
    }
    return -1;
  }

  e2e::ScratchDir dir_;
};

// Clears the whole image first and copies the bytes from column 1 on, so every byte past the
// string is a zero byte.
RecordImage ImageOf(const std::string& bytes) {
  RecordImage image;
  ClearImage(image);
  for (size_t i = 0; i < bytes.size(); ++i) image.Bytes[i] = static_cast<uint8_t>(bytes[i]);
  return image;
}

// Zero bytes are dropped wherever they stand, while blanks and bytes above 127 are kept. Column 3
// with width 3 of "ABCDEFG" gives "CDE", and a width of 0 or below gives an empty text.
TEST(FieldTest, UnpackRemovesEveryZeroByteAndKeepsBlanks) {
  struct Case {
    std::string Bytes;
    int16_t Column, Width;
    std::string Text;
  } cases[] = {
      {std::string(5, '\0'), 1, 5, ""},
      {std::string("AB\0CD", 5), 1, 5, "ABCD"},
      {std::string("AB  \0", 5), 1, 5, "AB  "},
      {std::string("\0\0XY\0Z", 6), 1, 6, "XYZ"},
      {"ABCDEFG", 3, 3, "CDE"},
      {"ABCDEFG", 1, 0, ""},
      {"ABCDEFG", 1, -2, ""},
      {"\xE9\xFF", 1, 2, "\xE9\xFF"},
  };
  for (const Case& c : cases) {
    Text text = UnpackField(ImageOf(c.Bytes), c.Column, c.Width);
    EXPECT_EQ(std::string(View(text)), c.Text) << "column " << c.Column << " width " << c.Width;
  }
}

// A text longer than the field is cut to its width: "ABCDEFG" at column 2, width 5, fills bytes
// 2-6 with "ABCDE", and the x's around it stay. A shorter text is followed by zero bytes up to the
// width.
TEST(FieldTest, PackCutsToTheFieldAndLeavesTheRestAlone) {
  RecordImage image = ImageOf(std::string(10, 'x'));
  PackField(MakeText("ABCDEFG"), 2, 5, image);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(image.Bytes), 10), "xABCDExxxx");
  ClearImage(image);
  PackField(MakeText("AB"), 1, 5, image);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(image.Bytes), 6), std::string("AB\0\0\0\0", 6));
  PackField(MakeText(""), 3, 5, image);
  EXPECT_EQ(image.Bytes[2], 0);
}

// The count is written as decimal text from the first byte, followed by zero bytes up to six.
// "-32768" is the one case that fills all six.
TEST_F(RecordFileTest, WriteRecordCountWritesSixBytesOfDecimalText) {
  struct Case {
    int16_t Count;
    std::string Bytes;
  } cases[] = {
      {0, std::string("0\0\0\0\0\0", 6)},
      {12, std::string("12\0\0\0\0", 6)},
      {-1, std::string("-1\0\0\0\0", 6)},
      {32767, std::string("32767\0", 6)},
      {-32768, "-32768"},
  };
  for (const Case& c : cases) {
    DataFile file;
    // Each case creates the file again, so only that count's six bytes are in it.
    CreateDataFile(file, Name("COUNT.DAT"));
    WriteRecordCount(file, c.Count);
    CloseDataFile(file);
    ASSERT_EQ(PendingIoError, 0);
    EXPECT_FILE_BYTES(dir_ / "COUNT.DAT", c.Bytes);
  }
}

// Zero bytes inside the text close up: "1", 0, "2" reads 12. A trailing blank or a letter gives 0.
// Any value outside 0 to 32767 also gives 0, such as -7, 32768, 65541 or $8000, rather than a
// wrapped number.
TEST_F(RecordFileTest, ReadRecordCountReadsTheCountText) {
  struct Case {
    std::string Bytes;
    int16_t Count;
  } cases[] = {
      {std::string("12\0\0\0\0", 6), 12},      {std::string(6, '\0'), 0},
      {std::string(" 12\0\0\0", 6), 12},       {std::string("12 \0\0\0", 6), 0},
      {std::string("1A\0\0\0\0", 6), 0},       {std::string("1\0002\0\0\0", 6), 12},
      {std::string("65541\0", 6), 0},         {std::string("-7\0\0\0\0", 6), 0},
      {std::string("32767\0", 6), 32767},     {std::string("32768\0", 6), 0},
      {std::string("-0\0\0\0\0", 6), 0},   {std::string("+7\0\0\0\0", 6), 7},
      {std::string("$1F\0\0\0", 6), 31},    {std::string("000012", 6), 12},
      {std::string("$7FFF\0", 6), 32767},     {std::string("$8000\0", 6), 0},
      {std::string("-$1\0\0\0", 6), 0},
  };
  for (const Case& c : cases) {
    e2e::WriteFile(dir_ / "COUNT.DAT", c.Bytes);
    DataFile file;
    OpenDataFile(file, Name("COUNT.DAT"));
    EXPECT_EQ(ReadRecordCount(file), c.Count) << e2e::FirstDifference("", c.Bytes);
    CloseDataFile(file);
  }
}

// A 2-byte file and an empty file are both short of the 6-byte count. With 10-byte records in a
// 29-byte file, record 2 needs bytes 20-29, one more than the file holds.
TEST_F(RecordFileTest, ShortReadsStopWith100) {
  e2e::WriteFile(dir_ / "SHORT.DAT", "12");
  DataFile file;
  OpenDataFile(file, Name("SHORT.DAT"));
  EXPECT_EQ(StopCode([&] { ReadRecordCount(file); }), 100);

  PendingIoError = 0;
  e2e::WriteFile(dir_ / "EMPTY.DAT", "");
  OpenDataFile(file, Name("EMPTY.DAT"));
  EXPECT_EQ(StopCode([&] { ReadRecordCount(file); }), 100);

  PendingIoError = 0;
  e2e::WriteFile(dir_ / "TWO.DAT", std::string(3 * 10 - 1, 'r'));
  OpenDataFile(file, Name("TWO.DAT"));
  RecordImage image;
  ReadRecordImage(file, 1, 10, image);  // bytes 10-19: whole
  EXPECT_EQ(StopCode([&] { ReadRecordImage(file, 2, 10, image); }), 100);  // bytes 20-29: one short
}

// Record 200 of 255 bytes starts at byte 51000, past 32767. Writing it into a new file makes the
// file 201 * 255 = 51255 bytes.
TEST_F(RecordFileTest, RecordsLieAtThirtyTwoBitPositions) {
  DataFile file;
  CreateDataFile(file, Name("BIG.DAT"));
  RecordImage image = ImageOf(std::string(255, 'u'));
  WriteRecordImage(file, 200, 255, image);
  EXPECT_EQ(DataFileSize(file), 201 * 255);
  RecordImage back;
  ReadRecordImage(file, 200, 255, back);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back.Bytes), 255), std::string(255, 'u'));
  EXPECT_EQ(back.Bytes[255], 0);  // the image beyond S is zero
  CloseDataFile(file);
  std::string bytes = e2e::ReadFile(dir_ / "BIG.DAT");
  EXPECT_EQ(bytes.substr(200 * 255), std::string(255, 'u'));
}

// Opening a missing file leaves code 2 pending. Even with that cleared, the file is not open, so
// the next record operation stops with 103 rather than 2.
TEST_F(RecordFileTest, AFileThatIsNotOpenStopsWith103) {
  DataFile file;
  OpenDataFile(file, Name("MISSING.DAT"));
  EXPECT_EQ(PendingIoError, 2);
  PendingIoError = 0;  // as if nobody had looked: the record layer still finds the file not open
  EXPECT_EQ(StopCode([&] { ReadRecordCount(file); }), 103);
}

// A successful open does not clear the code left by the failed rename. The next record operation
// stops with that 2.
TEST_F(RecordFileTest, APendingErrorIsReportedByTheNextRecordOperation) {
  e2e::WriteFile(dir_ / "GOOD.DAT", std::string("3\0\0\0\0\0", 6));
  DataFile file;
  OpenDataFile(file, Name("GOOD.DAT"));
  RenameDataFile(Name("NOSUCH.DAT"), Name("OTHER.DAT"));  // fails, nobody checks
  OpenDataFile(file, Name("GOOD.DAT"));                    // succeeds; the code stays
  EXPECT_EQ(StopCode([&] { ReadRecordCount(file); }), 2);
}

// With 10-byte records, the guard stops with 106 only when the file has a whole record after
// record 0, meaning 20 bytes or more, and the count text is not a plain 0 to 32767. No count text
// at all counts as unreadable here, though ReadRecordCount reads it as 0.
TEST_F(RecordFileTest, CountGuardStopsOnlyWhenRecordsFollowAnUnreadableCount) {
  struct Case {
    std::string Bytes;
    bool Stops;
  } cases[] = {
      {std::string(20, '\0'), true},                                 // no count text, a whole record
      {std::string("12 \0\0\0", 6) + std::string(14, 'r'), true},  // trailing blank
      {std::string("1A\0\0\0\0", 6) + std::string(14, 'r'), true},
      {std::string("0\0\0\0\0\0", 6) + std::string(14, 'r'), false},  // a real 0
      {std::string("2\0\0\0\0\0", 6) + std::string(14, 'r'), false},
      {std::string("-1\0\0\0\0", 6) + std::string(14, 'r'), true},   // below 0
      {std::string("99999\0", 6) + std::string(14, 'r'), true},       // past 32767
      {std::string("65541\0", 6) + std::string(14, 'r'), true},       // 5 once cut to 16 bits
      {std::string("32767\0", 6) + std::string(14, 'r'), false},      // the largest count
      {std::string("-0\0\0\0\0", 6) + std::string(14, 'r'), false},
      {std::string("-1\0\0\0\0", 6) + std::string(3, 'r'), false},   // below 0, no whole record
      {std::string(19, '\0'), false},                                // no whole record after record 0
      {std::string(6, '\0'), false},
  };
  for (const Case& c : cases) {
    PendingIoError = 0;
    e2e::WriteFile(dir_ / "GUARD.DAT", c.Bytes);
    DataFile file;
    OpenDataFile(file, Name("GUARD.DAT"));
    // -1 means the guard returned without stopping.
    EXPECT_EQ(StopCode([&] { GuardRecordCount(file, 10); }), c.Stops ? 106 : -1) << c.Bytes.size();
    CloseDataFile(file);
  }
}

}  // namespace
