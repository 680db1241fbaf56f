// Putting a job's new files in place, and finishing a pack that stopped.
//
// Every job looks at its data files and at every work name before it makes
// or empties a file (LookBeforeMaking), writes each new file whole under its
// work name, and then hands the set over to PutNewFilesInPlace:
//  - a set of one file (U, F, B, D): the new file is flushed and put over the
//    live name in one atomic replace, and the directory flushed. A stop
//    before the replace leaves the old file live and the work file a
//    leftover, after it the new one; no state needs a record.
//  - M's set of three: each new file is flushed; the record of the run
//    (records/run_record.h) is written and flushed with the directory; every
//    old file of the set is deleted and the directory flushed; each new file
//    takes its live name, spelt as it was found, and the directory is
//    flushed; the record goes. The set is never live as a mix of old and new
//    files, and from the record on the next run finishes the swap.
// There is one place just before the swap, for every set: the new files
// (and M's record) are on the disk, nothing is replaced or deleted yet, and
// every old file's size and CRC-32C as the pack read it is at hand
// (OldFilesAsRead), taken from the pack's own reads.
//
// HealStoppedRun runs first in every run of a job, under the lock: a record
// left by a stopped run (of any job; older versions recorded U, F, B and D
// too) is finished forward when every new content is there, undone when a
// new content is gone but every old one is there, and otherwise nothing is
// changed and the run stops with 5, naming each file and what it holds. Each
// of its steps is flushed and can be taken again, so a stop during the heal
// is healed by the next run; a heal that fails part way says how far it
// got.
#pragma once

#include <cstdint>

#include "jobs/run_result.h"
#include "records/content_tally.h"
#include "records/record_file.h"
#include "records/run_record.h"

// One member of the set as the job hands it over: the old file and the new
// one (under its work name, written whole), both open, each with the tally
// of the bytes the pack read from it or wrote to it (the new file's may be
// null where no record is written). Both are closed here.
struct NewFileInHand {
  FileRole Role;
  DataFile* Old;
  DataFile* New;
};

// Looks, before anything is made or emptied, at every live name and work
// name of the job's set: a look that cannot tell (a folder or a refused
// entry at a name) stops the run with its code; a work file whose live file
// is missing may be the only copy: the run stops with 5 and a line naming
// it. Each live name's spelling as found is kept for the swap.
void LookBeforeMaking(char job);

// The first look at an old file of the job's set (its identity through the
// handle), taken just after the pack opened it and before its first read;
// a file that did not open is passed over (the pack stops for it). A look
// that fails stops the run with its code. Just before the swap each old file
// is held against this look, and a file changed since (a BBS node wrote it)
// stops the run with 75 after its work files and record are removed.
void TakeFirstLookAtOldFile(FileRole role, const DataFile& old);

// Space first, before the pack makes its first file: the new files, counted
// at the old files' sizes from their first looks (a pack never makes a file
// larger than the one it packs), each rounded up to the file system's block,
// the record where the job writes one and a margin, against the room an
// unprivileged user has. Too little: a line and 101, nothing made.
void CheckSpaceBeforeMaking(char job);

// A run that stops after CheckSpaceBeforeMaking (the last look before it
// makes a file) and before its swap begins removes the work files of its set
// (best effort: a failure is passed over, and a kill leaves them as leftovers
// for the next run to reuse); a stop before that leaves a leftover as it was.
// Called by the program entry, once the run's files are closed.
void RemoveTheFilesThisRunMade();
// Called as a run begins, before its heal.
void ForgetTheFilesOfTheLastRun();

// The live name of a member of the job's set as LookBeforeMaking found it
// spelt (the catalogue's spelling for a file not there).
std::string_view LiveNameAsFound(FileRole role);

// An old file of the set as the pack read it, just before the swap.
struct OldFileAsRead {
  FileRole Role;
  std::string_view Name;  // the live name as found
  FileContent AsRead;     // size and CRC-32C of the bytes the pack read
};

// Steps: flush, (M: record), swap, clean up. Each failure stops the program
// with its code (M's record then tells the next run what to do).
void PutNewFilesInPlace(char job, NewFileInHand* files, int count);

// The old files as the last PutNewFilesInPlace read them.
int OldFilesAsRead(const OldFileAsRead** files);

// What the heal of this run found and did: the run's result's
// (jobs/run_result.h).
extern HealNote& LastHeal;  // TheRun.Heal

void HealStoppedRun();

// True when an older version's work file OLD44.DAT is in the data
// directory; a look that can tell neither stops the run with its code.
bool OlderVersionsWorkFileIsThere();

// Words for what a name holds ("its old content", ...).
const char* WordsFor(NameHolds holds);
