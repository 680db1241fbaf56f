// The option globals. Only the command driver writes them, and only before
// the job starts; the jobs read them.
#pragma once

#include <cstdint>

#include "jobs/pack_report.h"
#include "util/text.h"

extern Text DataPath;          // empty (current directory) or ends with "\"; at most 100 characters
extern int16_t CutoffDay;      // records dated before it are expired
extern bool KillPrivate;       // M: drop private messages flagged "Y"
extern bool SortByDate;        // F: sort on FileDate instead of the file name
extern bool ReverseSort;       // F: descending
extern bool KillMissingFiles;  // F: drop entries whose file is not found

// DataPath followed by a file name.
Text DataFileName(std::string_view name);
