// The POSIX host: the only source that touches the operating system's files,
// directories, clock and console. The name rules are those of host.h; this
// file adds how they are carried out on a case-sensitive POSIX file system.
//
// Handles are slots of a fixed table (handle = slot + 5, as the first DOS
// user handle is 5); a handle that names no open slot gives 103, so a stale
// handle can never reach a descriptor that was reused for another file.
//
// Host errors become DOS-style codes through HostCodeOf (see the table there).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/directory_index.h"
#include "platform/dos_names.h"
#include "platform/host.h"

namespace {

// ---------------------------------------------------------------------------
// Errors.

enum class Direction { Read, Write, Other };

// The errno -> code table. Never gives 0.
int HostCodeOf(int error, Direction direction) {
  switch (error) {
    case ENOENT:
      return CodeFileNotFound;  // 2
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return CodePathNotFound;  // 3
    case EMFILE:
    case ENFILE:
      return CodeTooManyOpenFiles;  // 4
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EEXIST:
    case ENOTEMPTY:
    case EBUSY:
    case ETXTBSY:
      return CodeAccessDenied;  // 5
    case EBADF:
      return CodeInvalidHandle;  // 6
    case ENOMEM:
      return CodeOutOfMemory;  // 8
    case EXDEV:
      return CodeNotSameDevice;  // 17
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return CodeDiskFull;  // 101
    case EIO:
      if (direction == Direction::Write) return CodeWriteFault;  // 160
      if (direction == Direction::Read) return CodeReadFault;    // 161
      return CodeHardwareFailure;                                // 162
    default:
      return CodeHardwareFailure;  // 162
  }
}

// ---------------------------------------------------------------------------
// Names.

std::string JoinPath(const std::string& directory, std::string_view name) {
  std::string result = directory;
  if (result.empty() || result.back() != '/') result += '/';
  result.append(name);
  return result;
}

// A DOS path taken apart, with the host directory it starts from.
struct SplitPath {
  std::string start;
  std::vector<std::string> components;
  bool endsWithSeparator = false;
};

// 15 for an unmapped drive (no variable, or an empty one).
int Split(std::string_view path, SplitPath* split) {
  DosPath parsed = ParseDosPath(path);
  if (parsed.HasDrive) {
    const char* mapped = std::getenv(DriveVariable(parsed.Drive).c_str());
    if (mapped == nullptr || *mapped == '\0') return CodeInvalidDrive;
    split->start = mapped;
  } else {
    split->start.assign(1, parsed.Rooted ? '/' : '.');
  }
  split->components = std::move(parsed.Components);
  split->endsWithSeparator = parsed.EndsWithSeparator;
  return 0;
}

// Finds the one entry of directory whose name matches name without regard to
// case. Returns 0 and sets *found to its spelling, or 2 when none matches, 5
// when two or more match, or the mapped error when the directory cannot be
// read (3 when it does not exist or is not a directory).
int FindEntry(const std::string& directory, const std::string& name, std::string* found) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) {
    int error = errno;
    if (error == ENOENT || error == ENOTDIR) return CodePathNotFound;
    return HostCodeOf(error, Direction::Other);
  }
  int matches = 0;
  errno = 0;
  while (dirent* entry = readdir(dir)) {
    std::string_view entryName = entry->d_name;
    if (IsDotName(entryName)) continue;
    if (SameNameIgnoringCase(entryName, name)) {
      if (++matches == 1) *found = entry->d_name;
    }
    errno = 0;
  }
  int error = errno;
  closedir(dir);
  if (error != 0) return HostCodeOf(error, Direction::Other);
  if (matches == 0) return CodeFileNotFound;
  if (matches > 1) return CodeAccessDenied;
  return 0;
}

// The directory index (directory_index.h) is on once HostStartUp has run, as
// the cache is: the directories on the way to a name, and the directory a
// search looks in, are read once per run. The name a file operation acts on
// is still looked up in a fresh read of its directory, so that what the run
// creates, empties, deletes or renames is decided on what the disk holds at
// that moment; and any create, delete or rename drops the whole index (a
// directory may be held under more than one path).

