// What a fuzz target does when one of its properties does not hold. Under
// the fuzzer it prints the property and aborts, so that libFuzzer keeps the
// input as a crash; the replay test puts a handler of its own in place and
// reports the property as a test failure instead.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

using FailureHandler = void (*)(const std::string& property);

inline FailureHandler& FailureHandlerInUse() {
  static FailureHandler handler = nullptr;
  return handler;
}

// Returns holds, so that a caller can skip checks that need the property.
inline bool Expect(bool holds, const std::string& property) {
  if (holds) return true;
  if (FailureHandlerInUse() != nullptr) {
    FailureHandlerInUse()(property);
    return false;
  }
  std::fprintf(stderr, "fuzz property failed: %s\n", property.c_str());
  std::abort();
}

// True when text is exactly the run-time error report of code:
// "Runtime error NNN at XXXX:XXXX." followed by CR LF.
inline bool IsRunTimeReport(std::string_view text, int code) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%03d", code % 1000);
  const std::string head = std::string("Runtime error ") + digits + " at ";
  if (text.size() != head.size() + 12 || text.substr(0, head.size()) != head) return false;
  const std::string_view location = text.substr(head.size());
  for (size_t i = 0; i < 9; ++i) {
    const char c = location[i];
    const bool hexDigit = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    if (i == 4 ? c != ':' : !hexDigit) return false;
  }
  return location.substr(9) == ".\r\n";
}

// One line that says why the run stopped, then its run-time error report
// for code: every stop of a run shows them so.
inline bool IsLineOfWhyThenReport(std::string_view text, int code) {
  const size_t end = text.find("\r\n");
  return end != std::string_view::npos && end > 0 && IsRunTimeReport(text.substr(end + 2), code);
}

// The codes a run can end with: the host's, the record layer's and the jobs' (75: a
// data file changed while the pack ran; 65: every dated record would expire).
inline bool IsKnownExitCode(int code) {
  for (int known : {0, 2, 3, 4, 5, 6, 8, 15, 17, 18, 65, 75, 100, 101, 103, 106, 160, 161, 162, 201})
    if (code == known) return true;
  return false;
}

// The "--" words as the model of both targets reads them: each argument
// that starts with "--" is taken out before the parameters are walked.
struct DashWordsModel {
  bool Help = false;
  bool Version = false;
  bool Json = false;
  bool Heal = false;
  bool Log = false;     // a --log=FILE word (its line and its refusals: driver/run_log_test, on the real binary)
  bool Kept = false;    // a --keep=N or --undo word (generations: jobs/generations_test and jobs/undo_test, on the real binary)
  bool ExpireAll = false;  // --expire-all
  int MaxMessages = 0;     // --max-messages=N, the last given (0: none)
  bool MaxMessagesOutOfRange = false;  // one given with anything but 1 to 32767 in decimal digits (5 at most)
  std::string Unknown;  // the first word the program does not know
  bool Any = false;
};

// The number of a --max-messages= word: decimal digits alone, five at most,
// from 1 to 32767; 0 for anything else.
inline int MaxMessagesOf(std::string_view number) {
  if (number.empty() || number.size() > 5) return 0;
  int value = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value <= 32767 ? value : 0;
}

// The words that bear on one pack, out of place: a --max-messages= out of
// its range, one without a pack of M, an --expire-all without a pack of U or
// M (--heal beside either). Empty: none; else which, as the program's line
// names it ("max-messages-range", "max-messages", "expire-all").
inline std::string_view PackWordOutOfPlace(const DashWordsModel& words, char job) {
  if (words.MaxMessagesOutOfRange) return "max-messages-range";
  if (words.MaxMessages > 0 && (words.Heal || job != 'M')) return "max-messages";
  if (words.ExpireAll && (words.Heal || (job != 'U' && job != 'M'))) return "expire-all";
  return {};
}

// Takes text into the model when it is a "--" word; false when it is a parameter.
inline bool TakeDashWord(const std::string& text, DashWordsModel& words) {
  if (!text.starts_with("--")) return false;
  words.Any = true;
  if (text == "--help")
    words.Help = true;
  else if (text == "--version")
    words.Version = true;
  else if (text == "--json")
    words.Json = true;
  else if (text == "--heal")
    words.Heal = true;
  else if (text.starts_with("--log="))
    words.Log = true;
  else if (text.starts_with("--keep") || text == "--undo")
    words.Kept = true;
  else if (text == "--expire-all")
    words.ExpireAll = true;
  else if (text.starts_with("--max-messages=")) {
    const int number = MaxMessagesOf(std::string_view(text).substr(15));
    if (number == 0) words.MaxMessagesOutOfRange = true;
    else words.MaxMessages = number;
  }
  else if (words.Unknown.empty())
    words.Unknown = text;
  return true;
}

}  // namespace fuzz
