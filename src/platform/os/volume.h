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
  // What the entry leads to (links followed), as HostDirectoryInfo's
  // Identity mixes it: the same for every path of one file or directory.
  // 0 where the volume does not tell it.
  uint64_t Identity = 0;
};

// How Open opens a file (always into a free slot of the handle table).
enum class OpenMode : uint8_t {
  Existing,  // read and write an existing file
  Empty,     // an existing file, emptied
  Create,    // a new file, made as spelt
  ReadOnly,  // read only; refused (5) when the file could not be opened for writing
};

// A volume: one entry for each primitive of platform/primitives.def that a
// volume holds (every rule but Own), in the list's order, with the promise
// the list writes beside it, on host paths.
struct Volume {
#define PRIMITIVE(Name, Result, Parameters, Rule, ...) KESTRUM_IN_VOLUME(Rule, Result(*Name) Parameters;)
#include "platform/primitives.def"
};

// The operating system's own calls: a volume but for the entries the handle
// table answers (OnHandle and Opens), which open_files.cpp makes over the
// native file calls (open_files.h).
struct NativeVolumeTable {
#define PRIMITIVE(Name, Result, Parameters, Rule, ...) KESTRUM_IN_NATIVE(Rule, Result(*Name) Parameters;)
#include "platform/primitives.def"
};

// True when no entry of the table is empty (as host.h's HasEveryEntry).
constexpr bool HasEveryEntry(const Volume& table) {
  return true
#define PRIMITIVE(Name, Result, Parameters, Rule, ...) KESTRUM_IN_VOLUME(Rule, &&table.Name != nullptr)
#include "platform/primitives.def"
      ;
}
constexpr bool HasEveryEntry(const NativeVolumeTable& table) {
  return true
#define PRIMITIVE(Name, Result, Parameters, Rule, ...) KESTRUM_IN_NATIVE(Rule, &&table.Name != nullptr)
#include "platform/primitives.def"
      ;
}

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

// An identity the same for every path of one file: the file system's device
// (the volume serial on Windows) mixed with the file's index (its inode).
inline uint64_t IdentityOf(uint64_t device, uint64_t index) { return index ^ (device * 0x9E3779B97F4A7C15u); }

// Fills *info as every volume's Describe does: the directory's identity
// (IdentityOf), and the absolute host name cut to fit.
inline void FillDirectoryInfo(HostDirectoryInfo* info, uint64_t device, uint64_t index, bool writable,
                              std::string_view name) {
  info->Identity = IdentityOf(device, index);
  info->Writable = writable;
  const size_t length = name.size() < sizeof info->HostPath ? name.size() : sizeof info->HostPath - 1;
  name.copy(info->HostPath, length);
  info->HostPath[length] = '\0';
}