// The directory's number in the index, reading it in when it is not held
// yet. -1 when the index is off or does not hold the directory (it did not
// fit in the room left, or a read failed part way): the caller then reads
// the directory itself, as without the index. *code is set when the directory cannot be opened.
int IndexedDirectory(const std::string& directory, int* code) {
  *code = 0;
  if (!DirectoryIndexIsOn()) return -1;
  if (int held = FindIndexedDirectory(directory); held >= 0) return held;
  if (!BeginIndexedDirectory(directory)) return -1;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) {
    int error = errno;
    AbandonIndexedDirectory();
    *code = error == ENOENT || error == ENOTDIR ? CodePathNotFound : HostCodeOf(error, Direction::Other);
    return -1;
  }
  bool fits = true;
  errno = 0;
  while (dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (!IsDotName(name) && !AddIndexedName(name)) {
      fits = false;
      break;
    }
    errno = 0;
  }
  int error = fits ? errno : 0;
  closedir(dir);
  if (!fits || error != 0) {
    AbandonIndexedDirectory();
    return -1;
  }
  return EndIndexedDirectory();
}

// FindEntry, answered from the index when it holds the directory.
int FindIndexedEntry(const std::string& directory, const std::string& name, std::string* found) {
  int code = 0;
  int held = IndexedDirectory(directory, &code);
  if (code != 0) return code;
  if (held < 0) return FindEntry(directory, name, found);
  std::string_view spelling;
  int matches = CountIndexedMatches(held, name, &spelling);
  if (matches == 0) return CodeFileNotFound;
  if (matches > 1) return CodeAccessDenied;
  found->assign(spelling);
  return 0;
}

// Called before the run itself adds, removes or renames an entry.
void DirectoriesChange() {
  ForgetIndexedDirectories();
}

// Walks the directory components (all but the last) from the starting
// directory. Returns 0 with *directory set to the host path of the directory
// that holds the last component; 3 for a missing component, 5 ambiguous.
int WalkDirectories(const SplitPath& split, size_t count, std::string* directory) {
  std::string current = split.start;
  for (size_t i = 0; i < count; ++i) {
    const std::string& component = split.components[i];
    if (IsDotName(component)) {
      current = JoinPath(current, component);
      continue;
    }
    std::string found;
    int code = FindIndexedEntry(current, component, &found);
    if (code == CodeFileNotFound) return CodePathNotFound;
    if (code != 0) return code;
    current = JoinPath(current, found);
  }
  *directory = std::move(current);
  return 0;
}

// A resolved path: its host spelling, and whether its last component exists.
struct Resolved {
  std::string directory;  // host path of the directory holding the name
  std::string host;       // host path of the name (existing spelling, or as spelt when missing)
  bool exists = false;
  bool hasName = false;   // false for a path with no components ("\", "X:", "")
  bool dotName = false;   // the last component is "." or ".."
};

// Resolves a DOS path by the rules of host.h. A missing last component is not
// an error here (exists = false); a missing directory gives 3, an ambiguous
// component 5, an unmapped drive 15.
int Resolve(std::string_view path, Resolved* resolved) {
  SplitPath split;
  if (int code = Split(path, &split); code != 0) return code;
  if (split.components.empty()) {
    struct stat info;
    if (stat(split.start.c_str(), &info) != 0) {
      int error = errno;
      return error == ENOENT || error == ENOTDIR ? CodePathNotFound : HostCodeOf(error, Direction::Other);
    }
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
    resolved->host = JoinPath(resolved->directory, name);
    struct stat info;
    if (stat(resolved->host.c_str(), &info) != 0) {
      int error = errno;
      return error == ENOENT || error == ENOTDIR ? CodePathNotFound : HostCodeOf(error, Direction::Other);
    }
    resolved->exists = true;
    return 0;
  }
  std::string found;
  int code = FindEntry(resolved->directory, name, &found);
  if (code == CodeFileNotFound) {
    resolved->host = JoinPath(resolved->directory, name);
    resolved->exists = false;
    return 0;
  }
  if (code != 0) return code;
  resolved->host = JoinPath(resolved->directory, found);
  resolved->exists = true;
  return 0;
}

// ---------------------------------------------------------------------------
// Handles.

constexpr int HandleBase = 5;
constexpr int SlotCount = 250;

