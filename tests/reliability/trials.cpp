/*
 * Builds a fixed data directory (a user file, message headers and text, a file database, a
 * bulletin list and a door list) and a small drive tree, then runs a packer binary on a fresh
 * temporary copy and reads back its output, exit code, files and call trace. RunClean records an
 * undisturbed run and a second run on its result; these are the baselines every disturbed trial is
 * measured against. CheckTrial judges a disturbed run by its exit code, its report and the data
 * invariant of CheckData. CheckRunAgain judges the run that follows, using ExpectedRunAgain, which
 * chooses the expected directory by whether a whole KESTRUM.RUN record is present and the old data
 * is in place. The shared state is function-local statics built on first use, plus the RunsAgain
 * cache that RunAgainAfter fills.
 */
#include "reliability/trials.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "records/run_record.h"
#include "support/e2e.h"
#include "support/process.h"

namespace reliability {

namespace {

// Record widths in bytes. CheckListAfterShortRead relies on BulletinSize and DoorSize dividing a
// whole list exactly: 5 bulletin records are 575 bytes.
constexpr int UserSize = 255;
constexpr int HeaderSize = 140;
constexpr int EntrySize = 170;
constexpr int BulletinSize = 115;
constexpr int DoorSize = 185;
constexpr int CodeAccessDeniedByMove = 5;

// Dates well clear of the 30-day cutoff, so a run that crosses midnight
// decides every record the same way.
const std::string Recent = e2e::DateFromToday(-3);
const std::string Expired = e2e::DateFromToday(-200);

// Places each text at its column through e2e::Record. The optional tail goes to column 200, past
// the last named field at 162.
std::string UserRecord(const std::string& name, const std::string& status, const std::string& lastCall,
                       const std::string& lastRead, const std::string& tail = "") {
  std::vector<std::pair<int, std::string>> fields{{1, name},       {21, "555-0100"}, {52, "TOWN OF " + name},
                                                  {122, status},   {123, lastCall},  {139, lastRead},
                                                  {162, "NOTE"}};
  if (!tail.empty()) fields.push_back({200, tail});  // columns no field covers
  return e2e::Record(UserSize, fields);
}

std::string UserFile() {
  // The count record says 9, and nine records follow it; a tenth sits beyond the count. Each row
  // covers the case its name states: a deleted "D", an expired call date, "00-00-00", a lower-case
  // "d", an empty pointer, and so on.
  std::string bytes = e2e::CountRecord(UserSize, "9");
  bytes += UserRecord("ADA LIVE", "", Recent, "3");
  bytes += UserRecord("BOB DELETED", "D", Recent, "5");
  bytes += UserRecord("CY EXPIRED", "", Expired, "2");
  bytes += UserRecord("DOT NEVER CALLED", "", "00-00-00", "6");
  bytes += UserRecord("ED LOWER D", "d", Recent, "007");
  bytes += UserRecord("FAY NO POINTER", "", Recent, "");
  bytes += UserRecord("GUS GONE", "D", Expired, "8");
  // Built with an explicit length of 13 so that the embedded '\0' and the rest of the name are
  // kept; a plain literal would stop at the zero.
  bytes += UserRecord(std::string("HAL ZERO\0BYTE", 13), "", Recent, "70000", "JUNK");
  bytes += UserRecord("IVY FAR AHEAD", "", Recent, "9");
  bytes += UserRecord("BEYOND THE COUNT", "", Recent, "1");  // never read
  return bytes;
}

// One message header. Start and End are byte offsets into TextFile's 650 bytes, written as text at
// columns 83 and 98 of the header.
struct Message {
  std::string Status;
  std::string Flag;
  std::string Date;
  int Start;
  int End;
};

// A single static list, so HeaderFile's count and its records come from the same eight entries.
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
  // The count record holds "8", the size of Messages(); a ninth header past the count is appended
  // at the end.
  std::string bytes = e2e::CountRecord(HeaderSize, std::to_string(Messages().size()));
  // Numbering starts at 1, so the tags run "FROM 1" to "ID8" in the order of Messages().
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
  // A header past the count, with offsets 0 to 10, for a job that reads only as many headers as
  // the count tells.
  bytes += e2e::Record(HeaderSize, {{1, ""}, {3, "PAST THE COUNT"}, {83, "0"}, {98, "10"}, {113, Recent}});
  return bytes;
}

// 650 bytes. Every 97th byte is zero (i = 96, 193, ...); each other byte is 33 plus a value from 0
// to 89, so it falls between 33 and 122. For example, i = 1 gives 33 + 31 = 64, '@'. No header
// addresses bytes 600 to 649.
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
  // The count is 9 and nine entries follow. Their paths are set against RichDisk: no MISSING.ZIP
  // exists there, beta.zip is listed in lower case, and GAME.ZIP appears in two directories and
  // with two dates.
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
  // The count record "5" carries junk after it. The five entries that follow cover deleted, blank,
  // lower-case and embedded-zero statuses and names.
  std::string bytes = e2e::Record(BulletinSize, {{1, "5"}, {10, "junk after the count"}});
  bytes += e2e::Record(BulletinSize, {{1, "D"}, {2, "DELETED BULLETIN"}, {66, "OLD"}});
  bytes += e2e::Record(BulletinSize, {{1, " "}, {2, "WELCOME"}, {66, "BLT1.TXT"}});
  bytes += e2e::Record(BulletinSize, {{1, "d"}, {2, "LOWER CASE D"}, {66, "BLT2.TXT"}});
  bytes += e2e::Record(BulletinSize, {{1, "D"}, {2, "ALSO DELETED"}, {66, "BLT3.TXT"}});
  bytes += e2e::Record(BulletinSize, {{2, std::string("ZERO\0INSIDE", 11)}, {66, "BLT4.TXT"}, {111, "TAIL"}});
  return bytes;
}

