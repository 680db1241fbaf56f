// The Win32 volume's entries: what an entry is, and how an entry, a
// directory or a file itself is opened and told apart from others.
#include <cstdint>
#include <string>

#include <windows.h>

#include "platform/host.h"
#include "platform/os/open_files.h"
#include "platform/os/volume.h"
#include "platform/os/win32_parts.h"

// ---------------------------------------------------------------------------
// What an entry is, from its attributes and reparse tag. Only a reparse point
// that stands for another name (a symbolic link, a junction) is a link; other
// reparse points (deduplicated or cloud files) are what their attributes say.

EntryKind KindOf(DWORD attributes, DWORD reparseTag) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(reparseTag)) {
    return EntryKind::Link;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::Directory;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return EntryKind::Other;
  return EntryKind::File;
}

// The reparse tag of the entry open as opened (with its own attributes), or
// 0 when it is no reparse point or the tag cannot be had.
DWORD ReparseTagOf(HANDLE opened, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return 0;
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(opened, FileAttributeTagInfo, &info, sizeof info)) return 0;
  return info.ReparseTag;
}

namespace {

constexpr DWORD ShareEverything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

// Opens an entry itself, a directory as well as a file, for its attributes
// or the given access; links are followed unless ownEntry.
HANDLE OpenEntryHandle(const std::wstring& host, DWORD access, bool ownEntry) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (ownEntry ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  return CreateFileW(host.c_str(), access, ShareEverything, nullptr, OPEN_EXISTING, flags, nullptr);
}

uint64_t FileIndexOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

// 0 when host names a directory; 3 when it is missing or not one.
int CheckDirectory(const std::wstring& host) {
  DWORD attributes = GetFileAttributesW(host.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return DirectoryCode(GetLastError());
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : CodePathNotFound;
}

// The volume serial and file index of a directory; 3 when it is missing or
// not a directory.
int DirectoryIdentity(const std::wstring& directory, DWORD* volume, uint64_t* index) {
  HANDLE opened = OpenEntryHandle(directory, FILE_READ_ATTRIBUTES);
  if (opened == INVALID_HANDLE_VALUE) return DirectoryCode(GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  bool known = GetFileInformationByHandle(opened, &info) != 0;
  DWORD error = GetLastError();
  CloseHandle(opened);
  if (!known) return HostCodeOf(error, Direction::Other);
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return CodePathNotFound;
  *volume = info.dwVolumeSerialNumber;
  *index = FileIndexOf(info);
  return 0;
}

HANDLE HandleOf(NativeFile file) { return reinterpret_cast<HANDLE>(file); }

// Opens a file as CreateFileW does, but a link (a reparse point that stands
// for another name) as the entry itself, not what it leads to, so that the
// caller sees it and refuses it. Other reparse points (deduplicated or cloud
// files) are opened through their file system's filter, as any open would.
HANDLE OpenFileItself(const std::wstring& host, DWORD access, DWORD disposition) {
  HANDLE opened = CreateFileW(host.c_str(), access, ShareEverything, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return opened;
  FILE_ATTRIBUTE_TAG_INFO own{};
  if (GetFileInformationByHandleEx(opened, FileAttributeTagInfo, &own, sizeof own) &&
      (own.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && !IsReparseTagNameSurrogate(own.ReparseTag)) {
    CloseHandle(opened);
    opened = CreateFileW(host.c_str(), access, ShareEverything, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  return opened;
}
