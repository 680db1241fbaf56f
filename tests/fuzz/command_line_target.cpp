// Fuzz target: the command line.
//
// The input is a list of program arguments separated by NUL bytes. The
// "--" words taken out, the parameters the program sees, the globals the
// walk sets and the job it chooses are compared with a model of the walk
// written here; then the whole program runs in-process on the in-memory
// host, whose data directory is empty: the usage screen and --version end
// with 0, an unknown "--" word, a path without its P, a path where none is
// read or no job beside a quoted path with a blank is refused with 1 in one line, a day count below 0 stops with 106,
// all four changing nothing; every job stops with a line that says why and
// a run-time error report (there is nothing to pack) and leaves at most
// empty files behind.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "driver/command_line.h"
#include "driver/dash_words.h"
#include "driver/program.h"
#include "fuzz/fuzz_check.h"
#include "run/job_settings.h"
#include "platform/host.h"
#include "stop/run_time_error.h"
#include "support/fixtures.h"
#include "support/hosts/memory_volume.h"
#include "util/dates.h"
#include "util/text.h"

namespace command_line_fuzz {

using fuzz::Expect;

constexpr size_t MaxArguments = 16;
constexpr size_t MaxOption = 100;

constexpr std::string_view UsageScreen = fixtures::UsageScreen;

// The arguments: argv[0] is the program's name, the rest come from the
// input, split at NUL bytes.
struct Arguments {
  std::vector<std::string> Texts;
  std::vector<const char*> Pointers;
};

Arguments ArgumentsOf(std::string_view input) {
  Arguments arguments;
  arguments.Texts.emplace_back("kestrum");
  size_t start = input.empty() ? 1 : 0;
  while (start <= input.size() && arguments.Texts.size() < MaxArguments) {
    size_t end = input.find('\0', start);
    if (end == std::string_view::npos) end = input.size();
    arguments.Texts.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  for (const std::string& text : arguments.Texts) arguments.Pointers.push_back(text.c_str());
  return arguments;
}

// The "--" words: every argument that begins with "--" is taken out before
// the parameters are read; the first word the program does not know refuses
// the command line whatever else it holds.
struct ModelWords : fuzz::DashWordsModel {
  std::vector<std::string> Rest;  // argv[0] and the arguments left, in order
};

ModelWords ModelDashWords(const Arguments& arguments) {
  ModelWords words;
  words.Rest.push_back(arguments.Texts[0]);
  for (size_t i = 1; i < arguments.Texts.size(); ++i)
    if (!fuzz::TakeDashWord(arguments.Texts[i], words)) words.Rest.push_back(arguments.Texts[i]);
  return words;
}

bool OnlySeparators(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<uint8_t>(c) <= 32; });
}

bool HoldsBlank(const std::string& text) { return text.find_first_of(" \t") != std::string::npos; }

// The first argument that is not all separators, without the characters of
// code 32 and below at its ends, is the quoted path, one parameter whole, when
// it holds a blank or a tab and a P (or p) among its first 100 characters.
bool QuotedPath(const std::string& trimmed) {
  return HoldsBlank(trimmed) && trimmed.substr(0, MaxOption).find_first_of("Pp") != std::string::npos;
}

std::string Trim(const std::string& text) {
  size_t start = 0, end = text.size();
  while (start < end && static_cast<uint8_t>(text[start]) <= 32) ++start;
  while (end > start && static_cast<uint8_t>(text[end - 1]) <= 32) --end;
  return text.substr(start, end - start);
}

// The command tail of the arguments left (Rest[0] is the program's name):
// joined with blanks and split at every character of code 32 and below, but
// for a quoted path that gives parameter 1.
std::vector<std::string> ModelParameters(const std::vector<std::string>& arguments) {
  std::vector<std::string> parameters;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& text = arguments[i];
    if (parameters.empty() && !OnlySeparators(text) && QuotedPath(Trim(text))) {
      parameters.push_back(Trim(text));
      continue;
    }
    std::string current;
    for (char c : text) {
      if (static_cast<uint8_t>(c) <= 32) {
        if (!current.empty()) parameters.push_back(current);
        current.clear();
      } else {
        current += c;
      }
    }
    if (!current.empty()) parameters.push_back(current);
  }
  return parameters;
}

