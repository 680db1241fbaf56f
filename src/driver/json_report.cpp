/*
 * Builds the nlohmann ordered_json pieces of the --json report and writes the finished document.
 * DocumentHead starts the document; JobObject makes a job's object from the RunResult filled in as
 * the run went, first through JobHead (options, cutoff, heal, generations) and then files,
 * records, space, protection, exit code and error. Text in host bytes goes through HostBytesToUtf8
 * before it goes in. WriteJsonDocument dumps the whole document compactly and writes it to
 * standard output in one write.
 */
#include "driver/json_report.h"

#include <cstdio>

#include "run/job_settings.h"
#include "swap/generations.h"
#include "jobs/job_table.h"
#include "run/stop_line.h"
#include "platform/host.h"
#include "util/dates.h"
#include "util/unicode_text.h"

namespace {

std::string IsoDate(int year, int month, int day) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  return text;
}

// The first date the job keeps, YYYY-MM-DD: the pack's two-digit year in
// the century that puts it at or before today's.
JsonObject CutoffText(const CutoffDate& cutoff) {
  if (cutoff.None) return JsonObject();  // no two-digit date is kept
  const HostDate today = HostToday();
  const int todayYear = today.Year % 100;
  // For a cutoff year from 0 to 99, the +100 keeps the left side of % from going negative. If
  // today's year ends in 24, a cutoff year of 99 gives (24-99+100)%100 = 25 years back, and 20
  // gives 4 years back.
  return IsoDate(today.Year - (todayYear - cutoff.Year + 100) % 100, cutoff.Month, cutoff.Day);
}

