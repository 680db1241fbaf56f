#include "support/hosts/fault_host.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// What is chosen to fail: a plain code on any call, or an operating-system
// error on the calls it can strike.
enum class FaultChoice { None, Code, SystemError };

// The paths that handles were opened under, for the observer's notes.
constexpr int TrackedHandles = 32;
constexpr int TrackedPathMax = 260;

struct HandlePath {
  HostHandle Handle = NoHostHandle;
  int Length = 0;
  char Path[TrackedPathMax];
};

struct State {
  const HostServices* Base = nullptr;
  int64_t Calls = 0;
  int64_t Failures = 0;
  FaultChoice Choice = FaultChoice::None;
  int64_t FailAt = 0;
  int Code = 0;
  HostFault SystemFault = HostFault::IoError;
  FaultMode Mode = FaultMode::Once;
  bool SystemFaultStruck = false;  // a persisting error has struck once already
  int64_t KillAt = 0;              // 0: none
  KillMoment Kill = KillMoment::BeforeCall;
  FaultHostObserver Observer = nullptr;
  HandlePath Handles[TrackedHandles];
  bool OpeningForReading = false;  // the call being told is an open for reading only
};

State Fault;

const HostServices& Base() { return Fault.Base != nullptr ? *Fault.Base : RealHostServices(); }

// --- Handle paths ---

void RememberHandle(HostHandle handle, std::string_view path) {
  for (HandlePath& slot : Fault.Handles) {
    if (slot.Handle != NoHostHandle && slot.Handle != handle) continue;
    slot.Handle = handle;
    slot.Length = static_cast<int>(path.size() < TrackedPathMax ? path.size() : TrackedPathMax);
    std::memcpy(slot.Path, path.data(), static_cast<size_t>(slot.Length));
    return;
  }
}

void ForgetHandle(HostHandle handle) {
  for (HandlePath& slot : Fault.Handles)
    if (slot.Handle == handle) slot.Handle = NoHostHandle;
}

std::string_view PathOfHandle(HostHandle handle) {
  for (const HandlePath& slot : Fault.Handles)
    if (slot.Handle == handle) return std::string_view(slot.Path, static_cast<size_t>(slot.Length));
  return {};
}

// --- Choosing what happens to a call ---

// How one counted call goes: the code it must fail with (0: it goes to the
// wrapped host as asked), and for a system error which one.
struct CallPlan {
  int64_t Number = 0;
  int Code = 0;
  bool SystemError = false;
  HostFault Fault = HostFault::IoError;
  bool FirstStrike = false;  // the first call this error strikes (partial transfers)
};

bool ChosenByNumber(int64_t number) {
  return Fault.Mode == FaultMode::Once ? number == Fault.FailAt : number >= Fault.FailAt;
}

// Ends the process at once, as a power cut or a kill from outside would: no
// handler runs and nothing held in the process reaches a file. Exit code 137
// (128 + SIGKILL) either way.
[[noreturn]] void KillProcess() {
#ifdef _WIN32
  TerminateProcess(GetCurrentProcess(), 137);
#else
  std::raise(SIGKILL);
#endif
  std::_Exit(137);  // not reached
}

// Counts the call, dies first when the kill is due before it, and decides
// whether it fails. needsRoom tells whether a write needs new room, which a
// full disk alone can refuse.
template <typename NeedsRoom>
CallPlan BeginCall(HostCall call, NeedsRoom needsRoom) {
  CallPlan plan;
  plan.Number = ++Fault.Calls;
  if (Fault.KillAt == plan.Number && Fault.Kill == KillMoment::BeforeCall) KillProcess();
  switch (Fault.Choice) {
    case FaultChoice::None:
      return plan;
    case FaultChoice::Code:
      if (ChosenByNumber(plan.Number)) plan.Code = Fault.Code;
      break;
    case FaultChoice::SystemError: {
      const int code = HostFaultCode(Fault.SystemFault, call);
      // Persist: the error strikes the chosen call, or the first later call it can strike.
      if (code == 0 || !ChosenByNumber(plan.Number)) return plan;
      if (Fault.SystemFault == HostFault::DiskFull && call == HostCall::WriteAt && !needsRoom()) return plan;
      plan.Code = code;
      plan.SystemError = true;
      plan.Fault = Fault.SystemFault;
      plan.FirstStrike = !Fault.SystemFaultStruck;
      Fault.SystemFaultStruck = true;
      break;
    }
  }
  if (plan.Code != 0) ++Fault.Failures;
  return plan;
}

