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

#include "jobs/run_result.h"

// What the heal of this run found and did: the run's result's
// (jobs/run_result.h), where its types are.
extern HealNote& LastHeal;  // TheRun.Heal

void HealStoppedRun();

// Words for what a name holds ("its old content", ...).
const char* WordsFor(NameHolds holds);
