// The POSIX volume: the primitives of volume.h as POSIX system calls, on a
// file system that keeps names as bytes and tells case apart. No name rule
// lives here; the DOS namespace finds the names it is given.
//
// Handles and the file cache are open_files.cpp's, which puts them over
// this file's calls to make the real volume; this file opens, moves and
// closes the descriptors behind them and knows nothing of either.
//
// Host errors become DOS-style codes through HostCodeOf (see the table there).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "platform/host.h"
#include "platform/os/open_files.h"
#include "platform/os/scratch_file.h"
#include "platform/os/volume.h"

namespace {

// ---------------------------------------------------------------------------
// Errors.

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
      return DeviceFaultCode(direction);  // 160, 161 or 162
    default:
      return CodeHardwareFailure;  // 162
  }
}

// ---------------------------------------------------------------------------
// Host paths and entries.

// A host path as the C string the system calls take.
std::string CPath(std::string_view host) { return std::string(host); }

// The code of a failed look at a path: 3 when it, or a directory on the way,
// is missing.
int LookCode(int error) {
  return error == ENOENT || error == ENOTDIR ? CodePathNotFound : HostCodeOf(error, Direction::Other);
}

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

// ---------------------------------------------------------------------------
// Identities and owners.

// The f_type of FAT file systems (vfat, msdos), whose stamps step by two
// seconds.
constexpr long FatMagic = 0x4d44;

// "1001 (nobody)", or the number alone for a user the system has no name for.
void NameOwner(uid_t id, HostOwner* owner) {
  char buffer[1024];
  passwd entry{};
  passwd* found = nullptr;
  const bool named = getpwuid_r(id, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr;
  if (named)
    std::snprintf(owner->Name, sizeof owner->Name, "%lu (%s)", static_cast<unsigned long>(id), found->pw_name);
  else
    std::snprintf(owner->Name, sizeof owner->Name, "%lu", static_cast<unsigned long>(id));
}

void FillOwner(uid_t id, HostOwner* owner) {
  *owner = HostOwner{};
  owner->Id = static_cast<uint32_t>(id);
  owner->Root = id == 0;
  NameOwner(id, owner);
}

HostStamp StampOf(const timespec& time) { return HostStamp{static_cast<int64_t>(time.tv_sec), static_cast<int32_t>(time.tv_nsec)}; }

// File systems whose stamps the kernel takes from its own clock, as it
// runs: a write after a look is stamped at or after the coarse clock's
// reading before that look. Anything else (a file server's clock, a FUSE
// daemon's, one not known here) keeps the longer window of host.h.
bool StampsFromThisKernel(long type) {
  switch (type) {
    case 0xEF53:       // ext2, ext3, ext4
    case 0x58465342:   // XFS
    case 0x9123683E:   // Btrfs
    case 0x01021994:   // tmpfs
    case 0x858458F6:   // ramfs
    case 0x794C7630:   // overlayfs (its upper layer's stamps)
    case 0xF2F52010:   // F2FS
    case 0x2FC12FC1:   // ZFS
    case 0xCA451A4E:   // bcachefs
      return true;
    default: return false;
  }
}

// The coarse clock before a look, on the clock the kernel stamps files with.
timespec ClockBeforeALook() {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) (void)clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

// A stat's identity. type: the file system's (statfs). before: the coarse
// clock read before the stat. Whole seconds in both stamps are taken as a
// file system or kernel that keeps no finer ones (a write on one with fine
// stamps lands on a whole second once in a billion).
void FillIdentity(const struct stat& info, long type, const timespec& before, HostFileIdentity* identity) {
  identity->Size = static_cast<int64_t>(info.st_size);
  identity->Modified = StampOf(info.st_mtim);
  identity->Changed = StampOf(info.st_ctim);
  identity->Device = static_cast<uint64_t>(info.st_dev);
  identity->Index = static_cast<uint64_t>(info.st_ino);
  identity->IndexHigh = 0;
  identity->LinkCount = static_cast<uint64_t>(info.st_nlink);
  FillOwner(info.st_uid, &identity->Owner);
  identity->Group = static_cast<uint32_t>(info.st_gid);
  identity->HasMode = true;
  identity->Mode = static_cast<uint32_t>(info.st_mode & 07777);
  identity->CoarseStamps = type == FatMagic || (info.st_mtim.tv_nsec == 0 && info.st_ctim.tv_nsec == 0);
  identity->LookedAt = StampOf(before);
  if (StampsFromThisKernel(type)) identity->RacyWindow = 1;
}

// ---------------------------------------------------------------------------
// Handles: the table and its cache are open_files.cpp's; here is how a
// descriptor is opened, moved and closed.

}  // namespace

