// An in-memory volume for tests and fuzzers: a tree of directories and files
// held in memory, kept as maps of exact names. It applies no name rule of its
// own: MemoryVolumeServices is the DOS namespace (platform/dos/namespace.h)
// over it, so that paths given to the services are read exactly as on the
// real volume. A drive "X:" maps through a table set by MemoryVolumeMapDrive
// (an unmapped drive gives 15). The current directory is the root "/", so a
// relative path starts there too.
//
// Open files are shared with the tree as on POSIX: a handle keeps working on
// its file after the file is renamed or deleted.
//
// The set-up procedures below take host paths, not DOS paths: components
// separated by "/" (or "\"), spelt exactly (no case-insensitive look-up),
// relative to the root whether or not they start with a separator.
//
// There is one memory volume per process; it is not thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"
#include "platform/os/volume.h"

// The volume itself, and the namespace's service table over it (put it in
// place with UseHostServices).
const Volume& MemoryVolume();
const HostServices& MemoryVolumeServices();

// Empties the host: only the root directory remains, every handle is closed,
// the drive table and the console are emptied, today is 2026-01-01 and no
// file-size limit applies.
void MemoryVolumeReset();

// Makes the directory and any missing parent. Returns false (and changes
// nothing further) when a file stands where a directory is wanted.
[[nodiscard]] bool MemoryVolumeAddDirectory(std::string_view path);

// Makes or replaces the file with these bytes, making missing parents.
// Returns false when a directory stands at the path or a file where a
// directory is wanted.
[[nodiscard]] bool MemoryVolumePutFile(std::string_view path, std::string_view bytes);

// The bytes of the file at path, or nothing when no file is there.
[[nodiscard]] std::optional<std::string> MemoryVolumeFileBytes(std::string_view path);

// True when a directory is at path.
[[nodiscard]] bool MemoryVolumeIsDirectory(std::string_view path);

// The names in the directory, in byte order; empty when it is no directory.
[[nodiscard]] std::vector<std::string> MemoryVolumeList(std::string_view directory);

// Maps drive letter (A-Z, any case) to a host directory, which is used as
// given (spelt exactly). An empty directory unmaps the drive.
void MemoryVolumeMapDrive(char letter, std::string_view directory);

// Everything written with ConsoleWrite since the last reset or clear.
[[nodiscard]] std::string MemoryVolumeConsole();
void MemoryVolumeClearConsole();

// The date Today gives.
void MemoryVolumeSetToday(HostDate date);

// The number of handles open now.
[[nodiscard]] int MemoryVolumeOpenHandleCount();

// A file-size limit, as RLIMIT_FSIZE: a write that would take a file beyond
// limit bytes writes what fits and fails with 101. A negative limit (the
// default) means none.
void MemoryVolumeSetFileSizeLimit(int64_t limit);

// Directory locks (LockDirectory): a lock that another process holds on the
// directory at path (a set-up path), until the next reset; false when no
// directory is there. Locks taken through the service are this process's
// own and go with CloseAll. holder is who LockHolder then tells (no one by
// default: the system could not tell).
[[nodiscard]] bool MemoryVolumeLockElsewhere(std::string_view path, bool exclusive,
                                             const HostLockHolder& holder = {});
// Other processes' opens (HoldOff, OpenedElsewhere). By default HoldOff
// gives no lease: it looks, and sees every process. GiveLeases has it lease
// every file no other process holds; HoldElsewhere has another process
// hold the file at path (a set-up path) open, as holder (false when no file
// is there); OpenElsewhere has another process open it now, which breaks a
// lease taken on it.
void MemoryVolumeGiveLeases(bool gives);
[[nodiscard]] bool MemoryVolumeHoldElsewhere(std::string_view path, const HostLockHolder& holder = {});
[[nodiscard]] bool MemoryVolumeOpenElsewhere(std::string_view path);
// The locks this process holds now.
[[nodiscard]] int MemoryVolumeOwnLockCount();

// Identities (IdentityOf, IdentityOfHandle). Every file and directory has an
// index of its own; the volume's clock starts at 2026-01-01 00:00:00 and
// every change moves it on by a millisecond: a write, a file made or
// emptied, a set-up put, stamps the data's change (Modified and Changed); a
// rename and MemoryVolumeSetAccess stamp Changed alone. A look gives the
// clock's time as LookedAt. Made files belong to the running user, mode
// 0644, unless made after a model. LinkFile gives a file a second name
// (stamping Changed) unless links are refused.

// Moves the clock on without changing anything (time passing).
void MemoryVolumeAdvanceClock(int64_t nanoseconds);
// Stamps as FAT keeps them, in steps of two seconds, told as coarse.
void MemoryVolumeSetCoarseStamps(bool coarse);
// Gives the entry at path (a set-up path) an owner, a group and a mode, as
// chown and chmod would; false when nothing is there.
[[nodiscard]] bool MemoryVolumeSetAccess(std::string_view path, uint32_t owner, uint32_t group, uint32_t mode);
// Writes bytes into the file at path at offset, growing it as needed, as
// another process would; stamped false leaves its stamps as they were (a
// writer whose stamps the host holds back). False when no file is there.
[[nodiscard]] bool MemoryVolumeOverwrite(std::string_view path, size_t offset, std::string_view bytes, bool stamped);
// What SpaceOf gives for every directory (at reset: 2^40 bytes, blocks of
// 4096).
void MemoryVolumeSetSpace(int64_t available, int64_t blockSize);
// Who runs the program (at reset: user 1000, not root). A user's owner name is
// its number.
void MemoryVolumeSetRunningUser(uint32_t user, bool root);
// A file system that keeps one name a file (FAT, some shares): LinkFile
// gives 17 until the next reset.
void MemoryVolumeRefuseLinks(bool refused);
