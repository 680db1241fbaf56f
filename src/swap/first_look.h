// A pack is not alone with its files: BBS nodes stay online while it runs.
// An old file is looked at right after the pack opens it, and again just
// before its new file takes its place; a change between stops the run.
#pragma once

#include <cstdint>
#include <source_location>
#include <span>
#include <string_view>

#include "platform/host.h"

// The bytes of an old file that the pack read: the first Size bytes, whose
// CRC-32C (Crc32cStart, Crc32cAdd, Crc32cEnd of records/run_record.h) is
// Crc. The pack reads the whole file, so Size is its size at the read.
struct PackRead {
  int64_t Size = 0;
  uint32_t Crc = 0;
};

// The first look at an old file: its identity through the handle the pack
// has just opened it with, before the first read. 0, or the host's code.
[[nodiscard]] int TakeFirstLook(HostHandle handle, HostFileIdentity& look);

// Whether the old file at path (open as handle since the first look) was
// changed since first, the look TakeFirstLook took: its name now names
// another file or none (a rename over it, a delete), or its size or data
// stamp moved, by the name or through the handle. Where the stamps cannot
// show a change the content is read again (through the handle: the name
// names the same file by then, and a second open would break a lease the
// run holds on it) and held against read (its size and CRC-32C) and the
// size of the first look:
//  - coarse stamps (HostFileIdentity::CoarseStamps, at either look);
//  - a file changed so shortly before the first look that a write just
//    after it may have left the same stamps ("racily clean": a stamp within
//    the look's RacyWindow before the look, or after it);
//  - an identity that moved for a cause that is no write (a chmod, a chown,
//    a new hard link: the change stamp, mode, owner, group or link count).
// Sets changed and gives 0, or gives the host's code (a look or read that
// failed other than by the file being gone).
[[nodiscard]] int ChangedSinceFirstLook(std::string_view path, HostHandle handle, const HostFileIdentity& first,
                                        const PackRead& read, bool& changed);


// "USER44.DAT changed while the pack ran (is the BBS online?): nothing was
// changed" (name as given: the name as the directory spells it), then the
// stop with 75.
[[noreturn]] void StopChangedWhileRunning(std::string_view name,
                                          std::source_location where = std::source_location::current());
