// The size and CRC-32C of a file, taken from the bytes a job reads from it
// or writes to it as it goes, so that no file is read a second time for
// them. Bytes may pass in any order and more than once: each run of bytes
// the tally has seen is a piece with its own CRC, pieces that meet are
// joined (CRC-32C combine, util/crc32c.h), and a byte seen again is not counted again. At
// the end, the bytes no piece holds (a count record's unread columns, what
// lies past the last record, the blocks of dropped messages) are read in one
// short pass and everything is combined in the file's order.
#pragma once

#include <cstddef>
#include <cstdint>

struct DataFile;
struct FileContent;

struct ContentTally {
  static constexpr int MaxPieces = 16;
  struct Piece {
    int64_t Start = 0;
    int64_t End = 0;
    uint32_t Crc = 0;  // of bytes Start .. End - 1
  };
  Piece Pieces[MaxPieces];
  int Count = 0;
};

// Takes count bytes found (read or written) at byte at of the file open as
// handle. Bytes a piece holds already are passed over. When every piece is
// in use, the bytes between the nearest piece before them and them are read
// from the file into that piece (the blocks of dropped messages, say), so
// that the pieces stay few; where none lies before them they are left to
// the last pass.
void TallyBytes(ContentTally& tally, int32_t handle, int64_t at, const void* bytes, size_t count);

// Called before a read of the file at byte at: a gap the read would have
// to take at once (see TallyBytes) is taken now, while the bytes before at
// are still in the host's read-ahead, so that reading it does not move the
// read-ahead away from where the job reads next.
void TallyBeforeRead(ContentTally& tally, int32_t handle, int64_t at);

// The file's size and CRC-32C: the pieces, and the bytes between and after
// them read from the file. A failing read or size query leaves its code
// pending (the caller checks).
FileContent FinishTally(const ContentTally& tally, DataFile& file);
