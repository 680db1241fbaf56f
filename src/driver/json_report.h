// The pieces of the JSON report (--json) that both programs write alike:
// the head of the document, a job's options and cutoff, a file before and
// after, the records by reason, an error, and the one write of the document.
// The layout is described in docs/json-report.md.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "driver/command_line.h"
#include "jobs/heal.h"
#include "jobs/job_settings.h"
#include "jobs/pack_report.h"
#include "platform/host.h"

using JsonObject = nlohmann::ordered_json;

// {"format", "program", "version", "data_directory", "today", "usage", "error"};
// the caller adds the rest. dataDirectory is host bytes.
JsonObject DocumentHead(std::string_view program, std::string_view dataDirectory, bool usage);

// The job's object up to its files: "job", "options" (from the settings the
// job ran with), "cutoff", "healed" (from what the heal of the run did first;
// see HealedObject).
JsonObject JobHead(JobChoice job, const JobSettings& settings, const HealNote& heal);

// What the heal did before the job: {"job", "outcome", "files"} when it
// finished a stopped run ("finished") or put its old files back
// ("undone"), files being the live names of that run's set; null when it
// found no record, a torn one (the swap never began), or stopped (the
// job's error then tells it).
JsonObject HealedObject(const HealNote& heal);

// {"code", "text"}; text is the line the screen shows, without its end.
JsonObject ErrorObject(int code, std::string_view text);

// Who holds the data directory, for the document's error when another run
// holds it: {"process": int or null, "command": string or null}.
JsonObject HolderObject(const HostLockHolder& holder);

// One file of the data directory before and after the job: name in host
// bytes; records -1 for a file without records (null); there false: the file
// is missing on that side (every value null).
struct FileSides {
  std::string Name;
  bool Before = false, After = false;
  int32_t RecordsBefore = -1, RecordsAfter = -1;
  int64_t BytesBefore = 0, BytesAfter = 0;
};
JsonObject FileObject(const FileSides& file);

// {"examined", "kept", "dropped": {"deleted", "expired", "private", "missing_file"}}
// from counts indexed by PackReason.
constexpr int PackReasonCount = 5;
JsonObject RecordsObject(int32_t examined, const int32_t (&byReason)[PackReasonCount]);

// The key of a reason in "dropped" ("deleted", "expired", "private", "missing_file").
const char* ReasonKey(PackReason reason);

// Writes the document and one LF to standard output at once. When standard
// output cannot take it, says so on standard error and gives false.
bool WriteJsonDocument(const JsonObject& document, std::string_view program);
