// The Win32 host: the only source of a Windows build that touches the
// operating system's files, directories, clock and console. The name rules
// are those of host.h, carried out over the wide-character API:
//
// - A drive letter is the Windows drive itself, unless KESTRUM_DRIVE_X is
//   set: then drive X is the directory it names, as on other hosts (so one
//   tree of test data serves every host). A drive that does not exist: 15.
// - A path without a drive starts at the root of the current drive when it
//   starts with a separator, else at the current directory.
// - The bytes of a name (as the data files and the command line give them)
//   are read in the OEM code page, as the board's own programs see them, and
//   every entry of a directory is compared in that code page too. Components
//   are matched by this file over the directory's entries, as the POSIX host
//   does, so that the rules (ASCII case only, ambiguity 5, wildcards, "." and
//   "..") are the same on every host.
//
// Handles and the file cache are open_files.cpp's, shared with the other
// real host; this file opens, moves and closes the Win32 handles behind them.
//
// Host errors become DOS-style codes through HostCodeOf: the Win32 error
// numbers below 19 are DOS's own.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/dos/directory_index.h"
#include "platform/dos/dos_names.h"
#include "platform/host.h"
#include "platform/os/open_files.h"

namespace {

// ---------------------------------------------------------------------------
// Errors.

enum class Direction { Read, Write, Other };

// Not in every SDK's headers.
constexpr DWORD ErrorDiskQuotaExceeded = 1295;

// The Win32 error -> code table. Never gives 0.
int HostCodeOf(DWORD error, Direction direction) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:          // 2
    case ERROR_PATH_NOT_FOUND:          // 3
    case ERROR_TOO_MANY_OPEN_FILES:     // 4
    case ERROR_ACCESS_DENIED:           // 5
    case ERROR_INVALID_HANDLE:          // 6
    case ERROR_NOT_ENOUGH_MEMORY:       // 8
    case ERROR_INVALID_DRIVE:           // 15
    case ERROR_NOT_SAME_DEVICE:         // 17
    case ERROR_NO_MORE_FILES:           // 18
      return static_cast<int>(error);
    case ERROR_OUTOFMEMORY:
      return CodeOutOfMemory;  // 8
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_FILENAME_EXCED_RANGE:
      return CodePathNotFound;  // 3
    case ERROR_WRITE_PROTECT:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_DIR_NOT_EMPTY:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_DELETE_PENDING:
      return CodeAccessDenied;  // 5
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ErrorDiskQuotaExceeded:
    case ERROR_FILE_TOO_LARGE:
      return CodeDiskFull;  // 101
    case ERROR_WRITE_FAULT:
    case ERROR_READ_FAULT:
    case ERROR_CRC:
    case ERROR_SEEK:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
      if (direction == Direction::Write) return CodeWriteFault;  // 160
      if (direction == Direction::Read) return CodeReadFault;    // 161
      return CodeHardwareFailure;                                // 162
    default:
      return CodeHardwareFailure;  // 162
  }
}

int LastCode(Direction direction) { return HostCodeOf(GetLastError(), direction); }

// A directory that cannot be found or read as one: 3, else its own code.
int DirectoryCode(DWORD error) {
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_DIRECTORY ||
      error == ERROR_INVALID_NAME || error == ERROR_BAD_PATHNAME || error == ERROR_NOT_READY) {
    return CodePathNotFound;
  }
  return HostCodeOf(error, Direction::Other);
}

// ---------------------------------------------------------------------------
// Names.

// Bytes in the OEM code page to UTF-16.
std::wstring Widen(std::string_view bytes) {
  if (bytes.empty()) return {};
  const int length = static_cast<int>(bytes.size());
  int size = MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), length, nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), length, wide.data(), size);
  return wide;
}

// An entry's name in the OEM code page (a character it has not: "?").
std::string Narrow(const wchar_t* name) {
  int size = WideCharToMultiByte(CP_OEMCP, 0, name, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_OEMCP, 0, name, -1, bytes.data(), size, nullptr, nullptr);
  bytes.resize(static_cast<size_t>(size - 1));
  return bytes;
}

bool IsWideDotName(const wchar_t* name) {
  return (name[0] == L'.' && name[1] == L'\0') || (name[0] == L'.' && name[1] == L'.' && name[2] == L'\0');
}

std::wstring JoinPath(const std::wstring& directory, const std::wstring& name) {
  std::wstring result = directory;
  if (result.empty() || (result.back() != L'\\' && result.back() != L'/')) result += L'\\';
  result += name;
  return result;
}

