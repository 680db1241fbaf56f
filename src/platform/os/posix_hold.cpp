// Holding other processes off an old file the run will replace: a write
// lease where the kernel gives one, else a look at every process's open
// files in /proc (the host's HoldOff and OpenedElsewhere, primitives.def).
//
// A write lease is refused while any other process holds the file open;
// once held, another process's open of the file waits (up to the system's
// lease-break time) while the kernel tells this process with a signal. The
// handler only notes that a break was heard; the run asks the kernel which
// lease it was (F_GETLEASE) when it looks, between records and before each
// step of the swap. Closing the descriptor gives the lease up, and the
// waiting open goes on. The run itself never opens a leased file a second
// time: that open would break its own lease.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host.h"
#include "platform/os/open_files.h"
#include "platform/os/posix_parts.h"

namespace {

volatile sig_atomic_t BreakHeard = 0;
bool Listening = false;
// The descriptors holding a lease, given up before they close (a copy of a
// descriptor in a child not yet exec'd would keep the lease alive).
constexpr int LeasedMost = 1024;
bool LeasedDescriptor[LeasedMost];

#if defined(F_SETLEASE)
constexpr int BreakSignal = SIGIO;

void HearBreak(int, siginfo_t*, void*) { BreakHeard = 1; }
#endif

bool AllDigits(const char* name) {
  if (*name == '\0') return false;
  for (; *name != '\0'; ++name)
    if (*name < '0' || *name > '9') return false;
  return true;
}

// Whether the process holds the file (device, inode) open: its open files
// as /proc shows them (each entry followed to the file it is open on).
// *seen is false where its open files may not be looked at.
bool ProcessHolds(long process, dev_t device, ino_t inode, bool* seen) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/fd", process);
  DIR* files = opendir(path);
  *seen = true;
  if (files == nullptr) {
    // A process that ended meanwhile held nothing.
    *seen = errno == ENOENT || errno == ESRCH;
    return false;
  }
  bool holds = false;
  while (const dirent* entry = readdir(files)) {
    if (!AllDigits(entry->d_name)) continue;
    struct stat status;
    if (fstatat(dirfd(files), entry->d_name, &status, 0) != 0) continue;
    if (status.st_dev == device && status.st_ino == inode) {
      holds = true;
      break;
    }
  }
  closedir(files);
  return holds;
}

// Looks for another process that holds the file open, as far as this
// process may see: hold's holder is the first found. False where /proc
// cannot be read at all.
bool LookForHolder(dev_t device, ino_t inode, HostHold* hold) {
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return false;
  const long self = static_cast<long>(getpid());
  hold->SawEveryone = true;
  while (const dirent* entry = readdir(processes)) {
    if (!AllDigits(entry->d_name)) continue;
    const long process = std::strtol(entry->d_name, nullptr, 10);
    if (process == self) continue;
    bool seen = true;
    if (ProcessHolds(process, device, inode, &seen)) {
      hold->HeldElsewhere = true;
      hold->Holder.Process = process;
      CommandOf(process, &hold->Holder);
      break;
    }
    if (!seen) hold->SawEveryone = false;
  }
  closedir(processes);
  return true;
}

// The lease on fd: 0, or the errno of its refusal.
int TakeLease(int fd) {
#if defined(F_SETLEASE)
  ListenForLeaseBreaks();
  if (fcntl(fd, F_SETSIG, BreakSignal) != 0) return errno;
  if (fcntl(fd, F_SETLEASE, F_WRLCK) != 0) return errno;
  return 0;
#else
  (void)fd;
  return EINVAL;
#endif
}

}  // namespace

void ListenForLeaseBreaks() {
#if defined(F_SETLEASE)
  if (Listening) return;
  struct sigaction action{};
  action.sa_sigaction = HearBreak;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  Listening = sigaction(BreakSignal, &action, nullptr) == 0;
#endif
}

// Where a lease is refused because another process holds the file, that
// process is looked for to be named; where none other is found by a look
// that saw everyone, the other open was this process's own (one file under
// two names of the set) or is gone, and the run goes on as without a lease.
int NativeHoldOff(NativeFile file, bool lease, HostHold* hold) {
  const int fd = static_cast<int>(file);
  struct stat status;
  if (fstat(fd, &status) != 0) return 0;
  const int refused = lease ? TakeLease(fd) : EINVAL;
  if (refused == 0) {
    if (fd >= 0 && fd < LeasedMost) LeasedDescriptor[fd] = true;
    hold->Kind = HostHoldKind::Lease;
    hold->SawEveryone = true;
    return 0;
  }
  const bool looked = LookForHolder(status.st_dev, status.st_ino, hold);
  hold->Kind = looked ? HostHoldKind::ProcLook : HostHoldKind::CheckAlone;
  if (refused != EAGAIN && refused != EBUSY) return 0;
  // The lease told that another holds the file; the look only names it.
  if (hold->HeldElsewhere || !(looked && hold->SawEveryone)) {
    hold->Kind = HostHoldKind::Lease;
    hold->HeldElsewhere = true;
  }
  return 0;
}

void GiveLeaseUp(int fd) {
#if defined(F_SETLEASE)
  if (fd < 0 || fd >= LeasedMost || !LeasedDescriptor[fd]) return;
  LeasedDescriptor[fd] = false;
  (void)fcntl(fd, F_SETLEASE, F_UNLCK);
#else
  (void)fd;
#endif
}

bool NativeOpenedElsewhere(NativeFile file) {
#if defined(F_SETLEASE)
  if (BreakHeard == 0) return false;
  return fcntl(static_cast<int>(file), F_GETLEASE) != F_WRLCK;
#else
  (void)file;
  return false;
#endif
}
