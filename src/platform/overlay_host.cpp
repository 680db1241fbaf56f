/*
 * Puts an in-memory layer over a base set of host services, so that a run can write, empty, delete
 * and rename files while the base is only listed, opened read-only, read and sized. Each directory
 * is taken into a View on first use, keyed by the identity the base reports, and holds one Entry
 * per name. A file reads through a shared read-only base handle until its first write or empty,
 * when Materialize copies it into a block Store. Handles are slots in one process-wide State.
 * OverlayHostReset sets the base and the size limit, and later calls report the console text, the
 * first failure, the last transfer and what changed.
 */
#include "platform/overlay_host.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>

#include "platform/dos/dos_names.h"

namespace {

// A file's bytes in memory, in blocks: growing never moves what is held, so
// a file written from start to end is copied once (a 131 MB message text
// file too) and takes at most one block more than its size.
constexpr int64_t BlockSize = 64 * 1024;

// Blocks always hold at least Size bytes: a Size of 100000 keeps two blocks, 131072 bytes. The
// bytes past Size stay zero until written.
struct Store {
  std::vector<std::unique_ptr<char[]>> Blocks;
  int64_t Size = 0;
};

// Frees every block, so an emptied file holds no memory.
void StoreClear(Store& store) {
  store.Blocks.clear();
  store.Size = 0;
}

// Grows the store to size; the new bytes are zero.
void StoreGrow(Store& store, int64_t size) {
  // Adds whole zeroed blocks until they cover size. A size of 65537 needs two blocks. Size only
  // ever grows here.
  while (static_cast<int64_t>(store.Blocks.size()) * BlockSize < size)
    store.Blocks.push_back(std::make_unique<char[]>(static_cast<size_t>(BlockSize)));
  if (size > store.Size) store.Size = size;
}

// Runs visit(block bytes, piece length, offset into the caller's bytes) for
// each piece of [position, position + count) within the store.
template <typename Visit>
void StorePieces(const Store& store, int64_t position, int64_t count, Visit visit) {
  // The range must lie within the blocks. Example: position 65530 and count 10 give 6 bytes at
  // offset 65530 of block 0, then 4 bytes at offset 0 of block 1.
  int64_t done = 0;
  while (done < count) {
    const int64_t at = position + done;
    const int64_t inBlock = at % BlockSize;
    const int64_t piece = std::min(count - done, BlockSize - inBlock);
    visit(store.Blocks[static_cast<size_t>(at / BlockSize)].get() + inBlock, piece, done);
    done += piece;
  }
}

void StoreWrite(Store& store, int64_t position, const char* bytes, int64_t count) {
  // Growing first gives StorePieces the blocks it walks. A write past the end leaves the gap zero.
  StoreGrow(store, position + count);
  StorePieces(store, position, count, [&](char* block, int64_t piece, int64_t done) {
    std::copy_n(bytes + done, piece, block);
  });
}

// Reads what the store holds of [position, position + count); returns how
// many bytes that is.
int64_t StoreRead(const Store& store, int64_t position, char* bytes, int64_t count) {
  // Clipped to Size: with Size 100, position 90 and count 20 give 10 bytes; position 100 or beyond
  // gives 0.
  const int64_t available = position >= store.Size ? 0 : std::min(count, store.Size - position);
  StorePieces(store, position, available, [&](const char* block, int64_t piece, int64_t done) {
    std::copy_n(block, piece, bytes + done);
  });
  return available;
}

// A file as the run sees it: the base's file, read through a read-only base
// handle, until the run writes to it or empties it; from then on its bytes
// live here.
struct File {
  // While false, the bytes are the base's, read through Base. One Base handle serves every overlay
  // handle on the file, and it is closed when Opened drops to 0 or once the file is in memory.
  bool InMemory = false;
  Store Bytes;
  std::string BaseDirectory;  // where the base holds it (DOS path), exact name
  std::string BaseName;       // empty for a file the run made
  std::string Label;          // the path it was last opened or made under
  HostHandle Base = NoHostHandle;
  int Opened = 0;  // handles of the overlay open on it
};

using FilePtr = std::shared_ptr<File>;

// Content is shared, so a renamed entry keeps the same File, and a handle's slot keeps a deleted
// File alive.
struct Entry {
  std::string Name;
  bool Directory = false;
  FilePtr Content;  // null for a directory
};

// Writable is the base's answer when the directory was taken in, and it is never asked again.
struct View {
  std::string Path;  // the DOS path it was first named by
  bool Writable = true;
  std::vector<Entry> Entries;
};

// Handle numbers are HandleBase plus a slot, so they run from 5 to 254.
constexpr int HandleBase = 5;
constexpr int SlotCount = 250;

// Views are keyed by identity, so two paths that lead to one directory share one view.
struct State {
  const HostServices* Base = nullptr;
  std::map<uint64_t, View> Views;
  // What the base answered for a directory's DOS path: its code and identity.
  // The base does not change while the overlay is over it, and walks always
  // go to the base, so the answer for one text stays the answer.
  std::map<std::string, std::pair<int, uint64_t>, std::less<>> Identities;
  // The same File may fill several slots, one for each open handle.
  std::array<FilePtr, SlotCount> Slots;
  std::string Console;
  // -1 means no limit. Set from the base's FileSizeLimit at reset.
  int64_t Limit = -1;
  OverlayCall FirstFailure;
  OverlayCall LastTransfer;
};

// One overlay for the whole process.
State& Overlay() {
  static State state;
  return state;
}

// Until OverlayHostReset names a base, the real host services stand in.
const HostServices& Base() { return Overlay().Base != nullptr ? *Overlay().Base : RealHostServices(); }

// --- Calls remembered for the explanation of a stop. ---

int Note(const char* operation, std::string_view path, int code, int64_t position = 0, int32_t count = 0,
         bool transfer = false) {
  // Returns code unchanged, so callers can return Note(...) directly.
  auto fill = [&](OverlayCall& call) {
    call.Made = true;
    call.Operation = operation;
    call.Path.assign(path);
    call.Position = position;
    call.Count = count;
    call.Code = code;
  };
  // LastTransfer is overwritten by every read and write, failed or not. FirstFailure is kept from
  // the first nonzero code until reset.
  if (transfer) fill(Overlay().LastTransfer);
  if (code != 0 && !Overlay().FirstFailure.Made) fill(Overlay().FirstFailure);
  return code;
}

// --- Paths. ---

// The DOS path of the directory made of the first count components.
std::string DirectoryText(const DosPath& path, size_t count) {
  // Example: a rooted path with Components {"DATA","MSG.TXT"} and count 1 gives "\DATA". Count 0
  // with no drive and no root gives "".
  std::string text;
  if (path.HasDrive) {
    text += path.Drive;
    text += ':';
  } else if (path.Rooted) {
    text += '\\';
  }
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) text += '\\';
    text += path.Components[i];
  }
  return text;
}

