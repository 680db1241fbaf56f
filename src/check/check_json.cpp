#include "check/check_json.h"

#include <algorithm>

#include "driver/program.h"

#include "jobs/job_settings.h"
#include "platform/dos/namespace.h"
#include "records/catalogue.h"
#include "util/unicode_text.h"

namespace {

constexpr std::string_view ProgramName = "kestrum-check";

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
  for (const Finding& finding : DryRunFindings(run)) warnings.push_back(HostBytesToUtf8(finding.Text));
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
