// Finishing a pack that stopped, and the sets' names judged at a run's start.
//
// HealStoppedRun runs first in every run of a job and in --heal, under the
// lock: a record left by a stopped run (of any job; older versions
// recorded U, F, B and D too) is finished forward when every new content is
// there, undone when a new content is gone but every old one is there, and
// otherwise nothing is changed and the run stops with 5, naming each file
// and what it holds. Each of its steps is flushed and can be taken again, so
// a stop during the heal is healed by the next run; a heal that fails part
// way says how far it got. Forward, it takes the swap's own steps
// (swap/swap.h's FinishForward).
//
// A note of only copies in the record's place stops every run (5) while a
// file it names is there, and is dropped, with a line, once none is. --heal
// then judges every set (swap/set_judgement.h): a work file whose live file
// is missing is noted and stops it with 5 (starting the BBS would make a new
// live file beside the only copy); a name that only stops a pack (a folder,
// two spellings) gets a line, and --heal ends 0.
#pragma once

#include "run/run_result.h"
#include "swap/set_judgement.h"

// What the heal of this run found and did: the run's result's
// (run/run_result.h), where its types are.

// everySet: --heal (every set judged here); a job judges its own set as it
// begins (swap/swap.h).
void HealStoppedRun(bool everySet);

// Words for what a name holds ("its old content", ...).
const char* WordsFor(NameHolds holds);
