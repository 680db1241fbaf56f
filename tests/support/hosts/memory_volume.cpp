#include "support/hosts/memory_volume.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <memory>

#include "platform/dos/dos_names.h"
#include "platform/dos/namespace.h"

namespace {

struct Node {
  bool Directory = false;
  std::string Bytes;                                     // a file's contents
  std::map<std::string, std::shared_ptr<Node>> Children;  // a directory's entries, by exact spelling
  // What the node's identity tells besides its size (set when it is made).
  uint64_t Index = 0;
  int64_t Modified = 0;  // on the volume's clock, nanoseconds
  int64_t Changed = 0;
  uint32_t Owner = 0;
  uint32_t Group = 0;
  uint32_t Mode = 0644;
  uint64_t Links = 1;  // the names a file has
  // Another process: holds the file open (and who it is), or has opened it
  // since this process took a lease on it.
  bool HeldElsewhere = false;
  HostLockHolder Holder;
  bool OpenedElsewhere = false;
};

using NodePtr = std::shared_ptr<Node>;

constexpr int HandleBase = 5;  // as the real host: the first DOS user handle
constexpr int64_t StartOfClock = int64_t{1767225600} * 1000000000;  // 2026-01-01 00:00:00
constexpr uint32_t DefaultUser = 1000;
constexpr int SlotCount = 250;

// A directory lock: held by this process (through the service) or, set up
// by a test, by another one.
struct DirectoryLock {
  const Node* Directory = nullptr;
  bool Exclusive = false;
  bool Ours = false;
  HostLockHolder Holder;  // who holds another process's lock, as the test says
};

struct State {
  std::vector<DirectoryLock> Locks;
  NodePtr Root;
  std::map<std::string, std::string> Variables;  // the environment: the drives' mappings
  std::array<NodePtr, SlotCount> Slots;
  std::array<bool, SlotCount> ForReading{};
  std::array<bool, SlotCount> Leased{};  // HoldOff leased the file on this handle
  bool GivesLeases = false;  // opened for reading only: writes fail as on a real host
  std::string Console;
  HostDate Today{2026, 1, 1};
  int64_t FileSizeLimit = -1;
  // The volume's clock (nanoseconds since 1970), which every change moves on
  // by a millisecond, and what identities, the room and the user read.
  int64_t Clock = StartOfClock;
  uint64_t NextIndex = 1;
  bool CoarseStamps = false;
  HostSpace Space{int64_t{1} << 40, 4096};
  uint32_t RunningUser = DefaultUser;
  bool RunningAsRoot = false;
  bool LinksRefused = false;  // a file system that keeps one name a file
};

State& Host();

// Moves the clock on and gives the new time: a change.
int64_t Tick() {
  Host().Clock += 1000000;
  return Host().Clock;
}

// A node just made: a new index, stamped now, the running user's.
std::shared_ptr<Node> NewNode() {
  auto node = std::make_shared<Node>();
  node->Index = Host().NextIndex++;
  node->Modified = node->Changed = Tick();
  node->Owner = node->Group = Host().RunningUser;
  return node;
}

NodePtr NewDirectory() {
  auto node = NewNode();
  node->Directory = true;
  node->Mode = 0755;
  return node;
}

// A write to the node's data.
void Written(Node& node) { node.Modified = node.Changed = Tick(); }

State& Host() {
  static State state = [] {
    State s;
    s.Root = std::make_shared<Node>();  // the clock is not there yet: the reset stamps the next root
    s.Root->Directory = true;
    s.Root->Mode = 0755;
    return s;
  }();
  return state;
}

// --- Set-up paths (exact spelling). ---

std::vector<std::string> ExactComponents(std::string_view path) {
  // The DOS parser splits at both separators and drops empty components; a
  // leading "X:" is not expected in a set-up path and stays a component.
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && (path[i] == '/' || path[i] == '\\')) ++i;
    size_t begin = i;
    while (i < path.size() && path[i] != '/' && path[i] != '\\') ++i;
    if (i > begin) parts.emplace_back(path.substr(begin, i - begin));
  }
  return parts;
}

// The node at the exact path, or null.
NodePtr ExactNode(std::string_view path) {
  NodePtr node = Host().Root;
  for (const std::string& part : ExactComponents(path)) {
    if (!node->Directory) return nullptr;
    auto it = node->Children.find(part);
    if (it == node->Children.end()) return nullptr;
    node = it->second;
  }
  return node;
}