struct Collector {
  View* Into;
  const std::string* Directory;
};

// Each base file becomes an entry with a fresh File that remembers its base directory and exact
// name. A directory gets no content.
void Collect(void* context, std::string_view name, bool isDirectory) {
  auto* collector = static_cast<Collector*>(context);
  Entry entry;
  entry.Name.assign(name);
  entry.Directory = isDirectory;
  if (!isDirectory) {
    entry.Content = std::make_shared<File>();
    entry.Content->BaseDirectory = *collector->Directory;
    entry.Content->BaseName.assign(name);
  }
  collector->Into->Entries.push_back(std::move(entry));
}

// The base's code and identity for the directory named by the DOS path.
int IdentityOf(std::string_view directory, uint64_t* identity) {
  // Failures are cached as well as successes. The first look-up lists the directory without a
  // visitor.
  auto known = Overlay().Identities.find(directory);
  if (known == Overlay().Identities.end()) {
    HostDirectoryInfo info;
    const int code = Base().ListDirectory(directory, &info, nullptr, nullptr);
    known = Overlay().Identities.emplace(std::string(directory), std::make_pair(code, info.Identity)).first;
  }
  *identity = known->second.second;
  return known->second.first;
}

// The directory named by the DOS path, taken into the overlay on first use.
int ViewOf(const std::string& directory, View** view) {
  // A view already taken in is returned as it is, even when the text differs from its Path.
  // Otherwise the directory is listed again to collect its entries.
  HostDirectoryInfo info;
  if (int code = IdentityOf(directory, &info.Identity); code != 0) return code;
  auto found = Overlay().Views.find(info.Identity);
  if (found != Overlay().Views.end()) {
    *view = &found->second;
    return 0;
  }
  View fresh;
  fresh.Path = directory;
  Collector collector{&fresh, &directory};
  if (int code = Base().ListDirectory(directory, &info, Collect, &collector); code != 0) return code;
  fresh.Writable = info.Writable;
  *view = &Overlay().Views.emplace(info.Identity, std::move(fresh)).first->second;
  return 0;
}

