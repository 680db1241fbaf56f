#include "check/check_json.h"

#include <algorithm>

#include "driver/program.h"

#include "jobs/job_settings.h"
#include "platform/dos/namespace.h"
#include "records/catalogue.h"
#include "util/unicode_text.h"

namespace {

constexpr std::string_view ProgramName = "kestrum-check";
constexpr size_t ReportWidth = 80;  // the text report's columns

size_t IndentOf(const std::string& line) {
  const size_t at = line.find_first_not_of(' ');
  return at == std::string::npos ? line.size() : at;
}

std::string Trimmed(const std::string& line) { return line.substr(IndentOf(line)); }

bool OpensMoreThanItCloses(const std::string& text) {
  return std::count(text.begin(), text.end(), '(') > std::count(text.begin(), text.end(), ')');
}

// The report's lines with each line that the report wrapped (it goes on two
// columns further in, after a line cut near the width), or whose bracket the
// next line closes, joined to its start.
std::vector<std::string> LogicalLines(const std::string& report) {
  std::vector<std::string> lines;
  std::vector<size_t> indents;
  size_t lastLength = 0;
  size_t from = 0;
  while (from < report.size()) {
    size_t end = report.find('\n', from);
    if (end == std::string::npos) end = report.size();
    const std::string line = report.substr(from, end - from);
    from = end + 1;
    // The report cuts a line at its last blank within the width, so a wrapped
    // line's first word would not have fitted after the line before.
    const std::string text = Trimmed(line);
    const size_t firstWord = text.find(' ') == std::string::npos ? text.size() : text.find(' ');
    const bool goesOn = !lines.empty() && !line.empty() &&
                        ((IndentOf(line) == indents.back() + 2 && lastLength + 1 + firstWord > ReportWidth) ||
                         OpensMoreThanItCloses(lines.back()));
    if (goesOn) {
      // Appended piece by piece: mingw's GCC 12 takes " " + a temporary for
      // an overlapping copy (-Werror=restrict), a false alarm.
      lines.back() += ' ';
      lines.back() += Trimmed(line);
    } else {
      lines.push_back(line);
      indents.push_back(IndentOf(line));
    }
    lastLength = line.size();
  }
  return lines;
}

bool Starts(const std::string& text, std::string_view head) { return text.rfind(head, 0) == 0; }

JsonObject FilesJson(const DryRun& run) {
  JsonObject files = JsonObject::array();
  std::vector<const FileChange*> changes;
  // The record a heal removed is no data file (kestrum --json leaves it out too).
  for (const FileChange& change : run.Files) {
    const CatalogueRow* row = LeftoverNamed(change.Name);
    if (row == nullptr || row->Role != FileRole::Record) changes.push_back(&change);
  }
  std::sort(changes.begin(), changes.end(), [](const FileChange* a, const FileChange* b) { return a->Name < b->Name; });
  for (const FileChange* change : changes) {
    FileSides sides;
    sides.Name = change->Name;
    sides.Before = change->Before;
    sides.After = change->After;
    sides.BytesBefore = change->BytesBefore;
    sides.BytesAfter = change->BytesAfter;
    sides.RecordsBefore = change->RecordsBefore;
    sides.RecordsAfter = change->RecordsAfter;
    files.push_back(FileObject(sides));
  }
  return files;
}

}  // namespace

std::vector<std::string> ReportWarnings(const DryRun& run) {
  std::vector<std::string> warnings;
  const std::vector<std::string> lines = LogicalLines(DryRunReport(run, false));
  std::string section;
  bool warned = false;  // inside the records' WARNING block
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.empty()) continue;
    if (IndentOf(line) == 0) {
      section = line;
      warned = false;
      continue;
    }
    const std::string text = Trimmed(line);
    if (Starts(text, "two-digit years:") && i + 1 < lines.size()) {
      warnings.push_back(text + " " + Trimmed(lines[++i]));
    } else if (Starts(text, "cutoff:") && text.find("every dated record is expired") != std::string::npos) {
      warnings.push_back(text);
    } else if (Starts(text, "the file has")) {
      warnings.push_back(text);
    } else if (Starts(section, "Records") && (warned || Starts(text, "WARNING:"))) {
      warned = true;
      warnings.push_back(text);
    } else if (Starts(section, "Outcome") && !Starts(text, "the pack would end normally")) {
      warnings.push_back(text);
    }
  }
  for (std::string& warning : warnings) warning = HostBytesToUtf8(warning);
  return warnings;
}

JsonObject DryRunJson(const DryRun& run) {
  JsonObject job = JobHead(run.Job, run.Settings, run.Heal);
  const bool finished = run.ExitCode == 0 && !run.Stopped;
  job["files"] = finished ? FilesJson(run) : JsonObject();
  job["records"] = finished ? RecordsObject(run.Examined, run.ByReason) : JsonObject();
  job["last_read_moved"] =
      finished && run.Job == JobChoice::Messages && run.UsersMoved >= 0 ? JsonObject(run.UsersMoved) : JsonObject();
  job["exit_code"] = run.ExitCode;
  job["error"] = run.Stopped ? ErrorObject(run.ExitCode, RunTimeReportLine(run.Stop)) : JsonObject();
  JsonObject dropped = JsonObject::array();
  if (finished) {
    for (const DroppedRecord& record : run.Dropped) {
      JsonObject entry;
      entry["record"] = record.Number;
      entry["label"] = Cp437ToUtf8(record.Label);
      entry["reason"] = ReasonKey(record.Reason);
      dropped.push_back(entry);
    }
  }
  job["dropped_records"] = dropped;
  job["warnings"] = ReportWarnings(run);
  return job;
}

// The record of a stopped run (KESTRUM.RUN) and the work files under the new
// names are catalogue rows with their meaning, as an older version's.
JsonObject LeftoversJson(const std::vector<OverlayEntry>& entries) {
  JsonObject leftovers = JsonObject::array();
  for (const OverlayEntry& entry : entries) {
    const CatalogueRow* row = LeftoverNamed(entry.Name);
    if (row == nullptr) continue;
    JsonObject leftover;
    leftover["name"] = HostBytesToUtf8(entry.Name);
    leftover["meaning"] = row->LeftBehind->Meaning;
    leftovers.push_back(leftover);
  }
  return leftovers;
}

int WriteCheckDocument(const CheckDocument& document, const Volume& base, int exitCode) {
  std::string directory(View(Settings.DataPath));
  HostDirectoryInfo info;
  if (document.ReadDirectory && NamespaceListDirectory(base, directory, &info, nullptr, nullptr) == 0)
    directory = info.HostPath;
  JsonObject out = DocumentHead(ProgramName, directory, document.Usage);
  if (document.ErrorCode != 0) out["error"] = ErrorObject(document.ErrorCode, document.ErrorText);
  if (document.ErrorCode != 0 && document.Holder) out["error"]["held_by"] = HolderObject(*document.Holder);
  out["exit_code"] = exitCode;
  out["jobs"] = document.Jobs;
  if (!document.Leftovers.is_null()) out["leftovers"] = document.Leftovers;
  if (document.Healed) out["healed"] = document.HealedJson;
  (void)WriteJsonDocument(out, ProgramName);
  return exitCode;
}
