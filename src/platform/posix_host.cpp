// The POSIX host: the only source that touches the operating system's files,
// directories, clock and console. The name rules are those of host.h; this
// file adds how they are carried out on a case-sensitive POSIX file system.
//
// Handles and the file cache are open_files.cpp's, shared with the other
// real host; this file opens, moves and closes the descriptors behind them.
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
#include "platform/open_files.h"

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
// Handles: the table and its cache are open_files.cpp's; here is how a
// descriptor is opened, moved and closed.

}  // namespace

int NativeRead(NativeFile file, int64_t position, char* bytes, int32_t count, int32_t* transferred) {
  const int fd = static_cast<int>(file);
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

int NativeWrite(NativeFile file, int64_t position, const char* bytes, int32_t count) {
  const int fd = static_cast<int>(file);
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

void NativeStartWriting(NativeFile file, int64_t position, int32_t count) {
  (void)sync_file_range(static_cast<int>(file), position, count, SYNC_FILE_RANGE_WRITE);
}

int64_t NativeRoomFor(NativeFile file) {
  rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) return -1;
  struct statvfs room;
  if (fstatvfs(static_cast<int>(file), &room) != 0) return -1;
  return static_cast<int64_t>(room.f_bavail) * static_cast<int64_t>(room.f_frsize);
}

// On Linux the descriptor is released even when close fails; EINTR is no
// loss of data, so it is not retried and not reported.
int NativeClose(NativeFile file) {
  if (close(static_cast<int>(file)) != 0 && errno != EINTR) return HostCodeOf(errno, Direction::Write);
  return 0;
}

int NativeSize(NativeFile file, int64_t* size) {
  struct stat info;
  if (fstat(static_cast<int>(file), &info) != 0) return HostCodeOf(errno, Direction::Read);
  *size = static_cast<int64_t>(info.st_size);
  return 0;
}

int NativeFlush(NativeFile file) {
  int result;
  do {
    result = fsync(static_cast<int>(file));
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : CodeDiskFull;
}

namespace {

// Opens host with flags added to read/write access, into a free slot. The
// slot is looked for first, so that a full table (4) creates and empties
// nothing. A directory gives 5.
int OpenResolved(const std::string& host, int flags, HostHandle* handle, int access = O_RDWR) {
  int slot = FreeFileSlot();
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
  FileIdentity identity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  *handle = TakeFileSlot(slot, fd, known, identity, known ? static_cast<int64_t>(info.st_size) : 0);
  return 0;
}

// ---------------------------------------------------------------------------
// Services.

int PosixOpenExisting(std::string_view path, HostHandle* handle) {
  Resolved resolved;
  if (int code = Resolve(path, &resolved); code != 0) return code;
  if (!resolved.hasName) return path.empty() ? CodeFileNotFound : CodeAccessDenied;
  if (!resolved.exists) return CodeFileNotFound;
  WriteBackEveryWindow();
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
  WriteBackEveryWindow();
  if (!resolved.exists) DirectoriesChange();
  return OpenResolved(resolved.host, O_CREAT | O_TRUNC, handle);
}

int PosixDelete(std::string_view path) {
  Resolved resolved;
  if (int code = Resolve(path, &resolved); code != 0) return code;
  if (!resolved.hasName) return path.empty() ? CodeFileNotFound : CodeAccessDenied;
  if (!resolved.exists) return CodeFileNotFound;
  struct stat info;
  if (lstat(resolved.host.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return CodeAccessDenied;
  WriteBackEveryWindow();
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
  WriteBackEveryWindow();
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

// Opens a host directory for reading, for a flush or a lock. 3 when it is
// missing or not a directory.
int OpenDirectory(const std::string& directory, int* fd) {
  do {
    *fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (*fd < 0 && errno == EINTR);
  if (*fd >= 0) return 0;
  int error = errno;
  return error == ENOENT || error == ENOTDIR ? CodePathNotFound : HostCodeOf(error, Direction::Other);
}

int PosixFlushDirectory(std::string_view path) {
  SplitPath split;
  if (int code = Split(path, &split); code != 0) return code;
  std::string directory;
  size_t count = split.components.empty() ? 0 : split.components.size() - 1;
  if (int code = WalkDirectories(split, count, &directory); code != 0) return code;
  int fd;
  if (int code = OpenDirectory(directory, &fd); code != 0) return code;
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
  if (int code = OpenDirectory(directory, &fd); code != 0) return code;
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
  CloseEveryFile();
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

const HostServices Posix{PosixOpenExisting, PosixCreateEmpty, OpenFileReadAt,      OpenFileWriteAt,
                         OpenFileSizeOf,    OpenFileFlush,    OpenFileClose,       PosixDelete,
                         PosixRename,       PosixFlushDirectory, PosixFindFirst,   PosixCloseAll,
                         PosixToday,        PosixConsoleWrite, PosixLockDirectory,
                         PosixListDirectory, PosixOpenReadOnly, PosixFileSizeLimit};

}  // namespace

const HostServices& RealHostServices() { return Posix; }
const HostServices& PosixHostServices() { return Posix; }

void HostStartUp() {
  std::signal(SIGXFSZ, SIG_IGN);
  SwitchOnFileCache();
  SwitchDirectoryIndex(true);
}
