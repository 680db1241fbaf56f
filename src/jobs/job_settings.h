// The option globals. Only the command driver writes them, and only before
// the job starts; the jobs read them.
#pragma once

#include <cstdint>

#include "jobs/pack_report.h"
#include "util/text.h"

extern PathName DataPath;      // empty (current directory) or ends with "\"; the path parameter whole
extern int16_t CutoffDay;      // records dated before it are expired
extern int32_t NegativeDays;   // a day count that read below 0 (U, M), else 0: the run stops with 106
extern bool KillPrivate;       // M: drop private messages flagged "Y"
extern bool SortByDate;        // F: sort on FileDate instead of the file name
extern bool ReverseSort;       // F: descending
extern bool KillMissingFiles;  // F: drop entries whose file is not found

// DataPath followed by a file name, whole. A path too long for any host
// stops the run with 3 (path not found) before the job touches a file.
PathName DataFileName(std::string_view name);
