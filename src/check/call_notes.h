// The services of a dry run: the DOS namespace over the overlay volume
// (check/overlay_volume.h), with the calls a report tells of noted as they
// are made: every call that failed, in order, the last read or write, and
// what the run wrote to the console. Which failures explain a stop is the
// report's to say (check/check_report.h); every one is noted here.
//
// A base that answers 8 (out of memory) to a call throws std::bad_alloc: the
// dry run's own shortage, no outcome of the pack.
//
// One set of notes per process; not thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/os/volume.h"

// Empties the overlay (OverlayVolumeReset) and puts it over base, and
// forgets every call noted and everything shown.
void OverlayReset(const Volume& base);

// The service table of a dry run. Put it in place with UseHostServices.
const HostServices& OverlayServices();

// Everything written to the console since the reset.
[[nodiscard]] const std::string& OverlayConsole();

// A call the dry run made, for explaining how a run stopped.
struct OverlayCall {
  bool Made = false;
  std::string Operation;  // "open", "create", "read", "write", "size", "flush", "close", "delete", "rename", ...
  std::string Path;       // the path given, or the path the handle was opened under
  int64_t Position = 0;   // reads and writes
  int32_t Count = 0;
  int Code = 0;
};

// Every call that failed since the reset, in the order they were made, and
// the last read or write.
[[nodiscard]] const std::vector<OverlayCall>& OverlayFailedCalls();
[[nodiscard]] const OverlayCall& OverlayLastTransfer();
