// File-database entries read and written through the record layer, on the
// in-memory host so each test starts from known bytes.
#include "records/file_entry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/host.h"
#include "stop/run_time_error.h"
#include "support/e2e.h"
#include "support/fixtures.h"
#include "support/hosts/memory_volume.h"

namespace {

constexpr int Size = 170;
const char* const FileName = "/DATA/FILES44.DAT";

using Fields = fixtures::FileEntryFields;

std::string EntryRecord(const Fields& f) { return fixtures::FileEntryRecord(f); }
std::string WithJunkInGaps(std::string record) { return fixtures::WithJunkInFileEntryGaps(std::move(record)); }

void ExpectFields(const FileEntry& entry, const Fields& f) {
  EXPECT_EQ(View(entry.Status), f.Status);
  EXPECT_EQ(View(entry.FilePath), f.Path);
  EXPECT_EQ(View(entry.FileInfoA), f.InfoA);
  EXPECT_EQ(View(entry.FileDate), f.Date);
  EXPECT_EQ(View(entry.FileInfoB), f.InfoB);
  EXPECT_EQ(View(entry.FileInfoC), f.InfoC);
}

FileEntry MakeEntry(const Fields& f) {
  FileEntry entry;
  entry.Status = MakeText(f.Status);
  entry.FilePath = MakeText(f.Path);
  entry.FileInfoA = MakeText(f.InfoA);
  entry.FileDate = MakeText(f.Date);
  entry.FileInfoB = MakeText(f.InfoB);
  entry.FileInfoC = MakeText(f.InfoC);
  return entry;
}

// The code a call stops the program with, or nothing when it returns.
template <typename Call>
std::optional<int> StopCode(Call call) {
  try {
    call();
  } catch (const ProgramStop& stop) {
    return stop.ExitCode;
  }
  return std::nullopt;
}

class FileEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MemoryVolumeReset();
    UseHostServices(MemoryVolumeServices());
    PendingIoError = 0;
  }
  void TearDown() override {
    HostCloseAll();
    UseHostServices(RealHostServices());
    PendingIoError = 0;
  }

  void Put(const std::string& bytes) { ASSERT_TRUE(MemoryVolumePutFile(FileName, bytes)); }
  std::string Bytes() { return MemoryVolumeFileBytes(FileName).value_or("<missing>"); }
  void Open(DataFile& file) {
    OpenDataFile(file, FileName);
    ASSERT_EQ(PendingIoError, 0);
  }
};

const Fields Full{"*",
                  "C:\\" + std::string(77, 'P'),  // all 80 columns
                  std::string(40, 'A'),
                  "01-05-94XY",
                  std::string(20, 'B'),
                  std::string(10, 'C')};

TEST_F(FileEntryTest, ReadTakesEachFieldFromItsColumnsAndDropsZeroBytes) {
  std::string record = WithJunkInGaps(EntryRecord({"D", "C:\\FILES\\GAME.ZIP", "A game", "12-30-93", "B", "C"}));
  record[1 + 3] = '\0';  // inside FilePath: "C:\" then "ILES\GAME.ZIP" joined
  record[82] = '\0';     // inside FileInfoA: "A" then "game"
  Put(e2e::CountRecord(Size, "2") + EntryRecord(Full) + record);
  DataFile file;
  Open(file);
  FileEntry entry;
  ReadFileEntry(file, entry, 2);
  ExpectFields(entry, {"D", "C:\\ILES\\GAME.ZIP", "Agame", "12-30-93", "B", "C"});
  ReadFileEntry(file, entry, 1);
  ExpectFields(entry, Full);
}

TEST_F(FileEntryTest, RecordOfZeroBytesReadsAsSixEmptyTexts) {
  Put(e2e::CountRecord(Size, "1") + std::string(Size, '\0'));
  DataFile file;
  Open(file);
  FileEntry entry = MakeEntry(Full);
  ReadFileEntry(file, entry, 1);
  ExpectFields(entry, {"", "", "", "", "", ""});
}