// A DOS path taken apart, with the Windows directory it starts from.
struct SplitPath {
  std::wstring start;
  std::vector<std::string> components;
  bool endsWithSeparator = false;
};

// 15 for a drive that is neither mapped nor present.
int Split(std::string_view path, SplitPath* split) {
  DosPath parsed = ParseDosPath(path);
  if (parsed.HasDrive) {
    std::wstring variable = Widen(DriveVariable(parsed.Drive));
    const wchar_t* mapped = _wgetenv(variable.c_str());
    if (mapped != nullptr && *mapped != L'\0') {
      split->start = mapped;
    } else {
      split->start = {static_cast<wchar_t>(parsed.Drive), L':', L'\\'};
      if (GetDriveTypeW(split->start.c_str()) == DRIVE_NO_ROOT_DIR) return CodeInvalidDrive;
    }
  } else {
    split->start = parsed.Rooted ? L"\\" : L".";
  }
  split->components = std::move(parsed.Components);
  split->endsWithSeparator = parsed.EndsWithSeparator;
  return 0;
}

// Calls visit(entry, OEM name) for every entry of directory but "." and
// "..", until it returns true. 0, or the code of a directory that cannot be
// read (3 when it is missing or not a directory).
template <typename Visit>
int ForEachEntry(const std::wstring& directory, Visit visit) {
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW(JoinPath(directory, L"*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) {
      // No entry at all (a drive's empty root) when the directory is there.
      DWORD attributes = GetFileAttributesW(directory.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return 0;
      return CodePathNotFound;
    }
    return DirectoryCode(error);
  }
  int code = 0;
  for (;;) {
    if (!IsWideDotName(entry.cFileName) && visit(entry, Narrow(entry.cFileName))) break;
    if (!FindNextFileW(search, &entry)) {
      DWORD error = GetLastError();
      if (error != ERROR_NO_MORE_FILES) code = HostCodeOf(error, Direction::Other);
      break;
    }
  }
  FindClose(search);
  return code;
}

// Finds the one entry of directory whose name matches name without regard to
// case. Returns 0 and sets *found to its spelling, or 2 when none matches, 5
// when two or more match, or the mapped error when the directory cannot be
// read (3 when it does not exist or is not a directory).
int FindEntry(const std::wstring& directory, const std::string& name, std::wstring* found) {
  int matches = 0;
  int code = ForEachEntry(directory, [&](const WIN32_FIND_DATAW& entry, const std::string& entryName) {
    if (SameNameIgnoringCase(entryName, name) && ++matches == 1) *found = entry.cFileName;
    return false;
  });
  if (code != 0) return code;
  if (matches == 0) return CodeFileNotFound;
  if (matches > 1) return CodeAccessDenied;
  return 0;
}

// The directory index (directory_index.h) is on once HostStartUp has run, as
// the cache is: the directories on the way to a name, and the directory a
// search looks in, are read once per run. The name a file operation acts on
// is still looked up in a fresh read of its directory, and any create,
// delete or rename drops the whole index (a directory may be held under
// more than one path).
//
// The index holds names as bytes: here the OEM names, with the directory
// keyed by its Windows path in UTF-8. A directory with an entry whose name
// the OEM code page cannot carry (its OEM name does not give the same wide
// name back) is not indexed: a spelling found in the index must open the
// entry it came from.

// The directory's Windows path as the index's key.
std::string IndexKeyOf(const std::wstring& directory) {
  if (directory.empty()) return {};
  const int length = static_cast<int>(directory.size());
  int size = WideCharToMultiByte(CP_UTF8, 0, directory.data(), length, nullptr, 0, nullptr, nullptr);
  std::string key(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, directory.data(), length, key.data(), size, nullptr, nullptr);
  return key;
}

// The directory's number in the index, reading it in when it is not held
// yet. -1 when the index is off or does not hold the directory (it did not
// fit in the room left, a read failed part way, or a name does not survive
// the OEM code page): the caller then reads the directory itself, as
// without the index. *code is set when the directory cannot be read.
int IndexedDirectory(const std::wstring& directory, int* code) {
  *code = 0;
  if (!DirectoryIndexIsOn()) return -1;
  const std::string key = IndexKeyOf(directory);
  if (int held = FindIndexedDirectory(key); held >= 0) return held;
  if (!BeginIndexedDirectory(key)) return -1;
  bool fits = true;
  bool faithful = true;
  int read = ForEachEntry(directory, [&](const WIN32_FIND_DATAW& entry, const std::string& name) {
    if (Widen(name) != entry.cFileName) {
      faithful = false;
      return true;
    }
    if (!AddIndexedName(name)) {
      fits = false;
      return true;
    }
    return false;
  });
  if (read != 0 || !fits || !faithful) {
    AbandonIndexedDirectory();
    *code = read;
    return -1;
  }
  return EndIndexedDirectory();
}

// FindEntry, answered from the index when it holds the directory.
int FindIndexedEntry(const std::wstring& directory, const std::string& name, std::wstring* found) {
  int code = 0;
  int held = IndexedDirectory(directory, &code);
  if (code != 0) return code;
  if (held < 0) return FindEntry(directory, name, found);
  std::string_view spelling;
  int matches = CountIndexedMatches(held, name, &spelling);
  if (matches == 0) return CodeFileNotFound;
  if (matches > 1) return CodeAccessDenied;
  *found = Widen(spelling);
  return 0;
}

// Called before the run itself adds, removes or renames an entry.
void DirectoriesChange() { ForgetIndexedDirectories(); }

// Walks the directory components (all but the last) from the starting
// directory. Returns 0 with *directory set to the Windows path of the
// directory that holds the last component; 3 for a missing component, 5
// ambiguous.
int WalkDirectories(const SplitPath& split, size_t count, std::wstring* directory) {
  std::wstring current = split.start;
  for (size_t i = 0; i < count; ++i) {
    const std::string& component = split.components[i];
    if (IsDotName(component)) {
      current = JoinPath(current, Widen(component));
      continue;
    }
    std::wstring found;
    int code = FindIndexedEntry(current, component, &found);
    if (code == CodeFileNotFound) return CodePathNotFound;
    if (code != 0) return code;
    current = JoinPath(current, found);
  }
  *directory = std::move(current);
  return 0;
}

// A resolved path: its Windows spelling, and whether its last component exists.
struct Resolved {
  std::wstring directory;  // the directory holding the name
  std::wstring host;       // the name (existing spelling, or as spelt when missing)
  bool exists = false;
  bool hasName = false;    // false for a path with no components ("\", "X:", "")
  bool dotName = false;    // the last component is "." or ".."
  bool isDirectory = false;
};

// 0 when the path names something, with whether it is a directory; 3 else.
int Attributes(const std::wstring& path, bool* isDirectory) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return DirectoryCode(GetLastError());
  *isDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return 0;
}

