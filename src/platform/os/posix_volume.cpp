// The POSIX volume: the primitives of volume.h as POSIX system calls, on a
// file system that keeps names as bytes and tells case apart. No name rule
// lives here; the DOS namespace finds the names it is given.
//
// This file keeps the table of primitives and the calls on names and
// entries; the rest of the volume stands beside it in files named for what
// they hold (posix_parts.h lists them).
//
// Handles and the file cache are open_files.cpp's, which puts them over
// the native file calls (posix_native_files.cpp) to make the real volume;
// those open, move and close the descriptors behind them and know nothing
// of either.
//
// Host errors become DOS-style codes through HostCodeOf (see the table in
// posix_errors.cpp).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/host.h"
#include "platform/os/open_files.h"
#include "platform/os/posix_parts.h"
#include "platform/os/volume.h"

const char HostPathSeparator = '/';

namespace {

// ---------------------------------------------------------------------------
// Entries.

EntryKind KindOfType(unsigned char type) {
  switch (type) {
    case DT_REG: return EntryKind::File;
    case DT_DIR: return EntryKind::Directory;
    case DT_LNK: return EntryKind::Link;
    case DT_UNKNOWN: return EntryKind::Unknown;
    default: return EntryKind::Other;
  }
}

EntryKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISDIR(mode)) return EntryKind::Directory;
  if (S_ISLNK(mode)) return EntryKind::Link;
  return EntryKind::Other;
}

// A standard stream that was closed when the program started (a careless
// cron line, a daemon) is opened on the null device before anything else is
// opened: the lowest free descriptor would otherwise go to the lock or to a
// data file, and the screen text into it. Without a null device the root
// directory holds the place: it reads nothing and takes no write.
void OpenClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened;
    do {
      opened = open("/dev/null", O_RDWR | O_NOCTTY);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) opened = open("/", O_RDONLY | O_DIRECTORY);
    // The lowest free descriptor is fd itself, the ones below it being open.
    if (opened >= 0 && opened != fd) close(opened);
  }
}

// A file-size limit makes a write fail (101) instead of ending the process,
// and a closed standard output makes a console write fail (ignored) instead
// of ending a run that may have done its work.
void PosixStartUp() {
  OpenClosedStandardStreams();
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  ListenForLeaseBreaks();
  // No core file, whatever the limit the process was started with: a core
  // holds the users' passwords and private mail the run had read.
  rlimit noCore{0, 0};
  (void)setrlimit(RLIMIT_CORE, &noCore);
}

// A drive letter that no variable maps stands for nothing here.
int PosixStart(char drive, bool rooted, std::string* host) {
  if (drive != 0) return CodeInvalidDrive;
  host->assign(1, rooted ? '/' : '.');
  return 0;
}

bool PosixVariable(std::string_view name, std::string* host) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || *value == '\0') return false;
  host->assign(value);
  return true;
}

void PosixJoin(std::string_view directory, std::string_view name, std::string* host) {
  host->assign(directory);
  if (host->empty() || host->back() != '/') host->push_back('/');
  host->append(name);
}

int PosixList(std::string_view directory, VolumeEntryVisitor visit, void* context) {
  DIR* dir = opendir(CPath(directory).c_str());
  if (dir == nullptr) return LookCode(errno);
  errno = 0;
  while (dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != ".." && visit(context, VolumeEntry{name, KindOfType(entry->d_type), true})) {
      closedir(dir);
      return 0;
    }
    errno = 0;
  }
  int error = errno;
  closedir(dir);
  return error != 0 ? HostCodeOf(error, Direction::Other) : 0;
}

int PosixStatus(std::string_view host, VolumeStatus* status) {
  const std::string path = CPath(host);
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return LookCode(errno);
  status->Kind = KindOfMode(info.st_mode);
  status->Target = status->Kind;
  status->LinkCount = static_cast<uint64_t>(info.st_nlink);
  status->GroupKept = MayGiveGroup(info.st_gid) || MadeInGroup(path, info.st_gid);
  if (status->Kind == EntryKind::Link) {
    const bool leads = stat(path.c_str(), &info) == 0;
    status->Target = leads ? KindOfMode(info.st_mode) : EntryKind::Other;
    if (!leads) return 0;
  }
  status->Identity = IdentityOf(static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino));
  return 0;
}