// The file cache. The jobs move their data files in records of 6 to 4005
// bytes, one positioned transfer each; the cache gathers those transfers into
// few large ones, as a disk cache would. Each open file may hold one window:
// a run of the file's bytes at Base, of which the first Valid are what the
// file holds (or will hold once the window is written back). Reads inside the
// window are served from it; a read outside it refills the window from the
// read's position on. Writes that continue the window are kept in it, and the
// bytes DirtyStart to DirtyEnd go to the file when the window moves on, and
// before the file is flushed or closed, before any rename, delete, open or
// create, and when every handle is closed at exit (after a run-time error
// too). So whenever the program lets go of a file, or stops, the file holds
// exactly what an uncached run would have written. (A process killed from
// outside loses what is held: at most one window per file, of files that are
// not yet flushed, as if it had been killed a moment earlier.)
//
// Writes are held back only while they cannot fail later: when no file-size
// limit is in force and the file system has ample room. Otherwise every write
// goes to the file at once and fails where it is made. A write that is held
// back and then fails all the same (the disk filled in between) is reported
// by the operation that wrote the window back, or else by the next operation
// on that handle, always with its own code (101 for a full disk).
//
// The cache is on once HostStartUp has run (the program's own start-up);
// without it every transfer goes straight to the file, byte for byte as asked.
// A file opened through two handles at once is not cached on either.
constexpr int32_t WindowSize = 256 * 1024;
constexpr int WindowCount = 8;  // files cached at once; further ones go uncached
// Room on the file system below which every write goes straight through.
constexpr int64_t AmpleRoom = int64_t{64} * 1024 * 1024;

struct Window {
  unsigned char Bytes[WindowSize];
};
Window Windows[WindowCount];
bool WindowInUse[WindowCount];

struct OpenFile {
  int Fd = -1;
  dev_t Device = 0;
  ino_t Inode = 0;
  bool Shared = false;   // another handle has the same file open
  int WindowIndex = -1;  // -1: no window, every transfer goes to the file
  int64_t Base = 0;
  int32_t Valid = 0;
  int32_t DirtyStart = 0;  // DirtyStart == DirtyEnd: nothing to write back
  int32_t DirtyEnd = 0;
  bool SizeKnown = false;  // Size is the file's size as this handle made it
  int64_t Size = 0;
  int LateError = 0;  // a failed write-back not yet reported on this handle
  int64_t RoomLeft = 0;  // bytes that may still be held back without asking for room
};

OpenFile Slots[SlotCount];
bool CacheOn = false;

// The open file behind a handle, or nullptr when the handle names none.
OpenFile* FileOf(HostHandle handle) {
  if (handle < HandleBase || handle >= HandleBase + SlotCount) return nullptr;
  OpenFile* file = &Slots[handle - HandleBase];
  return file->Fd < 0 ? nullptr : file;
}

// The index of a free slot, or -1 when the table is full.
int FreeSlot() {
  for (int i = 0; i < SlotCount; ++i) {
    if (Slots[i].Fd == -1) return i;
  }
  return -1;
}

bool Cached(const OpenFile& file) { return file.WindowIndex >= 0; }
unsigned char* WindowBytes(const OpenFile& file) { return Windows[file.WindowIndex].Bytes; }
bool Dirty(const OpenFile& file) { return file.DirtyEnd > file.DirtyStart; }

// --- Transfers straight to the file ---