// Makes every directory of parts[0..count) below the root; null when a file is
// in the way.
NodePtr MakeDirectories(const std::vector<std::string>& parts, size_t count) {
  NodePtr node = Host().Root;
  for (size_t i = 0; i < count; ++i) {
    NodePtr& child = node->Children[parts[i]];
    if (!child) child = NewDirectory();
    if (!child->Directory) return nullptr;
    node = child;
  }
  return node;
}

// --- Host paths (the volume's own: "/" then exact names, "/" separated). ---

std::string HostPathOf(const std::vector<std::string>& parts) {
  std::string host;
  for (const std::string& part : parts) host += "/" + part;
  return host.empty() ? "/" : host;
}

// Where a host path leads, as a kernel follows it: "." stays, ".." goes up
// (never above the root), every other name is looked up exactly.
struct Located {
  NodePtr Parent;    // the directory holding the last name (null for the root, "." or "..")
  std::string Name;  // the last name
  NodePtr Node;      // the entry, or null when only the last name is missing
};

// 3 when a directory on the way is missing or is a file.
int Locate(std::string_view host, Located* at) {
  std::vector<std::string> parts = ExactComponents(host);
  std::vector<NodePtr> stack{Host().Root};
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    const bool last = i + 1 == parts.size();
    if (!stack.back()->Directory) return CodePathNotFound;
    if (part == "." || part == "..") {
      if (part == ".." && stack.size() > 1) stack.pop_back();
      continue;
    }
    auto it = stack.back()->Children.find(part);
    if (last) {
      at->Parent = stack.back();
      at->Name = part;
      at->Node = it == stack.back()->Children.end() ? nullptr : it->second;
      return 0;
    }
    if (it == stack.back()->Children.end()) return CodePathNotFound;
    stack.push_back(it->second);
  }
  at->Node = stack.back();
  return 0;
}

// The directory at host, or 3.
int LocateDirectory(std::string_view host, NodePtr* directory) {
  Located at;
  if (int code = Locate(host, &at); code != 0) return code;
  if (!at.Node || !at.Node->Directory) return CodePathNotFound;
  *directory = at.Node;
  return 0;
}

EntryKind KindOf(const Node& node) { return node.Directory ? EntryKind::Directory : EntryKind::File; }

// --- Handles. ---

NodePtr FileOf(HostHandle handle) {
  if (handle < HandleBase || handle >= HandleBase + SlotCount) return nullptr;
  return Host().Slots[handle - HandleBase];
}

int FreeSlot() {
  for (int i = 0; i < SlotCount; ++i)
    if (!Host().Slots[i]) return i;
  return -1;
}

// --- The volume's primitives. ---

void MemoryStartUp() {}

int MemoryStart(char drive, bool /*rooted*/, std::string* host) {
  if (drive != 0) return CodeInvalidDrive;
  *host = "/";
  return 0;
}

bool MemoryVariable(std::string_view name, std::string* host) {
  const auto found = Host().Variables.find(std::string(name));
  if (found == Host().Variables.end() || found->second.empty()) return false;
  *host = HostPathOf(ExactComponents(found->second));
  return true;
}

void MemoryJoin(std::string_view directory, std::string_view name, std::string* host) {
  host->assign(directory);
  if (host->empty() || host->back() != '/') host->push_back('/');
  host->append(name);
}

int MemoryList(std::string_view host, VolumeEntryVisitor visit, void* context) {
  NodePtr directory;
  if (int code = LocateDirectory(host, &directory); code != 0) return code;
  for (const auto& [name, child] : directory->Children)
    if (visit(context, VolumeEntry{name, KindOf(*child)})) break;
  return 0;
}

int MemoryStatus(std::string_view host, VolumeStatus* status) {
  Located at;
  if (int code = Locate(host, &at); code != 0) return code;
  if (!at.Node) return CodePathNotFound;
  status->Kind = KindOf(*at.Node);
  status->Target = status->Kind;
  status->LinkCount = at.Node->Links;
  return 0;
}

