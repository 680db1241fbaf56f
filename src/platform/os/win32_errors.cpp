// The Win32 volume's errors: a Win32 error as a DOS-style code (the table
// in HostCodeOf). The Win32 error numbers below 19 are DOS's own.
#include <windows.h>

#include "platform/host.h"
#include "platform/os/volume.h"
#include "platform/os/win32_parts.h"

// ---------------------------------------------------------------------------
// Errors.

namespace {

// Not in every SDK's headers.
constexpr DWORD ErrorDiskQuotaExceeded = 1295;

}  // namespace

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
