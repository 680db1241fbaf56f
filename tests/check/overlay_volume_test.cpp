// The overlay's read-outs that the dry run's report is made of: the data
// directory as the run left it, the calls it notes for explaining a stop, and
// the bytes it holds, over the memory volume and over the real one. (The name
// rules over the overlay are held in platform/host_rules_test.)
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "check/call_notes.h"
#include "check/overlay_volume.h"
#include "support/e2e.h"
#include "support/hosts/memory_volume.h"
#include "support/process.h"

namespace {

// A base volume with drive T mapped to the root of a small tree.
class Base {
 public:
  virtual ~Base() = default;
  virtual const Volume& Of() const = 0;
  virtual void Put(const std::string& path, const std::string& bytes) = 0;
  virtual void Directory(const std::string& path) = 0;
  // Every file below the root as "path=bytes", directories as "path/".
  virtual std::vector<std::string> Tree() const = 0;
};

class MemoryBase : public Base {
 public:
  MemoryBase() {
    MemoryVolumeReset();
    MemoryVolumeMapDrive('T', "/");
  }
  ~MemoryBase() override { MemoryVolumeReset(); }
  const Volume& Of() const override { return MemoryVolume(); }
  void Put(const std::string& path, const std::string& bytes) override { ASSERT_TRUE(MemoryVolumePutFile(path, bytes)); }
  void Directory(const std::string& path) override { ASSERT_TRUE(MemoryVolumeAddDirectory(path)); }
  std::vector<std::string> Tree() const override {
    std::vector<std::string> tree;
    Walk("", &tree);
    return tree;
  }

 private:
  static void Walk(const std::string& directory, std::vector<std::string>* tree) {
    for (const std::string& name : MemoryVolumeList(directory)) {
      const std::string path = directory.empty() ? name : directory + "/" + name;
      if (MemoryVolumeIsDirectory(path)) {
        tree->push_back(path + "/");
        Walk(path, tree);
      } else {
        tree->push_back(path + "=" + MemoryVolumeFileBytes(path).value());
      }
    }
  }
};

class RealBase : public Base {
 public:
  RealBase() { e2e::SetVariable("KESTRUM_DRIVE_T", dir_.Path().string()); }
  ~RealBase() override { e2e::UnsetVariable("KESTRUM_DRIVE_T"); }
  const Volume& Of() const override { return RealVolume(); }
  void Put(const std::string& path, const std::string& bytes) override { e2e::WriteFile(dir_ / path, bytes); }
  void Directory(const std::string& path) override { std::filesystem::create_directories(dir_ / path); }
  std::vector<std::string> Tree() const override {
    std::vector<std::string> tree;
    for (const auto& item : std::filesystem::recursive_directory_iterator(dir_.Path())) {
      const std::string name = std::filesystem::relative(item.path(), dir_.Path()).generic_string();
      tree.push_back(item.is_directory() ? name + "/" : name + "=" + e2e::ReadFile(item.path()));
    }
    std::sort(tree.begin(), tree.end());
    return tree;
  }

 private:
  e2e::ScratchDir dir_;
};

class Overlay : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam())
      base_ = std::make_unique<RealBase>();
    else
      base_ = std::make_unique<MemoryBase>();
    base_->Directory("DATA/SUB");
    base_->Put("DATA/A.DAT", "12345");
    base_->Put("DATA/B.DAT", "xx");
    base_->Put("DATA/E.DAT", "same");
    before_ = base_->Tree();
    OverlayReset(base_->Of());
    UseHostServices(OverlayServices());
  }
  void TearDown() override {
    HostCloseAll();
    UseHostServices(RealHostServices());
    EXPECT_EQ(base_->Tree(), before_) << "the overlay changed its base";
    OverlayReset(base_->Of());
    base_.reset();
  }
  static void Write(const char* path, const std::string& bytes, bool create) {
    HostHandle handle = NoHostHandle;
    ASSERT_EQ(create ? HostCreateEmpty(path, handle) : HostOpenExisting(path, handle), 0) << path;
    EXPECT_EQ(HostWriteAt(handle, 0, bytes.data(), static_cast<int32_t>(bytes.size())), 0);
    EXPECT_EQ(HostClose(handle), 0);
  }
  std::unique_ptr<Base> base_;
  std::vector<std::string> before_;
};

