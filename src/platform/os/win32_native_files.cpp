// The Win32 volume's native file calls, under the handle table
// (open_files.h) and the scratch file (scratch_file.h): how a Win32 file is
// opened, moved, flushed and closed. The table and its cache are
// open_files.cpp's; this file knows nothing of either.
#include <cstdint>
#include <string>
#include <string_view>

#include <windows.h>

#include "platform/host.h"
#include "platform/os/open_files.h"
#include "platform/os/scratch_file.h"
#include "platform/os/volume.h"
#include "platform/os/win32_parts.h"

namespace {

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

// Windows gives no lease. Another process that holds the file open for
// writing, or without sharing its deletion (which would make the swap
// fail), is found by an open that asks for reading and deletion and shares
// reading only, closed at once; this run's own handle reads and shares
// everything, so it never stands in the way. No share mode is held over the
// pack: an open that a caller's session makes meanwhile must not fail. The
// probe meets every process's handle, whatever its account: it sees them all.
int NativeHoldOff(NativeFile file, bool /*lease*/, HostHold* hold) {
  wchar_t path[MAX_PATH * 2];
  const DWORD length =
      GetFinalPathNameByHandleW(HandleOf(file), path, MAX_PATH * 2, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0 || length >= MAX_PATH * 2) return 0;
  HANDLE probe = CreateFileW(path, GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    hold->Kind = HostHoldKind::OpenProbe;
    hold->SawEveryone = true;
    return 0;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
    hold->Kind = HostHoldKind::OpenProbe;
    hold->SawEveryone = true;
    hold->HeldElsewhere = true;
  }
  return 0;
}

bool NativeOpenedElsewhere(NativeFile) { return false; }