struct ModelWalk {
  JobChoice Job = JobChoice::Usage;
  std::string DataPath;
  int16_t CutoffDay = 0;
  int32_t NegativeDays = 0;
  bool KillPrivate = false;
  bool SortByDate = false;
  bool ReverseSort = false;
  bool KillMissingFiles = false;
};

std::string OptionText(const std::vector<std::string>& parameters, size_t index) {
  std::string option = parameters[index - 1].substr(0, MaxOption);
  for (char& c : option)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return option;
}

bool Holds(const std::string& text, std::string_view marker) { return text.find(marker) != std::string::npos; }

void ModelDays(const std::string& option, int16_t today, ModelWalk& walk) {
  const size_t marker = option.find("D:");
  if (marker == std::string::npos) return;
  int32_t days = 0;
  if (!TryLenientNumber(std::string_view(option).substr(marker + 2, 5), days)) return;
  if (days < 0) {
    walk.NegativeDays = days;
    return;
  }
  int64_t cutoff = int64_t{today} - days;
  if (cutoff < INT16_MIN) cutoff = INT16_MIN;
  if (cutoff > INT16_MAX) cutoff = INT16_MAX;
  walk.CutoffDay = static_cast<int16_t>(cutoff);
}

ModelWalk ModelOfWalk(const std::vector<std::string>& parameters, int16_t today) {
  ModelWalk walk;
  walk.CutoffDay = static_cast<int16_t>(today - 30);
  const size_t count = parameters.size();
  size_t index = 1;
  if (count < index) return walk;
  std::string option = OptionText(parameters, index);
  if (Holds(option, "P")) {
    // The path parameter is kept whole, upper-cased, up to the longest path a host takes.
    walk.DataPath = parameters[0].substr(1, MaxPathLength);
    for (char& c : walk.DataPath)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (walk.DataPath.size() == MaxPathLength && walk.DataPath.back() != '\\') walk.DataPath.pop_back();
    if (walk.DataPath.empty() || walk.DataPath.back() != '\\') walk.DataPath += '\\';
    index = 2;
  }
  if (count < index) return walk;
  option = OptionText(parameters, index);
  for (char letter : {'F', 'U', 'B', 'D', 'M'}) {
    if (option.find(letter) != std::string::npos) {
      walk.Job = static_cast<JobChoice>(letter);
      break;
    }
  }
  int examined = 0;
  if (walk.Job == JobChoice::Files) examined = 3;
  if (walk.Job == JobChoice::Users) examined = 1;
  if (walk.Job == JobChoice::Messages) examined = 2;
  for (int scan = 0; scan < examined; ++scan) {
    if (count <= index) continue;
    ++index;
    option = OptionText(parameters, index);
    if (walk.Job == JobChoice::Files) {
      walk.SortByDate = walk.SortByDate || Holds(option, "D");
      walk.KillMissingFiles = walk.KillMissingFiles || Holds(option, "K");
      walk.ReverseSort = walk.ReverseSort || Holds(option, "R");
    }
    if (walk.Job == JobChoice::Messages) walk.KillPrivate = walk.KillPrivate || Holds(option, "K");
    if (walk.Job == JobChoice::Users || walk.Job == JobChoice::Messages) ModelDays(option, today, walk);
  }
  return walk;
}

void CheckParameters(const CommandLine& line, const std::vector<std::string>& parameters) {
  const int count = ParamCount(line);
  if (!Expect(count == static_cast<int>(parameters.size()), "ParamCount counts the runs of characters above 32"))
    return;
  for (int i = 1; i <= count; ++i)
    Expect(ParamStr(line, i) == parameters[static_cast<size_t>(i - 1)], "ParamStr gives parameter i");
  Expect(ParamStr(line, count + 1).empty(), "a parameter past the last is empty");
}

