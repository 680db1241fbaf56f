// The option globals, at their start-up values until the command line has
// been walked.
#include "jobs/job_settings.h"

#include "platform/host.h"
#include "stop/run_time_error.h"

PathName DataPath;
int16_t CutoffDay = 0;
int32_t NegativeDays = 0;
bool KillPrivate = false;
bool SortByDate = false;
bool ReverseSort = false;
bool KillMissingFiles = false;
const PackReport* ActivePackReport = nullptr;

PathName DataFileName(std::string_view name) {
  PathName fileName = DataPath;
  if (!AppendPath(fileName, name)) RunTimeError(CodePathNotFound);
  return fileName;
}
