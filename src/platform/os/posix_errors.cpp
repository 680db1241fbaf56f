// The POSIX volume's errors and host paths: the errno of a failed call as
// a DOS-style code (the table in HostCodeOf), and the host path as the
// system calls take it.
#include <cerrno>
#include <string>
#include <string_view>

#include <fcntl.h>

#include "platform/host.h"
#include "platform/os/posix_parts.h"
#include "platform/os/volume.h"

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
    case EAGAIN:  // (EWOULDBLOCK) an open that would wait: another process holds a lease on the file
      return CodeHeldElsewhere;  // 75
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
// Host paths.

// A host path as the C string the system calls take.
std::string CPath(std::string_view host) { return std::string(host); }

// The code of a failed look at a path: 3 when it, or a directory on the way,
// is missing.
int LookCode(int error) {
  return error == ENOENT || error == ENOTDIR ? CodePathNotFound : HostCodeOf(error, Direction::Other);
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