// As open(2) would: a full table (4) makes and empties nothing. The memory
// volume holds only plain files and directories; a file made after a model
// takes its owner, group and mode (an emptied one keeps its own).
int MemoryOpen(std::string_view host, OpenMode mode, HostHandle model, HostHandle* handle) {
  int slot = FreeSlot();
  if (slot < 0) return CodeTooManyOpenFiles;
  Located at;
  if (int code = Locate(host, &at); code != 0) return code;
  NodePtr file = at.Node;
  if (file && mode == OpenMode::Create) return CodeAccessDenied;  // as O_EXCL
  if (!file) {
    if (mode != OpenMode::Create) return CodeFileNotFound;
    file = NewNode();
    if (NodePtr like = FileOf(model)) {
      file->Owner = like->Owner;
      file->Group = like->Group;
      file->Mode = like->Mode;
    }
    at.Parent->Children[at.Name] = file;
  }
  if (file->Directory) return CodeAccessDenied;
  if (mode == OpenMode::Empty || mode == OpenMode::Create) {
    file->Bytes.clear();
    Written(*file);
  }
  Host().Slots[slot] = file;
  Host().ForReading[slot] = mode == OpenMode::ReadOnly;
  *handle = HandleBase + slot;
  return 0;
}

int MemoryRemove(std::string_view host) {
  Located at;
  if (int code = Locate(host, &at); code != 0) return code;
  if (!at.Node) return CodeFileNotFound;
  if (at.Node->Directory || !at.Parent) return CodeAccessDenied;
  --at.Node->Links;
  at.Parent->Children.erase(at.Name);
  return 0;
}

// True when node is directory or holds it somewhere below.
bool Holds(const NodePtr& node, const Node* directory) {
  if (node.get() == directory) return true;
  for (const auto& [name, child] : node->Children) {
    if (child->Directory && Holds(child, directory)) return true;
  }
  return false;
}

int MemoryRename(std::string_view from, std::string_view to) {
  Located source;
  if (int code = Locate(from, &source); code != 0) return code;
  if (!source.Node) return CodeFileNotFound;
  Located target;
  if (int code = Locate(to, &target); code != 0) return code;
  if (target.Node || !source.Parent || !target.Parent) return CodeAccessDenied;
  if (source.Node->Directory && Holds(source.Node, target.Parent.get())) return CodeAccessDenied;
  NodePtr node = source.Node;
  source.Parent->Children.erase(source.Name);
  target.Parent->Children[target.Name] = node;
  node->Changed = Tick();  // as Linux file systems stamp a renamed file
  return 0;
}

int MemoryReplace(std::string_view from, std::string_view to) {
  Located source;
  if (int code = Locate(from, &source); code != 0) return code;
  if (!source.Node) return CodeFileNotFound;
  Located target;
  if (int code = Locate(to, &target); code != 0) return code;
  if (source.Node->Directory || !source.Parent || !target.Parent) return CodeAccessDenied;
  if (target.Node && target.Node->Directory) return CodeAccessDenied;
  NodePtr node = source.Node;
  if (target.Node) --target.Node->Links;
  source.Parent->Children.erase(source.Name);
  target.Parent->Children[target.Name] = node;
  return 0;
}

// As mkdir then fchown and fchmod: the folder takes the access given as far
// as the running user may give it, x wherever r.
int MemoryMakeFolder(std::string_view host, const HostFileIdentity* access) {
  Located at;
  if (int code = Locate(host, &at); code != 0) return code;
  if (at.Node || !at.Parent) return CodeAccessDenied;
  NodePtr folder = NewDirectory();
  if (Host().RunningAsRoot) folder->Owner = access->Owner.Id;
  folder->Group = access->Group;
  if (access->HasMode) folder->Mode = (access->Mode & 0777) | ((access->Mode & 0444) >> 2);
  at.Parent->Children[at.Name] = folder;
  return 0;
}

int MemoryRemoveFolder(std::string_view host) {
  Located at;
  if (int code = Locate(host, &at); code != 0) return code;
  if (!at.Node) return CodeFileNotFound;
  if (!at.Node->Directory || !at.Parent || !at.Node->Children.empty()) return CodeAccessDenied;
  at.Parent->Children.erase(at.Name);
  return 0;
}

int MemoryRenameFolder(std::string_view from, std::string_view to) {
  Located source;
  if (int code = Locate(from, &source); code != 0) return code;
  if (!source.Node) return CodeFileNotFound;
  if (!source.Node->Directory) return CodeAccessDenied;
  return MemoryRename(from, to);
}

