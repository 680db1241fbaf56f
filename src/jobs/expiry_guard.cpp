/*
 * Counts the dated records a job's look meets, and stops the run when all of them fall before the
 * cutoff. TallyDate is called once for each record, and StopWhereEveryDatedRecordWouldExpire then
 * reads the finished tally. When the guard applies, it hands its line to StopSayingWhy with the
 * file's found name.
 */
#include "jobs/expiry_guard.h"

#include <cstdio>

#include "run/stop_line.h"
#include "swap/swap.h"
#include "records/catalogue.h"
#include "run/job_settings.h"
#include "stop/run_time_error.h"
#include "util/dates.h"
#include "util/text.h"

namespace {

// A date as the line shows it: its first 8 bytes, any a terminal cannot
// show as '?'.
void CopyShown(std::string_view date, char (&shown)[9]) {
  // At most 8 bytes are copied, with the null right after them, so the 9-byte buffer is always
  // ended; bytes outside 0x20..0x7E become '?'.
  size_t n = 0;
  for (; n < date.size() && n < 8; ++n) {
    const auto byte = static_cast<unsigned char>(date[n]);
    shown[n] = byte >= 0x20 && byte < 0x7F ? date[n] : '?';
  }
  shown[n] = '\0';
}

// Today's date as the pack reads it, in the shape of the files' dates.
void TodayShown(char (&shown)[9]) {
  CopyShown(View(TodayText()), shown);
  for (char& c : shown)
    if (c == '/') c = '-';
}

}  // namespace

void TallyDate(DatedTally& tally, std::string_view date, int16_t day) {
  if (YearNeverExpires(YearOfDate(date))) return;
  // Dated == 0 makes the first dated record the newest whatever its day; a later record with an
  // equal day keeps the earlier date.
  if (tally.Dated == 0 || day > tally.Newest) {
    tally.Newest = day;
    CopyShown(date, tally.NewestDate);
  }
  ++tally.Dated;
  // Strictly before: a day equal to CutoffDay does not count as expiring.
  if (day < Settings.CutoffDay) ++tally.Expiring;
}

void StopWhereEveryDatedRecordWouldExpire(const SetSwap& swap, const DatedTally& tally, const DatedWords& words) {
  if (Settings.ExpireAll || tally.Dated == 0 || tally.Expiring < tally.Dated) return;
  char today[9];
  TodayShown(today);
  static char cause[StopLineBytes];
  std::snprintf(cause, sizeof cause,
                "holds %d dated %.*s and every one would expire: %.*s %s and today is %s - is the clock right?",
                static_cast<int>(tally.Dated), static_cast<int>(words.Records.size()), words.Records.data(),
                static_cast<int>(words.Newest.size()), words.Newest.data(), tally.NewestDate, today);
  const std::string_view found = NameOf(swap.FoundNames[0]);
  const std::string_view name = found.empty() ? swap.Set->Members[0].LiveName : found;
  StopSayingWhy(CodeEveryRecordWouldExpire, StopWhy{name, cause, StopLeaves::NothingChanged, "every-record-would-expire"});
}
