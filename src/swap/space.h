// The disk a pack fills is the BBS's disk too: the new files must fit
// before a byte of them is written.
#pragma once

#include <cstdint>
#include <source_location>
#include <span>
#include <string_view>

#include "platform/host.h"
#include "records/catalogue.h"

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
