// kestrum-check --json: the dry run's findings as one JSON document, in the
// layout kestrum --json writes (docs/json-report.md), with what only a dry
// run knows: every dropped record, the report's warnings and, without a job,
// what stopped runs left.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/check_report.h"
#include "check/overlay_volume.h"
#include "driver/json_report.h"
#include "platform/os/volume.h"

// What the document says, gathered while the check runs.
struct CheckDocument {
  bool Usage = false;
  int ErrorCode = 0;  // a stop outside any job; 0 for none
  std::string ErrorText;
  StopCause ErrorCause = StopCause::Unset;
  std::string ErrorWhy, ErrorWhyKey;  // the line the stop said before its report, and its cause; empty for none
  std::optional<HostLockHolder> Holder;  // the data directory was held by another run: who
  bool ReadDirectory = true;  // false: refused before anything was read
  JsonObject Jobs = JsonObject::array();
  JsonObject Leftovers;  // null but without a job
  bool Healed = false;   // --heal: the heal alone, whose outcome is HealedJson
  JsonObject HealedJson;
};

// One job's object from its dry run.
JsonObject DryRunJson(const DryRun& run);

// The work files (and records) of stopped runs among the data directory's entries.
JsonObject LeftoversJson(const std::vector<OverlayEntry>& entries);

// The run's findings, each whole, as the document's warnings.
std::vector<std::string> ReportWarnings(const DryRun& run);

// Writes the document to standard output; gives exitCode back.
int WriteCheckDocument(const CheckDocument& document, const Volume& base, int exitCode);