// Resolves a DOS path by the rules of host.h. A missing last component is not
// an error here (exists = false); a missing directory gives 3, an ambiguous
// component 5, an unknown drive 15.
int Resolve(std::string_view path, Resolved* resolved) {
  SplitPath split;
  if (int code = Split(path, &split); code != 0) return code;
  if (split.components.empty()) {
    if (int code = Attributes(split.start, &resolved->isDirectory); code != 0) return code;
    resolved->directory = split.start;
    resolved->host = split.start;
    resolved->exists = true;
    resolved->hasName = false;
    return 0;
  }
  size_t last = split.components.size() - 1;
  if (int code = WalkDirectories(split, last, &resolved->directory); code != 0) return code;
  resolved->hasName = true;
  const std::string& name = split.components[last];
  if (IsDotName(name)) {
    resolved->dotName = true;
    resolved->host = JoinPath(resolved->directory, Widen(name));
    if (int code = Attributes(resolved->host, &resolved->isDirectory); code != 0) return code;
    resolved->exists = true;
    return 0;
  }
  std::wstring found;
  int code = FindEntry(resolved->directory, name, &found);
  if (code == CodeFileNotFound) {
    resolved->host = JoinPath(resolved->directory, Widen(name));
    resolved->exists = false;
    return 0;
  }
  if (code != 0) return code;
  resolved->host = JoinPath(resolved->directory, found);
  resolved->exists = true;
  bool isDirectory = false;
  if (Attributes(resolved->host, &isDirectory) == 0) resolved->isDirectory = isDirectory;
  return 0;
}

HANDLE HandleOf(NativeFile file) { return reinterpret_cast<HANDLE>(file); }

OVERLAPPED At(int64_t position) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(position) & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(position) >> 32);
  return at;
}

}  // namespace

