// Reading and writing user records on real files in a scratch directory.
#include "records/user_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stop/run_time_error.h"
#include "support/e2e.h"

namespace {

constexpr int UserSize = 255;

// The layout as the user file lays it out, written down independently of the
// code: each field's member, first column and width.
struct FieldPlace {
  const char* Name;
  Text UserRecord::*Member;
  int Column;
  int Width;
};

const std::vector<FieldPlace> Layout = {
    {"Cols1to20", &UserRecord::Cols1to20, 1, 20},
    {"Cols21to30", &UserRecord::Cols21to30, 21, 10},
    {"Col31", &UserRecord::Col31, 31, 1},
    {"Col32", &UserRecord::Col32, 32, 1},
    {"Col33", &UserRecord::Col33, 33, 1},
    {"Cols34to51", &UserRecord::Cols34to51, 34, 18},
    {"Cols52to81", &UserRecord::Cols52to81, 52, 30},
    {"Cols82to101", &UserRecord::Cols82to101, 82, 20},
    {"Cols102to111", &UserRecord::Cols102to111, 102, 10},
    {"Cols112to121", &UserRecord::Cols112to121, 112, 10},
    {"Status", &UserRecord::Status, 122, 1},
    {"LastCallDate", &UserRecord::LastCallDate, 123, 8},
    {"Col131", &UserRecord::Col131, 131, 1},
    {"Col132", &UserRecord::Col132, 132, 1},
    {"Cols133to135", &UserRecord::Cols133to135, 133, 3},
    {"Cols136to138", &UserRecord::Cols136to138, 136, 3},
    {"LastReadMessage", &UserRecord::LastReadMessage, 139, 5},
    {"Cols144to145", &UserRecord::Cols144to145, 144, 2},
    {"Cols146to147", &UserRecord::Cols146to147, 146, 2},
    {"Cols148to149", &UserRecord::Cols148to149, 148, 2},
    {"Cols150to151", &UserRecord::Cols150to151, 150, 2},
    {"Cols152to153", &UserRecord::Cols152to153, 152, 2},
    {"Cols154to155", &UserRecord::Cols154to155, 154, 2},
    {"Cols156to161", &UserRecord::Cols156to161, 156, 6},
    {"Cols162to191", &UserRecord::Cols162to191, 162, 30},
};

// A filler byte of its own for each field, so that a field read from the
// wrong columns shows bytes of a neighbour.
char FillerOf(size_t fieldIndex) { return static_cast<char>('A' + fieldIndex); }

// Every field filled to its full width with its own filler byte, and the
// columns after the last field holding something that is not zero.
std::string FullRecord() {
  std::vector<std::pair<int, std::string>> fields;
  for (size_t i = 0; i < Layout.size(); ++i)
    fields.push_back({Layout[i].Column, std::string(static_cast<size_t>(Layout[i].Width), FillerOf(i))});
  fields.push_back({192, std::string(64, '~')});
  return e2e::Record(UserSize, fields);
}

class UserRecordTest : public ::testing::Test {
 protected:
  void SetUp() override { PendingIoError = 0; }
  void TearDown() override {
    HostCloseAll();
    PendingIoError = 0;
  }

  std::string Name(const std::string& file) const { return (dir_ / file).string(); }

  // Opens an existing file of the scratch directory.
  DataFile Open(const std::string& file, const std::string& bytes) const {
    e2e::WriteFile(dir_ / file, bytes);
    DataFile data;
    OpenDataFile(data, Name(file));
    EXPECT_EQ(PendingIoError, 0);
    return data;
  }

  DataFile Create(const std::string& file) const {
    DataFile data;
    CreateDataFile(data, Name(file));
    EXPECT_EQ(PendingIoError, 0);
    return data;
  }