std::string DoorList() {
  // The count is 4; two of the four doors are marked "D".
  std::string bytes = e2e::Record(DoorSize, {{1, "4"}});
  bytes += e2e::Record(DoorSize, {{2, "TRADE WARS"}, {66, "TW.BAT"}, {111, "C:\\DOORS\\TW"}, {175, "DORINFO"}});
  bytes += e2e::Record(DoorSize, {{1, "D"}, {2, "GONE DOOR"}, {66, "GONE.BAT"}});
  bytes += e2e::Record(DoorSize, {{1, "D"}, {2, "GONE TOO"}, {66, "GONE2.BAT"}});
  bytes += e2e::Record(DoorSize, {{2, "CHESS"}, {66, "CHESS.BAT"}, {111, "C:\\DOORS\\CHESS"}, {183, "XYZ"}});
  return bytes;
}

// Compares the bare, upper-cased name, so "blts44.dat" and "Doors44.Dat" count as owned just as
// their capital spellings do.
bool IsOwned(JobKind kind, const std::string& name) {
  const std::vector<std::string>& owned = NamesOwnedBy(kind);
  return std::find(owned.begin(), owned.end(), FileNameOf(name)) != owned.end();
}

// Returns nullopt for an absent name, so comparing optionals tells a missing file apart from an
// empty one.
std::optional<std::string> Get(const Files& files, const std::string& name) {
  auto found = files.find(name);
  if (found == files.end()) return std::nullopt;
  return found->second;
}

// The spelling under which files hold the name (given in capitals), or the
// name itself when none does.
std::string SpeltIn(const Files& files, const std::string& name) {
  // FileNameOf upper-cases each key. The first key in map order that matches wins, so
  // "Doors44.Dat" is returned when DOORS44.DAT is asked for.
  for (const auto& [spelt, bytes] : files)
    if (FileNameOf(spelt) == name) return spelt;
  return name;
}

// A bulletin list in lower case, its count record blank.
const Files& BulletinsWithoutCount() {
  // Built once. The count record is overwritten with three blanks, and the list is stored only
  // under a lower-case name. RefusedVariants expects 106 from the clean run on this data.
  static const Files files = [] {
    Files data = RichDataDirectory();
    std::string list = data.at("BLTS44.DAT");
    data.erase("BLTS44.DAT");
    list.replace(0, BulletinSize, e2e::CountRecord(BulletinSize, "   "));
    data["blts44.dat"] = list;
    return data;
  }();
  return files;
}

// A door list whose count record is still zero bytes, beside the whole old
// list as OLD44.DAT.
const Files& DoorsWithoutCountBesideOldList() {
  // The OLD44.DAT copy is taken before the count is zeroed, so the old list is whole while the
  // live list, under a mixed-case name, has a zero count record.
  static const Files files = [] {
    Files data = RichDataDirectory();
    std::string list = data.at("DOORS44.DAT");
    data["OLD44.DAT"] = list;
    data.erase("DOORS44.DAT");
    list.replace(0, DoorSize, std::string(DoorSize, '\0'));
    data["Doors44.Dat"] = list;
    return data;
  }();
  return files;
}

// "old" is tested before "packed", so when the old and packed bytes are equal the label is "old".
std::string Describe(const std::optional<std::string>& bytes, const std::optional<std::string>& old,
                     const std::optional<std::string>& packed) {
  if (!bytes) return "absent";
  if (old && *bytes == *old) return "old";
  if (packed && *bytes == *packed) return "packed";
  return std::to_string(bytes->size()) + " other bytes";
}

