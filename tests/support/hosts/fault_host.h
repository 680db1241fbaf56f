// A host that wraps another and makes one chosen call fail: the failing-call
// pattern of SQLite's syscall table and LevelDB's ErrorEnv, for tests and
// fuzzers of the jobs' failure paths. It can also stop the process with
// SIGKILL just before or just after a chosen call, and tell an observer about
// every call it passes on.
//
// Every file operation is counted, numbered from 1 since the last reset:
// OpenExisting, CreateEmpty, ReadAt, WriteAt, SizeOf, FlushFile, Close,
// Delete, Rename, FlushDirectory and FindFirst. CloseAll, Today,
// ConsoleWrite, LockDirectory, LockHolder and the looks that change nothing
// (ListDirectory, IdentityOf, IdentityOfHandle, SpaceOf, RunningUser) are not
// counted and never fail; they go straight to the wrapped host.
//
// A counted call that is not chosen to fail goes to the wrapped host and gives
// its result. A call chosen to fail with a code (FaultHostFailCall) gives that
// code and, except for Close, does not reach the wrapped host, so nothing
// changes there: no file is opened, made, emptied, written, deleted or
// renamed. A failing ReadAt sets *transferred to 0. A failing Close still
// closes the file in the wrapped host (the handle is no longer valid
// afterwards, as host.h promises) and then gives the chosen code.
//
// A call chosen to fail with an operating-system error (FaultHostFailCallWith)
// fails as the real host fails when the system gives that error for that
// call: with the code the real host maps it to (HostFaultCode), and with the
// side effects a real failure has: a disk-full write stores the first half of
// its bytes before it fails, a short read delivers the first half of what was
// asked. Calls that the error cannot come from are never failed by it; nor
// is a write that ends within the file's size by a full disk, since bytes a
// file already holds are overwritten in place.
//
// This wrapper is for test builds only: the shipped program never refers to
// it, so it is not linked into it.
//
// There is one fault host per process; it is not thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/host.h"

// The service table of the fault host; put it in place with UseHostServices.
const HostServices& FaultHostServices();

// Wraps base, sets the count of calls to 0, chooses no call to fail or to kill
// at and forgets the observer. The fault host itself as base would call itself
// for ever; the real host (RealHostServices) is wrapped instead.
void FaultHostReset(const HostServices& base);

enum class FaultMode {
  Once,     // only call number N fails
  Persist,  // call number N and every counted call after it fail
};

// Chooses call number callNumber (1-based, counted since the reset) to fail
// with code. A code of 0 or a call number below 1 chooses none. Replaces an
// earlier choice; the count goes on.
void FaultHostFailCall(int64_t callNumber, int code, FaultMode mode);

// Chooses no call to fail from now on; the count goes on.
void FaultHostClearFault();

// The number of counted calls made since the reset.
[[nodiscard]] int64_t FaultHostCallCount();

// The number of calls made to fail since the reset.
[[nodiscard]] int64_t FaultHostFailureCount();

// --- Operating-system errors, kills and the call log ---

// The counted calls, in the order of the service table.
enum class HostCall {
  OpenExisting,
  CreateEmpty,
  ReadAt,
  WriteAt,
  SizeOf,
  FlushFile,
  Close,
  Delete,
  Rename,
  FlushDirectory,
  FindFirst,
  Replace,
  GiveAccess,
};
constexpr int HostCallKinds = 13;

// The name of the call as the service table spells it ("WriteAt").
[[nodiscard]] std::string_view HostCallName(HostCall call);

// Errors the operating system gives, as the real host meets them.
enum class HostFault {
  DiskFull,      // ENOSPC (or EFBIG, EDQUOT): a write stores part of its bytes
  IoError,       // EIO
  AccessDenied,  // EACCES
  NotFound,      // ENOENT: the file or its directory vanished
  ShortRead,     // the file ends early: a read delivers part of its bytes
};
constexpr int HostFaultKinds = 5;

[[nodiscard]] std::string_view HostFaultName(HostFault fault);  // "disk-full", "io-error", ...

// The code the real host gives when fault strikes call, or 0 when the
// operating system does not give that error for that call.
//   DiskFull:     101 for CreateEmpty, WriteAt, FlushFile, Close, Rename, Replace, FlushDirectory
//   IoError:      161 for ReadAt and SizeOf; 160 for WriteAt and Close;
//                 101 for FlushFile and FlushDirectory; 162 for the others
//   AccessDenied: 5 for OpenExisting, CreateEmpty, Delete, Rename, Replace,
//                 FlushDirectory, FindFirst
//   NotFound:     2 for OpenExisting, CreateEmpty, Delete, Rename, Replace;
//                 3 for FlushDirectory and FindFirst
//   ShortRead:    100 for ReadAt
[[nodiscard]] int HostFaultCode(HostFault fault, HostCall call);

// Chooses call number callNumber to fail with fault, once or, with Persist,
// together with every later call that fault can strike. When call number
// callNumber is one the fault cannot strike, nothing fails at it (with
// Persist the first later call it can strike fails). Replaces an earlier
// choice; the count goes on.
void FaultHostFailCallWith(int64_t callNumber, HostFault fault, FaultMode mode);

enum class KillMoment {
  BeforeCall,  // the call never reaches the wrapped host
  AfterCall,   // the call is made and its note given, then the process dies
};

// Ends the process with SIGKILL at call number callNumber; a number below 1
// chooses none. Replaces an earlier choice.
void FaultHostKillAt(int64_t callNumber, KillMoment moment);

// What the observer learns of each counted call, once it has been made (or
// failed). Path is the path given, or for a call on a handle the path the
// handle was opened under; Target is the new name of a Rename or Replace. The views are
// valid during the observer's call only.
struct FaultHostCallNote {
  int64_t Number = 0;
  HostCall Call = HostCall::OpenExisting;
  HostHandle Handle = NoHostHandle;  // the handle used, or the one opened
  std::string_view Path;
  std::string_view Target;
  int Code = 0;           // what the call gave
  bool Injected = false;  // the code was chosen here, not given by the wrapped host
  bool ForReading = false;  // an OpenExisting that asked for reading only
};

using FaultHostObserver = void (*)(const FaultHostCallNote& note);

// Calls observer after every counted call from now on; nullptr stops it.
void FaultHostObserve(FaultHostObserver observer);
