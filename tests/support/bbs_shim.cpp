// The BBS at a chosen moment of a real run: a shared object put in front of
// the C library with LD_PRELOAD (Linux), which runs a shell command once,
// synchronously, when the program reaches the moment, so that a test can
// write in place or append a record as a BBS node would while a pack runs.
//
// Set in the environment of the run:
//   KESTRUM_BBS_FILE     the data file, by its last name component, matched
//                        without regard to ASCII case ("USER44.DAT")
//   KESTRUM_BBS_MOMENT   open: just after the program opens that file (a
//                          plain open, not of a directory), before any read
//                        read: just after its first read of that file that
//                          gave bytes (through the descriptor the open gave)
//                        flush: just before the program flushes that file
//                          (fsync, fdatasync) through the descriptor the
//                          open gave: for a work file, the last step before
//                          the pack's check of its old files
//                        swap: just before a rename whose target is that
//                          file (the new file taking the old one's name)
//   KESTRUM_BBS_COMMAND  the command, run by system() with the program waiting
//   KESTRUM_BBS_BESIDE   when set (not empty), the command runs beside the program
//                        instead, as another process would: the program goes
//                        on once the command has asked to open a file the
//                        program holds a lease on (that open then waits for
//                        the program to let go), or has ended (10 s at most)
// The command runs with the path the program used in KESTRUM_BBS_PATH (the
// rename's target at swap) and, at swap, the rename's source in
// KESTRUM_BBS_SOURCE; without LD_PRELOAD, so what it runs is not watched.
// Nothing happens when a variable is missing; the moment comes once a run.
//
// The calls watched are the ones the program makes (strace of a run: openat,
// pread64, fsync, renameat2), with their other spellings in the C library: open,
// open64, openat, openat64, the fortified __open_2 family; read, pread,
// pread64; fsync, fdatasync; rename, renameat, renameat2; close forgets a watched descriptor.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

enum class Moment { None, Open, Read, Flush, Swap };

bool Fired = false;
constexpr int WatchedMost = 16;
int Watched[WatchedMost] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

Moment Chosen() {
  const char* moment = getenv("KESTRUM_BBS_MOMENT");
  if (Fired || moment == nullptr || getenv("KESTRUM_BBS_FILE") == nullptr || getenv("KESTRUM_BBS_COMMAND") == nullptr)
    return Moment::None;
  if (strcmp(moment, "open") == 0) return Moment::Open;
  if (strcmp(moment, "read") == 0) return Moment::Read;
  if (strcmp(moment, "flush") == 0) return Moment::Flush;
  if (strcmp(moment, "swap") == 0) return Moment::Swap;
  return Moment::None;
}

// Whether path's last component is the watched file.
bool NamesTheFile(const char* path) {
  const char* file = getenv("KESTRUM_BBS_FILE");
  if (path == nullptr || file == nullptr) return false;
  const char* slash = strrchr(path, '/');
  return strcasecmp(slash != nullptr ? slash + 1 : path, file) == 0;
}

// The command in a process of its own; the program goes on once a lease it
// held is being broken (the command's open waits on it) or the command ended.
void RunBeside(const char* command) {
  constexpr int Most = 1024;
  static bool leased[Most];
  for (int fd = 0; fd < Most; ++fd) leased[fd] = fcntl(fd, F_GETLEASE) == F_WRLCK;
  const pid_t child = fork();
  if (child < 0) return;
  if (child == 0) {
    execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int waited = 0; waited < 10000; ++waited) {
    for (int fd = 0; fd < Most; ++fd)
      if (leased[fd] && fcntl(fd, F_GETLEASE) != F_WRLCK) return;
    if (waitpid(child, nullptr, WNOHANG) == child) return;
    usleep(1000);
  }
}

// Runs the command once, with errno as the program left it.
void Fire(const char* path, const char* source) {
  Fired = true;
  const int saved = errno;
  setenv("KESTRUM_BBS_PATH", path, 1);
  if (source != nullptr) setenv("KESTRUM_BBS_SOURCE", source, 1);
  unsetenv("LD_PRELOAD");
  if (const char* beside = getenv("KESTRUM_BBS_BESIDE"); beside != nullptr && *beside != '\0') {
    RunBeside(getenv("KESTRUM_BBS_COMMAND"));
    errno = saved;
    return;
  }
  const int status = system(getenv("KESTRUM_BBS_COMMAND"));
  if (status != 0) fprintf(stderr, "bbs shim: the command gave %d\n", status);
  errno = saved;
}