CallPlan BeginCall(HostCall call) {
  return BeginCall(call, [] { return true; });
}

// Tells the observer and dies when the kill is due after this call.
void FinishCall(const CallPlan& plan, HostCall call, HostHandle handle, std::string_view path,
                std::string_view target, int code) {
  if (Fault.Observer != nullptr) {
    FaultHostCallNote note;
    note.Number = plan.Number;
    note.Call = call;
    note.Handle = handle;
    note.Path = path;
    note.Target = target;
    note.Code = code;
    note.Injected = plan.Code != 0;
    note.ForReading = Fault.OpeningForReading;
    Fault.Observer(note);
  }
  if (Fault.KillAt == plan.Number && Fault.Kill == KillMoment::AfterCall) KillProcess();
}

// --- The wrapped services ---

int FaultOpenExisting(std::string_view path, HostHandle* handle) {
  const CallPlan plan = BeginCall(HostCall::OpenExisting);
  const int code = plan.Code != 0 ? plan.Code : Base().OpenExisting(path, handle);
  if (code == 0) RememberHandle(*handle, path);
  FinishCall(plan, HostCall::OpenExisting, code == 0 ? *handle : NoHostHandle, path, {}, code);
  return code;
}

// An open for reading only is an open: it is counted, failed and told as
// OpenExisting, with its mode in the note.
int FaultOpenExistingForReading(std::string_view path, HostHandle* handle) {
  const CallPlan plan = BeginCall(HostCall::OpenExisting);
  const int code = plan.Code != 0 ? plan.Code : Base().OpenExistingForReading(path, handle);
  if (code == 0) RememberHandle(*handle, path);
  Fault.OpeningForReading = true;
  FinishCall(plan, HostCall::OpenExisting, code == 0 ? *handle : NoHostHandle, path, {}, code);
  Fault.OpeningForReading = false;
  return code;
}

int FaultCreateEmpty(std::string_view path, HostHandle model, HostHandle* handle) {
  const CallPlan plan = BeginCall(HostCall::CreateEmpty);
  const int code = plan.Code != 0 ? plan.Code : Base().CreateEmpty(path, model, handle);
  if (code == 0) RememberHandle(*handle, path);
  FinishCall(plan, HostCall::CreateEmpty, code == 0 ? *handle : NoHostHandle, path, {}, code);
  return code;
}

int FaultReadAt(HostHandle handle, int64_t position, void* buffer, int32_t count, int32_t* transferred) {
  const CallPlan plan = BeginCall(HostCall::ReadAt);
  int code = 0;
  if (plan.Code == 0) {
    code = Base().ReadAt(handle, position, buffer, count, transferred);
  } else if (plan.SystemError && plan.Fault == HostFault::ShortRead) {
    // The file seems to end halfway through the read.
    code = Base().ReadAt(handle, position, buffer, count / 2, transferred);
    if (code == 0) code = plan.Code;
  } else {
    *transferred = 0;
    code = plan.Code;
  }
  FinishCall(plan, HostCall::ReadAt, handle, PathOfHandle(handle), {}, code);
  return code;
}

// A full disk fails only writes that need new room, those that end past
// the file's size: bytes a file already holds are overwritten in place.
bool WriteNeedsRoom(HostHandle handle, int64_t position, int32_t count) {
  int64_t size = 0;
  if (Base().SizeOf(handle, &size) != 0) return true;
  return position + count > size;
}

int FaultWriteAt(HostHandle handle, int64_t position, const void* buffer, int32_t count) {
  const CallPlan plan = BeginCall(HostCall::WriteAt, [&] { return WriteNeedsRoom(handle, position, count); });
  int code = 0;
  if (plan.Code == 0) {
    code = Base().WriteAt(handle, position, buffer, count);
  } else {
    // A disk that fills up during a write keeps what fitted: the first half.
    if (plan.SystemError && plan.Fault == HostFault::DiskFull && plan.FirstStrike && count / 2 > 0)
      static_cast<void>(Base().WriteAt(handle, position, buffer, count / 2));
    code = plan.Code;
  }
  FinishCall(plan, HostCall::WriteAt, handle, PathOfHandle(handle), {}, code);
  return code;
}