// The one entry matching name without regard to case: 0 and *index, 2 none,
// 5 two or more.
int FindEntry(const View& view, std::string_view name, size_t* index) {
  // Counts every match that ignores case. Create and rename add a name only when nothing matches,
  // so two matches come only from the base's own list (for example "a.txt" and "A.TXT"), which
  // gives 5.
  int matches = 0;
  for (size_t i = 0; i < view.Entries.size(); ++i) {
    if (!SameNameIgnoringCase(view.Entries[i].Name, name)) continue;
    if (++matches == 1) *index = i;
  }
  if (matches == 0) return CodeFileNotFound;
  return matches == 1 ? 0 : CodeAccessDenied;
}

// A path taken apart as the hosts take it: the directory holding its last
// component (taken into the overlay) and that component.
struct Located {
  View* Directory = nullptr;
  std::string Name;
  bool HasName = false;  // false for "", "\" or "X:" alone
  bool DotName = false;  // the last component is "." or ".."
};

// With no components, only the base's code for the directory is returned, and HasName stays false.
// A "." or ".." is checked against the base under the full text. Otherwise the parent is taken
// into a view.
int Locate(std::string_view text, Located* located) {
  DosPath path = ParseDosPath(text);
  if (path.Components.empty()) {
    HostDirectoryInfo info;
    return Base().ListDirectory(DirectoryText(path, 0), &info, nullptr, nullptr);
  }
  located->HasName = true;
  located->Name = path.Components.back();
  if (IsDotName(located->Name)) {
    located->DotName = true;
    HostDirectoryInfo info;
    return Base().ListDirectory(text, &info, nullptr, nullptr);
  }
  return ViewOf(DirectoryText(path, path.Components.size() - 1), &located->Directory);
}

// The code for a path that names no file of its own ("", "\", "X:", ".", "..").
int NoFileCode(std::string_view text) { return text.empty() ? CodeFileNotFound : CodeAccessDenied; }

// --- Files. ---

int FreeSlot() {
  // Takes the lowest free slot.
  for (int i = 0; i < SlotCount; ++i)
    if (!Overlay().Slots[i]) return i;
  return -1;
}

// Numbers outside the slots, NoHostHandle among them, give null.
FilePtr FileOf(HostHandle handle) {
  if (handle < HandleBase || handle >= HandleBase + SlotCount) return nullptr;
  return Overlay().Slots[handle - HandleBase];
}

// The base's close code is ignored, and the handle is forgotten either way.
void CloseBase(File& file) {
  if (file.Base == NoHostHandle) return;
  (void)Base().Close(file.Base);
  file.Base = NoHostHandle;
}

// Opens the base's file for reading when it is not open yet: the check that
// an opening for writing would have passed.
int OpenBase(File& file) {
  // A file in memory, or one already open, needs no base handle.
  if (file.InMemory || file.Base != NoHostHandle) return 0;
  return Base().OpenReadOnly(file.BaseDirectory, file.BaseName, &file.Base);
}

// Takes the base's bytes into memory before the first write.
int Materialize(File& file) {
  if (file.InMemory) return 0;
  if (int code = OpenBase(file); code != 0) return code;
  int64_t size = 0;
  if (int code = Base().SizeOf(file.Base, &size); code != 0) return code;
  Store bytes;
  StoreGrow(bytes, size);
  int code = 0;
  StorePieces(bytes, 0, size, [&](char* block, int64_t piece, int64_t done) {
    int32_t got = 0;
    if (code == 0) code = Base().ReadAt(file.Base, done, block, static_cast<int32_t>(piece), &got);
  });
  if (code != 0) return code;
  file.Bytes = std::move(bytes);
  file.InMemory = true;
  CloseBase(file);
  return 0;
}

