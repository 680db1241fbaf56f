// A host that keeps every change in memory: reads fall through to the files
// of a base host, and every create, write, delete and rename stays in the
// overlay, so that a whole job can run against real data without changing a
// byte of it. The base is only ever asked to look: list a directory, open a
// file for reading, read it, tell its size. It may be any host (the real one,
// the memory host, a failing wrapper).
//
// The overlay gives the results the base would give for the same calls, by
// the rules of host.h: names found without regard to case, two matches
// ambiguous (5), a missing directory 3 and a missing name 2, create keeping
// an existing spelling and emptying the file, rename never replacing, open
// files living on after their name is deleted or renamed, a file-size limit
// cutting writes short (101), and find-first seeing the files the run made or
// removed. A directory is taken into the overlay the first time a call names
// something in it; its entries are then the base's as listed at that moment,
// with the run's changes on top. Directories themselves are walked on the
// base: a directory that the run renamed is still found under its old name
// by later walks (no job walks through a name it has moved).
//
// One overlay per process; not thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

// The service table of the overlay; put it in place with UseHostServices.
const HostServices& OverlayHostServices();

// Empties the overlay and puts it over base: no directory taken in, no
// handle open, nothing on the console. Closes what a previous run left open
// on the base.
void OverlayHostReset(const HostServices& base);

// Everything written with ConsoleWrite since the reset.
[[nodiscard]] const std::string& OverlayHostConsole();

// One entry of a directory as the run left it.
struct OverlayEntry {
  std::string Name;
  bool IsDirectory = false;
  bool Changed = false;  // made or moved here by the run, or its bytes changed
  int64_t Size = 0;
};

// The entries of the directory named by the DOS path, as the run left it,
// in byte order of their names. Returns 0 or the host's code.
[[nodiscard]] int OverlayHostListDirectory(std::string_view directory, std::vector<OverlayEntry>* entries);

// Up to count bytes from offset of the entry spelt exactly name in that
// directory, as the run left it (fewer where the file ends sooner). Returns
// 0 or the host's code.
[[nodiscard]] int OverlayHostReadFile(std::string_view directory, std::string_view name, int64_t offset,
                                      int32_t count, std::string* bytes);

// A call the overlay answered, for explaining how a run stopped.
struct OverlayCall {
  bool Made = false;
  std::string Operation;  // "open", "create", "read", "write", "size", "flush", "close", "delete", "rename", ...
  std::string Path;       // the path given, or the name the handle was opened under
  int64_t Position = 0;   // reads and writes
  int32_t Count = 0;
  int Code = 0;
};

// The first call that failed since the reset, and the last read or write.
[[nodiscard]] const OverlayCall& OverlayHostFirstFailure();
[[nodiscard]] const OverlayCall& OverlayHostLastTransfer();

// Bytes the overlay holds in memory now (files made or written by the run).
[[nodiscard]] int64_t OverlayHostBytesHeld();
