// The Win32 volume: the only source of a Windows build that touches the
// operating system's files, directories, clock and console. What differs
// from other volumes:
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
//   through; a directory lock is a named mutex (see LockDirectory).
//
// Handles and the file cache are open_files.cpp's, which puts them over
// this file's calls to make the real volume; this file opens, moves and
// closes the Win32 handles behind them and knows nothing of either.
//
// Host errors become DOS-style codes through HostCodeOf: the Win32 error
// numbers below 19 are DOS's own.
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include "platform/host.h"
#include "platform/os/open_files.h"
#include "platform/os/scratch_file.h"
#include "platform/os/volume.h"

namespace {

// ---------------------------------------------------------------------------
// Errors.

// Not in every SDK's headers.
constexpr DWORD ErrorDiskQuotaExceeded = 1295;

// The Win32 error -> code table. Never gives 0.
int HostCodeOf(DWORD error, Direction direction) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:          // 2
    case ERROR_PATH_NOT_FOUND:          // 3
    case ERROR_TOO_MANY_OPEN_FILES:     // 4
    case ERROR_ACCESS_DENIED:           // 5
    case ERROR_INVALID_HANDLE:          // 6
    case ERROR_NOT_ENOUGH_MEMORY:       // 8
    case ERROR_INVALID_DRIVE:           // 15
    case ERROR_NOT_SAME_DEVICE:         // 17
    case ERROR_NO_MORE_FILES:           // 18
      return static_cast<int>(error);
    case ERROR_OUTOFMEMORY:
      return CodeOutOfMemory;  // 8
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_FILENAME_EXCED_RANGE:
      return CodePathNotFound;  // 3
    case ERROR_WRITE_PROTECT:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_DIR_NOT_EMPTY:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_DELETE_PENDING:
      return CodeAccessDenied;  // 5
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ErrorDiskQuotaExceeded:
    case ERROR_FILE_TOO_LARGE:
      return CodeDiskFull;  // 101
    case ERROR_WRITE_FAULT:
    case ERROR_READ_FAULT:
    case ERROR_CRC:
    case ERROR_SEEK:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
      return DeviceFaultCode(direction);  // 160, 161 or 162
    default:
      return CodeHardwareFailure;  // 162
  }
}

int LastCode(Direction direction) { return HostCodeOf(GetLastError(), direction); }

// A directory (or an entry on the way to one) that cannot be found or read
// as one: 3, else its own code.
int DirectoryCode(DWORD error) {
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_DIRECTORY ||
      error == ERROR_INVALID_NAME || error == ERROR_BAD_PATHNAME || error == ERROR_NOT_READY) {
    return CodePathNotFound;
  }
  return HostCodeOf(error, Direction::Other);
}

// ---------------------------------------------------------------------------
// Names: OEM bytes (entry names) and UTF-8 (host paths) against UTF-16.

