// M: packs the message base. The surviving messages of HEADER44.DAT are
// renumbered 1, 2, 3 in their old order and their text blocks from MSG44.DAT
// are packed back to back into a new text file; the new pair is built as
// HEADER.DAT and MSG.DAT and then takes the old names. Every user's
// LastReadMessage in USER44.DAT is then moved to the same place in the new
// numbering.
//
// A message is dropped when it is dated before CutoffDay, when its Status is
// "D", or, with KillPrivate, when its Status is "P" and its HeaderFlag "Y".
//
// The old message base and the user file stay untouched until the new files
// are complete and flushed. The swap stops at its first failing step, so an
// old header file never ends up beside a new text file, and the users are
// rewritten only after the whole swap went through.
#include <cstdint>

#include "jobs/job_settings.h"
#include "jobs/jobs.h"
#include "records/catalogue.h"
#include "records/message.h"
#include "records/record_file.h"
#include "records/user_record.h"
#include "stop/run_time_error.h"
#include "util/dates.h"
#include "util/text.h"

namespace {

// Record numbers are signed 16-bit, so no file holds more records than this.
constexpr int MaxRecords = 32767;

// Working storage of the job, fixed in size.
struct MessagePackFiles {
  PathName OldHeaderName;
  PathName NewHeaderName;
  PathName OldTextName;
  PathName NewTextName;
  PathName UserName;
  DataFile OldHeaders;
  DataFile NewHeaders;
  DataFile OldTexts;
  DataFile NewTexts;
  DataFile Users;
};

MessagePackFiles Files;
MessageHeader CurrentHeader;
UserRecord CurrentUser;
TextBuffer Buffer;
int16_t OldMessageCount = 0;
int16_t NewMessageCount = 0;
int16_t UserCount = 0;

// Entry i: the last-read message of user record i, with the full value of
// its text (0 for a text that is not a number). Only values 1 to
// OldMessageCount are message numbers and get moved.
int32_t LastReadTable[MaxRecords + 1];

// Entry n: the new number of the nearest surviving message at or before old
// message n, 0 when none up to n survived. Filled as the messages are decided.
int16_t NewNumberOf[MaxRecords + 1];

void NameFiles() {
  Files.OldHeaderName = DataFileName(FileNameOf('M', FileRole::Data));
  Files.NewHeaderName = DataFileName(FileNameOf('M', FileRole::New));
  Files.OldTextName = DataFileName(FileNameOf('M', FileRole::DataText));
  Files.NewTextName = DataFileName(FileNameOf('M', FileRole::NewText));
  Files.UserName = DataFileName(FileNameOf('M', FileRole::Users));
}

void OpenMessageFiles() {
  OpenDataFile(Files.OldHeaders, View(Files.OldHeaderName));
  CreateDataFile(Files.NewHeaders, View(Files.NewHeaderName), Files.OldHeaders);
  OpenDataFile(Files.OldTexts, View(Files.OldTextName));
  CreateDataFile(Files.NewTexts, View(Files.NewTextName), Files.OldTexts);
  SeekDataFile(Files.NewHeaders, 0);
  SeekDataFile(Files.NewTexts, 0);
}

// The users are rewritten in place after the swap. A file-size limit can cut
// a write short partway through a record and leave a user half rewritten, so
// the last user's bytes are first written back exactly as they are: a limit
// that stops that write stops it on bytes that do not change, and the run
// ends before anything else has changed. Every later write lies below it.
void ProveUsersRewritable() {
  if (UserCount < 1) return;
  RecordImage image;
  ReadRecordImage(Files.Users, UserCount, UserRecordSize, image);
  WriteRecordImage(Files.Users, UserCount, UserRecordSize, image);
}

void LoadLastReadTable() {
  Files.Users = DataFile{};
  OpenDataFile(Files.Users, View(Files.UserName));
  UserCount = ReadRecordCount(Files.Users);
  GuardRecordCount(Files.Users, UserRecordSize);
  // Each user is read whole, as ReadUserRecord reads it, but only the
  // LastReadMessage field is taken out of the record.
  RecordImage image;
  for (int i = 1; i <= UserCount; ++i) {
    ReadRecordImage(Files.Users, static_cast<int16_t>(i), UserRecordSize, image);
    LastReadTable[i] = LastReadOf(image);
  }
  ProveUsersRewritable();
  CloseDataFile(Files.Users);
}

bool IsText(const Text& text, char letter) { return text.Length == 1 && text.Chars[0] == letter; }

PackReason MessageDecision(const MessageHeader& header, int16_t day) {
  if (IsText(header.Status, 'D')) return PackReason::Deleted;
  if (day < CutoffDay) return PackReason::Expired;
  if (KillPrivate && IsText(header.Status, 'P') && IsText(header.HeaderFlag, 'Y')) return PackReason::PrivateFlagged;
  return PackReason::Kept;
}

// A block with a negative offset, or ending before it starts, cannot be
// read: the run stops before anything of this message is written.
void CopyMessage() {
  if (CurrentHeader.TextStart < 0 || CurrentHeader.TextEnd < CurrentHeader.TextStart)
    RunTimeError(CodeReadPastEnd);
  ++NewMessageCount;
  int32_t position = DataFileSize(Files.NewTexts);
  CopyMessageText(Files.OldTexts, Files.NewTexts, CurrentHeader, Buffer, position);
  WriteMessageHeader(Files.NewHeaders, CurrentHeader, NewMessageCount);
}

void KeepOrDropMessage(int16_t n) {
  ReadMessageHeader(Files.OldHeaders, CurrentHeader, n);
  int16_t day = DateToDayNumber(View(CurrentHeader.MessageDate));
  if (Reported(n, MessageDecision(CurrentHeader, day), CurrentHeader) == PackReason::Kept) CopyMessage();
}

// Notes where users who read up to old message n now stand.
void RemapLastRead(int16_t n) { NewNumberOf[n] = NewMessageCount; }

// Moves every entry that names an old message to its new number. Entries
// that name no old message (0, negative, above OldMessageCount) stay.
void ApplyRemap() {
  for (int i = 1; i <= UserCount; ++i) {
    int32_t old = LastReadTable[i];
    if (old >= 1 && old <= OldMessageCount) LastReadTable[i] = NewNumberOf[old];
  }
}

void PackMessages() {
  for (int n = 1; n <= OldMessageCount; ++n) {
    KeepOrDropMessage(static_cast<int16_t>(n));
    RemapLastRead(static_cast<int16_t>(n));
  }
  ApplyRemap();
}

// The swap stops at the first step that fails, with that step's code. Both
// new files reach stable storage, names included, before the first old file
// is deleted, and each delete reaches the disk before the next step: a file
// system that does not write its entry changes in order could otherwise
// lose the new names, keep an old header file without its texts, or put the
// new header file under its old name beside the old text file.
void SwapInNewFiles() {
  FlushDataFile(Files.NewHeaders);
  CheckIo();
  FlushDataFile(Files.NewTexts);
  CheckIo();
  CloseDataFile(Files.OldHeaders);
  CheckIo();
  CloseDataFile(Files.NewHeaders);
  CheckIo();
  CloseDataFile(Files.OldTexts);
  CheckIo();
  CloseDataFile(Files.NewTexts);
  CheckIo();
  FlushDataDirectory(View(Files.NewHeaderName));
  CheckIo();
  DeleteDataFile(View(Files.OldHeaderName));
  CheckIo();
  FlushDataDirectory(View(Files.OldHeaderName));
  CheckIo();
  DeleteDataFile(View(Files.OldTextName));
  CheckIo();
  FlushDataDirectory(View(Files.OldTextName));
  CheckIo();
  RenameDataFile(View(Files.NewHeaderName), View(Files.OldHeaderName));
  CheckIo();
  RenameDataFile(View(Files.NewTextName), View(Files.OldTextName));
  CheckIo();
  FlushDataDirectory(View(Files.OldTextName));
  CheckIo();
}

void StoreLastReadTable() {
  Files.Users = DataFile{};
  OpenDataFile(Files.Users, View(Files.UserName));
  SeekDataFile(Files.Users, 0);
  for (int i = 1; i <= UserCount; ++i) {
    ReadUserRecord(Files.Users, CurrentUser, static_cast<int16_t>(i));
    CurrentUser.LastReadMessage = IntToText(LastReadTable[i]);
    WriteUserRecord(Files.Users, CurrentUser, static_cast<int16_t>(i));
  }
  // The rewritten users must reach the disk: a failed flush or close is
  // reported, not passed over.
  FlushDataFile(Files.Users);
  CheckIo();
  CloseDataFile(Files.Users);
  CheckIo();
}

// What a look at a file found: 0 when it is there, 2, 3 or 15 when it is
// not (nor its directory, nor its drive), or the code the look failed with
// (5 for a name in two spellings). The look opens and closes the file and
// leaves the pending code as it was.
int16_t CodeOfLookAt(const PathName& name) {
  const int16_t pending = PendingIoError;
  PendingIoError = 0;
  DataFile file;
  OpenDataFile(file, View(name));
  if (PendingIoError == 0) CloseDataFile(file);
  const int16_t code = PendingIoError;
  PendingIoError = pending;
  return code;
}

bool IsMissingCode(int16_t code) {
  return code == CodeFileNotFound || code == CodePathNotFound || code == CodeInvalidDrive;
}

// A look that says neither "there" nor "not there" (a name in two
// spellings, a refusal, a failing disk) stops the run with its code before
// anything changes. True when the file is there.
bool FileIsThere(const PathName& name) {
  const int16_t code = CodeOfLookAt(name);
  if (code != 0 && !IsMissingCode(code)) RunTimeError(code);
  return code == 0;
}

// The new pair is made under the work names, which are created or emptied
// next. A run stopped during the swap leaves the packed pair under those
// names with an old file already gone: then the work files are the only
// copy of the message base, and the run stops (5) with nothing changed.
// With both old files there, work files are leftovers of a run that stopped
// before the swap; with neither work file there, the pack goes its usual way.
void GuardWorkFilesOfAStoppedSwap() {
  if (FileIsThere(Files.OldHeaderName) && FileIsThere(Files.OldTextName)) return;
  if (FileIsThere(Files.NewHeaderName) || FileIsThere(Files.NewTextName)) RunTimeError(CodeAccessDenied);
}

}  // namespace

void PackMessageBase() {
  Files = MessagePackFiles{};
  NameFiles();
  GuardWorkFilesOfAStoppedSwap();
  // The user file is looked at too before anything is made: a refused one
  // (a link, a FIFO) stops the run here; a missing one goes on to its 103.
  FileIsThere(Files.UserName);
  OpenMessageFiles();
  OldMessageCount = ReadRecordCount(Files.OldHeaders);
  GuardRecordCount(Files.OldHeaders, MessageHeaderSize);
  NewMessageCount = 0;
  LoadLastReadTable();
  PackMessages();
  WriteRecordCount(Files.NewHeaders, NewMessageCount);
  SwapInNewFiles();
  StoreLastReadTable();
}
