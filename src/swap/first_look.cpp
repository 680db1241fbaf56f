#include "swap/first_look.h"

#include "records/run_record.h"
#include "run/stop_line.h"
#include "stop/run_time_error.h"

namespace {

bool SameFile(const HostFileIdentity& one, const HostFileIdentity& other) {
  return one.Device == other.Device && one.Index == other.Index && one.IndexHigh == other.IndexHigh;
}

// A write moves the size or the data's stamp (where the stamps can show it).
bool ShowsWrite(const HostFileIdentity& now, const HostFileIdentity& first) {
  return now.Size != first.Size || now.Modified != first.Modified;
}

// What moves without a write: the change stamp, the access, the links.
bool MovedWithoutWrite(const HostFileIdentity& now, const HostFileIdentity& first) {
  return now.Changed != first.Changed || now.HasMode != first.HasMode || now.Mode != first.Mode ||
         !SameOwner(now.Owner, first.Owner) || now.Group != first.Group || now.LinkCount != first.LinkCount;
}

int64_t NanosecondsBetween(const HostStamp& from, const HostStamp& to) {
  constexpr int64_t Most = INT64_MAX / 1000000000 - 1;
  int64_t seconds = to.Seconds - from.Seconds;
  if (seconds > Most) seconds = Most;
  if (seconds < -Most) seconds = -Most;
  return seconds * 1000000000 + (to.Nanoseconds - from.Nanoseconds);
}

// The file's last change came so shortly before the look (or after it, on a
// clock running apart) that a write right after the look may have left the
// same stamps: within the window the host gives for its stamps.
bool RacilyClean(const HostFileIdentity& look) {
  const HostStamp latest = look.Modified < look.Changed ? look.Changed : look.Modified;
  return NanosecondsBetween(latest, look.LookedAt) < look.RacyWindow;
}

bool Gone(int code) { return code == CodeFileNotFound || code == CodePathNotFound; }

// Read in pieces of this size for the second read (one buffer, kept).
constexpr int32_t PieceSize = 64 * 1024;
char Piece[PieceSize];

// Reads the file again through the handle the pack read it with (its name
// names the same file by now): another size or other bytes than the pack
// read is a change. The handle, not a second open: a file the run holds a
// lease on would lose it to the run's own open.
int ContentDiffers(HostHandle handle, const HostFileIdentity& first, const PackRead& read, bool& differs) {
  HostFileIdentity now;
  int code = HostIdentityOfHandle(handle, now);
  differs = code == 0 && (!SameFile(now, first) || now.Size != first.Size);
  uint32_t crc = Crc32cStart();
  for (int64_t done = 0; code == 0 && !differs && done < read.Size;) {
    const int32_t count = read.Size - done < PieceSize ? static_cast<int32_t>(read.Size - done) : PieceSize;
    int32_t got = 0;
    code = HostReadAt(handle, done, Piece, count, got);
    if (code == CodeReadPastEnd) {
      code = 0;
      differs = true;  // shorter now than the look said
    }
    crc = Crc32cAdd(crc, Piece, static_cast<size_t>(got));
    done += got;
  }
  if (code == 0 && !differs) differs = Crc32cEnd(crc) != read.Crc;
  return code;
}

}  // namespace

int TakeFirstLook(HostHandle handle, HostFileIdentity& look) { return HostIdentityOfHandle(handle, look); }

int ChangedSinceFirstLook(std::string_view path, HostHandle handle, const HostFileIdentity& first,
                          const PackRead& read, bool& changed) {
  changed = true;
  // The pack read the whole file: another size means it grew or shrank
  // between the look and the read.
  if (read.Size != first.Size) return 0;
  HostFileIdentity byName;
  if (int code = HostIdentityOf(path, byName); code != 0) return Gone(code) ? 0 : code;
  HostFileIdentity byHandle;
  if (int code = HostIdentityOfHandle(handle, byHandle); code != 0) return code;
  // The handle is the file of the first look whatever its name now: only the
  // name can show another file.
  if (!SameFile(byName, first)) return 0;
  if (ShowsWrite(byName, first) || ShowsWrite(byHandle, first)) return 0;
  const bool stampsTell = !first.CoarseStamps && !byName.CoarseStamps && !RacilyClean(first) &&
                          !MovedWithoutWrite(byName, first) && !MovedWithoutWrite(byHandle, first);
  if (stampsTell) {
    changed = false;
    return 0;
  }
  return ContentDiffers(handle, first, read, changed);
}

void StopChangedWhileRunning(std::string_view name, std::source_location where) {
  StopSayingWhy(CodeChangedWhileRunning,
                StopWhy{name, "changed while the pack ran (is the BBS online?)", StopLeaves::NothingChanged, "bbs-write"},
                where);
}
