/*
 * Wraps the memory volume's services so that each call through the wrapper is numbered and noted,
 * and each successful content or entry change is logged as an Event against a FileId rather than a
 * name, so a file keeps its identity across renames and deletes. PowerCutHostReset reads whatever
 * the memory volume holds as the durable starting DiskModel, so the volume must be laid out before
 * it and the wrapper put in use after it. ApplyEvent folds logged events into a DiskModel: writes
 * pend per file until FlushFile, and entry changes pend until FlushDirectory. StatesAfterCut then
 * lists the distinct trees a power cut could leave, and LoadTree lays one of them back onto the
 * memory volume.
 */
#include "support/hosts/power_cut_host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "support/hosts/memory_volume.h"

namespace powercut {

namespace {

// All bookkeeping for one run. Start is the model at reset, Log the events in call order, Calls
// one note per wrapped call, Current the live host path of each known file, and Handles with
// HandlePaths the file and path behind each open handle.
struct HostState {
  DiskModel Start;
  std::vector<Event> Log;
  std::vector<CallNote> Calls;
  // Kept in step with every successful entry change, so that FileAt can name the file a later
  // event touches.
  std::map<std::string, FileId> Current;  // the names as the page cache has them
  std::map<HostHandle, FileId> Handles;
  std::map<HostHandle, std::string> HandlePaths;
  // Starts at 1. Folder events log file 0, so 0 never names a file.
  FileId NextFile = 1;
};

// The one state for the process; PowerCutHostReset replaces it wholesale.
HostState Cut;

// Every wrapped call is passed to the memory volume's DOS namespace, so result codes and effects
// are the memory host's own.
const HostServices& Base() { return MemoryVolumeServices(); }

// Reached when the bookkeeping disagrees with the volume. It aborts rather than go on building a
// wrong model.
[[noreturn]] void Inconsistent(const std::string& what) {
  std::fprintf(stderr, "power-cut host: %s\n", what.c_str());
  std::abort();
}

// ASCII letters only; every other byte is compared as it is.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Tells which stored names a DOS name hits. The volume keeps exact names and may hold several that
// differ only in case: "USER44.DAT" and "user44.dat" both match "User44.dat", giving two matches.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

// ("/", "a") gives "/a"; ("/srv", "a") gives "/srv/a".
std::string JoinHostPath(const std::string& directory, std::string_view name) {
  return (directory == "/" ? std::string("/") : directory + "/") + std::string(name);
}

// "/srv/bbs/f" gives "/srv/bbs", "/srv" and "/f" give "/", and a path with no slash also gives
// "/".
std::string DirectoryOf(const std::string& hostPath) {
  const size_t slash = hostPath.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : hostPath.substr(0, slash);
}

// The DOS path of the directory that holds the last component, and that
// component.
void SplitDosPath(std::string_view path, std::string* directory, std::string* name) {
  // Either separator counts, and the last one splits. "C:\DATA\F" gives "C:\DATA" and "F"; "C:F"
  // gives "C:" and "F"; "F" gives "" and "F".
  const size_t separator = path.find_last_of("\\/");
  if (separator == std::string_view::npos) {
    const size_t colon = path.find(':');
    *directory = colon == std::string_view::npos ? "" : std::string(path.substr(0, colon + 1));
    *name = std::string(colon == std::string_view::npos ? path : path.substr(colon + 1));
    return;
  }
  *directory = std::string(path.substr(0, separator));
  // "\F" would leave "" and "C:\F" would leave "C:", which name the current directory; adding the
  // backslash keeps both naming the root, as in the path.
  if (directory->empty() || directory->back() == ':') directory->push_back('\\');
  *name = std::string(path.substr(separator + 1));
}

// The DOS name looked for, and every exact entry name that matches it.
struct Listing {
  std::string_view Wanted;
  std::vector<std::string> Matches;
};

// ListDirectory callback that keeps matching files and skips directories.
void CollectMatch(void* context, std::string_view name, bool isDirectory) {
  Listing* listing = static_cast<Listing*>(context);
  if (!isDirectory && SameIgnoringCase(name, listing->Wanted)) listing->Matches.emplace_back(name);
}

// The folder counterpart of CollectMatch: it keeps only matching directories.
void CollectFolderMatch(void* context, std::string_view name, bool isDirectory) {
  Listing* listing = static_cast<Listing*>(context);
  if (isDirectory && SameIgnoringCase(name, listing->Wanted)) listing->Matches.emplace_back(name);
}

// The host path of the directory that holds the last component of a DOS
// path, or "" when there is none.
std::string HostDirectoryOf(std::string_view path) {
  std::string directory;
  std::string name;
  SplitDosPath(path, &directory, &name);
  HostDirectoryInfo info;
  // No callback is given: the listing is asked only for the host path it resolved. Any nonzero
  // code gives "".
  if (Base().ListDirectory(directory, &info, nullptr, nullptr) != 0) return "";
  return info.HostPath;
}

// The host path of the file the DOS path names as the memory host finds it
// now, or "" when no single file matches.
std::string Locate(std::string_view path) {
  // Callers run this just before or just after a base call, so the result reflects the volume at
  // that moment. Zero or several case matches both give "".
  std::string directory;
  std::string name;
  SplitDosPath(path, &directory, &name);
  HostDirectoryInfo info;
  Listing listing{name, {}};
  // The match must be unique: with "A" and "a" both present the spelling is ambiguous and "" is
  // returned.
  if (Base().ListDirectory(directory, &info, CollectMatch, &listing) != 0 || listing.Matches.size() != 1) return "";
  return JoinHostPath(info.HostPath, listing.Matches.front());
}

// The host path of the folder the DOS path names, or "" when no single
// folder matches.
std::string LocateFolder(std::string_view path) {
  std::string directory;
  std::string name;
  SplitDosPath(path, &directory, &name);
  HostDirectoryInfo info;
  Listing listing{name, {}};
  if (Base().ListDirectory(directory, &info, CollectFolderMatch, &listing) != 0 || listing.Matches.size() != 1) return "";
  return JoinHostPath(info.HostPath, listing.Matches.front());
}

// Every file an event touches must already be known by its current host path; otherwise the volume
// and Current have diverged.
FileId FileAt(const std::string& hostPath) {
  auto found = Cut.Current.find(hostPath);
  if (found == Cut.Current.end()) Inconsistent("no file known at " + hostPath);
  return found->second;
}

// Notes are numbered from 1 in call order. Every Event the call logs carries the same number,
// which links events back to their call.
int64_t BeginCall(std::string_view name, std::string_view path) {
  CallNote note;
  note.Number = static_cast<int64_t>(Cut.Calls.size()) + 1;
  note.Name = std::string(name);
  note.Path = std::string(path);
  Cut.Calls.push_back(note);
  return note.Number;
}

// Fills in the note BeginCall just pushed. The wrappers call Base, never the wrapper, so no other
// note can be started in between.
int EndCall(int code) {
  Cut.Calls.back().Code = code;
  return code;
}

// Event fields are given in the order call, kind, file, path, target, position, bytes, as the
// initialisers below use them.
void Log(Event event) { Cut.Log.push_back(std::move(event)); }

// An unknown handle gives an empty path in the note instead of aborting, so reads and sizes on it
// are still counted.
std::string PathOfHandle(HostHandle handle) {
  auto found = Cut.HandlePaths.find(handle);
  return found == Cut.HandlePaths.end() ? std::string() : found->second;
}

// Used only where an event must be logged, and such an event needs its file.
FileId FileOfHandle(HostHandle handle) {
  auto found = Cut.Handles.find(handle);
  if (found == Cut.Handles.end()) Inconsistent("a handle that no open made: " + std::to_string(handle));
  return found->second;
}

// Both maps are keyed by the same handle; CutClose and CutCloseAll erase both.
void RememberHandle(HostHandle handle, FileId file, const std::string& hostPath) {
  Cut.Handles[handle] = file;
  Cut.HandlePaths[handle] = hostPath;
}

// --- The wrapped services ---

int CutOpenExisting(std::string_view path, HostHandle* handle) {
  // An open changes nothing durable, so it logs no event. The file is located after a successful
  // open and the handle is tied to the FileId at that name, so a later rename or delete leaves the
  // handle on the same file.
  BeginCall("OpenExisting", path);
  const int code = Base().OpenExisting(path, handle);
  if (code == 0) {
    const std::string hostPath = Locate(path);
    RememberHandle(*handle, FileAt(hostPath), hostPath);
  }
  return EndCall(code);
}

// An open for reading only is an open, cut and counted as OpenExisting.
int CutOpenExistingForReading(std::string_view path, HostHandle* handle) {
  BeginCall("OpenExisting", path);
  const int code = Base().OpenExistingForReading(path, handle);
  if (code == 0) {
    const std::string hostPath = Locate(path);
    RememberHandle(*handle, FileAt(hostPath), hostPath);
  }
  return EndCall(code);
}

int CutCreateEmpty(std::string_view path, HostHandle model, HostHandle* handle) {
  // The target is located before the call so that emptying an existing file can be told apart from
  // making a new one.
  const int64_t call = BeginCall("CreateEmpty", path);
  const std::string before = Locate(path);
  const int code = Base().CreateEmpty(path, model, handle);
  if (code != 0) return EndCall(code);
  // Located again afterwards, because a new file's exact spelling exists only now.
  const std::string hostPath = Locate(path);
  if (!before.empty()) {
    const FileId file = FileAt(before);
    // An existing file keeps its FileId; emptying is a content change that pends with its writes
    // until FlushFile.
    Log({call, Event::Empty, file, hostPath, "", 0, ""});
    RememberHandle(*handle, file, hostPath);
  } else {
    // A new file gets a fresh id and an entry change (Create), which pends until its directory is
    // flushed.
    const FileId file = Cut.NextFile++;
    Cut.Current[hostPath] = file;
    Log({call, Event::Create, file, hostPath, "", 0, ""});
    RememberHandle(*handle, file, hostPath);
  }
  return EndCall(code);
}

int CutReadAt(HostHandle handle, int64_t position, void* buffer, int32_t count, int32_t* transferred) {
  // Reads change nothing, so they are counted but not logged.
  BeginCall("ReadAt", PathOfHandle(handle));
  return EndCall(Base().ReadAt(handle, position, buffer, count, transferred));
}

int CutWriteAt(HostHandle handle, int64_t position, const void* buffer, int32_t count) {
  const int64_t call = BeginCall("WriteAt", PathOfHandle(handle));
  const int code = Base().WriteAt(handle, position, buffer, count);
  // Only a successful write of at least one byte is logged, with its position and a copy of its
  // bytes, so CachedBytes can replay it.
  if (code == 0 && count > 0)
    Log({call, Event::Write, FileOfHandle(handle), PathOfHandle(handle), "", position,
         std::string(static_cast<const char*>(buffer), static_cast<size_t>(count))});
  return EndCall(code);
}

int CutSizeOf(HostHandle handle, int64_t* size) {
  BeginCall("SizeOf", PathOfHandle(handle));
  return EndCall(Base().SizeOf(handle, size));
}

int CutFlushFile(HostHandle handle) {
  const int64_t call = BeginCall("FlushFile", PathOfHandle(handle));
  const int code = Base().FlushFile(handle);
  // Logged only on success; ApplyEvent then makes the file's cached bytes durable.
  if (code == 0) Log({call, Event::FlushFile, FileOfHandle(handle), PathOfHandle(handle), "", 0, ""});
  return EndCall(code);
}

int CutClose(HostHandle handle) {
  BeginCall("Close", PathOfHandle(handle));
  const int code = Base().Close(handle);
  // The bookkeeping for the handle is dropped whatever code the base close gives.
  Cut.Handles.erase(handle);
  Cut.HandlePaths.erase(handle);
  return EndCall(code);
}

int CutDelete(std::string_view path) {
  const int64_t call = BeginCall("Delete", path);
  // Located before the call, since the name is gone afterwards. The FileId lives on in open
  // handles and in the model.
  const std::string hostPath = Locate(path);
  const int code = Base().Delete(path);
  if (code == 0) {
    const FileId file = FileAt(hostPath);
    Cut.Current.erase(hostPath);
    Log({call, Event::Delete, file, hostPath, "", 0, ""});
  }
  return EndCall(code);
}

// The access of a file is no content: counted as a call, and a cut keeps
// the file as it is.
int CutGiveAccess(std::string_view path, const HostFileIdentity* access) {
  BeginCall("GiveAccess", path);
  return EndCall(Base().GiveAccess(path, access));
}

int CutRename(std::string_view from, std::string_view to) {
  const int64_t call = BeginCall("Rename", from);
  // The note's path becomes "from -> to".
  Cut.Calls.back().Path += " -> " + std::string(to);
  // The source spelling exists only before the call and the target spelling only after it, so each
  // is located on its own side.
  const std::string fromPath = Locate(from);
  const int code = Base().Rename(from, to);
  if (code == 0) {
    const std::string toPath = Locate(to);
    const FileId file = FileAt(fromPath);
    Cut.Current.erase(fromPath);
    Cut.Current[toPath] = file;
    Log({call, Event::Rename, file, fromPath, toPath, 0, ""});
  }
  return EndCall(code);
}

// A replace is one entry change; a target found spelt otherwise then takes
// the path's spelling, a second change.
int CutReplace(std::string_view from, std::string_view to) {
  const int64_t call = BeginCall("Replace", from);
  Cut.Calls.back().Path += " -> " + std::string(to);
  const std::string fromPath = Locate(from);
  // The entry the target name hits before the call, if any; its file loses its name.
  const std::string before = Locate(to);
  const int code = Base().Replace(from, to);
  if (code == 0) {
    const std::string toPath = Locate(to);
    const FileId file = FileAt(fromPath);
    Cut.Current.erase(fromPath);
    if (!before.empty()) Cut.Current.erase(before);
    Cut.Current[toPath] = file;
    // For example, with "/b" present, replacing "\A" onto "\B" may leave the entry spelt "/B".
    // That logs a Replace from "/a" onto "/b", then a Rename from "/b" to "/B", which is two
    // pending entry changes.
    const std::string replaced = before.empty() ? toPath : before;
    Log({call, Event::Replace, file, fromPath, replaced, 0, ""});
    if (replaced != toPath) Log({call, Event::Rename, file, replaced, toPath, 0, ""});
  }
  return EndCall(code);
}

int CutFlushDirectory(std::string_view path) {
  const int64_t call = BeginCall("FlushDirectory", path);
  const int code = Base().FlushDirectory(path);
  // Recorded as the host directory that holds the path's last component. ApplyEvent compares it
  // with DirectoryOf of pending changes, so the spelling must match theirs exactly.
  if (code == 0) Log({call, Event::FlushDirectory, 0, HostDirectoryOf(path), "", 0, ""});
  return EndCall(code);
}

int CutFindFirst(std::string_view pattern) {
  // A look changes nothing and is counted only.
  BeginCall("FindFirst", pattern);
  return EndCall(Base().FindFirst(pattern));
}

// A second name of a file is an entry change of the folder it is made in:
// lost on a cut until that folder is flushed.
int CutLinkFile(std::string_view from, std::string_view to) {
  const int64_t call = BeginCall("LinkFile", from);
  Cut.Calls.back().Path += " -> " + std::string(to);
  const std::string fromPath = Locate(from);
  // The old name stays in Current. The new name maps to the same FileId and is logged as a Create
  // at that name.
  const int code = Base().LinkFile(from, to);
  if (code == 0) {
    const std::string toPath = Locate(to);
    const FileId file = FileAt(fromPath);
    Cut.Current[toPath] = file;
    Log({call, Event::Create, file, toPath, "", 0, ""});
  }
  return EndCall(code);
}

int CutMakeFolder(std::string_view path, const HostFileIdentity* access) {
  const int64_t call = BeginCall("MakeFolder", path);
  // Folder events carry file 0. The folder is located after it is made, to get its exact spelling.
  const int code = Base().MakeFolder(path, access);
  if (code == 0) Log({call, Event::MakeFolder, 0, LocateFolder(path), "", 0, ""});
  return EndCall(code);
}

int CutRemoveFolder(std::string_view path) {
  const int64_t call = BeginCall("RemoveFolder", path);
  // Located before the call, since the folder is gone afterwards.
  const std::string hostPath = LocateFolder(path);
  const int code = Base().RemoveFolder(path);
  if (code == 0) Log({call, Event::RemoveFolder, 0, hostPath, "", 0, ""});
  return EndCall(code);
}

// The names below a folder move with it, in the page cache at once.
int CutRenameFolder(std::string_view from, std::string_view to) {
  const int64_t call = BeginCall("RenameFolder", from);
  Cut.Calls.back().Path += " -> " + std::string(to);
  const std::string fromPath = LocateFolder(from);
  const int code = Base().RenameFolder(from, to);
  if (code == 0) {
    const std::string toPath = LocateFolder(to);
    std::map<std::string, FileId> moved;
    for (const auto& [path, file] : Cut.Current)
      moved[path.compare(0, fromPath.size() + 1, fromPath + "/") == 0 ? toPath + path.substr(fromPath.size()) : path] = file;
    Cut.Current = moved;
    Log({call, Event::RenameFolder, 0, fromPath, toPath, 0, ""});
  }
  return EndCall(code);
}

void CutCloseAll() {
  // Not counted as a call and not logged; only the handle bookkeeping is forgotten.
  Base().CloseAll();
  Cut.Handles.clear();
  Cut.HandlePaths.clear();
}
// Entries not replaced here keep what ForwardingTo<Base> gives them, and those calls are neither
// counted nor logged.
constexpr HostServices Wrapper = [] {
  HostServices services = ForwardingTo<Base>();
  services.OpenExisting = CutOpenExisting;
  services.OpenExistingForReading = CutOpenExistingForReading;
  services.CreateEmpty = CutCreateEmpty;
  services.ReadAt = CutReadAt;
  services.WriteAt = CutWriteAt;
  services.SizeOf = CutSizeOf;
  services.FlushFile = CutFlushFile;
  services.Close = CutClose;
  services.Delete = CutDelete;
  services.Rename = CutRename;
  services.Replace = CutReplace;
  services.GiveAccess = CutGiveAccess;
  services.FlushDirectory = CutFlushDirectory;
  services.FindFirst = CutFindFirst;
  services.CloseAll = CutCloseAll;
  services.LinkFile = CutLinkFile;
  services.MakeFolder = CutMakeFolder;
  services.RemoveFolder = CutRemoveFolder;
  services.RenameFolder = CutRenameFolder;
  return services;
}();
KESTRUM_EVERY_ENTRY(Wrapper);

// --- States ---

bool Below(const std::string& path, const std::string& folder) {
  // The path must lie strictly below the folder. "/a/b" is below "/a", but "/a" and "/ab" are not.
  return path.size() > folder.size() + 1 && path.compare(0, folder.size() + 1, folder + "/") == 0;
}

void ApplyFolderChange(std::set<std::string>& directories, std::map<std::string, FileId>& names,
                       const NameChange& change) {
  // Only folder events act here; file events fall to default. A folder rename moves the folder and
  // every directory and file name below it.
  switch (change.What) {
    case Event::MakeFolder:
      directories.insert(change.Path);
      break;
    case Event::RemoveFolder:
      directories.erase(change.Path);
      break;
    case Event::RenameFolder: {
      std::set<std::string> movedDirectories;
      for (const std::string& directory : directories)
        movedDirectories.insert(directory == change.Path || Below(directory, change.Path)
                                    ? change.Target + directory.substr(change.Path.size())
                                    : directory);
      directories = movedDirectories;
      std::map<std::string, FileId> movedNames;
      for (const auto& [path, file] : names)
        movedNames[Below(path, change.Path) ? change.Target + path.substr(change.Path.size()) : path] = file;
      names = movedNames;
      break;
    }
    default:
      break;
  }
}

void ApplyNameChange(std::map<std::string, FileId>& names, const NameChange& change) {
  // Folder events fall to default. A Rename or Replace of a name not present does nothing, and one
  // onto an existing name drops the file that was there, as does a Create onto a taken name.
  switch (change.What) {
    case Event::Create:
      names[change.Path] = change.File;
      break;
    case Event::Delete:
      names.erase(change.Path);
      break;
    case Event::Rename:
    case Event::Replace: {
      auto found = names.find(change.Path);
      if (found == names.end()) break;
      const FileId file = found->second;
      names.erase(found);
      names[change.Target] = file;
      break;
    }
    default:
      break;
  }
}

// A small seeded generator (splitmix64), the same on every platform.
struct Random {
  uint64_t State;
  uint64_t Next() {
    uint64_t z = (State += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // A bound of 0 gives 0 instead of dividing by zero.
  uint64_t Below(uint64_t bound) { return bound == 0 ? 0 : Next() % bound; }
};

std::string ScatteredBytes(const FileLog& file, Random& random) {
  const std::string cached = CachedBytes(file);
  // The length is a coin flip between the durable and the cached length.
  const size_t size = random.Below(2) == 0 ? file.Durable.size() : cached.size();
  std::string bytes(size, '\0');
  bool fromCache = false;
  for (size_t at = 0; at < size; ++at) {
    // At the start of each BlockSize block a new coin picks the source. Bytes past the end of the
    // picked source stay zero.
    if (at % BlockSize == 0) fromCache = random.Below(2) == 0;
    const std::string& source = fromCache ? cached : file.Durable;
    if (at < source.size()) bytes[at] = source[at];
  }
  return bytes;
}

// The name a file goes by in the page cache, for descriptions.
std::string NameOfFile(const DiskModel& model, FileId file) {
  // The name after all pending changes. A file with no name left, such as one deleted, is given as
  // "file #" and its id.
  for (const auto& [path, id] : NamesAfter(model, model.PendingNames.size()))
    if (id == file) return path;
  return "file #" + std::to_string(file);
}

// The tree with only the chosen pending entry changes (bit i: change i),
// each made when the names allow it then: a create needs a free name, a
// rename a source and a free target, a delete its name.
template <typename BytesOf>
Tree TreeInAnyOrder(const DiskModel& model, uint32_t chosen, BytesOf bytesOf) {
  // Starts from the durable names and directories. Chosen changes are tried in index order, and
  // one that is not possible at that point is skipped. With changes [Create /a, Rename /a to /b,
  // Delete /b] and chosen 0b101, /a is created and the delete finds no /b, so it is skipped.
  std::map<std::string, FileId> names = model.Names;
  std::set<std::string> directories = model.Directories;
  for (size_t i = 0; i < model.PendingNames.size(); ++i) {
    if (!(chosen & (1u << i))) continue;
    const NameChange& change = model.PendingNames[i];
    const bool folder = change.What == Event::MakeFolder || change.What == Event::RemoveFolder ||
                        change.What == Event::RenameFolder;
    if (folder) {
      const bool there = directories.count(change.Path) != 0;
      const bool possible = change.What == Event::MakeFolder    ? !there
                            : change.What == Event::RemoveFolder ? there
                                                                 : there && !directories.count(change.Target);
      if (possible) ApplyFolderChange(directories, names, change);
      continue;
    }
    const bool sourceThere = names.count(change.Path) != 0;
    // A Replace needs only its source; its target may already exist and is then overwritten.
    const bool possible = change.What == Event::Create   ? !sourceThere
                          : change.What == Event::Delete || change.What == Event::Replace ? sourceThere
                                                         : sourceThere && !names.count(change.Target);
    if (possible) ApplyNameChange(names, change);
  }
  Tree tree;
  for (const std::string& directory : directories)
    if (InAFolderOf(directories, directory)) tree[directory + "/"] = "";
  for (const auto& [path, file] : names)
    if (InAFolderOf(directories, path)) tree[path] = bytesOf(file, model.Files.at(file));
  return tree;
}

}  // namespace

std::map<std::string, FileId> NamesAfter(const DiskModel& model, size_t keptNames) {
  // Applies the first keptNames pending changes in order, with no possibility checks. The folder
  // step runs on the same names, so a folder rename carries the file names below it.
  std::map<std::string, FileId> names = model.Names;
  std::set<std::string> directories = model.Directories;
  for (size_t i = 0; i < keptNames && i < model.PendingNames.size(); ++i) {
    ApplyNameChange(names, model.PendingNames[i]);
    ApplyFolderChange(directories, names, model.PendingNames[i]);
  }
  return names;
}

std::set<std::string> DirectoriesAfter(const DiskModel& model, size_t keptNames) {
  // Names start empty because only the directory set is wanted.
  std::map<std::string, FileId> names;
  std::set<std::string> directories = model.Directories;
  for (size_t i = 0; i < keptNames && i < model.PendingNames.size(); ++i)
    ApplyFolderChange(directories, names, model.PendingNames[i]);
  return directories;
}

bool InAFolderOf(const std::set<std::string>& directories, const std::string& path) {
  // Every ancestor below the root must be in the set, and the root is taken as always present.
  // "/a/b/f" needs "/a/b" and "/a".
  for (std::string folder = DirectoryOf(path); folder != "/"; folder = DirectoryOf(folder))
    if (directories.count(folder) == 0) return false;
  return true;
}

const HostServices& PowerCutHostServices() { return Wrapper; }

Tree MemoryTree() {
  Tree tree;
  // Depth-first, with a stack of directories still to list. The root is never itself a key.
  std::vector<std::string> directories{"/"};
  while (!directories.empty()) {
    const std::string directory = directories.back();
    directories.pop_back();
    for (const std::string& name : MemoryVolumeList(directory)) {
      const std::string path = JoinHostPath(directory, name);
      if (MemoryVolumeIsDirectory(path)) {
        tree[path + "/"] = "";
        directories.push_back(path);
      } else {
        // value_or("") is only a fallback; a listed non-directory is a file.
        tree[path] = MemoryVolumeFileBytes(path).value_or("");
      }
    }
  }
  return tree;
}

void LoadTree(const Tree& tree) {
  // The reset also closes every handle and empties the drive table. AddDirectory and PutFile make
  // missing parents, so the order of the entries does not matter; a path that cannot be laid out
  // aborts.
  MemoryVolumeReset();
  for (const auto& [path, bytes] : tree) {
    const bool directory = !path.empty() && path.back() == '/';
    const bool made = directory ? MemoryVolumeAddDirectory(path) : MemoryVolumePutFile(path, bytes);
    if (!made) Inconsistent("cannot lay out " + path);
  }
}

void PowerCutHostReset() {
  // Clears the log, the call notes, the handles and the id counter. Every file then starts durable
  // with nothing pending, under the same id in Start.Names and in Current.
  Cut = HostState{};
  for (const auto& [path, bytes] : MemoryTree()) {
    if (path.back() == '/') {
      // Directories are kept without their trailing "/", the form ApplyFolderChange and
      // DirectoryOf use.
      Cut.Start.Directories.insert(path.substr(0, path.size() - 1));
      continue;
    }
    const FileId file = Cut.NextFile++;
    Cut.Start.Files[file].Durable = bytes;
    Cut.Start.Names[path] = file;
    Cut.Current[path] = file;
  }
}

const DiskModel& PowerCutHostStart() { return Cut.Start; }
const std::vector<Event>& PowerCutHostLog() { return Cut.Log; }
const std::vector<CallNote>& PowerCutHostCalls() { return Cut.Calls; }
int64_t PowerCutHostCallCount() { return static_cast<int64_t>(Cut.Calls.size()); }

void ApplyEvent(DiskModel& model, const Event& event) {
  // Content events pend on their file and name events pend on the model, each until its own flush.
  switch (event.What) {
    case Event::Write:
    case Event::Empty:
      model.Files[event.File].Pending.push_back(event);
      break;
    case Event::FlushFile: {
      FileLog& file = model.Files[event.File];
      file.Durable = CachedBytes(file);
      file.Pending.clear();
      break;
    }
    case Event::Create:
      // Makes an empty FileLog so later trees can find the file with Files.at.
      model.Files[event.File];  // a new file: nothing durable yet
      model.PendingNames.push_back({event.What, event.Path, event.Target, event.File});
      break;
    case Event::Delete:
    case Event::Rename:
    case Event::Replace:
    case Event::MakeFolder:
    case Event::RemoveFolder:
    case Event::RenameFolder:
      model.PendingNames.push_back({event.What, event.Path, event.Target, event.File});
      break;
    case Event::FlushDirectory: {
      // The journal is written in order: the directory's last change takes
      // every earlier one with it.
      const auto inTheFolder = [&](const NameChange& change) {
        // A change belongs to the folder when its path, or for a move its target, lies directly in
        // it. A rename from /a/x to /b/y belongs to both /a and /b.
        return DirectoryOf(change.Path) == event.Path ||
               ((change.What == Event::Rename || change.What == Event::Replace || change.What == Event::RenameFolder) &&
                DirectoryOf(change.Target) == event.Path);
      };
      // Unordered: only this folder's changes are applied, in their order, and the rest keep their
      // relative order.
      if (!model.Ordered) {
        // Only the folder's own changes, in their order; the others wait.
        std::vector<NameChange> waiting;
        for (const NameChange& change : model.PendingNames) {
          if (!inTheFolder(change)) {
            waiting.push_back(change);
            continue;
          }
          ApplyNameChange(model.Names, change);
          ApplyFolderChange(model.Directories, model.Names, change);
        }
        model.PendingNames = waiting;
        break;
      }
      // Ordered: one past the last change of this folder. Everything before it is applied, other
      // folders' changes too. With pending [Create /a/x, Create /b/y, Rename /a/x to /a/z],
      // flushing /b applies the first two and the rename waits; flushing /a applies all three.
      size_t through = 0;
      for (size_t i = 0; i < model.PendingNames.size(); ++i)
        if (inTheFolder(model.PendingNames[i])) through = i + 1;
      for (size_t i = 0; i < through; ++i) {
        ApplyNameChange(model.Names, model.PendingNames[i]);
        ApplyFolderChange(model.Directories, model.Names, model.PendingNames[i]);
      }
      const auto end = model.PendingNames.begin() + static_cast<ptrdiff_t>(through);
      model.PendingNames.erase(model.PendingNames.begin(), end);
      break;
    }
  }
}

std::string CachedBytes(const FileLog& file) {
  // Replays the pending events in order over the durable bytes; an Empty clears everything written
  // so far.
  std::string bytes = file.Durable;
  for (const Event& write : file.Pending) {
    if (write.What == Event::Empty) {
      bytes.clear();
      continue;
    }
    const size_t end = static_cast<size_t>(write.Position) + write.Bytes.size();
    // A write past the end pads with zeros. Durable "abc" with "Z" written at 5 gives "abc\0\0Z".
    if (bytes.size() < end) bytes.resize(end, '\0');
    bytes.replace(static_cast<size_t>(write.Position), write.Bytes.size(), write.Bytes);
  }
  return bytes;
}

std::string TornBytes(const FileLog& file, int64_t boundary) {
  const std::string cached = CachedBytes(file);
  const size_t at = static_cast<size_t>(boundary);
  // A boundary at or past the cached end gives the cached bytes whole.
  if (at >= cached.size()) return cached;
  std::string bytes = cached.substr(0, at);
  // New bytes before the boundary, durable ones after it. Durable "abcdef" and cached "XYZ" torn
  // at 2 give "XY" then "cdef", which is "XYcdef".
  if (file.Durable.size() > at) bytes += file.Durable.substr(at);
  return bytes;
}

std::vector<CutState> StatesAfterCut(const DiskModel& model, const CutChoices& choices) {
  std::vector<CutState> states;
  std::set<Tree> seen;
  // States are unique by tree: the first description given for a tree is the one kept.
  auto add = [&](std::string description, Tree tree) {
    if (seen.insert(tree).second) states.push_back({std::move(description), std::move(tree)});
  };
  const size_t allNames = model.PendingNames.size();
  auto durable = [](FileId, const FileLog& file) { return file.Durable; };
  auto cached = [](FileId, const FileLog& file) { return CachedBytes(file); };

  // Equal to the kept = 0, writes-lost state below, which is then dropped as a duplicate.
  add("everything unflushed lost", TreeOf(model, 0, durable));
  for (size_t kept = 0; kept <= allNames; ++kept) {
    const std::string names = std::to_string(kept) + " of " + std::to_string(allNames) + " entry changes kept";
    add(names + ", unflushed writes lost", TreeOf(model, kept, durable));
    add(names + ", unflushed writes kept", TreeOf(model, kept, cached));
  }

  // Without a journal that keeps them in order (the floor POSIX promises:
  // a name is durable once its directory is flushed, not before), any of
  // the pending entry changes may survive without the others.
  if (allNames <= MaxNamesInAnyOrder) {
    // Runs from 1 to 2^n - 2, leaving out the empty set and the full set, which the prefix loop
    // already covers. With no pending changes the loop does not run. The cap keeps the 2^n count
    // bounded.
    for (uint32_t chosen = 1; chosen + 1 < (1u << allNames); ++chosen) {
      std::string which;
      for (size_t i = 0; i < allNames; ++i)
        if (chosen & (1u << i)) which += (which.empty() ? "" : ",") + std::to_string(i + 1);
      const std::string names = "entry changes " + which + " of " + std::to_string(allNames) + " kept out of order";
      add(names + ", unflushed writes lost", TreeInAnyOrder(model, chosen, durable));
      add(names + ", unflushed writes kept", TreeInAnyOrder(model, chosen, cached));
    }
  }

  std::vector<FileId> written;
  for (const auto& [id, file] : model.Files)
    if (!file.Pending.empty()) written.push_back(id);
  // Only files with pending events are torn. The other files keep their cached bytes, which equal
  // their durable bytes.
  for (FileId torn : written) {
    const FileLog& log = model.Files.at(torn);
    const int64_t size = static_cast<int64_t>(CachedBytes(log).size());
    // Boundaries are every multiple of BlockSize strictly inside the cached size. Each torn file
    // is paired only with every entry change kept and with none kept.
    for (int64_t boundary = BlockSize; boundary < size; boundary += BlockSize) {
      auto tear = [&](FileId id, const FileLog& file) {
        return id == torn ? TornBytes(file, boundary) : CachedBytes(file);
      };
      const std::string what = NameOfFile(model, torn) + " torn at " + std::to_string(boundary);
      add(what + ", every entry change kept", TreeOf(model, allNames, tear));
      add(what + ", no entry change kept", TreeOf(model, 0, tear));
    }
  }

  // Seeded, so the same seed gives the same samples. Each Below call moves the stream on, so
  // changing the order of draws changes every later sample.
  Random random{choices.Seed};
  for (int sample = 0; sample < choices.Samples; ++sample) {
    const size_t kept = static_cast<size_t>(random.Below(allNames + 1));
    std::map<FileId, std::string> bytes;
    std::string what = "mixed #" + std::to_string(sample) + ": " + std::to_string(kept) + " of " +
                       std::to_string(allNames) + " entry changes kept";
    for (FileId id : written) {
      const FileLog& log = model.Files.at(id);
      const std::string name = NameOfFile(model, id);
      switch (random.Below(4)) {
        case 0:
          bytes[id] = log.Durable;
          what += ", " + name + " lost";
          break;
        case 1:
          bytes[id] = CachedBytes(log);
          what += ", " + name + " kept";
          break;
        case 2: {
          // Boundaries run from 0 to the cached size rounded down to a block. A boundary at or
          // past the end gives the cached bytes, as TornBytes shows.
          const int64_t blocks = static_cast<int64_t>(CachedBytes(log).size()) / BlockSize + 1;
          const int64_t boundary = static_cast<int64_t>(random.Below(static_cast<uint64_t>(blocks))) * BlockSize;
          bytes[id] = TornBytes(log, boundary);
          what += ", " + name + " torn at " + std::to_string(boundary);
          break;
        }
        default:
          bytes[id] = ScatteredBytes(log, random);
          what += ", " + name + " scattered";
          break;
      }
    }
    add(what, TreeOf(model, kept, [&](FileId id, const FileLog& file) {
          auto found = bytes.find(id);
          // Files never written have no pending events, so their durable bytes are also their
          // cached ones.
          return found != bytes.end() ? found->second : file.Durable;
        }));
  }
  return states;
}

}  // namespace powercut
