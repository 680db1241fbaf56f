// U: packs the user file USER44.DAT. The old file is moved aside to
// OLD44.DAT, the users who are not deleted and who called recently enough are
// copied to a new USER44.DAT as records 1, 2, 3 and so on, the new count is
// written after the last of them, and OLD44.DAT is deleted. The old users stay
// whole in OLD44.DAT until that very last step. Every user is read once
// before the move, so a damaged file stops the run with USER44.DAT in place;
// after the move only a failing write, create, close, rename or delete can
// stop it.
#include <cstdint>

#include "jobs/job_settings.h"
#include "jobs/jobs.h"
#include "records/catalogue.h"
#include "records/record_file.h"
#include "records/user_record.h"
#include "stop/run_time_error.h"
#include "util/dates.h"

namespace {

// The job's working storage.
struct UserPack {
  PathName UserFileName;
  PathName WorkFileName;
  DataFile OldFile;
  DataFile NewFile;
  UserImage User;
  int16_t OldCount = 0;
  int16_t Retained = 0;
};

// Runs one of the job's own file operations and gives the code it failed
// with, 0 when it succeeded. The pending code ends up as the operation alone
// would leave it: replaced on a failure, unchanged on a success.
template <typename FileOperation>
int16_t CodeLeftBy(FileOperation operation) {
  const int16_t pending = PendingIoError;
  PendingIoError = 0;
  operation();
  const int16_t code = PendingIoError;
  PendingIoError = code != 0 ? code : pending;
  return code;
}

bool IsMissingFileCode(int16_t code) { return code == CodeFileNotFound || code == CodePathNotFound; }

// Reads every user the pack will read and takes each one's day number, in
// the pack's order, so that whatever would stop the pack partway (a user past
// the file's end: 100, a month of 14 or more: 201, a failing read) stops the
// program here instead, before anything is moved.
void ReadEveryUserAsThePackWill(DataFile& file, UserImage& user) {
  const int16_t count = ReadRecordCount(file);
  for (int32_t n = 1; n <= count; ++n) {
    ReadUserImage(file, user, static_cast<int16_t>(n));
    static_cast<void>(DateToDayNumber(View(user.LastCallDate)));
  }
}

// Looks at the user file before anything is moved and tells whether it is
// there. A count record that holds no count reads as 0, and the pack would
// then drop every user: when the file holds at least one whole user, that
// stops the program with 106 while USER44.DAT is still untouched. Every user
// is then read as the pack will read it. A missing user file leaves nothing
// pending here, so the pack takes the same course as without this look; any
// other failure stops the program with its code before anything has changed.
bool CheckUserFileBeforeMoving(std::string_view userFileName, UserImage& user) {
  const int16_t pending = PendingIoError;
  DataFile file;
  const int16_t openCode = CodeLeftBy([&] { OpenDataFile(file, userFileName); });
  if (IsMissingFileCode(openCode)) {
    PendingIoError = pending;
    return false;
  }
  if (openCode != 0) RunTimeError(openCode);
  GuardRecordCount(file, UserRecordSize);
  ReadEveryUserAsThePackWill(file, user);
  CloseDataFile(file);
  CheckIo();
  return true;
}

// Renames USER44.DAT to OLD44.DAT. When the user file is there but cannot be
// moved (a work file of that name, in any case of letters, is already there,
// or the host refuses), the program stops at once with the rename's code:
// going on would empty the only copy of the users. Only a rename that fails
// because there is no user file to move lets the job go on, with the failure
// pending for the next record operation to report; the look before the move
// is not trusted alone, since a user file it missed would be emptied.
// Returns true when the user file was moved.
bool MoveUserFileAside(const UserPack& pack, bool userFileThere) {
  const int16_t renameCode = CodeLeftBy([&] { RenameDataFile(View(pack.UserFileName), View(pack.WorkFileName)); });
  if (renameCode != 0 && (userFileThere || !IsMissingFileCode(renameCode))) RunTimeError(renameCode);
  return renameCode == 0;
}

// A user survives who is not deleted and who called on or after the cutoff
// day, or whose last call reads "00-00-00". The day number is taken for every
// user before any test, so a month of 14 or more stops the program even for
// a deleted user.
PackReason UserDecision(const UserImage& user) {
  const int16_t day = DateToDayNumber(View(user.LastCallDate));
  const bool recent = day >= CutoffDay || user.LastCallDate == "00-00-00";
  return user.Status == "D" ? PackReason::Deleted : (recent ? PackReason::Kept : PackReason::Expired);
}

void CopySurvivingUsers(UserPack& pack) {
  pack.Retained = 0;
  for (int32_t n = 1; n <= pack.OldCount; ++n) {
    ReadUserImage(pack.OldFile, pack.User, static_cast<int16_t>(n));
    if (Reported(n, UserDecision(pack.User), pack.User) != PackReason::Kept) continue;
    ++pack.Retained;
    WriteUserImage(pack.NewFile, pack.User, pack.Retained);
  }
}

// Makes the new user file durable, names included, closes both files and
// deletes the work file. Each of these steps that fails stops the program
// with its code; until the delete the work file still holds every old user.
// The directory is flushed before the delete too: a file system that does
// not write its entry changes in order could otherwise keep the delete and
// lose the new file's name.
void FinishUserFile(UserPack& pack) {
  FlushDataFile(pack.NewFile);
  CheckIo();
  CloseDataFile(pack.NewFile);
  CheckIo();
  CloseDataFile(pack.OldFile);
  CheckIo();
  FlushDataDirectory(View(pack.UserFileName));
  CheckIo();
  DeleteDataFile(View(pack.WorkFileName));
  CheckIo();
  FlushDataDirectory(View(pack.WorkFileName));
  CheckIo();
}

}  // namespace

void PackUserFile() {
  UserPack pack;
  pack.UserFileName = DataFileName(FileNameOf('U', FileRole::Data));
  pack.WorkFileName = DataFileName(FileNameOf('U', FileRole::Work));
  const bool userFileThere = CheckUserFileBeforeMoving(View(pack.UserFileName), pack.User);
  const bool moved = MoveUserFileAside(pack, userFileThere);
  OpenDataFile(pack.OldFile, View(pack.WorkFileName));
  // A user file that the look before the move missed gets its count checked
  // now, in the work file, before a new user file is made.
  if (moved && !userFileThere) GuardRecordCount(pack.OldFile, UserRecordSize);
  CreateDataFile(pack.NewFile, View(pack.UserFileName), pack.OldFile);
  pack.OldCount = ReadRecordCount(pack.OldFile);
  CopySurvivingUsers(pack);
  WriteRecordCount(pack.NewFile, pack.Retained);
  FinishUserFile(pack);
}
