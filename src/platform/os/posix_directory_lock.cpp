// The POSIX volume's lock of a data directory, and who holds it when this
// process is kept out.
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/host.h"
#include "platform/os/posix_parts.h"
#include "platform/os/volume.h"

namespace {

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

}  // namespace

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

// The holder of a directory's lock, from the kernel's table of locks
// (/proc/locks), whose lines read
//   "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"
// with the device as hexadecimal major:minor and the inode in decimal; a
// process waiting for a lock has "->" before its kind, and holds nothing.
// Of the flock holders of the directory other than this process, a writer
// comes before a reader, named by its command (CommandOf).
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

// As at the end of the process: every directory lock let go (the handle
// table closes the files).
void PosixCloseAll() { ReleaseDirectoryLocks(); }
