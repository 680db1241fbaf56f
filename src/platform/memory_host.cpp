/*
 * Keeps a whole file tree, its open handles, directory locks, a console and a date in one
 * process-wide State, and serves them through the host table Memory in place of a disk. Most
 * services parse a DOS path, walk it from the root or a mapped drive's directory matching
 * components without regard to case, and resolve it to a parent, a spelling and a node, on which
 * open, create, delete and rename then act. A handle is a slot holding a shared pointer to a file
 * node, so the file stays readable through it after its name is deleted or renamed. The MemoryHost
 * functions outside the table build and inspect the tree by exact spelling, map drives, set the
 * date and a file-size limit, and plant locks of another process; MemoryHostReset empties all of
 * it between tests.
 */
#include "platform/memory_host.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>

#include "platform/dos_names.h"

namespace {

// One type for files and directories: Directory chooses whether Bytes or Children counts. Children
// is a std::map, so every listing and every match search runs in byte order of the exact
// spellings.
struct Node {
  bool Directory = false;
  std::string Bytes;                                     // a file's contents
  std::map<std::string, std::shared_ptr<Node>> Children;  // a directory's entries, by exact spelling
};

using NodePtr = std::shared_ptr<Node>;

// Handles run from 5 to 254; anything outside that range names no file.
constexpr int HandleBase = 5;  // as the real host: the first DOS user handle
// With all 250 slots taken, the next open or create fails with 4.
constexpr int SlotCount = 250;

// A directory lock: held by this process (through the service) or, set up
// by a test, by another one.
struct DirectoryLock {
  // Compared by address only, so it stays valid just while the node stays in the tree.
  const Node* Directory = nullptr;
  bool Exclusive = false;
  bool Ours = false;
};

// A slot holding null is free. An empty Drives entry is an unmapped drive, indexed by letter minus
// 'A'. A negative FileSizeLimit means no limit.
struct State {
  std::vector<DirectoryLock> Locks;
  NodePtr Root;
  std::array<std::string, 26> Drives;
  std::array<NodePtr, SlotCount> Slots;
  std::string Console;
  HostDate Today{2026, 1, 1};
  int64_t FileSizeLimit = -1;
};

NodePtr NewDirectory() {
  auto node = std::make_shared<Node>();
  node->Directory = true;
  return node;
}

// Made on the first call, with an empty root directory.
State& Host() {
  static State state = [] {
    State s;
    s.Root = NewDirectory();
    return s;
  }();
  return state;
}

// --- Set-up paths (exact spelling). ---

std::vector<std::string> ExactComponents(std::string_view path) {
  // The DOS parser splits at both separators and drops empty components; a
  // leading "X:" is not expected in a set-up path and stays a component.
  std::vector<std::string> parts;
  // Example: "\\A//b\\" gives {"A", "b"}, and "C:\\x" gives {"C:", "x"}.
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
  // Matches exact spelling only. An empty path gives the root, and a file in the middle of the
  // path gives null.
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
  // Directories that already exist are kept. operator[] inserts an empty pointer that is filled
  // straight away with a new directory.
  NodePtr node = Host().Root;
  for (size_t i = 0; i < count; ++i) {
    NodePtr& child = node->Children[parts[i]];
    if (!child) child = NewDirectory();
    if (!child->Directory) return nullptr;
    node = child;
  }
  return node;
}

// --- DOS paths (the rules of host.h). ---

// The one child of directory matching name without regard to case: 0 and
// *found set, 2 when none, 5 when two or more.
int FindChild(const Node& directory, std::string_view name, std::string* found) {
  // Every child is checked even after a match, so that a second match is noticed. Example: with
  // "Data" and "DATA" present, "data" gives 5.
  int matches = 0;
  for (const auto& [spelling, node] : directory.Children) {
    if (SameNameIgnoringCase(spelling, name)) {
      if (++matches == 1) *found = spelling;
    }
  }
  if (matches == 0) return CodeFileNotFound;
  return matches == 1 ? 0 : CodeAccessDenied;
}

// Walks from the starting directory through parts[0..count). The stack holds
// the directories from the root down, so that ".." can go back up (never
// above the root, as on POSIX).
int Walk(const DosPath& path, size_t count, std::vector<NodePtr>* stack) {
  // A path without a drive starts at the root. A drive's mapped directory is followed by exact
  // spelling, and a mapping to a missing directory gives 3. The stack then holds the mapped
  // directory's ancestors too, so ".." pops only while more than the root is left.
  stack->assign(1, Host().Root);
  if (path.HasDrive) {
    const std::string& mapped = Host().Drives[path.Drive - 'A'];
    if (mapped.empty()) return CodeInvalidDrive;
    for (const std::string& part : ExactComponents(mapped)) {
      auto it = stack->back()->Children.find(part);
      if (it == stack->back()->Children.end() || !it->second->Directory) return CodePathNotFound;
      stack->push_back(it->second);
    }
  }
  for (size_t i = 0; i < count; ++i) {
    const std::string& part = path.Components[i];
    if (part == ".") continue;
    if (part == "..") {
      if (stack->size() > 1) stack->pop_back();
      continue;
    }
    std::string found;
    int code = FindChild(*stack->back(), part, &found);
    // A missing directory component is 3, not 2, and so is a file standing where a directory is
    // needed. An ambiguous one keeps its 5.
    if (code == CodeFileNotFound) return CodePathNotFound;
    if (code != 0) return code;
    // found came from this map, so the lookup inserts nothing.
    NodePtr child = stack->back()->Children[found];
    if (!child->Directory) return CodePathNotFound;
    stack->push_back(child);
  }
  return 0;
}

// Parent stays null both for a path without components and for a dot name, so users check HasName,
// Node or DotName before they touch it.
struct Resolved {
  NodePtr Parent;        // the directory holding the name (null without a name)
  std::string Name;      // the existing spelling, or as spelt when missing
  NodePtr Node;          // the entry, or null when missing
  bool HasName = false;  // false for a path with no components
  bool DotName = false;  // the last component is "." or ".."
};

// With no components, Node is the starting directory. A missing last name still gives 0, with Node
// null and Name spelt as the caller wrote it, so a create uses that spelling. Example:
// "X:\\Sub\\file.txt" with X mapped to "/data" walks data, then Sub in any case, then looks for
// file.txt.
int Resolve(std::string_view text, Resolved* resolved) {
  DosPath path = ParseDosPath(text);
  std::vector<NodePtr> stack;
  if (path.Components.empty()) {
    if (int code = Walk(path, 0, &stack); code != 0) return code;
    resolved->Node = stack.back();
    return 0;
  }
  size_t last = path.Components.size() - 1;
  if (int code = Walk(path, last, &stack); code != 0) return code;
  resolved->HasName = true;
  const std::string& name = path.Components[last];
  if (IsDotName(name)) {
    resolved->DotName = true;
    if (name == ".." && stack.size() > 1) stack.pop_back();
    resolved->Node = stack.back();
    resolved->Name = name;
    return 0;
  }
  resolved->Parent = stack.back();
  std::string found;
  int code = FindChild(*resolved->Parent, name, &found);
  if (code == CodeFileNotFound) {
    resolved->Name = name;
    return 0;
  }
  if (code != 0) return code;
  resolved->Name = found;
  resolved->Node = resolved->Parent->Children[found];
  return 0;
}

// --- Handles. ---

NodePtr FileOf(HostHandle handle) {
  // NoHostHandle (-1), other values out of range and free slots all give null.
  if (handle < HandleBase || handle >= HandleBase + SlotCount) return nullptr;
  return Host().Slots[handle - HandleBase];
}

// Takes the lowest free slot, so closing handle 5 makes the next open get 5 again. One node may
// fill several slots, and each of those handles sees the writes of the others.
int TakeSlot(const NodePtr& file, HostHandle* handle) {
  for (int i = 0; i < SlotCount; ++i) {
    if (!Host().Slots[i]) {
      Host().Slots[i] = file;
      *handle = HandleBase + i;
      return 0;
    }
  }
  return CodeTooManyOpenFiles;
}

// --- Services. ---

int MemoryOpenExisting(std::string_view path, HostHandle* handle) {
  Resolved resolved;
  if (int code = Resolve(path, &resolved); code != 0) return code;
  // A path with no components gives 2 when the text is empty, otherwise 5 (as for "\\" or "X:").
  if (!resolved.HasName) return path.empty() ? CodeFileNotFound : CodeAccessDenied;
  if (!resolved.Node) return CodeFileNotFound;
  if (resolved.Node->Directory) return CodeAccessDenied;
  return TakeSlot(resolved.Node, handle);
}

// An existing file is emptied only after a slot is found, and a new file is put in its directory
// only after a slot is found, so a full table (4) changes nothing.
int MemoryCreateEmpty(std::string_view path, HostHandle* handle) {
  Resolved resolved;
  if (int code = Resolve(path, &resolved); code != 0) return code;
  if (!resolved.HasName) return path.empty() ? CodeFileNotFound : CodeAccessDenied;
  if (resolved.Node) {
    if (resolved.Node->Directory) return CodeAccessDenied;
    if (int code = TakeSlot(resolved.Node, handle); code != 0) return code;
    resolved.Node->Bytes.clear();
    return 0;
  }
  auto file = std::make_shared<Node>();
  if (int code = TakeSlot(file, handle); code != 0) return code;
  resolved.Parent->Children[resolved.Name] = file;
  return 0;
}

// Copies what lies between position and the end of the file. Example: 8 bytes asked at 6 of a
// 10-byte file copies 4, sets transferred to 4 and gives 100. A read of 0 bytes gives 0 at any
// position.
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

// Writing past the end pads the gap with zero bytes. With a limit, the part below it is still
// written. Example: limit 100 and 30 bytes at 80 writes bytes 80 to 99 and gives 101; a write at
// 150 writes nothing and gives 101.
int MemoryWriteAt(HostHandle handle, int64_t position, const void* buffer, int32_t count) {
  NodePtr file = FileOf(handle);
  if (!file) return CodeFileNotOpen;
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

// Nothing is held back here, so only the handle is checked.
int MemoryFlushFile(HostHandle handle) { return FileOf(handle) ? 0 : CodeFileNotOpen; }

// Only the slot is cleared; the node lives on while the tree or another slot holds it.
int MemoryClose(HostHandle handle) {
  if (!FileOf(handle)) return CodeFileNotOpen;
  Host().Slots[handle - HandleBase] = nullptr;
  return 0;
}

// Open handles keep the erased node, so reads and writes through them still work. A directory or a
// dot name gives 5.
int MemoryDelete(std::string_view path) {
  Resolved resolved;
  if (int code = Resolve(path, &resolved); code != 0) return code;
  if (!resolved.HasName) return path.empty() ? CodeFileNotFound : CodeAccessDenied;
  if (!resolved.Node) return CodeFileNotFound;
  if (resolved.Node->Directory) return CodeAccessDenied;
  resolved.Parent->Children.erase(resolved.Name);
  return 0;
}

// True when node is directory or holds it somewhere below.
bool Holds(const NodePtr& node, const Node* directory) {
  // Keeps a directory from being moved into itself. Example: renaming "\\A" to "\\A\\B\\C" finds B
  // below A and gives 5.
  if (node.get() == directory) return true;
  for (const auto& [name, child] : node->Children) {
    if (child->Directory && Holds(child, directory)) return true;
  }
  return false;
}

// The target must not exist, even as the same entry: renaming "a" to "A" finds "a" without regard
// to case and gives 5. Files and directories are both moved, and source and target may lie under
// different drives.
int MemoryRename(std::string_view from, std::string_view to) {
  Resolved source;
  if (int code = Resolve(from, &source); code != 0) return code;
  if (!source.HasName) return from.empty() ? CodeFileNotFound : CodeAccessDenied;
  if (!source.Node) return CodeFileNotFound;
  if (source.DotName) return CodeAccessDenied;
  Resolved target;
  if (int code = Resolve(to, &target); code != 0) return code;
  if (!target.HasName || target.Node) return CodeAccessDenied;
  if (source.Node->Directory && Holds(source.Node, target.Parent.get())) return CodeAccessDenied;
  NodePtr node = source.Node;
  source.Parent->Children.erase(source.Name);
  target.Parent->Children[target.Name] = node;
  return 0;
}

// Checks only that the directories before the last component exist; the last component is not
// looked up. Example: "\\A\\B" walks A only.
int MemoryFlushDirectory(std::string_view text) {
  DosPath path = ParseDosPath(text);
  std::vector<NodePtr> stack;
  size_t count = path.Components.empty() ? 0 : path.Components.size() - 1;
  return Walk(path, count, &stack);
}

// Says only whether some entry of the directory matches the last component, tried against each
// exact spelling in map order, and gives no name back. An unmapped drive is found before the walk,
// and a pattern ending in a separator gives 3.
int MemoryFindFirst(std::string_view text) {
  if (text.empty()) return CodeFileNotFound;
  DosPath path = ParseDosPath(text);
  if (path.HasDrive && Host().Drives[path.Drive - 'A'].empty()) return CodeInvalidDrive;
  if (path.Components.empty() || path.EndsWithSeparator) return CodePathNotFound;
  std::vector<NodePtr> stack;
  if (int code = Walk(path, path.Components.size() - 1, &stack); code != 0) return code;
  const std::string& pattern = path.Components.back();
  for (const auto& [name, node] : stack.back()->Children) {
    if (WildcardMatch(pattern, name)) return 0;
  }
  return CodeNoMoreFiles;
}

// Locks planted by MemoryHostLockElsewhere stay in place.
void MemoryCloseAll() {
  for (NodePtr& slot : Host().Slots) slot = nullptr;
  std::erase_if(Host().Locks, [](const DirectoryLock& lock) { return lock.Ours; });
}

// The directory a path names, or the code of why there is none (3 when it
// is missing or is a file).
int DirectoryNamed(std::string_view path, const Node** directory) {
  // A missing name or a file gives 3. "." and ".." name directories here.
  Resolved resolved;
  if (int code = Resolve(path, &resolved); code != 0) return code;
  if (!resolved.Node || !resolved.Node->Directory) return CodePathNotFound;
  *directory = resolved.Node.get();
  return 0;
}

// Another process's lock conflicts when either lock is exclusive, so two shared locks can be held
// together. This process's earlier lock on the same directory is replaced, so a second call
// changes the mode instead of adding a lock.
int MemoryLockDirectory(std::string_view path, bool exclusive) {
  const Node* directory = nullptr;
  if (int code = DirectoryNamed(path, &directory); code != 0) return code;
  for (const DirectoryLock& lock : Host().Locks)
    if (!lock.Ours && lock.Directory == directory && (exclusive || lock.Exclusive)) return CodeAccessDenied;
  std::erase_if(Host().Locks, [&](const DirectoryLock& lock) { return lock.Ours && lock.Directory == directory; });
  Host().Locks.push_back({directory, exclusive, true});
  return 0;
}

void MemoryToday(HostDate* date) { *date = Host().Today; }

void MemoryConsoleWrite(std::string_view bytes) { Host().Console.append(bytes); }

// The exact path of node below the root, "/" separated, or false when it
// is not in the tree.
bool PathOfNode(const NodePtr& from, const Node* node, std::string* path) {
  // Searches the whole tree depth first, by address. Example: B inside A gives "/A/B". The root
  // itself gives an empty string.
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

// Every component must be a directory, so a missing last one gives 3 as well. Identity is the
// node's address, so it is the same for every spelling of one directory. HostPath is cut to 1023
// bytes plus its terminator. A null visit only fills info.
int MemoryListDirectory(std::string_view text, HostDirectoryInfo* info, HostEntryVisitor visit, void* context) {
  DosPath path = ParseDosPath(text);
  std::vector<NodePtr> stack;
  if (int code = Walk(path, path.Components.size(), &stack); code != 0) return code;
  const NodePtr& directory = stack.back();
  info->Identity = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(directory.get()));
  info->Writable = true;
  std::string host;
  (void)PathOfNode(Host().Root, directory.get(), &host);
  if (host.empty()) host.push_back('/');
  const size_t length = std::min(host.size(), sizeof info->HostPath - 1);
  std::copy_n(host.data(), length, info->HostPath);
  info->HostPath[length] = '\0';
  if (visit != nullptr)
    for (const auto& [name, child] : directory->Children) visit(context, name, child->Directory);
  return 0;
}

// The directory is walked without regard to case, but name must match its exact spelling. A
// missing name gives 2 and a directory gives 5.
int MemoryOpenReadOnly(std::string_view directory, std::string_view name, HostHandle* handle) {
  DosPath path = ParseDosPath(directory);
  std::vector<NodePtr> stack;
  if (int code = Walk(path, path.Components.size(), &stack); code != 0) return code;
  auto it = stack.back()->Children.find(std::string(name));
  if (it == stack.back()->Children.end()) return CodeFileNotFound;
  if (it->second->Directory) return CodeAccessDenied;
  return TakeSlot(it->second, handle);
}

void MemoryFileSizeLimit(int64_t* limit) { *limit = Host().FileSizeLimit; }

const HostServices Memory{MemoryOpenExisting, MemoryCreateEmpty, MemoryReadAt,         MemoryWriteAt,
                          MemorySizeOf,       MemoryFlushFile,   MemoryClose,          MemoryDelete,
                          MemoryRename,       MemoryFlushDirectory, MemoryFindFirst,   MemoryCloseAll,
                          MemoryToday,        MemoryConsoleWrite, MemoryLockDirectory,
                          MemoryListDirectory, MemoryOpenReadOnly,
                          MemoryFileSizeLimit};

}  // namespace

const HostServices& MemoryHostServices() { return Memory; }

// Locks of both kinds go, and the new root drops every earlier node that no slot still holds;
// since the slots are cleared too, none is left.
void MemoryHostReset() {
  State& host = Host();
  host.Locks.clear();
  host.Root = NewDirectory();
  for (std::string& drive : host.Drives) drive.clear();
  for (NodePtr& slot : host.Slots) slot = nullptr;
  host.Console.clear();
  host.Today = HostDate{2026, 1, 1};
  host.FileSizeLimit = -1;
}

// Missing parents are made. A file in the way gives false, and an empty path gives true for the
// root.
bool MemoryHostAddDirectory(std::string_view path) {
  std::vector<std::string> parts = ExactComponents(path);
  return MakeDirectories(parts, parts.size()) != nullptr;
}

// Replaces the contents of an existing file. An empty path, a directory with that name, or a file
// in the way of a parent gives false.
bool MemoryHostPutFile(std::string_view path, std::string_view bytes) {
  std::vector<std::string> parts = ExactComponents(path);
  if (parts.empty()) return false;
  NodePtr parent = MakeDirectories(parts, parts.size() - 1);
  if (!parent) return false;
  NodePtr& file = parent->Children[parts.back()];
  if (!file) file = std::make_shared<Node>();
  if (file->Directory) return false;
  file->Bytes.assign(bytes);
  return true;
}

// Gives a copy; a missing path or a directory gives nullopt.
std::optional<std::string> MemoryHostFileBytes(std::string_view path) {
  NodePtr node = ExactNode(path);
  if (!node || node->Directory) return std::nullopt;
  return node->Bytes;
}

bool MemoryHostIsDirectory(std::string_view path) {
  NodePtr node = ExactNode(path);
  return node && node->Directory;
}

std::vector<std::string> MemoryHostList(std::string_view directory) {
  std::vector<std::string> names;
  NodePtr node = ExactNode(directory);
  if (!node || !node->Directory) return names;
  for (const auto& [name, child] : node->Children) names.push_back(name);
  return names;
}

// Lower-case letters are folded to upper case, and any other character is ignored. The directory
// is looked up on each walk, so it may be mapped before it exists; paths under it give 3 until it
// does.
void MemoryHostMapDrive(char letter, std::string_view directory) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return;
  Host().Drives[letter - 'A'] = std::string(directory);
}

std::string MemoryHostConsole() { return Host().Console; }
void MemoryHostClearConsole() { Host().Console.clear(); }
void MemoryHostSetToday(HostDate date) { Host().Today = date; }

int MemoryHostOpenHandleCount() {
  int count = 0;
  for (const NodePtr& slot : Host().Slots) count += slot ? 1 : 0;
  return count;
}

// A negative limit switches the limit off; 0 makes every write of one byte or more give 101.
void MemoryHostSetFileSizeLimit(int64_t limit) { Host().FileSizeLimit = limit; }

// Exact spelling, directories only. The lock stays through MemoryCloseAll until MemoryHostReset.
bool MemoryHostLockElsewhere(std::string_view path, bool exclusive) {
  NodePtr node = ExactNode(path);
  if (!node || !node->Directory) return false;
  Host().Locks.push_back({node.get(), exclusive, false});
  return true;
}

int MemoryHostOwnLockCount() {
  int count = 0;
  for (const DirectoryLock& lock : Host().Locks) count += lock.Ours ? 1 : 0;
  return count;
}