void CheckWalk(const CommandLine& line, const std::vector<std::string>& parameters) {
  SetStartUpDefaults();
  const JobChoice job = WalkParameters(line);
  const ModelWalk expected = ModelOfWalk(parameters, TodayDayNumber());
  Expect(job == expected.Job, "the walk chooses the first of F, U, B, D, M in the job parameter");
  Expect(View(Settings.DataPath) == expected.DataPath, "DataPath is the path parameter from its second character, with '\\'");
  Expect(Settings.DataPath.Length <= MaxPathLength, "DataPath holds at most the longest path a host takes");
  Expect(Settings.CutoffDay == expected.CutoffDay, "CutoffDay is today minus the days of the last D: examined at 0 or more");
  Expect(Settings.NegativeDays == expected.NegativeDays, "a D: count below 0 is kept for the stop");
  Expect(Settings.KillPrivate == expected.KillPrivate, "K of the M job");
  Expect(Settings.SortByDate == expected.SortByDate, "D of the F job");
  Expect(Settings.ReverseSort == expected.ReverseSort, "R of the F job");
  Expect(Settings.KillMissingFiles == expected.KillMissingFiles, "K of the F job");
}

// Every file below the directory (host path), with its size.
void CollectFiles(const std::string& directory, std::vector<std::pair<std::string, size_t>>& files) {
  for (const std::string& name : MemoryVolumeList(directory)) {
    const std::string path = directory.empty() ? name : directory + "/" + name;
    if (MemoryVolumeIsDirectory(path)) {
      CollectFiles(path, files);
    } else if (auto bytes = MemoryVolumeFileBytes(path)) {
      files.emplace_back(path, bytes->size());
    }
  }
}

// True when a "/" or "\\" in the parameter is followed by two or more
// characters none of which is "/", "\\" or ":".
bool ModelHoldsAPath(const std::string& parameter) {
  for (size_t at = 0; at < parameter.size(); ++at) {
    if (parameter[at] != '/' && parameter[at] != '\\') continue;
    size_t name = 0;
    while (at + 1 + name < parameter.size() && std::string_view("/\\:").find(parameter[at + 1 + name]) == std::string_view::npos)
      ++name;
    if (name >= 2) return true;
  }
  return false;
}

// The first parameter but the path parameter that holds a path; empty for none.
std::string ModelPathWhereNoneIsRead(const std::vector<std::string>& parameters) {
  const size_t first = !parameters.empty() && Holds(OptionText(parameters, 1), "P") ? 1 : 0;
  for (size_t i = first; i < parameters.size(); ++i)
    if (ModelHoldsAPath(parameters[i])) return parameters[i];
  return {};
}

// A parameter as a line shows it: printable ASCII as it is, any other byte as \xNN.
std::string ShownAsTyped(const std::string& text) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte > ' ' && byte < 127) {
      shown += c;
    } else {
      shown += "\\x";
      shown += Digits[byte >> 4];
      shown += Digits[byte & 15];
    }
  }
  return shown;
}

// Parameter 1 when it is a path without its P: "/" or "\\" first, no "P"
// or "p" second, and a path in it ("/U", "/F/D/R" and "/PC:\\BBS\\" are
// none); empty for none.
std::string ModelPathWithoutItsP(const std::vector<std::string>& parameters) {
  if (parameters.empty()) return {};
  const std::string& first = parameters[0];
  if (first.size() < 2 || (first[0] != '/' && first[0] != '\\') || first[1] == 'P' || first[1] == 'p') return {};
  return ModelHoldsAPath(first) ? first : std::string();
}

// What the whole program must do with the command line on an empty data
// directory.
enum class Outcome { Usage, Version, RefusedWord, RefusedPathWithoutP, RefusedPath, RefusedPackWord, RefusedNoJob, NegativeDays, Heal, Job };

