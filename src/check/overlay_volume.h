// The dry run's overlay: a volume over a base volume that keeps every change
// to itself. Reads fall through to the base's files; every create, write,
// remove and rename stays in the overlay, so that a whole job can run against
// real data without changing a byte of it. The base is only ever asked to
// look: list a directory, describe it, tell an entry's kind, open a file for
// reading, read it, tell its size and identity, tell the room on its file
// system and who runs; its lock is taken as a reader's. The overlay answers
// every primitive of the list (platform/primitives.def) itself, its table
// checked at compile time to leave none out: one whose effect reaches
// outside the process (a lock) never goes to the base as the run asked it. A file whose bytes
// the run changed has an identity of the overlay's own (no stamps, the
// running user's).
//
// The DOS name rules are not here: the dry run's services are the namespace
// over this volume (OverlayServices, check/call_notes.h), so a walk sees the run's own creates,
// removes and renames (a directory the run renamed is found under its new
// name only) through the same rules as a real run.
//
// A directory is taken into the overlay the first time a file in it is
// opened, made, removed or renamed; its entries are then the base's as listed
// at that moment, with the run's changes on top. Files opened stay open after
// their name is removed or renamed; a file-size limit of the base cuts writes
// short (101).
//
// The bytes of the files the run writes take a few blocks of memory, shared
// by all of them; the rest waits in scratch files (check/block_store.h), so
// the check's memory does not grow with the data. Where a scratch file cannot be had or grow, blocks stay in memory. Memory
// that cannot be had throws std::bad_alloc, as a base that answers 8 (out of
// memory) does, and a scratch file that cannot be read back: the dry run's
// own shortage, no outcome of the pack.
//
// One overlay per process; not thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"
#include "platform/os/volume.h"

// Empties the overlay and puts it over base: no directory taken in, no
// handle open. Closes what a previous run left open on the base. (A dry run
// resets the overlay with its call notes: OverlayReset, check/call_notes.h.)
void OverlayVolumeReset(const Volume& base);

// The descriptors a pack started as this process was would have free, taken
// from base: called as the program starts, before it opens anything; each
// run on the overlay then fails a call that would take one more with 4, as
// the pack's would fail. Kept over resets.
void OverlayTakeDescriptorRoom(const Volume& base);

// The overlay as a volume. What is written to its console goes nowhere: the
// dry run's services keep it (check/call_notes.h).
const Volume& OverlayVolume();

// The handles of the overlay: an open one has a place of its own among
// OverlayHandleCount; -1 for a handle that is not open.
constexpr int OverlayHandleCount = 250;
[[nodiscard]] int OverlayHandlePlace(HostHandle handle);

// One entry of a directory as the run left it.
struct OverlayEntry {
  std::string Name;
  bool IsDirectory = false;
  bool Changed = false;  // made or moved here by the run, or its bytes changed
  int64_t Size = 0;
};

// The entries of the directory named by the DOS path, as the run left it,
// in byte order of their names. Returns 0 or the code the namespace gives.
[[nodiscard]] int OverlayListDirectory(std::string_view directory, std::vector<OverlayEntry>* entries);

// Up to count bytes from offset of the entry spelt exactly name in that
// directory, as the run left it (fewer where the file ends sooner). Returns
// 0 or the code.
[[nodiscard]] int OverlayReadFile(std::string_view directory, std::string_view name, int64_t offset, int32_t count,
                                  std::string* bytes);

// Bytes of the files the overlay keeps now (made or written by the run), in
// memory or put aside.
[[nodiscard]] int64_t OverlayBytesHeld();
