/*
 * Reckons the disk space that a pack's new files need and checks it against what the host reports
 * free. CheckSpace takes the old files' sizes and lets SizesForTheNeed put any size that
 * NoteNewSizeFromLooks stored in the run's result in their place. SpaceNeeded then rounds each
 * size to whole blocks, and the figures go back into the run's result. StopNotEnoughSpace words
 * the stop.
 */
#include "swap/space.h"

#include <cinttypes>
#include <cstdio>

#include "run/run.h"
#include "run/run_result.h"
#include "run/stop_line.h"
#include "records/run_record.h"
#include "stop/run_time_error.h"

namespace {

// A saturating sum: past INT64_MAX it gives INT64_MAX. The test assumes more is never negative,
// which holds because every caller passes RoundedUp's result.
int64_t Added(int64_t sum, int64_t more) { return sum > INT64_MAX - more ? INT64_MAX : sum + more; }

// Rounds up to whole blocks, stopping at INT64_MAX; e.g. 5000 bytes in 4096-byte blocks is 2
// blocks, 8192. Zero or a negative size takes nothing.
int64_t RoundedUp(int64_t size, int64_t block) {
  if (size <= 0) return 0;
  const int64_t blocks = size / block + (size % block != 0 ? 1 : 0);
  return blocks > INT64_MAX / block ? INT64_MAX : blocks * block;
}

}  // namespace

int64_t SpaceNeeded(std::span<const int64_t> newSizes, int64_t recordSize, int64_t blockSize) {
  // A block size the host gives as zero or less counts each byte as a block, so nothing is
  // rounded.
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
  // Every member in the role gets the size, and only the first RunRecordMaxFiles members are
  // looked at.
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
    // An index past RunRecordMaxFiles keeps its old size; fromLooks is true once any size came
    // from the looks.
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
  // At most RunRecordMaxFiles sizes are weighed, and any more are dropped.
  const size_t count = newSizes.size() < static_cast<size_t>(RunRecordMaxFiles) ? newSizes.size() : RunRecordMaxFiles;
  check.FromLooks = SizesForTheNeed(newSizes.first(count), sizes);
  check.Needed = SpaceNeeded(std::span<const int64_t>(sizes, count), recordSize, space.BlockSize);
  check.Available = space.Available;
  // A negative Available, meaning the host cannot tell, counts as fitting.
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