// The line of a word that bears on one pack given out of place.
std::string PackWordLine(std::string_view which) {
  if (which == "max-messages-range") return MaxMessagesOutOfRangeLine("kestrum");
  if (which == "max-messages") return MaxMessagesMisplacedLine("kestrum");
  return ExpireAllMisplacedLine("kestrum");
}

Outcome ModelOutcome(const ModelWords& words, const std::vector<std::string>& parameters, const ModelWalk& walk) {
  if (!words.Unknown.empty()) return Outcome::RefusedWord;
  if (words.Help) return Outcome::Usage;
  if (words.Version) return Outcome::Version;
  if (!ModelPathWithoutItsP(parameters).empty()) return Outcome::RefusedPathWithoutP;
  if (!ModelPathWhereNoneIsRead(parameters).empty()) return Outcome::RefusedPath;
  if (!fuzz::PackWordOutOfPlace(words, JobLetter(walk.Job)).empty()) return Outcome::RefusedPackWord;
  if (words.Heal) return Outcome::Heal;
  if (walk.Job == JobChoice::Usage)
    return !parameters.empty() && HoldsBlank(parameters[0]) ? Outcome::RefusedNoJob : Outcome::Usage;
  return walk.NegativeDays != 0 ? Outcome::NegativeDays : Outcome::Job;
}

