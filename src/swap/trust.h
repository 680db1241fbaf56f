// Other accounts may share the data directory: a record or work file of a
// stopped run, and a folder of generations, is acted on only when the user
// who made it could have changed the live files anyway.
#pragma once

#include <cstdint>
#include <source_location>
#include <span>
#include <string_view>

#include "platform/host.h"

// What a file of a stopped run holds: the record holds only names and
// checksums, so reading it gives nothing away and only who may write it
// counts; a work file holds the users' data, so who may read it counts too.
enum class Holds : uint8_t { NamesOnly, Data };

// What a file of a stopped run is judged against: the live files of its set
// that are there, the data directory, and (a record of format 3) the
// permission bits the set's old files had.
struct TrustGround {
  std::span<const HostFileIdentity> Live;
  const HostFileIdentity* Directory = nullptr;  // null where it could not be looked at
  bool SetModeKnown = false;
  uint32_t SetMode = 0;
};

enum class TrustVerdict : uint8_t { Trusted, Owner, Mode };

// Whether the record or work file whose identity is file may be acted on.
// Its owner must be root, the user running, the owner of every live file
// there (where one is) or the data directory's owner. A file that others
// may write is never trusted; otherwise its mode may give no one more than
// each live file gives: its group's and others' bits (write bits alone for
// Holds::NamesOnly) and set-id bits no more than the live file's, where the
// file's group is not the live file's, its group's bits no more than the
// live file gives both its group and everyone else. With no live file left,
// the set's bits stand for it (format 3), else the directory's group bits.
// Where the host keeps no mode (Windows) the owner's SID alone decides.
[[nodiscard]] TrustVerdict TrustOf(const HostFileIdentity& file, const TrustGround& ground, const HostUser& running,
                                   Holds holds);
// The same beside the live files alone.
[[nodiscard]] bool TrustedFile(const HostFileIdentity& file, std::span<const HostFileIdentity> live,
                               const HostUser& running, Holds holds);

// The line naming the rule that failed, then the stop with 5:
// "KESTRUM.RUN belongs to user 1001 (nobody), not to root, the user
// running, the files' owner or the data directory's owner: nothing was
// changed", or "KESTRUM.RUN gives others more than the set's files do (mode
// 0666): nothing was changed".
[[noreturn]] void StopUntrustedFile(std::string_view name, const HostFileIdentity& file, TrustVerdict verdict,
                                    std::source_location where = std::source_location::current());
