#include "reliability/trials.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/e2e.h"
#include "support/process.h"

namespace reliability {

namespace {

constexpr int UserSize = 255;
constexpr int HeaderSize = 140;
constexpr int EntrySize = 170;
constexpr int BulletinSize = 115;
constexpr int DoorSize = 185;

// Dates well clear of the 30-day cutoff, so a run that crosses midnight
// decides every record the same way.
const std::string Recent = e2e::DateFromToday(-3);
const std::string Expired = e2e::DateFromToday(-200);

std::string UserRecord(const std::string& name, const std::string& status, const std::string& lastCall,
                       const std::string& lastRead, const std::string& tail = "") {
  std::vector<std::pair<int, std::string>> fields{{1, name},       {21, "555-0100"}, {52, "TOWN OF " + name},
                                                  {122, status},   {123, lastCall},  {139, lastRead},
                                                  {162, "NOTE"}};
  if (!tail.empty()) fields.push_back({200, tail});  // columns no field covers
  return e2e::Record(UserSize, fields);
}

std::string UserFile() {
  std::string bytes = e2e::CountRecord(UserSize, "9");
  bytes += UserRecord("ADA LIVE", "", Recent, "3");
  bytes += UserRecord("BOB DELETED", "D", Recent, "5");
  bytes += UserRecord("CY EXPIRED", "", Expired, "2");
  bytes += UserRecord("DOT NEVER CALLED", "", "00-00-00", "6");
  bytes += UserRecord("ED LOWER D", "d", Recent, "007");
  bytes += UserRecord("FAY NO POINTER", "", Recent, "");
  bytes += UserRecord("GUS GONE", "D", Expired, "8");
  bytes += UserRecord(std::string("HAL ZERO\0BYTE", 13), "", Recent, "70000", "JUNK");
  bytes += UserRecord("IVY FAR AHEAD", "", Recent, "9");
  bytes += UserRecord("BEYOND THE COUNT", "", Recent, "1");  // never read
  return bytes;
}

struct Message {
  std::string Status;
  std::string Flag;
  std::string Date;
  int Start;
  int End;
};

const std::vector<Message>& Messages() {
  static const std::vector<Message> messages{
      {"", "", Recent, 0, 40},      // 1 kept
      {"D", "", Recent, 40, 90},    // 2 deleted
      {"", "", Expired, 100, 180},  // 3 expired (a gap before it)
      {"P", "Y", Recent, 180, 260}, // 4 private: dropped with K
      {"P", "N", Recent, 300, 300}, // 5 private, not flagged; an empty block
      {"", "", Recent, 300, 420},   // 6 kept
      {"p", "Y", Recent, 450, 520}, // 7 lower-case p: kept
      {"", "", Recent, 520, 600},   // 8 kept; unaddressed bytes follow
  };
  return messages;
}

std::string HeaderFile() {
  std::string bytes = e2e::CountRecord(HeaderSize, std::to_string(Messages().size()));
  int number = 0;
  for (const Message& m : Messages()) {
    ++number;
    const std::string tag = std::to_string(number);
    bytes += e2e::Record(HeaderSize, {{1, m.Status},
                                      {2, m.Flag},
                                      {3, "FROM " + tag},
                                      {23, "TO " + tag},
                                      {43, "SUBJECT " + tag},
                                      {83, std::to_string(m.Start)},
                                      {98, std::to_string(m.End)},
                                      {113, m.Date},
                                      {123, "ID" + tag}});
  }
  bytes += e2e::Record(HeaderSize, {{1, ""}, {3, "PAST THE COUNT"}, {83, "0"}, {98, "10"}, {113, Recent}});
  return bytes;
}

std::string TextFile() {
  std::string bytes;
  for (int i = 0; i < 650; ++i) bytes += static_cast<char>(i % 97 == 96 ? '\0' : 33 + (i * 31 + i / 89) % 90);
  return bytes;
}

std::string FileEntry(const std::string& status, const std::string& path, const std::string& date,
                      const std::string& info) {
  return e2e::Record(EntrySize, {{1, status}, {2, path}, {82, info}, {122, "x"}, {123, date}, {134, "UPLOADER"}, {155, "42"}});
}

std::string FileDatabase() {
  std::string bytes = e2e::CountRecord(EntrySize, "9");
  bytes += FileEntry("", "C:\\LIB\\ZETA.ZIP", "03-01-95", "last by name");
  bytes += FileEntry("D", "C:\\LIB\\ALPHA.ZIP", "02-01-95", "deleted");
  bytes += FileEntry("", "C:\\LIB\\GAME.ZIP", "01-05-94", "equal name and date");
  bytes += FileEntry("", "C:\\OTHER\\GAME.ZIP", "01-05-94", "equal name and date, other directory");
  bytes += FileEntry("", "C:\\LIB\\MISSING.ZIP", "07-07-97", "no such file");
  bytes += FileEntry("d", "c:\\lib\\beta.zip", "05-05-95", "lower case");
  bytes += FileEntry("", "C:\\LIB\\", "06-06-96", "a directory path");
  bytes += FileEntry("", "C:\\LIB\\DATA.TXT", "12-30-93", "a year earlier");
  bytes += FileEntry("", "C:\\LIB\\GAME.ZIP", "02-02-96", "equal name, later date");
  return bytes;
}

std::string BulletinList() {
  std::string bytes = e2e::Record(BulletinSize, {{1, "5"}, {10, "junk after the count"}});
  bytes += e2e::Record(BulletinSize, {{1, "D"}, {2, "DELETED BULLETIN"}, {66, "OLD"}});
  bytes += e2e::Record(BulletinSize, {{1, " "}, {2, "WELCOME"}, {66, "BLT1.TXT"}});
  bytes += e2e::Record(BulletinSize, {{1, "d"}, {2, "LOWER CASE D"}, {66, "BLT2.TXT"}});
  bytes += e2e::Record(BulletinSize, {{1, "D"}, {2, "ALSO DELETED"}, {66, "BLT3.TXT"}});
  bytes += e2e::Record(BulletinSize, {{2, std::string("ZERO\0INSIDE", 11)}, {66, "BLT4.TXT"}, {111, "TAIL"}});
  return bytes;
}

std::string DoorList() {
  std::string bytes = e2e::Record(DoorSize, {{1, "4"}});
  bytes += e2e::Record(DoorSize, {{2, "TRADE WARS"}, {66, "TW.BAT"}, {111, "C:\\DOORS\\TW"}, {175, "DORINFO"}});
  bytes += e2e::Record(DoorSize, {{1, "D"}, {2, "GONE DOOR"}, {66, "GONE.BAT"}});
  bytes += e2e::Record(DoorSize, {{1, "D"}, {2, "GONE TOO"}, {66, "GONE2.BAT"}});
  bytes += e2e::Record(DoorSize, {{2, "CHESS"}, {66, "CHESS.BAT"}, {111, "C:\\DOORS\\CHESS"}, {183, "XYZ"}});
  return bytes;
}

bool IsOwned(JobKind kind, const std::string& name) {
  const std::vector<std::string>& owned = NamesOwnedBy(kind);
  return std::find(owned.begin(), owned.end(), name) != owned.end();
}

std::optional<std::string> Get(const Files& files, const std::string& name) {
  auto found = files.find(name);
  if (found == files.end()) return std::nullopt;
  return found->second;
}

std::string Describe(const std::optional<std::string>& bytes, const std::optional<std::string>& old,
                     const std::optional<std::string>& packed) {
  if (!bytes) return "absent";
  if (old && *bytes == *old) return "old";
  if (packed && *bytes == *packed) return "packed";
  return std::to_string(bytes->size()) + " other bytes";
}

// --- The data invariant of each job ---

// U, B and D: the old file moves aside to OLD44.DAT while the new one is
// written under the file's own name.
std::optional<std::string> CheckMovedAside(const CleanRun& clean, const Files& after, const std::string& name) {
  const auto old = Get(clean.Before, name);
  const auto packed = Get(clean.After, name);
  const auto current = Get(after, name);
  const auto work = Get(after, "OLD44.DAT");
  if (current == old || work == old || current == packed) return std::nullopt;
  return name + " is " + Describe(current, old, packed) + " and OLD44.DAT is " + Describe(work, old, packed) +
         ": neither the old file nor the packed one is whole";
}

// F: the new file is built as FILES44N.DAT and takes the old name at the end.
std::optional<std::string> CheckFileDatabase(const CleanRun& clean, const Files& after) {
  const auto old = Get(clean.Before, "FILES44.DAT");
  const auto packed = Get(clean.After, "FILES44.DAT");
  const auto current = Get(after, "FILES44.DAT");
  const auto work = Get(after, "FILES44N.DAT");
  if (current == old || current == packed || (!current && work == packed)) return std::nullopt;
  return "FILES44.DAT is " + Describe(current, old, packed) + " and FILES44N.DAT is " + Describe(work, old, packed) +
         ": neither the old database nor the packed one is whole";
}

// M: the old pair, or the complete new pair under its work names or in
// place (never an old file beside a new one under the old names); every user
// record old or new, and new ones only once the new pair is in place.
std::optional<std::string> CheckMessageBase(const CleanRun& clean, const Files& after) {
  const auto oldHeaders = Get(clean.Before, "HEADER44.DAT");
  const auto oldTexts = Get(clean.Before, "MSG44.DAT");
  const auto newHeaders = Get(clean.After, "HEADER44.DAT");
  const auto newTexts = Get(clean.After, "MSG44.DAT");
  const auto headers = Get(after, "HEADER44.DAT");
  const auto texts = Get(after, "MSG44.DAT");
  const auto workHeaders = Get(after, "HEADER.DAT");
  const auto workTexts = Get(after, "MSG.DAT");

  const bool oldPairInPlace = headers == oldHeaders && texts == oldTexts;
  const bool newPairInPlace = headers == newHeaders && texts == newTexts;
  // Under the old names, a new header file never stands beside an old text
  // file; an old text file may stay once the old header file is gone.
  const bool newHeadersWhole = headers == newHeaders || workHeaders == newHeaders;
  const bool newTextsWhole = texts == newTexts || workTexts == newTexts;
  const bool oldNamesUnmixed =
      (!headers || headers == newHeaders) && (!texts || texts == newTexts || (!headers && texts == oldTexts));
  const bool newPairWhole = newHeadersWhole && newTextsWhole && oldNamesUnmixed;
  if (!oldPairInPlace && !newPairWhole) {
    return "HEADER44.DAT is " + Describe(headers, oldHeaders, newHeaders) + ", MSG44.DAT is " +
           Describe(texts, oldTexts, newTexts) + ", HEADER.DAT is " + Describe(workHeaders, oldHeaders, newHeaders) +
           ", MSG.DAT is " + Describe(workTexts, oldTexts, newTexts) + ": neither message base is whole";
  }

  const auto oldUsers = Get(clean.Before, "USER44.DAT");
  const auto newUsers = Get(clean.After, "USER44.DAT");
  const auto users = Get(after, "USER44.DAT");
  if (!users || users->size() != oldUsers->size()) return "USER44.DAT is " + Describe(users, oldUsers, newUsers);
  for (size_t at = 0; at < users->size(); at += UserSize) {
    const std::string record = users->substr(at, UserSize);
    const bool isOld = record == oldUsers->substr(at, UserSize);
    const bool isNew = record == newUsers->substr(at, UserSize);
    const std::string which = "user record " + std::to_string(at / UserSize);
    if (!isOld && !isNew) return which + " is neither its old nor its new version";
    if (!isOld && !newPairInPlace) return which + " was rewritten before the new message base was in place";
  }
  return std::nullopt;
}

std::optional<std::string> CheckData(const CleanRun& clean, const Files& after) {
  switch (clean.Variant.Kind) {
    case JobKind::Users: return CheckMovedAside(clean, after, "USER44.DAT");
    case JobKind::Bulletins: return CheckMovedAside(clean, after, "BLTS44.DAT");
    case JobKind::Doors: return CheckMovedAside(clean, after, "DOORS44.DAT");
    case JobKind::FileDatabase: return CheckFileDatabase(clean, after);
    case JobKind::Messages: return CheckMessageBase(clean, after);
  }
  return std::nullopt;
}

// A list job that met a short read takes it as the end of the list, as it
// takes any list that ends early: the run ends normally with a list whose
// count record tells its records, and the work file gone.
std::optional<std::string> CheckListAfterShortRead(const CleanRun& clean, const Files& after) {
  const bool bulletins = clean.Variant.Kind == JobKind::Bulletins;
  const std::string name = bulletins ? "BLTS44.DAT" : "DOORS44.DAT";
  const size_t size = bulletins ? BulletinSize : DoorSize;
  const auto list = Get(after, name);
  if (!list) return name + " is gone";
  if (Get(after, "OLD44.DAT")) return "OLD44.DAT is left beside a finished list";
  if (list->size() < size || list->size() % size != 0) return name + " is not whole records";
  int count = 0;
  for (size_t i = 0; i < 3; ++i) {
    const char c = (*list)[i];
    if (c >= '0' && c <= '9') count = count * 10 + (c - '0');
  }
  if (static_cast<size_t>(count) != list->size() / size - 1) return name + "'s count does not tell its records";
  return std::nullopt;
}

std::string ChangedNames(const Files& expected, const Files& actual) {
  std::string names;
  for (const auto& [name, bytes] : expected) {
    auto found = actual.find(name);
    if (found == actual.end()) names += " -" + name;
    else if (found->second != bytes) names += " ~" + name;
  }
  for (const auto& [name, bytes] : actual)
    if (expected.find(name) == expected.end()) names += " +" + name;
  return names;
}

std::string Printable(const std::string& text) {
  std::string shown;
  for (char c : text) {
    if (c == '\r') shown += "\\r";
    else if (c == '\n') shown += "\\n";
    else shown += c;
  }
  return shown;
}

// Reads both pipes to their end without letting either fill up.
Files ReadDirectory(const std::filesystem::path& directory) {
  Files files;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    files[entry.is_directory() ? name + "/" : name] = entry.is_directory() ? "" : e2e::ReadFile(entry.path());
  }
  return files;
}

void LayOut(const std::filesystem::path& directory, const Files& files) {
  for (const auto& [name, bytes] : files) {
    const std::filesystem::path path = directory / name;
    std::filesystem::create_directories(path.parent_path());
    e2e::WriteFile(path, bytes);
  }
}

}  // namespace

