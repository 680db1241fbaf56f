// The Win32 volume's owners and identities: the identity of a file (its
// stamps, file id and owner), the user the process runs as, and the owner
// given to a file the pack makes or heals. Windows keeps no group or mode
// bits.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include "platform/host.h"
#include "platform/os/open_files.h"
#include "platform/os/volume.h"
#include "platform/os/win32_parts.h"

namespace {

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
  identity->Kind = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? HostEntryKind::Link
                   : (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? HostEntryKind::Directory
                                                                               : HostEntryKind::File;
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

}  // namespace

int NativeIdentify(NativeFile file, HostFileIdentity* identity) { return IdentifyHandle(HandleOf(file), identity); }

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
