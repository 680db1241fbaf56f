// The pieces of the JSON report (--json) that both programs write alike:
// the head of the document, a job's object made of the run's result
// (run/run_result.h), what a heal did, an error, and the one write of the
// document. The layout is described in docs/json-report.md.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "swap/heal.h"
#include "run/job_settings.h"
#include "run/pack_report.h"
#include "run/run_result.h"
#include "platform/host.h"
#include "stop/run_time_error.h"

using JsonObject = nlohmann::ordered_json;

// {"format", "program", "version", "data_directory", "today", "usage", "error"};
// the caller adds the rest. dataDirectory is host bytes.
JsonObject DocumentHead(std::string_view program, std::string_view dataDirectory, bool usage);

// The object of the run's job: "job", "options", "cutoff", "healed" (what
// the heal of the run did first; see HealedObject), "files", "records",
// "last_read_moved" (null after a stop, and but for M), "exit_code" and
// "error" (the job's stop). Both programs give it; the dry run adds what only
// it knows.
JsonObject JobObject(const RunResult& run);
// The key of how far other processes were held off a job's old files:
// "lease", "proc-look", "open-probe" or "check-alone".
const char* ProtectionKey(HostHoldKind kind);

// What the heal did before the job: {"job", "outcome", "files"} when it
// finished a stopped run ("finished") or put its old files back
// ("undone"), files being the live names of that run's set; null when it
// found no record, a torn one (the swap never began), or stopped (the
// job's error then tells it).
JsonObject HealedObject(const HealNote& heal);

// {"code", "text", "cause"}; text is the line the screen shows, without its
// end; cause the stop's key (StopCauseKey), null where it names none.
JsonObject ErrorObject(int code, std::string_view text, StopCause cause);

// Who holds the data directory, for the document's error when another run
// holds it: {"process": int or null, "command": string or null}.
JsonObject HolderObject(const HostLockHolder& holder);

// A generation's folder as a line names it, below the data directory and
// spelt with the host's separator: "KESTRUM.OLD/U/0002".
std::string GenerationFolderShown(char job, int number);

// What the space check before the swap found: {"needed", "available"
// (null where the host cannot tell), "figure": "new-files" where the need
// came from the new files' sizes as the job's looks found them, else
// "old-files"}; null where no check ran.
JsonObject SpaceObject(const RunResult& run);

// The key of a reason in "dropped" ("deleted", "expired", "private", "missing_file").
const char* ReasonKey(PackReason reason);

// Writes the document and one LF to standard output at once. When standard
// output cannot take it, says so on standard error and gives false.
bool WriteJsonDocument(const JsonObject& document, std::string_view program);
