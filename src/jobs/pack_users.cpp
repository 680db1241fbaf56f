// U: packs the user file USER44.DAT. The users who are not deleted and who
// called recently enough are copied to a new user file under its work name
// as records 1, 2, 3 and so on, the new count is written after the last of
// them, and the new file is put in place with the steps every job shares
// (swap/swap.h). Every user is read once before anything is made, so a
// damaged file stops the run with the tree as it was; after that only a
// failing host call can stop it, and the old users stay under their name
// until the new file replaces them in one step.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "run/job_settings.h"
#include "jobs/expiry_guard.h"
#include "jobs/jobs.h"
#include "swap/swap.h"
#include "records/catalogue.h"
#include "records/record_file.h"
#include "records/user_record.h"
#include "run/run.h"
#include "stop/run_time_error.h"
#include "util/dates.h"

namespace {

// The job's working storage: the old and new user files are the swap's.
struct UserPack {
  UserPack(DataFile& old, DataFile& made) : OldFile(old), NewFile(made) {}
  DataFile& OldFile;
  DataFile& NewFile;
  UserImage User;
  int16_t OldCount = 0;
  int16_t Retained = 0;
};

// Users go across a run at a time: a run of old users is read in one
// transfer, and the survivors are gathered and written as a run of new users.
constexpr int16_t RunUsers = RecordRunBytes / UserRecordSize;
uint8_t OldRun[RecordRunRoom];
uint8_t NewRun[RunUsers * UserRecordSize];

// Reads every user the pack will read and takes each one's day number, in
// the pack's order, so that whatever would stop the pack partway (a user past
// the file's end: 100, a month of 14 or more: 201, a failing read) stops the
// program here instead, before anything is made. The dated users (live, and
// not "00-00-00") are tallied for the guard against expiring them all.
void ReadEveryUserAsThePackWill(DataFile& file, UserImage& user, DatedTally& dated) {
  WalkAnnouncedRecords(file, ReadRecordCount(file), UserRecordSize, OldRun, [&](int16_t n, const uint8_t* bytes) {
    if (bytes != nullptr)
      TakeUserImage(bytes, user);
    else
      ReadUserImage(file, user, n);
    ThisRun().Result.DatedUser = n;
    const int16_t day = DateToDayNumber(View(user.LastCallDate));
    if (!(user.Status == "D") && !(user.LastCallDate == "00-00-00")) TallyDate(dated, View(user.LastCallDate), day);
  });
}

// Looks at the user file (opened by the swap) before anything is made. A count
// record that holds no count reads as 0, and the pack would then drop every
// user: when the file holds at least one whole user, that stops the program
// with 106. Every user is then read as the pack will read it. A missing user
// file stops the run with 103, as a pack that reads a file it could not open
// always has (2 when an older version's work file OLD44.DAT waits beside
// it); an older version's OLD44.DAT beside the user file stops it with 5.
// Last, where every dated user would expire, the run stops with 65 (unless
// --expire-all). Nothing has been made when any of these stops.
void CheckUserFile(SetSwap& swap) {
  const int16_t openCode = OpenCodeOf(swap, FileRole::Data);
  const bool leftover = OlderVersionsWorkFileIsThere();
  if (openCode == CodeFileNotFound || openCode == CodePathNotFound)
    RunTimeError(leftover ? CodeFileNotFound : CodeFileNotOpen);
  if (openCode == CodeAccessDenied) StopForRefusedOpen(swap, FileRole::Data);
  if (openCode != 0) RunTimeError(openCode);
  DataFile& file = OldFileOf(swap, FileRole::Data);
  GuardRecordCount(file, UserRecordSize);
  UserImage user;
  DatedTally dated;
  ReadEveryUserAsThePackWill(file, user, dated);
  if (leftover) StopForOlderVersionsWorkFile();
  StopWhereEveryDatedRecordWouldExpire(swap, dated, DatedWords{"users", "the newest last call is"});
}

// A user survives who is not deleted and who called on or after the cutoff
// day, or whose last call reads "00-00-00". The day number is taken for every
// user before any test, so a month of 14 or more stops the program even for
// a deleted user.
PackReason UserDecision(const UserImage& user) {
  const int16_t day = DateToDayNumber(View(user.LastCallDate));
  const bool recent = day >= Settings.CutoffDay || user.LastCallDate == "00-00-00";
  return user.Status == "D" ? PackReason::Deleted : (recent ? PackReason::Kept : PackReason::Expired);
}

// The pack's runs of old users were every one read whole before anything
// was made. Only Status and LastCallDate are taken out of a user to decide;
// one that survives goes out as it came in, or rewritten field by field where
// that changes its bytes.

void CopySurvivingUsers(UserPack& pack) {
  pack.Retained = 0;
  int16_t gathered = 0;  // survivors in NewRun, the last of them new user Retained
  auto writeGathered = [&pack, &gathered] {
    const auto first = static_cast<int16_t>(pack.Retained - gathered + 1);
    WriteRecordRun(pack.NewFile, first, gathered, UserRecordSize, NewRun);
    gathered = 0;
  };
  for (int32_t first = 1; first <= pack.OldCount; first += RunUsers) {
    const auto inRun = static_cast<int16_t>(std::min<int32_t>(RunUsers, pack.OldCount - first + 1));
    ReadRecordRun(pack.OldFile, static_cast<int16_t>(first), inRun, UserRecordSize, OldRun);
    for (int16_t k = 0; k < inRun; ++k) {
      const uint8_t* read = OldRun + k * UserRecordSize;
      TakeUserImage(read, pack.User);
      if (Reported(first + k, UserDecision(pack.User), pack.User) != PackReason::Kept) continue;
      ++pack.Retained;
      uint8_t* out = NewRun + gathered * UserRecordSize;
      if (UserIsInWrittenForm(RecordInRun(read))) {
        std::memcpy(out, read, UserRecordSize);
      } else {
        PutUserInWrittenForm(pack.User);
        std::memcpy(out, pack.User.Image.Bytes, UserRecordSize);
      }
      if (++gathered == RunUsers) writeGathered();
    }
  }
  if (gathered > 0) writeGathered();
}

}  // namespace

void LookAtUserFile(SetSwap& swap) { CheckUserFile(swap); }

void PackUserFile(SetSwap& swap) {
  DataFile& old = OldFileOf(swap, FileRole::Data);
  UserPack pack(old, MakeNewFile(swap, FileRole::Data));
  pack.OldCount = ReadRecordCount(pack.OldFile);
  CopySurvivingUsers(pack);
  WriteRecordCount(pack.NewFile, pack.Retained);
}
