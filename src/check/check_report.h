// The dry run's findings and the report made of them: plain text for a
// person, lines ended by LF, at most 80 columns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "driver/command_line.h"
#include "swap/heal.h"
#include "run/job_settings.h"
#include "run/pack_report.h"
#include "run/run_result.h"
#include "check/call_notes.h"
#include "stop/run_time_error.h"

// One record the job dropped.
struct DroppedRecord {
  int32_t Number = 0;
  PackReason Reason = PackReason::Kept;
  std::string Label;  // what names it: user, message, file path, list entry
  char Drive = 0;     // F: the drive letter of the path, 0 for none
};

// A file of the data directory before and after the run.
struct FileChange {
  std::string Name;
  bool Before = false, After = false;
  int64_t BytesBefore = 0, BytesAfter = 0;
  int32_t RecordsBefore = -1, RecordsAfter = -1;  // -1: no records to count
  // Names the old file has (hard links) when the pack puts a new file in its
  // place: the other names go on holding the old file. 1 when it is
  // rewritten in place or has no other name.
  uint64_t NamesOfOldFile = 1;
  // False when the new file cannot take the old file's group, which then
  // gets no more than the old file gave everyone else.
  bool GroupKept = true;
};

constexpr int ReasonCount = PackReasonCount;

struct DryRun {
  JobChoice Job = JobChoice::Usage;
  int ExitCode = 0;
  bool Stopped = false;  // ended by a run-time error
  ProgramStop Stop;
  std::string Screen;    // what the job put on the screen, the report included
  std::string DataDirectory;  // as a host path; empty when it cannot be found
  int DirectoryCode = 0;      // why it cannot
  JobSettings Settings;        // the settings the job ran with
  std::vector<OptionText> OptionTexts;  // what the walk made of each parameter after the job's

  // What the job decided, record by record.
  int32_t Examined = 0;
  int32_t ByReason[ReasonCount] = {};
  int32_t LastNumber = 0;       // the record decided last
  int32_t DatedEighties = 0;    // U, M: records with a year 80-99
  std::vector<DroppedRecord> Dropped;  // the first few of each reason, or all with --list
  int32_t MissingOnDrive[26] = {};     // F K: entries not found, by drive letter
  int32_t MissingWithoutDrive = 0;

  std::vector<std::string> NamesBefore;  // the data directory's entries before the run
  std::vector<FileChange> Files;  // the files the run changed
  int32_t UsersMoved = -1;        // M: users whose last-read number moves; -1 unknown
  OverlayCall FirstFailure;
  OverlayCall LastTransfer;
  HealNote Heal;  // what the run found of a stopped run, and did
  RunResult Result;  // what the run told of itself as it went (the JSON's job object)
  // Another account could hold a file of the job's set open: the data
  // directory or a file of the set gives access to more than the running
  // account. Where not, a look that could not see other accounts' open
  // files missed nothing.
  bool OthersCouldHold = true;
};

// True where the run's look for other processes holding the data files
// open could not see other accounts' processes and another account could
// hold a file: the report says so once.
bool HoldersUnseen(const DryRun& run);
// What the check could not see, as the report says it (its lines).
std::string NotSeenReport();

// The call that failed first among failed (every failed call of the run, in
// order), passing over the looks that every run makes and that explain no
// stop when they find nothing: the record of a stopped run, (U, B, D) an
// older version's work file, and the work names of the job's set, looked at
// before the pack makes anything. None (Made false) when no other failed.
OverlayCall FirstFailureToTell(const std::vector<OverlayCall>& failed);

// The report that collects a job's decisions into run (number of names kept
// per reason: every one with keepAll). Put in place with ThisRun().Report.
PackReport DecisionCollector(DryRun& run, bool keepAll);

// What the dry run found that a reader should weigh beyond the counts, and
// how the pack would stop.
enum class FindingKind {
  Warning,      // something in the data or the options to look at before packing
  Explanation,  // why: the cause of the warning or the stop, or one item of it
  Outcome,      // how the pack would stop: the report it would write and its exit code
};

// One finding, whole: kestrum-check --json gives Text as it is among the
// job's warnings; the text report prints it in its place, wrapped to the
// width.
struct Finding {
  FindingKind Kind = FindingKind::Warning;
  std::string Text;
  int Depth = 0;     // the report sets it this many steps of two further in: an item of the line before
  size_t Break = 0;  // the report goes on to a new line after this many characters of Text; 0: none
};

// Every finding of the run, in the order the report prints them: none for
// a run that ends normally without a warning.
std::vector<Finding> DryRunFindings(const DryRun& run);

// The report of one dry run; list adds every dropped record.
// tellUnseen: the report says what it could not see (HoldersUnseen); a
// report of every job says it once, after the last.
std::string DryRunReport(const DryRun& run, bool list, bool tellUnseen = true);

// The report of the dry run of kestrum --heal: what the heal alone would do.
std::string HealDryRunReport(const DryRun& run);

// The job's letter and name in words ("U: pack the user file").
std::string JobWords(JobChoice job);

// Names equal without regard to ASCII case.
bool SameUpperCase(std::string_view a, std::string_view b);

// What a run-time error code means.
const char* CodeMeaning(int code);