const std::vector<JobVariant>& AllVariants() {
  static const std::vector<JobVariant> variants{
      {"U", JobKind::Users, {}},
      {"M", JobKind::Messages, {}},
      {"M K", JobKind::Messages, {"K"}},
      {"F", JobKind::FileDatabase, {}},
      {"F D", JobKind::FileDatabase, {"D"}},
      {"F R", JobKind::FileDatabase, {"R"}},
      {"F K", JobKind::FileDatabase, {"K"}},
      {"F D R", JobKind::FileDatabase, {"D", "R"}},
      {"B", JobKind::Bulletins, {}},
      {"D", JobKind::Doors, {}},
  };
  return variants;
}

const std::vector<JobVariant>& OneVariantPerJob() {
  static const std::vector<JobVariant> variants{
      {"U", JobKind::Users, {}},
      {"M K", JobKind::Messages, {"K"}},
      {"F K", JobKind::FileDatabase, {"K"}},
      {"B", JobKind::Bulletins, {}},
      {"D", JobKind::Doors, {}},
  };
  return variants;
}

const Files& RichDataDirectory() {
  static const Files files{
      {"USER44.DAT", UserFile()},       {"HEADER44.DAT", HeaderFile()},  {"MSG44.DAT", TextFile()},
      {"FILES44.DAT", FileDatabase()},  {"BLTS44.DAT", BulletinList()},  {"DOORS44.DAT", DoorList()},
  };
  return files;
}

