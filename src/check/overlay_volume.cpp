#include "check/overlay_volume.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <new>
#include <unordered_map>

#include "check/routine_looks.h"
#include "platform/dos/namespace.h"
#include "platform/os/scratch_file.h"

namespace {

// A file's bytes, in blocks. The overlay keeps only a few blocks in memory,
// shared by all its files: a block put out of memory goes to its file's
// scratch file (at the block's own offset there) and comes back when it is
// read or written again. So the largest message base costs a dry run the
// same few megabytes as the smallest, and every byte a job wrote can still be
// read back exactly, by the job or by the report. A block that was never
// written reads as zeros and takes no room at all.
constexpr int64_t BlockSize = 64 * 1024;
constexpr int HeldBlocksMost = 8;

struct Store;

// A block held in memory, and whose it is.
struct HeldBlock {
  std::unique_ptr<char[]> Bytes;
  Store* Owner = nullptr;  // null: free
  int64_t Block = 0;
  uint64_t Used = 0;     // when it was last touched: the least recent goes first
  bool Written = false;  // differs from what its scratch file holds
};

struct Store {
  std::vector<int32_t> Held;    // per block: its place among the held blocks, -1 when not in memory
  std::vector<uint8_t> Spilled;  // per block: its bytes are in the scratch file
  NativeFile Scratch = NoNativeFile;
  int64_t Size = 0;
  Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store();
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
  Store* owner = held.Owner;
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

// The bytes of block n of the store, in memory. For reading, a block that
// was never written is the zero block (and stays out of memory).
char* BlockBytes(Store& store, int64_t n, bool forWriting) {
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
void StoreClear(Store& store) {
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

Store::~Store() { StoreClear(*this); }

// Grows the store to size; the new bytes are zero.
void StoreGrow(Store& store, int64_t size) {
  if (size <= store.Size) return;
  const auto blocks = static_cast<size_t>((size + BlockSize - 1) / BlockSize);
  store.Held.resize(blocks, -1);
  store.Spilled.resize(blocks, 0);
  store.Size = size;
}

// Runs visit(block bytes, piece length, offset into the caller's bytes) for
// each piece of [position, position + count) within the store. The block's
// bytes stay in memory until the visit returns, no longer.
template <typename Visit>
void StorePieces(Store& store, int64_t position, int64_t count, bool forWriting, Visit visit) {
  int64_t done = 0;
  while (done < count) {
    const int64_t at = position + done;
    const int64_t inBlock = at % BlockSize;
    const int64_t piece = std::min(count - done, BlockSize - inBlock);
    visit(BlockBytes(store, at / BlockSize, forWriting) + inBlock, piece, done);
    done += piece;
  }
}

void StoreWrite(Store& store, int64_t position, const char* bytes, int64_t count) {
  StoreGrow(store, position + count);
  StorePieces(store, position, count, true, [&](char* block, int64_t piece, int64_t done) {
    std::copy_n(bytes + done, piece, block);
  });
}

// Reads what the store holds of [position, position + count); returns how
// many bytes that is.
int64_t StoreRead(Store& store, int64_t position, char* bytes, int64_t count) {
  const int64_t available = position >= store.Size ? 0 : std::min(count, store.Size - position);
  StorePieces(store, position, available, false, [&](const char* block, int64_t piece, int64_t done) {
    std::copy_n(block, piece, bytes + done);
  });
  return available;
}

// A file as the run sees it: the base's file, read through a read-only base
// handle, until the run writes to it or empties it; from then on its bytes
// live here.
struct File {
  bool InMemory = false;
  mutable Store Bytes;  // a read may bring a block back into memory
  std::string Origin;        // the base's host path of the file; empty for a file the run made
  uint64_t OriginView = 0;   // identity of the directory it was listed in, and its name there
  std::string OriginName;
  HostHandle Base = NoHostHandle;
  int Opened = 0;  // handles of the overlay open on it
  bool AccessGiven = false;  // the run gave it Access's owner, group and mode
  HostFileIdentity Access;
};

using FilePtr = std::shared_ptr<File>;

struct Entry {
  std::string Name;
  EntryKind Kind = EntryKind::File;  // as the base's directory read told it (Unknown asked of Status)
  bool Faithful = true;
  std::string Origin;  // the base's host path; empty for a file the run made
  FilePtr Content;     // null for a directory
};

// A directory taken into the overlay.
struct View {
  uint64_t Identity = 0;
  bool Writable = true;
  std::vector<Entry> Entries;
};

constexpr int HandleBase = 5;
constexpr int SlotCount = 250;

struct Slot {
  FilePtr Content;
  bool ReadOnly = false;
};

struct State {
  const Volume* Base = nullptr;
  // What the base's Describe answered for a host path: its code and identity.
  // The base does not change while the overlay is over it.
  std::unordered_map<std::string, std::pair<int, uint64_t>> Identities;
  std::map<uint64_t, std::string> Origins;  // identity -> a base host path of that directory
  std::map<uint64_t, View> Views;           // by identity
  std::array<Slot, SlotCount> Slots;
  std::string Console;
  int64_t Limit = -1;
  // The descriptors the pack would have free as it starts (-1: no limit),
  // and whether its lock holds one.
  int64_t DescriptorRoom = -1;
  bool LockHeld = false;
  std::array<std::string, SlotCount> Labels;  // the DOS path each handle was opened under
  OverlayCall FirstFailure;
  OverlayCall LastTransfer;
};

State& Overlay() {
  static State state;
  return state;
}

const Volume& Base() { return Overlay().Base != nullptr ? *Overlay().Base : RealVolume(); }

// The pack's descriptors in use: one for each open handle, one for its lock.
int64_t DescriptorsHeld() {
  int64_t held = Overlay().LockHeld ? 1 : 0;
  for (const Slot& slot : Overlay().Slots) held += slot.Content ? 1 : 0;
  return held;
}

// A call that takes a descriptor of the pack's (volume.h): 4 when the pack
// would have none free.
int RoomForADescriptor() {
  const int64_t room = Overlay().DescriptorRoom;
  return room < 0 || DescriptorsHeld() < room ? 0 : CodeTooManyOpenFiles;
}

// --- Host paths. ---
// The overlay's host path of an entry is the host path of its directory, a
// NUL and its name; a start directory's is a NUL and the base's host path.
// No name holds a NUL, so a path splits at its last one. A directory's path
// thus says how the walk reached it, and the overlay finds what it names now.

constexpr char Mark = '\0';

// The base's code and identity for the directory at the base's host path.
int IdentityOf(const std::string& base, uint64_t* identity) {
  auto known = Overlay().Identities.find(base);
  if (known == Overlay().Identities.end()) {
    HostDirectoryInfo info;
    const int code = Base().Describe(base, &info);
    if (code == 0) Overlay().Origins.emplace(info.Identity, base);
    known = Overlay().Identities.emplace(base, std::make_pair(code, info.Identity)).first;
  }
  *identity = known->second.second;
  return known->second.first;
}

// The directory at the base's host path when the overlay has taken it in.
View* TakenView(const std::string& base) {
  uint64_t identity = 0;
  if (IdentityOf(base, &identity) != 0) return nullptr;
  auto found = Overlay().Views.find(identity);
  return found == Overlay().Views.end() ? nullptr : &found->second;
}

// "." and "..": no entry of a directory, but the base's own way to it.
bool IsDot(std::string_view name) { return name == "." || name == ".."; }

Entry* Exact(View& view, std::string_view name) {
  for (Entry& entry : view.Entries)
    if (entry.Name == name) return &entry;
  return nullptr;
}

// The base's host path of what the overlay's host path names: 3 when the run
// removed or moved it, or when it is a file the run made (not a directory).
int Resolve(std::string_view host, std::string* base) {
  const size_t cut = host.rfind(Mark);
  if (cut == 0 || cut == std::string_view::npos) {
    base->assign(host.substr(cut == 0 ? 1 : 0));
    return 0;
  }
  std::string parent;
  if (int code = Resolve(host.substr(0, cut), &parent); code != 0) return code;
  const std::string_view name = host.substr(cut + 1);
  View* view = IsDot(name) ? nullptr : TakenView(parent);
  if (view == nullptr) {
    Base().Join(parent, name, base);
    return 0;
  }
  const Entry* entry = Exact(*view, name);
  if (entry == nullptr || entry->Origin.empty()) return CodePathNotFound;
  *base = entry->Origin;
  return 0;
}

struct Collector {
  View* Into;
  const std::string* Directory;
};

bool Collect(void* context, const VolumeEntry& listed) {
  auto* collector = static_cast<Collector*>(context);
  Entry entry;
  entry.Name.assign(listed.Name);
  entry.Kind = listed.Kind;
  entry.Faithful = listed.Faithful;
  Base().Join(*collector->Directory, listed.Name, &entry.Origin);
  if (entry.Kind == EntryKind::Unknown) {
    VolumeStatus status;
    entry.Kind = Base().Status(entry.Origin, &status) == 0 ? status.Kind : EntryKind::Other;
  }
  if (entry.Kind != EntryKind::Directory) {
    entry.Content = std::make_shared<File>();
    entry.Content->Origin = entry.Origin;
    entry.Content->OriginView = collector->Into->Identity;
    entry.Content->OriginName = entry.Name;
  }
  collector->Into->Entries.push_back(std::move(entry));
  return false;
}

// The directory at the base's host path, taken into the overlay on first use.
int TakeIn(const std::string& base, View** view) {
  uint64_t identity = 0;
  if (int code = IdentityOf(base, &identity); code != 0) return code;
  auto found = Overlay().Views.find(identity);
  if (found != Overlay().Views.end()) {
    *view = &found->second;
    return 0;
  }
  View fresh;
  fresh.Identity = identity;
  Collector collector{&fresh, &base};
  if (int code = Base().List(base, Collect, &collector); code != 0) return code;
  HostDirectoryInfo info;
  if (int code = Base().Describe(base, &info); code != 0) return code;
  fresh.Writable = info.Writable;
  *view = &Overlay().Views.emplace(identity, std::move(fresh)).first->second;
  return 0;
}

// The directory that holds the entry at host, taken in, and the entry's
// name. A start directory, "." or ".." is a directory, no file: 5.
int Locate(std::string_view host, View** view, std::string_view* name) {
  const size_t cut = host.rfind(Mark);
  if (cut == 0 || cut == std::string_view::npos || IsDot(host.substr(cut + 1))) return CodeAccessDenied;
  std::string parent;
  if (int code = Resolve(host.substr(0, cut), &parent); code != 0) return code;
  *name = host.substr(cut + 1);
  return TakeIn(parent, view);
}

// --- Files. ---

int FreeSlot() {
  for (int i = 0; i < SlotCount; ++i)
    if (!Overlay().Slots[i].Content) return i;
  return -1;
}

Slot* SlotOf(HostHandle handle) {
  if (handle < HandleBase || handle >= HandleBase + SlotCount) return nullptr;
  Slot& slot = Overlay().Slots[handle - HandleBase];
  return slot.Content ? &slot : nullptr;
}

void CloseBase(File& file) {
  if (file.Base == NoHostHandle) return;
  (void)Base().Close(file.Base);
  file.Base = NoHostHandle;
}

// Opens the base's file for reading when it is not open yet: refused (5) as
// an opening for writing would be.
int OpenBase(File& file) {
  if (file.InMemory || file.Base != NoHostHandle) return 0;
  return Base().Open(file.Origin, OpenMode::ReadOnly, NoHostHandle, &file.Base);
}

// Takes the base's bytes into memory before the first write.
int Materialize(File& file) {
  if (file.InMemory) return 0;
  if (int code = OpenBase(file); code != 0) return code;
  int64_t size = 0;
  if (int code = Base().SizeOf(file.Base, &size); code != 0) return code;
  StoreClear(file.Bytes);
  StoreGrow(file.Bytes, size);
  int code = 0;
  StorePieces(file.Bytes, 0, size, true, [&](char* block, int64_t piece, int64_t done) {
    int32_t got = 0;
    if (code == 0) code = Base().ReadAt(file.Base, done, block, static_cast<int32_t>(piece), &got);
  });
  if (code != 0) {
    StoreClear(file.Bytes);
    return code;
  }
  file.InMemory = true;
  CloseBase(file);
  return 0;
}

void Empty(File& file) {
  CloseBase(file);
  file.InMemory = true;
  StoreClear(file.Bytes);
}

// --- The volume. ---

void OverlayStartUp() {}

int OverlayStart(char drive, bool rooted, std::string* host) {
  std::string base;
  if (int code = Base().Start(drive, rooted, &base); code != 0) return code;
  host->assign(1, Mark);
  *host += base;
  return 0;
}

bool OverlayVariable(std::string_view name, std::string* host) {
  std::string base;
  if (!Base().Variable(name, &base)) return false;
  host->assign(1, Mark);
  *host += base;
  return true;
}

void OverlayJoin(std::string_view directory, std::string_view name, std::string* host) {
  host->assign(directory);
  *host += Mark;
  host->append(name);
}

int OverlayList(std::string_view directory, VolumeEntryVisitor visit, void* context) {
  if (int code = RoomForADescriptor(); code != 0) return code;
  std::string base;
  if (int code = Resolve(directory, &base); code != 0) return code;
  View* view = TakenView(base);
  if (view == nullptr) return Base().List(base, visit, context);
  for (const Entry& entry : view->Entries)
    if (visit(context, VolumeEntry{entry.Name, entry.Kind, entry.Faithful})) break;
  return 0;
}

int OverlayStatus(std::string_view host, VolumeStatus* status) {
  std::string base;
  if (Resolve(host, &base) == 0) return Base().Status(base, status);
  // A file the run made has no place in the base (a start directory always resolves).
  const size_t cut = host.rfind(Mark);
  std::string parent;
  View* view = Resolve(host.substr(0, cut), &parent) == 0 ? TakenView(parent) : nullptr;
  if (view == nullptr || Exact(*view, host.substr(cut + 1)) == nullptr) return CodePathNotFound;
  *status = VolumeStatus{EntryKind::File, EntryKind::File, 1};
  return 0;
}

int TakeHandle(const FilePtr& file, int slot, bool readOnly, HostHandle* handle) {
  Overlay().Slots[slot] = Slot{file, readOnly};
  ++file->Opened;
  *handle = HandleBase + slot;
  return 0;
}

// The overlay keeps no access: a model is not looked at.
int OverlayOpen(std::string_view host, OpenMode mode, HostHandle /*model*/, HostHandle* handle) {
  if (int code = RoomForADescriptor(); code != 0) return code;
  View* view = nullptr;
  std::string_view name;
  if (int code = Locate(host, &view, &name); code != 0) return code;
  Entry* entry = Exact(*view, name);
  const int slot = FreeSlot();
  if (mode == OpenMode::Create) {
    if (slot < 0) return CodeTooManyOpenFiles;
    if (entry != nullptr || !view->Writable) return CodeAccessDenied;
    Entry made;
    made.Name.assign(name);
    made.Content = std::make_shared<File>();
    made.Content->InMemory = true;
    view->Entries.push_back(made);
    return TakeHandle(made.Content, slot, false, handle);
  }
  if (entry == nullptr) return CodeFileNotFound;
  if (slot < 0) return CodeTooManyOpenFiles;
  if (!entry->Content) return CodeAccessDenied;
  const FilePtr file = entry->Content;
  if (int code = OpenBase(*file); code != 0) return code;
  if (mode == OpenMode::Empty) Empty(*file);
  return TakeHandle(file, slot, mode == OpenMode::ReadOnly, handle);
}

int OverlayRemove(std::string_view host) {
  View* view = nullptr;
  std::string_view name;
  if (int code = Locate(host, &view, &name); code != 0) return code;
  const Entry* entry = Exact(*view, name);
  if (entry == nullptr) return CodeFileNotFound;
  if (!entry->Content || !view->Writable) return CodeAccessDenied;
  view->Entries.erase(view->Entries.begin() + (entry - view->Entries.data()));
  return 0;
}

// The entry spelt as to, when there is one, goes in the same step.
int OverlayReplace(std::string_view from, std::string_view to) {
  View* source = nullptr;
  View* target = nullptr;
  std::string_view name, newName;
  if (int code = Locate(from, &source, &name); code != 0) return code;
  const Entry* entry = Exact(*source, name);
  if (entry == nullptr) return CodeFileNotFound;
  if (!entry->Content || !source->Writable) return CodeAccessDenied;
  if (int code = Locate(to, &target, &newName); code != 0) return code;
  if (!target->Writable) return CodeAccessDenied;
  if (const Entry* old = Exact(*target, newName); old != nullptr) {
    if (!old->Content) return CodeAccessDenied;
    if (old == entry) return 0;
  }
  Entry moved = *entry;
  moved.Name.assign(newName);
  source->Entries.erase(source->Entries.begin() + (entry - source->Entries.data()));
  if (const Entry* old = Exact(*target, newName); old != nullptr)
    target->Entries.erase(target->Entries.begin() + (old - target->Entries.data()));
  target->Entries.push_back(std::move(moved));
  return 0;
}

int OverlayRename(std::string_view from, std::string_view to) {
  View* source = nullptr;
  View* target = nullptr;
  std::string_view name, newName;
  if (int code = Locate(from, &source, &name); code != 0) return code;
  const Entry* entry = Exact(*source, name);
  if (entry == nullptr) return CodeFileNotFound;
  if (int code = Locate(to, &target, &newName); code != 0) return code;
  if (Exact(*target, newName) != nullptr || !source->Writable || !target->Writable) return CodeAccessDenied;
  // A directory cannot move into itself: the new path would lie below the old.
  if (to.size() > from.size() && to.substr(0, from.size()) == from && to[from.size()] == Mark)
    return CodeAccessDenied;
  Entry moved = *entry;
  moved.Name.assign(newName);
  source->Entries.erase(source->Entries.begin() + (entry - source->Entries.data()));
  target->Entries.push_back(std::move(moved));
  return 0;
}

int OverlayFlushDirectory(std::string_view directory) {
  if (int code = RoomForADescriptor(); code != 0) return code;
  std::string base;
  if (int code = Resolve(directory, &base); code != 0) return code;
  uint64_t identity = 0;
  return IdentityOf(base, &identity);
}

// A pack's lock, taken as a reader's: the same look at the directory and the
// same answer, while the real directory is never locked for writing.
int OverlayLockDirectory(std::string_view directory, bool) {
  if (int code = RoomForADescriptor(); code != 0) return code;
  std::string base;
  if (int code = Resolve(directory, &base); code != 0) return code;
  const int code = Base().LockDirectory(base, false);
  if (code == 0) Overlay().LockHeld = true;
  return code;
}

// The base's holder of the real directory's lock.
int OverlayLockHolder(std::string_view directory, HostLockHolder* holder) {
  *holder = HostLockHolder{};
  std::string base;
  if (int code = Resolve(directory, &base); code != 0) return code;
  return Base().LockHolder != nullptr ? Base().LockHolder(base, holder) : 0;
}

int OverlayDescribe(std::string_view directory, HostDirectoryInfo* info) {
  std::string base;
  if (int code = Resolve(directory, &base); code != 0) return code;
  if (int code = Base().Describe(base, info); code != 0) return code;
  Overlay().Origins.emplace(info->Identity, base);
  return 0;
}

int OverlayReadAt(HostHandle handle, int64_t position, void* buffer, int32_t count, int32_t* transferred) {
  *transferred = 0;
  const Slot* slot = SlotOf(handle);
  if (slot == nullptr) return CodeFileNotOpen;
  File& file = *slot->Content;
  if (count < 0 || position < 0) return CodeHardwareFailure;
  if (!file.InMemory) return Base().ReadAt(file.Base, position, buffer, count, transferred);
  const int64_t available = StoreRead(file.Bytes, position, static_cast<char*>(buffer), count);
  *transferred = static_cast<int32_t>(available);
  return available == count ? 0 : CodeReadPastEnd;
}

int OverlayWriteAt(HostHandle handle, int64_t position, const void* buffer, int32_t count) {
  const Slot* slot = SlotOf(handle);
  if (slot == nullptr) return CodeFileNotOpen;
  if (slot->ReadOnly) return CodeAccessDenied;
  File& file = *slot->Content;
  if (count < 0 || position < 0) return CodeHardwareFailure;
  if (int code = Materialize(file); code != 0) return code;
  const int64_t limit = Overlay().Limit;
  int64_t fits = count;
  if (limit >= 0 && position + count > limit) fits = position >= limit ? 0 : limit - position;
  if (fits > 0) StoreWrite(file.Bytes, position, static_cast<const char*>(buffer), fits);
  return fits == count ? 0 : CodeDiskFull;
}

int OverlaySizeOf(HostHandle handle, int64_t* size) {
  *size = 0;
  const Slot* slot = SlotOf(handle);
  if (slot == nullptr) return CodeFileNotOpen;
  if (!slot->Content->InMemory) return Base().SizeOf(slot->Content->Base, size);
  *size = slot->Content->Bytes.Size;
  return 0;
}

int OverlayFlushFile(HostHandle handle) { return SlotOf(handle) != nullptr ? 0 : CodeFileNotOpen; }

int OverlayClose(HostHandle handle) {
  Slot* slot = SlotOf(handle);
  if (slot == nullptr) return CodeFileNotOpen;
  const FilePtr file = slot->Content;
  *slot = Slot{};
  if (--file->Opened == 0) CloseBase(*file);
  return 0;
}

void OverlayCloseAll() {
  for (Slot& slot : Overlay().Slots) {
    if (!slot.Content) continue;
    CloseBase(*slot.Content);
    slot.Content->Opened = 0;
    slot = Slot{};
  }
  Overlay().LockHeld = false;
}

// A file whose bytes the overlay holds (made, emptied or written by the
// run): one of the base's keeps the base file's identity but for its size,
// one the run made is the running user's with an index of its own; neither
// has stamps that tell a change (only the content does).
void HeldIdentity(const File& file, HostFileIdentity* identity) {
  *identity = HostFileIdentity{};
  if (file.Origin.empty() || Base().Identify(file.Origin, identity) != 0) {
    *identity = HostFileIdentity{};
    identity->Index = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&file));
    HostUser user;
    Base().RunningUser(&user);
    identity->Owner = user.User;
  }
  identity->Size = file.Bytes.Size;
  identity->CoarseStamps = true;
}

// Access the run gave the file shows over what the base tells of it.
int WithGivenAccess(const File& file, int code, HostFileIdentity* identity) {
  if (code != 0 || !file.AccessGiven) return code;
  HostUser user;
  Base().RunningUser(&user);
  if (user.User.Root) identity->Owner = file.Access.Owner;
  identity->Group = file.Access.Group;
  if (file.Access.HasMode && identity->HasMode) identity->Mode = file.Access.Mode & 07777;
  return 0;
}

// What the run left at host: a file the base still holds is the base's.
int OverlayIdentify(std::string_view host, HostFileIdentity* identity) {
  View* view = nullptr;
  std::string_view name;
  if (Locate(host, &view, &name) != 0) {
    std::string base;
    if (int code = Resolve(host, &base); code != 0) return code;
    return Base().Identify(base, identity);
  }
  const Entry* entry = Exact(*view, name);
  if (entry == nullptr) return CodePathNotFound;
  if (entry->Content && entry->Content->InMemory) {
    HeldIdentity(*entry->Content, identity);
    return WithGivenAccess(*entry->Content, 0, identity);
  }
  const int code = Base().Identify(entry->Origin, identity);
  return entry->Content ? WithGivenAccess(*entry->Content, code, identity) : code;
}

int OverlayIdentifyOpen(HostHandle handle, HostFileIdentity* identity) {
  const Slot* slot = SlotOf(handle);
  if (slot == nullptr) return CodeFileNotOpen;
  const File& file = *slot->Content;
  if (file.InMemory) {
    HeldIdentity(file, identity);
    return WithGivenAccess(file, 0, identity);
  }
  return WithGivenAccess(file, Base().IdentifyOpen(file.Base, identity), identity);
}

// The base is never touched: the file keeps the access given, for the
// looks that follow, as the real file would.
int OverlayGiveAccess(std::string_view host, const HostFileIdentity* access) {
  if (int code = RoomForADescriptor(); code != 0) return code;
  View* view = nullptr;
  std::string_view name;
  if (int code = Locate(host, &view, &name); code != 0) return code;
  const Entry* entry = Exact(*view, name);
  if (entry == nullptr) return CodeFileNotFound;
  if (!entry->Content) return CodeAccessDenied;
  entry->Content->AccessGiven = true;
  entry->Content->Access = *access;
  return 0;
}

// The base's room: what the run would write is not on the disk yet.
int OverlaySpace(std::string_view directory, HostSpace* space) {
  std::string base;
  if (int code = Resolve(directory, &base); code != 0) return code;
  return Base().Space(base, space);
}

void OverlayRunningUser(HostUser* user) { Base().RunningUser(user); }

void OverlayToday(HostDate* date) { Base().Today(date); }
void OverlayConsoleWrite(std::string_view bytes) { Overlay().Console.append(bytes); }
void OverlayFileSizeLimit(int64_t* limit) { *limit = Overlay().Limit; }
void OverlayDescriptorRoom(int64_t* room) {
  *room = Overlay().DescriptorRoom < 0 ? -1 : Overlay().DescriptorRoom - DescriptorsHeld();
}

constexpr Volume TheOverlay{
    .StartUp = OverlayStartUp,
    .Start = OverlayStart,
    .Variable = OverlayVariable,
    .Join = OverlayJoin,
    .List = OverlayList,
    .Status = OverlayStatus,
    .Open = OverlayOpen,
    .Remove = OverlayRemove,
    .Rename = OverlayRename,
    .Replace = OverlayReplace,
    .FlushDirectory = OverlayFlushDirectory,
    .LockDirectory = OverlayLockDirectory,
    .Describe = OverlayDescribe,
    .ReadAt = OverlayReadAt,
    .WriteAt = OverlayWriteAt,
    .SizeOf = OverlaySizeOf,
    .FlushFile = OverlayFlushFile,
    .Close = OverlayClose,
    .CloseAll = OverlayCloseAll,
    .Today = OverlayToday,
    .ConsoleWrite = OverlayConsoleWrite,
    .FileSizeLimit = OverlayFileSizeLimit,
    .DescriptorRoom = OverlayDescriptorRoom,
    .LockHolder = OverlayLockHolder,
    .Identify = OverlayIdentify,
    .IdentifyOpen = OverlayIdentifyOpen,
    .Space = OverlaySpace,
    .RunningUser = OverlayRunningUser,
    .GiveAccess = OverlayGiveAccess,
};

// --- The services, with the calls noted for the report. ---

const HostServices& Namespace() { return ServicesOver<OverlayVolume>(); }

// A base that has no memory for a call (8) tells of the dry run's own
// memory, not of the pack's.
int Had(int code) {
  if (code == CodeOutOfMemory) throw std::bad_alloc();
  return code;
}

int Note(const char* operation, std::string_view path, int code, int64_t position = 0, int32_t count = 0,
         bool transfer = false) {
  Had(code);
  auto fill = [&](OverlayCall& call) {
    call.Made = true;
    call.Operation = operation;
    call.Path.assign(path);
    call.Position = position;
    call.Count = count;
    call.Code = code;
  };
  if (transfer) fill(Overlay().LastTransfer);
  if (code != 0 && !Overlay().FirstFailure.Made && !IsRoutineLook(operation, path, code)) fill(Overlay().FirstFailure);
  return code;
}

std::string_view LabelOf(HostHandle handle) {
  return SlotOf(handle) != nullptr ? std::string_view(Overlay().Labels[handle - HandleBase]) : std::string_view();
}

int Opened(const char* operation, std::string_view path, int code, const HostHandle* handle) {
  if (code == 0) Overlay().Labels[*handle - HandleBase].assign(path);
  return Note(operation, path, code);
}

int NotedOpenExisting(std::string_view path, HostHandle* handle) {
  return Opened("open", path, Namespace().OpenExisting(path, handle), handle);
}
// An open for reading only is told as the open it is.
int NotedOpenExistingForReading(std::string_view path, HostHandle* handle) {
  return Opened("open", path, Namespace().OpenExistingForReading(path, handle), handle);
}
int NotedCreateEmpty(std::string_view path, HostHandle model, HostHandle* handle) {
  return Opened("create", path, Namespace().CreateEmpty(path, model, handle), handle);
}
int NotedReadAt(HostHandle handle, int64_t position, void* buffer, int32_t count, int32_t* transferred) {
  const int code = Namespace().ReadAt(handle, position, buffer, count, transferred);
  return Note("read", LabelOf(handle), code, position, count, true);
}
int NotedWriteAt(HostHandle handle, int64_t position, const void* buffer, int32_t count) {
  const int code = Namespace().WriteAt(handle, position, buffer, count);
  return Note("write", LabelOf(handle), code, position, count, true);
}
int NotedSizeOf(HostHandle handle, int64_t* size) {
  return Note("size", LabelOf(handle), Namespace().SizeOf(handle, size));
}
int NotedFlushFile(HostHandle handle) { return Note("flush", LabelOf(handle), Namespace().FlushFile(handle)); }
int NotedClose(HostHandle handle) {
  const std::string label(LabelOf(handle));
  return Note("close", label, Namespace().Close(handle));
}
int NotedDelete(std::string_view path) { return Note("delete", path, Namespace().Delete(path)); }
// A rename's failure is told of the name it concerns: the new name when the
// old one is there (the new one exists, or its directory is missing).
int NotedRename(std::string_view from, std::string_view to) {
  const int code = Namespace().Rename(from, to);
  if (code == 0) return 0;
  const bool fromThere = Namespace().FindFirst(from) == 0;
  const bool toThere = Namespace().FindFirst(to) == 0;
  const bool ofTarget = code == CodeAccessDenied ? toThere : fromThere;
  return Note("rename", ofTarget ? to : from, code);
}
int NotedReplace(std::string_view from, std::string_view to) {
  const int code = Namespace().Replace(from, to);
  if (code == 0) return 0;
  const bool fromThere = Namespace().FindFirst(from) == 0;
  return Note("replace", fromThere ? to : from, code);
}
int NotedGiveAccess(std::string_view path, const HostFileIdentity* access) {
  return Note("give access", path, Namespace().GiveAccess(path, access));
}
int NotedFlushDirectory(std::string_view path) {
  return Note("flush directory", path, Namespace().FlushDirectory(path));
}
// The base's own want of memory (8) on a call not noted is the dry run's
// too, as on the noted ones.
int NotedFindFirst(std::string_view pattern) { return Had(Namespace().FindFirst(pattern)); }
int NotedLockDirectory(std::string_view path, bool exclusive) {
  return Had(Namespace().LockDirectory(path, exclusive));
}
int NotedListDirectory(std::string_view path, HostDirectoryInfo* info, HostEntryVisitor visit, void* context) {
  return Had(Namespace().ListDirectory(path, info, visit, context));
}
int NotedOpenReadOnly(std::string_view directory, std::string_view name, HostHandle* handle) {
  return Had(Namespace().OpenReadOnly(directory, name, handle));
}

// Only the calls a report tells of are noted (and those that may say 8
// checked); the others forward.
constexpr HostServices Services = [] {
  HostServices services = ForwardingTo<Namespace>();
  services.OpenExisting = NotedOpenExisting;
  services.OpenExistingForReading = NotedOpenExistingForReading;
  services.CreateEmpty = NotedCreateEmpty;
  services.ReadAt = NotedReadAt;
  services.WriteAt = NotedWriteAt;
  services.SizeOf = NotedSizeOf;
  services.FlushFile = NotedFlushFile;
  services.Close = NotedClose;
  services.Delete = NotedDelete;
  services.Rename = NotedRename;
  services.Replace = NotedReplace;
  services.FlushDirectory = NotedFlushDirectory;
  services.GiveAccess = NotedGiveAccess;
  services.FindFirst = NotedFindFirst;
  services.LockDirectory = NotedLockDirectory;
  services.ListDirectory = NotedListDirectory;
  services.OpenReadOnly = NotedOpenReadOnly;
  return services;
}();

// --- Read-outs for the report. ---

// The directory named by the DOS path, taken in: the namespace walks to it
// and describes it; the overlay knows the identity it was described by.
int ReportView(std::string_view directory, View** view) {
  HostDirectoryInfo info;
  if (int code = NamespaceListDirectory(TheOverlay, directory, &info, nullptr, nullptr); code != 0) return code;
  const auto origin = Overlay().Origins.find(info.Identity);
  if (origin == Overlay().Origins.end()) return CodeHardwareFailure;
  return TakeIn(origin->second, view);
}

// True when a file the run wrote holds what the base's file still holds.
bool SameAsBase(const File& file) {
  HostHandle handle = NoHostHandle;
  if (file.Origin.empty() || Base().Open(file.Origin, OpenMode::ReadOnly, NoHostHandle, &handle) != 0) return false;
  int64_t size = -1;
  bool same = Base().SizeOf(handle, &size) == 0 && size == file.Bytes.Size;
  std::string piece;
  StorePieces(file.Bytes, 0, same ? size : 0, false, [&](const char* block, int64_t count, int64_t done) {
    piece.resize(static_cast<size_t>(count));
    int32_t got = 0;
    if (same) same = Base().ReadAt(handle, done, piece.data(), static_cast<int32_t>(count), &got) == 0 &&
                     std::equal(piece.begin(), piece.end(), block);
  });
  (void)Base().Close(handle);
  return same;
}

bool IsDirectory(const Entry& entry) {
  if (entry.Kind == EntryKind::Directory) return true;
  VolumeStatus status;
  return entry.Kind == EntryKind::Link && Base().Status(entry.Origin, &status) == 0 &&
         status.Target == EntryKind::Directory;
}

}  // namespace

const Volume& OverlayVolume() { return TheOverlay; }

const HostServices& OverlayServices() { return Services; }

void OverlayReset(const Volume& base) {
  NamespaceCloseAll(TheOverlay);
  State& state = Overlay();
  state.Base = &base;
  state.Identities.clear();
  state.Origins.clear();
  state.Views.clear();
  // Every block is free now; what a run without room for its scratch files
  // took beyond the usual few goes back.
  if (HeldBlocks().Held.size() > HeldBlocksMost) HeldBlocks().Held.resize(HeldBlocksMost);
  state.Console.clear();
  state.FirstFailure = OverlayCall{};
  state.LastTransfer = OverlayCall{};
  state.Limit = -1;
  base.FileSizeLimit(&state.Limit);
  state.LockHeld = false;
}

void OverlayTakeDescriptorRoom(const Volume& base) { base.DescriptorRoom(&Overlay().DescriptorRoom); }

const std::string& OverlayConsole() { return Overlay().Console; }

int OverlayListDirectory(std::string_view directory, std::vector<OverlayEntry>* entries) {
  entries->clear();
  View* view = nullptr;
  if (int code = ReportView(directory, &view); code != 0) return code;
  for (const Entry& entry : view->Entries) {
    OverlayEntry out;
    out.Name = entry.Name;
    out.IsDirectory = IsDirectory(entry);
    if (entry.Content) {
      const File& file = *entry.Content;
      out.Changed = file.OriginName != entry.Name || file.OriginView != view->Identity ||
                    (file.InMemory && !SameAsBase(file));
      if (file.InMemory) {
        out.Size = file.Bytes.Size;
      } else {
        HostHandle handle = NoHostHandle;
        if (Base().Open(file.Origin, OpenMode::ReadOnly, NoHostHandle, &handle) == 0) {
          (void)Base().SizeOf(handle, &out.Size);
          (void)Base().Close(handle);
        }
      }
    }
    entries->push_back(std::move(out));
  }
  std::sort(entries->begin(), entries->end(),
            [](const OverlayEntry& a, const OverlayEntry& b) { return a.Name < b.Name; });
  return 0;
}

int OverlayReadFile(std::string_view directory, std::string_view name, int64_t offset, int32_t count,
                    std::string* bytes) {
  bytes->clear();
  View* view = nullptr;
  if (int code = ReportView(directory, &view); code != 0) return code;
  const Entry* entry = Exact(*view, name);
  if (entry == nullptr) return CodeFileNotFound;
  if (!entry->Content) return CodeAccessDenied;
  const File& file = *entry->Content;
  if (file.InMemory) {
    bytes->resize(static_cast<size_t>(count));
    bytes->resize(static_cast<size_t>(StoreRead(file.Bytes, offset, bytes->data(), count)));
    return 0;
  }
  HostHandle handle = NoHostHandle;
  if (int code = Base().Open(file.Origin, OpenMode::ReadOnly, NoHostHandle, &handle); code != 0) return code;
  bytes->resize(static_cast<size_t>(count));
  int32_t got = 0;
  const int code = Base().ReadAt(handle, offset, bytes->data(), count, &got);
  (void)Base().Close(handle);
  bytes->resize(static_cast<size_t>(got));
  return code == CodeReadPastEnd ? 0 : code;
}

const OverlayCall& OverlayFirstFailure() { return Overlay().FirstFailure; }
const OverlayCall& OverlayLastTransfer() { return Overlay().LastTransfer; }

int64_t OverlayBytesHeld() {
  int64_t held = 0;
  for (const auto& [identity, view] : Overlay().Views)
    for (const Entry& entry : view.Entries)
      if (entry.Content && entry.Content->InMemory) held += entry.Content->Bytes.Size;
  return held;
}