int FaultSizeOf(HostHandle handle, int64_t* size) {
  const CallPlan plan = BeginCall(HostCall::SizeOf);
  const int code = plan.Code != 0 ? plan.Code : Base().SizeOf(handle, size);
  FinishCall(plan, HostCall::SizeOf, handle, PathOfHandle(handle), {}, code);
  return code;
}

int FaultFlushFile(HostHandle handle) {
  const CallPlan plan = BeginCall(HostCall::FlushFile);
  const int code = plan.Code != 0 ? plan.Code : Base().FlushFile(handle);
  FinishCall(plan, HostCall::FlushFile, handle, PathOfHandle(handle), {}, code);
  return code;
}

int FaultClose(HostHandle handle) {
  const CallPlan plan = BeginCall(HostCall::Close);
  const int closed = Base().Close(handle);
  const int code = plan.Code != 0 ? plan.Code : closed;
  // The note keeps the path; the slot is free once the note is given.
  FinishCall(plan, HostCall::Close, handle, PathOfHandle(handle), {}, code);
  ForgetHandle(handle);
  return code;
}

int FaultDelete(std::string_view path) {
  const CallPlan plan = BeginCall(HostCall::Delete);
  const int code = plan.Code != 0 ? plan.Code : Base().Delete(path);
  FinishCall(plan, HostCall::Delete, NoHostHandle, path, {}, code);
  return code;
}

int FaultGiveAccess(std::string_view path, const HostFileIdentity* access) {
  const CallPlan plan = BeginCall(HostCall::GiveAccess);
  const int code = plan.Code != 0 ? plan.Code : Base().GiveAccess(path, access);
  FinishCall(plan, HostCall::GiveAccess, NoHostHandle, path, {}, code);
  return code;
}

int FaultRename(std::string_view from, std::string_view to) {
  const CallPlan plan = BeginCall(HostCall::Rename);
  const int code = plan.Code != 0 ? plan.Code : Base().Rename(from, to);
  FinishCall(plan, HostCall::Rename, NoHostHandle, from, to, code);
  return code;
}

int FaultReplace(std::string_view from, std::string_view to) {
  const CallPlan plan = BeginCall(HostCall::Replace);
  const int code = plan.Code != 0 ? plan.Code : Base().Replace(from, to);
  FinishCall(plan, HostCall::Replace, NoHostHandle, from, to, code);
  return code;
}

int FaultFlushDirectory(std::string_view path) {
  const CallPlan plan = BeginCall(HostCall::FlushDirectory);
  const int code = plan.Code != 0 ? plan.Code : Base().FlushDirectory(path);
  FinishCall(plan, HostCall::FlushDirectory, NoHostHandle, path, {}, code);
  return code;
}

int FaultFindFirst(std::string_view pattern) {
  const CallPlan plan = BeginCall(HostCall::FindFirst);
  const int code = plan.Code != 0 ? plan.Code : Base().FindFirst(pattern);
  FinishCall(plan, HostCall::FindFirst, NoHostHandle, pattern, {}, code);
  return code;
}

void FaultCloseAll() {
  Base().CloseAll();
  for (HandlePath& slot : Fault.Handles) slot.Handle = NoHostHandle;
}
// The lock is no file operation of a job (every call keeps its number), and
// looking without changing anything is passed through uncounted: those
// entries forward.
constexpr HostServices Wrapper = [] {
  HostServices services = ForwardingTo<Base>();
  services.OpenExisting = FaultOpenExisting;
  services.OpenExistingForReading = FaultOpenExistingForReading;
  services.CreateEmpty = FaultCreateEmpty;
  services.ReadAt = FaultReadAt;
  services.WriteAt = FaultWriteAt;
  services.SizeOf = FaultSizeOf;
  services.FlushFile = FaultFlushFile;
  services.Close = FaultClose;
  services.Delete = FaultDelete;
  services.Rename = FaultRename;
  services.Replace = FaultReplace;
  services.GiveAccess = FaultGiveAccess;
  services.FlushDirectory = FaultFlushDirectory;
  services.FindFirst = FaultFindFirst;
  services.CloseAll = FaultCloseAll;
  return services;
}();
KESTRUM_EVERY_ENTRY(Wrapper);

}  // namespace

const HostServices& FaultHostServices() { return Wrapper; }

void FaultHostReset(const HostServices& base) {
  Fault = State{};
  Fault.Base = &base == &Wrapper ? nullptr : &base;
}

