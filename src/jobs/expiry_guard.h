// The guard against a pack that would expire every dated record of its file.
// A clock that reads a wrong year (a time server gone wrong, a machine
// brought back with an old time) or a board nobody called for longer than
// the day count would otherwise empty the user file or the message base in
// one night. A record is dated where the date rule can drop it: it is live
// (not deleted), U's "00-00-00" is kept whatever the cutoff, and a year
// 80-99 never expires once the date is past 1999. Where a file holds at
// least one dated record and every one lies before the cutoff, the job stops
// with 65 before it makes anything, unless --expire-all lets it pack.
#pragma once

#include <cstdint>
#include <string_view>

struct SetSwap;

// The dated records of a file as a job's look meets them.
struct DatedTally {
  int32_t Dated = 0;     // records the date rule can drop
  int32_t Expiring = 0;  // of them, the ones dated before the cutoff
  int16_t Newest = 0;    // the highest day number among them
  char NewestDate[9] = {};  // its date as the file holds it (8 columns at most)
};

// Counts a live record's date (U's "00-00-00" is passed over by the caller);
// day: the date's day number, taken by the caller as the pack takes it.
void TallyDate(DatedTally& tally, std::string_view date, int16_t day);

// What the guard's line calls a job's records and their dates.
struct DatedWords {
  std::string_view Records;  // "users"
  std::string_view Newest;   // "the newest last call is"
};

// Stops the run with 65 and a line naming the job's file (as found in the
// swap), the dated records, the newest date and today's date, where the
// tally holds a dated record and every one would expire; nothing where one
// survives, where none is dated, or with --expire-all.
void StopWhereEveryDatedRecordWouldExpire(const SetSwap& swap, const DatedTally& tally, const DatedWords& words);
