#include "platform/dos/namespace.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/dos/directory_index.h"
#include "platform/dos/dos_names.h"

namespace {

// ---------------------------------------------------------------------------
// Walking a path.

// A DOS path taken apart, with the host directory it starts from.
struct SplitPath {
  std::string start;
  std::vector<std::string> components;
  bool endsWithSeparator = false;
  // The path starts at a root: a drive's (with or without a separator after
  // the letter, a drive having no current directory of its own) or the file
  // system's. DOS keeps X:\.. at X:\, so no ".." leads above it.
  bool fromRoot = false;
};

// Where a path starts: a drive letter maps to the host directory its
// variable names; a letter no variable maps, and a path without one, start
// where the volume says.
int StartOf(const Volume& volume, const DosPath& path, std::string* host) {
  if (path.HasDrive && volume.Variable(DriveVariable(path.Drive), host)) return 0;
  return volume.Start(path.HasDrive ? path.Drive : 0, path.Rooted, host);
}

// 15 for an unmapped drive.
int Split(const Volume& volume, std::string_view path, SplitPath* split) {
  DosPath parsed = ParseDosPath(path);
  if (int code = StartOf(volume, parsed, &split->start); code != 0) return code;
  split->components = std::move(parsed.Components);
  split->endsWithSeparator = parsed.EndsWithSeparator;
  split->fromRoot = parsed.HasDrive || parsed.Rooted;
  return 0;
}

std::string Joined(const Volume& volume, std::string_view directory, std::string_view name) {
  std::string host;
  volume.Join(directory, name, &host);
  return host;
}

// The entries of one directory read that match a name without regard to case.
struct Matches {
  std::string_view name;
  int count = 0;
  std::string first;  // the first match's own spelling
  bool faithful = true;
};

bool CountMatch(void* context, const VolumeEntry& entry) {
  auto* matches = static_cast<Matches*>(context);
  if (SameNameIgnoringCase(entry.Name, matches->name) && ++matches->count == 1) {
    matches->first.assign(entry.Name);
    matches->faithful = entry.Faithful;
  }
  return false;
}

// Finds the one entry of directory whose name matches name without regard to
// case, in a fresh read. Returns 0 and sets *found to its spelling, or 2 when
// none matches, 5 when two or more match (or the one match cannot be named by
// its bytes), or the code of a directory that cannot be read (3 when it does
// not exist or is not a directory).
int FindEntry(const Volume& volume, const std::string& directory, std::string_view name, std::string* found) {
  Matches matches;
  matches.name = name;
  if (int code = volume.List(directory, CountMatch, &matches); code != 0) return code;
  if (matches.count == 0) return CodeFileNotFound;
  if (matches.count > 1 || !matches.faithful) return CodeAccessDenied;
  *found = std::move(matches.first);
  return 0;
}

// The directory index (directory_index.h) is on once HostStartUp has run:
// the directories on the way to a name, and the directory a search looks in,
// are read once per run. The name a file operation acts on is still looked
// up in a fresh read of its directory, so that what the run creates, empties,
// deletes or renames is decided on what the disk holds at that moment. A
// file created, deleted, linked or renamed drops the directories it changed
// (the one that held it and the one that holds it), found by identity, for a
// directory may be held under more than one path; a folder removed or
// renamed, an entry other than a plain file deleted or renamed, or a
// directory whose identity the volume cannot tell, drops the whole index (a
// folder's paths change below it, and a link may stand for a directory). A
// directory holding a name that does not give back its entry is not indexed:
// a spelling found in the index must open the entry it came from.

struct Feed {
  bool fits = true;
  bool faithful = true;
};

bool FeedIndex(void* context, const VolumeEntry& entry) {
  auto* feed = static_cast<Feed*>(context);
  if (!entry.Faithful) {
    feed->faithful = false;
    return true;
  }
  if (!AddIndexedName(entry.Name)) {
    feed->fits = false;
    return true;
  }
  return false;
}

// The directory's number in the index, reading it in when it is not held
// yet. -1 when the index is off or does not hold the directory (it did not
// fit in the room left, or holds a name that does not give back its entry):
// the caller then reads the directory itself, as without the index. *code
// is set when the directory cannot be read.
int IndexedDirectory(const Volume& volume, const std::string& directory, int* code) {
  *code = 0;
  if (!DirectoryIndexIsOn()) return -1;
  if (int held = FindIndexedDirectory(directory); held >= 0) return held;
  if (!BeginIndexedDirectory(directory)) return -1;
  Feed feed;
  *code = volume.List(directory, FeedIndex, &feed);
  if (*code != 0 || !feed.fits || !feed.faithful) {
    AbandonIndexedDirectory();
    return -1;
  }
  const int held = EndIndexedDirectory();
  VolumeStatus status;
  if (held >= 0 && volume.Status(directory, &status) == 0) NoteIndexedIdentity(held, status.Identity);
  return held;
}

// FindEntry, answered from the index when it holds the directory.
int FindIndexedEntry(const Volume& volume, const std::string& directory, std::string_view name, std::string* found) {
  int code = 0;
  int held = IndexedDirectory(volume, directory, &code);
  if (code != 0) return code;
  if (held < 0) return FindEntry(volume, directory, name, found);
  std::string_view spelling;
  int matches = CountIndexedMatches(held, name, &spelling);
  if (matches == 0) return CodeFileNotFound;
  if (matches > 1) return CodeAccessDenied;
  found->assign(spelling);
  return 0;
}

// Called before the run itself adds, removes or renames a plain file in
// the directory (its host path): forgets that directory, by its identity.
void DirectoryChanges(const Volume& volume, const std::string& directory) {
  VolumeStatus status;
  ForgetIndexedDirectoriesOf(volume.Status(directory, &status) == 0 ? status.Identity : 0);
}

// Called before the run itself removes or renames a folder, or an entry
// that may stand for one.
void DirectoriesChange() { ForgetIndexedDirectories(); }

// Whether the entry at host is a plain file (not a link, whatever it leads to).
bool IsPlainFile(const Volume& volume, const std::string& host) {
  VolumeStatus status;
  return volume.Status(host, &status) == 0 && status.Kind == EntryKind::File;
}

// Walks the directory components (the first count) from the starting
// directory. Returns 0 with *directory set to the host path of the directory
// that holds the next component; 3 for a missing component, 5 ambiguous.
// "." stays and ".." goes back to the directory the walk came from, as DOS
// takes them, by the path's text; at the start ".." stays at a root (a
// drive's root above all: nothing outside the directory a drive stands for
// is reached through it) and leaves the current directory as the host does.
int WalkDirectories(const Volume& volume, const SplitPath& split, size_t count, std::string* directory) {
  std::string current = split.start;
  std::vector<size_t> walkedFrom;  // the length of current before each step down
  for (size_t i = 0; i < count; ++i) {
    const std::string& component = split.components[i];
    if (component == ".") continue;
    if (component == "..") {
      if (!walkedFrom.empty()) {
        current.resize(walkedFrom.back());
        walkedFrom.pop_back();
      } else if (!split.fromRoot) {
        current = Joined(volume, current, component);
      }
      continue;
    }
    std::string found;
    int code = FindIndexedEntry(volume, current, component, &found);
    if (code == CodeFileNotFound) return CodePathNotFound;
    if (code != 0) return code;
    walkedFrom.push_back(current.size());
    current = Joined(volume, current, found);
  }
  *directory = std::move(current);
  return 0;
}

// Walks every component of path as a directory; *directory is its host path.
int WalkWholePath(const Volume& volume, std::string_view path, std::string* directory) {
  SplitPath split;
  if (int code = Split(volume, path, &split); code != 0) return code;
  if (int code = WalkDirectories(volume, split, split.components.size(), directory); code != 0) return code;
  VolumeStatus status;
  if (int code = volume.Status(*directory, &status); code != 0) return code;
  return status.Target == EntryKind::Directory ? 0 : CodePathNotFound;
}

// A resolved path: its host spelling, and whether its last component exists.
struct Resolved {
  std::string directory;  // host path of the directory holding the name
  std::string host;       // host path of the name (existing spelling, or as spelt when missing)
  std::string spelt;      // host path of the name as the path spells it
  bool exists = false;
  bool hasName = false;   // false for a path with no components ("\", "X:", "")
  bool dotName = false;   // the last component is "." or ".."
};

// Resolves a DOS path by the rules of host.h. A missing last component is not
// an error here (exists = false); a missing directory gives 3, an ambiguous
// component 5, an unmapped drive 15.
int Resolve(const Volume& volume, std::string_view path, Resolved* resolved) {
  SplitPath split;
  if (int code = Split(volume, path, &split); code != 0) return code;
  VolumeStatus status;
  if (split.components.empty()) {
    if (int code = volume.Status(split.start, &status); code != 0) return code;
    resolved->directory = split.start;
    resolved->host = split.start;
    resolved->exists = true;
    return 0;
  }
  size_t last = split.components.size() - 1;
  if (int code = WalkDirectories(volume, split, last, &resolved->directory); code != 0) return code;
  resolved->hasName = true;
  const std::string& name = split.components[last];
  if (IsDotName(name)) {
    resolved->dotName = true;
    if (int code = WalkDirectories(volume, split, last + 1, &resolved->host); code != 0) return code;
    if (int code = volume.Status(resolved->host, &status); code != 0) return code;
    resolved->exists = true;
    return 0;
  }
  resolved->spelt = Joined(volume, resolved->directory, name);
  std::string found;
  int code = FindEntry(volume, resolved->directory, name, &found);
  if (code == CodeFileNotFound) {
    resolved->host = Joined(volume, resolved->directory, name);
    return 0;
  }
  if (code != 0) return code;
  resolved->host = Joined(volume, resolved->directory, found);
  resolved->exists = true;
  return 0;
}

// What a name operation gives for a path that names no entry of a
// directory: "" is a missing file, "\" or "X:" a directory.
int NoName(std::string_view path) { return path.empty() ? CodeFileNotFound : CodeAccessDenied; }

bool IsDirectory(const Volume& volume, const std::string& host, bool followLinks) {
  VolumeStatus status;
  if (volume.Status(host, &status) != 0) return false;
  return (followLinks ? status.Target : status.Kind) == EntryKind::Directory;
}

// Only plain files are data files: a job never opens, empties or moves a
// symbolic link, FIFO, device or socket (5), so that it neither replaces a
// link by a file nor waits on a FIFO. Directories on the way to a file, and
// the entries the wildcard search finds, may still be links. A directory
// gets the code it gets elsewhere.
int PlainFileCode(const Volume& volume, const std::string& host) {
  VolumeStatus status;
  if (int code = volume.Status(host, &status); code != 0) return code;
  return status.Kind == EntryKind::File || status.Kind == EntryKind::Directory ? 0 : CodeAccessDenied;
}

// The wildcard search over one fresh directory read.
struct Search {
  std::string_view pattern;
  bool matched = false;
};

bool MatchPattern(void* context, const VolumeEntry& entry) {
  auto* search = static_cast<Search*>(context);
  search->matched = WildcardMatch(search->pattern, entry.Name);
  return search->matched;
}

// ListDirectory's visits: each entry with whether it leads to a directory.
struct Listing {
  const Volume* volume;
  const std::string* directory;
  HostEntryVisitor visit;
  void* context;
};

bool VisitEntry(void* context, const VolumeEntry& entry) {
  auto* listing = static_cast<Listing*>(context);
  bool isDirectory = entry.Kind == EntryKind::Directory;
  if (entry.Kind == EntryKind::Unknown || entry.Kind == EntryKind::Link)
    isDirectory = IsDirectory(*listing->volume, Joined(*listing->volume, *listing->directory, entry.Name), true);
  listing->visit(listing->context, entry.Name, isDirectory);
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Services.

namespace {

int OpenExistingIn(const Volume& volume, std::string_view path, OpenMode mode, HostHandle* handle) {
  Resolved resolved;
  if (int code = Resolve(volume, path, &resolved); code != 0) return code;
  if (!resolved.hasName) return NoName(path);
  if (!resolved.exists) return CodeFileNotFound;
  if (int code = PlainFileCode(volume, resolved.host); code != 0) return code;
  return volume.Open(resolved.host, mode, NoHostHandle, handle);
}

}  // namespace

int NamespaceOpenExisting(const Volume& volume, std::string_view path, HostHandle* handle) {
  return OpenExistingIn(volume, path, OpenMode::Existing, handle);
}

// The volume's read-only open refuses what an open for writing would refuse,
// so a file only read stops a run exactly where one opened for both did.
int NamespaceOpenExistingForReading(const Volume& volume, std::string_view path, HostHandle* handle) {
  return OpenExistingIn(volume, path, OpenMode::ReadOnly, handle);
}

int NamespaceCreateEmpty(const Volume& volume, std::string_view path, HostHandle model, HostHandle* handle) {
  Resolved resolved;
  if (int code = Resolve(volume, path, &resolved); code != 0) return code;
  if (!resolved.hasName) return NoName(path);
  if (resolved.exists && IsDirectory(volume, resolved.host, true)) return CodeAccessDenied;
  if (resolved.exists) {
    if (int code = PlainFileCode(volume, resolved.host); code != 0) return code;
  } else {
    DirectoryChanges(volume, resolved.directory);
  }
  return volume.Open(resolved.host, resolved.exists ? OpenMode::Empty : OpenMode::Create, model, handle);
}

int NamespaceDelete(const Volume& volume, std::string_view path) {
  Resolved resolved;
  if (int code = Resolve(volume, path, &resolved); code != 0) return code;
  if (!resolved.hasName) return NoName(path);
  if (!resolved.exists) return CodeFileNotFound;
  if (IsDirectory(volume, resolved.host, false)) return CodeAccessDenied;
  if (IsPlainFile(volume, resolved.host))
    DirectoryChanges(volume, resolved.directory);
  else
    DirectoriesChange();
  return volume.Remove(resolved.host);
}

int NamespaceRename(const Volume& volume, std::string_view from, std::string_view to) {
  Resolved source;
  if (int code = Resolve(volume, from, &source); code != 0) return code;
  if (!source.hasName) return NoName(from);
  if (!source.exists) return CodeFileNotFound;
  if (source.dotName) return CodeAccessDenied;
  if (int code = PlainFileCode(volume, source.host); code != 0) return code;
  Resolved target;
  if (int code = Resolve(volume, to, &target); code != 0) return code;
  if (!target.hasName || target.exists) return CodeAccessDenied;
  // A directory never moves into itself (each system refuses it with an
  // error of its own).
  std::string inside;
  volume.Join(source.host, "", &inside);
  if (target.host.starts_with(inside)) return CodeAccessDenied;
  if (IsPlainFile(volume, source.host)) {
    DirectoryChanges(volume, source.directory);
    DirectoryChanges(volume, target.directory);
  } else {
    DirectoriesChange();
  }
  return volume.Rename(source.host, target.host);
}

int NamespaceMakeFolder(const Volume& volume, std::string_view path, const HostFileIdentity* access) {
  Resolved target;
  if (int code = Resolve(volume, path, &target); code != 0) return code;
  if (!target.hasName || target.dotName || target.exists) return CodeAccessDenied;
  DirectoryChanges(volume, target.directory);
  return volume.MakeFolder(target.host, access);
}

int NamespaceRemoveFolder(const Volume& volume, std::string_view path) {
  Resolved target;
  if (int code = Resolve(volume, path, &target); code != 0) return code;
  if (!target.hasName) return NoName(path);
  if (!target.exists) return CodeFileNotFound;
  if (target.dotName || !IsDirectory(volume, target.host, false)) return CodeAccessDenied;
  DirectoriesChange();
  return volume.RemoveFolder(target.host);
}

int NamespaceRenameFolder(const Volume& volume, std::string_view from, std::string_view to) {
  Resolved source;
  if (int code = Resolve(volume, from, &source); code != 0) return code;
  if (!source.hasName) return NoName(from);
  if (!source.exists) return CodeFileNotFound;
  if (source.dotName || !IsDirectory(volume, source.host, false)) return CodeAccessDenied;
  Resolved target;
  if (int code = Resolve(volume, to, &target); code != 0) return code;
  if (!target.hasName || target.dotName || target.exists) return CodeAccessDenied;
  std::string inside;
  volume.Join(source.host, "", &inside);
  if (target.host.starts_with(inside)) return CodeAccessDenied;
  DirectoriesChange();
  return volume.RenameFolder(source.host, target.host);
}

int NamespaceLinkFile(const Volume& volume, std::string_view from, std::string_view to) {
  Resolved source;
  if (int code = Resolve(volume, from, &source); code != 0) return code;
  if (!source.hasName) return NoName(from);
  if (!source.exists) return CodeFileNotFound;
  VolumeStatus status;
  if (int code = volume.Status(source.host, &status); code != 0) return code;
  if (status.Kind != EntryKind::File) return CodeAccessDenied;
  Resolved target;
  if (int code = Resolve(volume, to, &target); code != 0) return code;
  if (!target.hasName || target.dotName || target.exists) return CodeAccessDenied;
  DirectoryChanges(volume, target.directory);
  return volume.LinkFile(source.host, target.host);
}

// A target found spelt otherwise is replaced under its own spelling and then
// takes the path's: a stop between the two leaves the new file whole under
// the old spelling.
int NamespaceReplace(const Volume& volume, std::string_view from, std::string_view to) {
  Resolved source;
  if (int code = Resolve(volume, from, &source); code != 0) return code;
  if (!source.hasName) return NoName(from);
  if (!source.exists) return CodeFileNotFound;
  if (source.dotName || IsDirectory(volume, source.host, false)) return CodeAccessDenied;
  if (int code = PlainFileCode(volume, source.host); code != 0) return code;
  Resolved target;
  if (int code = Resolve(volume, to, &target); code != 0) return code;
  if (!target.hasName || target.dotName) return CodeAccessDenied;
  if (target.exists) {
    if (IsDirectory(volume, target.host, false)) return CodeAccessDenied;
    if (int code = PlainFileCode(volume, target.host); code != 0) return code;
  }
  DirectoryChanges(volume, source.directory);
  DirectoryChanges(volume, target.directory);
  if (int code = volume.Replace(source.host, target.host); code != 0) return code;
  if (!target.exists || target.host == target.spelt) return 0;
  DirectoryChanges(volume, target.directory);
  return volume.Rename(target.host, target.spelt);
}

// A directory read that fails before a match is found gives its code.
int NamespaceFindFirst(const Volume& volume, std::string_view pattern) {
  if (pattern.empty()) return CodeFileNotFound;
  SplitPath split;
  if (int code = Split(volume, pattern, &split); code != 0) return code;
  if (split.components.empty() || split.endsWithSeparator) return CodePathNotFound;
  std::string directory;
  if (int code = WalkDirectories(volume, split, split.components.size() - 1, &directory); code != 0) return code;
  const std::string& last = split.components.back();
  int code = 0;
  int held = IndexedDirectory(volume, directory, &code);
  if (code != 0) return code;
  if (held >= 0) return AnyIndexedMatch(held, last) ? 0 : CodeNoMoreFiles;
  Search search;
  search.pattern = last;
  code = volume.List(directory, MatchPattern, &search);
  if (search.matched) return 0;
  return code != 0 ? code : CodeNoMoreFiles;
}

void NamespaceCloseAll(const Volume& volume) {
  volume.CloseAll();
  ForgetIndexedDirectories();
}

int NamespaceListDirectory(const Volume& volume, std::string_view path, HostDirectoryInfo* info,
                           HostEntryVisitor visit, void* context) {
  std::string directory;
  if (int code = WalkWholePath(volume, path, &directory); code != 0) return code;
  if (int code = volume.Describe(directory, info); code != 0) return code;
  if (visit == nullptr) return 0;
  Listing listing{&volume, &directory, visit, context};
  return volume.List(directory, VisitEntry, &listing);
}

int NamespaceOpenReadOnly(const Volume& volume, std::string_view directory, std::string_view name,
                          HostHandle* handle) {
  std::string host;
  if (int code = WalkWholePath(volume, directory, &host); code != 0) return code;
  const std::string file = Joined(volume, host, name);
  VolumeStatus status;
  if (volume.Status(file, &status) == 0 && status.Kind != EntryKind::File && status.Kind != EntryKind::Directory)
    return CodeAccessDenied;
  return volume.Open(file, OpenMode::ReadOnly, NoHostHandle, handle);
}

// ---------------------------------------------------------------------------
// The rules by which a primitive's path is found (platform/primitives.h).

int NamespaceFindEntry(const Volume& volume, std::string_view path, std::string* host) {
  Resolved resolved;
  if (int code = Resolve(volume, path, &resolved); code != 0) return code;
  if (!resolved.hasName) return NoName(path);
  if (!resolved.exists) return CodeFileNotFound;
  *host = std::move(resolved.host);
  return 0;
}

int NamespaceFindPlainFile(const Volume& volume, std::string_view path, std::string* host) {
  if (int code = NamespaceFindEntry(volume, path, host); code != 0) return code;
  return PlainFileCode(volume, *host);
}

int NamespaceFindDirectory(const Volume& volume, std::string_view path, std::string* host) {
  return WalkWholePath(volume, path, host);
}

int NamespaceFindParent(const Volume& volume, std::string_view path, std::string* host) {
  SplitPath split;
  if (int code = Split(volume, path, &split); code != 0) return code;
  size_t count = split.components.empty() ? 0 : split.components.size() - 1;
  return WalkDirectories(volume, split, count, host);
}

int NamespaceFindLockedDirectory(const Volume& volume, std::string_view path, std::string* host) {
  if (path.empty()) return volume.Start(0, false, host);
  Resolved resolved;
  if (int code = Resolve(volume, path, &resolved); code != 0) return code;
  if (!resolved.exists) return CodePathNotFound;
  *host = std::move(resolved.host);
  return 0;
}

int NamespaceStatus(const Volume& volume, std::string_view path, VolumeStatus* status) {
  Resolved resolved;
  if (int code = Resolve(volume, path, &resolved); code != 0) return code;
  if (!resolved.exists) return CodeFileNotFound;
  return volume.Status(resolved.host, status);
}

// ---------------------------------------------------------------------------
// The real host: the namespace over this machine's volume.

const HostServices& RealHostServices() { return ServicesOver<RealVolume>(); }

void HostStartUp() {
  RealVolume().StartUp();
  SwitchDirectoryIndex(true);
}