// An option's value in "options": a day count's days, a switch's words or
// true or false.
JsonObject OptionValue(const JobOption& option, const JobSettings& settings, int32_t days) {
  if (option.Kind == OptionKind::DayCount) return days;
  // Flag points to the switch's bool member in the settings.
  const bool on = settings.*option.Flag;
  // An empty first word means the switch is told as true or false; otherwise word 0 is its off
  // text and word 1 its on text.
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
  // Only Forward, Back and StoppedPartWay are told; any other outcome gives null.
  if (heal.Outcome != HealOutcome::Forward && heal.Outcome != HealOutcome::Back && !stopped) return JsonObject();
  JsonObject healed;
  healed["job"] = std::string(1, heal.Job);
  healed["outcome"] = stopped ? "stopped" : heal.Outcome == HealOutcome::Forward ? "finished" : "undone";
  JsonObject files = JsonObject::array();
  for (int i = 0; i < heal.Count; ++i) files.push_back(HostBytesToUtf8(heal.Files[i].FoundName));
  healed["files"] = files;
  // A stopped heal also gives its step and two "names" entries per file, the live one and then the
  // work one, each with what it holds.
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

namespace {

// The job's object up to its files.
JsonObject JobHead(const RunResult& run) {
  const JobChoice job = static_cast<JobChoice>(run.Job);
  const JobSettings& settings = run.Options;
  JsonObject object;
  object["job"] = std::string(1, run.Job);
  // A day count below 0 is told as given; it stops the run, so no date is cut off.
  const int32_t days = DaysKept(settings);
  JsonObject options = JsonObject::object();
  // Options keep the order of the job row's table; a job without a row gets an empty object.
  if (const JobRow* row = RowOfJob(job); row != nullptr)
    for (const JobOption& option : row->Options)
      options[std::string(option.JsonName)] = OptionValue(option, settings, days);
  // The words that bear on the dated jobs alone: --expire-all (U, M) and
  // --max-messages= (M; null without a limit).
  if (CountsDays(job)) options["expire_all"] = settings.ExpireAll;
  if (job == JobChoice::Messages)
    options["max_messages"] = settings.MaxMessages > 0 ? JsonObject(settings.MaxMessages) : JsonObject();
  object["options"] = options;
  // A cutoff is told only for a job that counts days and has no negative day count.
  if (CountsDays(job) && settings.NegativeDays == 0)
    object["cutoff"] = CutoffText(run.Cutoff);
  else
    object["cutoff"] = nullptr;
  object["healed"] = HealedObject(run.Heal);
  JsonObject written = JsonObject::array();
  for (int i = 0; i < run.WrittenKeptCount; ++i) written.push_back(std::string(run.WrittenKept[i]));
  object["written_into_generations"] = written;
  object["replaced_nothing"] = run.ReplacedNothing;
  if (run.Options.Undo) {
    JsonObject undo;
    // A GenerationPutBack of 0 or below means nothing was put back: generation and folder are both
    // null.
    undo["generation"] = run.GenerationPutBack > 0 ? JsonObject(run.GenerationPutBack) : JsonObject();
    undo["folder"] =
        run.GenerationPutBack > 0 ? JsonObject(GenerationFolderShown(run.Job, run.GenerationPutBack)) : JsonObject();
    object["undo"] = undo;
  } else {
    object["undo"] = nullptr;
  }
  if (run.GenerationKept > 0) {
    JsonObject kept;
    kept["number"] = run.GenerationKept;
    kept["folder"] = GenerationFolderShown(run.Job, run.GenerationKept);
    object["generation_kept"] = kept;
  } else {
    object["generation_kept"] = nullptr;
  }
  return object;
}

// One file before and after the run: a side where the file is missing is
// null; records null for a file without a count.
JsonObject FileObject(const FileChanged& file) {
  JsonObject object;
  object["name"] = HostBytesToUtf8(file.Name);
  const auto records = [](const FileState* side) {
    return side != nullptr && side->Records >= 0 ? JsonObject(side->Records) : JsonObject();
  };
  const auto bytes = [](const FileState* side) { return side != nullptr ? JsonObject(side->Bytes) : JsonObject(); };
  object["records_before"] = records(file.Before);
  object["bytes_before"] = bytes(file.Before);
  object["records_after"] = records(file.After);
  object["bytes_after"] = bytes(file.After);
  return object;
}

JsonObject FilesObject(const RunResult& run) {
  JsonObject files = JsonObject::array();
  // Static, so one array of RunResultMaxFiles entries serves every call.
  static FileChanged changed[RunResultMaxFiles];
  const int count = FilesChanged(run, changed, false);
  for (int i = 0; i < count; ++i) files.push_back(FileObject(changed[i]));
  return files;
}

// {"examined", "kept", "dropped": {"deleted", "expired", "private", "missing_file", "over_limit"}}.
JsonObject RecordsObject(const RunResult& run) {
  JsonObject records;
  records["examined"] = run.Examined;
  records["kept"] = run.ByReason[static_cast<int>(PackReason::Kept)];
  JsonObject dropped;
  // These five reasons, in this order, are the keys of "dropped"; Kept is told on its own as
  // "kept".
  for (PackReason reason : {PackReason::Deleted, PackReason::Expired, PackReason::PrivateFlagged,
                            PackReason::FileNotFound, PackReason::OverLimit})
    dropped[ReasonKey(reason)] = run.ByReason[static_cast<int>(reason)];
  records["dropped"] = dropped;
  return records;
}

}  // namespace

const char* ProtectionKey(HostHoldKind kind) {
  switch (kind) {
    case HostHoldKind::Lease: return "lease";
    case HostHoldKind::ProcLook: return "proc-look";
    case HostHoldKind::OpenProbe: return "open-probe";
    // CheckAlone, and any value no case names, falls through to "check-alone".
    case HostHoldKind::CheckAlone: break;
  }
  return "check-alone";
}

std::string GenerationFolderShown(char job, int number) {
  // Room for the folder name plus the two separators, the letter, four digits and the terminator.
  char relative[GenerationsFolderName.size() + 16];
  // number % 10000 keeps the folder at four digits: 2 becomes "0002", and so does 10002.
  std::snprintf(relative, sizeof relative, "%.*s\\%c\\%04d", static_cast<int>(GenerationsFolderName.size()),
                GenerationsFolderName.data(), job, number % 10000);
  return std::string(ShownAsOwnName(relative).View());
}

JsonObject SpaceObject(const RunResult& run) {
  if (!run.Space.Checked) return JsonObject();
  JsonObject space;
  space["needed"] = run.Space.Needed;
  // A negative Available, one the host cannot tell, becomes null.
  space["available"] = run.Space.Available >= 0 ? JsonObject(run.Space.Available) : JsonObject();
  space["figure"] = run.Space.FromLooks ? "new-files" : "old-files";
  return space;
}

JsonObject JobObject(const RunResult& run) {
  JsonObject job = JobHead(run);
  // Files and records are told only for a run that ended with code 0 and did not stop; files also
  // need FilesNoted.
  const bool finished = run.ExitCode == 0 && !run.Stopped;
  job["files"] = finished && run.FilesNoted ? FilesObject(run) : JsonObject();
  job["records"] = finished ? RecordsObject(run) : JsonObject();
  job["space"] = SpaceObject(run);
  // Only M, finished and with a count of 0 or more; otherwise null.
  job["last_read_moved"] =
      finished && run.Job == 'M' && run.LastReadMoved >= 0 ? JsonObject(run.LastReadMoved) : JsonObject();
  job["protection"] = run.ProtectionNoted ? JsonObject(ProtectionKey(run.Protection)) : JsonObject();
  job["exit_code"] = run.ExitCode;
  job["error"] = run.Stopped ? ErrorObject(run.ExitCode, run.StopLine, run.Stop.Cause) : JsonObject();
  // A why line adds "why", and fills "cause" from WhyKey only where the stop's own key left it
  // null.
  if (run.Stopped && run.WhyLine[0] != '\0') {
    job["error"]["why"] = HostBytesToUtf8(run.WhyLine);
    if (job["error"]["cause"].is_null() && run.WhyKey[0] != '\0') job["error"]["cause"] = run.WhyKey;
  }
  return job;
}

JsonObject HolderObject(const HostLockHolder& holder) {
  JsonObject held;
  held["process"] = holder.Process > 0 ? JsonObject(holder.Process) : JsonObject();
  std::string command;
  // Command is read up to its first NUL or its full size, whichever comes first, so a field
  // without a terminator still stays inside it.
  for (const char* c = holder.Command; c < holder.Command + sizeof holder.Command && *c != '\0'; ++c) command += *c;
  // The command is null unless there is a process number above 0 and some text.
  held["command"] = holder.Process > 0 && !command.empty() ? JsonObject(HostBytesToUtf8(command)) : JsonObject();
  return held;
}

JsonObject ErrorObject(int code, std::string_view text, StopCause cause) {
  JsonObject error;
  error["code"] = code;
  error["text"] = HostBytesToUtf8(text);
  const char* key = StopCauseKey(cause);
  error["cause"] = key != nullptr ? JsonObject(key) : JsonObject();
  return error;
}

// ReasonNames is indexed by the reason's enum value.
const char* ReasonKey(PackReason reason) { return ReasonNames[static_cast<int>(reason)].Key; }

bool WriteJsonDocument(const JsonObject& document, std::string_view program) {
  // Every text was made UTF-8 before it went in; should one slip through,
  // its bad bytes become U+FFFD rather than end the program.
  const std::string text = document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  // It counts as written only if every byte went out and the flush succeeded; otherwise a line
  // goes to standard error and the result is false.
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
  if (!written) {
    const std::string line = std::string(program) + ": the JSON report could not be written to standard output\n";
    std::fputs(line.c_str(), stderr);
  }
  return written;
}