// ---------------------------------------------------------------------------
// Handles: the table and its cache are open_files.cpp's; here is how a Win32
// file is moved and closed.

int NativeRead(NativeFile file, int64_t position, char* bytes, int32_t count, int32_t* transferred) {
  int32_t done = 0;
  while (done < count) {
    OVERLAPPED at = At(position + done);
    DWORD got = 0;
    if (!ReadFile(HandleOf(file), bytes + done, static_cast<DWORD>(count - done), &got, &at)) {
      DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF) break;
      *transferred = done;
      return HostCodeOf(error, Direction::Read);
    }
    if (got == 0) break;
    done += static_cast<int32_t>(got);
  }
  *transferred = done;
  return done == count ? 0 : CodeReadPastEnd;
}

int NativeWrite(NativeFile file, int64_t position, const char* bytes, int32_t count) {
  int32_t done = 0;
  while (done < count) {
    OVERLAPPED at = At(position + done);
    DWORD put = 0;
    if (!WriteFile(HandleOf(file), bytes + done, static_cast<DWORD>(count - done), &put, &at)) {
      return HostCodeOf(GetLastError(), Direction::Write);
    }
    if (put == 0) return CodeDiskFull;
    done += static_cast<int32_t>(put);
  }
  return 0;
}

// Windows has no call that starts the disk on a range without waiting for it;
// the system's own lazy writer does that.
void NativeStartWriting(NativeFile, int64_t, int32_t) {}

// The room of the volume that holds the file, as this user may use it (a
// quota counts); -1 when it cannot be asked.
int64_t NativeRoomFor(NativeFile file) {
  wchar_t path[MAX_PATH * 2];
  DWORD length = GetFinalPathNameByHandleW(HandleOf(file), path, MAX_PATH * 2, FILE_NAME_NORMALIZED);
  if (length == 0 || length >= MAX_PATH * 2) return -1;
  std::wstring directory(path, length);
  size_t separator = directory.find_last_of(L"\\/");
  if (separator == std::wstring::npos) return -1;
  directory.resize(separator + 1);
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(directory.c_str(), &available, nullptr, nullptr)) return -1;
  return static_cast<int64_t>(available.QuadPart);
}

int NativeClose(NativeFile file) {
  if (!CloseHandle(HandleOf(file))) return LastCode(Direction::Write);
  return 0;
}

int NativeSize(NativeFile file, int64_t* size) {
  LARGE_INTEGER length;
  if (!GetFileSizeEx(HandleOf(file), &length)) return LastCode(Direction::Read);
  *size = static_cast<int64_t>(length.QuadPart);
  return 0;
}

int NativeFlush(NativeFile file) { return FlushFileBuffers(HandleOf(file)) ? 0 : CodeDiskFull; }

