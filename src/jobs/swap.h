// Putting a job's new files in place.
//
// Every job looks at its data files and at every work name before it makes
// or empties a file (jobs/looks_before_making.h), writes each new file whole
// under its work name, and then hands the set over to PutNewFilesInPlace:
//  - a set of one file (U, F, B, D): the new file is flushed and put over the
//    live name in one atomic replace, and the directory flushed. A stop
//    before the replace leaves the old file live and the work file a
//    leftover, after it the new one; no state needs a record.
//  - M's set of three: each new file is flushed; the record of the run
//    (records/run_record.h) is written and flushed with the directory; every
//    old file of the set is deleted and the directory flushed; each new file
//    takes its live name, spelt as it was found, and the directory is
//    flushed; the record goes. The set is never live as a mix of old and new
//    files, and from the record on the next run finishes the swap
//    (jobs/heal.h).
// There is one place just before the swap, for every set: the new files
// (and M's record) are on the disk, nothing is replaced or deleted yet, and
// every old file's size and CRC-32C as the pack read it is at hand
// (OldFilesAsRead), taken from the pack's own reads.
#pragma once

#include <string_view>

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
