// M: packs the message base. The surviving messages of HEADER44.DAT are
// renumbered 1, 2, 3 in their old order and their text blocks from MSG44.DAT
// are packed back to back into a new text file; the new pair is built as
// HEADER.DAT and MSG.DAT and then takes the old names. Every user's
// LastReadMessage in USER44.DAT is then moved to the same place in the new
// numbering.
//
// A message is dropped when it is dated before CutoffDay, when its Status is
// "D", or, with KillPrivate, when its Status is "P" and its HeaderFlag "Y".
// With --max-messages=N, where more than N messages survive that, the oldest
// of them (the lowest numbers) are dropped too until N remain; users who had
// read up to one of them move as for any dropped message.
//
// The counts of the old header file and the user file, every user, and
// every header the pack will read (its date, and its block when it
// survives) are looked at before anything is made, so damaged input stops
// the run with the tree as it was. The new header file, the new text file and the new user
// file are written whole under their work names and put in place together
// with the steps every job shares (swap/swap.h): the old base and the
// user file stay untouched until the record of the run is on the disk, and
// from then on the next run finishes the swap if this one stops.
#include <cstdint>
#include <cstring>

#include "run/job_settings.h"
#include "jobs/expiry_guard.h"
#include "jobs/jobs.h"
#include "swap/space.h"
#include "run/run.h"
#include "run/run_result.h"
#include "swap/swap.h"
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

// Working storage of the job, fixed in size. The files are the swap's: it
// opens the old ones and makes the new ones.
struct MessagePackFiles {
  DataFile* OldHeaders = nullptr;
  DataFile* NewHeaders = nullptr;
  DataFile* OldTexts = nullptr;
  DataFile* NewTexts = nullptr;
  DataFile* Users = nullptr;
  DataFile* NewUsers = nullptr;
};

MessagePackFiles Files;
MessageHeader CurrentHeader;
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

// With --max-messages: the survivors the limit drops, the oldest first
// (counted by the looks before anything is made); 0 without a limit.
int32_t OverLimit = 0;

// The live messages' dates, for the guard against expiring every one.
DatedTally Dated;

// The old pair (opened by the swap) and its count looked at before
// anything is made: a missing header file stops the run at the count (103),
// a missing text file there with the open's code (2).
void LookAtOldMessageFiles(SetSwap& swap) {
  Files.OldHeaders = &TakeOldFile(swap, FileRole::Data);
  Files.OldTexts = &TakeOldFile(swap, FileRole::DataText);
  OldMessageCount = ReadRecordCount(*Files.OldHeaders);
  GuardRecordCount(*Files.OldHeaders, MessageHeaderSize);
}

void CreateNewMessageFiles(SetSwap& swap) {
  Files.NewHeaders = &MakeNewFile(swap, FileRole::Data);
  Files.NewTexts = &MakeNewFile(swap, FileRole::DataText);
}

// Loads the last-read table; the user file stays open for the new one to
// be made from it.
void LoadLastReadTable(SetSwap& swap) {
  Files.Users = &TakeOldFile(swap, FileRole::Users);
  UserCount = ReadRecordCount(*Files.Users);
  GuardRecordCount(*Files.Users, UserRecordSize);
  // Each user is read whole, as ReadUserRecord reads it, but only the
  // LastReadMessage field is taken out of the record.
  RecordImage image;
  for (int i = 1; i <= UserCount; ++i) {
    ReadRecordImage(*Files.Users, static_cast<int16_t>(i), UserRecordSize, image);
    LastReadTable[i] = LastReadOf(image);
  }
}

bool IsText(const Text& text, char letter) { return text.Length == 1 && text.Chars[0] == letter; }

PackReason MessageDecision(const MessageHeader& header, int16_t day) {
  if (IsText(header.Status, 'D')) return PackReason::Deleted;
  if (day < Settings.CutoffDay) return PackReason::Expired;
  if (Settings.KillPrivate && IsText(header.Status, 'P') && IsText(header.HeaderFlag, 'Y')) return PackReason::PrivateFlagged;
  return PackReason::Kept;
}