// --- The data invariant of each job ---

// The names of a job's set: each file the BBS reads and the work name its
// new version is written under.
struct SetName {
  std::string Live;
  std::string Work;
};

// The Messages job has three pairs, the user file among them. The fall-through return is reached
// only for a value outside the enumerators.
std::vector<SetName> SetOf(JobKind kind) {
  switch (kind) {
    case JobKind::Users: return {{"USER44.DAT", "USER44N.DAT"}};
    case JobKind::Messages: return {{"HEADER44.DAT", "HEADER.DAT"}, {"MSG44.DAT", "MSG.DAT"}, {"USER44.DAT", "USER44N.DAT"}};
    case JobKind::FileDatabase: return {{"FILES44.DAT", "FILES44N.DAT"}};
    case JobKind::Bulletins: return {{"BLTS44.DAT", "BLTS44N.DAT"}};
    case JobKind::Doors: return {{"DOORS44.DAT", "DOORS44N.DAT"}};
  }
  return {};
}

// Every job: the old files under their names (work files may be left
// beside them: leftovers the next run empties), or the packed files in
// place, or every packed file under its name or its work name with a whole
// record of the run beside them, which the next run finishes.
std::optional<std::string> CheckSet(const CleanRun& clean, const Files& after) {
  // Each of the three alternatives must hold for every pair in the set; one mismatching pair rules
  // it out.
  bool oldInPlace = true;
  bool resultInPlace = true;
  bool newWhole = true;
  std::string state;
  for (const SetName& name : SetOf(clean.Variant.Kind)) {
    const std::string live = SpeltIn(clean.Before, name.Live);
    const auto old = Get(clean.Before, live);
    const auto packed = Get(clean.After, name.Live);
    // The current bytes are looked up under whatever spelling `after` uses, while the packed bytes
    // are looked up by capitals in clean.After.
    const auto current = Get(after, SpeltIn(after, name.Live));
    const auto work = Get(after, name.Work);
    if (current != old) oldInPlace = false;
    if (current != packed) resultInPlace = false;
    // newWhole means each packed file sits either under its live name or under its work name.
    if (current != packed && work != packed) newWhole = false;
    state += name.Live + " is " + Describe(current, old, packed) + ", " + name.Work + " is " +
             Describe(work, old, packed) + "; ";
  }
  // Example: a users run killed just before its replace leaves USER44.DAT equal to the old bytes,
  // so oldInPlace passes even though USER44N.DAT holds the packed ones.
  if (oldInPlace || resultInPlace || (newWhole && HoldsWholeRecord(after))) return std::nullopt;
  return state + (HoldsWholeRecord(after) ? "a whole record" : "no whole record") +
         ": neither the old files nor the packed ones are whole";
}

// A refused list: every file as it was or, after a look that missed the
// list, the list whole as OLD44.DAT where no such file was before.
std::optional<std::string> CheckRefusedList(const CleanRun& clean, const Files& after) {
  // An untouched directory always passes.
  if (after == clean.Before) return std::nullopt;
  const std::string capitals = clean.Variant.Kind == JobKind::Bulletins ? "BLTS44.DAT" : "DOORS44.DAT";
  const std::string name = SpeltIn(clean.Before, capitals);
  Files aside = clean.Before;
  // Renaming the list to OLD44.DAT is allowed only when no OLD44.DAT existed before. For
  // DoorsWithoutCountBesideOldList it did, so only the unchanged directory passes there.
  if (!aside.count("OLD44.DAT")) {
    aside["OLD44.DAT"] = aside.at(name);
    aside.erase(name);
    if (after == aside) return std::nullopt;
  }
  return "the refused list was not left as it was:" + ChangedNames(clean.Before, after);
}

std::optional<std::string> CheckData(const CleanRun& clean, const Files& after) {
  // A non-zero clean exit code marks a variant whose clean run refuses its list.
  if (clean.ExitCode != 0) return CheckRefusedList(clean, after);
  return CheckSet(clean, after);
}