int MemoryLinkFile(std::string_view from, std::string_view to) {
  Located source;
  if (int code = Locate(from, &source); code != 0) return code;
  if (!source.Node) return CodeFileNotFound;
  if (source.Node->Directory) return CodeAccessDenied;
  Located target;
  if (int code = Locate(to, &target); code != 0) return code;
  if (target.Node || !target.Parent) return CodeAccessDenied;
  if (Host().LinksRefused) return CodeNotSameDevice;
  target.Parent->Children[target.Name] = source.Node;
  ++source.Node->Links;
  source.Node->Changed = Tick();
  return 0;
}

int MemoryFlushDirectory(std::string_view host) {
  NodePtr directory;
  return LocateDirectory(host, &directory);
}

int MemoryLockDirectory(std::string_view host, bool exclusive) {
  NodePtr node;
  if (int code = LocateDirectory(host, &node); code != 0) return code;
  const Node* directory = node.get();
  for (const DirectoryLock& lock : Host().Locks)
    if (!lock.Ours && lock.Directory == directory && (exclusive || lock.Exclusive)) return CodeAccessDenied;
  std::erase_if(Host().Locks, [&](const DirectoryLock& lock) { return lock.Ours && lock.Directory == directory; });
  Host().Locks.push_back({directory, exclusive, true, {}});
  return 0;
}

// The holder of another process's lock on the directory: an exclusive
// holder before a shared one.
int MemoryLockHolder(std::string_view host, HostLockHolder* holder) {
  *holder = HostLockHolder{};
  NodePtr node;
  if (int code = LocateDirectory(host, &node); code != 0) return code;
  for (bool exclusive : {true, false})
    for (const DirectoryLock& lock : Host().Locks)
      if (!lock.Ours && lock.Directory == node.get() && lock.Exclusive == exclusive && holder->Process == 0)
        *holder = lock.Holder;
  return 0;
}

// The exact path of node below the root, "/" separated, or false when it
// is not in the tree.
bool PathOfNode(const NodePtr& from, const Node* node, std::string* path) {
  if (from.get() == node) return true;
  for (const auto& [name, child] : from->Children) {
    if (!child->Directory) continue;
    std::string below;
    if (PathOfNode(child, node, &below)) {
      *path = "/" + name + below;
      return true;
    }
  }
  return false;
}

int MemoryDescribe(std::string_view host, HostDirectoryInfo* info) {
  NodePtr directory;
  if (int code = LocateDirectory(host, &directory); code != 0) return code;
  std::string path;
  (void)PathOfNode(Host().Root, directory.get(), &path);
  if (path.empty()) path.push_back('/');
  FillDirectoryInfo(info, 0, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(directory.get())), true, path);
  return 0;
}

int MemoryReadAt(HostHandle handle, int64_t position, void* buffer, int32_t count, int32_t* transferred) {
  *transferred = 0;
  NodePtr file = FileOf(handle);
  if (!file) return CodeFileNotOpen;
  if (count < 0 || position < 0) return CodeHardwareFailure;
  int64_t size = static_cast<int64_t>(file->Bytes.size());
  int64_t available = position >= size ? 0 : std::min<int64_t>(count, size - position);
  if (available > 0) std::copy_n(file->Bytes.data() + position, available, static_cast<char*>(buffer));
  *transferred = static_cast<int32_t>(available);
  return available == count ? 0 : CodeReadPastEnd;
}

int MemoryWriteAt(HostHandle handle, int64_t position, const void* buffer, int32_t count) {
  NodePtr file = FileOf(handle);
  if (!file) return CodeFileNotOpen;
  if (Host().ForReading[handle - HandleBase]) return CodeInvalidHandle;  // as write(2) on O_RDONLY: EBADF
  if (count < 0 || position < 0) return CodeHardwareFailure;
  int64_t end = position + count;
  int64_t limit = Host().FileSizeLimit;
  int64_t fits = count;
  if (limit >= 0 && end > limit) fits = position >= limit ? 0 : limit - position;
  if (fits > 0) {
    if (static_cast<int64_t>(file->Bytes.size()) < position + fits) {
      file->Bytes.resize(static_cast<size_t>(position + fits), '\0');
    }
    std::copy_n(static_cast<const char*>(buffer), fits, file->Bytes.data() + position);
    Written(*file);
  }
  return fits == count ? 0 : CodeDiskFull;
}

