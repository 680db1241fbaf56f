/*
 * Wraps a base host table in one whose counted entries number each call and, when a call's number
 * is the chosen one, give the chosen code instead of passing the call on. All entries share the
 * single State Fault. FaultHostReset sets the base and zeroes the counts, FaultHostFailCall picks
 * the failing call, and each counted entry calls Count first, so numbers follow the order of
 * calls. Uncounted entries go straight to the base.
 */
#include "platform/fault_host.h"

namespace {

// Base null means the real POSIX host; FailAt 0 means no call fails, whatever Code holds.
struct State {
  const HostServices* Base = nullptr;
  int64_t Calls = 0;
  int64_t Failures = 0;
  int64_t FailAt = 0;  // 0: none
  int Code = 0;
  FaultMode Mode = FaultMode::Once;
};

State Fault;

// Reset stores null when the wrapper itself is passed, so this fallback is what keeps the wrapper
// from delegating to itself.
const HostServices& Base() { return Fault.Base != nullptr ? *Fault.Base : PosixHostServices(); }

// Counts a call; returns the code it must fail with, or 0 to delegate.
int Count() {
  // The count rises before FailAt is checked, so calls are numbered even while no fault is chosen.
  // With FailAt 3, Once fails only call 3; Persist fails calls 3, 4, 5 and so on, each adding to
  // Failures.
  int64_t number = ++Fault.Calls;
  if (Fault.FailAt == 0) return 0;
  bool fails = Fault.Mode == FaultMode::Once ? number == Fault.FailAt : number >= Fault.FailAt;
  if (!fails) return 0;
  ++Fault.Failures;
  return Fault.Code;
}

int FaultOpenExisting(std::string_view path, HostHandle* handle) {
  if (int code = Count(); code != 0) return code;
  return Base().OpenExisting(path, handle);
}

int FaultCreateEmpty(std::string_view path, HostHandle* handle) {
  if (int code = Count(); code != 0) return code;
  return Base().CreateEmpty(path, handle);
}

int FaultReadAt(HostHandle handle, int64_t position, void* buffer, int32_t count, int32_t* transferred) {
  // Zeroed so the caller sees no bytes read for a failed read.
  if (int code = Count(); code != 0) {
    *transferred = 0;
    return code;
  }
  return Base().ReadAt(handle, position, buffer, count, transferred);
}

int FaultWriteAt(HostHandle handle, int64_t position, const void* buffer, int32_t count) {
  if (int code = Count(); code != 0) return code;
  return Base().WriteAt(handle, position, buffer, count);
}

int FaultSizeOf(HostHandle handle, int64_t* size) {
  if (int code = Count(); code != 0) return code;
  return Base().SizeOf(handle, size);
}

int FaultFlushFile(HostHandle handle) {
  if (int code = Count(); code != 0) return code;
  return Base().FlushFile(handle);
}

int FaultClose(HostHandle handle) {
  // Count runs before the base Close, so the call is numbered in order. Close always reaches the
  // base, so the handle is released even when the chosen code is returned in place of the base's
  // result.
  int code = Count();
  int closed = Base().Close(handle);
  return code != 0 ? code : closed;
}

int FaultDelete(std::string_view path) {
  if (int code = Count(); code != 0) return code;
  return Base().Delete(path);
}

int FaultRename(std::string_view from, std::string_view to) {
  if (int code = Count(); code != 0) return code;
  return Base().Rename(from, to);
}

int FaultFlushDirectory(std::string_view path) {
  if (int code = Count(); code != 0) return code;
  return Base().FlushDirectory(path);
}

int FaultFindFirst(std::string_view pattern) {
  if (int code = Count(); code != 0) return code;
  return Base().FindFirst(pattern);
}

void FaultCloseAll() { Base().CloseAll(); }
void FaultToday(HostDate* date) { Base().Today(date); }
void FaultConsoleWrite(std::string_view bytes) { Base().ConsoleWrite(bytes); }

const HostServices Wrapper{FaultOpenExisting, FaultCreateEmpty, FaultReadAt,         FaultWriteAt,
                           FaultSizeOf,       FaultFlushFile,   FaultClose,          FaultDelete,
                           FaultRename,       FaultFlushDirectory, FaultFindFirst,   FaultCloseAll,
                           FaultToday,        FaultConsoleWrite};

}  // namespace

const HostServices& FaultHostServices() { return Wrapper; }

void FaultHostReset(const HostServices& base) {
  Fault = State{};
  // Comparing addresses catches the wrapper being passed as its own base.
  Fault.Base = &base == &Wrapper ? nullptr : &base;
}

void FaultHostFailCall(int64_t callNumber, int code, FaultMode mode) {
  // A zero code or a number below 1 clears the fault instead of storing a choice.
  if (code == 0 || callNumber < 1) {
    FaultHostClearFault();
    return;
  }
  Fault.FailAt = callNumber;
  Fault.Code = code;
  Fault.Mode = mode;
}

// Calls and Failures are kept, so numbering goes on from where it was.
void FaultHostClearFault() {
  Fault.FailAt = 0;
  Fault.Code = 0;
}

int64_t FaultHostCallCount() { return Fault.Calls; }
int64_t FaultHostFailureCount() { return Fault.Failures; }
