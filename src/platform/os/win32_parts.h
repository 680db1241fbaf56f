// The parts of the Win32 volume that its table of primitives
// (win32_volume.cpp) takes from the files beside it, each file named for
// what it holds: the host's error codes (win32_errors.cpp), names between
// the OEM code page, UTF-8 and UTF-16 (win32_names.cpp), what an entry is
// and how it is opened (win32_entries.cpp), the owners and identities of
// files (win32_access.cpp), the calls under the handle table
// (win32_native_files.cpp, declared in open_files.h and scratch_file.h) and
// the data directory's lock and its holder (win32_directory_lock.cpp). The
// table's file includes this header; the parts include it for one another
// and never reach the table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <windows.h>

#include "platform/host.h"
#include "platform/os/open_files.h"
#include "platform/os/volume.h"

// --- win32_errors.cpp ---

// The Win32 error -> code table. Never gives 0.
int HostCodeOf(DWORD error, Direction direction);
// The code of the calling thread's last error.
int LastCode(Direction direction);
// A directory (or an entry on the way to one) that cannot be found or read
// as one: 3, else its own code.
int DirectoryCode(DWORD error);

// --- win32_names.cpp ---

std::wstring Widen(std::string_view bytes, UINT codePage);
// A character the code page has not becomes "?".
std::string Narrow(std::wstring_view wide, UINT codePage);
std::wstring WideHost(std::string_view host);

// --- win32_entries.cpp ---

// What an entry is, from its attributes and reparse tag.
EntryKind KindOf(DWORD attributes, DWORD reparseTag);
// The reparse tag of the entry open as opened (with its own attributes), or
// 0 when it is no reparse point or the tag cannot be had.
DWORD ReparseTagOf(HANDLE opened, DWORD attributes);
// Opens an entry itself, a directory as well as a file, for its attributes
// or the given access; links are followed unless ownEntry.
HANDLE OpenEntryHandle(const std::wstring& host, DWORD access, bool ownEntry = false);
uint64_t FileIndexOf(const BY_HANDLE_FILE_INFORMATION& info);
// 0 when host names a directory; 3 when it is missing or not one.
int CheckDirectory(const std::wstring& host);
// The volume serial and file index of a directory; 3 when it is missing or
// not a directory.
int DirectoryIdentity(const std::wstring& directory, DWORD* volume, uint64_t* index);
HANDLE HandleOf(NativeFile file);
// Opens a file as CreateFileW does, but a link as the entry itself.
HANDLE OpenFileItself(const std::wstring& host, DWORD access, DWORD disposition);

// --- win32_access.cpp ---

int Win32Identify(std::string_view host, HostFileIdentity* identity);
int Win32GiveAccess(std::string_view host, const HostFileIdentity* access);
void Win32RunningUser(HostUser* user);

// --- win32_directory_lock.cpp ---

int Win32LockDirectory(std::string_view directory, bool exclusive);
int Win32LockHolder(std::string_view directory, HostLockHolder* holder);
// As at the end of the process: every lock's mutex let go.
void Win32CloseAll();
