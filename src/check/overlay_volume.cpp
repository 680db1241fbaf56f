#include "check/overlay_volume.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <unordered_map>

#include "check/block_store.h"
#include "platform/dos/namespace.h"

namespace {

// A file as the run sees it: the base's file, read through a read-only base
// handle, until the run writes to it or empties it; from then on its bytes
// live here.
struct File {
  bool InMemory = false;
  mutable BlockStore Bytes;  // a read may bring a block back into memory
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
constexpr int SlotCount = OverlayHandleCount;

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
  int64_t Limit = -1;
  // The descriptors the pack would have free as it starts (-1: no limit),
  // and whether its lock holds one.
  int64_t DescriptorRoom = -1;
  bool LockHeld = false;
  // Folders the run made (OverlayMakeFolder): how many, and the access each took.
  uint64_t FoldersMade = 0;
  std::map<std::string, HostFileIdentity> MadeAccess;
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
// The "base path" of a folder the run made begins with this byte, which no
// host path holds at its start; its identity has the top bit set.
constexpr char MadeFolderPath = '\x01';
constexpr uint64_t MadeFolderMark = uint64_t{1} << 63;
bool IsMadeFolder(std::string_view base) { return !base.empty() && base[0] == MadeFolderPath; }

// What a look at a folder the run made tells: a folder of the running user
// with the access it was made with.
void MadeFolderIdentity(const std::string& base, HostFileIdentity* identity) {
  *identity = HostFileIdentity{};
  identity->Kind = HostEntryKind::Directory;
  uint64_t index = 0;
  auto known = Overlay().Identities.find(base);
  if (known != Overlay().Identities.end()) index = known->second.second;
  identity->Index = index;
  HostUser user;
  Base().RunningUser(&user);
  identity->Owner = user.User;
  auto access = Overlay().MadeAccess.find(base);
  if (access == Overlay().MadeAccess.end()) return;
  if (user.User.Root) identity->Owner = access->second.Owner;
  identity->Group = access->second.Group;
  identity->HasMode = access->second.HasMode;
  identity->Mode = (access->second.Mode & 0777) | ((access->second.Mode & 0444) >> 2);
}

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
  if (Resolve(host, &base) == 0) {
    if (!IsMadeFolder(base)) return Base().Status(base, status);
    *status = VolumeStatus{EntryKind::Directory, EntryKind::Directory, 1};
    return 0;
  }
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
  return Base().LockHolder(base, holder);
}

int OverlayDescribe(std::string_view directory, HostDirectoryInfo* info) {
  std::string base;
  if (int code = Resolve(directory, &base); code != 0) return code;
  if (IsMadeFolder(base)) {
    uint64_t identity = 0;
    static_cast<void>(IdentityOf(base, &identity));
    FillDirectoryInfo(info, 0, identity, true, base);
    return 0;
  }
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
  if (file.Origin.empty() || Base().IdentityOf(file.Origin, identity) != 0) {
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
    return Base().IdentityOf(base, identity);
  }
  const Entry* entry = Exact(*view, name);
  if (entry == nullptr) return CodePathNotFound;
  if (IsMadeFolder(entry->Origin)) {
    MadeFolderIdentity(entry->Origin, identity);
    return 0;
  }
  if (entry->Content && entry->Content->InMemory) {
    HeldIdentity(*entry->Content, identity);
    return WithGivenAccess(*entry->Content, 0, identity);
  }
  const int code = Base().IdentityOf(entry->Origin, identity);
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
  return WithGivenAccess(file, Base().IdentityOfHandle(file.Base, identity), identity);
}

// A dry run never takes a lease (a BBS's open would wait on it): it only
// looks at who holds the real file open, as the host lets it.
int OverlayHoldOff(HostHandle handle, bool /*lease*/, HostHold* hold) {
  const Slot* slot = SlotOf(handle);
  if (slot == nullptr) return CodeFileNotOpen;
  const File& file = *slot->Content;
  if (file.InMemory || file.Base == NoHostHandle) return 0;
  return Base().HoldOff(file.Base, false, hold);
}

bool OverlayOpenedElsewhere(HostHandle) { return false; }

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

// A folder the run made lives in the overlay alone: its "base path" is a
// mark no host path holds, with a number, and its view is taken in empty.
// Files in it are the run's (made, or a second name of a base file the view
// shares), so nothing of it reaches the base.
int OverlayMakeFolder(std::string_view host, const HostFileIdentity* access) {
  View* view = nullptr;
  std::string_view name;
  if (int code = Locate(host, &view, &name); code != 0) return code;
  if (Exact(*view, name) != nullptr || !view->Writable) return CodeAccessDenied;
  State& state = Overlay();
  const uint64_t identity = MadeFolderMark | ++state.FoldersMade;
  const std::string origin = std::string(1, MadeFolderPath) + std::to_string(state.FoldersMade);
  state.Identities.emplace(origin, std::make_pair(0, identity));
  View made;
  made.Identity = identity;
  state.Views.emplace(identity, std::move(made));
  state.MadeAccess.emplace(origin, *access);
  Entry entry;
  entry.Name.assign(name);
  entry.Kind = EntryKind::Directory;
  entry.Origin = origin;
  view->Entries.push_back(std::move(entry));
  return 0;
}

// Only an empty folder goes; one the run has not looked into is the base's
// as it is.
int OverlayRemoveFolder(std::string_view host) {
  View* view = nullptr;
  std::string_view name;
  if (int code = Locate(host, &view, &name); code != 0) return code;
  const Entry* entry = Exact(*view, name);
  if (entry == nullptr) return CodeFileNotFound;
  if (entry->Kind != EntryKind::Directory || !view->Writable) return CodeAccessDenied;
  View* inside = nullptr;
  if (int code = TakeIn(entry->Origin, &inside); code != 0) return code;
  if (!inside->Entries.empty()) return CodeAccessDenied;
  view->Entries.erase(view->Entries.begin() + (entry - view->Entries.data()));
  return 0;
}

int OverlayRenameFolder(std::string_view from, std::string_view to) {
  View* view = nullptr;
  std::string_view name;
  if (int code = Locate(from, &view, &name); code != 0) return code;
  const Entry* entry = Exact(*view, name);
  if (entry == nullptr) return CodeFileNotFound;
  if (entry->Kind != EntryKind::Directory) return CodeAccessDenied;
  return OverlayRename(from, to);
}

// The second name shares the file: a write through either shows in both.
int OverlayLinkFile(std::string_view from, std::string_view to) {
  View* source = nullptr;
  View* target = nullptr;
  std::string_view name, newName;
  if (int code = Locate(from, &source, &name); code != 0) return code;
  const Entry* entry = Exact(*source, name);
  if (entry == nullptr) return CodeFileNotFound;
  if (!entry->Content) return CodeAccessDenied;
  if (int code = Locate(to, &target, &newName); code != 0) return code;
  if (Exact(*target, newName) != nullptr || !target->Writable) return CodeAccessDenied;
  Entry linked = *entry;
  linked.Name.assign(newName);
  target->Entries.push_back(std::move(linked));
  return 0;
}

// The base's room: what the run would write is not on the disk yet.
int OverlaySpace(std::string_view directory, HostSpace* space) {
  std::string base;
  if (int code = Resolve(directory, &base); code != 0) return code;
  return Base().SpaceOf(base, space);
}

void OverlayRunningUser(HostUser* user) { Base().RunningUser(user); }

void OverlayToday(HostDate* date) { Base().Today(date); }
// A dry run keeps no log: nothing is written, and the line counts as kept.
int OverlayAppendToLog(std::string_view, std::string_view) { return 0; }
// Nothing of a dry run reaches the real console: what the run shows is kept
// by the services that note its calls (check/call_notes.h).
void OverlayConsoleWrite(std::string_view) {}
void OverlayFileSizeLimit(int64_t* limit) { *limit = Overlay().Limit; }
void OverlayDescriptorRoom(int64_t* room) {
  *room = Overlay().DescriptorRoom < 0 ? -1 : Overlay().DescriptorRoom - DescriptorsHeld();
}

constexpr Volume TheOverlay{
    .ReadAt = OverlayReadAt,
    .WriteAt = OverlayWriteAt,
    .SizeOf = OverlaySizeOf,
    .FlushFile = OverlayFlushFile,
    .Close = OverlayClose,
    .Rename = OverlayRename,
    .Replace = OverlayReplace,
    .FlushDirectory = OverlayFlushDirectory,
    .CloseAll = OverlayCloseAll,
    .Today = OverlayToday,
    .ConsoleWrite = OverlayConsoleWrite,
    .LockDirectory = OverlayLockDirectory,
    .LockHolder = OverlayLockHolder,
    .IdentityOf = OverlayIdentify,
    .IdentityOfHandle = OverlayIdentifyOpen,
    .SpaceOf = OverlaySpace,
    .RunningUser = OverlayRunningUser,
    .AppendToLog = OverlayAppendToLog,
    .GiveAccess = OverlayGiveAccess,
    .HoldOff = OverlayHoldOff,
    .OpenedElsewhere = OverlayOpenedElsewhere,
    .MakeFolder = OverlayMakeFolder,
    .RemoveFolder = OverlayRemoveFolder,
    .RenameFolder = OverlayRenameFolder,
    .LinkFile = OverlayLinkFile,
    .StartUp = OverlayStartUp,
    .Start = OverlayStart,
    .Variable = OverlayVariable,
    .Join = OverlayJoin,
    .List = OverlayList,
    .Status = OverlayStatus,
    .Open = OverlayOpen,
    .Remove = OverlayRemove,
    .Describe = OverlayDescribe,
    .FileSizeLimit = OverlayFileSizeLimit,
    .DescriptorRoom = OverlayDescriptorRoom,
};
KESTRUM_EVERY_ENTRY(TheOverlay);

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

int OverlayHandlePlace(HostHandle handle) { return SlotOf(handle) != nullptr ? handle - HandleBase : -1; }

void OverlayVolumeReset(const Volume& base) {
  NamespaceCloseAll(TheOverlay);
  State& state = Overlay();
  state.Base = &base;
  state.Identities.clear();
  state.Origins.clear();
  state.Views.clear();
  state.FoldersMade = 0;
  state.MadeAccess.clear();
  // Every block is free now; what a run without room for its scratch files
  // took beyond the usual few goes back.
  LetGoOfBlocksBeyondTheUsualFew();
  state.Limit = -1;
  base.FileSizeLimit(&state.Limit);
  state.LockHeld = false;
}

void OverlayTakeDescriptorRoom(const Volume& base) { base.DescriptorRoom(&Overlay().DescriptorRoom); }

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

int64_t OverlayBytesHeld() {
  int64_t held = 0;
  for (const auto& [identity, view] : Overlay().Views)
    for (const Entry& entry : view.Entries)
      if (entry.Content && entry.Content->InMemory) held += entry.Content->Bytes.Size;
  return held;
}
