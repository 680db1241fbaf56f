// The POSIX volume's owners, groups and modes: the identity of a file (its
// stamps, index, owner, group and mode, and how far its stamps may be
// trusted), the user the process runs as, and the owner, group and mode
// given to a file the pack makes or heals.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "platform/host.h"
#include "platform/os/open_files.h"
#include "platform/os/posix_parts.h"
#include "platform/os/volume.h"

namespace {

// ---------------------------------------------------------------------------
// Identities and owners.

// The f_type of FAT file systems (vfat, msdos), whose stamps step by two
// seconds.
constexpr long FatMagic = 0x4d44;

// "1001 (nobody)", or the number alone for a user the system has no name for.
void LookUpOwnerName(uid_t id, char* name, size_t room) {
  char buffer[1024];
  passwd entry{};
  passwd* found = nullptr;
  const bool named = getpwuid_r(id, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr;
  if (named)
    std::snprintf(name, room, "%lu (%s)", static_cast<unsigned long>(id), found->pw_name);
  else
    std::snprintf(name, room, "%lu", static_cast<unsigned long>(id));
}

// The names found so far, so that the account database (a file to read,
// and a name service to ask) is asked once per owner in a run, not at every
// look at a file: a run meets one or two owners. When the table is full the
// oldest name gives way.
constexpr int KnownOwnerRoom = 8;
struct KnownOwner {
  uid_t Id;
  char Name[sizeof HostOwner::Name];
};
KnownOwner KnownOwners[KnownOwnerRoom];
int KnownOwnerCount = 0;
int NextKnownOwner = 0;

void NameOwner(uid_t id, HostOwner* owner) {
  for (int i = 0; i < KnownOwnerCount; ++i) {
    if (KnownOwners[i].Id != id) continue;
    std::memcpy(owner->Name, KnownOwners[i].Name, sizeof owner->Name);
    return;
  }
  KnownOwner& known = KnownOwners[NextKnownOwner];
  NextKnownOwner = (NextKnownOwner + 1) % KnownOwnerRoom;
  if (KnownOwnerCount < KnownOwnerRoom) ++KnownOwnerCount;
  known.Id = id;
  LookUpOwnerName(id, known.Name, sizeof known.Name);
  std::memcpy(owner->Name, known.Name, sizeof owner->Name);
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
  identity->Kind = S_ISREG(info.st_mode)   ? HostEntryKind::File
                   : S_ISDIR(info.st_mode) ? HostEntryKind::Directory
                   : S_ISLNK(info.st_mode) ? HostEntryKind::Link
                                           : HostEntryKind::Other;
  FillOwner(info.st_uid, &identity->Owner);
  identity->Group = static_cast<uint32_t>(info.st_gid);
  identity->HasMode = true;
  identity->Mode = static_cast<uint32_t>(info.st_mode & 07777);
  identity->CoarseStamps = type == FatMagic || (info.st_mtim.tv_nsec == 0 && info.st_ctim.tv_nsec == 0);
  identity->LookedAt = StampOf(before);
  if (StampsFromThisKernel(type)) identity->RacyWindow = 1;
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

}  // namespace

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

// Made for the owner alone, then opened without following a link and given
// its access, so no one else reaches it before it has its own.
int PosixMakeFolder(std::string_view host, const HostFileIdentity* access) {
  const std::string path = CPath(host);
  if (mkdir(path.c_str(), 0700) != 0) return HostCodeOf(errno, Direction::Other);
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return HostCodeOf(errno, Direction::Other);
  struct stat info;
  int code = fstat(fd, &info) != 0 ? HostCodeOf(errno, Direction::Other) : 0;
  if (code == 0) {
    mode_t bits = access->HasMode ? static_cast<mode_t>(access->Mode & 0777) : 0700;
    bits |= (bits & 0444) >> 2;
    code = GiveAccessTo(fd, static_cast<uid_t>(access->Owner.Id), static_cast<gid_t>(access->Group), bits);
  }
  close(fd);
  return code;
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

void PosixRunningUser(HostUser* user) { FillOwner(geteuid(), &user->User); }