const Files& RichDisk() {
  static const Files files{
      {"LIB/ZETA.ZIP", "zeta"},  {"LIB/ALPHA.ZIP", "alpha"}, {"LIB/GAME.ZIP", "game"},
      {"LIB/BETA.ZIP", "beta"},  {"LIB/DATA.TXT", "data"},   {"OTHER/GAME.ZIP", "other game"},
  };
  return files;
}

const std::vector<std::string>& NamesOwnedBy(JobKind kind) {
  static const std::vector<std::string> users{"USER44.DAT", "OLD44.DAT"};
  static const std::vector<std::string> messages{"HEADER44.DAT", "MSG44.DAT", "HEADER.DAT", "MSG.DAT", "USER44.DAT"};
  static const std::vector<std::string> files{"FILES44.DAT", "FILES44N.DAT"};
  static const std::vector<std::string> bulletins{"BLTS44.DAT", "OLD44.DAT"};
  static const std::vector<std::string> doors{"DOORS44.DAT", "OLD44.DAT"};
  switch (kind) {
    case JobKind::Users: return users;
    case JobKind::Messages: return messages;
    case JobKind::FileDatabase: return files;
    case JobKind::Bulletins: return bulletins;
    case JobKind::Doors: return doors;
  }
  return users;
}

TrialRun RunOnFreshCopy(const RunRequest& request) {
  const std::filesystem::path root = e2e::MakeTempDirectory("kestrum-trial-");
  const std::filesystem::path data = root / "data";
  const std::filesystem::path disk = root / "disk";
  const std::filesystem::path trace = root / "trace";
  std::filesystem::create_directories(data);
  LayOut(data, RichDataDirectory());
  LayOut(disk, RichDisk());

  std::string pathParameter(1, 'P');
  pathParameter += data.string();
  pathParameter += '/';
  std::vector<std::string> args{request.Binary, pathParameter};
  args.insert(args.end(), request.Arguments.begin(), request.Arguments.end());
  std::map<std::string, std::string> environment{{"KESTRUM_DRIVE_C", disk.string()},
                                                 {"KESTRUM_FAULT_TRACE", trace.string()}};
  for (const auto& [name, value] : request.Environment) environment[name] = value;

  e2e::ProcessRequest process;
  process.Argv = args;
  process.Environment = environment;
  process.Unset = {"KESTRUM_FAULT"};
  process.FileSizeLimit = request.FileSizeLimit;
  e2e::ProcessResult ran = e2e::RunProcess(process);
  TrialRun run;
  run.Output = ran.Output;
  run.Errors = ran.Errors;
  run.ExitCode = ran.ExitCode;
  run.After = ReadDirectory(data);
  if (std::filesystem::exists(trace)) run.Trace = e2e::ReadFile(trace);
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return run;
}