// Label takes the latest path for the notes, and Opened counts the slots that hold the file.
int TakeHandle(const FilePtr& file, int slot, std::string_view label, HostHandle* handle) {
  Overlay().Slots[slot] = file;
  ++file->Opened;
  file->Label.assign(label);
  *handle = HandleBase + slot;
  return 0;
}

// --- Services. ---

int OverlayOpenExisting(std::string_view path, HostHandle* handle) {
  Located at;
  if (int code = Locate(path, &at); code != 0) return Note("open", path, code);
  if (!at.HasName) return Note("open", path, NoFileCode(path));
  if (at.DotName) return Note("open", path, CodeAccessDenied);
  size_t index = 0;
  if (int code = FindEntry(*at.Directory, at.Name, &index); code != 0) return Note("open", path, code);
  const Entry& entry = at.Directory->Entries[index];
  if (entry.Directory) return Note("open", path, CodeAccessDenied);
  const int slot = FreeSlot();
  if (slot < 0) return Note("open", path, CodeTooManyOpenFiles);
  FilePtr file = entry.Content;
  // Opening the base here makes a missing or unreadable file fail at open, as a real open would.
  if (int code = OpenBase(*file); code != 0) return Note("open", path, code);
  return TakeHandle(file, slot, path, handle);
}

// An existing file is opened on the base first so that it gets the code a real open would give,
// then is emptied in memory. The emptying is seen by every handle already open on that File.
int OverlayCreateEmpty(std::string_view path, HostHandle /*model*/, HostHandle* handle) {
  Located at;
  if (int code = Locate(path, &at); code != 0) return Note("create", path, code);
  if (!at.HasName) return Note("create", path, NoFileCode(path));
  if (at.DotName) return Note("create", path, CodeAccessDenied);
  size_t index = 0;
  const int found = FindEntry(*at.Directory, at.Name, &index);
  if (found == CodeAccessDenied) return Note("create", path, found);
  if (found == 0) {
    const Entry& entry = at.Directory->Entries[index];
    if (entry.Directory) return Note("create", path, CodeAccessDenied);
    const int slot = FreeSlot();
    if (slot < 0) return Note("create", path, CodeTooManyOpenFiles);
    FilePtr file = entry.Content;
    if (int code = OpenBase(*file); code != 0) return Note("create", path, code);
    CloseBase(*file);
    file->InMemory = true;
    StoreClear(file->Bytes);
    return TakeHandle(file, slot, path, handle);
  }
  // A table with no free slot is reported before an unwritable directory.
  const int slot = FreeSlot();
  if (slot < 0) return Note("create", path, CodeTooManyOpenFiles);
  if (!at.Directory->Writable) return Note("create", path, CodeAccessDenied);
  // A made file has no BaseName, so a listing reports it as changed.
  Entry entry;
  entry.Name = at.Name;
  entry.Content = std::make_shared<File>();
  entry.Content->InMemory = true;
  at.Directory->Entries.push_back(entry);
  return TakeHandle(entry.Content, slot, path, handle);
}

// A base file answers with the base's own code. A file in memory that ends early sets transferred
// to what it held and returns CodeReadPastEnd: with Size 100, position 90 and count 20 give 10
// bytes.
int OverlayReadAt(HostHandle handle, int64_t position, void* buffer, int32_t count, int32_t* transferred) {
  *transferred = 0;
  FilePtr file = FileOf(handle);
  if (!file) return Note("read", "", CodeFileNotOpen, position, count, true);
  if (count < 0 || position < 0) return Note("read", file->Label, CodeHardwareFailure, position, count, true);
  if (!file->InMemory) {
    const int code = Base().ReadAt(file->Base, position, buffer, count, transferred);
    return Note("read", file->Label, code, position, count, true);
  }
  const int64_t available = StoreRead(file->Bytes, position, static_cast<char*>(buffer), count);
  *transferred = static_cast<int32_t>(available);
  return Note("read", file->Label, available == count ? 0 : CodeReadPastEnd, position, count, true);
}

