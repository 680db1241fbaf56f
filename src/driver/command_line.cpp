// The command line and the settings it fills.
#include "driver/command_line.h"

#include "run/job_settings.h"
#include "util/dates.h"
#include "util/text.h"

namespace {

constexpr int MaxOptionLength = 100;
constexpr size_t DaysTextLength = 5;  // characters after "D:" that give the days

bool IsSeparator(char c) { return static_cast<uint8_t>(c) <= ' '; }

bool HoldsBlank(std::string_view argument) { return argument.find_first_of(" \t") != std::string_view::npos; }

bool AllSeparators(std::string_view argument) {
  for (char c : argument)
    if (!IsSeparator(c)) return false;
  return true;
}

// An argument without the separators at its ends, as the command tail would
// give it.
std::string_view Trimmed(std::string_view argument) {
  while (!argument.empty() && IsSeparator(argument.front())) argument.remove_prefix(1);
  while (!argument.empty() && IsSeparator(argument.back())) argument.remove_suffix(1);
  return argument;
}

// The walk takes parameter 1 for the path when a "P" is among its first 100
// characters (upper-casing makes a "p" one).
bool HoldsPathLetter(std::string_view parameter) {
  return parameter.substr(0, MaxOptionLength).find_first_of("Pp") != std::string_view::npos;
}

// Calls `visit` with each parameter in order until it returns true. The
// command tail is split at every separator, with one exception: a path with
// a blank must be quoted, so the argument that gives parameter 1 is kept
// whole, without the separators at its ends, when it holds a blank or tab
// and the walk takes it for the path. Any other argument with a blank is a
// group of parameters in one pair of quotes ("U D:90", copied from a batch
// file) and is split as the command tail is. Kept whole or split, parameter
// 1 holds the path letter or not alike: its first word holds a "P" among its
// first 100 characters only when the whole argument does.
template <typename Visit>
void ForEachParameter(const CommandLine& line, Visit visit) {
  if (line.Args == nullptr) return;
  bool firstParameter = true;
  for (int arg = 1; arg < line.ArgCount; ++arg) {
    const char* text = line.Args[arg];
    if (text == nullptr) continue;
    std::string_view rest(text);
    if (firstParameter && !AllSeparators(rest)) {
      firstParameter = false;
      const std::string_view whole = Trimmed(rest);
      if (HoldsBlank(whole) && HoldsPathLetter(whole)) {
        if (visit(whole)) return;
        continue;
      }
    }
    while (!rest.empty()) {
      size_t start = 0;
      while (start < rest.size() && IsSeparator(rest[start])) ++start;
      size_t end = start;
      while (end < rest.size() && !IsSeparator(rest[end])) ++end;
      if (end > start && visit(rest.substr(start, end - start))) return;
      rest.remove_prefix(end);
    }
  }
}

// Parameter `index`, cut to 100 characters and upper-cased: the form in
// which every test on a parameter is made.
Text OptionParameter(const CommandLine& line, int index) {
  Text option = MakeText(ParamStr(line, index), MaxOptionLength);
  UpperCaseText(option);
  return option;
}

char UpperCaseByte(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool Contains(const Text& text, std::string_view marker) { return View(text).find(marker) != std::string_view::npos; }

// DataPath from the path parameter, whole and upper-cased: its text from the
// second character on, ending with "\". A path longer than any host takes
// cannot name a directory: DataPath then holds as much as fits, and the job's
// first file name stops the run with 3 (DataFileName).
void TakeDataPath(std::string_view parameter) {
  PathName path;
  std::string_view rest = parameter.substr(1);
  const size_t room = MaxPathLength;
  if (rest.size() > room) rest = rest.substr(0, room);
  Settings.GivenPath = PathName{};
  (void)AppendPath(Settings.GivenPath, rest);
  for (char c : rest) path.Chars[path.Length++] = UpperCaseByte(c);
  if (path.Length == 0 || path.Chars[path.Length - 1] != '\\') {
    if (path.Length == MaxPathLength) path.Length = MaxPathLength - 1;  // too long all the same
    path.Chars[path.Length++] = '\\';
  }
  Settings.DataPath = path;
}

int16_t HeldInDayRange(int64_t day) {
  if (day < INT16_MIN) return INT16_MIN;
  if (day > INT16_MAX) return INT16_MAX;
  return static_cast<int16_t>(day);
}

// What an option parameter set, and which of its characters counted.
struct OptionUse {
  bool Used[MaxOptionLength] = {};
  OptionText Told;
  int SwitchCount = 0;
};

void MarkUsed(OptionUse& use, size_t at, size_t length) {
  for (size_t i = at; i < at + length && i < MaxOptionLength; ++i) use.Used[i] = true;
}

// The length of the plain number that text starts with (a sign, then
// digits); 0 where it starts with none.
size_t PlainNumberLength(std::string_view text) {
  size_t at = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  const size_t digits = at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  return at > digits ? at : 0;
}

// The marker ("D:") followed by a number of days: the cutoff lies that many
// days before today. When the characters after the marker give no number
// the cutoff stays as it is. A count below 0 would put the cutoff after
// today and expire every dated record: it is kept aside, and the run stops
// on it. The digits count as read only where they are the number read
// whole: a plain number of no more digits than are read.
void ApplyDays(const Text& option, std::string_view marker, OptionUse& use) {
  std::string_view text = View(option);
  size_t at = text.find(marker);
  if (at == std::string_view::npos) return;
  MarkUsed(use, at, marker.size());
  const std::string_view after = text.substr(at + marker.size());
  int32_t days = 0;
  if (!TryLenientNumber(after.substr(0, DaysTextLength), days)) return;
  use.Told.DaysSet = true;
  use.Told.Days = days;
  const size_t plain = PlainNumberLength(after);
  if (plain > 0 && plain <= DaysTextLength && TextToLongInt(after.substr(0, plain)) == days)
    MarkUsed(use, at + marker.size(), plain);
  if (days < 0) {
    Settings.NegativeDays = days;
    return;
  }
  Settings.CutoffDay = HeldInDayRange(static_cast<int64_t>(TodayDayNumber()) - days);
}

// A switch's marker anywhere in the parameter turns it on; each of its
// occurrences counts.
void ApplySwitch(const Text& option, const JobOption& each, OptionUse& use) {
  const std::string_view text = View(option);
  size_t at = text.find(each.Marker);
  if (at == std::string_view::npos) return;
  Settings.*each.Flag = true;
  for (; at != std::string_view::npos; at = text.find(each.Marker, at + each.Marker.size()))
    MarkUsed(use, at, each.Marker.size());
  if (use.SwitchCount < static_cast<int>(sizeof use.Told.Switches) - 1)
    use.Told.Switches[use.SwitchCount++] = each.Marker[0];
}

// Every option of the job on one option parameter; what became of it.
OptionText ApplyOptions(const JobRow& job, const Text& option) {
  static OptionUse use;
  use = OptionUse{};
  for (const JobOption& each : job.Options) {
    if (each.Kind == OptionKind::DayCount)
      ApplyDays(option, each.Marker, use);
    else
      ApplySwitch(option, each, use);
  }
  // A "/" or "-" before a switch is how DOS programs are called.
  const std::string_view text = View(option);
  bool whole = true;
  for (size_t i = 0; i < text.size(); ++i) whole = whole && (use.Used[i] || text[i] == '/' || text[i] == '-');
  if (!use.Told.DaysSet && use.SwitchCount == 0)
    use.Told.Fate = OptionTextFate::SetNothing;
  else
    use.Told.Fate = whole ? OptionTextFate::ReadWhole : OptionTextFate::ReadInPart;
  return use.Told;
}

// A character that ends a name in a path: a separator, or the ":" of a
// drive or of a switch's value ("/D:30").
bool EndsAName(char c) { return c == '/' || c == '\\' || c == ':'; }

// True when a separator in the parameter is followed by a name of two or
// more characters.
bool HoldsAPath(std::string_view parameter) {
  for (size_t at = 0; at < parameter.size(); ++at) {
    if (parameter[at] != '/' && parameter[at] != '\\') continue;
    size_t end = at + 1;
    while (end < parameter.size() && !EndsAName(parameter[end])) ++end;
    if (end - at - 1 >= 2) return true;
  }
  return false;
}

}  // namespace

int ParamCount(const CommandLine& line) {
  int count = 0;
  ForEachParameter(line, [&count](std::string_view) {
    ++count;
    return false;
  });
  return count;
}

std::string_view ParamStr(const CommandLine& line, int index) {
  std::string_view found;
  int number = 0;
  ForEachParameter(line, [&](std::string_view parameter) {
    if (++number != index) return false;
    found = parameter;
    return true;
  });
  return found;
}

void SetStartUpDefaults() { Settings = StartUpSettings(); }

bool PathHoldsBlank(const CommandLine& line) { return HoldsBlank(ParamStr(line, 1)); }

bool HasJobParameter(const CommandLine& line) {
  const int count = ParamCount(line);
  if (count < 1) return false;
  return count >= (Contains(OptionParameter(line, 1), "P") ? 2 : 1);
}

bool JobLetterAlone(const CommandLine& line) {
  const int count = ParamCount(line);
  const int first = count >= 1 && Contains(OptionParameter(line, 1), "P") ? 2 : 1;
  return count == first && ParamStr(line, first).size() == 1;
}

std::string_view PathWhereNoneIsRead(const CommandLine& line) {
  const int count = ParamCount(line);
  const int first = count >= 1 && Contains(OptionParameter(line, 1), "P") ? 2 : 1;
  for (int index = first; index <= count; ++index)
    if (const std::string_view parameter = ParamStr(line, index); HoldsAPath(parameter)) return parameter;
  return {};
}

std::string_view PathWithoutItsP(const CommandLine& line) {
  const std::string_view first = ParamStr(line, 1);
  if (first.size() < 2 || (first[0] != '/' && first[0] != '\\')) return {};
  if (first[1] == 'P' || first[1] == 'p') return {};
  return HoldsAPath(first) ? first : std::string_view();
}

JobChoice WalkParameters(const CommandLine& line, std::vector<OptionText>* texts) {
  int count = ParamCount(line);
  int paramIndex = 1;
  if (count < paramIndex) return JobChoice::Usage;
  Text option = OptionParameter(line, paramIndex);
  if (Contains(option, "P")) {
    TakeDataPath(ParamStr(line, paramIndex));
    paramIndex = 2;
  }
  if (count < paramIndex) return JobChoice::Usage;
  option = OptionParameter(line, paramIndex);
  const JobRow* job = RowOfJob(JobChosenBy(View(option)));
  if (job == nullptr) return JobChoice::Usage;
  for (size_t scan = 0; scan < job->Options.size(); ++scan) {
    if (count <= paramIndex) continue;
    ++paramIndex;
    option = OptionParameter(line, paramIndex);
    OptionText told = ApplyOptions(*job, option);
    told.Text = ParamStr(line, paramIndex);
    if (texts != nullptr) texts->push_back(told);
  }
  while (texts != nullptr && paramIndex < count) {
    OptionText told;
    told.Text = ParamStr(line, ++paramIndex);
    told.Fate = OptionTextFate::NotRead;
    texts->push_back(told);
  }
  return job->Job;
}
