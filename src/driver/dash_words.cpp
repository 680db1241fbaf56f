/*
 * Takes each argument that begins with "--" out of argv and passes every other one through to
 * DashWords::Args for the parameter walk. Each such argument is matched first against the caller's
 * rows, then against CommonRows. A row with no Take is recorded in Own; any other row runs its
 * Take, which sets a flag or checks a value. A bad value only raises an OutOfRange flag, and
 * deciding what to refuse is left to the caller. The rest builds the one-line refusals, showing
 * any byte outside printable ASCII as \xNN.
 */
#include "driver/dash_words.h"

#include "run/job_settings.h"

namespace {

// One digit, within the number a pack may keep; the last --keep= given counts.
void TakeKeep(DashWords& words, std::string_view number) {
  // Accepts exactly one character from '0' to '0' plus MostGenerationsKept, so "--keep=3" gives
  // Keep 3, while "--keep=", "--keep=03" and "--keep=-1" all fail the size or range test.
  if (number.size() == 1 && number[0] >= '0' && number[0] - '0' <= MostGenerationsKept) {
    words.Keep = number[0] - '0';
    return;
  }
  // Keep stays as an earlier good --keep= left it, so a bad value never changes the number kept;
  // the flag alone lets the caller refuse.
  words.KeepOutOfRange = true;
}

// Decimal digits alone, from 1 to the most a file holds; the last
// --max-messages= given counts.
void TakeMaxMessages(DashWords& words, std::string_view number) {
  int value = 0;
  // digits stays true only while every character so far is a decimal digit, and once it turns
  // false value stops growing. Five characters at most keep value below 100000, so it cannot
  // overflow. "250" gives 250 and "00012" gives 12, while "0", "123456", "12a" and an empty value
  // are out of range.
  bool digits = !number.empty() && number.size() <= 5;
  for (char c : number) {
    digits = digits && c >= '0' && c <= '9';
    if (digits) value = value * 10 + (c - '0');
  }
  if (digits && value >= 1 && value <= MostMessagesKept) {
    words.MaxMessages = value;
    return;
  }
  words.MaxMessagesOutOfRange = true;
}

// The first --log= given counts.
void TakeLog(DashWords& words, std::string_view file) {
  // A later --log= is ignored rather than flagged, unlike --keep= and --max-messages=, where the
  // last good value wins.
  if (words.LogGiven) return;
  words.LogGiven = true;
  words.Log = file;
}

// Every row has a Take, so none lands in Own; a word ending in "=" receives the text after it,
// which may be empty.
constexpr DashWordRow CommonRows[] = {
    {"--help", "", "the usage screen and this text", [](DashWords& w, std::string_view) { w.Help = true; }},
    {"--version", "", "the version", [](DashWords& w, std::string_view) { w.Version = true; }},
    {"--json", "", "one JSON document on standard output instead of the screen",
     [](DashWords& w, std::string_view) { w.Json = true; }},
    {"--heal", "", "finish or undo a stopped run; no job (at the board's start)",
     [](DashWords& w, std::string_view) { w.Heal = true; }},
    {"--keep=", "N", "keep the last N (0 to 9; 1 when not given) generations of a set", TakeKeep},
    {"--undo", "", "put the last generation of the job's set back (the job alone)",
     [](DashWords& w, std::string_view) { w.Undo = true; }},
    {"--log=", "FILE", "append one line of the run to FILE (kestrum-check: none)", TakeLog},
    {"--expire-all", "", "U, M: pack even where every dated record would expire",
     [](DashWords& w, std::string_view) { w.ExpireAll = true; }},
    {"--max-messages=", "N", "M: keep the newest N messages at most (1 to 32767)", TakeMaxMessages},
};

// The row that takes arg, of rows; null when none does.
const DashWordRow* RowTaking(std::span<const DashWordRow> rows, std::string_view arg) {
  // A word ending in "=" matches by prefix, so "--keep=" takes both "--keep=7" and "--keep=". Any
  // other word must match whole, so "--helpx", or "--keep" without its "=", matches nothing. The
  // first matching row in table order wins.
  for (const DashWordRow& row : rows)
    if (row.Word.ends_with('=') ? arg.starts_with(row.Word) : arg == row.Word) return &row;
  return nullptr;
}

}  // namespace

std::span<const DashWordRow> CommonDashWords() { return CommonRows; }

DashWords TakeDashWords(int argc, const char* const* argv, std::initializer_list<std::string_view> ownWords) {
  std::vector<DashWordRow> rows;
  // Words given as bare strings become rows with no Take and no help text, so each one found in
  // argv is kept in Own.
  for (std::string_view word : ownWords) rows.push_back({word, "", "", nullptr});
  return TakeDashWords(argc, argv, rows);
}

