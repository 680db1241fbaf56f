// The bytes of the files a dry run made or changed, kept apart from the
// data they stand beside (check/overlay_volume.h).
//
// A file's bytes, in blocks. The overlay keeps only a few blocks in memory,
// shared by all its files: a block put out of memory goes to its file's
// scratch file (at the block's own offset there) and comes back when it is
// read or written again. So the largest message base costs a dry run the
// same few megabytes as the smallest, and every byte a job wrote can still be
// read back exactly, by the job or by the report. A block that was never
// written reads as zeros and takes no room at all.
//
// One set of held blocks per process; not thread-safe.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/os/scratch_file.h"

// The size of a block.
constexpr int64_t BlockSize = 64 * 1024;

struct BlockStore {
  std::vector<int32_t> Held;    // per block: its place among the held blocks, -1 when not in memory
  std::vector<uint8_t> Spilled;  // per block: its bytes are in the scratch file
  NativeFile Scratch = NoNativeFile;
  int64_t Size = 0;
  BlockStore() = default;
  BlockStore(const BlockStore&) = delete;
  BlockStore& operator=(const BlockStore&) = delete;
  ~BlockStore();
};

// The bytes of block n of the store, in memory. For reading, a block that
// was never written is the zero block (and stays out of memory).
char* BlockBytes(BlockStore& store, int64_t n, bool forWriting);

// Lets go of every block and of the scratch file: the store is empty.
void StoreClear(BlockStore& store);

// Grows the store to size; the new bytes are zero.
void StoreGrow(BlockStore& store, int64_t size);

// Runs visit(block bytes, piece length, offset into the caller's bytes) for
// each piece of [position, position + count) within the store. The block's
// bytes stay in memory until the visit returns, no longer.
template <typename Visit>
void StorePieces(BlockStore& store, int64_t position, int64_t count, bool forWriting, Visit visit) {
  int64_t done = 0;
  while (done < count) {
    const int64_t at = position + done;
    const int64_t inBlock = at % BlockSize;
    const int64_t piece = std::min(count - done, BlockSize - inBlock);
    visit(BlockBytes(store, at / BlockSize, forWriting) + inBlock, piece, done);
    done += piece;
  }
}

void StoreWrite(BlockStore& store, int64_t position, const char* bytes, int64_t count);

// Reads what the store holds of [position, position + count); returns how
// many bytes that is.
int64_t StoreRead(BlockStore& store, int64_t position, char* bytes, int64_t count);

// With every store empty, the blocks beyond the usual few held in memory
// (taken while a scratch file could not be had) go back.
void LetGoOfBlocksBeyondTheUsualFew();
