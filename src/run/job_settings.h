// The settings of a run: one value, written by the command driver before the
// job starts and read by the jobs, which take no arguments.
#pragma once

#include <cstdint>
#include <string_view>

#include "run/pack_report.h"
#include "util/text.h"

// How many generations of a set a pack keeps when --keep gives no number,
// and the most it may be given.
constexpr int DefaultGenerationsKept = 1;
constexpr int MostGenerationsKept = 9;

// The number of days a job keeps when no D: option gives one.
constexpr int DefaultDays = 30;

// The most messages --max-messages= may keep: the most records a file holds.
constexpr int MostMessagesKept = 32767;

struct JobSettings {
  PathName DataPath;              // empty (current directory) or ends with "\"; the path parameter whole
  PathName GivenPath;             // the path parameter after its P as the sysop typed it (the lines name it so)
  int16_t CutoffDay = 0;          // records dated before it are expired
  int32_t NegativeDays = 0;       // a day count that read below 0 (U, M), else 0: the run stops with 106
  bool KillPrivate = false;       // M: drop private messages flagged "Y"
  bool SortByDate = false;        // F: sort on FileDate instead of the file name
  bool ReverseSort = false;       // F: descending
  bool KillMissingFiles = false;  // F: drop entries whose file is not found
  int GenerationsKept = DefaultGenerationsKept;  // --keep: the old sets a pack keeps (0: none)
  bool Undo = false;              // --undo: the job's last generation put back instead of a pack
  bool Help = false;              // --help: the usage screen, and the "--" words after it
  bool ExpireAll = false;         // --expire-all (U, M): pack even where every dated record would expire
  int16_t MaxMessages = 0;        // --max-messages=N (M): at most N messages survive; 0: no limit
};

// The run's settings.
extern JobSettings Settings;

// The settings every run starts from: no path, every flag off and the
// cutoff DefaultDays before today. Reads the date.
JobSettings StartUpSettings();

// The number of days the settings keep, as the reports tell it: a count
// below 0 as it was given, else today less the cutoff. Reads the date.
int32_t DaysKept(const JobSettings& settings);

// Settings.DataPath followed by a file name, whole. A path too long for any
// host stops the run with 3 (path not found) before the job touches a file.
PathName DataFileName(std::string_view name);

// The data directory as the host lists it: DataPath without its last "\"
// (kept for a root).
std::string_view DataDirectory();