void Watch(int fd) {
  for (int& slot : Watched)
    if (slot < 0) {
      slot = fd;
      return;
    }
}

bool IsWatched(int fd) {
  for (int slot : Watched)
    if (slot == fd) return true;
  return false;
}

void Forget(int fd) {
  for (int& slot : Watched)
    if (slot == fd) slot = -1;
}

// What an open gave: at the open moment the command runs now; at the read
// and flush moments the descriptor is watched for its first read or flush.
int Opened(int fd, const char* path, int flags) {
  if (fd < 0 || (flags & O_DIRECTORY) != 0 || !NamesTheFile(path)) return fd;
  const Moment moment = Chosen();
  if (moment == Moment::Open) Fire(path, nullptr);
  if (moment == Moment::Read || moment == Moment::Flush) Watch(fd);
  return fd;
}

// Runs the command with the path the descriptor stands for.
void FireFor(int fd) {
  Forget(fd);
  char path[64];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  char target[4096] = {};
  if (readlink(path, target, sizeof target - 1) < 0) target[0] = '\0';
  Fire(target, nullptr);
}

ssize_t ReadGave(ssize_t got, int fd) {
  if (got > 0 && IsWatched(fd) && Chosen() == Moment::Read) FireFor(fd);
  return got;
}

void BeforeFlush(int fd) {
  if (IsWatched(fd) && Chosen() == Moment::Flush) FireFor(fd);
}

void BeforeRename(const char* from, const char* to) {
  if (NamesTheFile(to) && Chosen() == Moment::Swap) Fire(to, from);
}

// The C library's own entry of the name.
template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

mode_t ModeOf(int flags, va_list arguments) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  static auto real = Next<int (*)(const char*, int, ...)>("open");
  return Opened(real(path, flags, mode), path, flags);
}

int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  static auto real = Next<int (*)(const char*, int, ...)>("open64");
  return Opened(real(path, flags, mode), path, flags);
}

int openat(int directory, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  static auto real = Next<int (*)(int, const char*, int, ...)>("openat");
  return Opened(real(directory, path, flags, mode), path, flags);
}

int openat64(int directory, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  static auto real = Next<int (*)(int, const char*, int, ...)>("openat64");
  return Opened(real(directory, path, flags, mode), path, flags);
}

int __open_2(const char* path, int flags) {
  static auto real = Next<int (*)(const char*, int)>("__open_2");
  return Opened(real(path, flags), path, flags);
}

int __open64_2(const char* path, int flags) {
  static auto real = Next<int (*)(const char*, int)>("__open64_2");
  return Opened(real(path, flags), path, flags);
}

int __openat_2(int directory, const char* path, int flags) {
  static auto real = Next<int (*)(int, const char*, int)>("__openat_2");
  return Opened(real(directory, path, flags), path, flags);
}

int __openat64_2(int directory, const char* path, int flags) {
  static auto real = Next<int (*)(int, const char*, int)>("__openat64_2");
  return Opened(real(directory, path, flags), path, flags);
}

ssize_t read(int fd, void* buffer, size_t count) {
  static auto real = Next<ssize_t (*)(int, void*, size_t)>("read");
  return ReadGave(real(fd, buffer, count), fd);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t position) {
  static auto real = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  return ReadGave(real(fd, buffer, count, position), fd);
}

ssize_t pread64(int fd, void* buffer, size_t count, off64_t position) {
  static auto real = Next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
  return ReadGave(real(fd, buffer, count, position), fd);
}

int fsync(int fd) {
  static auto real = Next<int (*)(int)>("fsync");
  BeforeFlush(fd);
  return real(fd);
}

int fdatasync(int fd) {
  static auto real = Next<int (*)(int)>("fdatasync");
  BeforeFlush(fd);
  return real(fd);
}

int close(int fd) {
  static auto real = Next<int (*)(int)>("close");
  Forget(fd);
  return real(fd);
}

int rename(const char* from, const char* to) {
  static auto real = Next<int (*)(const char*, const char*)>("rename");
  BeforeRename(from, to);
  return real(from, to);
}

int renameat(int fromDirectory, const char* from, int toDirectory, const char* to) {
  static auto real = Next<int (*)(int, const char*, int, const char*)>("renameat");
  BeforeRename(from, to);
  return real(fromDirectory, from, toDirectory, to);
}

int renameat2(int fromDirectory, const char* from, int toDirectory, const char* to, unsigned int flags) {
  static auto real = Next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  BeforeRename(from, to);
  return real(fromDirectory, from, toDirectory, to, flags);
}

}  // extern "C"
