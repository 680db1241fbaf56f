#include "jobs/not_alone.h"

#include <cinttypes>
#include <cstdio>

#include "run/run.h"
#include "run/run_result.h"
#include "run/screen.h"
#include "jobs/stop_line.h"
#include "records/run_record.h"
#include "stop/run_time_error.h"

namespace {

// --- Unchanged since the first look. ---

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

// --- A trusted owner. ---

bool OwnerTrusted(const HostFileIdentity& file, const TrustGround& ground, const HostUser& running) {
  if (file.Owner.Root || SameOwner(file.Owner, running.User)) return true;
  if (ground.Directory != nullptr && SameOwner(file.Owner, ground.Directory->Owner)) return true;
  if (ground.Live.empty()) return false;
  for (const HostFileIdentity& one : ground.Live)
    if (!SameOwner(file.Owner, one.Owner)) return false;
  return true;
}

// Whether the file gives no one more of the mask's bits than the live file
// does. Where the groups differ, a member of the file's group may be in the
// live file's group or not: the file's group bits may then give only what
// the live file gives its group and everyone else alike.
bool ModeWithin(const HostFileIdentity& file, const HostFileIdentity& live, Holds holds) {
  if (!file.HasMode || !live.HasMode) return true;
  const uint32_t mask = holds == Holds::Data ? 07u : 02u;
  const uint32_t fileGroup = (file.Mode >> 3) & mask;
  const uint32_t fileOthers = file.Mode & mask;
  const uint32_t liveGroup = (live.Mode >> 3) & mask;
  const uint32_t liveOthers = live.Mode & mask;
  if ((file.Mode & 07000u & ~live.Mode) != 0) return false;
  if (file.Group == live.Group) return (fileGroup & ~liveGroup) == 0 && (fileOthers & ~liveOthers) == 0;
  const uint32_t everyone = liveGroup & liveOthers;
  return (fileGroup & ~everyone) == 0 && (fileOthers & ~everyone) == 0;
}

// --- Space first. ---

int64_t Added(int64_t sum, int64_t more) { return sum > INT64_MAX - more ? INT64_MAX : sum + more; }

int64_t RoundedUp(int64_t size, int64_t block) {
  if (size <= 0) return 0;
  const int64_t blocks = size / block + (size % block != 0 ? 1 : 0);
  return blocks > INT64_MAX / block ? INT64_MAX : blocks * block;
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

TrustVerdict TrustOf(const HostFileIdentity& file, const TrustGround& ground, const HostUser& running, Holds holds) {
  if (!OwnerTrusted(file, ground, running)) return TrustVerdict::Owner;
  if (file.HasMode && (file.Mode & 02u) != 0) return TrustVerdict::Mode;
  if (!ground.Live.empty()) {
    for (const HostFileIdentity& one : ground.Live)
      if (!ModeWithin(file, one, holds)) return TrustVerdict::Mode;
    return TrustVerdict::Trusted;
  }
  // No live file left: what the set's files gave (format 3), or where the
  // record does not tell it, group write only as the directory allows it.
  if (!file.HasMode) return TrustVerdict::Trusted;
  if (ground.SetModeKnown) {
    HostFileIdentity reference;
    reference.HasMode = true;
    reference.Group = file.Group;
    reference.Mode = ground.SetMode;
    return ModeWithin(file, reference, holds) ? TrustVerdict::Trusted : TrustVerdict::Mode;
  }
  const bool directoryGroupWrites =
      ground.Directory == nullptr || !ground.Directory->HasMode || (ground.Directory->Mode & 020u) != 0;
  if ((file.Mode & 020u) != 0 && !directoryGroupWrites) return TrustVerdict::Mode;
  return TrustVerdict::Trusted;
}

bool TrustedFile(const HostFileIdentity& file, std::span<const HostFileIdentity> live, const HostUser& running,
                 Holds holds) {
  TrustGround ground;
  ground.Live = live;
  return TrustOf(file, ground, running, holds) == TrustVerdict::Trusted;
}

void StopUntrustedFile(std::string_view name, const HostFileIdentity& file, TrustVerdict verdict,
                       std::source_location where) {
  char words[240];
  if (verdict == TrustVerdict::Mode)
    std::snprintf(words, sizeof words, "gives others more than the set's files do (mode %04o)",
                  static_cast<unsigned>(file.Mode & 07777u));
  else
    std::snprintf(words, sizeof words,
                  "belongs to user %s, not to root, the user running, the files' owner or the data directory's owner",
                  file.Owner.Name);
  StopSayingWhy(CodeAccessDenied,
                StopWhy{name, words, StopLeaves::NothingChanged, verdict == TrustVerdict::Mode ? "untrusted-mode" : "untrusted-owner"},
                where);
}

int64_t SpaceNeeded(std::span<const int64_t> newSizes, int64_t recordSize, int64_t blockSize) {
  const int64_t block = blockSize > 0 ? blockSize : 1;
  int64_t needed = RoundedUp(SpaceMarginBytes, block);
  for (int64_t size : newSizes) needed = Added(needed, RoundedUp(size, block));
  return Added(needed, RoundedUp(recordSize, block));
}

// Which figure the need came from, in words.
const char* SpaceFigureWords(bool fromLooks) {
  return fromLooks ? "their size from the records it read" : "as much as the old files take";
}

void NoteNewSizeFromLooks(FileRole role, int64_t size) {
  RunResult::SpaceFigures& space = ThisRun().Result.Space;
  const FileSet* set = FileSetOfJob(ThisRun().Result.Job);
  for (int i = 0; set != nullptr && i < set->Count && i < RunRecordMaxFiles; ++i) {
    if (set->Members[i].Role != role) continue;
    space.SizeKnown[i] = true;
    space.LookedNewSize[i] = size;
  }
}

bool SizesForTheNeed(std::span<const int64_t> oldSizes, int64_t* sizes) {
  const RunResult::SpaceFigures& space = ThisRun().Result.Space;
  bool fromLooks = false;
  for (size_t i = 0; i < oldSizes.size(); ++i) {
    const bool known = i < static_cast<size_t>(RunRecordMaxFiles) && space.SizeKnown[i];
    sizes[i] = known ? space.LookedNewSize[i] : oldSizes[i];
    fromLooks = fromLooks || known;
  }
  return fromLooks;
}

int CheckSpace(std::string_view directory, std::span<const int64_t> newSizes, int64_t recordSize,
               SpaceCheck& check) {
  check = SpaceCheck{};
  HostSpace space;
  if (int code = HostSpaceOf(directory, space); code != 0) return code;
  int64_t sizes[RunRecordMaxFiles] = {};
  const size_t count = newSizes.size() < static_cast<size_t>(RunRecordMaxFiles) ? newSizes.size() : RunRecordMaxFiles;
  check.FromLooks = SizesForTheNeed(newSizes.first(count), sizes);
  check.Needed = SpaceNeeded(std::span<const int64_t>(sizes, count), recordSize, space.BlockSize);
  check.Available = space.Available;
  check.Fits = space.Available < 0 || check.Needed <= space.Available;
  RunResult::SpaceFigures& figures = ThisRun().Result.Space;
  figures.Checked = true;
  figures.FromLooks = check.FromLooks;
  figures.Needed = check.Needed;
  figures.Available = check.Available;
  return 0;
}

void StopNotEnoughSpace(const SpaceCheck& check, std::source_location where) {
  char words[200];
  std::snprintf(words, sizeof words,
                "Not enough disk space: the pack needs %" PRId64 " bytes for its new files (%s), %" PRId64 " available",
                check.Needed, SpaceFigureWords(check.FromLooks), check.Available);
  StopSayingWhy(CodeDiskFull, StopWhy{"", words, StopLeaves::NothingChanged, "no-space"}, where);
}
