// A host that wraps another and makes one chosen call fail: the failing-call
// pattern of SQLite's syscall table and LevelDB's ErrorEnv, for tests and
// fuzzers of the jobs' failure paths.
//
// Every file operation is counted, numbered from 1 since the last reset:
// OpenExisting, CreateEmpty, ReadAt, WriteAt, SizeOf, FlushFile, Close,
// Delete, Rename, FlushDirectory and FindFirst. CloseAll, Today and
// ConsoleWrite are not counted and never fail; they go straight to the
// wrapped host.
//
// A counted call that is not chosen to fail goes to the wrapped host and gives
// its result. A call chosen to fail gives the chosen code and, except for
// Close, does not reach the wrapped host, so nothing changes there: no file is
// opened, made, emptied, written, deleted or renamed. A failing ReadAt sets
// *transferred to 0. A failing Close still closes the file in the wrapped host
// (the handle is no longer valid afterwards, as host.h promises) and then
// gives the chosen code.
//
// There is one fault host per process; it is not thread-safe.
#pragma once

#include <cstdint>

#include "platform/host.h"

// The service table of the fault host; put it in place with UseHostServices.
const HostServices& FaultHostServices();

// Wraps base, sets the count of calls to 0 and chooses no call to fail. The
// fault host itself as base would call itself for ever; the real host
// (PosixHostServices) is wrapped instead.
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
