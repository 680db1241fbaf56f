// The host layer: every file, directory, date and console service the
// program uses goes through one table of procedures, so that tests can put an
// in-memory host or a failing wrapper in place of the real one. Its entries
// are the primitives of one list (platform/primitives.def), which also makes
// the volume's table and every table between. The rules below are carried
// out once, by the DOS namespace (dos/namespace.h), over a volume
// (os/volume.h); only the per-OS volume touches the operating system.
//
// Paths are DOS paths as the data files and the command line give them:
// "\" and "/" both separate components; a leading drive "X:" maps to the host
// directory named by the environment variable KESTRUM_DRIVE_X (an unmapped
// drive fails with 15); without a drive a path is absolute from the host root
// or relative to the current directory, and "\" alone is the host root.
// Every component is found without regard to ASCII case; when two or more
// entries of a directory match one component the name is ambiguous and the
// operation fails with 5. A missing directory component fails with 3, a
// missing last component with 2.
//
// Every procedure that can fail returns 0 on success or a DOS-style error
// code, never anything else; on failure nothing else is promised of its
// outputs unless said.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/primitives.h"

using HostHandle = int32_t;
constexpr HostHandle NoHostHandle = -1;
// As a model for CreateEmpty: the file is open to its owner alone (where the
// host keeps access bits).
constexpr HostHandle OwnerOnlyHostHandle = -2;

// Error codes the host layer gives. 100, 101 and 103 are the record layer's
// own causes; the others follow DOS where DOS has a code for the cause.
enum HostCode : int {
  CodeFileNotFound = 2,
  CodePathNotFound = 3,
  CodeTooManyOpenFiles = 4,
  CodeAccessDenied = 5,
  CodeInvalidHandle = 6,
  CodeOutOfMemory = 8,
  CodeInvalidDrive = 15,
  CodeNotSameDevice = 17,
  CodeNoMoreFiles = 18,
  CodeHeldElsewhere = 75,  // an open that would wait: another process holds a lease (an oplock) on the file
  CodeReadPastEnd = 100,
  CodeDiskFull = 101,
  CodeFileNotOpen = 103,
  CodeWriteFault = 160,
  CodeReadFault = 161,
  CodeHardwareFailure = 162,
};

struct HostDate {
  int Year = 0;   // full year, e.g. 1995 or 2026
  int Month = 0;  // 1 to 12
  int Day = 0;    // 1 to 31
  // The time of day with the date, and how far local time is ahead of UTC
  // (a log line's stamp); the jobs read the date alone.
  int Hour = 0, Minute = 0, Second = 0;
  int OffsetMinutes = 0;
};

// What ListDirectory tells of a directory besides its names.
struct HostDirectoryInfo {
  uint64_t Identity = 0;  // the same for every spelling of one directory
  bool Writable = true;   // entries may be made, removed and renamed in it
  char HostPath[1024] = {};  // the host's own name for it, absolute; cut to fit
};

// Who holds a lock on a directory, as far as the system can tell.
struct HostLockHolder {
  int64_t Process = 0;    // its process id; 0 when it cannot be told
  char Command[16] = {};  // its command's name, cut to fit; empty when it cannot be told
};

// How far another process is held off a file the run will replace
// (HoldOff), from the strongest to none.
enum class HostHoldKind : uint8_t {
  Lease,       // leased: held by no other process, and an open by one is heard (OpenedElsewhere)
  ProcLook,    // no lease: the processes' open files were looked at
  OpenProbe,   // no lease: an open that shares reading only found no one writing or keeping it
  CheckAlone,  // neither: the check before the swap alone stands
};

// What HoldOff found.
struct HostHold {
  HostHoldKind Kind = HostHoldKind::CheckAlone;
  bool HeldElsewhere = false;  // another process holds the file open
  bool SawEveryone = false;    // the look saw every process's open files (ProcLook, Lease, OpenProbe)
  HostLockHolder Holder;       // the holder, where it can be told (Process 0: it cannot)
};

// A moment on the file system's clock: seconds since 1970 and the
// nanoseconds within that second.
struct HostStamp {
  int64_t Seconds = 0;
  int32_t Nanoseconds = 0;
  friend bool operator==(const HostStamp&, const HostStamp&) = default;
  friend auto operator<=>(const HostStamp&, const HostStamp&) = default;
};