// A list job that met a short read takes it as the end of the list, as it
// takes any list that ends early: the run ends normally with a list whose
// count record tells its records, and the work file gone.
std::optional<std::string> CheckListAfterShortRead(const CleanRun& clean, const Files& after) {
  // The list may be under any spelling, but OLD44.DAT must be gone once the run has finished
  // normally.
  const bool bulletins = clean.Variant.Kind == JobKind::Bulletins;
  const std::string name = bulletins ? "BLTS44.DAT" : "DOORS44.DAT";
  const size_t size = bulletins ? BulletinSize : DoorSize;
  const auto list = Get(after, SpeltIn(after, name));
  if (!list) return name + " is gone";
  if (Get(after, "OLD44.DAT")) return "OLD44.DAT is left beside a finished list";
  // Rejects a list shorter than one record, or a list with a partial record at its end.
  if (list->size() < size || list->size() % size != 0) return name + " is not whole records";
  int count = 0;
  // Reads the count from the first three bytes and skips each non-digit: " 3 " gives 3, and "12x"
  // gives 12.
  for (size_t i = 0; i < 3; ++i) {
    const char c = (*list)[i];
    if (c >= '0' && c <= '9') count = count * 10 + (c - '0');
  }
  // The count must equal the number of records minus the count record: a 460-byte door list of 4
  // records needs a count of 3.
  if (static_cast<size_t>(count) != list->size() / size - 1) return name + "'s count does not tell its records";
  return std::nullopt;
}

// Shows CR and LF as escapes, so a violation message that quotes output stays on one line.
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
  // Reads one level only. A subdirectory is keyed with a trailing "/" and empty bytes, so
  // comparing two Files sees a stray directory, and LayOut can recreate it from that key.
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
    // A trailing "/" is the directory marker that ReadDirectory writes.
    if (!name.empty() && name.back() == '/') {
      std::filesystem::create_directories(path);
      continue;
    }
    // Names such as "LIB/ZETA.ZIP" from RichDisk need their parent directory created first.
    std::filesystem::create_directories(path.parent_path());
    e2e::WriteFile(path, bytes);
  }
}

}  // namespace

// Marks " -" for a file missing, " ~" for one changed and " +" for one new, for example "
// ~USER44.DAT +USER44N.DAT". Each mark begins with a space so the result can follow a colon.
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

// The first letter of each name is the command (see CommandOf); the letters after it are the
// options.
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

const std::vector<JobVariant>& RefusedVariants() {
  // The fourth field supplies the data directory, and 106 is the exit code the clean run on that
  // data must give.
  static const std::vector<JobVariant> variants{
      {"B no count", JobKind::Bulletins, {}, BulletinsWithoutCount, 106},
      {"D no count old44", JobKind::Doors, {}, DoorsWithoutCountBesideOldList, 106},
  };
  return variants;
}

const Files& DataOf(const JobVariant& variant) {
  // A null Data means the shared rich directory.
  return variant.Data != nullptr ? variant.Data() : RichDataDirectory();
}

const std::vector<JobVariant>& OneVariantPerJob() {
  // One variant for each JobKind.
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
  // A std::map keyed by name, built once on first use and shared by every run.
  static const Files files{
      {"USER44.DAT", UserFile()},       {"HEADER44.DAT", HeaderFile()},  {"MSG44.DAT", TextFile()},
      {"FILES44.DAT", FileDatabase()},  {"BLTS44.DAT", BulletinList()},  {"DOORS44.DAT", DoorList()},
  };
  return files;
}

const Files& RichDisk() {
  // Laid out under the directory that KESTRUM_DRIVE_C names; the file database's paths refer to
  // these files.
  static const Files files{
      {"LIB/ZETA.ZIP", "zeta"},  {"LIB/ALPHA.ZIP", "alpha"}, {"LIB/GAME.ZIP", "game"},
      {"LIB/BETA.ZIP", "beta"},  {"LIB/DATA.TXT", "data"},   {"OTHER/GAME.ZIP", "other game"},
  };
  return files;
}

const std::vector<std::string>& NamesOwnedBy(JobKind kind) {
  // Every list holds KESTRUM.RUN, so a record file left behind is never reported as another job's
  // file.
  static const std::vector<std::string> users{"USER44.DAT", "USER44N.DAT", "KESTRUM.RUN"};
  static const std::vector<std::string> messages{"HEADER44.DAT", "MSG44.DAT", "HEADER.DAT", "MSG.DAT",
                                                 "USER44.DAT",   "USER44N.DAT", "KESTRUM.RUN"};
  static const std::vector<std::string> files{"FILES44.DAT", "FILES44N.DAT", "KESTRUM.RUN"};
  static const std::vector<std::string> bulletins{"BLTS44.DAT", "BLTS44N.DAT", "KESTRUM.RUN"};
  static const std::vector<std::string> doors{"DOORS44.DAT", "DOORS44N.DAT", "KESTRUM.RUN"};
  switch (kind) {
    case JobKind::Users: return users;
    case JobKind::Messages: return messages;
    case JobKind::FileDatabase: return files;
    case JobKind::Bulletins: return bulletins;
    case JobKind::Doors: return doors;
  }
  // Reached only for a value outside the enumerators.
  return users;
}

TrialRun RunOnFreshCopy(const RunRequest& request) { return RunOnCopyOf(RichDataDirectory(), request); }

