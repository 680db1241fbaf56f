// The Win32 volume's lock of a data directory, and who holds it when this
// process is kept out.
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>

#include <windows.h>

#include "platform/host.h"
#include "platform/os/volume.h"
#include "platform/os/win32_parts.h"

namespace {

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

}  // namespace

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

// As at the end of the process: every lock's mutex let go (the handle table
// closes the files).
void Win32CloseAll() { ReleaseDirectoryLocks(); }