// Who owns a file or runs the program. On POSIX the user id; on Windows the
// owner's (or the token user's) SID, its bytes kept here.
struct HostOwner {
  uint32_t Id = 0;          // the uid; 0 on Windows
  uint8_t SidLength = 0;    // the SID's bytes in Sid; 0 on POSIX
  uint8_t Sid[68] = {};     // room for the largest SID
  bool Root = false;        // uid 0; on Windows SYSTEM or the Administrators group
  char Name[128] = {};      // for a person: "1001 (nobody)", or the SID's text and account; cut to fit
};

// Whether two owners are the same user (the id, or the SID's bytes).
bool SameOwner(const HostOwner& one, const HostOwner& other);

// What an entry is: a plain file, a directory, a symbolic link (told as
// itself, never followed) or anything else (a FIFO, a device, a socket).
enum class HostEntryKind : uint8_t { File, Directory, Link, Other };

// What a file is and was last made to be, as its file system tells it: what
// shows a write (size, stamps), what shows another file under the name
// (device and index), and who may touch it (owner, group, mode).
struct HostFileIdentity {
  int64_t Size = 0;
  HostStamp Modified;      // the data's last change
  HostStamp Changed;       // the last change of anything (data, mode, owner, links); Modified where none is kept
  uint64_t Device = 0;     // the file system (Windows: the volume serial)
  uint64_t Index = 0;      // the file on it (inode; Windows: the file id's low half)
  uint64_t IndexHigh = 0;  // Windows: the high half of a 128-bit file id; 0 elsewhere
  uint64_t LinkCount = 1;
  HostEntryKind Kind = HostEntryKind::File;
  HostOwner Owner;
  uint32_t Group = 0;      // the gid; 0 on Windows
  bool HasMode = false;    // POSIX: Mode holds the permission bits; never on Windows
  uint32_t Mode = 0;       // the permission and set-id bits (07777)
  // True when a write need not move the stamps: a file system that keeps
  // whole seconds or FAT's two seconds, a kernel without fine stamps, or a
  // host whose writers may hold their stamps back (Windows). Then only the
  // content can show a change.
  bool CoarseStamps = false;
  HostStamp LookedAt;      // when the look was taken, on the clock the stamps come from
  // How long before LookedAt a change may lie and a write after the look
  // still leave the same stamps. One nanosecond where LookedAt is the
  // kernel's own coarse clock, read before the look: a later write is
  // stamped at or after it, so only a change stamped at LookedAt or later is
  // in doubt. Longer where the stamps come from another clock (a file
  // server's) or from a model of one.
  int64_t RacyWindow = 1000000000;
};

// The room on a file system for an unprivileged writer.
struct HostSpace {
  int64_t Available = -1;  // bytes a user who is not root may still write; -1 when the host cannot tell
  int64_t BlockSize = 1;   // the unit a file's size is taken up in (fragment or cluster)
  bool ReadOnly = false;   // the file system is mounted read-only (nothing may be made or changed on it)
};

// Who runs the program.
struct HostUser {
  HostOwner User;  // the effective user (Windows: the token's user); User.Root as for a file's owner
};

// The separator of the host's own paths ('/' on POSIX, '\\' on Windows):
// how a line spells a name below the data directory that the program made
// itself; a path quoted from the data stays as it is.
extern const char HostPathSeparator;

// Called once for each entry of a listed directory ("." and ".." left out).
using HostEntryVisitor = void (*)(void* context, std::string_view name, bool isDirectory);

// The host table: one entry for each primitive of platform/primitives.def
// that the host table holds, in the list's order, with the promise the list
// writes beside it.
struct HostServices {
#define PRIMITIVE(Name, Result, Parameters, Rule, ...) KESTRUM_IN_HOST(Rule, Result(*Name) Parameters;)
#include "platform/primitives.def"
};

// True when no entry of the table is empty. Every table of the program is
// held to it where it is made (static_assert), so no caller ever asks
// whether an entry is there.
constexpr bool HasEveryEntry(const HostServices& table) {
  return true
#define PRIMITIVE(Name, Result, Parameters, Rule, ...) KESTRUM_IN_HOST(Rule, &&table.Name != nullptr)
#include "platform/primitives.def"
      ;
}

// The real host of this machine: the namespace over the POSIX volume, or on
// Windows the Win32 one (the build picks one).
const HostServices& RealHostServices();