int MemorySizeOf(HostHandle handle, int64_t* size) {
  *size = 0;
  NodePtr file = FileOf(handle);
  if (!file) return CodeFileNotOpen;
  *size = static_cast<int64_t>(file->Bytes.size());
  return 0;
}

int MemoryFlushFile(HostHandle handle) { return FileOf(handle) ? 0 : CodeFileNotOpen; }

int MemoryClose(HostHandle handle) {
  if (!FileOf(handle)) return CodeFileNotOpen;
  Host().Slots[handle - HandleBase] = nullptr;
  Host().Leased[handle - HandleBase] = false;
  return 0;
}

void MemoryCloseAll() {
  for (NodePtr& slot : Host().Slots) slot = nullptr;
  Host().Leased = {};
  std::erase_if(Host().Locks, [](const DirectoryLock& lock) { return lock.Ours; });
}

void MemoryToday(HostDate* date) { *date = Host().Today; }

// The log as the real volumes keep it: a file made 0600 where missing, the
// line at its end; a folder is refused (this volume keeps no links or FIFOs).
int MemoryAppendToLog(std::string_view host, std::string_view line) {
  Located at;
  if (int code = Locate(host, &at); code != 0) return code;
  if (!at.Parent) return CodeAccessDenied;
  if (!at.Node) {
    at.Node = NewNode();
    at.Node->Mode = 0600;
    at.Parent->Children[at.Name] = at.Node;
  }
  if (at.Node->Directory) return CodeAccessDenied;
  at.Node->Bytes.append(line);
  Written(*at.Node);
  return 0;
}

void MemoryConsoleWrite(std::string_view bytes) { Host().Console.append(bytes); }

void MemoryFileSizeLimit(int64_t* limit) { *limit = Host().FileSizeLimit; }
// Its handles are bounded by its table alone.
void MemoryDescriptorRoom(int64_t* room) { *room = -1; }

void FillOwner(uint32_t id, bool root, HostOwner* owner) {
  *owner = HostOwner{};
  owner->Id = id;
  owner->Root = root;
  std::snprintf(owner->Name, sizeof owner->Name, "%u", static_cast<unsigned>(id));
}

HostStamp StampAt(int64_t nanoseconds) {
  // Coarse stamps step by two seconds, as FAT's.
  if (Host().CoarseStamps) nanoseconds -= nanoseconds % 2000000000;
  return HostStamp{nanoseconds / 1000000000, static_cast<int32_t>(nanoseconds % 1000000000)};
}

void FillIdentity(const Node& node, HostFileIdentity* identity) {
  identity->Size = static_cast<int64_t>(node.Bytes.size());
  identity->Modified = StampAt(node.Modified);
  identity->Changed = StampAt(node.Changed);
  identity->Device = 1;
  identity->Index = node.Index;
  identity->LinkCount = node.Links;
  identity->Kind = node.Directory ? HostEntryKind::Directory : HostEntryKind::File;
  FillOwner(node.Owner, node.Owner == 0, &identity->Owner);
  identity->Group = node.Group;
  identity->HasMode = true;
  identity->Mode = node.Mode;
  identity->CoarseStamps = Host().CoarseStamps;
  identity->LookedAt = HostStamp{Host().Clock / 1000000000, static_cast<int32_t>(Host().Clock % 1000000000)};
}

int MemoryIdentify(std::string_view host, HostFileIdentity* identity) {
  Located at;
  if (int code = Locate(host, &at); code != 0) return code;
  if (!at.Node) return CodePathNotFound;
  FillIdentity(*at.Node, identity);
  return 0;
}

int MemoryIdentifyOpen(HostHandle handle, HostFileIdentity* identity) {
  NodePtr file = FileOf(handle);
  if (!file) return CodeFileNotOpen;
  FillIdentity(*file, identity);
  return 0;
}

int MemorySpace(std::string_view host, HostSpace* space) {
  NodePtr directory;
  if (int code = LocateDirectory(host, &directory); code != 0) return code;
  *space = Host().Space;
  return 0;
}