void FaultHostFailCall(int64_t callNumber, int code, FaultMode mode) {
  if (code == 0 || callNumber < 1) {
    FaultHostClearFault();
    return;
  }
  Fault.Choice = FaultChoice::Code;
  Fault.FailAt = callNumber;
  Fault.Code = code;
  Fault.Mode = mode;
}

void FaultHostFailCallWith(int64_t callNumber, HostFault fault, FaultMode mode) {
  if (callNumber < 1) {
    FaultHostClearFault();
    return;
  }
  Fault.Choice = FaultChoice::SystemError;
  Fault.FailAt = callNumber;
  Fault.Code = 0;
  Fault.SystemFault = fault;
  Fault.Mode = mode;
  Fault.SystemFaultStruck = false;
}

void FaultHostClearFault() {
  Fault.Choice = FaultChoice::None;
  Fault.FailAt = 0;
  Fault.Code = 0;
}

int64_t FaultHostCallCount() { return Fault.Calls; }
int64_t FaultHostFailureCount() { return Fault.Failures; }

void FaultHostKillAt(int64_t callNumber, KillMoment moment) {
  Fault.KillAt = callNumber < 1 ? 0 : callNumber;
  Fault.Kill = moment;
}

void FaultHostObserve(FaultHostObserver observer) { Fault.Observer = observer; }

std::string_view HostCallName(HostCall call) {
  switch (call) {
    case HostCall::OpenExisting: return "OpenExisting";
    case HostCall::CreateEmpty: return "CreateEmpty";
    case HostCall::ReadAt: return "ReadAt";
    case HostCall::WriteAt: return "WriteAt";
    case HostCall::SizeOf: return "SizeOf";
    case HostCall::FlushFile: return "FlushFile";
    case HostCall::Close: return "Close";
    case HostCall::Delete: return "Delete";
    case HostCall::Rename: return "Rename";
    case HostCall::FlushDirectory: return "FlushDirectory";
    case HostCall::FindFirst: return "FindFirst";
    case HostCall::Replace: return "Replace";
    case HostCall::GiveAccess: return "GiveAccess";
  }
  return "?";
}

std::string_view HostFaultName(HostFault fault) {
  switch (fault) {
    case HostFault::DiskFull: return "disk-full";
    case HostFault::IoError: return "io-error";
    case HostFault::AccessDenied: return "access-denied";
    case HostFault::NotFound: return "not-found";
    case HostFault::ShortRead: return "short-read";
  }
  return "?";
}

int HostFaultCode(HostFault fault, HostCall call) {
  switch (fault) {
    case HostFault::DiskFull:
      switch (call) {
        case HostCall::CreateEmpty:
        case HostCall::WriteAt:
        case HostCall::FlushFile:
        case HostCall::Close:
        case HostCall::Rename:
        case HostCall::Replace:
        case HostCall::FlushDirectory:
          return CodeDiskFull;
        default:
          return 0;
      }
    case HostFault::IoError:
      switch (call) {
        case HostCall::ReadAt:
        case HostCall::SizeOf:
          return CodeReadFault;
        case HostCall::WriteAt:
        case HostCall::Close:
          return CodeWriteFault;
        case HostCall::FlushFile:
        case HostCall::FlushDirectory:
          return CodeDiskFull;
        default:
          return CodeHardwareFailure;
      }
    case HostFault::AccessDenied:
      switch (call) {
        case HostCall::OpenExisting:
        case HostCall::CreateEmpty:
        case HostCall::Delete:
        case HostCall::Rename:
        case HostCall::Replace:
        case HostCall::FlushDirectory:
        case HostCall::FindFirst:
        case HostCall::GiveAccess:
          return CodeAccessDenied;
        default:
          return 0;
      }
    case HostFault::NotFound:
      switch (call) {
        case HostCall::OpenExisting:
        case HostCall::CreateEmpty:
        case HostCall::Delete:
        case HostCall::Rename:
        case HostCall::Replace:
        case HostCall::GiveAccess:
          return CodeFileNotFound;
        case HostCall::FlushDirectory:
        case HostCall::FindFirst:
          return CodePathNotFound;
        default:
          return 0;
      }
    case HostFault::ShortRead:
      return call == HostCall::ReadAt ? CodeReadPastEnd : 0;
  }
  return 0;
}