int OverlayWriteAt(HostHandle handle, int64_t position, const void* buffer, int32_t count) {
  FilePtr file = FileOf(handle);
  if (!file) return Note("write", "", CodeFileNotOpen, position, count, true);
  if (count < 0 || position < 0) return Note("write", file->Label, CodeHardwareFailure, position, count, true);
  // The file goes into memory even when nothing of the write fits.
  if (int code = Materialize(*file); code != 0) return Note("write", file->Label, code, position, count, true);
  const int64_t limit = Overlay().Limit;
  int64_t fits = count;
  // With Limit 1000, position 990 and count 20, 10 bytes are written and CodeDiskFull is returned.
  // With position 1000 or beyond, nothing is written.
  if (limit >= 0 && position + count > limit) fits = position >= limit ? 0 : limit - position;
  if (fits > 0) StoreWrite(file->Bytes, position, static_cast<const char*>(buffer), fits);
  return Note("write", file->Label, fits == count ? 0 : CodeDiskFull, position, count, true);
}

int OverlaySizeOf(HostHandle handle, int64_t* size) {
  *size = 0;
  FilePtr file = FileOf(handle);
  if (!file) return Note("size", "", CodeFileNotOpen);
  if (!file->InMemory) return Note("size", file->Label, Base().SizeOf(file->Base, size));
  *size = file->Bytes.Size;
  return 0;
}

// There is nothing to write out. Only the handle is checked.
int OverlayFlushFile(HostHandle handle) {
  FilePtr file = FileOf(handle);
  return file ? 0 : Note("flush", "", CodeFileNotOpen);
}

// The File lives on in its entry. The base handle goes only with the last overlay handle on it.
int OverlayClose(HostHandle handle) {
  FilePtr file = FileOf(handle);
  if (!file) return Note("close", "", CodeFileNotOpen);
  Overlay().Slots[handle - HandleBase] = nullptr;
  if (--file->Opened == 0) CloseBase(*file);
  return 0;
}

// Only the entry goes. An open handle still reads and writes the File through its slot.
int OverlayDelete(std::string_view path) {
  Located at;
  if (int code = Locate(path, &at); code != 0) return Note("delete", path, code);
  if (!at.HasName) return Note("delete", path, NoFileCode(path));
  if (at.DotName) return Note("delete", path, CodeAccessDenied);
  size_t index = 0;
  if (int code = FindEntry(*at.Directory, at.Name, &index); code != 0) return Note("delete", path, code);
  if (at.Directory->Entries[index].Directory || !at.Directory->Writable) return Note("delete", path, CodeAccessDenied);
  at.Directory->Entries.erase(at.Directory->Entries.begin() + static_cast<std::ptrdiff_t>(index));
  return 0;
}

// The target must match nothing, so two case-insensitive matches also refuse. The entry is copied,
// so its File and any open handles carry over.
int OverlayRename(std::string_view from, std::string_view to) {
  Located source;
  if (int code = Locate(from, &source); code != 0) return Note("rename", from, code);
  if (!source.HasName) return Note("rename", from, NoFileCode(from));
  if (source.DotName) return Note("rename", from, CodeAccessDenied);
  size_t index = 0;
  if (int code = FindEntry(*source.Directory, source.Name, &index); code != 0) return Note("rename", from, code);
  Located target;
  if (int code = Locate(to, &target); code != 0) return Note("rename", to, code);
  if (!target.HasName || target.DotName) return Note("rename", to, CodeAccessDenied);
  size_t existing = 0;
  if (FindEntry(*target.Directory, target.Name, &existing) != CodeFileNotFound)
    return Note("rename", to, CodeAccessDenied);
  if (!source.Directory->Writable || !target.Directory->Writable) return Note("rename", from, CodeAccessDenied);
  Entry moved = source.Directory->Entries[index];
  moved.Name = target.Name;
  // The copy in moved stays valid after the erase, even when the source and target share a view.
  source.Directory->Entries.erase(source.Directory->Entries.begin() + static_cast<std::ptrdiff_t>(index));
  target.Directory->Entries.push_back(std::move(moved));
  return 0;
}

