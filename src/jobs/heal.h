// Finishing a pack that stopped.
//
// HealStoppedRun runs first in every run of a job, under the lock: a record
// left by a stopped run (of any job; older versions recorded U, F, B and D
// too) is finished forward when every new content is there, undone when a
// new content is gone but every old one is there, and otherwise nothing is
// changed and the run stops with 5, naming each file and what it holds. Each
// of its steps is flushed and can be taken again, so a stop during the heal
// is healed by the next run; a heal that fails part way says how far it
// got. The swap that writes the record is in jobs/swap.h.
#pragma once

#include <cstdint>

#include "records/run_record.h"

// What a name of the set held when the heal looked.
enum class NameHolds : uint8_t { Nothing, OldContent, NewContent, BothContents, Other, Unknown };

enum class HealOutcome : uint8_t {
  NoRecord,       // nothing to do
  TornRecord,     // a record cut short or torn: removed, its work files are leftovers
  Forward,        // the stopped run was finished
  Back,           // the old files were put back
  Stopped,        // nothing changed: a person must look (5)
  UnknownFormat,  // a record of another version: nothing changed (5)
  KeptTorn,       // a torn record beside a set not all there: kept, nothing changed (5)
  StoppedPartWay, // a step of the heal failed: what each name holds is told (its code)
};

// What the heal of this run found and did, for the dry run's report.
struct HealNote {
  HealOutcome Outcome = HealOutcome::NoRecord;
  char Job = 0;
  int Count = 0;
  NameHolds Live[RunRecordMaxFiles] = {};
  NameHolds Work[RunRecordMaxFiles] = {};
  RunRecordFile Files[RunRecordMaxFiles];
  const char* Step = "";  // StoppedPartWay: the step that failed
};
extern HealNote LastHeal;

void HealStoppedRun();

// Words for what a name holds ("its old content", ...).
const char* WordsFor(NameHolds holds);