TrialRun RunOnCopyOf(const Files& dataFiles, const RunRequest& request) {
  // Each run gets its own temporary root, removed at the end, so no two runs share files.
  const std::filesystem::path root = e2e::MakeTempDirectory("kestrum-trial-");
  const std::filesystem::path data = root / "data";
  const std::filesystem::path disk = root / "disk";
  const std::filesystem::path trace = root / "trace";
  std::filesystem::create_directories(data);
  LayOut(data, dataFiles);
  LayOut(disk, RichDisk());

  // The data directory goes to the binary as a single argument: "P", then the path, then a
  // trailing "/".
  std::string pathParameter(1, 'P');
  pathParameter += data.string();
  pathParameter += '/';
  std::vector<std::string> args = request.Wrapper;
  args.push_back(request.Binary);
  args.push_back(pathParameter);
  args.insert(args.end(), request.Arguments.begin(), request.Arguments.end());
  // The trials test the swap: they keep no generation unless they ask
  // (tests/jobs/generations_test.cpp has the generations' own).
  if (std::none_of(request.Arguments.begin(), request.Arguments.end(),
                   [](const std::string& arg) { return arg.rfind("--keep", 0) == 0; }))
    args.push_back("--keep=0");
  // The drive and trace paths are set first; the entries of request.Environment are applied after
  // them, so a request can override either.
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
  // Each occurrence of the temporary data path is replaced with "DATA/", so outputs from different
  // temporary roots compare equal.
  run.Output = WithTheDataDirectoryNamedAlike(ran.Output, data.string() + "/");
  run.Errors = ran.Errors;
  run.ExitCode = ran.ExitCode;
  run.After = ReadDirectory(data);
  // When the binary wrote no trace, as the shipped one does not, Trace stays empty.
  if (std::filesystem::exists(trace)) run.Trace = e2e::ReadFile(trace);
  // Errors from the removal are ignored, so a failed cleanup does not throw from a trial.
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return run;
}

