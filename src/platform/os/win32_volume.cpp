// The Win32 volume: with the files beside it (win32_parts.h names them), the
// only source of a Windows build that touches the operating system's files,
// directories, clock and console. What differs from other volumes:
//
// - A drive letter is the Windows drive itself, unless KESTRUM_DRIVE_X is
//   set: then drive X is the directory it names, as on other volumes (so one
//   tree of test data serves every volume). A drive that does not exist: 15.
//   A rooted path without a drive starts at the root of the current drive.
// - Host paths are the wide-character names of Windows, carried as UTF-8.
//   The names of entries are the bytes of the OEM code page, as the board's
//   own programs see them: List narrows each name, Join widens it back, and
//   an entry whose OEM name does not give its own name back is reported as
//   not faithful.
// - A rename is MoveFileExW without MOVEFILE_REPLACE_EXISTING, written
//   through; a directory lock is a named mutex (see win32_directory_lock.cpp).
//
// This file keeps the table of primitives and the calls on names and
// entries. Handles and the file cache are open_files.cpp's, which puts them
// over the native file calls (win32_native_files.cpp) to make the real
// volume; those open, move and close the Win32 handles behind them and know
// nothing of either.
//
// Host errors become DOS-style codes through HostCodeOf (win32_errors.cpp):
// the Win32 error numbers below 19 are DOS's own.
#include <cstdio>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/host.h"
#include "platform/os/open_files.h"
#include "platform/os/volume.h"
#include "platform/os/win32_parts.h"

const char HostPathSeparator = '\\';

namespace {

// ---------------------------------------------------------------------------
// Names.

bool IsWideDotName(const wchar_t* name) {
  return (name[0] == L'.' && name[1] == L'\0') || (name[0] == L'.' && name[1] == L'.' && name[2] == L'\0');
}

bool EndsWithSeparator(std::string_view path) { return !path.empty() && (path.back() == '\\' || path.back() == '/'); }

// ---------------------------------------------------------------------------
// The volume's primitives (platform/os/volume.h says what each promises).

// Windows has no file-size signal to ignore. What fits instead: standard
// output in binary mode (CR LF goes out once, as written), no message box
// for a drive without a disk (the open fails with its code instead), and
// none for a crash either (no fault dialog that offers to send the process's
// memory away).
void Win32StartUp() {
  (void)_setmode(_fileno(stdout), _O_BINARY);
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX | SEM_NOGPFAULTERRORBOX);
}

// A drive letter that no variable maps is the Windows drive itself.
int Win32Start(char drive, bool rooted, std::string* host) {
  if (drive == 0) {
    host->assign(1, rooted ? '\\' : '.');
    return 0;
  }
  const wchar_t root[] = {static_cast<wchar_t>(drive), L':', L'\\', L'\0'};
  if (GetDriveTypeW(root) == DRIVE_NO_ROOT_DIR) return CodeInvalidDrive;
  *host = Narrow(root, CP_UTF8);
  return 0;
}

bool Win32Variable(std::string_view name, std::string* host) {
  const wchar_t* value = _wgetenv(Widen(name, CP_ACP).c_str());
  if (value == nullptr || *value == L'\0') return false;
  *host = Narrow(value, CP_UTF8);
  return true;
}

void Win32Join(std::string_view directory, std::string_view name, std::string* host) {
  host->assign(directory);
  if (!EndsWithSeparator(*host)) host->push_back('\\');
  host->append(Narrow(Widen(name, CP_OEMCP), CP_UTF8));
}