DashWords TakeDashWords(int argc, const char* const* argv, std::span<const DashWordRow> ownWords) {
  DashWords words;
  // Args[0] is argv[0], or "kestrum" when argv offers none, so Args is never empty and the walk's
  // parameter 1 is always Args[1].
  words.Args.push_back(argc > 0 && argv != nullptr && argv[0] != nullptr ? argv[0] : "kestrum");
  for (int i = 1; i < argc && argv != nullptr; ++i) {
    if (argv[i] == nullptr) continue;
    const std::string_view arg = argv[i];
    if (!arg.starts_with("--")) {
      words.Args.push_back(argv[i]);
      continue;
    }
    // The caller's rows are tried first, so an own word shadows a common one spelled the same. A
    // value word is handed arg after its "=", and a plain word gets the empty substring at arg's
    // end. Of the unknown words, only the first is kept for the refusal line.
    if (const DashWordRow* own = RowTaking(ownWords, arg); own != nullptr && own->Take == nullptr)
      words.Own.emplace_back(arg);
    else if (const DashWordRow* row = own != nullptr ? own : RowTaking(CommonRows, arg); row != nullptr)
      row->Take(words, arg.substr(row->Word.ends_with('=') ? row->Word.size() : arg.size()));
    else if (words.Unknown.empty())
      words.Unknown = arg;
  }
  return words;
}

bool HoldsOwnWord(const DashWords& words, std::string_view word) {
  for (const std::string& own : words.Own)
    if (own == word) return true;
  return false;
}

std::string UnknownWordLine(std::string_view program, std::string_view word) {
  return std::string(program) + ": unknown option " + std::string(word) + " (for a dry run: kestrum-check)";
}

std::string NoJobWithBlankLine(std::string_view program) {
  return std::string(program) + ": no job: a quoted argument with a blank is one parameter: nothing done";
}

std::string VersionLine(std::string_view program) { return std::string(program) + " " + KESTRUM_VERSION; }

std::string HealWithJobLine(std::string_view program) {
  return std::string(program) + ": --heal runs no job: give it without a job: nothing done";
}

std::string KeepOutOfRangeLine(std::string_view program) {
  return std::string(program) + ": --keep= takes a number from 0 to 9 (the generations a pack keeps): nothing done";
}

std::string UndoWithoutJobLine(std::string_view program) {
  return std::string(program) + ": --undo puts a job's last generation back: give the job (U, M, F, B or D): nothing done";
}

std::string UndoWithOptionsLine(std::string_view program) {
  return std::string(program) +
         ": --undo takes the job letter alone (the pack's options do not apply to it): nothing done";
}

std::string UndoWithHealLine(std::string_view program) {
  return std::string(program) + ": --undo and --heal are two runs: give one of them: nothing done";
}

std::string UndoWithKeepLine(std::string_view program) {
  return std::string(program) +
         ": --undo keeps the set it replaces as a generation of its own: give it without --keep=: nothing done";
}

std::string ExpireAllMisplacedLine(std::string_view program) {
  return std::string(program) +
         ": --expire-all goes with a pack of U or M (not another job, --heal or --undo): nothing done";
}

std::string MaxMessagesMisplacedLine(std::string_view program) {
  return std::string(program) + ": --max-messages= goes with a pack of M (not another job, --heal or --undo): nothing done";
}

std::string MaxMessagesOutOfRangeLine(std::string_view program) {
  return std::string(program) +
         ": --max-messages= takes a number from 1 to 32767 (the messages M keeps at most): nothing done";
}

namespace {

// The parameter as a terminal shows it: printable ASCII as it is, any other
// byte as \xNN.
std::string Shown(std::string_view text) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // A blank, any control byte and any byte from 127 up are written as two uppercase hex digits,
    // so a tab shows as \x09, a blank as \x20 and byte 233 as \xE9.
    if (byte > ' ' && byte < 127) {
      shown += c;
      continue;
    }
    shown += "\\x";
    shown += Digits[byte >> 4];
    shown += Digits[byte & 15];
  }
  return shown;
}

// How the parameter is given as the data directory: first, after a P (one
// that begins with its P already has it).
std::string AsPathParameter(std::string_view parameter) {
  // A leading P or p counts as the P already given, so "p/srv" is shown as it stands and "/srv" as
  // "P/srv".
  const bool hasP = !parameter.empty() && (parameter[0] == 'P' || parameter[0] == 'p');
  std::string given = hasP ? "" : "P";
  given += Shown(parameter);
  return given;
}

}  // namespace

std::string PathNotReadLine(std::string_view program, std::string_view parameter) {
  return std::string(program) + ": " + Shown(parameter) +
         " is a path where none is read (the data directory comes first, as " + AsPathParameter(parameter) +
         "): nothing done";
}

std::string PathWithoutPLine(std::string_view program, std::string_view parameter) {
  // The data directory ends with a separator: the one the path uses.
  const bool backslashes = parameter.find('\\') != std::string_view::npos && parameter.find('/') == std::string_view::npos;
  const bool ends = !parameter.empty() && (parameter.back() == '/' || parameter.back() == '\\');
  std::string fixed(1, 'P');
  fixed += Shown(parameter);
  if (!ends) fixed += backslashes ? '\\' : '/';
  return std::string(program) + ": " + Shown(parameter) + " is a path without its P (did you mean " + fixed +
         " ?): nothing done";
}

std::string LogInGenerationsLine(std::string_view program, std::string_view file) {
  return std::string(program) + ": --log=" + Shown(file) +
         " is in the folder of kept generations (a log there would be a file of one): nothing done";
}

std::string LogRefusedLine(std::string_view program, std::string_view file) {
  if (file.empty()) return std::string(program) + ": --log= names no file: nothing done";
  return std::string(program) + ": --log=" + Shown(file) +
         " names a file of the data set in the data directory (the log goes beside it): nothing done";
}