std::string Shown(const OverlayEntry& entry) {
  if (entry.IsDirectory) return entry.Name + "/";
  return entry.Name + " " + std::to_string(entry.Size) + (entry.Changed ? " changed" : "");
}

// What the run wrote, made, moved and left alone, as the report reads it: a
// file written back with its own bytes is unchanged, a moved one changed; the
// overlay holds the bytes of the files the run wrote or made, not of the ones
// it only moved.
TEST_P(Overlay, TheDirectoryAsTheRunLeftIt) {
  Write("T:\\DATA\\A.DAT", "9", false);
  Write("T:\\DATA\\c.dat", "abc", true);
  Write("T:\\DATA\\E.DAT", "same", false);
  ASSERT_EQ(HostRename("T:\\DATA\\B.DAT", "T:\\DATA\\D.DAT"), 0);

  std::vector<OverlayEntry> entries;
  ASSERT_EQ(OverlayListDirectory("t:/data", &entries), 0);
  std::vector<std::string> shown;
  for (const OverlayEntry& entry : entries) shown.push_back(Shown(entry));
  EXPECT_EQ(shown, (std::vector<std::string>{"A.DAT 5 changed", "D.DAT 2 changed", "E.DAT 4", "SUB/",
                                             "c.dat 3 changed"}));
  std::string bytes;
  EXPECT_EQ(OverlayReadFile("T:\\DATA", "A.DAT", 0, 100, &bytes), 0);
  EXPECT_EQ(bytes, "92345");
  EXPECT_EQ(OverlayReadFile("T:\\DATA", "D.DAT", 1, 100, &bytes), 0);
  EXPECT_EQ(bytes, "x");
  EXPECT_EQ(OverlayReadFile("T:\\DATA", "c.dat", 1, 1, &bytes), 0);
  EXPECT_EQ(bytes, "b");
  EXPECT_EQ(OverlayReadFile("T:\\DATA", "C.DAT", 0, 1, &bytes), 2);  // spelt exactly
  EXPECT_EQ(OverlayReadFile("T:\\DATA", "B.DAT", 0, 1, &bytes), 2);
  EXPECT_EQ(OverlayReadFile("T:\\DATA", "SUB", 0, 1, &bytes), 5);
  EXPECT_EQ(OverlayListDirectory("T:\\NONE", &entries), 3);
  EXPECT_EQ(OverlayBytesHeld(), 5 + 3 + 4);
}