std::wstring Widen(std::string_view bytes, UINT codePage) {
  if (bytes.empty()) return {};
  const int length = static_cast<int>(bytes.size());
  int size = MultiByteToWideChar(codePage, 0, bytes.data(), length, nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(codePage, 0, bytes.data(), length, wide.data(), size);
  return wide;
}

// A character the code page has not becomes "?".
std::string Narrow(std::wstring_view wide, UINT codePage) {
  if (wide.empty()) return {};
  const int length = static_cast<int>(wide.size());
  int size = WideCharToMultiByte(codePage, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(codePage, 0, wide.data(), length, bytes.data(), size, nullptr, nullptr);
  return bytes;
}

std::wstring WideHost(std::string_view host) { return Widen(host, CP_UTF8); }

bool IsWideDotName(const wchar_t* name) {
  return (name[0] == L'.' && name[1] == L'\0') || (name[0] == L'.' && name[1] == L'.' && name[2] == L'\0');
}

bool EndsWithSeparator(std::string_view path) { return !path.empty() && (path.back() == '\\' || path.back() == '/'); }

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

constexpr DWORD ShareEverything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens an entry itself, a directory as well as a file, for its attributes
// or the given access; links are followed unless ownEntry.
HANDLE OpenEntryHandle(const std::wstring& host, DWORD access, bool ownEntry = false) {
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

// ---------------------------------------------------------------------------
// Identities and owners.

// A FILETIME's count of 100 ns since 1601 as a stamp since 1970.
HostStamp StampOf(int64_t ticks) {
  constexpr int64_t From1601To1970 = 116444736000000000;
  const int64_t since = ticks - From1601To1970;
  int64_t seconds = since / 10000000;
  int64_t rest = since % 10000000;
  if (rest < 0) {
    rest += 10000000;
    --seconds;
  }
  return HostStamp{seconds, static_cast<int32_t>(rest * 100)};
}

// The SID's bytes, whether it is SYSTEM's or the Administrators group's,
// and its text with the account's name where the system knows it:
// "S-1-5-21-...-1001 (HOST\sysop)".
void FillOwner(PSID sid, HostOwner* owner) {
  *owner = HostOwner{};
  if (sid == nullptr || !IsValidSid(sid)) return;
  const DWORD length = GetLengthSid(sid);
  if (length <= sizeof owner->Sid && CopySid(length, owner->Sid, sid)) owner->SidLength = static_cast<uint8_t>(length);
  owner->Root = IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
  char* text = nullptr;
  if (ConvertSidToStringSidA(sid, &text)) {
    char name[64] = {};
    char domain[64] = {};
    DWORD nameLength = sizeof name;
    DWORD domainLength = sizeof domain;
    SID_NAME_USE use;
    if (LookupAccountSidA(nullptr, sid, name, &nameLength, domain, &domainLength, &use))
      std::snprintf(owner->Name, sizeof owner->Name, "%s (%s%s%s)", text, domain, domain[0] != '\0' ? "\\" : "", name);
    else
      std::snprintf(owner->Name, sizeof owner->Name, "%s", text);
    LocalFree(text);
  }
}

// The identity of an open file. The stamps are taken as coarse: a Windows
// writer may leave the last-write and change times as they were until it
// closes its handle, so only the content shows its writes. The file id is
// the 128-bit one where the file system has it, else the 64-bit index.
int IdentifyHandle(HANDLE file, HostFileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return LastCode(Direction::Other);
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) return LastCode(Direction::Other);
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  identity->Size = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  identity->Modified = StampOf(basic.LastWriteTime.QuadPart);
  identity->Changed = StampOf(basic.ChangeTime.QuadPart != 0 ? basic.ChangeTime.QuadPart : basic.LastWriteTime.QuadPart);
  identity->Device = info.dwVolumeSerialNumber;
  identity->Index = FileIndexOf(info);
  identity->IndexHigh = 0;
  FILE_ID_INFO id{};
  if (GetFileInformationByHandleEx(file, FileIdInfo, &id, sizeof id)) {
    uint64_t low = 0;
    uint64_t high = 0;
    std::memcpy(&low, id.FileId.Identifier, sizeof low);
    std::memcpy(&high, id.FileId.Identifier + sizeof low, sizeof high);
    identity->Device = id.VolumeSerialNumber;
    identity->Index = low;
    identity->IndexHigh = high;
  }
  identity->LinkCount = info.nNumberOfLinks;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                      &descriptor) == ERROR_SUCCESS) {
    FillOwner(owner, &identity->Owner);
    LocalFree(descriptor);
  }
  identity->Group = 0;
  identity->HasMode = false;
  identity->Mode = 0;
  identity->CoarseStamps = true;
  identity->LookedAt = StampOf((static_cast<int64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  return 0;
}

OVERLAPPED At(int64_t position) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(position) & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(position) >> 32);
  return at;
}

}  // namespace

// ---------------------------------------------------------------------------
// Handles: the table and its cache are open_files.cpp's; here is how a Win32
// file is moved and closed.

int NativeReadSome(NativeFile file, int64_t position, char* bytes, int32_t count, int32_t* got) {
  OVERLAPPED at = At(position);
  DWORD read = 0;
  if (!ReadFile(HandleOf(file), bytes, static_cast<DWORD>(count), &read, &at)) {
    DWORD error = GetLastError();
    if (error != ERROR_HANDLE_EOF) return HostCodeOf(error, Direction::Read);
    read = 0;
  }
  *got = static_cast<int32_t>(read);
  return 0;
}

