#include "check/block_store.h"

#include <memory>
#include <new>

namespace {

constexpr int HeldBlocksMost = 8;

// A block held in memory, and whose it is.
struct HeldBlock {
  std::unique_ptr<char[]> Bytes;
  BlockStore* Owner = nullptr;  // null: free
  int64_t Block = 0;
  uint64_t Used = 0;     // when it was last touched: the least recent goes first
  bool Written = false;  // differs from what its scratch file holds
};

struct Blocks {
  std::vector<HeldBlock> Held;
  uint64_t Clock = 0;
};

// Never destroyed: the overlay's own state, destroyed at exit, lets go of
// its blocks here.
Blocks& HeldBlocks() {
  static Blocks* const blocks = new Blocks;
  return *blocks;
}

const char ZeroBlock[BlockSize] = {};

// A block put aside that cannot be read back leaves the dry run without the
// bytes it must go on with: its own failure, as if out of memory, and no
// outcome of the pack.
[[noreturn]] void LostBlock() { throw std::bad_alloc(); }

// Puts a held block out of memory, into its owner's scratch file when it
// holds what the file does not; false when it cannot go there (no scratch
// file to be had, no room on its disk, a file-size limit), and then it stays
// held. Only the bytes below the file's size go there, so no scratch file
// grows past the file it stands for.
bool PutAside(HeldBlock& held) {
  BlockStore* owner = held.Owner;
  if (owner == nullptr) return true;
  if (held.Written) {
    if (owner->Scratch == NoNativeFile && NativeOpenScratch(&owner->Scratch) != 0) {
      owner->Scratch = NoNativeFile;
      return false;
    }
    const int64_t at = held.Block * BlockSize;
    const int32_t count = static_cast<int32_t>(std::min(BlockSize, owner->Size - at));
    if (ScratchWrite(owner->Scratch, at, held.Bytes.get(), count) != 0) return false;
    owner->Spilled[static_cast<size_t>(held.Block)] = 1;
  }
  owner->Held[static_cast<size_t>(held.Block)] = -1;
  held.Owner = nullptr;
  held.Written = false;
  return true;
}

// A place for one more block in memory: a free one, a new one while fewer
// than HeldBlocksMost are held, else the least recently used one, put aside.
// When that one cannot be put aside, memory is taken instead: the dry run
// then holds more, but stays exact (and ends with 8 only when memory, too,
// runs out).
int32_t FreeBlock() {
  std::vector<HeldBlock>& held = HeldBlocks().Held;
  for (size_t i = 0; i < held.size(); ++i)
    if (held[i].Owner == nullptr) return static_cast<int32_t>(i);
  if (held.size() >= HeldBlocksMost) {
    size_t oldest = 0;
    for (size_t i = 1; i < held.size(); ++i)
      if (held[i].Used < held[oldest].Used) oldest = i;
    if (PutAside(held[oldest])) return static_cast<int32_t>(oldest);
  }
  HeldBlock fresh;
  fresh.Bytes = std::make_unique<char[]>(static_cast<size_t>(BlockSize));
  held.push_back(std::move(fresh));
  return static_cast<int32_t>(held.size() - 1);
}

}  // namespace

// The bytes of block n of the store, in memory. For reading, a block that
// was never written is the zero block (and stays out of memory).
char* BlockBytes(BlockStore& store, int64_t n, bool forWriting) {
  const auto index = static_cast<size_t>(n);
  Blocks& blocks = HeldBlocks();
  int32_t at = store.Held[index];
  if (at < 0) {
    if (!forWriting && store.Spilled[index] == 0) return const_cast<char*>(ZeroBlock);
    at = FreeBlock();
    HeldBlock& held = blocks.Held[static_cast<size_t>(at)];
    std::fill_n(held.Bytes.get(), BlockSize, '\0');
    int32_t got = 0;
    if (store.Spilled[index] != 0 &&
        ScratchRead(store.Scratch, n * BlockSize, held.Bytes.get(), static_cast<int32_t>(BlockSize), &got) != 0)
      LostBlock();
    held.Owner = &store;
    held.Block = n;
    store.Held[index] = at;
  }
  HeldBlock& held = blocks.Held[static_cast<size_t>(at)];
  held.Used = ++blocks.Clock;
  if (forWriting) held.Written = true;
  return held.Bytes.get();
}

// Lets go of every block and of the scratch file: the store is empty.
void StoreClear(BlockStore& store) {
  for (int32_t at : store.Held)
    if (at >= 0) {
      HeldBlock& held = HeldBlocks().Held[static_cast<size_t>(at)];
      held.Owner = nullptr;
      held.Written = false;
    }
  store.Held.clear();
  store.Spilled.clear();
  if (store.Scratch != NoNativeFile) CloseScratch(store.Scratch);
  store.Scratch = NoNativeFile;
  store.Size = 0;
}

BlockStore::~BlockStore() { StoreClear(*this); }

// Grows the store to size; the new bytes are zero.
void StoreGrow(BlockStore& store, int64_t size) {
  if (size <= store.Size) return;
  const auto blocks = static_cast<size_t>((size + BlockSize - 1) / BlockSize);
  store.Held.resize(blocks, -1);
  store.Spilled.resize(blocks, 0);
  store.Size = size;
}

void StoreWrite(BlockStore& store, int64_t position, const char* bytes, int64_t count) {
  StoreGrow(store, position + count);
  StorePieces(store, position, count, true, [&](char* block, int64_t piece, int64_t done) {
    std::copy_n(bytes + done, piece, block);
  });
}

// Reads what the store holds of [position, position + count); returns how
// many bytes that is.
int64_t StoreRead(BlockStore& store, int64_t position, char* bytes, int64_t count) {
  const int64_t available = position >= store.Size ? 0 : std::min(count, store.Size - position);
  StorePieces(store, position, available, false, [&](const char* block, int64_t piece, int64_t done) {
    std::copy_n(block, piece, bytes + done);
  });
  return available;
}

void LetGoOfBlocksBeyondTheUsualFew() {
  if (HeldBlocks().Held.size() > HeldBlocksMost) HeldBlocks().Held.resize(HeldBlocksMost);
}