// The decision with the limit on the number of messages: the first
// OverLimit messages that survive the other rules are dropped. survivors:
// the messages that survived the other rules so far, 0 before the first.
PackReason DecisionWithLimit(const MessageHeader& header, int16_t day, int32_t& survivors) {
  const PackReason reason = MessageDecision(header, day);
  if (reason != PackReason::Kept) return reason;
  return survivors++ < OverLimit ? PackReason::OverLimit : PackReason::Kept;
}

// A block with a negative offset, or ending before it starts, cannot be
// read: the run stops before anything of this message is written.
void CopyMessage() {
  if (CurrentHeader.TextStart < 0 || CurrentHeader.TextEnd < CurrentHeader.TextStart)
    RunTimeError(CodeReadPastEnd);
  ++NewMessageCount;
  int32_t position = DataFileSize(*Files.NewTexts);
  CopyMessageText(*Files.OldTexts, *Files.NewTexts, CurrentHeader, Buffer, position);
  WriteMessageHeader(*Files.NewHeaders, CurrentHeader, NewMessageCount);
}

void KeepOrDropMessage(int16_t n, int32_t& survivors) {
  ReadMessageHeader(*Files.OldHeaders, CurrentHeader, n);
  int16_t day = DateToDayNumber(View(CurrentHeader.MessageDate));
  if (Reported(n, DecisionWithLimit(CurrentHeader, day, survivors), CurrentHeader) == PackReason::Kept) CopyMessage();
}

// With a limit, the messages that survive the other rules are counted first
// (their headers read and dated as the pack will), to know how many of the
// oldest the limit drops.
void CountOverLimit() {
  OverLimit = 0;
  if (Settings.MaxMessages <= 0) return;
  int32_t survivors = 0;
  for (int n = 1; n <= OldMessageCount; ++n) {
    ReadMessageHeader(*Files.OldHeaders, CurrentHeader, static_cast<int16_t>(n));
    const int16_t day = DateToDayNumber(View(CurrentHeader.MessageDate));
    if (MessageDecision(CurrentHeader, day) == PackReason::Kept) ++survivors;
  }
  if (survivors > Settings.MaxMessages) OverLimit = survivors - Settings.MaxMessages;
}

// Reads every header the pack will read and takes each one's date, in the
// pack's order, and holds each surviving block against the old text file
// and the new one's offsets as the copy will, so that whatever would stop
// the pack partway over damaged input (a header past the file's end: 100, a
// month of 14 or more: 201, a block that cannot be read or would not fit:
// 100 or 101) stops the program here instead, before anything is made. The
// blocks themselves are not read. The dates of the live messages are
// tallied for the guard against expiring them all.
void LookAtEveryMessageAsThePackWill() {
  const int32_t oldTextSize = DataFileSize(*Files.OldTexts);
  CheckIo();
  CountOverLimit();
  Dated = DatedTally{};
  // Where the next surviving block will go in the new text file.
  int32_t position = 0;
  int32_t survivors = 0;
  int64_t kept = 0;
  for (int n = 1; n <= OldMessageCount; ++n) {
    ReadMessageHeader(*Files.OldHeaders, CurrentHeader, static_cast<int16_t>(n));
    const int16_t day = DateToDayNumber(View(CurrentHeader.MessageDate));
    if (!IsText(CurrentHeader.Status, 'D')) TallyDate(Dated, View(CurrentHeader.MessageDate), day);
    if (DecisionWithLimit(CurrentHeader, day, survivors) != PackReason::Kept) continue;
    position += LookAtMessageText(*Files.OldTexts, CurrentHeader, oldTextSize, position, Buffer);
    ++kept;
  }
  // What the new files will take, for the space check: the count and the
  // kept headers, the kept blocks back to back, and the user file as it is.
  NoteNewSizeFromLooks(FileRole::Data, (kept + 1) * MessageHeaderSize);
  NoteNewSizeFromLooks(FileRole::DataText, position);
  NoteNewSizeFromLooks(FileRole::Users, DataFileSize(*Files.Users));
  CheckIo();
}

// Notes where users who read up to old message n now stand.
void RemapLastRead(int16_t n) { NewNumberOf[n] = NewMessageCount; }

