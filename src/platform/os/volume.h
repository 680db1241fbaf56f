// A volume: the few primitives of one file system that the DOS namespace
// (platform/dos/namespace.h) needs, over host names, with no name rule of
// its own. The namespace finds names without regard to case, decides what is
// missing, ambiguous or refused, and keeps the directory index; a volume only
// does what its file system is asked, for names spelt exactly.
//
// Host paths are byte strings in the volume's own spelling: the namespace
// only gets them from Start and Join and hands them back unchanged (it also
// uses them as the directory index's keys, so one directory reached by one
// walk always gets the same path). Names of entries (what List reports and
// what Join appends) are the bytes the namespace compares: the bytes of the
// file system on POSIX, the OEM code page on Windows.
//
// Every primitive that can fail returns 0 on success or a DOS-style code of
// host.h, never anything else; on failure nothing is promised of its outputs
// unless said. Codes common to all: 3 when a path, or a directory on it, is
// missing or is not a directory (where a directory is wanted), 5 when the
// file system refuses, 162 for a failure it gives no better cause for.
//
// Handles: the real volume is the handle table and its read-ahead/
// write-behind window (open_files.h) over the operating system's own calls;
// the table writes back every held window before an Open (ReadOnly
// excepted), Remove or Rename acts, so that what is on disk at any stop is
// what the program wrote.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host.h"

// What an entry is. A directory read may not tell (Unknown); Status always does.
enum class EntryKind : uint8_t {
  Unknown,
  File,       // a plain file
  Directory,
  Link,       // a symbolic link (only as the entry itself; Status.Target says where it leads)
  Other,      // a FIFO, device, socket, or what a link leads to when it leads nowhere
};

// One entry of a listed directory ("." and ".." are never reported).
struct VolumeEntry {
  std::string_view Name;  // valid during the visit only
  EntryKind Kind = EntryKind::Unknown;  // as the directory read tells it, links not followed
  // False when Name does not give back the entry (its host name does not
  // survive the OEM code page): Join(directory, Name) would name something
  // else. Always true on POSIX.
  bool Faithful = true;
};

// Called for each entry, in the file system's order; returning true stops the
// listing there (List then gives 0).
using VolumeEntryVisitor = bool (*)(void* context, const VolumeEntry& entry);

// What Status tells of one entry.
struct VolumeStatus {
  EntryKind Kind = EntryKind::Unknown;    // the entry itself: File, Directory, Link or Other
  EntryKind Target = EntryKind::Unknown;  // links followed: File, Directory or Other
  uint64_t LinkCount = 1;                 // names the file has (hard links)
  // Whether a file this process makes can take the entry's group (where a
  // volume copies groups at all); when not, a new file in the entry's place
  // gives its group no more than the entry gave everyone else.
  bool GroupKept = true;
};

// How Open opens a file (always into a free slot of the handle table).
enum class OpenMode : uint8_t {
  Existing,  // read and write an existing file
  Empty,     // an existing file, emptied
  Create,    // a new file, made as spelt
  ReadOnly,  // read only; refused (5) when the file could not be opened for writing
};

