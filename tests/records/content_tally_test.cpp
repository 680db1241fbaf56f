// The size and CRC-32C of a file taken from the bytes a job reads or writes,
// in any order: held against the plain CRC of the whole file, on real files.
#include "records/content_tally.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "records/record_file.h"
#include "records/run_record.h"
#include "support/e2e.h"
#include "util/crc32c.h"

namespace {

uint32_t PlainCrc(const std::string& bytes) { return Crc32cEnd(Crc32cAdd(Crc32cStart(), bytes.data(), bytes.size())); }

std::string Bytes(size_t count) {
  std::string bytes;
  uint32_t x = 12345;
  for (size_t i = 0; i < count; ++i) {
    x = x * 1103515245u + 12345u;
    bytes += static_cast<char>(x >> 24);
  }
  return bytes;
}

class ContentTallyTest : public ::testing::Test {
 protected:
  void SetUp() override { PendingIoError = 0; }
  void TearDown() override {
    HostCloseAll();
    PendingIoError = 0;
  }
  std::string Name(const std::string& file) { return (dir_ / file).string(); }
  e2e::ScratchDir dir_;
};

// Reads (start, length) in the order given; the tally must then give the
// size and CRC of the whole file, whatever was read, skipped or read twice.
TEST_F(ContentTallyTest, ReadsInAnyLayoutGiveTheCrcOfTheWholeFile) {
  using Reads = std::vector<std::pair<int32_t, int32_t>>;
  Reads records{{0, 6}};  // a count record of which only the count is read
  for (int32_t n = 1; n * 255 + 255 <= 12000; ++n) records.push_back({n * 255, 255});
  Reads scattered;  // more pieces than the tally holds, none meeting
  for (int32_t i = 39; i >= 0; --i) scattered.push_back({i * 290 + 3, 10});
  Reads blocks;  // text blocks in order with some dropped, one read back late
  for (int32_t i = 0; i < 60; ++i)
    if (i % 3 != 1) blocks.push_back({i * 190, 150 + i % 40});
  blocks.push_back({1 * 190, 50});
  const struct Case {
    const char* Name;
    Reads Layout;
  } cases[] = {
      {"nothing read", {}},
      {"the whole file in one read", {{0, 12000}}},
      {"records after the unread columns of a count record", records},
      {"backwards", {{8000, 4000}, {4000, 4000}, {0, 4000}}},
      {"overlapping and repeated", {{0, 100}, {50, 100}, {0, 200}, {150, 10}, {11990, 10}}},
      {"gaps longer than a short gap", {{0, 10}, {6000, 100}, {11000, 1000}}},
      {"more pieces than the tally holds", scattered},
      {"text blocks with dropped ones between", blocks},
  };
  const std::string bytes = Bytes(12000);
  e2e::WriteFile(dir_ / "T.DAT", bytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ContentTally tally;
    DataFile file;
    file.Tally = &tally;
    OpenDataFileForReading(file, Name("T.DAT"));
    char buffer[12000];
    for (const auto& [start, length] : c.Layout) {
      SeekDataFile(file, start);
      ASSERT_EQ(ReadDataBytes(file, buffer, length), length);
      ASSERT_EQ(std::string(buffer, static_cast<size_t>(length)), bytes.substr(static_cast<size_t>(start), static_cast<size_t>(length)));
    }
    const FileContent content = FinishTally(tally, file);
    EXPECT_EQ(PendingIoError, 0);
    EXPECT_EQ(content.Size, 12000);
    EXPECT_EQ(content.Crc, PlainCrc(bytes));
    CloseDataFile(file);
  }
}

// A new file written as the packs write theirs: the records first, the
// count record last, one record written twice; a read past the end of an
// old file is taken as far as it goes.
TEST_F(ContentTallyTest, WritesAndAReadPastTheEndGiveTheCrcOfWhatIsOnTheDisk) {
  ContentTally written;
  DataFile file;
  file.Tally = &written;
  CreateOwnerOnlyFile(file, Name("N.DAT"));
  const std::string record = Bytes(140);
  for (int32_t n = 1; n <= 30; ++n) {
    SeekDataFile(file, n * 140);
    WriteDataBytes(file, record.data(), 140);
  }
  SeekDataFile(file, 5 * 140);
  WriteDataBytes(file, record.data(), 140);
  SeekDataFile(file, 0);
  WriteDataBytes(file, "30    ", 6);
  const FileContent content = FinishTally(written, file);
  CloseDataFile(file);
  const std::string onDisk = e2e::ReadFile(dir_ / "N.DAT");
  EXPECT_EQ(content.Size, static_cast<int64_t>(onDisk.size()));
  EXPECT_EQ(content.Crc, PlainCrc(onDisk));

  ContentTally read;
  DataFile old;
  old.Tally = &read;
  OpenDataFileForReading(old, Name("N.DAT"));
  SeekDataFile(old, 4000);
  char buffer[1000];
  EXPECT_EQ(ReadDataBytesUpTo(old, buffer, 1000), static_cast<int32_t>(onDisk.size()) - 4000);
  const FileContent again = FinishTally(read, old);
  EXPECT_EQ(again.Size, static_cast<int64_t>(onDisk.size()));
  EXPECT_EQ(again.Crc, PlainCrc(onDisk));
  CloseDataFile(old);
}

}  // namespace