int ReadFromFile(int fd, int64_t position, char* bytes, int32_t count, int32_t* transferred) {
  int32_t done = 0;
  while (done < count) {
    ssize_t got = pread(fd, bytes + done, static_cast<size_t>(count - done), static_cast<off_t>(position + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      *transferred = done;
      return HostCodeOf(errno, Direction::Read);
    }
    if (got == 0) break;
    done += static_cast<int32_t>(got);
  }
  *transferred = done;
  return done == count ? 0 : CodeReadPastEnd;
}

int WriteToFile(int fd, int64_t position, const char* bytes, int32_t count) {
  int32_t done = 0;
  while (done < count) {
    ssize_t put = pwrite(fd, bytes + done, static_cast<size_t>(count - done), static_cast<off_t>(position + done));
    if (put < 0) {
      if (errno == EINTR) continue;
      return HostCodeOf(errno, Direction::Write);
    }
    if (put == 0) return CodeDiskFull;
    done += static_cast<int32_t>(put);
  }
  return 0;
}

// --- The window ---

void ForgetWindow(OpenFile& file) {
  file.Valid = 0;
  file.DirtyStart = file.DirtyEnd = 0;
}

// Writes the window's dirty bytes to the file. On a failure the bytes are
// dropped and the size is asked of the file again, as after a failed write.
//
// A window written back in full also has the disk start on it at once, as a
// disk cache writes behind: the flush that makes the file durable then has
// little left to wait for.
int WriteBack(OpenFile& file) {
  if (!Dirty(file)) return 0;
  const char* bytes = reinterpret_cast<const char*>(WindowBytes(file));
  const int64_t position = file.Base + file.DirtyStart;
  const int32_t count = file.DirtyEnd - file.DirtyStart;
  int code = WriteToFile(file.Fd, position, bytes + file.DirtyStart, count);
  file.DirtyStart = file.DirtyEnd = 0;
  if (code != 0) {
    ForgetWindow(file);
    file.SizeKnown = false;
    return code;
  }
  if (count >= WindowSize / 2) (void)sync_file_range(file.Fd, position, count, SYNC_FILE_RANGE_WRITE);
  return 0;
}

// Writes back every window; a failure waits on its handle for the next
// operation there.
void WriteBackAll() {
  for (OpenFile& file : Slots) {
    if (file.Fd < 0 || !Dirty(file)) continue;
    int code = WriteBack(file);
    if (code != 0 && file.LateError == 0) file.LateError = code;
  }
}

// Gives (and clears) a failed write-back that no operation reported yet.
int TakeLateError(OpenFile& file) {
  int code = file.LateError;
  file.LateError = 0;
  return code;
}

// Whether a write may be held back: it could only fail for want of room,
// and no file-size limit can stop it.
//
// Asked once per window; the answer holds for a quarter of the room found,
// so the file system is not asked again for every window.
bool MayHoldWrites(OpenFile& file) {
  if (file.RoomLeft >= WindowSize) {
    file.RoomLeft -= WindowSize;
    return true;
  }
  file.RoomLeft = 0;
  rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) return false;
  struct statvfs room;
  if (fstatvfs(file.Fd, &room) != 0) return false;
  const int64_t free = static_cast<int64_t>(room.f_bavail) * static_cast<int64_t>(room.f_frsize);
  if (free < AmpleRoom) return false;
  file.RoomLeft = free / 4 - WindowSize;
  return true;
}

// Refills the window with the file's bytes from position on. Returns 0 with
// the window covering as much as the file holds there (possibly nothing), or
// the read's failure code when even the first count bytes could not be had.
int Refill(OpenFile& file, int64_t position, int32_t count) {
  ForgetWindow(file);
  file.Base = position;
  int32_t got = 0;
  int code = ReadFromFile(file.Fd, position, reinterpret_cast<char*>(WindowBytes(file)), WindowSize, &got);
  if (code != 0 && code != CodeReadPastEnd && got < count) return code;
  file.Valid = got;
  // A read that stopped short inside the file found its end.
  if (code == CodeReadPastEnd && got > 0) {
    file.Size = position + got;
    file.SizeKnown = true;
  }
  return 0;
}

bool InsideWindow(const OpenFile& file, int64_t position, int32_t count) {
  return position >= file.Base && position + count <= file.Base + file.Valid;
}

// A write can join the window when it starts inside the window's valid bytes
// or right after them and ends within the window.
bool JoinsWindow(const OpenFile& file, int64_t position, int32_t count) {
  return position >= file.Base && position <= file.Base + file.Valid &&
         position + count <= file.Base + WindowSize;
}

void PutInWindow(OpenFile& file, int64_t position, const void* buffer, int32_t count) {
  int32_t at = static_cast<int32_t>(position - file.Base);
  std::memcpy(WindowBytes(file) + at, buffer, static_cast<size_t>(count));
  if (at + count > file.Valid) file.Valid = at + count;
  if (!Dirty(file)) {
    file.DirtyStart = at;
    file.DirtyEnd = at + count;
  } else {
    if (at < file.DirtyStart) file.DirtyStart = at;
    if (at + count > file.DirtyEnd) file.DirtyEnd = at + count;
  }
}

void NoteWritten(OpenFile& file, int64_t end) {
  if (file.SizeKnown && end > file.Size) file.Size = end;
}

int CachedRead(OpenFile& file, int64_t position, char* bytes, int32_t count, int32_t* transferred) {
  if (InsideWindow(file, position, count)) {
    std::memcpy(bytes, WindowBytes(file) + (position - file.Base), static_cast<size_t>(count));
    *transferred = count;
    return 0;
  }
  if (int code = WriteBack(file); code != 0) return code;
  if (count > WindowSize / 2) return ReadFromFile(file.Fd, position, bytes, count, transferred);
  if (int code = Refill(file, position, count); code != 0) {
    ForgetWindow(file);
    return ReadFromFile(file.Fd, position, bytes, count, transferred);
  }
  int32_t got = file.Valid < count ? file.Valid : count;
  std::memcpy(bytes, WindowBytes(file), static_cast<size_t>(got));
  *transferred = got;
  return got == count ? 0 : CodeReadPastEnd;
}