void CheckProgram(const Arguments& arguments, const ModelWords& words, const std::vector<std::string>& parameters,
                  Outcome outcome) {
  MemoryVolumeReset();
  (void)MemoryVolumeAddDirectory("BBS");
  MemoryVolumeMapDrive('C', "BBS");
  const int exitCode = RunProgram(static_cast<int>(arguments.Pointers.size()), arguments.Pointers.data());
  const std::string console = MemoryVolumeConsole();
  Expect(MemoryVolumeOpenHandleCount() == 0, "no file is left open");
  std::vector<std::pair<std::string, size_t>> files;
  CollectFiles("", files);
  const bool unchanged = files.empty() && MemoryVolumeList("") == std::vector<std::string>{"BBS"};
  // --json holds the screen back and writes its document instead: the
  // code and the files are the run's all the same.
  const bool screen = !words.Json;
  switch (outcome) {
    case Outcome::Usage:
      Expect(exitCode == 0, "the usage screen ends with 0");
      // --help adds this host's part after the 18 lines, which stay as they are.
      Expect(!screen || (words.Help ? console.starts_with(UsageScreen) && console.size() > UsageScreen.size() &&
                                          console.find("\r\n  --help ") != std::string::npos
                                    : console == UsageScreen),
             "the usage screen is the 18 lines (with --help, this host's part after them)");
      Expect(unchanged, "the usage screen changes nothing");
      return;
    case Outcome::Version:
      Expect(exitCode == 0, "--version ends with 0");
      Expect(!screen || console == VersionLine("kestrum") + "\r\n", "--version shows the one version line");
      Expect(unchanged, "--version changes nothing");
      return;
    case Outcome::RefusedWord:
      Expect(exitCode == CodeRefusedCommandLine, "an unknown -- word refuses the command line with 1");
      Expect(!screen || console == UnknownWordLine("kestrum", words.Unknown) + "\r\n",
             "an unknown -- word is named in one line");
      Expect(unchanged, "a refused command line changes nothing");
      return;
    case Outcome::RefusedPathWithoutP: {
      const std::string given = ModelPathWithoutItsP(parameters);
      Expect(exitCode == CodeRefusedCommandLine, "a path without its P refuses the command line with 1");
      Expect(!screen || console == PathWithoutPLine("kestrum", given) + "\r\n",
             "a path without its P is named in one line");
      Expect(PathWithoutPLine("kestrum", given).find(" (did you mean P" + ShownAsTyped(given)) != std::string::npos,
             "the line shows the path with its P");
      Expect(unchanged, "a refused command line changes nothing");
      return;
    }
    case Outcome::RefusedPath:
      Expect(exitCode == CodeRefusedCommandLine, "a path where none is read refuses the command line with 1");
      Expect(!screen || console == PathNotReadLine("kestrum", ModelPathWhereNoneIsRead(parameters)) + "\r\n",
             "a path where none is read is named in one line");
      Expect(unchanged, "a refused command line changes nothing");
      return;
    case Outcome::RefusedPackWord:
      Expect(exitCode == CodeRefusedCommandLine, "--expire-all or --max-messages= out of place refuses with 1");
      Expect(!screen || console == PackWordLine(fuzz::PackWordOutOfPlace(words, JobLetter(ModelOfWalk(parameters, TodayDayNumber()).Job))) + "\r\n",
             "that refusal is one line");
      Expect(unchanged, "a refused command line changes nothing");
      return;
    case Outcome::RefusedNoJob:
      Expect(exitCode == CodeRefusedCommandLine, "no job beside a quoted path with a blank refuses with 1");
      Expect(!screen || console == NoJobWithBlankLine("kestrum") + "\r\n", "the refusal is one line");
      Expect(unchanged, "a refused command line changes nothing");
      return;
    case Outcome::NegativeDays:
      Expect(exitCode == CodeBadCount, "a day count below 0 stops the run with 106");
      Expect(!screen || fuzz::IsLineOfWhyThenReport(console, exitCode),
             "the stop says why in one line and shows the run-time error report of 106");
      Expect(unchanged, "a day count below 0 stops before anything is made");
      return;
    case Outcome::Heal:
      // The heal alone: refused beside a job (1), else nothing to heal in an
      // empty directory (0), or the stop of a path that is not there.
      if (exitCode == CodeRefusedCommandLine)
        Expect(!screen || console == HealWithJobLine("kestrum") + "\r\n", "--heal beside a job is refused in one line");
      else if (exitCode == 0)
        Expect(!screen || console.empty(), "--heal with nothing left shows nothing");
      else
        Expect(fuzz::IsKnownExitCode(exitCode) && (!screen || fuzz::IsLineOfWhyThenReport(console, exitCode)),
               "--heal stops with a line of why and a run-time error report of a known code");
      Expect(unchanged, "--heal on an empty data directory changes nothing");
      return;
    case Outcome::Job: break;
  }
  Expect(exitCode != 0, "a job on an empty data directory cannot end with 0");
  Expect(fuzz::IsKnownExitCode(exitCode), "the exit code is one the program gives");
  Expect(!screen || fuzz::IsLineOfWhyThenReport(console, exitCode),
         "a stopped job says why in one line and shows the run-time error report of its code");
  for (const auto& file : files) Expect(file.second == 0, "a job with nothing to pack writes no byte: " + file.first);
}

int CheckCommandLine(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const Arguments arguments = ArgumentsOf(input);
  const ModelWords words = ModelDashWords(arguments);
  // A log is written to a file of the host, and generations to folders: neither is modelled here.
  if (words.Log || words.Kept) return 0;
  std::vector<const char*> left;
  for (const std::string& text : words.Rest) left.push_back(text.c_str());
  const CommandLine line{static_cast<int>(left.size()), left.data()};
  const std::vector<std::string> parameters = ModelParameters(words.Rest);

  const HostServices& previous = ActiveHostServices();
  MemoryVolumeReset();
  UseHostServices(MemoryVolumeServices());
  CheckParameters(line, parameters);
  CheckWalk(line, parameters);
  CheckProgram(arguments, words, parameters, ModelOutcome(words, parameters, ModelOfWalk(parameters, TodayDayNumber())));
  UseHostServices(previous);
  return 0;
}

}  // namespace command_line_fuzz

#ifdef KESTRUM_FUZZ_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return command_line_fuzz::CheckCommandLine(data, size);
}
#endif