// As fchown and fchmod would: root gives any owner; another user keeps the
// owner and gives the group and mode of a file of its own, and nothing of
// another's.
int MemoryGiveAccess(std::string_view host, const HostFileIdentity* access) {
  Located at;
  if (int code = Locate(host, &at); code != 0) return code;
  if (!at.Node) return CodeFileNotFound;
  if (at.Node->Directory) return CodeAccessDenied;
  if (Host().RunningAsRoot) at.Node->Owner = access->Owner.Id;
  else if (at.Node->Owner != Host().RunningUser) return 0;
  at.Node->Group = access->Group;
  if (access->HasMode) at.Node->Mode = access->Mode & 07777;
  return 0;
}

// A holder set up by a test is seen (as a look in /proc would see it); a
// volume that gives leases leases every other file.
int MemoryHoldOff(HostHandle handle, bool lease, HostHold* hold) {
  NodePtr file = FileOf(handle);
  if (!file) return CodeFileNotOpen;
  hold->SawEveryone = true;
  if (file->HeldElsewhere) {
    hold->Kind = HostHoldKind::ProcLook;
    hold->HeldElsewhere = true;
    hold->Holder = file->Holder;
    return 0;
  }
  if (!lease || !Host().GivesLeases) {
    hold->Kind = HostHoldKind::ProcLook;
    return 0;
  }
  hold->Kind = HostHoldKind::Lease;
  file->OpenedElsewhere = false;
  Host().Leased[handle - HandleBase] = true;
  return 0;
}

bool MemoryOpenedElsewhere(HostHandle handle) {
  NodePtr file = FileOf(handle);
  return file && Host().Leased[handle - HandleBase] && file->OpenedElsewhere;
}

void MemoryRunningUser(HostUser* user) { FillOwner(Host().RunningUser, Host().RunningAsRoot, &user->User); }

constexpr Volume Memory{
    .ReadAt = MemoryReadAt,
    .WriteAt = MemoryWriteAt,
    .SizeOf = MemorySizeOf,
    .FlushFile = MemoryFlushFile,
    .Close = MemoryClose,
    .Rename = MemoryRename,
    .Replace = MemoryReplace,
    .FlushDirectory = MemoryFlushDirectory,
    .CloseAll = MemoryCloseAll,
    .Today = MemoryToday,
    .ConsoleWrite = MemoryConsoleWrite,
    .LockDirectory = MemoryLockDirectory,
    .LockHolder = MemoryLockHolder,
    .IdentityOf = MemoryIdentify,
    .IdentityOfHandle = MemoryIdentifyOpen,
    .SpaceOf = MemorySpace,
    .RunningUser = MemoryRunningUser,
    .AppendToLog = MemoryAppendToLog,
    .GiveAccess = MemoryGiveAccess,
    .HoldOff = MemoryHoldOff,
    .OpenedElsewhere = MemoryOpenedElsewhere,
    .MakeFolder = MemoryMakeFolder,
    .RemoveFolder = MemoryRemoveFolder,
    .RenameFolder = MemoryRenameFolder,
    .LinkFile = MemoryLinkFile,
    .StartUp = MemoryStartUp,
    .Start = MemoryStart,
    .Variable = MemoryVariable,
    .Join = MemoryJoin,
    .List = MemoryList,
    .Status = MemoryStatus,
    .Open = MemoryOpen,
    .Remove = MemoryRemove,
    .Describe = MemoryDescribe,
    .FileSizeLimit = MemoryFileSizeLimit,
    .DescriptorRoom = MemoryDescriptorRoom,
};
KESTRUM_EVERY_ENTRY(Memory);

}  // namespace

const Volume& MemoryVolume() { return Memory; }
const HostServices& MemoryVolumeServices() { return ServicesOver<MemoryVolume>(); }

void MemoryVolumeReset() {
  State& host = Host();
  host.Locks.clear();
  host.Clock = StartOfClock;
  host.NextIndex = 1;
  host.CoarseStamps = false;
  host.Space = HostSpace{int64_t{1} << 40, 4096};
  host.RunningUser = DefaultUser;
  host.RunningAsRoot = false;
  host.LinksRefused = false;
  host.Root = NewDirectory();
  host.Variables.clear();
  for (NodePtr& slot : host.Slots) slot = nullptr;
  host.Leased = {};
  host.GivesLeases = false;
  host.Console.clear();
  host.Today = HostDate{2026, 1, 1};
  host.FileSizeLimit = -1;
}

