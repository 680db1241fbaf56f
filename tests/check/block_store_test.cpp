// The dry run's block store on its own: bytes written across blocks, more
// blocks than the few it holds in memory (the rest put aside in scratch
// files and brought back), blocks never written, reads past the end, and a
// store emptied.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "check/block_store.h"

namespace {

// Bytes in which every position of every store tells itself apart.
std::string Pattern(int64_t size, int seed) {
  std::string bytes(static_cast<size_t>(size), '\0');
  for (int64_t i = 0; i < size; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>((i * 131 + i / 7 + seed) % 251);
  return bytes;
}

std::string Read(BlockStore& store, int64_t position, int64_t count) {
  std::string bytes(static_cast<size_t>(count), '\x55');
  bytes.resize(static_cast<size_t>(StoreRead(store, position, bytes.data(), count)));
  return bytes;
}

TEST(BlockStore, WritesReadBackWhereverTheyFall) {
  struct Case {
    const char* Name;
    int64_t Position;
    int64_t Count;
  };
  const Case cases[] = {
      {"within the first block", 10, 100},
      {"across one boundary", BlockSize - 5, 10},
      {"across several blocks", BlockSize / 2, 3 * BlockSize},
      {"far past the end, leaving blocks never written", 5 * BlockSize + 3, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    BlockStore store;
    const std::string bytes = Pattern(c.Count, 1);
    StoreWrite(store, c.Position, bytes.data(), c.Count);
    EXPECT_EQ(store.Size, c.Position + c.Count);
    EXPECT_EQ(Read(store, c.Position, c.Count), bytes);
    // What lies before the write was never written: zeros.
    EXPECT_EQ(Read(store, 0, c.Position), std::string(static_cast<size_t>(c.Position), '\0'));
    // A read past the end gives what is there, no more.
    EXPECT_EQ(Read(store, c.Position + c.Count - 2, 10), bytes.substr(bytes.size() - 2));
    EXPECT_EQ(Read(store, c.Position + c.Count, 10), "");
    StoreClear(store);
    EXPECT_EQ(store.Size, 0);
    EXPECT_EQ(Read(store, 0, 10), "");
  }
  LetGoOfBlocksBeyondTheUsualFew();
}

// Two stores of many blocks each, written in turns and rewritten here and
// there: far more blocks than stay in memory, every byte read back.
TEST(BlockStore, MoreBlocksThanItHoldsComeBackExactly) {
  constexpr int64_t Size = 12 * BlockSize + 99;
  BlockStore first;
  BlockStore second;
  std::string firstBytes = Pattern(Size, 3);
  std::string secondBytes = Pattern(Size, 7);
  for (int64_t at = 0; at < Size; at += BlockSize) {
    const int64_t count = std::min(BlockSize, Size - at);
    StoreWrite(first, at, firstBytes.data() + at, count);
    StoreWrite(second, at, secondBytes.data() + at, count);
  }
  const std::string patch = Pattern(BlockSize + 20, 11);
  StoreWrite(first, 3 * BlockSize - 10, patch.data(), static_cast<int64_t>(patch.size()));
  firstBytes.replace(static_cast<size_t>(3 * BlockSize - 10), patch.size(), patch);
  EXPECT_EQ(Read(second, 0, Size), secondBytes);
  EXPECT_EQ(Read(first, 0, Size), firstBytes);
  // Backwards, so every block comes back from where it was put aside.
  for (int64_t at = Size - Size % BlockSize; at >= 0; at -= BlockSize) {
    SCOPED_TRACE("block at " + std::to_string(at));
    EXPECT_EQ(Read(first, at, BlockSize), firstBytes.substr(static_cast<size_t>(at), static_cast<size_t>(BlockSize)));
  }
  StoreClear(first);
  StoreClear(second);
  LetGoOfBlocksBeyondTheUsualFew();
}

}  // namespace