int NativeWriteSome(NativeFile file, int64_t position, const char* bytes, int32_t count, int32_t* put) {
  OVERLAPPED at = At(position);
  DWORD written = 0;
  if (!WriteFile(HandleOf(file), bytes, static_cast<DWORD>(count), &written, &at)) {
    return HostCodeOf(GetLastError(), Direction::Write);
  }
  *put = static_cast<int32_t>(written);
  return 0;
}

// Windows has no call that starts the disk on a range without waiting for it;
// the system's own lazy writer does that.
void NativeStartWriting(NativeFile, int64_t, int32_t) {}

// The room of the volume that holds the file, as this user may use it (a
// quota counts); -1 when it cannot be asked.
int64_t NativeRoomFor(NativeFile file) {
  wchar_t path[MAX_PATH * 2];
  DWORD length = GetFinalPathNameByHandleW(HandleOf(file), path, MAX_PATH * 2, FILE_NAME_NORMALIZED);
  if (length == 0 || length >= MAX_PATH * 2) return -1;
  std::wstring directory(path, length);
  size_t separator = directory.find_last_of(L"\\/");
  if (separator == std::wstring::npos) return -1;
  directory.resize(separator + 1);
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(directory.c_str(), &available, nullptr, nullptr)) return -1;
  return static_cast<int64_t>(available.QuadPart);
}

int NativeClose(NativeFile file) {
  if (!CloseHandle(HandleOf(file))) return LastCode(Direction::Write);
  return 0;
}

int NativeSize(NativeFile file, int64_t* size) {
  LARGE_INTEGER length;
  if (!GetFileSizeEx(HandleOf(file), &length)) return LastCode(Direction::Read);
  *size = static_cast<int64_t>(length.QuadPart);
  return 0;
}

int NativeFlush(NativeFile file) { return FlushFileBuffers(HandleOf(file)) ? 0 : CodeDiskFull; }

int NativeIdentify(NativeFile file, HostFileIdentity* identity) { return IdentifyHandle(HandleOf(file), identity); }

// A file in the user's temporary directory, shared with no one and deleted
// by the system when its last handle closes (also when the process dies).
int NativeOpenScratch(NativeFile* file) {
  wchar_t directory[MAX_PATH + 1];
  wchar_t path[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, directory);
  if (length == 0 || length > MAX_PATH) return CodePathNotFound;
  if (GetTempFileNameW(directory, L"kst", 0, path) == 0) return HostCodeOf(GetLastError(), Direction::Write);
  HANDLE handle = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    (void)DeleteFileW(path);
    return HostCodeOf(error, Direction::Write);
  }
  *file = reinterpret_cast<NativeFile>(handle);
  return 0;
}

namespace {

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

}  // namespace

// Opens host for reading and writing. The entry itself is opened, a link not followed, and whatever is not a plain file on
// a disk (a directory, a link, a device such as NUL) is closed again unread
// and untouched (5): so Empty opens the file as it is and empties it only
// once it is known to be one. Create never opens what exists (5). Other
// handles on the file may read, write, rename and delete it, as on other
// volumes.
//
// ReadOnly: the handle may only read, but the file is first opened for
// reading and writing and closed again, so that what would refuse that (a
// read-only file, the access list, another program's share mode) gives the
// same code here. Nothing is written by it.
//
// There is no model to copy from: a file made here takes the access its
// directory passes on to new files, and an emptied one keeps its own.
int NativeOpen(std::string_view host, OpenMode mode, NativeFile /*model*/, NativeOpened* opened) {
  const std::wstring wide = WideHost(host);
  const DWORD disposition = mode == OpenMode::Create ? CREATE_NEW : OPEN_EXISTING;
  HANDLE file = OpenFileItself(wide, GENERIC_READ | GENERIC_WRITE, disposition);
  if (file == INVALID_HANDLE_VALUE) return LastCode(Direction::Other);
  if (mode == OpenMode::ReadOnly) {
    CloseHandle(file);
    file = OpenFileItself(wide, GENERIC_READ, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE) return LastCode(Direction::Other);
  }
  BY_HANDLE_FILE_INFORMATION info;
  bool known = GetFileInformationByHandle(file, &info) != 0;
  if (GetFileType(file) != FILE_TYPE_DISK ||
      (known && KindOf(info.dwFileAttributes, ReparseTagOf(file, info.dwFileAttributes)) != EntryKind::File)) {
    CloseHandle(file);
    return CodeAccessDenied;
  }
  if (mode == OpenMode::Empty) {
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) {
      DWORD error = GetLastError();
      CloseHandle(file);
      return HostCodeOf(error, Direction::Other);
    }
    info.nFileSizeHigh = 0;
    info.nFileSizeLow = 0;
  }
  opened->File = reinterpret_cast<NativeFile>(file);
  opened->Known = known;
  if (known) {
    opened->Identity.Volume = info.dwVolumeSerialNumber;
    opened->Identity.Index = FileIndexOf(info);
    opened->Size = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  }
  return 0;
}

