#include "records/content_tally.h"

#include <algorithm>

#include "records/record_file.h"
#include "records/run_record.h"
#include "util/crc32c.h"

namespace {

uint32_t Extend(uint32_t crc, const void* bytes, size_t count) {
  return Crc32cEnd(Crc32cAdd(crc ^ 0xFFFFFFFFu, bytes, count));
}

void RemovePiece(ContentTally& tally, int i) {
  for (int k = i + 1; k < tally.Count; ++k) tally.Pieces[k - 1] = tally.Pieces[k];
  --tally.Count;
}

// A gap this short behind new bytes is read as they come.
constexpr int64_t ShortGap = 4096;

// One buffer for the last pass over the bytes no piece holds.
constexpr int32_t PassBytes = 1 << 14;
uint8_t PassBuffer[PassBytes];

// Extends crc over bytes from .. end - 1 of the file; false on a failure
// (the crc then as it was), whose code is left pending as any failing read's
// (the first failure of the run stays the one reported).
bool ExtendFromHandle(uint32_t& crc, HostHandle handle, int64_t from, int64_t end) {
  uint32_t extended = crc;
  for (int64_t at = from; at < end;) {
    const int32_t want = end - at < PassBytes ? static_cast<int32_t>(end - at) : PassBytes;
    int32_t got = 0;
    if (const int code = HostReadAt(handle, at, PassBuffer, want, got); code != 0) {
      if (PendingIoError == 0) PendingIoError = static_cast<int16_t>(code);
      return false;
    }
    extended = Extend(extended, PassBuffer, static_cast<size_t>(got));
    at += got;
  }
  crc = extended;
  return true;
}

// The same, leaving a failure's code pending.
bool ExtendFromFile(uint32_t& crc, DataFile& file, int64_t from, int64_t end) {
  for (int64_t at = from; at < end;) {
    const int32_t want = end - at < PassBytes ? static_cast<int32_t>(end - at) : PassBytes;
    int32_t got = 0;
    const int code = HostReadAt(file.Handle, at, PassBuffer, want, got);
    crc = Extend(crc, PassBuffer, static_cast<size_t>(got));
    at += got;
    if (code != 0) {
      PendingIoError = static_cast<int16_t>(code);
      return false;
    }
  }
  return true;
}

}  // namespace

namespace {

// The piece that holds byte at, or -1; the piece that ends at at, in ends.
int PieceHolding(const ContentTally& tally, int64_t at, int* ends) {
  *ends = -1;
  for (int i = 0; i < tally.Count; ++i) {
    if (tally.Pieces[i].Start <= at && at < tally.Pieces[i].End) return i;
    if (tally.Pieces[i].End == at) *ends = i;
  }
  return -1;
}

// When bytes at at are about to start a piece of their own and either the
// gap behind them is short or every piece is in use, the gap is read into
// the piece nearest behind: the piece then ends at at. Gives that piece,
// or -1 when no gap is read (a failing read leaves the tally as it was).
int TakeGapBehind(ContentTally& tally, int32_t handle, int64_t at) {
  int behind = -1;
  for (int i = 0; i < tally.Count; ++i)
    if (tally.Pieces[i].End <= at && (behind < 0 || tally.Pieces[i].End > tally.Pieces[behind].End)) behind = i;
  if (behind < 0) return -1;
  ContentTally::Piece& piece = tally.Pieces[behind];
  if (at - piece.End > ShortGap && tally.Count < ContentTally::MaxPieces) return -1;
  if (!ExtendFromHandle(piece.Crc, handle, piece.End, at)) return -1;
  piece.End = at;
  return behind;
}

}  // namespace

void TallyBeforeRead(ContentTally& tally, int32_t handle, int64_t at) {
  int ends = -1;
  if (PieceHolding(tally, at, &ends) >= 0 || ends >= 0) return;
  static_cast<void>(TakeGapBehind(tally, handle, at));
}

void TallyBytes(ContentTally& tally, int32_t handle, int64_t at, const void* bytes, size_t count) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  int64_t end = at + static_cast<int64_t>(count);
  while (at < end) {
    int grow = -1;
    const int holding = PieceHolding(tally, at, &grow);
    if (holding >= 0) {
      // Seen already: pass over what this piece holds.
      const int64_t skip = std::min(tally.Pieces[holding].End, end) - at;
      p += skip;
      at += skip;
      continue;
    }
    if (grow < 0) grow = TakeGapBehind(tally, handle, at);
    if (grow < 0 && tally.Count == ContentTally::MaxPieces) return;
    if (grow < 0) {
      grow = tally.Count++;
      tally.Pieces[grow] = ContentTally::Piece{at, at, 0};
    }
    // Up to the next piece's start, where the two join.
    int64_t stop = end;
    int next = -1;
    for (int i = 0; i < tally.Count; ++i)
      if (tally.Pieces[i].Start > at && tally.Pieces[i].Start <= stop) {
        stop = tally.Pieces[i].Start;
        next = i;
      }
    ContentTally::Piece& piece = tally.Pieces[grow];
    piece.Crc = Extend(piece.Crc, p, static_cast<size_t>(stop - at));
    piece.End = stop;
    p += stop - at;
    at = stop;
    if (next >= 0 && tally.Pieces[next].Start == piece.End) {
      const ContentTally::Piece joined = tally.Pieces[next];
      piece.Crc = Crc32cCombine(piece.Crc, joined.Crc, joined.End - joined.Start);
      piece.End = joined.End;
      RemovePiece(tally, next);
    }
  }
}

FileContent FinishTally(const ContentTally& tally, DataFile& file) {
  FileContent content;
  int64_t size = 0;
  if (int code = HostSizeOf(file.Handle, size); code != 0) {
    PendingIoError = static_cast<int16_t>(code);
    return content;
  }
  ContentTally::Piece pieces[ContentTally::MaxPieces];
  std::copy(tally.Pieces, tally.Pieces + tally.Count, pieces);
  std::sort(pieces, pieces + tally.Count,
            [](const ContentTally::Piece& a, const ContentTally::Piece& b) { return a.Start < b.Start; });
  uint32_t crc = 0;
  int64_t at = 0;
  for (int i = 0; i < tally.Count && pieces[i].End <= size; ++i) {
    if (!ExtendFromFile(crc, file, at, pieces[i].Start)) return content;
    crc = Crc32cCombine(crc, pieces[i].Crc, pieces[i].End - pieces[i].Start);
    at = pieces[i].End;
  }
  if (!ExtendFromFile(crc, file, at, size)) return content;
  content.Size = size;
  content.Crc = crc;
  return content;
}