// Splits each line at its tabs. Only lines with exactly seven fields become calls: number, call,
// code, injected flag, handle, path and target. "end\t12\t0" has three fields and is skipped.
// std::stoll and std::stoi throw on a field that is not a number.
std::vector<TracedCall> ParseTrace(const std::string& trace) {
  std::vector<TracedCall> calls;
  std::istringstream lines(trace);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
      const size_t tab = line.find('\t', start);
      // The last piece runs to the end of the line, so a trailing tab gives an empty seventh field
      // rather than a missing one.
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

// Cuts at the last '/', '\\' or ':' and upper-cases ASCII letters: "c:\\lib\\beta.zip" gives
// "BETA.ZIP", and "C:" gives "".
std::string FileNameOf(const std::string& path) {
  const size_t separator = path.find_last_of("/\\:");
  std::string name = separator == std::string::npos ? path : path.substr(separator + 1);
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return name;
}

// For example, with given "/tmp/k/data/", the output "/tmp/k/data/USER44.DAT" becomes
// "DATA/USER44.DAT". Text between matches is copied unchanged.
std::string WithTheDataDirectoryNamedAlike(const std::string& output, const std::string& given) {
  std::string alike;
  size_t at = 0;
  for (size_t found = output.find(given); found != std::string::npos; found = output.find(given, at)) {
    alike.append(output, at, found - at);
    alike += "DATA/";
    at = found + given.size();
  }
  alike.append(output, at, std::string::npos);
  return alike;
}

// "F D R" gives {"F", "D", "R"}. Only the first character of the name is used, so "B no count"
// gives {"B"}.
std::vector<std::string> CommandOf(const JobVariant& variant) {
  std::vector<std::string> command{variant.Name.substr(0, 1)};
  command.insert(command.end(), variant.Options.begin(), variant.Options.end());
  return command;
}

// Throws std::runtime_error unless the clean run gives the variant's CleanCode with an empty
// standard error, and, for a refusing variant, leaves the data unchanged.
CleanRun RunClean(const JobVariant& variant, const std::string& faultyBinary) {
  RunRequest request;
  request.Binary = faultyBinary;
  request.Arguments = CommandOf(variant);
  const TrialRun run = RunOnCopyOf(DataOf(variant), request);
  const bool refused = variant.CleanCode != 0;
  if (run.ExitCode != variant.CleanCode || !run.Errors.empty() || (refused && run.After != DataOf(variant)))
    throw std::runtime_error("the clean run of " + variant.Name + " ended with " + std::to_string(run.ExitCode) +
                             ": " + run.Output + run.Errors + (refused ? ChangedNames(DataOf(variant), run.After) : ""));
  CleanRun clean;
  clean.Variant = variant;
  clean.Before = DataOf(variant);
  clean.After = run.After;
  clean.ExitCode = run.ExitCode;
  clean.Output = run.Output;
  clean.Calls = ParseTrace(run.Trace);
  RunRequest again;
  again.Binary = KESTRUM_BINARY;
  again.Arguments = CommandOf(variant);
  // The second run uses the shipped binary on the first run's result; it supplies AfterTwice and
  // OutputTwice for trials whose first run already finished the pack.
  const TrialRun twice = RunOnCopyOf(run.After, again);
  if (twice.ExitCode != variant.CleanCode || !twice.Errors.empty())
    throw std::runtime_error("the second clean run of " + variant.Name + " ended with " +
                             std::to_string(twice.ExitCode) + ": " + twice.Output + twice.Errors);
  clean.AfterTwice = twice.After;
  clean.OutputTwice = twice.Output;
  return clean;
}

// For each injected call except FindFirst, adds its code; opens and creates also add 103. For
// example, an injected OpenExisting with code 2 yields 2, 103 and 75.
std::vector<int> CodesAfterInjectedCalls(const std::vector<TracedCall>& calls) {
  std::vector<int> codes;
  for (const TracedCall& call : calls) {
    if (!call.Injected || call.Call == "FindFirst") continue;
    codes.push_back(call.Code);
    if (call.Call == "OpenExisting" || call.Call == "CreateEmpty") codes.push_back(103);
    // An old file that seems gone or shorter at the check just before the
    // swap is one the BBS deleted or cut: a change, 75.
    const bool seemsGone = call.Call == "OpenExisting" && (call.Code == 2 || call.Code == 3);
    const bool seemsShorter = call.Call == "ReadAt" && call.Code == 100;
    if (seemsGone || seemsShorter) codes.push_back(75);
  }
  return codes;
}

namespace {

// Standard error stays empty, and files of other jobs are never touched.
template <typename Violation>
void CheckQuietAndOwnFilesOnly(const CleanRun& clean, const TrialRun& run, Violation violation) {
  // Quotes at most 300 characters of standard error.
  if (!run.Errors.empty()) violation("wrote to standard error: " + run.Errors.substr(0, 300));
  for (const auto& [name, bytes] : clean.Before)
    if (!IsOwned(clean.Variant.Kind, name) && Get(run.After, name) != bytes) violation(name + " was changed");
  for (const auto& [name, bytes] : run.After)
    if (!IsOwned(clean.Variant.Kind, name) && !clean.Before.count(name)) violation(name + " was left behind");
}

// The start of the one line a stop says why just before its report at
// report (for 75, the line naming the changed file); npos where there is
// none: every stop says why.
size_t StartOfTheLineOfWhy(const std::string& output, size_t report, int exitCode) {
  // The line of why must end in CRLF just before the report, and for 75 it must end with the
  // changed text. It then returns the start of that line. For "a\r\nwhy\r\nRuntime error", report
  // is 8, and the search from 5 finds '\n' at 2, giving 3.
  static const std::string changed = " changed while the pack ran (is the BBS online?): nothing was changed\r\n";
  // The check report < 3 keeps report - 3 from wrapping below zero.
  if (report < 3 || output.compare(report - 2, 2, "\r\n") != 0) return std::string::npos;
  if (exitCode == 75 && (report < changed.size() || output.compare(report - changed.size(), changed.size(), changed) != 0))
    return std::string::npos;
  const size_t previous = output.rfind('\n', report - 3);
  return previous == std::string::npos ? 0 : previous + 1;
}

// The output of a stopped run: what a clean run shows up to there (a
// progress line cut short ended for the next), the line that says why, and
// the run-time error report of its exit code.
bool IsReportOfAStop(const std::string& cleanOutput, const TrialRun& run) {
  // Takes the last "Runtime error ", and accepts it only if e2e::IsRunTimeReport confirms the
  // report for this exit code.
  const size_t report = run.Output.rfind("Runtime error ");
  const bool reportLast = report != std::string::npos && e2e::IsRunTimeReport(run.Output, run.ExitCode);
  if (!reportLast) return false;
  size_t shown = StartOfTheLineOfWhy(run.Output, report, run.ExitCode);
  if (shown == std::string::npos) return false;
  const auto cleanUpTo = [&](size_t end) {
    return end <= cleanOutput.size() && cleanOutput.compare(0, end, run.Output, 0, end) == 0;
  };
  // If the output differs from the clean output up to the line of why, retries without the CRLF
  // before that line: a progress line cut short is ended by the stop's own CRLF.
  if (!cleanUpTo(shown) && shown >= 2 && run.Output.compare(shown - 2, 2, "\r\n") == 0) shown -= 2;
  return cleanUpTo(shown);
}

}  // namespace

// Collects messages instead of failing, each prefixed with the variant, the trial description and
// the exit code, so a caller can report them all.
std::vector<std::string> CheckTrial(const CleanRun& clean, const TrialFacts& facts, const TrialRun& run) {
  std::vector<std::string> violations;
  auto violation = [&](const std::string& what) {
    violations.push_back(clean.Variant.Name + ", " + facts.Description + ", exit " + std::to_string(run.ExitCode) +
                         ": " + what);
  };

  CheckQuietAndOwnFilesOnly(clean, run, violation);

  // A variant whose clean run refuses must never end with 0 under a fault.
  if (run.ExitCode == 0 && clean.ExitCode != 0) {
    violation("ended with exit code 0 where an undisturbed run stops with " + std::to_string(clean.ExitCode));
    return violations;
  }
  if (run.ExitCode == 0) {
    // A run meant to end normally that matches the clean run exactly passes with nothing more
    // checked.
    if (facts.EndsNormallyByDesign && run.After == clean.After && run.Output == clean.Output) return violations;
    if (facts.ShortReadOfList) {
      if (auto broken = CheckListAfterShortRead(clean, run.After)) violation(*broken);
      return violations;
    }
    if (run.After != clean.After)
      violation("ended with exit code 0, but the data directory is not a clean run's:" +
                ChangedNames(clean.After, run.After));
    if (run.Output != clean.Output) violation("ended with exit code 0, but showed \"" + Printable(run.Output) + "\"");
    // Even a run identical to a clean one is a violation when it is a fault trial, because the
    // injected failure went unreported.
    if (facts.Kind == TrialKind::Fault) violation("the failure was not reported");
    return violations;
  }

  // Every non-zero exit must leave data that CheckData accepts, whatever else is wrong.
  if (auto broken = CheckData(clean, run.After)) violation(*broken);

  if (facts.Kind == TrialKind::Kill) {
    // Kill trials expect 137, the code the seam suite checks for a killed run; codes and reports
    // are not checked further.
    if (run.ExitCode != 128 + 9) violation("the run was to be killed");
    return violations;
  }

  std::vector<int> codes = facts.ExpectedCodes;
  if (clean.ExitCode != 0) codes.push_back(clean.ExitCode);  // a failure the job passed over, then the refusal
  // A look that missed the file leaves it to the move, which a stale work
  // file stops with 5.
  if (facts.EndsNormallyByDesign && clean.Before.count("OLD44.DAT")) codes.push_back(CodeAccessDeniedByMove);
  // The message lists the codes the run may give, for example "expected one of 101 5".
  if (std::find(codes.begin(), codes.end(), run.ExitCode) == codes.end()) {
    std::string expected;
    for (int code : codes) {
      expected += ' ';
      expected += std::to_string(code);
    }
    violation("the exit code is not one the failure gives (expected one of" + expected + ")");
  }
  if (!IsReportOfAStop(clean.Output, run))
    violation("the output is not the run-time error report for its code: \"" + Printable(run.Output) + "\"");
  return violations;
}

namespace {

// The files a job owns hold what they held before it ran (work files aside).
bool OldDataInPlace(const CleanRun& clean, const Files& after) {
  // Only owned names that existed before are checked; work files and KESTRUM.RUN, absent before,
  // are ignored.
  for (const auto& [name, bytes] : clean.Before)
    if (IsOwned(clean.Variant.Kind, name) && Get(after, name) != bytes) return false;
  return true;
}

// Keyed on the variant name and the whole directory, so trials that leave identical directories
// share one rerun. Entries live for the whole process.
std::map<std::pair<std::string, Files>, TrialRun> RunsAgain;

}  // namespace

const TrialRun& RunAgainAfter(const CleanRun& clean, const TrialRun& first) {
  const auto key = std::make_pair(clean.Variant.Name, first.After);
  auto found = RunsAgain.find(key);
  if (found != RunsAgain.end()) return found->second;
  RunRequest request;
  request.Binary = KESTRUM_BINARY;
  request.Arguments = CommandOf(clean.Variant);
  // The reference stays valid afterwards because std::map nodes do not move when others are
  // inserted.
  return RunsAgain.emplace(key, RunOnCopyOf(first.After, request)).first->second;
}

std::vector<std::string> CheckRunAgain(const CleanRun& clean, const TrialFacts& facts, const TrialRun& first,
                                       const TrialRun& second) {
  std::vector<std::string> violations;
  auto violation = [&](const std::string& what) {
    violations.push_back(clean.Variant.Name + ", " + facts.Description + ", exit " + std::to_string(first.ExitCode) +
                         ", then run again, exit " + std::to_string(second.ExitCode) + ": " + what);
  };
  CheckQuietAndOwnFilesOnly(clean, second, violation);

  // A list the pack must refuse is refused again, as it was.
  if (clean.ExitCode != 0) {
    // A refused list must be refused again with the same code, the data still acceptable to
    // CheckData and a proper stop report.
    if (second.ExitCode != clean.ExitCode)
      violation("ended with " + std::to_string(second.ExitCode) + " where an undisturbed run stops with " +
                std::to_string(clean.ExitCode));
    if (auto broken = CheckData(clean, second.After)) violation(*broken);
    if (!IsReportOfAStop(clean.Output, second))
      violation("the output is not the run-time error report for its code: \"" + Printable(second.Output) + "\"");
    return violations;
  }
  // After a normal clean run, any stop on the following run is a violation.
  if (second.ExitCode != 0) {
    violation("stopped: a run after a stop must end as a clean run would:" + ChangedNames(clean.Before, first.After) +
              " \"" + Printable(second.Output) + "\"");
    return violations;
  }
  const Expectation expected = ExpectedRunAgain(clean, facts, first);
  if (expected.ShortReadOfList) {
    if (auto broken = CheckListAfterShortRead(clean, second.After)) violation(*broken);
    return violations;
  }
  // The first run left a directory that ExpectedRunAgain cannot place in any of its cases.
  if (!expected.Known) {
    violation("the first run left neither the old data, nor the result, nor a whole record:" +
              ChangedNames(clean.Before, first.After));
    return violations;
  }
  if (second.After != *expected.After)
    violation(std::string("the data directory is not ") + expected.What + ":" + ChangedNames(*expected.After, second.After));
  if (second.Output != expected.Output) violation("showed \"" + Printable(second.Output) + "\"");
  return violations;
}

// Cases are tried in order: a short-read list that ended with 0; a whole record with the new files
// incomplete and the old data in place; any other whole record; the old data in place; the clean
// result itself; otherwise unknown.
Expectation ExpectedRunAgain(const CleanRun& clean, const TrialFacts& facts, const TrialRun& first) {
  Expectation expected;
  if (facts.ShortReadOfList && first.ExitCode == 0) {
    expected.ShortReadOfList = true;
    return expected;
  }
  expected.Known = true;
  bool everyNewThere = true;
  for (const SetName& name : SetOf(clean.Variant.Kind)) {
    const auto packed = Get(clean.After, name.Live);
    // A set counts as there only if each packed file is under its live name or its work name.
    if (Get(first.After, SpeltIn(first.After, name.Live)) != packed && Get(first.After, name.Work) != packed)
      everyNewThere = false;
  }
  // Checked before the plain record case, since both require a whole record.
  if (HoldsWholeRecord(first.After) && !everyNewThere && OldDataInPlace(clean, first.After)) {
    // The record reached the disk before a work file's name did: the swap
    // never began, and the heal keeps the old files.
    expected.After = &clean.After;
    expected.Output = e2e::HealBackLine(clean.Variant.Name[0]) + clean.Output;
    expected.What = "a clean run's after the heal kept the old files";
  } else if (HoldsWholeRecord(first.After)) {
    // The heal finishes the stopped swap, then the job packs the packed data.
    expected.After = &clean.AfterTwice;
    expected.Output = e2e::HealLine(clean.Variant.Name[0]) + clean.OutputTwice;
    expected.What = "a second clean run's after the heal";
  } else if (OldDataInPlace(clean, first.After)) {
    expected.After = &clean.After;
    expected.Output = clean.Output;
    expected.What = "a clean run's";
  } else if (first.After == clean.After) {
    expected.After = &clean.AfterTwice;
    expected.Output = clean.OutputTwice;
    expected.What = "a second clean run's";
  } else {
    expected.Known = false;
  }
  return expected;
}

// Only a record that DecodeRunRecord reads as Valid counts; an absent or partial KESTRUM.RUN gives
// false.
bool HoldsWholeRecord(const Files& files) {
  const auto bytes = Get(files, "KESTRUM.RUN");
  if (!bytes) return false;
  RunRecord record;
  return DecodeRunRecord(reinterpret_cast<const uint8_t*>(bytes->data()), static_cast<int64_t>(bytes->size()),
                         record) == RecordReading::Valid;
}

// KESTRUM_RELIABILITY set to "quick" or "full" decides the mode; otherwise quick mode is chosen
// only when __SANITIZE_ADDRESS__ is defined.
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

// Google Test calls PrintTo to show a parameter, so a variant appears in test names and messages
// by its Name.
void PrintTo(const JobVariant& variant, std::ostream* out) { *out << variant.Name; }

}  // namespace reliability