// Moves every entry that names an old message to its new number. Entries
// that name no old message (0, negative, above OldMessageCount) stay. The
// run's result counts the users whose number changes.
void ApplyRemap() {
  ThisRun().Result.LastReadMoved = 0;
  for (int i = 1; i <= UserCount; ++i) {
    int32_t old = LastReadTable[i];
    if (old >= 1 && old <= OldMessageCount) LastReadTable[i] = NewNumberOf[old];
    if (LastReadTable[i] != old) ++ThisRun().Result.LastReadMoved;
  }
}

void PackMessages() {
  int32_t survivors = 0;
  for (int n = 1; n <= OldMessageCount; ++n) {
    KeepOrDropMessage(static_cast<int16_t>(n), survivors);
    RemapLastRead(static_cast<int16_t>(n));
  }
  ApplyRemap();
}

// Copies bytes first to end - 1 of the old user file to the same place in
// the new one, as they are.
void CopyUserBytes(int32_t first, int32_t end) {
  static uint8_t chunk[1 << 16];
  for (int32_t at = first; at < end;) {
    const int32_t want = end - at < static_cast<int32_t>(sizeof chunk) ? end - at : static_cast<int32_t>(sizeof chunk);
    SeekDataFile(*Files.Users, at);
    ReadDataBytes(*Files.Users, chunk, want);
    CheckIo();
    SeekDataFile(*Files.NewUsers, at);
    WriteDataBytes(*Files.NewUsers, chunk, want);
    CheckIo();
    at += want;
  }
}

// The new user file, whole under its work name: record 0 and whatever lies
// past the counted users as they are, and users 1 to UserCount with their
// new last-read numbers, each written as every user is (zero bytes inside
// fields closed up, columns 192-255 zero), the same bytes as a read of the
// user, its new number set, and a write.
void WriteNewUserFile(SetSwap& swap) {
  Files.NewUsers = &MakeNewFile(swap, FileRole::Users);
  const int32_t size = DataFileSize(*Files.Users);
  CheckIo();
  if (UserCount < 1) {
    CopyUserBytes(0, size);
    return;
  }
  // Every counted user was read whole when the table was loaded, so the
  // file reaches past the last of them.
  const int32_t usersEnd = (static_cast<int32_t>(UserCount) + 1) * UserRecordSize;
  CopyUserBytes(0, UserRecordSize);
  UserImage user;
  for (int i = 1; i <= UserCount; ++i) {
    ReadRecordImage(*Files.Users, static_cast<int16_t>(i), UserRecordSize, user.Image);
    std::memset(user.Image.Bytes + LastReadColumn - 1, 0, LastReadWidth);
    PackField(IntToText(LastReadTable[i]), LastReadColumn, LastReadWidth, user.Image);
    WriteUserImage(*Files.NewUsers, user, static_cast<int16_t>(i));
  }
  CopyUserBytes(usersEnd, size);
}

// A look that says neither "there" nor "not there" (a name in two
// spellings, a refusal, a failing disk) stops the run with its code before
// anything changes.
void LookAtUserFileOf(SetSwap& swap) {
  const int16_t code = OpenCodeOf(swap, FileRole::Users);
  if (code == CodeAccessDenied) StopForRefusedOpen(swap, FileRole::Users);
  if (code != 0 && !IsMissingCode(code)) RunTimeError(code);
}

}  // namespace

void LookAtMessageBase(SetSwap& swap) {
  Files = MessagePackFiles{};
  // A refused user file (a link, a FIFO) stops the run here, a missing one
  // goes on to its 103.
  LookAtUserFileOf(swap);
  LookAtOldMessageFiles(swap);
  NewMessageCount = 0;
  LoadLastReadTable(swap);
  LookAtEveryMessageAsThePackWill();
  StopWhereEveryDatedRecordWouldExpire(swap, Dated, DatedWords{"messages", "the newest is dated"});
}

void PackMessageBase(SetSwap& swap) {
  CreateNewMessageFiles(swap);
  PackMessages();
  WriteRecordCount(*Files.NewHeaders, NewMessageCount);
  WriteNewUserFile(swap);
}