// The first failure and the last transfer are told as the report tells them:
// the operation, the path given (for a handle, the path it was opened
// under), and for a rename the name the failure concerns.
TEST_P(Overlay, TheCallsThatExplainAStop) {
  struct Case {
    const char* Name;
    int (*Call)();
    const char* Operation;
    const char* Path;
    int Code;
  };
  const std::vector<Case> cases = {
      {"OpenOfAMissingFile", [] { HostHandle h; return HostOpenExisting("T:\\DATA\\NONE.DAT", h); }, "open",
       "T:\\DATA\\NONE.DAT", 2},
      {"CreateOverADirectory", [] { HostHandle h; return HostCreateEmpty("T:\\DATA\\sub", h); }, "create",
       "T:\\DATA\\sub", 5},
      {"RenameOntoAnExistingName", [] { return HostRename("T:\\DATA\\A.DAT", "T:\\DATA\\b.dat"); }, "rename",
       "T:\\DATA\\b.dat", 5},
      {"RenameOfAMissingName", [] { return HostRename("T:\\DATA\\NONE.DAT", "T:\\DATA\\C.DAT"); }, "rename",
       "T:\\DATA\\NONE.DAT", 2},
      {"RenameIntoAMissingDirectory", [] { return HostRename("T:\\DATA\\A.DAT", "T:\\NODIR\\C.DAT"); }, "rename",
       "T:\\NODIR\\C.DAT", 3},
      {"DeleteOfAMissingName", [] { return HostDelete("T:\\DATA\\NONE.DAT"); }, "delete", "T:\\DATA\\NONE.DAT", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    OverlayReset(base_->Of());
    EXPECT_EQ(c.Call(), c.Code);
    ASSERT_EQ(OverlayFailedCalls().size(), 1u);
    const OverlayCall& failed = OverlayFailedCalls().front();
    EXPECT_TRUE(failed.Made);
    EXPECT_EQ(failed.Operation, c.Operation);
    EXPECT_EQ(failed.Path, c.Path);
    EXPECT_EQ(failed.Code, c.Code);
  }

  // A read that comes short: a failure and the last transfer, with the
  // handle's path, the place and the count; a later failure is noted after
  // it and leaves the last transfer as it was.
  OverlayReset(base_->Of());
  HostHandle handle = NoHostHandle;
  ASSERT_EQ(HostOpenExisting("t:\\data\\a.dat", handle), 0);
  EXPECT_TRUE(OverlayFailedCalls().empty());
  char buffer[8];
  int32_t got = 0;
  EXPECT_EQ(HostReadAt(handle, 3, buffer, 4, got), 100);
  EXPECT_EQ(got, 2);
  EXPECT_EQ(HostWriteAt(handle, 1, "ab", 2), 0);
  ASSERT_EQ(OverlayFailedCalls().size(), 1u);
  const OverlayCall& failed = OverlayFailedCalls().front();
  EXPECT_EQ(failed.Operation, "read");
  EXPECT_EQ(failed.Path, "t:\\data\\a.dat");
  EXPECT_EQ(failed.Position, 3);
  EXPECT_EQ(failed.Count, 4);
  EXPECT_EQ(failed.Code, 100);
  const OverlayCall& last = OverlayLastTransfer();
  EXPECT_EQ(last.Operation, "write");
  EXPECT_EQ(last.Path, "t:\\data\\a.dat");
  EXPECT_EQ(last.Position, 1);
  EXPECT_EQ(last.Count, 2);
  EXPECT_EQ(last.Code, 0);
  EXPECT_EQ(HostClose(handle), 0);
  EXPECT_EQ(HostClose(handle), 103);
  ASSERT_EQ(OverlayFailedCalls().size(), 2u);
  EXPECT_EQ(OverlayFailedCalls().front().Operation, "read");
  EXPECT_EQ(OverlayFailedCalls().back().Operation, "close");
}

// Files far larger than the few blocks the overlay keeps in memory: an old
// file rewritten here and there and a new one grown by appends, rewrites of
// its start and a write past its end, read back byte for byte, in pieces
// that cross blocks and whole, while both go in and out of memory. An old
// file written back with its own bytes is told unchanged, block by block.
TEST_P(Overlay, FilesLargerThanItsMemoryReadBackExactly) {
  uint32_t state = 12345;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  std::string old(3 * 1024 * 1024 + 777, '\0');
  for (char& c : old) c = static_cast<char>(next());
  base_->Put("DATA/BIG.DAT", old);
  before_ = base_->Tree();
  std::string big = old;
  std::string made;
  HostHandle bigHandle = NoHostHandle;
  HostHandle madeHandle = NoHostHandle;
  ASSERT_EQ(HostOpenExisting("T:\\DATA\\BIG.DAT", bigHandle), 0);
  ASSERT_EQ(HostCreateEmpty("T:\\DATA\\MADE.DAT", madeHandle), 0);
  auto put = [](HostHandle handle, std::string& model, int64_t at, const std::string& bytes) {
    ASSERT_EQ(HostWriteAt(handle, at, bytes.data(), static_cast<int32_t>(bytes.size())), 0);
    if (model.size() < at + bytes.size()) model.resize(static_cast<size_t>(at) + bytes.size(), '\0');
    model.replace(static_cast<size_t>(at), bytes.size(), bytes);
  };
  auto check = [](HostHandle handle, const std::string& model, int64_t at, int32_t count) {
    std::string bytes(static_cast<size_t>(count), '?');
    int32_t got = 0;
    const int code = HostReadAt(handle, at, bytes.data(), count, got);
    const int64_t there = std::max<int64_t>(0, std::min<int64_t>(count, static_cast<int64_t>(model.size()) - at));
    EXPECT_EQ(code, there == count ? 0 : 100);
    ASSERT_EQ(got, there);
    EXPECT_TRUE(bytes.substr(0, static_cast<size_t>(got)) == model.substr(static_cast<size_t>(at), static_cast<size_t>(got)))
        << "at " << at;
  };
  for (int round = 0; round < 400; ++round) {
    std::string piece(1 + next() % 40000, '\0');
    for (char& c : piece) c = static_cast<char>(next());
    put(madeHandle, made, static_cast<int64_t>(made.size()), piece);
    put(bigHandle, big, next() % (old.size() - 300), piece.substr(0, 1 + next() % 300));
    if (round % 50 == 0) put(madeHandle, made, 0, std::to_string(round));
    check(bigHandle, big, next() % big.size(), 1 + static_cast<int32_t>(next() % 200000));
    check(madeHandle, made, next() % made.size(), 1 + static_cast<int32_t>(next() % 200000));
  }
  put(madeHandle, made, static_cast<int64_t>(made.size()) + 200000, "end");
  int64_t size = 0;
  EXPECT_EQ(HostSizeOf(madeHandle, size), 0);
  EXPECT_EQ(size, static_cast<int64_t>(made.size()));
  check(madeHandle, made, static_cast<int64_t>(made.size()) - 250000, 250000);
  EXPECT_EQ(HostClose(madeHandle), 0);

  std::string bytes;
  EXPECT_EQ(OverlayReadFile("T:\\DATA", "MADE.DAT", 0, static_cast<int32_t>(made.size() + 1), &bytes), 0);
  EXPECT_TRUE(bytes == made);
  EXPECT_EQ(OverlayReadFile("T:\\DATA", "BIG.DAT", 0, static_cast<int32_t>(big.size()), &bytes), 0);
  EXPECT_TRUE(bytes == big);
  std::vector<OverlayEntry> entries;
  ASSERT_EQ(OverlayListDirectory("T:\\DATA", &entries), 0);
  std::vector<std::string> shown;
  for (const OverlayEntry& entry : entries) shown.push_back(Shown(entry));
  ASSERT_EQ(shown.size(), 6u);
  EXPECT_EQ(shown[2], "BIG.DAT " + std::to_string(big.size()) + " changed");
  EXPECT_EQ(shown[4], "MADE.DAT " + std::to_string(made.size()) + " changed");

  put(bigHandle, big, 0, old);
  EXPECT_EQ(HostClose(bigHandle), 0);
  ASSERT_EQ(OverlayListDirectory("T:\\DATA", &entries), 0);
  EXPECT_EQ(Shown(entries[2]), "BIG.DAT " + std::to_string(old.size()));
}

INSTANTIATE_TEST_SUITE_P(OnEveryBase, Overlay, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Real" : "Memory"; });

// The base's file-size limit cuts the run's writes short as it would cut the
// real ones (the memory volume sets one; the disk-full suite holds the real
// one); the console stays in the overlay.
TEST(OverlayOnMemory, FileSizeLimitCutsWritesAndTheConsoleStaysInTheOverlay) {
  MemoryBase base;
  base.Put("DATA/A.DAT", "12345");
  MemoryVolumeSetFileSizeLimit(6);
  OverlayReset(base.Of());
  UseHostServices(OverlayServices());
  HostHandle handle = NoHostHandle;
  ASSERT_EQ(HostOpenExisting("T:\\DATA\\A.DAT", handle), 0);
  EXPECT_EQ(HostWriteAt(handle, 4, "abcd", 4), 101);
  int64_t size = 0;
  EXPECT_EQ(HostSizeOf(handle, size), 0);
  EXPECT_EQ(size, 6);
  EXPECT_EQ(HostClose(handle), 0);
  HostConsoleWrite("shown");
  EXPECT_EQ(OverlayConsole(), "shown");
  EXPECT_EQ(MemoryVolumeConsole(), "");
  EXPECT_EQ(MemoryVolumeFileBytes("DATA/A.DAT"), "12345");
  UseHostServices(RealHostServices());
  OverlayReset(base.Of());
}

}  // namespace