// The host in use; the real one until a test puts another in place.
const HostServices& ActiveHostServices();
void UseHostServices(const HostServices& services);

// Calls through the host in use, as the jobs make them: an operation on
// NoHostHandle gives 103 without reaching the table, and every output is
// emptied before the call (a handle to NoHostHandle).
[[nodiscard]] int HostOpenExisting(std::string_view path, HostHandle& handle);
[[nodiscard]] int HostCreateEmpty(std::string_view path, HostHandle& handle);
[[nodiscard]] int HostCreateEmpty(std::string_view path, HostHandle model, HostHandle& handle);
[[nodiscard]] int HostReadAt(HostHandle handle, int64_t position, void* buffer, int32_t count,
                             int32_t& transferred);
[[nodiscard]] int HostWriteAt(HostHandle handle, int64_t position, const void* buffer, int32_t count);
[[nodiscard]] int HostSizeOf(HostHandle handle, int64_t& size);
[[nodiscard]] int HostFlushFile(HostHandle handle);
[[nodiscard]] int HostClose(HostHandle handle);
[[nodiscard]] int HostDelete(std::string_view path);
[[nodiscard]] int HostRename(std::string_view from, std::string_view to);
[[nodiscard]] int HostReplace(std::string_view from, std::string_view to);
[[nodiscard]] int HostFlushDirectory(std::string_view path);
[[nodiscard]] int HostFindFirst(std::string_view pattern);
void HostCloseAll();
HostDate HostToday();
void HostConsoleWrite(std::string_view bytes);
[[nodiscard]] int HostAppendToLog(std::string_view host, std::string_view line);
[[nodiscard]] int HostLockDirectory(std::string_view path, bool exclusive);
[[nodiscard]] int HostListDirectory(std::string_view path, HostDirectoryInfo& info, HostEntryVisitor visit,
                                    void* context);
[[nodiscard]] int HostOpenReadOnly(std::string_view directory, std::string_view name, HostHandle& handle);
[[nodiscard]] int HostOpenExistingForReading(std::string_view path, HostHandle& handle);
[[nodiscard]] int HostIdentityOf(std::string_view path, HostFileIdentity& identity);
[[nodiscard]] int HostIdentityOfHandle(HostHandle handle, HostFileIdentity& identity);
[[nodiscard]] int HostSpaceOf(std::string_view directory, HostSpace& space);
HostUser HostRunningUser();
[[nodiscard]] int HostGiveAccess(std::string_view path, const HostFileIdentity& access);
[[nodiscard]] int HostMakeFolder(std::string_view path, const HostFileIdentity& access);
[[nodiscard]] int HostRemoveFolder(std::string_view path);
[[nodiscard]] int HostRenameFolder(std::string_view from, std::string_view to);
[[nodiscard]] int HostLinkFile(std::string_view from, std::string_view to);
[[nodiscard]] int HostHoldOff(HostHandle handle, bool lease, HostHold& hold);
[[nodiscard]] bool HostOpenedElsewhere(HostHandle handle);

// A table whose every entry passes its call on to the same entry of the
// table Base() gives when the call is made. A double or a wrapper starts
// from it and sets, by name, only the entries it changes: whatever it
// leaves out goes on to the base.
template <const HostServices& (*Base)()>
constexpr HostServices ForwardingTo() {
  return {
#define PRIMITIVE(Name, Result, Parameters, Rule, ...) \
  KESTRUM_IN_HOST(Rule, .Name = [] Parameters -> Result { return Base().Name(__VA_ARGS__); }, )
#include "platform/primitives.def"
  };
}

// Process set-up for the real host: ignore SIGXFSZ so that a file-size limit
// makes a write fail (101) instead of killing the program, and SIGPIPE so
// that a console no one reads any more changes neither the run nor its exit
// code (console writes that fail are ignored) (on Windows: put
// standard output in binary mode and keep a drive without a disk from asking
// the user), and switch on the
// real host's read-ahead/write-behind window per open file. Held writes reach
// the file before any flush, close, open, create, delete or rename and in
// CloseAll, so what is on disk at any stop is what the program wrote; a write
// that fails when it reaches the disk is reported with its code by the next operation
// on that file. It also switches on the index of directory names
// (directory_index.h), which CloseAll empties again. Without this call
// (tests that use the host directly) every transfer goes straight through
// and every name is looked up in a fresh read of its directory.
void HostStartUp();
