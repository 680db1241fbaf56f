// What a pack decided about each record. A job hands every record it
// examines, kept or dropped, with the reason its own decision gave: the
// run's result counts it by reason (jobs/run_result.h), always, and a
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
};
constexpr int PackReasonCount = 5;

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
};

// Counts one decision into the run's result (jobs/run_result.cpp).
void NoteDecision(PackReason reason);

// Procedures the driver fills; any may be null.
struct PackReport {
  void* Context = nullptr;
  void (*User)(void* context, int32_t number, PackReason reason, const UserImage& user) = nullptr;
  void (*Message)(void* context, int32_t number, PackReason reason, const MessageHeader& header) = nullptr;
  void (*Entry)(void* context, int32_t number, PackReason reason, std::string_view filePath) = nullptr;
  void (*ListEntry)(void* context, int32_t number, PackReason reason, const Text& firstText) = nullptr;
};

// The report in place; null (the start-up value): none.
extern const PackReport* ActivePackReport;

// True when the report in place takes list entries: only then is the text
// it names an entry by worth taking out of the entry.
inline bool ListEntriesAreReported() { return ActivePackReport != nullptr && ActivePackReport->ListEntry != nullptr; }

// Each tells the report in place of record number's fate and gives back the
// reason, so that the job decides on what it told.
inline PackReason Reported(int32_t number, PackReason reason, const UserImage& user) {
  NoteDecision(reason);
  if (ActivePackReport != nullptr && ActivePackReport->User != nullptr)
    ActivePackReport->User(ActivePackReport->Context, number, reason, user);
  return reason;
}

inline PackReason Reported(int32_t number, PackReason reason, const MessageHeader& header) {
  NoteDecision(reason);
  if (ActivePackReport != nullptr && ActivePackReport->Message != nullptr)
    ActivePackReport->Message(ActivePackReport->Context, number, reason, header);
  return reason;
}

inline PackReason Reported(int32_t number, PackReason reason, std::string_view filePath) {
  NoteDecision(reason);
  if (ActivePackReport != nullptr && ActivePackReport->Entry != nullptr)
    ActivePackReport->Entry(ActivePackReport->Context, number, reason, filePath);
  return reason;
}

inline PackReason Reported(int32_t number, PackReason reason, const Text& firstText) {
  NoteDecision(reason);
  if (ActivePackReport != nullptr && ActivePackReport->ListEntry != nullptr)
    ActivePackReport->ListEntry(ActivePackReport->Context, number, reason, firstText);
  return reason;
}