int NativeReadSome(NativeFile file, int64_t position, char* bytes, int32_t count, int32_t* got) {
  ssize_t read;
  do {
    read = pread(static_cast<int>(file), bytes, static_cast<size_t>(count), static_cast<off_t>(position));
  } while (read < 0 && errno == EINTR);
  if (read < 0) return HostCodeOf(errno, Direction::Read);
  *got = static_cast<int32_t>(read);
  return 0;
}

int NativeWriteSome(NativeFile file, int64_t position, const char* bytes, int32_t count, int32_t* put) {
  ssize_t written;
  do {
    written = pwrite(static_cast<int>(file), bytes, static_cast<size_t>(count), static_cast<off_t>(position));
  } while (written < 0 && errno == EINTR);
  if (written < 0) return HostCodeOf(errno, Direction::Write);
  *put = static_cast<int32_t>(written);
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

int NativeIdentify(NativeFile file, HostFileIdentity* identity) {
  const int fd = static_cast<int>(file);
  const timespec before = ClockBeforeALook();
  struct stat info;
  if (fstat(fd, &info) != 0) return HostCodeOf(errno, Direction::Other);
  struct statfs system;
  const long type = fstatfs(fd, &system) == 0 ? static_cast<long>(system.f_type) : 0;
  FillIdentity(info, type, before, identity);
  return 0;
}

int NativeFlush(NativeFile file) {
  int result;
  do {
    result = fsync(static_cast<int>(file));
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : CodeDiskFull;
}

// An unnamed file in $TMPDIR (or /tmp) where the file system makes one;
// elsewhere a file made 0600 under a name no one else can have, removed at
// once.
int NativeOpenScratch(NativeFile* file) {
  const char* variable = std::getenv("TMPDIR");
  const std::string directory = variable != nullptr && *variable != '\0' ? variable : "/tmp";
  int descriptor = -1;
#ifdef O_TMPFILE
  descriptor = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
#endif
  if (descriptor < 0) {
    std::string name = directory + "/kestrum-XXXXXX";
    descriptor = mkstemp(name.data());
    if (descriptor < 0) return HostCodeOf(errno, Direction::Write);
    (void)unlink(name.c_str());
    (void)fcntl(descriptor, F_SETFD, FD_CLOEXEC);
  }
  *file = descriptor;
  return 0;
}

namespace {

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

// Whether this process may give a file it owns the group: root any group,
// another user only one of its own.
bool MayGiveGroup(gid_t group) {
  if (geteuid() == 0 || getegid() == group) return true;
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  const int listed = getgroups(count, groups.data());
  for (int i = 0; i < listed; ++i)
    if (groups[static_cast<size_t>(i)] == group) return true;
  return false;
}

// Whether a file made beside the entry at path gets the group by itself: its
// directory is set-group-id and of that group.
bool MadeInGroup(const std::string& path, gid_t group) {
  const size_t slash = path.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat info;
  return stat(directory.c_str(), &info) == 0 && (info.st_mode & S_ISGID) != 0 && info.st_gid == group;
}

int PosixStatus(std::string_view host, VolumeStatus* status) {
  const std::string path = CPath(host);
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return LookCode(errno);
  status->Kind = KindOfMode(info.st_mode);
  status->Target = status->Kind;
  status->LinkCount = static_cast<uint64_t>(info.st_nlink);
  status->GroupKept = MayGiveGroup(info.st_gid) || MadeInGroup(path, info.st_gid);
  if (status->Kind == EntryKind::Link)
    status->Target = stat(path.c_str(), &info) == 0 ? KindOfMode(info.st_mode) : EntryKind::Other;
  return 0;
}

// Gives the file open as fd an owner, group and permission bits: the owner
// and group where the process may set them (root always; another user keeps
// the owner, and the group when it is not one of the user's), then its
// permission bits, so that a change of owner cannot drop them. A file that
// could not take the group (a group the user is not in, or a set-group-id
// directory's) gives its own group no more than the bits gave everyone
// else: the group bits become the given group and other bits together,
// since members of another group must not gain what the old file's group
// had.
// A file of another owner may refuse the mode as well (refused: true, the
// file keeps its mode).
int GiveAccessTo(int fd, uid_t owner, gid_t group, mode_t bits, bool mayBeRefused = false) {
  if (fchown(fd, owner, group) != 0) {
    if (errno != EPERM) return HostCodeOf(errno, Direction::Other);
    if (fchown(fd, static_cast<uid_t>(-1), group) != 0 && errno != EPERM)
      return HostCodeOf(errno, Direction::Other);
  }
  struct stat made;
  if (fstat(fd, &made) != 0) return HostCodeOf(errno, Direction::Other);
  mode_t mode = bits & 07777;
  if (made.st_gid != group) mode = (mode & ~mode_t{070}) | (mode & 070 & ((mode & 07) << 3));
  if (fchmod(fd, mode) != 0 && !(mayBeRefused && errno == EPERM)) return HostCodeOf(errno, Direction::Other);
  return 0;
}

// Gives the file open as fd the access of the file open as model.
int CopyAccess(int fd, int model) {
  struct stat access;
  if (fstat(model, &access) != 0) return HostCodeOf(errno, Direction::Other);
  return GiveAccessTo(fd, access.st_uid, access.st_gid, access.st_mode);
}

// Opened without following a link and without waiting on a FIFO, and only
// for its metadata, so a file no one may read still takes its access.
int PosixGiveAccess(std::string_view host, const HostFileIdentity* access) {
  int fd;
  do {
    fd = open(CPath(host).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == ELOOP ? CodeAccessDenied : HostCodeOf(errno, Direction::Other);
  struct stat info;
  int code = fstat(fd, &info) != 0 ? HostCodeOf(errno, Direction::Other) : 0;
  if (code == 0 && !S_ISREG(info.st_mode)) code = CodeAccessDenied;
  if (code == 0) {
    const mode_t bits = access->HasMode ? static_cast<mode_t>(access->Mode) : info.st_mode;
    code = GiveAccessTo(fd, static_cast<uid_t>(access->Owner.Id), static_cast<gid_t>(access->Group), bits,
                        info.st_uid != geteuid());
  }
  close(fd);
  return code;
}

}  // namespace

// O_NOFOLLOW refuses a symbolic link and O_NONBLOCK keeps a FIFO from
// holding the open; whatever is not a plain file is closed again unread (5).
int NativeOpen(std::string_view host, OpenMode mode, NativeFile model, NativeOpened* opened) {
  const std::string path = CPath(host);
  const int modelFd = static_cast<int>(model);
  int flags = O_RDWR;
  mode_t made = 0666;
  if (mode == OpenMode::ReadOnly) flags = O_RDONLY;
  if (mode == OpenMode::Empty) flags |= O_TRUNC;
  if (mode == OpenMode::Create) flags |= O_CREAT | O_EXCL;
  // A file that takes a model's access is open to its owner only until then.
  if (modelFd >= 0 || model == OwnerOnlyNativeFile) made = 0600;
  int fd;
  do {
    fd = open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, made);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int error = errno;
    struct stat entry;
    if (error == ELOOP && lstat(path.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode)) return CodeAccessDenied;
    return HostCodeOf(error, Direction::Other);
  }
  struct stat info;
  bool known = fstat(fd, &info) == 0;
  if (known && !S_ISREG(info.st_mode)) {
    close(fd);
    return CodeAccessDenied;
  }
  // Opened for reading only: refused as an opening for writing would be.
  if (mode == OpenMode::ReadOnly && faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    int error = errno;
    close(fd);
    return HostCodeOf(error, Direction::Other);
  }
  // An emptied file that is to be its owner's alone loses what others had.
  if (mode == OpenMode::Empty && model == OwnerOnlyNativeFile && fchmod(fd, 0600) != 0) {
    int error = errno;
    close(fd);
    return HostCodeOf(error, Direction::Other);
  }
  if (mode != OpenMode::Existing && mode != OpenMode::ReadOnly && modelFd >= 0) {
    if (int code = CopyAccess(fd, modelFd); code != 0) {
      close(fd);
      return code;
    }
  }
  opened->File = fd;
  opened->Known = known;
  if (known) {
    opened->Identity = FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    opened->Size = static_cast<int64_t>(info.st_size);
  }
  return 0;
}

namespace {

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

// rename(2) replaces the target's entry atomically.
int PosixReplace(std::string_view from, std::string_view to) {
  if (rename(CPath(from).c_str(), CPath(to).c_str()) != 0) return HostCodeOf(errno, Direction::Other);
  return 0;
}

// Opens a host directory for reading, for a flush or a lock. 3 when it is
// missing or not a directory.
int OpenDirectory(std::string_view directory, int* fd) {
  const std::string path = CPath(directory);
  do {
    *fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (*fd < 0 && errno == EINTR);
  if (*fd >= 0) return 0;
  return LookCode(errno);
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

int PosixLockDirectory(std::string_view directory, bool exclusive) {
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

// The holder of a directory's lock, from the kernel's table of locks
// (/proc/locks), whose lines read
//   "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"
// with the device as hexadecimal major:minor and the inode in decimal; a
// process waiting for a lock has "->" before its kind, and holds nothing.
// Of the flock holders of the directory other than this process, a writer
// comes before a reader. Its command is its name as the kernel keeps it
// (/proc/PID/comm), or else the last component of its first argument.
void CommandOf(long process, HostLockHolder* holder) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/comm", process);
  char text[256] = {};
  size_t got = 0;
  if (std::FILE* file = std::fopen(path, "re"); file != nullptr) {
    got = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    while (got > 0 && (text[got - 1] == '\n' || text[got - 1] == '\0')) --got;
  }
  std::string_view command(text, got);
  if (command.empty()) {
    std::snprintf(path, sizeof path, "/proc/%ld/cmdline", process);
    if (std::FILE* file = std::fopen(path, "re"); file != nullptr) {
      got = std::fread(text, 1, sizeof text - 1, file);
      std::fclose(file);
      text[got] = '\0';
      command = text;  // the first argument ends at its NUL
      if (size_t slash = command.rfind('/'); slash != std::string_view::npos) command.remove_prefix(slash + 1);
    }
  }
  const size_t length = command.size() < sizeof holder->Command ? command.size() : sizeof holder->Command - 1;
  command.copy(holder->Command, length);
  holder->Command[length] = '\0';
}

int PosixLockHolder(std::string_view directory, HostLockHolder* holder) {
  *holder = HostLockHolder{};
  const std::string path = CPath(directory);
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return LookCode(errno);
  if (!S_ISDIR(status.st_mode)) return CodePathNotFound;
  std::FILE* table = std::fopen("/proc/locks", "re");
  if (table == nullptr) return 0;
  long writer = 0, reader = 0;
  const long self = static_cast<long>(getpid());
  char line[256];
  while (std::fgets(line, sizeof line, table) != nullptr) {
    char kind[16], mode[16], access[16];
    long process = 0;
    unsigned deviceMajor = 0, deviceMinor = 0;
    unsigned long long inode = 0;
    // A waiter's line ("1: -> FLOCK ...") does not match: "->" is no kind.
    if (std::sscanf(line, "%*d: %15s %15s %15s %ld %x:%x:%llu", kind, mode, access, &process, &deviceMajor, &deviceMinor,
                    &inode) != 7)
      continue;
    if (std::string_view(kind) != "FLOCK" || process <= 0 || process == self) continue;
    if (deviceMajor != major(status.st_dev) || deviceMinor != minor(status.st_dev) ||
        inode != static_cast<unsigned long long>(status.st_ino))
      continue;
    if (std::string_view(access) == "WRITE" && writer == 0) writer = process;
    if (std::string_view(access) != "WRITE" && reader == 0) reader = process;
  }
  std::fclose(table);
  const long process = writer != 0 ? writer : reader;
  if (process == 0) return 0;
  holder->Process = process;
  CommandOf(process, holder);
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

// As at the end of the process: every directory lock let go (the handle
// table closes the files).
void PosixCloseAll() { ReleaseDirectoryLocks(); }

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

// lstat: a link that took a data file's name is told as the link.
int PosixIdentify(std::string_view host, HostFileIdentity* identity) {
  const std::string path = CPath(host);
  const timespec before = ClockBeforeALook();
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return LookCode(errno);
  struct statfs system;
  const long type = statfs(path.c_str(), &system) == 0 ? static_cast<long>(system.f_type) : 0;
  FillIdentity(info, type, before, identity);
  return 0;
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
  const uint64_t unit = room.f_frsize != 0 ? room.f_frsize : room.f_bsize;
  space->BlockSize = unit != 0 ? static_cast<int64_t>(unit) : 1;
  const uint64_t most = static_cast<uint64_t>(INT64_MAX) / static_cast<uint64_t>(space->BlockSize);
  space->Available = room.f_bavail > most ? INT64_MAX
                                          : static_cast<int64_t>(room.f_bavail) * space->BlockSize;
  return 0;
}

void PosixRunningUser(HostUser* user) { FillOwner(geteuid(), &user->User); }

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

constexpr Volume Posix{
    .StartUp = PosixStartUp,
    .Start = PosixStart,
    .Variable = PosixVariable,
    .Join = PosixJoin,
    .List = PosixList,
    .Status = PosixStatus,
    .Open = nullptr,  // NativeOpen, for the handle table
    .Remove = PosixRemove,
    .Rename = PosixRename,
    .Replace = PosixReplace,
    .FlushDirectory = PosixFlushDirectory,
    .LockDirectory = PosixLockDirectory,
    .Describe = PosixDescribe,
    // The handle services are the handle table's (open_files.h).
    .ReadAt = nullptr,
    .WriteAt = nullptr,
    .SizeOf = nullptr,
    .FlushFile = nullptr,
    .Close = nullptr,
    .CloseAll = PosixCloseAll,
    .Today = PosixToday,
    .ConsoleWrite = PosixConsoleWrite,
    .FileSizeLimit = PosixFileSizeLimit,
    .DescriptorRoom = PosixDescriptorRoom,
    .LockHolder = PosixLockHolder,
    .Identify = PosixIdentify,
    .IdentifyOpen = nullptr,  // the handle table's (open_files.h)
    .Space = PosixSpace,
    .RunningUser = PosixRunningUser,
    .GiveAccess = PosixGiveAccess,
};

}  // namespace

const Volume& NativeVolume() { return Posix; }