namespace {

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

// Directory locks. Windows locks no directory, and a lock file would be left
// in the board's directory by a run that is killed, so the lock is a named
// mutex, named after the directory's identity (volume serial and file index:
// the same for every spelling of the directory). It is taken without waiting,
// and the system lets go of it when the process ends however it ends (the
// next taker finds it abandoned, which is as good as free).
//
// The name is in the Global\ namespace, so that runs in every session (a
// service's, another user's desktop, a remote session) exclude each other;
// the mutex lets every account wait on it and take it, so a run of another
// account finds it as any run does. Only where the system refuses to make a
// global object is the session's own (Local\) name taken: that lock
// excludes the runs of this session alone.
//
// Beside the mutex the holder keeps a small named section holding its
// process id (global too where the system lets it make one, which takes a
// privilege that services and administrators have; else the session's), so
// that a run kept out can name the holder; a run kept out by a holder whose
// section it cannot see says it cannot tell.
//
// A mutex has one owner, so a shared lock (a dry run) takes it just as an
// exclusive one (a pack) does: on Windows two dry runs of one directory at
// once also exclude each other, the second stopping as it would for a pack.
// A directory this process holds already is not taken again: its lock only
// changes mode, which here changes nothing.
struct HeldLock {
  HANDLE Mutex = nullptr;
  HANDLE Holder = nullptr;  // the section naming this process, or none
  DWORD Volume = 0;
  uint64_t Index = 0;
};
constexpr int LockSlotCount = 4;
HeldLock HeldLocks[LockSlotCount];

void ReleaseDirectoryLocks() {
  for (HeldLock& held : HeldLocks) {
    if (held.Mutex == nullptr) continue;
    if (held.Holder != nullptr) CloseHandle(held.Holder);
    ReleaseMutex(held.Mutex);
    CloseHandle(held.Mutex);
    held = HeldLock{};
  }
}

// The lock's object names: the mutex's and its holder section's, in the
// Global\ or the session's namespace.
void LockName(wchar_t (&name)[80], bool global, const wchar_t* what, DWORD volume, uint64_t index) {
  std::swprintf(name, sizeof name / sizeof name[0], L"%ls\\kestrum-%08lx-%016llx%ls", global ? L"Global" : L"Local",
                static_cast<unsigned long>(volume), static_cast<unsigned long long>(index), what);
}

// Objects every account may open: a run of another account must be able to
// wait on the lock, and to read who holds it.
SECURITY_ATTRIBUTES* OpenToEveryone() {
  static SECURITY_DESCRIPTOR descriptor;
  static SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
  static const bool made = InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
                           SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE);
  return made ? &attributes : nullptr;
}

// The lock's mutex: the global one, or the session's where a global object
// cannot be made. nullptr with the system's error.
HANDLE LockMutex(DWORD volume, uint64_t index) {
  wchar_t name[80];
  LockName(name, true, L"", volume, index);
  HANDLE mutex = CreateMutexW(OpenToEveryone(), FALSE, name);
  if (mutex != nullptr || GetLastError() != ERROR_ACCESS_DENIED) return mutex;
  // Refused: made already by an account whose mutex this one may not open
  // (an older run's, without the access above: it is held), or this process
  // may make no global object at all.
  if (HANDLE other = OpenMutexW(SYNCHRONIZE, FALSE, name); other != nullptr) return other;
  if (GetLastError() == ERROR_ACCESS_DENIED) return nullptr;
  LockName(name, false, L"", volume, index);
  return CreateMutexW(OpenToEveryone(), FALSE, name);
}