int CachedWrite(OpenFile& file, int64_t position, const char* bytes, int32_t count) {
  if (count == 0) return 0;
  if (JoinsWindow(file, position, count) && (Dirty(file) || MayHoldWrites(file))) {
    PutInWindow(file, position, bytes, count);
    NoteWritten(file, position + count);
    return 0;
  }
  if (int code = WriteBack(file); code != 0) return code;
  if (count <= WindowSize / 2 && MayHoldWrites(file)) {
    ForgetWindow(file);
    file.Base = position;
    PutInWindow(file, position, bytes, count);
    NoteWritten(file, position + count);
    return 0;
  }
  // Straight to the file; the window must not keep older copies of the bytes.
  if (position < file.Base + file.Valid && position + count > file.Base) ForgetWindow(file);
  int code = WriteToFile(file.Fd, position, bytes, count);
  if (code != 0) {
    file.SizeKnown = false;
    return code;
  }
  NoteWritten(file, position + count);
  return 0;
}

// --- Opening and closing ---

int TakeWindow() {
  if (!CacheOn) return -1;
  for (int i = 0; i < WindowCount; ++i) {
    if (!WindowInUse[i]) {
      WindowInUse[i] = true;
      return i;
    }
  }
  return -1;
}

void ReleaseWindow(OpenFile& file) {
  if (file.WindowIndex >= 0) WindowInUse[file.WindowIndex] = false;
  file.WindowIndex = -1;
  ForgetWindow(file);
}

// A file open through two handles goes uncached on both, so that each sees
// at once what the other writes.
void ShareWithOtherHandles(OpenFile& opened) {
  for (OpenFile& other : Slots) {
    if (&other == &opened || other.Fd < 0) continue;
    if (other.Device != opened.Device || other.Inode != opened.Inode) continue;
    opened.Shared = other.Shared = true;
    ReleaseWindow(other);
    other.SizeKnown = false;
  }
  if (opened.Shared) {
    ReleaseWindow(opened);
    opened.SizeKnown = false;
  }
}

