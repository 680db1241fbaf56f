// What a pack decided about each record. A job hands every record it
// examines, kept or dropped, with the reason its own decision gave: the
// run's result counts it by reason (run/run_result.h), always, and a
// driver that wants each record (the dry run's list) puts a report in
// place; with none in place (the default, and always in kestrum) nothing
// more is told and nothing more is spent but one test per record.
#pragma once

#include <cstdint>
#include <string_view>

#include "records/message.h"
#include "records/user_record.h"

enum class PackReason : uint8_t {
  Kept,
  Deleted,         // Status "D"
  Expired,         // dated before CutoffDay
  PrivateFlagged,  // M with KillPrivate: Status "P" and HeaderFlag "Y"
  FileNotFound,    // F with KillMissingFiles: the directory search found nothing
  OverLimit,       // M with MaxMessages: a survivor older than the newest MaxMessages
};
constexpr int PackReasonCount = 6;

// The names of a reason, in PackReason's order: its key in the JSON
// report's "dropped" and its words in the dry run's report.
struct PackReasonNames {
  const char* Key;
  const char* Words;
};
inline constexpr PackReasonNames ReasonNames[PackReasonCount] = {
    {"kept", "kept"},
    {"deleted", "deleted"},
    {"expired", "dated before the cutoff"},
    {"private", "private and flagged"},
    {"missing_file", "file not found"},
    {"over_limit", "over --max-messages"},
};

// Counts one decision into the run's result (run/run_result.cpp).
void NoteDecision(PackReason reason);

// Procedures the driver fills; any may be null.
struct PackReport {
  void* Context = nullptr;
  void (*User)(void* context, int32_t number, PackReason reason, const UserImage& user) = nullptr;
  void (*Message)(void* context, int32_t number, PackReason reason, const MessageHeader& header) = nullptr;
  void (*Entry)(void* context, int32_t number, PackReason reason, std::string_view filePath) = nullptr;
  void (*ListEntry)(void* context, int32_t number, PackReason reason, const Text& firstText) = nullptr;
};