// An empty directory answers the search for "*" with ERROR_FILE_NOT_FOUND
// (a drive's empty root has not even "." and ".."): 0 entries when the
// directory is there.
int Win32List(std::string_view directory, VolumeEntryVisitor visit, void* context) {
  std::wstring pattern = WideHost(directory);
  if (!EndsWithSeparator(directory)) pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW(pattern.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return CheckDirectory(WideHost(directory));
    return DirectoryCode(error);
  }
  int code = 0;
  for (;;) {
    if (!IsWideDotName(entry.cFileName)) {
      const std::string name = Narrow(entry.cFileName, CP_OEMCP);
      VolumeEntry seen;
      seen.Name = name;
      seen.Kind = KindOf(entry.dwFileAttributes, entry.dwReserved0);
      seen.Faithful = Widen(name, CP_OEMCP) == entry.cFileName;
      if (visit(context, seen)) break;
    }
    if (!FindNextFileW(search, &entry)) {
      DWORD error = GetLastError();
      if (error != ERROR_NO_MORE_FILES) code = HostCodeOf(error, Direction::Other);
      break;
    }
  }
  FindClose(search);
  return code;
}

// The entry's own attributes and reparse tag, then, for a file or a link,
// the link count and what a link leads to, from the entry it names.
int Win32Status(std::string_view host, VolumeStatus* status) {
  const std::wstring wide = WideHost(host);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return DirectoryCode(GetLastError());
  DWORD tag = 0;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    HANDLE own = OpenEntryHandle(wide, FILE_READ_ATTRIBUTES, true);
    if (own != INVALID_HANDLE_VALUE) {
      tag = ReparseTagOf(own, attributes);
      CloseHandle(own);
    }
  }
  status->Kind = KindOf(attributes, tag);
  status->Target = status->Kind;
  status->LinkCount = 1;
  if (status->Kind == EntryKind::Directory) return 0;
  HANDLE opened = OpenEntryHandle(wide, FILE_READ_ATTRIBUTES);
  if (opened == INVALID_HANDLE_VALUE) {
    if (status->Kind == EntryKind::Link) status->Target = EntryKind::Other;
    return 0;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(opened, &info)) {
    status->LinkCount = info.nNumberOfLinks;
    if (status->Kind == EntryKind::Link) status->Target = KindOf(info.dwFileAttributes, 0);
  }
  CloseHandle(opened);
  return 0;
}

int Win32Remove(std::string_view host) {
  if (!DeleteFileW(WideHost(host).c_str())) return LastCode(Direction::Other);
  return 0;
}

