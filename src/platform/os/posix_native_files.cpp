// The POSIX volume's native file calls, under the handle table
// (open_files.h) and the scratch file (scratch_file.h): how a descriptor is
// opened, moved, flushed and closed. The table and its cache are
// open_files.cpp's; this file knows nothing of either.
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/host.h"
#include "platform/os/open_files.h"
#include "platform/os/posix_parts.h"
#include "platform/os/scratch_file.h"
#include "platform/os/volume.h"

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

// On whole pages only, from the page that holds the first byte to the last
// page the range fills: a page started while only partly written would have
// its next write wait until the disk has it (file systems keep pages under
// write stable), and so would the flush. The page the range ends in part-way
// is started with the next range, or by the flush.
void NativeStartWriting(NativeFile file, int64_t position, int32_t count) {
  static const int64_t page = [] {
    const long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<int64_t>(size) : int64_t{4096};
  }();
  const int64_t from = position / page * page;
  const int64_t to = (position + count) / page * page;
  if (to > from) (void)sync_file_range(static_cast<int>(file), from, to - from, SYNC_FILE_RANGE_WRITE);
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
  GiveLeaseUp(static_cast<int>(file));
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
