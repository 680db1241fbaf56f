// The option globals, at their start-up values until the command line has
// been walked.
#include "jobs/job_settings.h"

Text DataPath;
int16_t CutoffDay = 0;
bool KillPrivate = false;
bool SortByDate = false;
bool ReverseSort = false;
bool KillMissingFiles = false;
const PackReport* ActivePackReport = nullptr;

Text DataFileName(std::string_view name) {
  Text fileName = DataPath;
  AppendText(fileName, name);
  return fileName;
}
