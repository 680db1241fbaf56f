// A pack is not alone with its files: BBS nodes stay online while it runs,
// other accounts may share the data directory, and the disk it fills is the
// BBS's disk too. The checks here say whether the run may go on; each has a
// plain answer and a stop that says why it cannot, after which nothing was
// changed (undoing what the run made before it stops is the caller's).
//
//  - Unchanged since the first look: an old file is looked at right after
//    the pack opens it, and again just before its new file takes its place.
//  - A trusted owner: a record or work file of a stopped run is acted on
//    only when the user who made it could have changed the live files
//    anyway.
//  - Space first: the new files must fit before a byte of them is written.
#pragma once

#include <cstdint>
#include <source_location>
#include <span>
#include <string_view>

#include "platform/host.h"
#include "records/catalogue.h"

// --- Unchanged since the first look. ---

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

// --- A trusted owner. ---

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

// --- Space first. ---

// A margin for what the file system takes besides the files' own blocks (the
// directory's new entries, a journal's share).
constexpr int64_t SpaceMarginBytes = 64 * 1024;

// What the new files take on a file system of blocks of blockSize: each of
// newSizes and the record (recordSize; 0 for none) rounded up to a whole
// block, and the margin. Never overflows (a sum past the largest figure is
// the largest figure).
[[nodiscard]] int64_t SpaceNeeded(std::span<const int64_t> newSizes, int64_t recordSize, int64_t blockSize);

// What the space check found.
struct SpaceCheck {
  int64_t Needed = 0;
  int64_t Available = -1;  // -1: the host cannot tell (then the run goes on; a later 101 still stops it)
  bool Fits = true;
  bool FromLooks = false;  // the need came from the new files' sizes as the job's looks found them
};

// A job's looks found that the new file of the set's member in role will
// take at most size bytes (M: from the headers it reads); the space check
// asks for that instead of the old file's size.
void NoteNewSizeFromLooks(FileRole role, int64_t size);

// The sizes the need is reckoned from, into sizes (as many as oldSizes, in
// the set's order): each new file's size where the job's looks found it,
// else its old file's (a pack writes no more than the old file held). True
// where a size from the looks was used.
bool SizesForTheNeed(std::span<const int64_t> oldSizes, int64_t* sizes);

// Looks at the room on the file system of directory (a DOS path, "" the
// current directory) and whether the new files fit in what an unprivileged
// user may write; newSizes are the old files' sizes, which SizesForTheNeed
// puts the looks' figures in place of. The figures go into the run's result
// for the reports. 0, or the host's code.
[[nodiscard]] int CheckSpace(std::string_view directory, std::span<const int64_t> newSizes, int64_t recordSize,
                             SpaceCheck& check);

// Which figure the space check's need came from, in words: "their size from
// the records it read", or "as much as the old files take".
const char* SpaceFigureWords(bool fromLooks);

// "Not enough disk space: the pack needs N bytes for its new files (their
// size from the records it read), M available: nothing was changed" (or
// "(as much as the old files take)" where the looks knew no size), then
// the stop with 101.
[[noreturn]] void StopNotEnoughSpace(const SpaceCheck& check,
                                     std::source_location where = std::source_location::current());
