/*
 * Builds the JSON document kestrum-check writes. DryRunJson takes the job object kestrum --json
 * would make from a run's result and adds the dropped records and the findings as warnings.
 * LeftoversJson keeps only the directory entries the catalogue names as leftovers of a stopped
 * run. WriteCheckDocument puts the gathered CheckDocument under the common head, adds any error,
 * the exit code, the jobs and the optional parts, writes it, and hands the exit code back
 * unchanged.
 */
#include "check/check_json.h"

#include <algorithm>

#include "driver/program.h"

#include "run/job_settings.h"
#include "platform/dos/namespace.h"
#include "records/catalogue.h"
#include "util/unicode_text.h"

namespace {

constexpr std::string_view ProgramName = "kestrum-check";

}  // namespace

std::vector<std::string> ReportWarnings(const DryRun& run) {
  std::vector<std::string> warnings;
  for (const Finding& finding : DryRunFindings(run)) warnings.push_back(HostBytesToUtf8(finding.Text));
  return warnings;
}

JsonObject DryRunJson(const DryRun& run) {
  // The job's object as kestrum --json makes it, from the same result, and
  // what only a dry run knows.
  JsonObject job = JobObject(run.Result);
  // Dropped records are listed only for a run that ended with 0 and did not stop; otherwise
  // "dropped_records" is still written, as an empty array.
  const bool finished = run.ExitCode == 0 && !run.Stopped;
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
    // Entries the catalogue does not name as a leftover are skipped, so a directory with none
    // gives an empty array.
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
  // The directory is shown as the host path only when it was read and could be listed; otherwise
  // it stays as DataPath gave it.
  if (document.ReadDirectory && NamespaceListDirectory(base, directory, &info, nullptr, nullptr) == 0)
    directory = info.HostPath;
  JsonObject out = DocumentHead(ProgramName, directory, document.Usage);
  if (document.ErrorCode != 0) out["error"] = ErrorObject(document.ErrorCode, document.ErrorText, document.ErrorCause);
  if (document.ErrorCode != 0 && document.Holder) out["error"]["held_by"] = HolderObject(*document.Holder);
  if (document.ErrorCode != 0 && !document.ErrorWhy.empty()) {
    out["error"]["why"] = HostBytesToUtf8(document.ErrorWhy);
    out["error"]["cause"] = document.ErrorWhyKey;
  }
  out["exit_code"] = exitCode;
  out["jobs"] = document.Jobs;
  // "leftovers" is written only when it was filled, which the every-job check does.
  if (!document.Leftovers.is_null()) out["leftovers"] = document.Leftovers;
  if (document.Healed) out["healed"] = document.HealedJson;
  (void)WriteJsonDocument(out, ProgramName);
  return exitCode;
}
