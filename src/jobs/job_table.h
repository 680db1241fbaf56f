// The jobs, one row each: the letter that names it, where it stands when a
// job parameter holds more than one letter, its name in words, the options
// it takes and the procedure that packs. The command line, the usage screen,
// the dry run's words, the JSON report and the dry run of every job read
// them here; the files a job's set holds are the catalogue's rows
// (records/catalogue.h). A new job is one more row here and its rows there.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "run/job_settings.h"

struct SetSwap;

// A job, for the code that must single one out (M's last-read numbers, F's
// order); its value is the job's letter. Usage is no job: the usage screen.
enum class JobChoice : char {
  Usage = 0,
  Users = 'U',
  Messages = 'M',
  Files = 'F',
  Bulletins = 'B',
  Doors = 'D',
};

// The job's letter, as the catalogue of data files names the job; 0 for Usage.
constexpr char JobLetter(JobChoice job) { return static_cast<char>(job); }

// How an option parameter sets a job's setting. Each is tested on the
// parameter cut to 100 characters and upper-cased.
enum class OptionKind : uint8_t {
  Switch,    // its marker anywhere in the parameter turns its flag on
  DayCount,  // its marker and then a number of days: the cutoff that many
             // days before today (a count below 0 is kept aside: the run
             // stops on it); no number leaves the cutoff as it is
};

struct JobOption {
  OptionKind Kind;
  std::string_view Marker;  // what the parameter holds: "K", "D:"
  bool JobSettings::*Flag;  // a switch's setting; null for a day count, which
                            // sets CutoffDay (or NegativeDays)
  std::string_view JsonName;  // the key in the JSON report's "options"
  // A switch's value in the JSON report as words, off then on ("name",
  // "date"); empty: true or false. A day count is its number of days.
  std::string_view JsonWords[2];
  // The dry run's words: a switch's when it is off and when it is on; a day
  // count's before and after the number of days.
  std::string_view Words[2];
  // Its line on the usage screen: what is typed ("D:(x)") and what it does.
  std::string_view UsageTyped;
  std::string_view UsageWords;
};

struct JobRow {
  JobChoice Job;
  // A job parameter chooses, of the jobs whose letters it holds, the one
  // with the lowest walk order.
  int8_t WalkOrder;
  std::string_view Words;       // its name in words: "pack the user file"
  std::string_view UsageWords;  // its line on the usage screen; empty: not shown there
  // In the order the dry run and the JSON report tell them. The walk
  // examines as many parameters after the job's as the job takes options.
  std::span<const JobOption> Options;
  // The job's own looks before anything is made (counts, every record read
  // as the pack will read it), over the old files the swap opened; then
  // the pack, which reads them and writes the new files the swap makes.
  void (*Look)(SetSwap& swap);
  void (*Pack)(SetSwap& swap);
  void (*Ended)();  // what the job says once its files are in place; null: nothing
};

// Every job, in the catalogue's order (U, M, F, B, D): the order of the
// usage screen and of the dry run of every job.
std::span<const JobRow> JobRows();

// The row of a job; null for Usage.
const JobRow* RowOfJob(JobChoice job);

// The job a job parameter (upper-cased) chooses: of the jobs whose letter it
// holds, the one first in walk order; Usage when it holds none.
JobChoice JobChosenBy(std::string_view parameter);

// Runs a job's row, every row the same way: the swap begins (the set's names
// judged, its old files opened and looked at), the job looks at its files,
// the space is checked, the job packs, and the swap commits. A stop on the
// way undoes what the run made before its swap began (swap/swap.h).
void RunJobRow(const JobRow& row);

// True when the job takes a day count (its records are dated).
bool CountsDays(JobChoice job);