// Writes nothing. It returns only whether the base can list the parent directory.
int OverlayFlushDirectory(std::string_view text) {
  DosPath path = ParseDosPath(text);
  const size_t count = path.Components.empty() ? 0 : path.Components.size() - 1;
  HostDirectoryInfo info;
  return Note("flush directory", text, Base().ListDirectory(DirectoryText(path, count), &info, nullptr, nullptr));
}

// The views answer only for a directory already taken in. Success is the first entry that matches
// the pattern. A path that ends in a separator, or a directory not in a view, goes to the base.
int OverlayFindFirst(std::string_view text) {
  if (Overlay().Views.empty() || text.empty()) return Base().FindFirst(text);
  DosPath path = ParseDosPath(text);
  if (path.Components.empty() || path.EndsWithSeparator) return Base().FindFirst(text);
  uint64_t identity = 0;
  if (IdentityOf(DirectoryText(path, path.Components.size() - 1), &identity) != 0) return Base().FindFirst(text);
  auto found = Overlay().Views.find(identity);
  if (found == Overlay().Views.end()) return Base().FindFirst(text);
  const std::string& pattern = path.Components.back();
  for (const Entry& entry : found->second.Entries)
    if (WildcardMatch(pattern, entry.Name)) return 0;
  return CodeNoMoreFiles;
}

// A File in several slots is closed on the base once, because CloseBase forgets the handle.
void OverlayCloseAll() {
  for (FilePtr& slot : Overlay().Slots) {
    if (!slot) continue;
    CloseBase(*slot);
    slot->Opened = 0;
    slot = nullptr;
  }
}

void OverlayToday(HostDate* date) { Base().Today(date); }

// A pack's lock, taken as a reader's: the same look-up of the directory and
// the same answer, while the real directory is never locked for writing.
int OverlayLockDirectory(std::string_view path, bool) {
  return Base().LockDirectory != nullptr ? Base().LockDirectory(path, false) : 0;
}
// Kept for OverlayHostConsole instead of being shown.
void OverlayConsoleWrite(std::string_view bytes) { Overlay().Console.append(bytes); }

// The identity comes from the base, and a view's entries replace the base's. Info stays as the
// base answered.
int OverlayListDirectoryService(std::string_view path, HostDirectoryInfo* info, HostEntryVisitor visit,
                                void* context) {
  if (int code = Base().ListDirectory(path, info, nullptr, nullptr); code != 0) return code;
  auto found = Overlay().Views.find(info->Identity);
  if (found == Overlay().Views.end()) return Base().ListDirectory(path, info, visit, context);
  if (visit != nullptr)
    for (const Entry& entry : found->second.Entries) visit(context, entry.Name, entry.Directory);
  return 0;
}

// Matches the exact name, unlike FindEntry, and labels the handle with that name alone.
int OverlayOpenReadOnly(std::string_view directory, std::string_view name, HostHandle* handle) {
  View* view = nullptr;
  if (int code = ViewOf(std::string(directory), &view); code != 0) return code;
  for (const Entry& entry : view->Entries) {
    if (entry.Name != name) continue;
    if (entry.Directory) return CodeAccessDenied;
    const int slot = FreeSlot();
    if (slot < 0) return CodeTooManyOpenFiles;
    if (int code = OpenBase(*entry.Content); code != 0) return code;
    return TakeHandle(entry.Content, slot, name, handle);
  }
  return CodeFileNotFound;
}

void OverlayFileSizeLimit(int64_t* limit) { *limit = Overlay().Limit; }

// Positional: the order must follow HostServices's fields.
const HostServices Services{OverlayOpenExisting, OverlayCreateEmpty,  OverlayReadAt,   OverlayWriteAt,
                            OverlaySizeOf,       OverlayFlushFile,    OverlayClose,    OverlayDelete,
                            OverlayRename,       OverlayFlushDirectory, OverlayFindFirst, OverlayCloseAll,
                            OverlayToday,        OverlayConsoleWrite, OverlayLockDirectory,
                            OverlayListDirectoryService, OverlayOpenReadOnly, OverlayFileSizeLimit};