std::vector<TracedCall> ParseTrace(const std::string& trace) {
  std::vector<TracedCall> calls;
  std::istringstream lines(trace);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
      const size_t tab = line.find('\t', start);
      parts.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    if (parts.size() != 7) continue;  // the "end" line
    TracedCall call;
    call.Number = std::stoll(parts[0]);
    call.Call = parts[1];
    call.Code = std::stoi(parts[2]);
    call.Injected = parts[3] == "1";
    call.Handle = std::stoi(parts[4]);
    call.Path = parts[5];
    call.Target = parts[6];
    calls.push_back(call);
  }
  return calls;
}

std::string FileNameOf(const std::string& path) {
  const size_t separator = path.find_last_of("/\\:");
  std::string name = separator == std::string::npos ? path : path.substr(separator + 1);
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return name;
}

CleanRun RunClean(const JobVariant& variant, const std::string& faultyBinary) {
  RunRequest request;
  request.Binary = faultyBinary;
  request.Arguments.push_back(variant.Name.substr(0, 1));
  request.Arguments.insert(request.Arguments.end(), variant.Options.begin(), variant.Options.end());
  const TrialRun run = RunOnFreshCopy(request);
  if (run.ExitCode != 0 || !run.Errors.empty())
    throw std::runtime_error("the clean run of " + variant.Name + " ended with " + std::to_string(run.ExitCode) +
                             ": " + run.Output + run.Errors);
  CleanRun clean;
  clean.Variant = variant;
  clean.Before = RichDataDirectory();
  clean.After = run.After;
  clean.Output = run.Output;
  clean.Calls = ParseTrace(run.Trace);
  return clean;
}