struct Volume {
  // Process set-up for this file system, once, before any other call (the
  // real volumes: signals, console mode, the handle table's windows).
  void (*StartUp)();
  // Where a path starts that no drive variable maps (the namespace reads
  // those through Variable): drive 'A'..'Z' for a path with a drive letter
  // (15, or on Windows the real drive when it exists), drive 0 without one
  // (rooted: the file system's root; else the current directory). *host is
  // the host path.
  int (*Start)(char drive, bool rooted, std::string* host);
  // The host path that the environment variable name holds; false when it
  // is not set or empty.
  bool (*Variable)(std::string_view name, std::string* host);
  // *host = the entry name of directory (no check, cannot fail).
  void (*Join)(std::string_view directory, std::string_view name, std::string* host);
  // Reads the directory, calling visit for each entry until it returns true.
  // 3 missing or not a directory; a read that fails part way gives its code
  // (after the entries read so far were visited).
  int (*List)(std::string_view directory, VolumeEntryVisitor visit, void* context);
  // The entry at host. 3 when it (or a directory on the way) is missing.
  int (*Status)(std::string_view host, VolumeStatus* status);
  // Opens the file at host (mode above), never following a symbolic link in
  // its last component and never waiting (on a FIFO): anything but a plain
  // file gives 5. 4 when the handle table is full (before anything is made or
  // emptied), 2 missing (Existing, Empty, ReadOnly), 5 for a directory, a
  // file that exists already (Create) or a refusal. A file that Create makes
  // or Empty empties takes, before any byte is written to it, the access of
  // model's file (an open handle of this volume; NoHostHandle for none): its
  // permission bits, and its owner and group as far as the process may set
  // them. Made without a model, a file gets the file system's default access.
  int (*Open)(std::string_view host, OpenMode mode, HostHandle model, HostHandle* handle);
  // Removes the file at host. 2 missing, 5 refused.
  int (*Remove)(std::string_view host);
  // Renames from to to, never replacing an entry spelt as to: the file
  // system's own no-replace rename, atomic (5 when to exists by then, or
  // when a directory would move into itself).
  int (*Rename)(std::string_view from, std::string_view to);
  // Renames the plain file from to to in one atomic step, replacing the entry
  // spelt exactly as to when there is one: a stop leaves to naming either the
  // file it named before or from's. 2 when from is missing, 5 refused.
  int (*Replace)(std::string_view from, std::string_view to);
  // Has the directory's entries reach stable storage. 3 missing or not a
  // directory; a refusal the file system makes for every directory (it
  // cannot sync one) gives 0; any other failure 101.
  int (*FlushDirectory)(std::string_view directory);
  // Takes an advisory lock on the directory (exclusive: a pack; shared: a
  // reader), held until CloseAll or the end of the process, however it ends;
  // a directory this process holds already changes mode. Never waits: 5 when
  // another process holds a conflicting lock. 3 not a directory, 4 no room
  // for another held lock. Leaves no file behind.
  int (*LockDirectory)(std::string_view directory, bool exclusive);
  // Fills *info for the directory: its identity (the same for every path of
  // one directory), whether entries may be made and removed in it, and its
  // absolute host name (cut to fit). 3 missing or not a directory.
  int (*Describe)(std::string_view directory, HostDirectoryInfo* info);
  // The handle services, as host.h says.
  int (*ReadAt)(HostHandle handle, int64_t position, void* buffer, int32_t count, int32_t* transferred);
  int (*WriteAt)(HostHandle handle, int64_t position, const void* buffer, int32_t count);
  int (*SizeOf)(HostHandle handle, int64_t* size);
  int (*FlushFile)(HostHandle handle);
  int (*Close)(HostHandle handle);
  // Closes every handle and lets go of every directory lock, as the
  // operating system does at exit.
  void (*CloseAll)();
  void (*Today)(HostDate* date);
  void (*ConsoleWrite)(std::string_view bytes);
  // As host.h's FileSizeLimit.
  void (*FileSizeLimit)(int64_t* limit);
  // How many more descriptors the process may open now: those below its
  // limit not in use; -1 where there is no limit a run comes near. On the
  // real volume List, FlushDirectory, LockDirectory and GiveAccess each take
  // one while they run, Open one for as long as the handle stays open and
  // the first lock one for as long as it is held; a call that finds none
  // free gives 4 before anything else.
  void (*DescriptorRoom)(int64_t* room);
  // Who holds a lock on the directory, as host.h's LockHolder tells it:
  // Process 0 when the system cannot tell. 3 missing or not a directory.
  int (*LockHolder)(std::string_view directory, HostLockHolder* holder);
  // The identity of the entry at host (host.h's HostFileIdentity), the link
  // itself where it is one. 3 when it or a directory on the way is missing.
  int (*Identify)(std::string_view host, HostFileIdentity* identity);
  // The identity of the file open as handle.
  int (*IdentifyOpen)(HostHandle handle, HostFileIdentity* identity);
  // The room for an unprivileged writer on the file system of the directory
  // at host. 3 missing or not a directory.
  int (*Space)(std::string_view directory, HostSpace* space);
  // Who runs the program.
  void (*RunningUser)(HostUser* user);
  // Gives the plain file at host the access host.h's GiveAccess tells,
  // never following a symbolic link. 2 missing, 5 for anything but a plain
  // file or a refusal.
  int (*GiveAccess)(std::string_view host, const HostFileIdentity* access);
};

// The volume of this machine's file system: the handle table
// (open_files.cpp) over the calls of posix_volume.cpp, or of
// win32_volume.cpp on Windows (the build picks one).
const Volume& RealVolume();

// What a call was doing when its device failed: the fault is 160 on a write,
// 161 on a read and 162 otherwise, on every volume.
enum class Direction : uint8_t { Read, Write, Other };
inline int DeviceFaultCode(Direction direction) {
  if (direction == Direction::Write) return CodeWriteFault;
  if (direction == Direction::Read) return CodeReadFault;
  return CodeHardwareFailure;
}

// Fills *info as every volume's Describe does: the identity mixes the file
// system's device (the volume serial on Windows) with the directory's index
// (its inode), and the absolute host name is cut to fit.
inline void FillDirectoryInfo(HostDirectoryInfo* info, uint64_t device, uint64_t index, bool writable,
                              std::string_view name) {
  info->Identity = index ^ (device * 0x9E3779B97F4A7C15u);
  info->Writable = writable;
  const size_t length = name.size() < sizeof info->HostPath ? name.size() : sizeof info->HostPath - 1;
  name.copy(info->HostPath, length);
  info->HostPath[length] = '\0';
}
