// Parameters that begin with "--". They are taken out of the command line
// before its parameters are read: letters count anywhere in a parameter, so
// "--dry-run" would choose the user job and "--help" name a path. Both
// programs take them out the same way and mean the same by the same word.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Exit code of a command line that is refused before anything is read: an
// unknown "--" word, no job left where an argument held a blank, or a job
// parameter beside --heal. The run-time errors never use it.
constexpr int CodeRefusedCommandLine = 1;

struct DashWords {
  bool Help = false;     // --help: the usage screen
  bool Version = false;  // --version
  bool Json = false;     // --json: one JSON document instead of the screen
  bool Heal = false;     // --heal: finish or undo a stopped run, and run no job
  int Keep = -1;         // --keep=N: the generations a pack keeps; -1 not given
  bool KeepOutOfRange = false;  // --keep= with anything but one digit 0 to 9
  bool Undo = false;     // --undo: the job's last generation put back instead of a pack
  bool ExpireAll = false;  // --expire-all (U, M): pack even where every dated record would expire
  int MaxMessages = -1;    // --max-messages=N (M): at most N messages survive; -1 not given
  bool MaxMessagesOutOfRange = false;  // --max-messages= with anything but a number from 1 to 32767
  bool LogGiven = false;  // --log=FILE: one line of the run appended to FILE (kestrum-check writes none)
  std::string Log;        // its FILE, the host's own path as given
  std::string Unknown;   // the first word neither the program nor the caller knows
  std::vector<std::string> Own;   // the caller's own words that were given, in order
  std::vector<const char*> Args;  // argv[0] and every argument not taken out
};

// A "--" word as a program takes it and as --help, the manual pages, the
// README and the completion tell it. A word that takes a value ends with "="
// and is taken with whatever follows it.
struct DashWordRow {
  std::string_view Word;   // "--json", "--keep="
  std::string_view Value;  // the value as --help names it ("N", "FILE"); empty: none
  std::string_view Says;   // its line in --help; empty: a word for the tests, not shown
  // Takes the word, given the text after its "=" (empty for a plain word);
  // null: a program's own word, kept in DashWords::Own.
  void (*Take)(DashWords& words, std::string_view value);
};

// The words both programs take, in the order --help lists them. A new word is
// one more row (and its field above).
std::span<const DashWordRow> CommonDashWords();

// Takes every "--" argument out of argv. ownWords are words the calling
// program knows besides the common ones (kestrum-check's --list).
DashWords TakeDashWords(int argc, const char* const* argv, std::span<const DashWordRow> ownWords);
DashWords TakeDashWords(int argc, const char* const* argv, std::initializer_list<std::string_view> ownWords = {});

bool HoldsOwnWord(const DashWords& words, std::string_view word);

// The lines the refusals and --version show, without a line end; program is
// the program's own name.
std::string UnknownWordLine(std::string_view program, std::string_view word);
std::string NoJobWithBlankLine(std::string_view program);
std::string VersionLine(std::string_view program);
// --heal beside a job parameter: refused (1) before anything is read.
std::string HealWithJobLine(std::string_view program);
// --keep= with anything but a number from 0 to 9: refused (1) before
// anything is read.
std::string KeepOutOfRangeLine(std::string_view program);
// --undo without a job, with the job's options, or beside --heal or
// --keep=: refused (1) before anything is read.
std::string UndoWithoutJobLine(std::string_view program);
std::string UndoWithOptionsLine(std::string_view program);
std::string UndoWithHealLine(std::string_view program);
std::string UndoWithKeepLine(std::string_view program);
// --expire-all without a pack of U or M (another job, none, --heal or
// --undo), --max-messages= without a pack of M, or with anything but a
// number from 1 to 32767: refused (1) before anything is read.
std::string ExpireAllMisplacedLine(std::string_view program);
std::string MaxMessagesMisplacedLine(std::string_view program);
std::string MaxMessagesOutOfRangeLine(std::string_view program);
// A path given where no path is read (parameter): refused (1) before
// anything is read. Bytes outside printable ASCII are shown as \xNN.
std::string PathNotReadLine(std::string_view program, std::string_view parameter);
// A path without its P as the first parameter (parameter): refused (1)
// before anything is read, with the parameter as it should be given.
std::string PathWithoutPLine(std::string_view program, std::string_view parameter);
// A --log that names no file, or a file of the data set (file): refused (1)
// before anything is read.
std::string LogRefusedLine(std::string_view program, std::string_view file);
// "kestrum: --log=FILE is in the folder of kept generations (...): nothing done"
std::string LogInGenerationsLine(std::string_view program, std::string_view file);
