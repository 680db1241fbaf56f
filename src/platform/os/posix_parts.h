// The parts of the POSIX volume that its table of primitives
// (posix_volume.cpp) takes from the files beside it, each file named for
// what it holds: the host's error codes and paths (posix_errors.cpp), the
// owners, groups, modes and identities of files (posix_access.cpp), the
// calls under the handle table (posix_native_files.cpp, declared in
// open_files.h and scratch_file.h) and the data directory's lock and its
// holder (posix_directory_lock.cpp). The table's file includes this header;
// the parts include it for one another and never reach the table.
#pragma once

#include <string>
#include <string_view>

#include <sys/types.h>

#include "platform/host.h"
#include "platform/os/volume.h"

// --- posix_errors.cpp ---

// The errno -> code table. Never gives 0.
int HostCodeOf(int error, Direction direction);
// A host path as the C string the system calls take.
std::string CPath(std::string_view host);
// The code of a failed look at a path: 3 when it, or a directory on the way,
// is missing.
int LookCode(int error);
// Opens a host directory for reading, for a flush or a lock. 3 when it is
// missing or not a directory.
int OpenDirectory(std::string_view directory, int* fd);

// --- posix_access.cpp ---

// Whether this process may give a file it owns the group.
bool MayGiveGroup(gid_t group);
// Whether a file made beside the entry at path gets the group by itself.
bool MadeInGroup(const std::string& path, gid_t group);
// Gives the file open as fd the access of the file open as model.
int CopyAccess(int fd, int model);
int PosixGiveAccess(std::string_view host, const HostFileIdentity* access);
int PosixMakeFolder(std::string_view host, const HostFileIdentity* access);
int PosixIdentify(std::string_view host, HostFileIdentity* identity);
void PosixRunningUser(HostUser* user);

// --- posix_directory_lock.cpp ---

int PosixLockDirectory(std::string_view directory, bool exclusive);
int PosixLockHolder(std::string_view directory, HostLockHolder* holder);
// The command of a process as the kernel keeps it (/proc/PID/comm), or else
// the last component of its first argument; cut to fit.
void CommandOf(long process, HostLockHolder* holder);
// As at the end of the process: every directory lock let go.
void PosixCloseAll();

// --- posix_hold.cpp ---

// The handler that hears a lease being broken, installed once (StartUp).
void ListenForLeaseBreaks();
// Gives up the lease held on fd, if any (before it closes).
void GiveLeaseUp(int fd);