// MoveFileExW without MOVEFILE_REPLACE_EXISTING never replaces a target, even
// one made since the look-up; MOVEFILE_WRITE_THROUGH returns only once the
// new name is on the disk.
int Win32Rename(std::string_view from, std::string_view to) {
  if (!MoveFileExW(WideHost(from).c_str(), WideHost(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
    return LastCode(Direction::Other);
  }
  return 0;
}

// Windows keeps no mode bits: the folder takes what its parent passes on,
// and its owner is the process's (the files in it keep their own).
int Win32MakeFolder(std::string_view host, const HostFileIdentity* /*access*/) {
  if (!CreateDirectoryW(WideHost(host).c_str(), nullptr)) return LastCode(Direction::Other);
  return 0;
}

int Win32RemoveFolder(std::string_view host) {
  if (!RemoveDirectoryW(WideHost(host).c_str())) return LastCode(Direction::Other);
  return 0;
}

// As Rename: never replaces, and written through.
int Win32RenameFolder(std::string_view from, std::string_view to) {
  if (!MoveFileExW(WideHost(from).c_str(), WideHost(to).c_str(), MOVEFILE_WRITE_THROUGH))
    return LastCode(Direction::Other);
  return 0;
}

// FAT and exFAT keep no second name, a share may refuse it, NTFS stops at
// 1023 names: each is 17.
int Win32LinkFile(std::string_view from, std::string_view to) {
  if (CreateHardLinkW(WideHost(to).c_str(), WideHost(from).c_str(), nullptr)) return 0;
  const DWORD error = GetLastError();
  if (error == ERROR_NOT_SAME_DEVICE || error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
      error == ERROR_TOO_MANY_LINKS || error == ERROR_ACCESS_DENIED)
    return CodeNotSameDevice;
  return HostCodeOf(error, Direction::Other);
}

// MOVEFILE_REPLACE_EXISTING puts the file over the target in one step;
// MOVEFILE_WRITE_THROUGH returns only once the change is on the disk.
int Win32Replace(std::string_view from, std::string_view to) {
  if (!MoveFileExW(WideHost(from).c_str(), WideHost(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return LastCode(Direction::Other);
  }
  return 0;
}

// The directory is opened and its buffers flushed where the file system
// allows it (NTFS does, for a handle with write access). Where it does not
// (the directory does not open for writing, or the flush is refused as
// unsupported), nothing more can be done from here: the renames were written
// through, and the file system keeps its own directories consistent.
int Win32FlushDirectory(std::string_view directory) {
  const std::wstring wide = WideHost(directory);
  if (int code = CheckDirectory(wide); code != 0) return code;
  HANDLE opened = OpenEntryHandle(wide, GENERIC_READ | GENERIC_WRITE);
  if (opened == INVALID_HANDLE_VALUE) return 0;
  bool flushed = FlushFileBuffers(opened) != 0;
  DWORD error = GetLastError();
  CloseHandle(opened);
  if (flushed || error == ERROR_INVALID_FUNCTION || error == ERROR_ACCESS_DENIED ||
      error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED) {
    return 0;
  }
  return CodeDiskFull;
}

// The directory's own name, absolute, without the "\\?\" the system puts
// before a final path; in the OEM code page, as the board's programs would
// show it.
std::string AbsoluteName(HANDLE opened, const std::wstring& directory) {
  wchar_t path[MAX_PATH * 2];
  DWORD length = opened != INVALID_HANDLE_VALUE
                     ? GetFinalPathNameByHandleW(opened, path, MAX_PATH * 2, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS)
                     : 0;
  if (length == 0 || length >= MAX_PATH * 2) {
    length = GetFullPathNameW(directory.c_str(), MAX_PATH * 2, path, nullptr);
    if (length == 0 || length >= MAX_PATH * 2) return Narrow(directory, CP_OEMCP);
  }
  std::wstring name(path, length);
  if (name.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    name = L"\\" + name.substr(7);
  } else if (name.rfind(L"\\\\?\\", 0) == 0) {
    name = name.substr(4);
  }
  return Narrow(name, CP_OEMCP);
}

// Identity: from the volume serial and the file index. Writable: the
// directory opens with the rights to add and remove entries (the access list
// and a read-only volume both refuse that), which is what a create, delete or
// rename in it needs.
int Win32Describe(std::string_view directory, HostDirectoryInfo* info) {
  const std::wstring wide = WideHost(directory);
  DWORD volume = 0;
  uint64_t index = 0;
  if (int code = DirectoryIdentity(wide, &volume, &index); code != 0) return code;
  HANDLE changes = OpenEntryHandle(wide, FILE_ADD_FILE | FILE_DELETE_CHILD);
  const bool writable = changes != INVALID_HANDLE_VALUE;
  if (writable) CloseHandle(changes);
  HANDLE opened = OpenEntryHandle(wide, FILE_READ_ATTRIBUTES);
  const std::string host = AbsoluteName(opened, wide);
  if (opened != INVALID_HANDLE_VALUE) CloseHandle(opened);
  FillDirectoryInfo(info, volume, index, writable, host);
  return 0;
}

void Win32Today(HostDate* date) {
  SYSTEMTIME local;
  GetLocalTime(&local);
  *date = HostDate{local.wYear, local.wMonth, local.wDay};
  date->Hour = local.wHour;
  date->Minute = local.wMinute;
  date->Second = local.wSecond;
  // The bias is in minutes west of UTC, standard or daylight as in force.
  TIME_ZONE_INFORMATION zone;
  const DWORD kind = GetTimeZoneInformation(&zone);
  LONG bias = zone.Bias;
  if (kind == TIME_ZONE_ID_DAYLIGHT) bias += zone.DaylightBias;
  else if (kind == TIME_ZONE_ID_STANDARD) bias += zone.StandardBias;
  date->OffsetMinutes = kind == TIME_ZONE_ID_INVALID ? 0 : static_cast<int>(-bias);
}

// The log: opened to append (FILE_APPEND_DATA alone: every write goes to the
// end), the reparse point itself rather than what it names, made where
// missing; a folder, a link, a pipe or a device is refused. One write.
int Win32AppendToLog(std::string_view host, std::string_view line) {
  const std::wstring wide = WideHost(host);
  HANDLE handle = CreateFileW(wide.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND ? CodePathNotFound
                                                                            : HostCodeOf(error, Direction::Write);
  }
  int code = 0;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    code = CodeAccessDenied;
  } else {
    DWORD put = 0;
    if (!WriteFile(handle, line.data(), static_cast<DWORD>(line.size()), &put, nullptr))
      code = HostCodeOf(GetLastError(), Direction::Write);
    else if (put != line.size())
      code = CodeDiskFull;
  }
  CloseHandle(handle);
  return code;
}

void Win32ConsoleWrite(std::string_view bytes) {
  std::fflush(stdout);
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE) return;
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD put = 0;
    if (!WriteFile(output, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &put, nullptr)) return;
    if (put == 0) return;
    done += put;
  }
}

// The bytes this user may still write on the directory's volume (a quota
// counts) and its cluster.
int Win32Space(std::string_view directory, HostSpace* space) {
  const std::wstring wide = WideHost(directory);
  if (int code = CheckDirectory(wide); code != 0) return code;
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(wide.c_str(), &available, nullptr, nullptr)) return LastCode(Direction::Other);
  space->Available = available.QuadPart > static_cast<ULONGLONG>(INT64_MAX) ? INT64_MAX
                                                                           : static_cast<int64_t>(available.QuadPart);
  wchar_t root[MAX_PATH * 2];
  DWORD sectorsPerCluster = 0;
  DWORD bytesPerSector = 0;
  DWORD freeClusters = 0;
  DWORD clusters = 0;
  space->BlockSize = 1;
  DWORD flags = 0;
  if (GetVolumePathNameW(wide.c_str(), root, MAX_PATH * 2) &&
      GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0))
    space->ReadOnly = (flags & FILE_READ_ONLY_VOLUME) != 0;
  if (GetVolumePathNameW(wide.c_str(), root, MAX_PATH * 2) &&
      GetDiskFreeSpaceW(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters) &&
      sectorsPerCluster * bytesPerSector != 0)
    space->BlockSize = static_cast<int64_t>(sectorsPerCluster) * bytesPerSector;
  return 0;
}