std::vector<int> CodesAfterInjectedCalls(const std::vector<TracedCall>& calls) {
  std::vector<int> codes;
  for (const TracedCall& call : calls) {
    if (!call.Injected || call.Call == "FindFirst") continue;
    codes.push_back(call.Code);
    if (call.Call == "OpenExisting" || call.Call == "CreateEmpty") codes.push_back(103);
  }
  return codes;
}

std::vector<std::string> CheckTrial(const CleanRun& clean, const TrialFacts& facts, const TrialRun& run) {
  std::vector<std::string> violations;
  auto violation = [&](const std::string& what) {
    violations.push_back(clean.Variant.Name + ", " + facts.Description + ", exit " + std::to_string(run.ExitCode) +
                         ": " + what);
  };

  if (!run.Errors.empty()) violation("wrote to standard error: " + run.Errors.substr(0, 300));

  // Files of other jobs are never touched.
  for (const auto& [name, bytes] : clean.Before)
    if (!IsOwned(clean.Variant.Kind, name) && Get(run.After, name) != bytes) violation(name + " was changed");
  for (const auto& [name, bytes] : run.After)
    if (!IsOwned(clean.Variant.Kind, name) && !clean.Before.count(name)) violation(name + " was left behind");

  if (run.ExitCode == 0) {
    if (facts.EndsNormallyByDesign && run.After == clean.After && run.Output == clean.Output) return violations;
    if (facts.ShortReadOfList) {
      if (auto broken = CheckListAfterShortRead(clean, run.After)) violation(*broken);
      return violations;
    }
    if (run.After != clean.After)
      violation("ended with exit code 0, but the data directory is not a clean run's:" +
                ChangedNames(clean.After, run.After));
    if (run.Output != clean.Output) violation("ended with exit code 0, but showed \"" + Printable(run.Output) + "\"");
    if (facts.Kind == TrialKind::Fault) violation("the failure was not reported");
    return violations;
  }

  if (auto broken = CheckData(clean, run.After)) violation(*broken);

  if (facts.Kind == TrialKind::Kill) {
    if (run.ExitCode != 128 + 9) violation("the run was to be killed");
    return violations;
  }

  const std::vector<int>& codes = facts.ExpectedCodes;
  if (std::find(codes.begin(), codes.end(), run.ExitCode) == codes.end()) {
    std::string expected;
    for (int code : codes) {
      expected += ' ';
      expected += std::to_string(code);
    }
    violation("the exit code is not one the failure gives (expected one of" + expected + ")");
  }
  const size_t report = run.Output.rfind("Runtime error ");
  const bool reportLast = report != std::string::npos && e2e::IsRunTimeReport(run.Output, run.ExitCode);
  const bool shownBeforeIsClean = report != std::string::npos && report <= clean.Output.size() &&
                                  clean.Output.compare(0, report, run.Output, 0, report) == 0;
  if (!reportLast || !shownBeforeIsClean)
    violation("the output is not the run-time error report for its code: \"" + Printable(run.Output) + "\"");
  return violations;
}

bool QuickMode() {
  const char* mode = std::getenv("KESTRUM_RELIABILITY");
  if (mode != nullptr && std::string(mode) == "quick") return true;
  if (mode != nullptr && std::string(mode) == "full") return false;
#if defined(__SANITIZE_ADDRESS__)
  return true;
#else
  return false;
#endif
}

void PrintTo(const JobVariant& variant, std::ostream* out) { *out << variant.Name; }

}  // namespace reliability
