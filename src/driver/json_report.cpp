#include "driver/json_report.h"

#include <chrono>
#include <cstdio>

#include "jobs/job_settings.h"
#include "platform/host.h"
#include "util/dates.h"
#include "util/unicode_text.h"

namespace {

std::string IsoDate(int year, int month, int day) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  return text;
}

// The date the given number of days before today: the first day whose
// records count as kept.
std::string DaysBeforeToday(int32_t days) {
  using namespace std::chrono;
  const HostDate today = HostToday();
  const sys_days now = year_month_day{year{today.Year}, month{static_cast<unsigned>(today.Month)},
                                      day{static_cast<unsigned>(today.Day)}};
  const year_month_day cutoff{now - std::chrono::days{days}};
  return IsoDate(static_cast<int>(cutoff.year()), static_cast<int>(static_cast<unsigned>(cutoff.month())),
                 static_cast<int>(static_cast<unsigned>(cutoff.day())));
}

// An option's value in "options": a day count's days, a switch's words or
// true or false.
JsonObject OptionValue(const JobOption& option, const JobSettings& settings, int32_t days) {
  if (option.Kind == OptionKind::DayCount) return days;
  const bool on = settings.*option.Flag;
  if (option.JsonWords[0].empty()) return on;
  return std::string(option.JsonWords[on ? 1 : 0]);
}

}  // namespace

JsonObject DocumentHead(std::string_view program, std::string_view dataDirectory, bool usage) {
  const HostDate today = HostToday();
  JsonObject document;
  document["format"] = 1;
  document["program"] = program;
  document["version"] = KESTRUM_VERSION;
  document["data_directory"] = HostBytesToUtf8(dataDirectory);
  document["today"] = IsoDate(today.Year, today.Month, today.Day);
  document["usage"] = usage;
  document["error"] = nullptr;
  return document;
}

JsonObject HealedObject(const HealNote& heal) {
  const bool stopped = heal.Outcome == HealOutcome::StoppedPartWay;
  if (heal.Outcome != HealOutcome::Forward && heal.Outcome != HealOutcome::Back && !stopped) return JsonObject();
  JsonObject healed;
  healed["job"] = std::string(1, heal.Job);
  healed["outcome"] = stopped ? "stopped" : heal.Outcome == HealOutcome::Forward ? "finished" : "undone";
  JsonObject files = JsonObject::array();
  for (int i = 0; i < heal.Count; ++i) files.push_back(HostBytesToUtf8(heal.Files[i].FoundName));
  healed["files"] = files;
  if (!stopped) return healed;
  healed["step"] = heal.Step;
  JsonObject names = JsonObject::array();
  for (int i = 0; i < heal.Count; ++i) {
    JsonObject live;
    live["name"] = HostBytesToUtf8(heal.Files[i].FoundName);
    live["holds"] = WordsFor(heal.Live[i]);
    names.push_back(live);
    JsonObject work;
    work["name"] = HostBytesToUtf8(heal.Files[i].WorkName);
    work["holds"] = WordsFor(heal.Work[i]);
    names.push_back(work);
  }
  healed["names"] = names;
  return healed;
}

JsonObject JobHead(JobChoice job, const JobSettings& settings, const HealNote& heal) {
  JsonObject object;
  object["job"] = std::string(1, JobLetter(job));
  // A day count below 0 is told as given; it stops the run, so no date is cut off.
  const int32_t days = DaysKept(settings);
  JsonObject options = JsonObject::object();
  if (const JobRow* row = RowOfJob(job); row != nullptr)
    for (const JobOption& option : row->Options)
      options[std::string(option.JsonName)] = OptionValue(option, settings, days);
  object["options"] = options;
  if (CountsDays(job) && settings.NegativeDays == 0)
    object["cutoff"] = DaysBeforeToday(days);
  else
    object["cutoff"] = nullptr;
  object["healed"] = HealedObject(heal);
  return object;
}

JsonObject HolderObject(const HostLockHolder& holder) {
  JsonObject held;
  held["process"] = holder.Process > 0 ? JsonObject(holder.Process) : JsonObject();
  std::string command;
  for (const char* c = holder.Command; c < holder.Command + sizeof holder.Command && *c != '\0'; ++c) command += *c;
  held["command"] = holder.Process > 0 && !command.empty() ? JsonObject(HostBytesToUtf8(command)) : JsonObject();
  return held;
}

JsonObject ErrorObject(int code, std::string_view text) {
  JsonObject error;
  error["code"] = code;
  error["text"] = HostBytesToUtf8(text);
  return error;
}

JsonObject FileObject(const FileSides& file) {
  JsonObject object;
  object["name"] = HostBytesToUtf8(file.Name);
  const auto records = [](bool there, int32_t count) { return there && count >= 0 ? JsonObject(count) : JsonObject(); };
  const auto bytes = [](bool there, int64_t size) { return there ? JsonObject(size) : JsonObject(); };
  object["records_before"] = records(file.Before, file.RecordsBefore);
  object["bytes_before"] = bytes(file.Before, file.BytesBefore);
  object["records_after"] = records(file.After, file.RecordsAfter);
  object["bytes_after"] = bytes(file.After, file.BytesAfter);
  return object;
}

const char* ReasonKey(PackReason reason) {
  switch (reason) {
    case PackReason::Deleted: return "deleted";
    case PackReason::Expired: return "expired";
    case PackReason::PrivateFlagged: return "private";
    case PackReason::FileNotFound: return "missing_file";
    case PackReason::Kept: break;
  }
  return "kept";
}

JsonObject RecordsObject(int32_t examined, const int32_t (&byReason)[PackReasonCount]) {
  JsonObject records;
  records["examined"] = examined;
  records["kept"] = byReason[static_cast<int>(PackReason::Kept)];
  JsonObject dropped;
  for (PackReason reason : {PackReason::Deleted, PackReason::Expired, PackReason::PrivateFlagged,
                            PackReason::FileNotFound})
    dropped[ReasonKey(reason)] = byReason[static_cast<int>(reason)];
  records["dropped"] = dropped;
  return records;
}

bool WriteJsonDocument(const JsonObject& document, std::string_view program) {
  // Every text was made UTF-8 before it went in; should one slip through,
  // its bad bytes become U+FFFD rather than end the program.
  const std::string text = document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
  if (!written) {
    const std::string line = std::string(program) + ": the JSON report could not be written to standard output\n";
    std::fputs(line.c_str(), stderr);
  }
  return written;
}