  // Runs an operation expected to stop the program; returns the stop's code
  // (-1 when it did not stop).
  template <typename Operation>
  static int StopCode(Operation operation) {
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

TEST_F(UserRecordTest, ReadsEachFieldFromItsOwnColumns) {
  DataFile file = Open("USER44.DAT", e2e::CountRecord(UserSize, "1") + FullRecord());
  UserRecord user;

  ReadUserRecord(file, user, 1);

  for (size_t i = 0; i < Layout.size(); ++i) {
    SCOPED_TRACE(Layout[i].Name);
    EXPECT_EQ(std::string(View(user.*Layout[i].Member)),
              std::string(static_cast<size_t>(Layout[i].Width), FillerOf(i)));
  }
}

TEST_F(UserRecordTest, ReadingSetsEveryFieldAndDropsZeroBytes) {
  std::string record = e2e::Record(UserSize, {{1, std::string("A\0B", 3)},
                                              {21, "PW  "},
                                              {122, std::string("\0", 1)},
                                              {123, "12-24-95"},
                                              {139, std::string("\0" "7\0" "3", 4)}});
  DataFile file = Open("USER44.DAT", e2e::CountRecord(UserSize, "2") + FullRecord() + record);
  UserRecord user;
  ReadUserRecord(file, user, 1);  // every field full

  ReadUserRecord(file, user, 2);

  EXPECT_EQ(std::string(View(user.Cols1to20)), "AB");
  EXPECT_EQ(std::string(View(user.Cols21to30)), "PW  ");
  EXPECT_EQ(std::string(View(user.Status)), "");
  EXPECT_EQ(std::string(View(user.LastCallDate)), "12-24-95");
  EXPECT_EQ(std::string(View(user.LastReadMessage)), "73");
  for (const FieldPlace& field : Layout) {
    const std::string name = field.Name;
    if (name == "Cols1to20" || name == "Cols21to30" || name == "LastCallDate" || name == "LastReadMessage") continue;
    EXPECT_EQ(std::string(View(user.*field.Member)), "") << name << " kept text of the record read before";
  }
}

TEST_F(UserRecordTest, WritesEachFieldInItsColumnsAndZeroesTheRest) {
  UserRecord user;
  for (size_t i = 0; i < Layout.size(); ++i)
    user.*Layout[i].Member = MakeText(std::string(static_cast<size_t>(Layout[i].Width), FillerOf(i)));
  DataFile file = Create("NEW.DAT");

  WriteUserRecord(file, user, 1);

  std::string expected = FullRecord();
  expected.replace(191, 64, std::string(64, '\0'));
  EXPECT_FILE_BYTES(dir_ / "NEW.DAT", std::string(UserSize, '\0') + expected);
}

TEST_F(UserRecordTest, WritesShortTextsFollowedByZeroBytes) {
  UserRecord user;
  user.Cols1to20 = MakeText("SYSOP");
  user.Status = MakeText("D");
  user.LastCallDate = MakeText("01-02-03");
  user.LastReadMessage = MakeText("9");
  user.Cols162to191 = MakeText("end");
  DataFile file = Create("NEW.DAT");

  WriteUserRecord(file, user, 1);

  EXPECT_FILE_BYTES(dir_ / "NEW.DAT",
                    std::string(UserSize, '\0') +
                        e2e::Record(UserSize, {{1, "SYSOP"}, {122, "D"}, {123, "01-02-03"}, {139, "9"}, {162, "end"}}));
}

TEST_F(UserRecordTest, ReadAndWrittenBackRecordIsNormalised) {
  struct Case {
    const char* Name;
    std::string Old;
    std::string Written;
  };
  const std::vector<Case> cases = {
      {"already in written form",
       e2e::Record(UserSize, {{1, "NAME  "}, {122, "d"}, {123, "00-00-00"}, {156, "\x01\xff"}}),
       e2e::Record(UserSize, {{1, "NAME  "}, {122, "d"}, {123, "00-00-00"}, {156, "\x01\xff"}})},
      {"zero bytes inside a field close up", e2e::Record(UserSize, {{1, std::string("A\0B", 3)}}),
       e2e::Record(UserSize, {{1, "AB"}})},
      {"leading zero bytes go", e2e::Record(UserSize, {{52, std::string("\0\0CITY", 6)}, {139, std::string("\0" "12", 3)}}),
       e2e::Record(UserSize, {{52, "CITY"}, {139, "12"}})},
      {"columns 192 to 255 become zero bytes", e2e::Record(UserSize, {{1, "X"}, {192, std::string(64, 'j')}}),
       e2e::Record(UserSize, {{1, "X"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    DataFile old = Open("OLD.DAT", e2e::CountRecord(UserSize, "1") + c.Old);
    DataFile written = Create("NEW.DAT");
    UserRecord user;

    ReadUserRecord(old, user, 1);
    WriteUserRecord(written, user, 1);

    EXPECT_FILE_BYTES(dir_ / "NEW.DAT", std::string(UserSize, '\0') + c.Written);
    CloseDataFile(old);
    CloseDataFile(written);
  }
}

// The user pack's quick paths (a user read whole, or taken from bytes read
// in a run, and written as read where that gives the same bytes) must write
// exactly what a read and write of the whole record writes: random records
// with zero bytes scattered anywhere.
TEST_F(UserRecordTest, UserImageWritesWhatTheWholeRecordWrites) {
  uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return state >> 16;
  };
  std::string old = e2e::CountRecord(UserSize, "400");
  // 200 records of random bytes, zero bytes anywhere.
  for (int n = 0; n < 200; ++n) {
    std::string record(UserSize, '\0');
    for (char& byte : record) {
      unsigned pick = next() % 4;
      byte = pick == 0 ? '\0' : static_cast<char>(pick == 1 ? ' ' + next() % 95 : next() % 256);
    }
    old += record;
  }
  // 200 records as the BBS writes them, text then zero bytes in each field,
  // with now and then a zero byte inside a text or one before it.
  for (int n = 0; n < 200; ++n) {
    std::string record(UserSize, '\0');
    for (const FieldPlace& field : Layout) {
      const int length = static_cast<int>(next() % static_cast<unsigned>(field.Width + 1));
      for (int i = 0; i < length; ++i) record[static_cast<size_t>(field.Column - 1 + i)] = static_cast<char>('A' + next() % 26);
      if (next() % 16 == 0) record[static_cast<size_t>(field.Column - 1 + next() % field.Width)] = '\0';
    }
    if (n % 10 == 0) record[200] = 'X';  // bytes after the last field are cleared
    old += record;
  }
  DataFile from = Open("OLD.DAT", old);
  DataFile whole = Create("WHOLE.DAT");
  DataFile quick = Create("QUICK.DAT");
  UserRecord user;
  UserImage image;
  UserImage taken;
  std::string putInForm(UserSize, '\0');  // record 0 as the writes leave it
  for (int16_t n = 1; n <= 400; ++n) {
    ReadUserRecord(from, user, n);
    WriteUserRecord(whole, user, n);
    ReadUserImage(from, image, n);
    WriteUserImage(quick, image, n);
    EXPECT_EQ(View(image.Status), View(user.Status)) << n;
    EXPECT_EQ(View(image.LastCallDate), View(user.LastCallDate)) << n;
    // The same user taken from its bytes and put in the written form in place.
    TakeUserImage(reinterpret_cast<const uint8_t*>(old.data()) + n * UserSize, taken);
    EXPECT_EQ(View(taken.Status), View(user.Status)) << n;
    EXPECT_EQ(View(taken.LastCallDate), View(user.LastCallDate)) << n;
    PutUserInWrittenForm(taken);
    putInForm.append(reinterpret_cast<const char*>(taken.Image.Bytes), UserSize);
  }
  CloseDataFile(whole);
  CloseDataFile(quick);
  ASSERT_EQ(PendingIoError, 0);
  EXPECT_FILE_BYTES(dir_ / "QUICK.DAT", e2e::ReadFile(dir_ / "WHOLE.DAT"));
  const std::string written = e2e::ReadFile(dir_ / "WHOLE.DAT");
  EXPECT_EQ(putInForm, written) << e2e::FirstDifference(written, putInForm);
}

TEST_F(UserRecordTest, RecordsBeyondSixteenBitPositions) {
  UserRecord user;
  user.Cols1to20 = MakeText("FAR");
  DataFile file = Create("NEW.DAT");

  WriteUserRecord(file, user, 300);
  UserRecord back;
  ReadUserRecord(file, back, 300);

  const std::string bytes = e2e::ReadFile(dir_ / "NEW.DAT");
  ASSERT_EQ(bytes.size(), 301u * UserSize);
  EXPECT_EQ(bytes.substr(300u * UserSize), e2e::Record(UserSize, {{1, "FAR"}}));
  EXPECT_EQ(bytes.substr(0, 300u * UserSize), std::string(300u * UserSize, '\0'));
  EXPECT_EQ(std::string(View(back.Cols1to20)), "FAR");
}

TEST_F(UserRecordTest, RecordMissingFromTheFileStopsWith100) {
  DataFile file = Open("USER44.DAT", e2e::CountRecord(UserSize, "2") + FullRecord() + FullRecord().substr(0, 200));
  UserRecord user;
  EXPECT_EQ(StopCode([&] { ReadUserRecord(file, user, 2); }), 100);  // cut short
  PendingIoError = 0;
  EXPECT_EQ(StopCode([&] { ReadUserRecord(file, user, 3); }), 100);  // wholly beyond
}

TEST_F(UserRecordTest, FileNotOpenStopsWith103) {
  DataFile file;
  UserRecord user;
  EXPECT_EQ(StopCode([&] { ReadUserRecord(file, user, 1); }), 103);
  PendingIoError = 0;
  EXPECT_EQ(StopCode([&] { WriteUserRecord(file, user, 1); }), 103);
}

TEST_F(UserRecordTest, PendingErrorIsReportedByTheNextRecordOperation) {
  DataFile file = Open("USER44.DAT", e2e::CountRecord(UserSize, "1") + FullRecord());
  RenameDataFile(Name("MISSING.DAT"), Name("OTHER.DAT"));
  ASSERT_EQ(PendingIoError, 2);
  UserRecord user;
  EXPECT_EQ(StopCode([&] { ReadUserRecord(file, user, 1); }), 2);
}

}  // namespace