int PosixRemove(std::string_view host) {
  if (unlink(CPath(host).c_str()) != 0) return HostCodeOf(errno, Direction::Other);
  return 0;
}

// renameat2 with RENAME_NOREPLACE: atomic, and never replaces a target that
// appeared since the look-up. Only an entry of the exact spelling is caught
// by the kernel; one of another case made in between is the caller's race.
int PosixRename(std::string_view from, std::string_view to) {
  const std::string source = CPath(from);
  const std::string target = CPath(to);
  if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int error = errno;
  if (error != EINVAL && error != ENOSYS) return HostCodeOf(error, Direction::Other);
  // The file system has no RENAME_NOREPLACE: link (which never replaces), then
  // drop the old name.
  if (link(source.c_str(), target.c_str()) != 0) return HostCodeOf(errno, Direction::Other);
  if (unlink(source.c_str()) != 0) {
    int unlinkError = errno;
    unlink(target.c_str());
    return HostCodeOf(unlinkError, Direction::Other);
  }
  return 0;
}

int PosixRemoveFolder(std::string_view host) {
  if (rmdir(CPath(host).c_str()) != 0) return HostCodeOf(errno, Direction::Other);
  return 0;
}

// As Rename; where the file system has no RENAME_NOREPLACE a folder cannot
// be linked, so the plain rename is taken (the namespace found no entry there).
int PosixRenameFolder(std::string_view from, std::string_view to) {
  const std::string source = CPath(from);
  const std::string target = CPath(to);
  if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int error = errno;
  if (error != EINVAL && error != ENOSYS) return HostCodeOf(error, Direction::Other);
  if (rename(source.c_str(), target.c_str()) != 0) return HostCodeOf(errno, Direction::Other);
  return 0;
}

// linkat without AT_SYMLINK_FOLLOW links the entry itself, never what a link
// leads to. A file system that keeps no second name says so in one of
// several ways: each gives 17.
int PosixLinkFile(std::string_view from, std::string_view to) {
  if (linkat(AT_FDCWD, CPath(from).c_str(), AT_FDCWD, CPath(to).c_str(), 0) == 0) return 0;
  const int error = errno;
  if (error == EXDEV || error == EPERM || error == EMLINK || error == ENOTSUP || error == EOPNOTSUPP)
    return CodeNotSameDevice;
  return HostCodeOf(error, Direction::Other);
}

// rename(2) replaces the target's entry atomically.
int PosixReplace(std::string_view from, std::string_view to) {
  if (rename(CPath(from).c_str(), CPath(to).c_str()) != 0) return HostCodeOf(errno, Direction::Other);
  return 0;
}

int PosixFlushDirectory(std::string_view directory) {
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

int PosixDescribe(std::string_view directory, HostDirectoryInfo* info) {
  const std::string path = CPath(directory);
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return LookCode(errno);
  if (!S_ISDIR(status.st_mode)) return CodePathNotFound;
  const bool writable = faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  char* real = realpath(path.c_str(), nullptr);
  const std::string host = real != nullptr ? real : path;
  std::free(real);
  FillDirectoryInfo(info, static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino), writable, host);
  return 0;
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
  date->Hour = local.tm_hour;
  date->Minute = local.tm_min;
  date->Second = local.tm_sec > 59 ? 59 : local.tm_sec;
  date->OffsetMinutes = static_cast<int>(local.tm_gmtoff / 60);
}

