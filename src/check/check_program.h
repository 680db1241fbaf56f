// kestrum-check: a dry run of a pack. The job runs unchanged over the overlay
// volume, which reads the real files and keeps every change to itself, and the
// report tells what the pack would do; the exit code is the one kestrum with
// the same parameters would end with.
#pragma once

#include <span>
#include <string>

#include "check/check_report.h"
#include "driver/dash_words.h"
#include "platform/os/volume.h"

// The whole program over base (the real volume in kestrum-check): its own
// "--" options taken out, the parameters walked as kestrum walks them, one
// dry run (or one of each job) and the report on base's console. Returns the
// exit code.
int RunCheck(int argc, const char* const* argv, const Volume& base);

// The check's own "--" words, besides the ones both programs take; a row
// without words of its own (Says empty) is the tests' own and not shown.
std::span<const DashWordRow> CheckOwnWords();

// One dry run of job over base with the run's settings as they stand: the
// job runs on the namespace over the overlay volume over base. The overlay
// keeps the run's files until the next dry run, for read-outs with
// OverlayListDirectory and OverlayReadFile.
// healAlone: the run of kestrum --heal instead (job Usage): the heal of a
// stopped run and no job. help: kestrum --help, whose usage screen adds
// this host's part.
DryRun RunDry(JobChoice job, const Volume& base, bool keepAll, bool healAlone = false, bool help = false);

// The outcome in a form a test compares with a real run: the exit code, the
// screen's bytes in hexadecimal, the data directory's host path and each of
// its entries: a directory, or a file with its size and the FNV-1a hash of
// its bytes ("same" for a file whose bytes the run did not change).
std::string OutcomeText(const DryRun& run);