// Windows has no limit on the size a process may make a file.
void Win32FileSizeLimit(int64_t* limit) { *limit = -1; }
// A process's handles are bounded by its memory alone.
void Win32DescriptorRoom(int64_t* room) { *room = -1; }

constexpr NativeVolumeTable Win32{
    .Rename = Win32Rename,
    .Replace = Win32Replace,
    .FlushDirectory = Win32FlushDirectory,
    .CloseAll = Win32CloseAll,
    .Today = Win32Today,
    .ConsoleWrite = Win32ConsoleWrite,
    .LockDirectory = Win32LockDirectory,
    .LockHolder = Win32LockHolder,
    .IdentityOf = Win32Identify,
    .SpaceOf = Win32Space,
    .RunningUser = Win32RunningUser,
    .AppendToLog = Win32AppendToLog,
    .GiveAccess = Win32GiveAccess,
    .MakeFolder = Win32MakeFolder,
    .RemoveFolder = Win32RemoveFolder,
    .RenameFolder = Win32RenameFolder,
    .LinkFile = Win32LinkFile,
    .StartUp = Win32StartUp,
    .Start = Win32Start,
    .Variable = Win32Variable,
    .Join = Win32Join,
    .List = Win32List,
    .Status = Win32Status,
    .Remove = Win32Remove,
    .Describe = Win32Describe,
    .FileSizeLimit = Win32FileSizeLimit,
    .DescriptorRoom = Win32DescriptorRoom,
};
KESTRUM_EVERY_ENTRY(Win32);

}  // namespace

const NativeVolumeTable& NativeVolume() { return Win32; }