// Writes this process's id into a new holder section; nullptr where none
// can be made (the lock holds all the same).
HANDLE NameThisProcessAsHolder(DWORD volume, uint64_t index) {
  for (bool global : {true, false}) {
    wchar_t name[80];
    LockName(name, global, L"-holder", volume, index);
    HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, OpenToEveryone(), PAGE_READWRITE, 0, sizeof(DWORD), name);
    if (section == nullptr) continue;
    if (void* view = MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, sizeof(DWORD)); view != nullptr) {
      const DWORD self = GetCurrentProcessId();
      std::memcpy(view, &self, sizeof self);
      UnmapViewOfFile(view);
      return section;
    }
    CloseHandle(section);
  }
  return nullptr;
}

int Win32LockDirectory(std::string_view directory, bool /*exclusive*/) {
  DWORD volume = 0;
  uint64_t index = 0;
  if (int code = DirectoryIdentity(WideHost(directory), &volume, &index); code != 0) return code;
  HeldLock* slot = nullptr;
  for (HeldLock& held : HeldLocks) {
    if (held.Mutex != nullptr && held.Volume == volume && held.Index == index) return 0;
    if (held.Mutex == nullptr) slot = &held;
  }
  if (slot == nullptr) return CodeTooManyOpenFiles;
  HANDLE mutex = LockMutex(volume, index);
  if (mutex == nullptr) return GetLastError() == ERROR_ACCESS_DENIED ? CodeAccessDenied : LastCode(Direction::Other);
  DWORD waited = WaitForSingleObject(mutex, 0);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    DWORD error = GetLastError();
    CloseHandle(mutex);
    return waited == WAIT_TIMEOUT ? CodeAccessDenied : HostCodeOf(error, Direction::Other);
  }
  *slot = HeldLock{mutex, NameThisProcessAsHolder(volume, index), volume, index};
  return 0;
}

// The holder a holder section names, and its program's name (without
// ".exe"), where the system tells it.
int Win32LockHolder(std::string_view directory, HostLockHolder* holder) {
  *holder = HostLockHolder{};
  DWORD volume = 0;
  uint64_t index = 0;
  if (int code = DirectoryIdentity(WideHost(directory), &volume, &index); code != 0) return code;
  for (const HeldLock& held : HeldLocks)
    if (held.Mutex != nullptr && held.Volume == volume && held.Index == index) return 0;  // this process
  DWORD process = 0;
  for (bool global : {true, false}) {
    wchar_t name[80];
    LockName(name, global, L"-holder", volume, index);
    HANDLE section = OpenFileMappingW(FILE_MAP_READ, FALSE, name);
    if (section == nullptr) continue;
    if (const void* view = MapViewOfFile(section, FILE_MAP_READ, 0, 0, sizeof(DWORD)); view != nullptr) {
      std::memcpy(&process, view, sizeof process);
      UnmapViewOfFile(view);
    }
    CloseHandle(section);
    if (process != 0) break;
  }
  if (process == 0 || process == GetCurrentProcessId()) return 0;
  holder->Process = process;
  HANDLE opened = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process);
  if (opened == nullptr) return 0;
  wchar_t image[MAX_PATH * 2];
  DWORD length = MAX_PATH * 2;
  const bool named = QueryFullProcessImageNameW(opened, 0, image, &length) != 0;
  CloseHandle(opened);
  if (!named) return 0;
  std::wstring program(image, length);
  if (size_t slash = program.find_last_of(L"\\/"); slash != std::wstring::npos) program.erase(0, slash + 1);
  if (program.size() > 4 && _wcsicmp(program.c_str() + program.size() - 4, L".exe") == 0)
    program.resize(program.size() - 4);
  const std::string command = Narrow(program, CP_OEMCP);
  const size_t cut = command.size() < sizeof holder->Command ? command.size() : sizeof holder->Command - 1;
  command.copy(holder->Command, cut);
  holder->Command[cut] = '\0';
  return 0;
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

// As at the end of the process: every lock's mutex let go (the handle table
// closes the files).
void Win32CloseAll() { ReleaseDirectoryLocks(); }