// The log: opened to append, following no link (ELOOP), never waiting on a
// FIFO (O_NONBLOCK: one without a reader gives ENXIO, one with a reader is
// refused after the look), made 0600 where missing; one write.
int PosixAppendToLog(std::string_view host, std::string_view line) {
  const std::string path = CPath(host);
  int fd;
  do {
    fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENXIO) return CodeAccessDenied;
    return errno == ENOENT || errno == ENOTDIR ? CodePathNotFound : HostCodeOf(errno, Direction::Write);
  }
  struct stat info;
  int code = 0;
  if (fstat(fd, &info) != 0) {
    code = HostCodeOf(errno, Direction::Other);
  } else if (!S_ISREG(info.st_mode)) {
    code = CodeAccessDenied;
  } else {
    ssize_t put;
    do {
      put = write(fd, line.data(), line.size());
    } while (put < 0 && errno == EINTR);
    if (put < 0) code = HostCodeOf(errno, Direction::Write);
    else if (static_cast<size_t>(put) != line.size()) code = CodeDiskFull;
  }
  close(fd);
  return code;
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

// f_bavail, not f_bfree: the blocks kept for root are the system's reserve,
// and the BBS beside the run writes as an unprivileged user, so a run as
// root counts only what that user could still write.
int PosixSpace(std::string_view directory, HostSpace* space) {
  const std::string path = CPath(directory);
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return LookCode(errno);
  if (!S_ISDIR(info.st_mode)) return CodePathNotFound;
  struct statvfs room;
  int result;
  do {
    result = statvfs(path.c_str(), &room);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    // A file system that cannot say leaves the room untold.
    if (errno == ENOSYS) return 0;
    return LookCode(errno);
  }
  space->ReadOnly = (room.f_flag & ST_RDONLY) != 0;
  const uint64_t unit = room.f_frsize != 0 ? room.f_frsize : room.f_bsize;
  space->BlockSize = unit != 0 ? static_cast<int64_t>(unit) : 1;
  const uint64_t most = static_cast<uint64_t>(INT64_MAX) / static_cast<uint64_t>(space->BlockSize);
  space->Available = room.f_bavail > most ? INT64_MAX
                                          : static_cast<int64_t>(room.f_bavail) * space->BlockSize;
  return 0;
}

void PosixFileSizeLimit(int64_t* limit) {
  rlimit current{};
  if (getrlimit(RLIMIT_FSIZE, &current) != 0 || current.rlim_cur == RLIM_INFINITY) {
    *limit = -1;
    return;
  }
  *limit = static_cast<int64_t>(current.rlim_cur);
}

// Each descriptor below the limit is looked at; a limit beyond this many is
// more than any run comes near.
void PosixDescriptorRoom(int64_t* room) {
  constexpr rlim_t MostCounted = rlim_t{1} << 16;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > MostCounted) {
    *room = -1;
    return;
  }
  int64_t free = 0;
  for (rlim_t fd = 0; fd < limit.rlim_cur; ++fd)
    if (fcntl(static_cast<int>(fd), F_GETFD) == -1 && errno == EBADF) ++free;
  *room = free;
}

constexpr NativeVolumeTable Posix{
    .Rename = PosixRename,
    .Replace = PosixReplace,
    .FlushDirectory = PosixFlushDirectory,
    .CloseAll = PosixCloseAll,
    .Today = PosixToday,
    .ConsoleWrite = PosixConsoleWrite,
    .LockDirectory = PosixLockDirectory,
    .LockHolder = PosixLockHolder,
    .IdentityOf = PosixIdentify,
    .SpaceOf = PosixSpace,
    .RunningUser = PosixRunningUser,
    .AppendToLog = PosixAppendToLog,
    .GiveAccess = PosixGiveAccess,
    .MakeFolder = PosixMakeFolder,
    .RemoveFolder = PosixRemoveFolder,
    .RenameFolder = PosixRenameFolder,
    .LinkFile = PosixLinkFile,
    .StartUp = PosixStartUp,
    .Start = PosixStart,
    .Variable = PosixVariable,
    .Join = PosixJoin,
    .List = PosixList,
    .Status = PosixStatus,
    .Remove = PosixRemove,
    .Describe = PosixDescribe,
    .FileSizeLimit = PosixFileSizeLimit,
    .DescriptorRoom = PosixDescriptorRoom,
};
KESTRUM_EVERY_ENTRY(Posix);

}  // namespace

const NativeVolumeTable& NativeVolume() { return Posix; }