namespace {

constexpr DWORD ShareEverything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens host for reading and writing (disposition as CreateFileW takes it),
// into a free slot. The slot is looked for first, so that a full table (4)
// creates and empties nothing. A directory gives 5. Other handles on the file
// may read, write, rename and delete it, as on other hosts.
//
// readOnly: the slot's handle may only read, but the file is first opened
// for reading and writing and closed again, so that what would refuse that
// (a read-only file, the access list, another program's share mode) gives
// the same code here. Nothing is written by it.
int OpenResolved(const std::wstring& host, DWORD disposition, HostHandle* handle, bool readOnly = false) {
  int slot = FreeFileSlot();
  if (slot < 0) return CodeTooManyOpenFiles;
  HANDLE opened = CreateFileW(host.c_str(), GENERIC_READ | GENERIC_WRITE, ShareEverything, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return LastCode(Direction::Other);
  if (readOnly) {
    CloseHandle(opened);
    opened = CreateFileW(host.c_str(), GENERIC_READ, ShareEverything, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
    if (opened == INVALID_HANDLE_VALUE) return LastCode(Direction::Other);
  }
  BY_HANDLE_FILE_INFORMATION info;
  bool known = GetFileInformationByHandle(opened, &info) != 0;
  if (known && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(opened);
    return CodeAccessDenied;
  }
  FileIdentity identity;
  int64_t size = 0;
  if (known) {
    identity.Volume = info.dwVolumeSerialNumber;
    identity.Index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    size = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  }
  *handle = TakeFileSlot(slot, reinterpret_cast<NativeFile>(opened), known, identity, size);
  return 0;
}

// ---------------------------------------------------------------------------
// Services.

int Win32OpenExisting(std::string_view path, HostHandle* handle) {
  Resolved resolved;
  if (int code = Resolve(path, &resolved); code != 0) return code;
  if (!resolved.hasName) return path.empty() ? CodeFileNotFound : CodeAccessDenied;
  if (!resolved.exists) return CodeFileNotFound;
  if (resolved.isDirectory) return CodeAccessDenied;
  WriteBackEveryWindow();
  return OpenResolved(resolved.host, OPEN_EXISTING, handle);
}

// An existing file is emptied in place, keeping its spelling and attributes.
int Win32CreateEmpty(std::string_view path, HostHandle* handle) {
  Resolved resolved;
  if (int code = Resolve(path, &resolved); code != 0) return code;
  if (!resolved.hasName) return path.empty() ? CodeFileNotFound : CodeAccessDenied;
  if (resolved.exists && resolved.isDirectory) return CodeAccessDenied;
  WriteBackEveryWindow();
  if (!resolved.exists) DirectoriesChange();
  return OpenResolved(resolved.host, resolved.exists ? TRUNCATE_EXISTING : CREATE_ALWAYS, handle);
}

int Win32Delete(std::string_view path) {
  Resolved resolved;
  if (int code = Resolve(path, &resolved); code != 0) return code;
  if (!resolved.hasName) return path.empty() ? CodeFileNotFound : CodeAccessDenied;
  if (!resolved.exists) return CodeFileNotFound;
  if (resolved.isDirectory) return CodeAccessDenied;
  WriteBackEveryWindow();
  DirectoriesChange();
  if (!DeleteFileW(resolved.host.c_str())) return LastCode(Direction::Other);
  return 0;
}

// MoveFileExW without MOVEFILE_REPLACE_EXISTING never replaces a target, even
// one made since the look-up; MOVEFILE_WRITE_THROUGH returns only once the
// new name is on the disk.
int Win32Rename(std::string_view from, std::string_view to) {
  Resolved source;
  if (int code = Resolve(from, &source); code != 0) return code;
  if (!source.hasName) return from.empty() ? CodeFileNotFound : CodeAccessDenied;
  if (!source.exists) return CodeFileNotFound;
  if (source.dotName) return CodeAccessDenied;
  Resolved target;
  if (int code = Resolve(to, &target); code != 0) return code;
  if (!target.hasName || target.exists) return CodeAccessDenied;
  WriteBackEveryWindow();
  DirectoriesChange();
  if (!MoveFileExW(source.host.c_str(), target.host.c_str(), MOVEFILE_WRITE_THROUGH)) {
    return LastCode(Direction::Other);
  }
  return 0;
}

// The directory is opened and its buffers flushed where the file system
// allows it (NTFS does, for a handle with write access). Where it does not,
// nothing more can be done from here: the renames were written through, and
// the file system keeps its own directories consistent.
int Win32FlushDirectory(std::string_view path) {
  SplitPath split;
  if (int code = Split(path, &split); code != 0) return code;
  std::wstring directory;
  size_t count = split.components.empty() ? 0 : split.components.size() - 1;
  if (int code = WalkDirectories(split, count, &directory); code != 0) return code;
  bool isDirectory = false;
  if (int code = Attributes(directory, &isDirectory); code != 0) return code;
  if (!isDirectory) return CodePathNotFound;
  HANDLE opened = CreateFileW(directory.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return 0;
  bool flushed = FlushFileBuffers(opened) != 0;
  DWORD error = GetLastError();
  CloseHandle(opened);
  if (flushed || error == ERROR_INVALID_FUNCTION || error == ERROR_ACCESS_DENIED ||
      error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED) {
    return 0;
  }
  return CodeDiskFull;
}

int Win32FindFirst(std::string_view pattern) {
  if (pattern.empty()) return CodeFileNotFound;
  SplitPath split;
  if (int code = Split(pattern, &split); code != 0) return code;
  if (split.components.empty() || split.endsWithSeparator) return CodePathNotFound;
  std::wstring directory;
  if (int code = WalkDirectories(split, split.components.size() - 1, &directory); code != 0) return code;
  const std::string& last = split.components.back();
  int index = 0;
  int held = IndexedDirectory(directory, &index);
  if (index != 0) return index;
  if (held >= 0) return AnyIndexedMatch(held, last) ? 0 : CodeNoMoreFiles;
  bool matched = false;
  int code = ForEachEntry(directory, [&](const WIN32_FIND_DATAW&, const std::string& name) {
    matched = WildcardMatch(last, name);
    return matched;
  });
  if (code != 0 && !matched) return code;
  return matched ? 0 : CodeNoMoreFiles;
}

// Directory locks. Windows locks no directory, and a lock file would be left
// in the board's directory by a run that is killed, so the lock is a named
// mutex of the session, named after the directory's identity (volume serial
// and file index: the same for every spelling of the directory). It is taken
// without waiting, and the system lets go of it when the process ends however
// it ends (the next taker finds it abandoned, which is as good as free).
//
// A mutex has one owner, so a shared lock (a dry run) takes it just as an
// exclusive one (a pack) does: on this host two dry runs of one directory at
// once also exclude each other, the second stopping as it would for a pack.
// A directory this process holds already is not taken again: its lock only
// changes mode, which here changes nothing.
struct HeldLock {
  HANDLE Mutex = nullptr;
  DWORD Volume = 0;
  uint64_t Index = 0;
};
constexpr int LockSlotCount = 4;
HeldLock HeldLocks[LockSlotCount];

void ReleaseDirectoryLocks() {
  for (HeldLock& held : HeldLocks) {
    if (held.Mutex == nullptr) continue;
    ReleaseMutex(held.Mutex);
    CloseHandle(held.Mutex);
    held = HeldLock{};
  }
}

// Opens a directory itself (not a file in it) with the given access.
HANDLE OpenDirectoryHandle(const std::wstring& directory, DWORD access) {
  return CreateFileW(directory.c_str(), access, ShareEverything, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                     nullptr);
}

// The volume serial and file index of a directory; 3 when it is missing or
// not a directory.
int DirectoryIdentity(const std::wstring& directory, DWORD* volume, uint64_t* index) {
  HANDLE opened = OpenDirectoryHandle(directory, FILE_READ_ATTRIBUTES);
  if (opened == INVALID_HANDLE_VALUE) return DirectoryCode(GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  bool known = GetFileInformationByHandle(opened, &info) != 0;
  DWORD error = GetLastError();
  CloseHandle(opened);
  if (!known) return HostCodeOf(error, Direction::Other);
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return CodePathNotFound;
  *volume = info.dwVolumeSerialNumber;
  *index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return 0;
}

// Walks every component of path as a directory; *directory is its Windows
// path. 3 when it is missing or not a directory.
int WalkWholePath(std::string_view path, std::wstring* directory) {
  SplitPath split;
  if (int code = Split(path, &split); code != 0) return code;
  if (int code = WalkDirectories(split, split.components.size(), directory); code != 0) return code;
  bool isDirectory = false;
  if (int code = Attributes(*directory, &isDirectory); code != 0) return code;
  return isDirectory ? 0 : CodePathNotFound;
}

int Win32LockDirectory(std::string_view path, bool /*exclusive*/) {
  std::wstring directory = L".";
  if (!path.empty()) {
    Resolved resolved;
    if (int code = Resolve(path, &resolved); code != 0) return code;
    if (!resolved.exists) return CodePathNotFound;
    directory = resolved.host;
  }
  DWORD volume = 0;
  uint64_t index = 0;
  if (int code = DirectoryIdentity(directory, &volume, &index); code != 0) return code;
  HeldLock* slot = nullptr;
  for (HeldLock& held : HeldLocks) {
    if (held.Mutex != nullptr && held.Volume == volume && held.Index == index) return 0;
    if (held.Mutex == nullptr) slot = &held;
  }
  if (slot == nullptr) return CodeTooManyOpenFiles;
  wchar_t name[64];
  std::swprintf(name, sizeof name / sizeof name[0], L"Local\\kestrum-%08lx-%016llx", static_cast<unsigned long>(volume),
                static_cast<unsigned long long>(index));
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
  if (mutex == nullptr) return LastCode(Direction::Other);
  DWORD waited = WaitForSingleObject(mutex, 0);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    DWORD error = GetLastError();
    CloseHandle(mutex);
    return waited == WAIT_TIMEOUT ? CodeAccessDenied : HostCodeOf(error, Direction::Other);
  }
  *slot = HeldLock{mutex, volume, index};
  return 0;
}

// The directory's own name, absolute, without the "\\?\" the system puts
// before a final path; in the OEM code page.
std::string AbsoluteName(HANDLE opened, const std::wstring& directory) {
  wchar_t path[MAX_PATH * 2];
  DWORD length = opened != INVALID_HANDLE_VALUE
                     ? GetFinalPathNameByHandleW(opened, path, MAX_PATH * 2, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS)
                     : 0;
  if (length == 0 || length >= MAX_PATH * 2) {
    length = GetFullPathNameW(directory.c_str(), MAX_PATH * 2, path, nullptr);
    if (length == 0 || length >= MAX_PATH * 2) return Narrow(directory.c_str());
  }
  std::wstring name(path, length);
  if (name.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    name = L"\\" + name.substr(7);
  } else if (name.rfind(L"\\\\?\\", 0) == 0) {
    name = name.substr(4);
  }
  return Narrow(name.c_str());
}

// Identity: volume serial and file index, mixed as the other real host
// mixes device and inode. Writable: the directory opens with the rights to
// add and remove entries (the access list and a read-only volume both
// refuse that), which is what a create, delete or rename in it needs.
int Win32ListDirectory(std::string_view path, HostDirectoryInfo* info, HostEntryVisitor visit, void* context) {
  std::wstring directory;
  if (int code = WalkWholePath(path, &directory); code != 0) return code;
  DWORD volume = 0;
  uint64_t index = 0;
  if (int code = DirectoryIdentity(directory, &volume, &index); code != 0) return code;
  info->Identity = index ^ (static_cast<uint64_t>(volume) * 0x9E3779B97F4A7C15u);
  HANDLE writable = OpenDirectoryHandle(directory, FILE_ADD_FILE | FILE_DELETE_CHILD);
  info->Writable = writable != INVALID_HANDLE_VALUE;
  if (writable != INVALID_HANDLE_VALUE) CloseHandle(writable);
  HANDLE opened = OpenDirectoryHandle(directory, FILE_READ_ATTRIBUTES);
  const std::string host = AbsoluteName(opened, directory);
  if (opened != INVALID_HANDLE_VALUE) CloseHandle(opened);
  const size_t length = host.size() < sizeof info->HostPath ? host.size() : sizeof info->HostPath - 1;
  std::memcpy(info->HostPath, host.data(), length);
  info->HostPath[length] = '\0';
  if (visit == nullptr) return 0;
  return ForEachEntry(directory, [&](const WIN32_FIND_DATAW& entry, const std::string& name) {
    visit(context, name, (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    return false;
  });
}

int Win32OpenReadOnly(std::string_view path, std::string_view name, HostHandle* handle) {
  std::wstring directory;
  if (int code = WalkWholePath(path, &directory); code != 0) return code;
  return OpenResolved(JoinPath(directory, Widen(name)), OPEN_EXISTING, handle, true);
}

// Windows has no limit on the size a process may make a file.
void Win32FileSizeLimit(int64_t* limit) { *limit = -1; }

// Every window is written back (a failure here has no one left to tell)
// and every handle closed, as the operating system does at exit; the
// directory locks go with them.
void Win32CloseAll() {
  CloseEveryFile();
  ForgetIndexedDirectories();
  ReleaseDirectoryLocks();
}

void Win32Today(HostDate* date) {
  SYSTEMTIME local;
  GetLocalTime(&local);
  *date = HostDate{local.wYear, local.wMonth, local.wDay};
}

void Win32ConsoleWrite(std::string_view bytes) {
  std::fflush(stdout);
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE) return;
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD put = 0;
    if (!WriteFile(output, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &put, nullptr)) return;
    if (put == 0) return;
    done += put;
  }
}

const HostServices Win32{Win32OpenExisting, Win32CreateEmpty, OpenFileReadAt,      OpenFileWriteAt,
                         OpenFileSizeOf,    OpenFileFlush,    OpenFileClose,       Win32Delete,
                         Win32Rename,       Win32FlushDirectory, Win32FindFirst,   Win32CloseAll,
                         Win32Today,        Win32ConsoleWrite, Win32LockDirectory,
                         Win32ListDirectory, Win32OpenReadOnly, Win32FileSizeLimit};

}  // namespace

const HostServices& RealHostServices() { return Win32; }

// Windows has no file-size signal to ignore. What fits instead: standard
// output in binary mode (CR LF goes out once, as written), no message box
// for a drive without a disk (the open fails with its code instead), and
// the file cache and the directory index on.
void HostStartUp() {
  (void)_setmode(_fileno(stdout), _O_BINARY);
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  SwitchOnFileCache();
  SwitchDirectoryIndex(true);
}