// Opens host with flags added to read/write access, into a free slot. The
// slot is looked for first, so that a full table (4) creates and empties
// nothing. A directory gives 5.
int OpenResolved(const std::string& host, int flags, HostHandle* handle, int access = O_RDWR) {
  int slot = FreeSlot();
  if (slot < 0) return CodeTooManyOpenFiles;
  int fd;
  do {
    fd = open(host.c_str(), flags | access | O_CLOEXEC | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return HostCodeOf(errno, Direction::Other);
  struct stat info;
  bool known = fstat(fd, &info) == 0;
  if (known && S_ISDIR(info.st_mode)) {
    close(fd);
    return CodeAccessDenied;
  }
  // Opened for reading only: refused as an opening for writing would be.
  if (access == O_RDONLY && faccessat(AT_FDCWD, host.c_str(), W_OK, AT_EACCESS) != 0) {
    int error = errno;
    close(fd);
    return HostCodeOf(error, Direction::Other);
  }
  OpenFile& file = Slots[slot];
  file = OpenFile{};
  file.Fd = fd;
  if (known) {
    file.Device = info.st_dev;
    file.Inode = info.st_ino;
    file.Size = static_cast<int64_t>(info.st_size);
    file.SizeKnown = true;
    file.WindowIndex = TakeWindow();
    ShareWithOtherHandles(file);
  }
  *handle = HandleBase + slot;
  return 0;
}

// Closes the slot's descriptor. On Linux the descriptor is released even when
// close fails; EINTR is no loss of data, so it is not retried and not
// reported.
int CloseSlot(OpenFile& file) {
  int fd = file.Fd;
  ReleaseWindow(file);
  file = OpenFile{};
  if (close(fd) != 0 && errno != EINTR) return HostCodeOf(errno, Direction::Write);
  return 0;
}

// ---------------------------------------------------------------------------
// Services.

int PosixOpenExisting(std::string_view path, HostHandle* handle) {
  Resolved resolved;
  if (int code = Resolve(path, &resolved); code != 0) return code;
  if (!resolved.hasName) return path.empty() ? CodeFileNotFound : CodeAccessDenied;
  if (!resolved.exists) return CodeFileNotFound;
  WriteBackAll();
  return OpenResolved(resolved.host, 0, handle);
}

int PosixCreateEmpty(std::string_view path, HostHandle* handle) {
  Resolved resolved;
  if (int code = Resolve(path, &resolved); code != 0) return code;
  if (!resolved.hasName) return path.empty() ? CodeFileNotFound : CodeAccessDenied;
  if (resolved.exists) {
    struct stat info;
    if (stat(resolved.host.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return CodeAccessDenied;
  }
  WriteBackAll();
  if (!resolved.exists) DirectoriesChange();
  return OpenResolved(resolved.host, O_CREAT | O_TRUNC, handle);
}

int PosixReadAt(HostHandle handle, int64_t position, void* buffer, int32_t count, int32_t* transferred) {
  *transferred = 0;
  OpenFile* file = FileOf(handle);
  if (file == nullptr) return CodeFileNotOpen;
  if (count < 0 || position < 0) return CodeHardwareFailure;
  if (int code = TakeLateError(*file); code != 0) return code;
  char* bytes = static_cast<char*>(buffer);
  if (Cached(*file)) return CachedRead(*file, position, bytes, count, transferred);
  return ReadFromFile(file->Fd, position, bytes, count, transferred);
}

int PosixWriteAt(HostHandle handle, int64_t position, const void* buffer, int32_t count) {
  OpenFile* file = FileOf(handle);
  if (file == nullptr) return CodeFileNotOpen;
  if (count < 0 || position < 0) return CodeHardwareFailure;
  if (int code = TakeLateError(*file); code != 0) return code;
  const char* bytes = static_cast<const char*>(buffer);
  if (Cached(*file)) return CachedWrite(*file, position, bytes, count);
  return WriteToFile(file->Fd, position, bytes, count);
}

int PosixSizeOf(HostHandle handle, int64_t* size) {
  *size = 0;
  OpenFile* file = FileOf(handle);
  if (file == nullptr) return CodeFileNotOpen;
  if (int code = TakeLateError(*file); code != 0) return code;
  if (Cached(*file) && file->SizeKnown) {
    *size = file->Size;
    return 0;
  }
  struct stat info;
  if (fstat(file->Fd, &info) != 0) return HostCodeOf(errno, Direction::Read);
  *size = static_cast<int64_t>(info.st_size);
  if (Cached(*file)) {
    file->Size = *size;
    file->SizeKnown = true;
  }
  return 0;
}

int PosixFlushFile(HostHandle handle) {
  OpenFile* file = FileOf(handle);
  if (file == nullptr) return CodeFileNotOpen;
  if (int code = TakeLateError(*file); code != 0) return code;
  if (int code = WriteBack(*file); code != 0) return code;
  int result;
  do {
    result = fsync(file->Fd);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : CodeDiskFull;
}

// A write-back that fails is the close's failure; the handle is gone all
// the same.
int PosixClose(HostHandle handle) {
  OpenFile* file = FileOf(handle);
  if (file == nullptr) return CodeFileNotOpen;
  int code = TakeLateError(*file);
  int written = WriteBack(*file);
  if (code == 0) code = written;
  int closed = CloseSlot(*file);
  return code != 0 ? code : closed;
}

int PosixDelete(std::string_view path) {
  Resolved resolved;
  if (int code = Resolve(path, &resolved); code != 0) return code;
  if (!resolved.hasName) return path.empty() ? CodeFileNotFound : CodeAccessDenied;
  if (!resolved.exists) return CodeFileNotFound;
  struct stat info;
  if (lstat(resolved.host.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return CodeAccessDenied;
  WriteBackAll();
  DirectoriesChange();
  if (unlink(resolved.host.c_str()) != 0) return HostCodeOf(errno, Direction::Other);
  return 0;
}

int PosixRename(std::string_view from, std::string_view to) {
  Resolved source;
  if (int code = Resolve(from, &source); code != 0) return code;
  if (!source.hasName) return from.empty() ? CodeFileNotFound : CodeAccessDenied;
  if (!source.exists) return CodeFileNotFound;
  if (source.dotName) return CodeAccessDenied;
  Resolved target;
  if (int code = Resolve(to, &target); code != 0) return code;
  if (!target.hasName || target.exists) return CodeAccessDenied;
  WriteBackAll();
  DirectoriesChange();
  // renameat2 with RENAME_NOREPLACE: atomic, and never replaces a target that
  // appeared since the look-up. Only an entry of the exact spelling is caught
  // by the kernel; one of another case made in between is the caller's race.
  if (renameat2(AT_FDCWD, source.host.c_str(), AT_FDCWD, target.host.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int error = errno;
  if (error != EINVAL && error != ENOSYS) return HostCodeOf(error, Direction::Other);
  // The file system has no RENAME_NOREPLACE: link (which never replaces), then
  // drop the old name.
  if (link(source.host.c_str(), target.host.c_str()) != 0) return HostCodeOf(errno, Direction::Other);
  if (unlink(source.host.c_str()) != 0) {
    int unlinkError = errno;
    unlink(target.host.c_str());
    return HostCodeOf(unlinkError, Direction::Other);
  }
  return 0;
}

int PosixFlushDirectory(std::string_view path) {
  SplitPath split;
  if (int code = Split(path, &split); code != 0) return code;
  std::string directory;
  size_t count = split.components.empty() ? 0 : split.components.size() - 1;
  if (int code = WalkDirectories(split, count, &directory); code != 0) return code;
  int fd;
  do {
    fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int error = errno;
    return error == ENOENT || error == ENOTDIR ? CodePathNotFound : HostCodeOf(error, Direction::Other);
  }
  int result;
  do {
    result = fsync(fd);
  } while (result != 0 && errno == EINTR);
  int error = errno;
  close(fd);
  // A file system that cannot sync a directory says EINVAL; nothing is lost.
  if (result != 0 && error != EINVAL) return CodeDiskFull;
  return 0;
}

int PosixFindFirst(std::string_view pattern) {
  if (pattern.empty()) return CodeFileNotFound;
  SplitPath split;
  if (int code = Split(pattern, &split); code != 0) return code;
  if (split.components.empty() || split.endsWithSeparator) return CodePathNotFound;
  std::string directory;
  if (int code = WalkDirectories(split, split.components.size() - 1, &directory); code != 0) return code;
  const std::string& last = split.components.back();
  int code = 0;
  int held = IndexedDirectory(directory, &code);
  if (code != 0) return code;
  if (held >= 0) return AnyIndexedMatch(held, last) ? 0 : CodeNoMoreFiles;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) {
    int error = errno;
    return error == ENOENT || error == ENOTDIR ? CodePathNotFound : HostCodeOf(error, Direction::Other);
  }
  bool matched = false;
  while (dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (IsDotName(name)) continue;
    if (WildcardMatch(last, name)) {
      matched = true;
      break;
    }
  }
  closedir(dir);
  return matched ? 0 : CodeNoMoreFiles;
}

// Directory locks: flock on a descriptor of the directory itself, so no
// file is made; the kernel lets go when the descriptor is closed, in
// CloseAll or when the process ends however it ends. A directory this
// process holds already keeps its descriptor, and its lock changes mode.
constexpr int LockSlotCount = 4;
int LockFds[LockSlotCount] = {-1, -1, -1, -1};

void ReleaseDirectoryLocks() {
  for (int& fd : LockFds) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

// The held lock descriptor of the directory open as fd, or -1.
int HeldLockOf(int fd) {
  struct stat opened;
  if (fstat(fd, &opened) != 0) return -1;
  for (int held : LockFds) {
    struct stat info;
    if (held >= 0 && fstat(held, &info) == 0 && info.st_dev == opened.st_dev && info.st_ino == opened.st_ino)
      return held;
  }
  return -1;
}

int PosixLockDirectory(std::string_view path, bool exclusive) {
  std::string directory = ".";
  if (!path.empty()) {
    Resolved resolved;
    if (int code = Resolve(path, &resolved); code != 0) return code;
    if (!resolved.exists) return CodePathNotFound;
    directory = resolved.host;
  }
  int fd;
  do {
    fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int error = errno;
    return error == ENOENT || error == ENOTDIR ? CodePathNotFound : HostCodeOf(error, Direction::Other);
  }
  int* slot = nullptr;
  if (int held = HeldLockOf(fd); held >= 0) {
    close(fd);
    fd = held;
  } else {
    for (int& free : LockFds)
      if (free < 0) slot = &free;
    if (slot == nullptr) {
      close(fd);
      return CodeTooManyOpenFiles;
    }
  }
  int result;
  do {
    result = flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    int error = errno;
    if (slot != nullptr) close(fd);
    return error == EWOULDBLOCK ? CodeAccessDenied : HostCodeOf(error, Direction::Other);
  }
  if (slot != nullptr) *slot = fd;
  return 0;
}

// Every window is written back (a failure here has no one left to tell)
// and every handle closed, as the operating system does at exit; the
// directory locks go with them.
void PosixCloseAll() {
  for (OpenFile& file : Slots) {
    if (file.Fd < 0) continue;
    (void)WriteBack(file);
    (void)CloseSlot(file);
  }
  ForgetIndexedDirectories();
  ReleaseDirectoryLocks();
}

void PosixToday(HostDate* date) {
  tzset();  // TZ is read anew, as the date is
  time_t now = time(nullptr);
  struct tm local;
  if (now == static_cast<time_t>(-1) || localtime_r(&now, &local) == nullptr) {
    *date = HostDate{1980, 1, 1};
    return;
  }
  *date = HostDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

void PosixConsoleWrite(std::string_view bytes) {
  std::fflush(stdout);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (put == 0) return;
    done += static_cast<size_t>(put);
  }
}

// Walks every component of path as a directory; *directory is its host path.
int WalkWholePath(std::string_view path, std::string* directory) {
  SplitPath split;
  if (int code = Split(path, &split); code != 0) return code;
  if (int code = WalkDirectories(split, split.components.size(), directory); code != 0) return code;
  struct stat info;
  if (stat(directory->c_str(), &info) != 0) {
    int error = errno;
    return error == ENOENT || error == ENOTDIR ? CodePathNotFound : HostCodeOf(error, Direction::Other);
  }
  return S_ISDIR(info.st_mode) ? 0 : CodePathNotFound;
}

int PosixListDirectory(std::string_view path, HostDirectoryInfo* info, HostEntryVisitor visit, void* context) {
  std::string directory;
  if (int code = WalkWholePath(path, &directory); code != 0) return code;
  struct stat status;
  if (stat(directory.c_str(), &status) != 0) return HostCodeOf(errno, Direction::Other);
  info->Identity = static_cast<uint64_t>(status.st_ino) ^ (static_cast<uint64_t>(status.st_dev) * 0x9E3779B97F4A7C15u);
  info->Writable = faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  char* real = realpath(directory.c_str(), nullptr);
  const std::string host = real != nullptr ? real : directory;
  std::free(real);
  const size_t length = host.size() < sizeof info->HostPath ? host.size() : sizeof info->HostPath - 1;
  std::memcpy(info->HostPath, host.data(), length);
  info->HostPath[length] = '\0';
  if (visit == nullptr) return 0;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return HostCodeOf(errno, Direction::Other);
  errno = 0;
  while (dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (!IsDotName(name)) {
      bool isDirectory = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
        struct stat child;
        isDirectory = stat(JoinPath(directory, name).c_str(), &child) == 0 && S_ISDIR(child.st_mode);
      }
      visit(context, name, isDirectory);
    }
    errno = 0;
  }
  int error = errno;
  closedir(dir);
  return error != 0 ? HostCodeOf(error, Direction::Other) : 0;
}

int PosixOpenReadOnly(std::string_view path, std::string_view name, HostHandle* handle) {
  std::string directory;
  if (int code = WalkWholePath(path, &directory); code != 0) return code;
  return OpenResolved(JoinPath(directory, name), 0, handle, O_RDONLY);
}

void PosixFileSizeLimit(int64_t* limit) {
  rlimit current{};
  if (getrlimit(RLIMIT_FSIZE, &current) != 0 || current.rlim_cur == RLIM_INFINITY) {
    *limit = -1;
    return;
  }
  *limit = static_cast<int64_t>(current.rlim_cur);
}

const HostServices Posix{PosixOpenExisting, PosixCreateEmpty, PosixReadAt,         PosixWriteAt,
                         PosixSizeOf,       PosixFlushFile,   PosixClose,          PosixDelete,
                         PosixRename,       PosixFlushDirectory, PosixFindFirst,   PosixCloseAll,
                         PosixToday,        PosixConsoleWrite, PosixLockDirectory,
                         PosixListDirectory, PosixOpenReadOnly, PosixFileSizeLimit};

}  // namespace

const HostServices& PosixHostServices() { return Posix; }

void HostStartUp() {
  std::signal(SIGXFSZ, SIG_IGN);
  CacheOn = true;
  SwitchDirectoryIndex(true);
}
