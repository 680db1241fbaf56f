// The run's settings, at their start-up values until the command line has
// been walked.
#include "run/job_settings.h"

#include "platform/host.h"
#include "stop/run_time_error.h"
#include "util/dates.h"

JobSettings Settings;

JobSettings StartUpSettings() {
  JobSettings settings;
  // With today as day 20000, the cutoff is day 19970; the narrowing to int16_t assumes the day
  // number fits.
  settings.CutoffDay = static_cast<int16_t>(TodayDayNumber() - DefaultDays);
  return settings;
}

int32_t DaysKept(const JobSettings& settings) {
  // A count given below 0 is reported as given; otherwise, with a cutoff of 19970 on day 20000,
  // this gives 30.
  return settings.NegativeDays != 0 ? settings.NegativeDays : int32_t{TodayDayNumber()} - settings.CutoffDay;
}

PathName DataFileName(std::string_view name) {
  PathName fileName = Settings.DataPath;
  if (!AppendPath(fileName, name)) RunTimeError(CodePathNotFound);
  return fileName;
}

std::string_view DataDirectory() {
  std::string_view path = View(Settings.DataPath);
  // A root such as "\" or "C:\" keeps its separator, while "C:\DATA\" loses its last one and
  // becomes "C:\DATA".
  const bool root = path.size() == 1 || (path.size() == 3 && path[1] == ':');
  if (!path.empty() && !root && (path.back() == '\\' || path.back() == '/')) path.remove_suffix(1);
  return path;
}
