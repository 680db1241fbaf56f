// The swap: how a job's set of files (records/run_record.h's FileSet) goes
// from old to new, as one value with a phase, kept the way a database's
// pager keeps its journal.
//
//   begin   the looks at every live and work name of the set, judged once
//           (swap/set_judgement.h): a name that is no plain file, a name in
//           two spellings or a work file that may be the only copy stops
//           the run before anything is made; then every old file of the set
//           is opened for reading, once for the whole run, and looked at
//           (its first look). A job reads its old files only through these.
//           Each old file is then held off other processes on that one
//           handle (the host's HoldOff): a lease where the host gives one,
//           else a look at who holds it open. A file another process holds
//           open stops the run with 75 before anything is made.
//   watch   while a lease is held, another process's open of the file waits
//           for this run to let go. The run asks between records (a watch
//           on every read of a leased old file) and before each step of
//           commit up to the swap's first delete or replace: an open heard
//           undoes the run and stops it with 75. One heard during the swap
//           waits until the swap is done. Leased old files stay open until
//           the swap's last rename or delete (closing one gives its lease
//           up); the others are closed before the swap, as Windows needs.
//   space   the room on the disk, before the first file is made.
//   making  each new file made anew under its work name: a plain leftover
//           there is unlinked first (whoever owns it), and the file is
//           made by an exclusive create that follows no link, so nothing
//           is ever written through a link or a second name.
//   commit  every new file flushed; M's set of three: the record of the run
//           written and flushed with the directory; each old file held
//           against its first look (a BBS write since stops the run with
//           75); then the swap itself, and the record's removal.
//   undo    a stop before the swap's first delete or replace leaves the
//           live files and any record as the run found them and no work
//           file (a leftover the run removed stays removed). From the
//           first delete on, the record tells the next run to finish.
//   recover the heal of a stopped run (swap/heal.h) finishes forward with
//           the same steps as commit (FinishForward).
//
// A set of one file (U, F, B, D) needs no record: one atomic replace puts
// its new file in place, and the directory is flushed after it. M's packed
// header and text files end under their catalogue names; its user file
// keeps its spelling.
#pragma once

#include <cstdint>
#include <source_location>
#include <string_view>

#include "swap/generations.h"
#include "platform/host.h"
#include "records/content_tally.h"
#include "records/record_file.h"
#include "swap/set_judgement.h"
#include "records/run_record.h"

enum class SwapPhase : uint8_t {
  Idle,          // no set taken
  Looked,        // names judged, old files open and looked at
  SpaceChecked,  // the new files fit
  Making,        // a new file (or a leftover's removal) is under way
  Recorded,      // M: the record of the run may be on the disk
  Swapping,      // the first delete or replace was asked for: the next run finishes
  Done,
};

// An old file of the set: open for reading from the looks until the check
// before the swap, or not open (OpenCode: the open's code).
struct OldFileOfSet {
  DataFile File;
  ContentTally Read;
  int16_t OpenCode = 0;
  bool Looked = false;  // FirstLook taken
  HostFileIdentity FirstLook;
  HostHold Hold;  // how other processes are held off it
};

struct NewFileOfSet {
  DataFile File;
  ContentTally Written;
  bool Made = false;  // made by this run under its work name
};

// The swap's state for one run: the frame that runs a job holds it and
// hands it to every step.
struct SetSwap {
  const FileSet* Set = nullptr;
  SwapPhase Phase = SwapPhase::Idle;
  char FoundNames[RunRecordMaxFiles][RunRecordNameBytes + 1] = {};  // each live name as found spelt
  OldFileOfSet Old[RunRecordMaxFiles];
  NewFileOfSet New[RunRecordMaxFiles];
  bool RecordMade = false;
  GenerationUnderWay Generation;  // the old files kept (swap/generations.h)
  ReadWatch Watch;  // asked before every read of a leased old file
};

// --- begin ---

// Judges the set's names and opens its old files. Stops the run (with a
// line that says why) where the set may not be packed.
void BeginSwap(SetSwap& swap, char job);

// The old file in that role, for the job to read: its open's failure is
// left pending as the open itself would leave it.
DataFile& TakeOldFile(SetSwap& swap, FileRole role);
// The same, the open's code left to the job (OpenCodeOf).
DataFile& OldFileOf(SetSwap& swap, FileRole role);
// The code the open of the old file in that role gave (0: open).
int16_t OpenCodeOf(const SetSwap& swap, FileRole role);