// The pack's way with an entry (its bytes read whole, only the texts it
// decides on taken out, the record put in the written form) must give the
// texts ReadFileEntry gives and the bytes WriteFileEntry writes, whatever
// lies in the gaps or inside the fields: fixed records and random ones with
// zero bytes anywhere.
TEST_F(FileEntryTest, EntryImageGivesTheTextsAndTheBytesOfTheFields) {
  std::string inner = WithJunkInGaps(EntryRecord({"D", "C:\\FILES\\GAME.ZIP", "A game", "12-30-93", "B", "C"}));
  inner[1 + 3] = '\0';
  inner[82] = '\0';
  inner[163] = '\0';  // the last column of FileInfoC
  std::string spaced = std::string(Size, '\0');
  for (int column : {2, 40, 81, 82, 121, 123, 132, 134, 153, 155, 164}) spaced[static_cast<size_t>(column - 1)] = 'x';
  std::string zeroFirst = EntryRecord(Full);
  zeroFirst[122] = '\0';  // the date's first column; the rest of the date closes up
  std::vector<std::string> records{EntryRecord(Full), WithJunkInGaps(EntryRecord(Full)), inner, spaced, zeroFirst,
                                   std::string(Size, '\0'), std::string(Size, '\xff')};
  uint32_t state = 4711;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return state >> 16;
  };
  for (int n = 0; n < 300; ++n) {
    // One in two fields as the board writes them, the rest of the bytes at
    // random with one zero byte in three.
    std::string record = EntryRecord({"", "C:\\F\\N" + std::to_string(n) + ".ZIP", "info", "01-05-94", "b", "c"});
    for (char& byte : record)
      if (next() % 2 == 0) byte = next() % 3 == 0 ? '\0' : static_cast<char>(next() % 256);
    records.push_back(record);
  }
  std::string input = e2e::CountRecord(Size, std::to_string(records.size()));
  for (const std::string& record : records) input += record;
  Put(input);
  DataFile file;
  Open(file);
  std::string viaFields, viaImage;
  for (size_t n = 1; n <= records.size(); ++n) {
    SCOPED_TRACE(n);
    FileEntry entry;
    ReadFileEntry(file, entry, static_cast<int16_t>(n));
    RecordImage image;
    ReadFileEntryImage(file, image, static_cast<int16_t>(n));
    Text pathSpare, dateSpare;
    EXPECT_EQ(FileStatusOf(image), View(entry.Status));
    EXPECT_EQ(FilePathOf(image, pathSpare), View(entry.FilePath));
    EXPECT_EQ(FileDateOf(image, dateSpare), View(entry.FileDate));
    WriteFileEntry(file, entry, static_cast<int16_t>(n));
    viaFields += MemoryVolumeFileBytes(FileName).value().substr(n * Size, Size);
    PutFileEntryInWrittenForm(image);
    viaImage += std::string(reinterpret_cast<const char*>(image.Bytes), Size);
  }
  EXPECT_EQ(PendingIoError, 0);
  EXPECT_EQ(viaImage, viaFields) << e2e::FirstDifference(viaFields, viaImage);
  EXPECT_EQ(viaFields.substr(0, Size), EntryRecord(Full));
}

TEST_F(FileEntryTest, WritePutsEachFieldAtItsColumnsAndZeroesEverythingElse) {
  Put(std::string(2 * Size, '#'));
  DataFile file;
  Open(file);
  WriteFileEntry(file, MakeEntry({"d", "C:\\A.ZIP", "info", "01-05-94", "bb", "c"}), 1);
  WriteFileEntry(file, MakeEntry(Full), 2);
  EXPECT_EQ(PendingIoError, 0);
  std::string expected =
      std::string(Size, '#') + EntryRecord({"d", "C:\\A.ZIP", "info", "01-05-94", "bb", "c"}) + EntryRecord(Full);
  EXPECT_EQ(Bytes(), expected) << e2e::FirstDifference(expected, Bytes());
}

TEST_F(FileEntryTest, ReadThenWriteClosesUpAroundZeroBytesAndClearsTheGaps) {
  std::string record = WithJunkInGaps(EntryRecord({" ", "C:\\AB", "x", "01-05-94", "y", "z"}));
  record.replace(6, 4, std::string("\0CD\0", 4));  // FilePath "C:\AB" 0 "CD" 0
  Put(e2e::CountRecord(Size, "1") + record);
  DataFile file;
  Open(file);
  FileEntry entry;
  ReadFileEntry(file, entry, 1);
  WriteFileEntry(file, entry, 1);
  std::string expected = e2e::CountRecord(Size, "1") + EntryRecord({" ", "C:\\ABCD", "x", "01-05-94", "y", "z"});
  EXPECT_EQ(Bytes(), expected) << e2e::FirstDifference(expected, Bytes());
}

TEST_F(FileEntryTest, RecordNumbersBeyondTheSixteenBitByteRangeAreAddressedInFull) {
  // Record 200 starts at byte 34000, above 32767.
  std::string bytes = e2e::CountRecord(Size, "200");
  for (int n = 1; n <= 200; ++n) bytes += EntryRecord({"", "C:\\F" + std::to_string(n) + ".ZIP", "", "", "", ""});
  Put(bytes);
  DataFile file;
  Open(file);
  FileEntry entry;
  ReadFileEntry(file, entry, 200);
  EXPECT_EQ(View(entry.FilePath), "C:\\F200.ZIP");
  WriteFileEntry(file, MakeEntry(Full), 201);
  EXPECT_EQ(Bytes(), bytes + EntryRecord(Full));
}

TEST_F(FileEntryTest, FailuresStopTheProgramWithTheirCode) {
  Put(e2e::CountRecord(Size, "2") + EntryRecord(Full) + std::string(Size - 1, 'x'));
  DataFile file;
  Open(file);
  FileEntry entry;
  EXPECT_EQ(StopCode([&] { ReadFileEntry(file, entry, 1); }), std::nullopt);
  EXPECT_EQ(StopCode([&] { ReadFileEntry(file, entry, 2); }), 100);  // one byte short

  PendingIoError = 0;
  DataFile notOpen;
  EXPECT_EQ(StopCode([&] { ReadFileEntry(notOpen, entry, 1); }), 103);
  PendingIoError = 0;
  EXPECT_EQ(StopCode([&] { WriteFileEntry(notOpen, entry, 1); }), 103);

  // A code left pending by an earlier operation is reported by the next
  // read, even when that read itself succeeds.
  PendingIoError = 5;
  EXPECT_EQ(StopCode([&] { ReadFileEntry(file, entry, 1); }), 5);
}

}  // namespace
