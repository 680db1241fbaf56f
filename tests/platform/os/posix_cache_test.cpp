// The real host's read-ahead and write-behind, on after HostStartUp as in
// the program: every transfer must give what an uncached host gives, and the
// file on disk must hold every byte written whenever anyone else could look
// at it (after a flush, a close, CloseAll, a rename, a delete or an open).
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;

class PosixCache : public testing::Test {
 protected:
  void SetUp() override {
    HostStartUp();
    UseHostServices(RealHostServices());
    root_ = e2e::MakeTempDirectory("kestrum-cache-").string();
    e2e::SetVariable("KESTRUM_DRIVE_T", root_);
  }
  void TearDown() override {
    HostCloseAll();
    e2e::UnsetVariable("KESTRUM_DRIVE_T");
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  void Put(const std::string& name, const std::string& bytes) {
    std::ofstream(fs::path(root_) / name, std::ios::binary) << bytes;
  }
  std::string OnDisk(const std::string& name) {
    std::ifstream in(fs::path(root_) / name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  std::string root_;
};

// A record-sized pattern that differs from record to record.
std::string RecordBytes(int n, int size) {
  std::string bytes(static_cast<size_t>(size), '\0');
  for (int i = 0; i < size; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>('A' + (n * 7 + i) % 26);
  return bytes;
}

class Random {
 public:
  explicit Random(uint32_t seed) : state_(seed) {}
  int Below(int range) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return static_cast<int>(state_ % static_cast<uint32_t>(range));
  }

 private:
  uint32_t state_;
};

// Random reads, writes, size queries and flushes on one handle, each checked
// against a plain model of the file's bytes; after every flush the file on
// disk must be the model. The positions keep near each other, as records do,
// but jump now and then, across and beyond the end of the file.
TEST_F(PosixCache, TransfersGiveWhatTheFileWouldGive) {
  Random random(4242);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    std::string model = round % 2 == 0 ? std::string() : std::string(700000, 'x');
    Put("F.DAT", model);
    HostHandle handle = NoHostHandle;
    ASSERT_EQ(HostOpenExisting("T:\\F.DAT", handle), 0);
    int64_t position = 0;
    for (int step = 0; step < 2500; ++step) {
      const int what = random.Below(100);
      if (random.Below(50) == 0) position = random.Below(static_cast<int>(model.size()) + 300000);
      const int count = random.Below(10) == 0 ? random.Below(200000) : random.Below(4006);
      if (what < 45) {
        std::string bytes = RecordBytes(step, count);
        ASSERT_EQ(HostWriteAt(handle, position, bytes.data(), count), 0);
        if (count > 0) {
          if (model.size() < static_cast<size_t>(position + count)) model.resize(static_cast<size_t>(position + count), '\0');
          model.replace(static_cast<size_t>(position), static_cast<size_t>(count), bytes);
        }
        position += count;
      } else if (what < 90) {
        std::vector<char> buffer(static_cast<size_t>(count) + 1, '#');
        int32_t got = -1;
        const int code = HostReadAt(handle, position, buffer.data(), count, got);
        const int64_t available = static_cast<int64_t>(model.size()) - position;
        const int32_t expected = available <= 0 ? 0 : (available < count ? static_cast<int32_t>(available) : count);
        ASSERT_EQ(code, expected == count ? 0 : 100) << "step " << step;
        ASSERT_EQ(got, expected) << "step " << step;
        if (got > 0) {
          ASSERT_EQ(std::string(buffer.data(), static_cast<size_t>(got)),
                    model.substr(static_cast<size_t>(position), static_cast<size_t>(got)))
              << "step " << step;
        }
        position += got;
      } else if (what < 97) {
        int64_t size = -1;
        ASSERT_EQ(HostSizeOf(handle, size), 0);
        ASSERT_EQ(size, static_cast<int64_t>(model.size())) << "step " << step;
      } else {
        ASSERT_EQ(HostFlushFile(handle), 0);
        ASSERT_TRUE(OnDisk("F.DAT") == model) << "step " << step;
      }
    }
    ASSERT_EQ(HostClose(handle), 0);
    EXPECT_TRUE(OnDisk("F.DAT") == model);
  }
}

// Records written one by one reach the disk before the file is renamed,
// deleted or opened again, and when every handle is closed at exit.
TEST_F(PosixCache, WrittenRecordsAreOnDiskBeforeAnyOtherOperation) {
  struct Case {
    const char* Name;
    void (*Then)();
    const char* FileAfter;
  } cases[] = {
      {"rename", [] { ASSERT_EQ(HostRename("T:\\NEW.DAT", "T:\\MOVED.DAT"), 0); }, "MOVED.DAT"},
      {"open of another file", [] {
         HostHandle other = NoHostHandle;
         ASSERT_EQ(HostOpenExisting("T:\\OTHER.DAT", other), 0);
       }, "NEW.DAT"},
      {"delete of another file", [] { ASSERT_EQ(HostDelete("T:\\OTHER.DAT"), 0); }, "NEW.DAT"},
      {"close of every handle", [] { HostCloseAll(); }, "NEW.DAT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Put("OTHER.DAT", "other");
    HostHandle handle = NoHostHandle;
    ASSERT_EQ(HostCreateEmpty("T:\\NEW.DAT", handle), 0);
    std::string expected;
    for (int n = 1; n <= 300; ++n) {
      const std::string record = RecordBytes(n, 170);
      ASSERT_EQ(HostWriteAt(handle, static_cast<int64_t>(n) * 170, record.data(), 170), 0);
      expected += record;
    }
    ASSERT_EQ(HostWriteAt(handle, 0, "300", 3), 0);
    expected = "300" + std::string(167, '\0') + expected;
    c.Then();
    EXPECT_TRUE(OnDisk(c.FileAfter) == expected);
    HostCloseAll();
    fs::remove(fs::path(root_) / c.FileAfter);
  }
}

// Two handles on one file see each other's writes at once, in both orders of
// opening, and the file ends with both.
TEST_F(PosixCache, TwoHandlesOnOneFileSeeEachOthersWrites) {
  Put("F.DAT", std::string(1000, 'a'));
  HostHandle one = NoHostHandle, two = NoHostHandle;
  ASSERT_EQ(HostOpenExisting("T:\\F.DAT", one), 0);
  char buffer[8] = {};
  int32_t got = 0;
  ASSERT_EQ(HostReadAt(one, 0, buffer, 4, got), 0);  // the first handle has read ahead
  ASSERT_EQ(HostWriteAt(one, 10, "ONE", 3), 0);      // and holds a write back
  ASSERT_EQ(HostOpenExisting("T:\\f.dat", two), 0);
  ASSERT_EQ(HostReadAt(two, 10, buffer, 3, got), 0);
  EXPECT_EQ(std::string(buffer, 3), "ONE");
  ASSERT_EQ(HostWriteAt(two, 20, "TWO", 3), 0);
  ASSERT_EQ(HostReadAt(one, 20, buffer, 3, got), 0);
  EXPECT_EQ(std::string(buffer, 3), "TWO");
  ASSERT_EQ(HostWriteAt(two, 1000, "END", 3), 0);
  int64_t size = 0;
  ASSERT_EQ(HostSizeOf(one, size), 0);
  EXPECT_EQ(size, 1003);
  EXPECT_EQ(HostClose(one), 0);
  EXPECT_EQ(HostClose(two), 0);
  std::string expected(1000, 'a');
  expected.replace(10, 3, "ONE");
  expected.replace(20, 3, "TWO");
  EXPECT_EQ(OnDisk("F.DAT"), expected + "END");
}

}  // namespace