// True when an older version's work file OLD44.DAT is in the data
// directory; a look that can tell neither stops the run with its code.
bool OlderVersionsWorkFileIsThere();

// The stops a job's looks make on its old files, each with its line: an
// older version's work file beside U, B or D (5), and an old file whose
// open was refused (its code: the account running may not write it).
[[noreturn]] void StopForOlderVersionsWorkFile(std::source_location where = std::source_location::current());
[[noreturn]] void StopForRefusedOpen(const SetSwap& swap, FileRole role,
                                     std::source_location where = std::source_location::current());

// --- space ---

// The new files, counted at the old files' sizes from their first looks,
// each rounded up to the file system's block, the record where the set
// needs one and a margin, against the room an unprivileged user has. Too
// little: a line and 101, nothing made.
void CheckSpaceForSwap(SetSwap& swap);

// --- making ---

// The new file in that role, made anew under its work name with its old
// file's access (see above). A failure stops the run with its code.
DataFile& MakeNewFile(SetSwap& swap, FileRole role);

// --- watch ---

// Stops the run (undone first, 75) where another process asked to open a
// leased old file of the set; nothing where none did.
void StopWhereAnOldFileWasOpened(SetSwap& swap);

// --- commit ---

// A pack whose every new file equals its old file (a set keeping
// generations) swaps nothing in, keeps no generation and prunes none: the
// run's result says ReplacedNothing, and the frame shows this line after
// the job's own.
constexpr std::string_view NothingReplacedLine =
    "The pack changes no byte: no file was replaced and no generation kept.";

void CommitSwap(SetSwap& swap);

// --- put back (--undo) ---

// A generation's files put back in the set's place, as a swap whose new
// files are those files: the live set (each file's content in live) held
// against its first looks (a write since stops the run with 75, nothing
// changed) and kept as a generation in turn; then each kept file (content
// in kept, at keptPaths) moved in by rename, never copied or linked. A set
// of one file: the kept file replaces the live one in one atomic step,
// under the name as the pack found it (keptNames). M: each kept file moved
// to its work name (moved back on a stop before the record is whole), then
// the record and the swap's own steps (FinishForward), so a stop from the
// first delete on is finished by the next run's heal.
void PutKeptFilesBack(SetSwap& swap, const FileContent* live, const FileContent* kept, const PathName* keptPaths,
                      const char (*keptNames)[RunRecordNameBytes + 1]);

// --- undo ---

// Called on any stop of the job, before the stop goes on: what this run
// made goes where the swap had not begun (best effort: a failure leaves a
// leftover for the next run, never a live file touched). Closes every file
// of the set.
void UndoStoppedSwap(SetSwap& swap) noexcept;

// --- the steps commit and the heal share ---

// What each member of a recorded set holds when the swap is finished forward.
struct ForwardMember {
  bool LiveIsNew = false;     // the live name holds the new content already
  bool LiveThere = false;     // the live name holds a file (the old one)
  bool WorkThere = false;     // the work name holds a file
  bool GiveAccess = false;    // the work file takes Access before its rename
  HostFileIdentity Access;
};

// How a failed step is met: commit stops with the step's code, the heal
// tells what each name holds first.
using StepCheck = void (*)(const char* step);

// Every old file of the set goes (the directory flushed), then each new one
// takes its name (the directory flushed), then the record goes (flushed).
void FinishForward(const RunRecord& record, const ForwardMember* members, StepCheck check);

// The name a member's new file takes: the catalogue's for M's header and
// text files and every one-file set, the name as found for M's user file.
std::string_view TargetName(const RunRecordFile& file);

// Makes the file name of the data directory anew, open, with the access of
// model (when open): a plain file at the name (a leftover, whoever owns it,
// however many names it has) is unlinked first, and the file is made by an
// exclusive create that follows no link. A folder, a link or a FIFO at the
// name, or a leftover that cannot be removed, stops the run (5) with a line
// naming it; another failure stops it with its code.
void MakeAnew(DataFile& file, std::string_view name, const DataFile& model);

// Notes the work files (each a member whose live file is missing, with its
// look) in the record's place, says so for each and stops with 5.
[[noreturn]] void NoteOnlyCopiesAndStop(const SetMember* const* members, const NameLook* const* works, int count);

// The record of a run written with the access of model (open) and flushed
// with the directory; the record name is made anew as a work name is.
void WriteRecord(const RunRecord& record, const DataFile& model);