bool MemoryVolumeAddDirectory(std::string_view path) {
  std::vector<std::string> parts = ExactComponents(path);
  return MakeDirectories(parts, parts.size()) != nullptr;
}

bool MemoryVolumePutFile(std::string_view path, std::string_view bytes) {
  std::vector<std::string> parts = ExactComponents(path);
  if (parts.empty()) return false;
  NodePtr parent = MakeDirectories(parts, parts.size() - 1);
  if (!parent) return false;
  NodePtr& file = parent->Children[parts.back()];
  if (!file) file = NewNode();
  if (file->Directory) return false;
  file->Bytes.assign(bytes);
  Written(*file);
  return true;
}

std::optional<std::string> MemoryVolumeFileBytes(std::string_view path) {
  NodePtr node = ExactNode(path);
  if (!node || node->Directory) return std::nullopt;
  return node->Bytes;
}

bool MemoryVolumeIsDirectory(std::string_view path) {
  NodePtr node = ExactNode(path);
  return node && node->Directory;
}

std::vector<std::string> MemoryVolumeList(std::string_view directory) {
  std::vector<std::string> names;
  NodePtr node = ExactNode(directory);
  if (!node || !node->Directory) return names;
  for (const auto& [name, child] : node->Children) names.push_back(name);
  return names;
}

void MemoryVolumeMapDrive(char letter, std::string_view directory) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return;
  Host().Variables[DriveVariable(letter)] = std::string(directory);
}

std::string MemoryVolumeConsole() { return Host().Console; }
void MemoryVolumeClearConsole() { Host().Console.clear(); }
void MemoryVolumeSetToday(HostDate date) { Host().Today = date; }

int MemoryVolumeOpenHandleCount() {
  int count = 0;
  for (const NodePtr& slot : Host().Slots) count += slot ? 1 : 0;
  return count;
}

void MemoryVolumeSetFileSizeLimit(int64_t limit) { Host().FileSizeLimit = limit; }

bool MemoryVolumeLockElsewhere(std::string_view path, bool exclusive, const HostLockHolder& holder) {
  NodePtr node = ExactNode(path);
  if (!node || !node->Directory) return false;
  Host().Locks.push_back({node.get(), exclusive, false, holder});
  return true;
}

void MemoryVolumeGiveLeases(bool gives) { Host().GivesLeases = gives; }

bool MemoryVolumeHoldElsewhere(std::string_view path, const HostLockHolder& holder) {
  NodePtr node = ExactNode(path);
  if (!node || node->Directory) return false;
  node->HeldElsewhere = true;
  node->Holder = holder;
  return true;
}

bool MemoryVolumeOpenElsewhere(std::string_view path) {
  NodePtr node = ExactNode(path);
  if (!node || node->Directory) return false;
  node->OpenedElsewhere = true;
  return true;
}

int MemoryVolumeOwnLockCount() {
  int count = 0;
  for (const DirectoryLock& lock : Host().Locks) count += lock.Ours ? 1 : 0;
  return count;
}

void MemoryVolumeAdvanceClock(int64_t nanoseconds) { Host().Clock += nanoseconds; }

void MemoryVolumeSetCoarseStamps(bool coarse) { Host().CoarseStamps = coarse; }

bool MemoryVolumeSetAccess(std::string_view path, uint32_t owner, uint32_t group, uint32_t mode) {
  NodePtr node = ExactNode(path);
  if (!node) return false;
  node->Owner = owner;
  node->Group = group;
  node->Mode = mode & 07777;
  node->Changed = Tick();
  return true;
}

bool MemoryVolumeOverwrite(std::string_view path, size_t offset, std::string_view bytes, bool stamped) {
  NodePtr node = ExactNode(path);
  if (!node || node->Directory) return false;
  if (node->Bytes.size() < offset + bytes.size()) node->Bytes.resize(offset + bytes.size(), '\0');
  bytes.copy(node->Bytes.data() + offset, bytes.size());
  if (stamped) Written(*node);
  return true;
}

void MemoryVolumeSetSpace(int64_t available, int64_t blockSize) { Host().Space = HostSpace{available, blockSize}; }

void MemoryVolumeRefuseLinks(bool refused) { Host().LinksRefused = refused; }

void MemoryVolumeSetRunningUser(uint32_t user, bool root) {
  Host().RunningUser = user;
  Host().RunningAsRoot = root;
}
