// What a job looks at before it makes or empties a file of its set: every
// live name and work name (LookBeforeMaking), each old file's first look as
// the pack opens it, and the room on the disk (CheckSpaceBeforeMaking); and
// the work files a run made, removed when it stops before its swap begins.
// The swap (jobs/swap.h) holds each old file against its first look and
// takes the work files over from here.
#pragma once

#include <string_view>

#include "platform/host.h"
#include "records/record_file.h"
#include "records/run_record.h"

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

// The first look taken at the member at index of the set; nullptr where the
// set is not the one looked at or that file had no look.
const HostFileIdentity* FirstLookAt(const FileSet* set, int index);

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

// The swap takes the work files over: from here a stop leaves them where
// they are (to the record, or in their place).
void HandTheWorkFilesToTheSwap();
// The work files of the set go at once (best effort), as
// RemoveTheFilesThisRunMade removes them.
void RemoveTheWorkFilesOf(const FileSet* set);

// The live name of a member of the job's set as LookBeforeMaking found it
// spelt (the catalogue's spelling for a file not there).
std::string_view LiveNameAsFound(FileRole role);

// True when an older version's work file OLD44.DAT is in the data
// directory; a look that can tell neither stops the run with its code.
bool OlderVersionsWorkFileIsThere();