// True when a file the run wrote holds what the base's file still holds.
bool SameAsBase(const File& file) {
  // Compares the sizes, then the bytes piece by piece. After the first difference no more pieces
  // are read.
  HostHandle handle = NoHostHandle;
  if (Base().OpenReadOnly(file.BaseDirectory, file.BaseName, &handle) != 0) return false;
  int64_t size = -1;
  bool same = Base().SizeOf(handle, &size) == 0 && size == file.Bytes.Size;
  std::string piece;
  StorePieces(file.Bytes, 0, same ? size : 0, [&](const char* block, int64_t count, int64_t done) {
    piece.resize(static_cast<size_t>(count));
    int32_t got = 0;
    if (same) same = Base().ReadAt(handle, done, piece.data(), static_cast<int32_t>(count), &got) == 0 &&
                     std::equal(piece.begin(), piece.end(), block);
  });
  (void)Base().Close(handle);
  return same;
}

}  // namespace

const HostServices& OverlayHostServices() { return Services; }

// Handles are closed through the old base, before the new one is set. The limit is asked again of
// the new base.
void OverlayHostReset(const HostServices& base) {
  OverlayCloseAll();
  State& state = Overlay();
  state.Base = &base;
  state.Views.clear();
  state.Identities.clear();
  state.Console.clear();
  state.FirstFailure = OverlayCall{};
  state.LastTransfer = OverlayCall{};
  state.Limit = -1;
  base.FileSizeLimit(&state.Limit);
}

const std::string& OverlayHostConsole() { return Overlay().Console; }

// Changed is true for a renamed, moved or made file, or one whose bytes in memory differ from the
// base's. A base file that will not open keeps the default Size. The list is sorted byte-wise by
// name.
int OverlayHostListDirectory(std::string_view directory, std::vector<OverlayEntry>* entries) {
  entries->clear();
  View* view = nullptr;
  if (int code = ViewOf(std::string(directory), &view); code != 0) return code;
  for (const Entry& entry : view->Entries) {
    OverlayEntry out;
    out.Name = entry.Name;
    out.IsDirectory = entry.Directory;
    if (!entry.Directory) {
      const File& file = *entry.Content;
      out.Changed = file.BaseName != entry.Name || file.BaseDirectory != view->Path ||
                    (file.InMemory && !SameAsBase(file));
      if (file.InMemory) {
        out.Size = file.Bytes.Size;
      } else {
        HostHandle handle = NoHostHandle;
        if (Base().OpenReadOnly(file.BaseDirectory, file.BaseName, &handle) == 0) {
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

// Matches the exact name. A short read from the base counts as success, and bytes keeps only what
// was got.
int OverlayHostReadFile(std::string_view directory, std::string_view name, int64_t offset, int32_t count,
                        std::string* bytes) {
  bytes->clear();
  View* view = nullptr;
  if (int code = ViewOf(std::string(directory), &view); code != 0) return code;
  for (const Entry& entry : view->Entries) {
    if (entry.Name != name) continue;
    if (entry.Directory) return CodeAccessDenied;
    const File& file = *entry.Content;
    if (file.InMemory) {
      bytes->resize(static_cast<size_t>(count));
      bytes->resize(static_cast<size_t>(StoreRead(file.Bytes, offset, bytes->data(), count)));
      return 0;
    }
    HostHandle handle = NoHostHandle;
    if (int code = Base().OpenReadOnly(file.BaseDirectory, file.BaseName, &handle); code != 0) return code;
    bytes->resize(static_cast<size_t>(count));
    int32_t got = 0;
    const int code = Base().ReadAt(handle, offset, bytes->data(), count, &got);
    (void)Base().Close(handle);
    bytes->resize(static_cast<size_t>(got));
    return code == CodeReadPastEnd ? 0 : code;
  }
  return CodeFileNotFound;
}

const OverlayCall& OverlayHostFirstFailure() { return Overlay().FirstFailure; }
const OverlayCall& OverlayHostLastTransfer() { return Overlay().LastTransfer; }

// Sums Size, not the blocks allocated, over files still in a view. A deleted file held only by a
// handle is not counted.
int64_t OverlayHostBytesHeld() {
  int64_t held = 0;
  for (const auto& [identity, view] : Overlay().Views)
    for (const Entry& entry : view.Entries)
      if (entry.Content && entry.Content->InMemory) held += entry.Content->Bytes.Size;
  return held;
}
