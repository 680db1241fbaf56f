// The opens each job asks for, on the sample data directory: every old file
// a job only reads is opened for reading only, and nothing is opened for
// reading and writing without being made or emptied (the new files are
// made by CreateEmpty). Run in this process over the real host, with the
// two opens recorded.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "run/job_settings.h"
#include "jobs/job_table.h"
#include "jobs/jobs.h"
#include "platform/host.h"
#include "records/record_file.h"
#include "stop/run_time_error.h"
#include "support/e2e.h"
#include "util/dates.h"

namespace {

// Each file name opened, with "read" or "read and write" for each open of it.
std::map<std::string, std::string> Opens;

std::string NameOf(std::string_view path) {
  const size_t cut = path.find_last_of("\\/");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

void Note(std::string_view path, const char* how) {
  std::string& all = Opens[NameOf(path)];
  if (all.find(how) == std::string::npos) all += all.empty() ? how : std::string(", ") + how;
}

int RecordedOpenExisting(std::string_view path, HostHandle* handle) {
  Note(path, "read and write");
  return RealHostServices().OpenExisting(path, handle);
}

int RecordedOpenForReading(std::string_view path, HostHandle* handle) {
  Note(path, "read");
  return RealHostServices().OpenExistingForReading(path, handle);
}

// Runs one job in this process as the driver would, with the opens recorded.
int RunJob(void (*job)(), const e2e::ScratchDir& dir) {
  static HostServices host;
  host = RealHostServices();
  host.OpenExisting = RecordedOpenExisting;
  host.OpenExistingForReading = RecordedOpenForReading;
  UseHostServices(host);
  Opens.clear();
  PendingIoError = 0;
  Settings.DataPath = PathName{};
  EXPECT_TRUE(AppendPath(Settings.DataPath, dir.Path().string() + "/"));
  Settings.CutoffDay = static_cast<int16_t>(TodayDayNumber() - 30);
  Settings.KillPrivate = false;
  Settings.SortByDate = false;
  Settings.ReverseSort = false;
  Settings.KillMissingFiles = false;
  int code = 0;
  try {
    job();
  } catch (const ProgramStop& stop) {
    code = stop.ExitCode;
  }
  HostCloseAll();
  UseHostServices(RealHostServices());
  PendingIoError = 0;
  return code;
}

TEST(ReadOnlyOpens, EveryOldFileAJobOnlyReadsIsOpenedForReadingOnly) {
  struct Case {
    const char* Job;
    void (*Run)();
    std::vector<std::string> OldFiles;  // each must have been opened
  } cases[] = {
      {"U", [] { RunJobRow(*RowOfJob(JobChoice::Users)); }, {"USER44.DAT"}},
      {"M", [] { RunJobRow(*RowOfJob(JobChoice::Messages)); }, {"HEADER44.DAT", "MSG44.DAT", "USER44.DAT"}},
      {"F", [] { RunJobRow(*RowOfJob(JobChoice::Files)); }, {"FILES44.DAT"}},
      {"B", [] { RunJobRow(*RowOfJob(JobChoice::Bulletins)); }, {"BLTS44.DAT"}},
      {"D", [] { RunJobRow(*RowOfJob(JobChoice::Doors)); }, {"DOORS44.DAT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Job);
    e2e::ScratchDir dir;
    ASSERT_EQ(e2e::WriteSampleDirectory(dir.Path()), 0);
    EXPECT_EQ(RunJob(c.Run, dir), 0);
    for (const std::string& name : c.OldFiles) EXPECT_EQ(Opens[name], "read") << name;
    // Nothing at all is opened for reading and writing: the new files are made.
    for (const auto& [name, how] : Opens) EXPECT_EQ(how, "read") << name;
  }
}

}  // namespace
