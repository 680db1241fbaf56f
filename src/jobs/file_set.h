// Putting a job's new files in place, and finishing a pack that stopped.
//
// Every job writes each new file whole under its work name and then hands
// the set over to PutNewFilesInPlace, which takes the steps every job shares:
// flush each new file; write the record of the run (records/run_record.h),
// flush it and the directory; swap (each old file deleted, each work file
// renamed to the live name), flush the directory; remove the record, flush
// the directory. Before the record is on the disk a stop leaves the old files
// live and the work files as leftovers that the next run empties; after it,
// the record decides what the next run does.
//
// HealStoppedRun runs first in every run of a job, under the lock: a record
// left by a stopped run (of any job) is finished forward when every new
// content is there, undone when a new content is gone but every old one is
// there, and otherwise nothing is changed and the run stops with 5, naming
// each file and what it holds. Each of its steps is flushed and can be taken
// again, so a stop during the heal is healed by the next run.
#pragma once

#include <cstdint>

#include "records/record_file.h"
#include "records/run_record.h"

// One member of the set as the job hands it over: the old file and the new
// one (under its work name, written whole), both open. Both are closed here.
struct NewFileInHand {
  FileRole Role;
  DataFile* Old;
  DataFile* New;
};

// Steps: flush, record, swap, clean up. Each failure stops the program with
// its code (the record then tells the next run what to do).
void PutNewFilesInPlace(char job, NewFileInHand* files, int count);

// What a name of the set held when the heal looked.
enum class NameHolds : uint8_t { Nothing, OldContent, NewContent, BothContents, Other };

enum class HealOutcome : uint8_t {
  NoRecord,       // nothing to do
  TornRecord,     // a record cut short or torn: removed, its work files are leftovers
  Forward,        // the stopped run was finished
  Back,           // the old files were put back
  Stopped,        // nothing changed: a person must look (5)
  UnknownFormat,  // a record of another version: nothing changed (5)
};

// What the heal of this run found and did, for the dry run's report.
struct HealNote {
  HealOutcome Outcome = HealOutcome::NoRecord;
  char Job = 0;
  int Count = 0;
  NameHolds Live[RunRecordMaxFiles] = {};
  NameHolds Work[RunRecordMaxFiles] = {};
  RunRecordFile Files[RunRecordMaxFiles];
};
extern HealNote LastHeal;

void HealStoppedRun();

// True when an older version's work file OLD44.DAT is in the data
// directory; a look that can tell neither stops the run with its code.
bool OlderVersionsWorkFileIsThere();

// Words for what a name holds ("its old content", ...).
const char* WordsFor(NameHolds holds);