void Win32Today(HostDate* date) {
  SYSTEMTIME local;
  GetLocalTime(&local);
  *date = HostDate{local.wYear, local.wMonth, local.wDay};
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

// The entry itself, a link not followed: opened for its attributes and its
// owner only, so a file another program holds without sharing can still be
// looked at.
int Win32Identify(std::string_view host, HostFileIdentity* identity) {
  HANDLE opened = OpenEntryHandle(WideHost(host), FILE_READ_ATTRIBUTES | READ_CONTROL, true);
  if (opened == INVALID_HANDLE_VALUE) return DirectoryCode(GetLastError());
  const int code = IdentifyHandle(opened, identity);
  CloseHandle(opened);
  return code;
}

// Windows keeps no group or mode bits: only the owner's SID is given, and
// only where the process may set it (an owner other than itself needs the
// restore privilege); refused, the file keeps the owner it has.
int Win32GiveAccess(std::string_view host, const HostFileIdentity* access) {
  HANDLE opened = OpenFileItself(WideHost(host), READ_CONTROL | WRITE_OWNER | FILE_READ_ATTRIBUTES, OPEN_EXISTING);
  if (opened == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED) return 0;
    return HostCodeOf(error, Direction::Other);
  }
  FILE_ATTRIBUTE_TAG_INFO own{};
  if (GetFileInformationByHandleEx(opened, FileAttributeTagInfo, &own, sizeof own) &&
      ((own.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
       ((own.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(own.ReparseTag)))) {
    CloseHandle(opened);
    return CodeAccessDenied;
  }
  if (access->Owner.SidLength != 0) {
    unsigned char sid[sizeof access->Owner.Sid];
    std::memcpy(sid, access->Owner.Sid, access->Owner.SidLength);
    // Refused (no privilege to give another owner): the owner stays.
    static_cast<void>(SetSecurityInfo(opened, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, sid, nullptr, nullptr,
                                      nullptr));
  }
  CloseHandle(opened);
  return 0;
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
  if (GetVolumePathNameW(wide.c_str(), root, MAX_PATH * 2) &&
      GetDiskFreeSpaceW(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters) &&
      sectorsPerCluster * bytesPerSector != 0)
    space->BlockSize = static_cast<int64_t>(sectorsPerCluster) * bytesPerSector;
  return 0;
}

// The token's user; root when it is SYSTEM or the token holds the
// Administrators group enabled (an elevated run).
void Win32RunningUser(HostUser* user) {
  *user = HostUser{};
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
  alignas(TOKEN_USER) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD length = 0;
  if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &length))
    FillOwner(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &user->User);
  CloseHandle(token);
  unsigned char administrators[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof administrators;
  BOOL member = FALSE;
  if (CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size) &&
      CheckTokenMembership(nullptr, administrators, &member) && member)
    user->User.Root = true;
}

// Windows has no limit on the size a process may make a file.
void Win32FileSizeLimit(int64_t* limit) { *limit = -1; }
// A process's handles are bounded by its memory alone.
void Win32DescriptorRoom(int64_t* room) { *room = -1; }

constexpr Volume Win32{
    .StartUp = Win32StartUp,
    .Start = Win32Start,
    .Variable = Win32Variable,
    .Join = Win32Join,
    .List = Win32List,
    .Status = Win32Status,
    .Open = nullptr,  // NativeOpen, for the handle table
    .Remove = Win32Remove,
    .Rename = Win32Rename,
    .Replace = Win32Replace,
    .FlushDirectory = Win32FlushDirectory,
    .LockDirectory = Win32LockDirectory,
    .Describe = Win32Describe,
    // The handle services are the handle table's (open_files.h).
    .ReadAt = nullptr,
    .WriteAt = nullptr,
    .SizeOf = nullptr,
    .FlushFile = nullptr,
    .Close = nullptr,
    .CloseAll = Win32CloseAll,
    .Today = Win32Today,
    .ConsoleWrite = Win32ConsoleWrite,
    .FileSizeLimit = Win32FileSizeLimit,
    .DescriptorRoom = Win32DescriptorRoom,
    .LockHolder = Win32LockHolder,
    .Identify = Win32Identify,
    .IdentifyOpen = nullptr,  // the handle table's (open_files.h)
    .Space = Win32Space,
    .RunningUser = Win32RunningUser,
    .GiveAccess = Win32GiveAccess,
};

}  // namespace

const Volume& NativeVolume() { return Win32; }
