// Fuzz target: whole jobs on a fuzzed data directory of the in-memory host.
//
// Input layout:
//   the job's parameters up to the first line feed (or NUL byte), given as
//   a shell gives a line it splits at blanks and tabs: one argument each;
//   four control bytes: a file-size limit (0: none, else n * 23 bytes), the
//   number of the host call to fail (low byte, then 3 bits of the next
//   byte), the code it fails with (the other 5 bits), and today's date
//   (bits 0-5: 0 for 2026-01-01, else the year 1979 + n; bit 6: the last
//   day of the year; bit 7: every call after the failing one fails too);
//   then sections, each introduced by a line feed and "#": the letter that
//   names the entry of the data directory (see Seats) and its bytes, or one
//   of the slots of a stopped run (see RunSlots): the work names of U, B and
//   D, the record of the run as raw bytes ("R"), or a record built with the
//   record's own encoder from a few bytes ("W", see PlaceBuiltRecord);
//   and the room on the volume ("S", see PlaceRoom).
//
// The program runs as "kestrum P\BBS\ <parameters>". A "--" word among them
// is taken out first: an unknown one refuses the line (1, one line, no file
// changed), --help shows the usage screen, --version its line, --json the
// run with a document instead of the screen (judged on code and files). A
// day count below 0 stops the job with 106 before anything changes. The
// outcome of a job is judged against files this target builds itself from
// the old data:
// - a job that ends with 0 leaves exactly the packed files under the job's
//   names and no work file;
// - a job that stops leaves its run-time error report and either the old
//   data complete under its own names, or the complete result (also under
//   the work names: a swap that stopped half way, which the next run finishes);
// - every job looks at each live and work name of its set before it makes
//   a file: a work file whose live file is missing stops the run with 5
//   after a line naming both (noted in the record's place, every data file
//   as it was), and a name no look can tell (a folder, two spellings) stops
//   it with 5 after a line naming it, the tree as it was;
// - a pack whose new files do not fit the room on the volume stops with
//   101 after its line, before it makes anything;
// - files the job has no business with are never changed, and no file
//   appears but the job's own and its work files;
// - no file stays open;
// - the dry run of the same command line over the same tree (kestrum-check's
//   overlay over the memory volume) leaves the tree as it was and, when no
//   host call is made to fail, predicts the real run exactly: exit code,
//   screen and every entry of the data directory, name and bytes.
// A record of a stopped run makes every job heal first. The heal is run once
// alone on the same tree (no call made to fail) and held to what it must do
// whatever the record's format: nothing it cannot verify is deleted or put
// in place (no name outside the record's set changes, and a live name loses
// or gains only a content the record names); when it ends with 0 the record
// is gone and every live name of the set holds a complete old or new content
// as the record gives them; when it stops with 5 nothing changed; a torn
// record never empties a work file whose live file is missing. The job is
// then judged against the tree the heal left; a run whose heal stops shows
// the heal's lines and the report. With a host call made to fail, the run
// shows only lines of the forms it can come to (the heal's, a work file's
// whose live file a look took for missing, F's progress, an old file taken
// for changed before the swap), then its report.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/check_program.h"
#include "check/overlay_volume.h"
#include "driver/dash_words.h"
#include "driver/command_line.h"
#include "driver/program.h"
#include "fuzz/fuzz_check.h"
#include "swap/heal.h"
#include "run/job_settings.h"
#include "platform/host.h"
#include "records/catalogue.h"
#include "records/run_record.h"
#include "stop/run_time_error.h"
#include "support/hosts/fault_host.h"
#include "support/hosts/memory_volume.h"
#include "util/dates.h"
#include "util/text.h"

namespace jobs_fuzz {

using fuzz::Expect;
using Bytes = std::string;

const std::string Directory = "BBS";
constexpr const char* PathArgument = "P\\BBS\\";

// --- Record layouts, from the file formats. ---

struct Field {
  int Column;  // 1-based
  int Width;
};

struct Layout {
  int Size;
  const Field* Fields;
  size_t FieldCount;
};

constexpr Field UserFields[] = {{1, 20},   {21, 10},  {31, 1},   {32, 1},   {33, 1},   {34, 18},  {52, 30},
                                {82, 20},  {102, 10}, {112, 10}, {122, 1},  {123, 8},  {131, 1},  {132, 1},
                                {133, 3},  {136, 3},  {139, 5},  {144, 2},  {146, 2},  {148, 2},  {150, 2},
                                {152, 2},  {154, 2},  {156, 6},  {162, 30}};
constexpr size_t UserStatus = 10;
constexpr size_t UserLastCall = 11;
constexpr size_t UserLastRead = 16;

constexpr Field HeaderFields[] = {{1, 1},   {2, 1},    {3, 20},   {23, 20}, {43, 40},
                                  {83, 15}, {98, 15},  {113, 10}, {123, 10}};
constexpr size_t HeaderStatus = 0;
constexpr size_t HeaderFlag = 1;
constexpr size_t HeaderTextStart = 5;
constexpr size_t HeaderTextEnd = 6;
constexpr size_t HeaderDate = 7;

constexpr Field FileFields[] = {{1, 1}, {2, 80}, {82, 40}, {123, 10}, {134, 20}, {155, 10}};
constexpr size_t FileStatus = 0;
constexpr size_t FilePath = 1;
constexpr size_t FileDate = 3;

constexpr Field BulletinFields[] = {{1, 1}, {2, 64}, {66, 45}};
constexpr Field DoorFields[] = {{1, 1}, {2, 64}, {66, 45}, {111, 64}, {175, 8}};

constexpr Layout Users = {255, UserFields, std::size(UserFields)};
constexpr Layout Headers = {140, HeaderFields, std::size(HeaderFields)};
constexpr Layout Files = {170, FileFields, std::size(FileFields)};
constexpr Layout Bulletins = {115, BulletinFields, std::size(BulletinFields)};
constexpr Layout Doors = {185, DoorFields, std::size(DoorFields)};

// Record n of a file, zero bytes where the file ends sooner.
Bytes RecordAt(const Bytes& file, int64_t n, int size) {
  Bytes record(static_cast<size_t>(size), '\0');
  const int64_t start = n * size;
  for (int i = 0; i < size; ++i) {
    const int64_t at = start + i;
    if (at < static_cast<int64_t>(file.size())) record[static_cast<size_t>(i)] = file[static_cast<size_t>(at)];
  }
  return record;
}

bool HoldsRecords(const Bytes& file, int64_t count, int size) {
  return count < 1 || static_cast<int64_t>(file.size()) >= (count + 1) * size;
}

// A field's text: its bytes with every zero byte removed.
std::string FieldText(const Bytes& record, const Field& field) {
  std::string text;
  for (int i = 0; i < field.Width; ++i) {
    const size_t at = static_cast<size_t>(field.Column - 1 + i);
    if (at < record.size() && record[at] != '\0') text += record[at];
  }
  return text;
}

void PutField(Bytes& record, const Field& field, std::string_view text) {
  for (size_t i = 0; i < text.size() && i < static_cast<size_t>(field.Width); ++i)
    record[static_cast<size_t>(field.Column - 1) + i] = text[i];
}

// The record as the jobs write it back: each field's text from its first
// column, zero bytes after it and in every column of no field.
Bytes Normalized(const Bytes& record, const Layout& layout) {
  Bytes result(static_cast<size_t>(layout.Size), '\0');
  for (size_t f = 0; f < layout.FieldCount; ++f) PutField(result, layout.Fields[f], FieldText(record, layout.Fields[f]));
  return result;
}

std::string DecimalText(int64_t value) { return std::to_string(value); }

// Columns 1-6 of record 0 as the record layer reads them.
std::string CountText(const Bytes& file) { return FieldText(RecordAt(file, 0, 6), Field{1, 6}); }

// The count of record 0 as the record layer reads it: the whole text by the
// number syntax (blanks, a sign, decimal or "$" and hexadecimal digits),
// from 0 to 32767 before any cut to 16 bits. Nothing for any other text:
// empty, not a number, or a number outside that range ("81024", "-1",
// "$10003"), which is no count.
std::optional<int16_t> CountOf(const Bytes& file) {
  const std::string text = CountText(file);
  if (text.empty()) return std::nullopt;
  const ParsedNumber parsed = ParseNumber(text);
  if (parsed.ErrorPosition != 0 || parsed.Value < 0 || parsed.Value > 32767) return std::nullopt;
  return static_cast<int16_t>(parsed.Value);
}

bool CountIsNumber(const Bytes& file) { return CountOf(file).has_value(); }

// The count a job goes by: no count reads as 0 (where it did not stop the job).
int16_t RecordCount(const Bytes& file) { return CountOf(file).value_or(0); }

// The record-layer file written as the jobs write it: records 1 to n, then
// the count into bytes 0-5; a file without records is the 6 count bytes.
Bytes RecordFile(const std::vector<Bytes>& records, int size) {
  Bytes file = records.empty() ? Bytes(6, '\0') : Bytes(static_cast<size_t>(size), '\0');
  for (const Bytes& record : records) file += record;
  const std::string count = DecimalText(static_cast<int64_t>(records.size()));
  std::copy(count.begin(), count.end(), file.begin());
  return file;
}

// The day number of a date, or nothing where the date stops the program.
std::optional<int16_t> DayNumberOf(const std::string& date) {
  try {
    return DateToDayNumber(date);
  } catch (const ProgramStop&) {
    return std::nullopt;
  }
}

// --- What each job must leave. Nothing: the job must stop. ---

struct Options {
  int16_t CutoffDay = 0;
  bool KillPrivate = false;
  bool SortByDate = false;
  bool ReverseSort = false;
  bool KillMissingFiles = false;
  bool ExpireAll = false;  // --expire-all
  int MaxMessages = 0;     // --max-messages=N; 0: no limit
};

// The dated records of U and M: a live record whose date the age rule can
// drop (a year 80-99 never expires; U's "00-00-00" is passed over by the
// caller). The job stops (65) where one is dated and every one would
// expire, unless --expire-all.
struct Dated {
  int Count = 0;
  int Expiring = 0;
  void Take(const std::string& date, int16_t day, int16_t cutoff) {
    const std::string_view piece = date.size() > 6 ? std::string_view(date).substr(6, 2) : std::string_view();
    const int32_t year = LenientNumber(piece);
    if (year >= 80 && year <= 99) return;
    ++Count;
    if (day < cutoff) ++Expiring;
  }
  bool Stops(const Options& options) const { return !options.ExpireAll && Count > 0 && Expiring == Count; }
};

// Common checks before a record-layer job trusts its old file.
bool RecordFileReadable(const Bytes& file, int size) {
  if (file.size() < 6) return false;
  if (!CountIsNumber(file) && file.size() >= static_cast<size_t>(2 * size)) return false;  // 106
  return HoldsRecords(file, RecordCount(file), size);
}

std::optional<Bytes> PackedUsers(const Bytes& old, const Options& options) {
  if (!RecordFileReadable(old, Users.Size)) return std::nullopt;
  const int16_t count = RecordCount(old);
  std::vector<Bytes> kept;
  Dated dated;
  for (int n = 1; n <= count; ++n) {
    const Bytes user = Normalized(RecordAt(old, n, Users.Size), Users);
    const std::string date = FieldText(user, UserFields[UserLastCall]);
    const std::optional<int16_t> day = DayNumberOf(date);
    if (!day) return std::nullopt;
    const bool recent = *day >= options.CutoffDay || date == "00-00-00";
    const bool live = FieldText(user, UserFields[UserStatus]) != "D";
    if (live && date != "00-00-00") dated.Take(date, *day, options.CutoffDay);
    if (recent && live) kept.push_back(user);
  }
  if (dated.Stops(options)) return std::nullopt;
  return RecordFile(kept, Users.Size);
}

std::optional<Bytes> PackedList(const Bytes& old, const Layout& layout) {
  const Bytes zero = RecordAt(old, 0, layout.Size);
  int32_t value = 0;
  int16_t count = 0;
  // Three columns read leniently; a negative number is no count.
  const size_t whole = old.size() >= static_cast<size_t>(layout.Size) ? old.size() / layout.Size - 1 : 0;
  if (TryLenientNumber(std::string_view(zero).substr(0, 3), value) && value >= 0) {
    count = static_cast<int16_t>(value);
    if (static_cast<size_t>(count) > whole) return std::nullopt;  // 100: the count reaches past the entries
  } else if (old.size() >= static_cast<size_t>(2 * layout.Size)) {
    return std::nullopt;  // 106: no count over entries
  }
  Bytes packed(static_cast<size_t>(layout.Size), '\0');
  int kept = 0;
  for (int n = 1; n <= count; ++n) {
    const Bytes entry = Normalized(RecordAt(old, n, layout.Size), layout);
    if (FieldText(entry, layout.Fields[0]) == "D") continue;
    packed += entry;
    ++kept;
  }
  const std::string countText = DecimalText(kept).substr(0, 3);
  std::copy(countText.begin(), countText.end(), packed.begin());
  return packed;
}

struct MessageBase {
  Bytes Headers;
  Bytes Texts;
  Bytes Users;
};

std::optional<MessageBase> PackedMessages(const MessageBase& old, const Options& options) {
  if (!RecordFileReadable(old.Headers, Headers.Size) || !RecordFileReadable(old.Users, Users.Size))
    return std::nullopt;
  const int16_t count = RecordCount(old.Headers);
  std::vector<Bytes> kept;
  std::vector<int> newNumberOf(static_cast<size_t>(std::max<int>(count, 0)) + 1, 0);
  MessageBase packed;
  // With a limit, the survivors of the other rules are counted first: the
  // oldest of them beyond the newest MaxMessages are dropped too.
  const auto survives = [&](const Bytes& header, int16_t day) {
    const std::string status = FieldText(header, HeaderFields[HeaderStatus]);
    const bool killed = options.KillPrivate && status == "P" && FieldText(header, HeaderFields[HeaderFlag]) == "Y";
    return day >= options.CutoffDay && status != "D" && !killed;
  };
  int overLimit = 0;
  Dated dated;
  for (int n = 1; n <= count; ++n) {
    const Bytes header = Normalized(RecordAt(old.Headers, n, Headers.Size), Headers);
    const std::string date = FieldText(header, HeaderFields[HeaderDate]);
    const std::optional<int16_t> day = DayNumberOf(date);
    if (!day) return std::nullopt;
    if (FieldText(header, HeaderFields[HeaderStatus]) != "D") dated.Take(date, *day, options.CutoffDay);
    if (survives(header, *day)) ++overLimit;
  }
  overLimit = options.MaxMessages > 0 && overLimit > options.MaxMessages ? overLimit - options.MaxMessages : 0;
  int survivors = 0;
  for (int n = 1; n <= count; ++n) {
    Bytes header = Normalized(RecordAt(old.Headers, n, Headers.Size), Headers);
    const std::optional<int16_t> day = DayNumberOf(FieldText(header, HeaderFields[HeaderDate]));
    if (!day) return std::nullopt;
    if (survives(header, *day) && survivors++ >= overLimit) {
      const int64_t start = TextToLongInt(FieldText(header, HeaderFields[HeaderTextStart]));
      const int64_t end = TextToLongInt(FieldText(header, HeaderFields[HeaderTextEnd]));
      // A block that cannot be read stops the job; an empty one is never read.
      if (start < 0 || end < start || (end > start && end > static_cast<int64_t>(old.Texts.size())))
        return std::nullopt;
      const std::string newStart = DecimalText(static_cast<int64_t>(packed.Texts.size()));
      if (end > start) packed.Texts += old.Texts.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
      const std::string newEnd = DecimalText(static_cast<int64_t>(packed.Texts.size()));
      Bytes moved(static_cast<size_t>(Headers.Size), '\0');
      for (size_t f = 0; f < Headers.FieldCount; ++f) {
        std::string text = FieldText(header, HeaderFields[f]);
        if (f == HeaderTextStart) text = newStart;
        if (f == HeaderTextEnd) text = newEnd;
        PutField(moved, HeaderFields[f], text);
      }
      kept.push_back(moved);
    }
    newNumberOf[static_cast<size_t>(n)] = static_cast<int>(kept.size());
  }
  if (dated.Stops(options)) return std::nullopt;
  packed.Headers = RecordFile(kept, Headers.Size);
  packed.Users = old.Users;
  const int16_t userCount = RecordCount(old.Users);
  for (int i = 1; i <= userCount; ++i) {
    Bytes user = Normalized(RecordAt(old.Users, i, Users.Size), Users);
    int64_t lastRead = TextToLongInt(FieldText(user, UserFields[UserLastRead]));
    if (lastRead >= 1 && lastRead <= count) lastRead = newNumberOf[static_cast<size_t>(lastRead)];
    const Field& field = UserFields[UserLastRead];
    std::fill_n(user.begin() + field.Column - 1, field.Width, '\0');
    PutField(user, field, DecimalText(lastRead));
    packed.Users.replace(static_cast<size_t>(i) * Users.Size, static_cast<size_t>(Users.Size), user);
  }
  return packed;
}

// Name and extension of the first 79 characters of a path, cut to 8 and 4.
std::string SortName(std::string_view path) {
  path = path.substr(0, 79);
  const size_t separator = path.find_last_of("\\:");
  const std::string_view rest = separator == std::string_view::npos ? path : path.substr(separator + 1);
  const size_t dot = rest.find('.');
  const std::string_view name = rest.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? std::string_view() : rest.substr(dot);
  return std::string(name.substr(0, 8)) + std::string(extension.substr(0, 4));
}

int CompareBytes(const std::string& a, const std::string& b) {
  const size_t shorter = std::min(a.size(), b.size());
  const int order = shorter == 0 ? 0 : std::memcmp(a.data(), b.data(), shorter);
  if (order != 0) return order;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

struct Slot {
  std::string Key;
  Bytes Entry;
};

// With KillMissingFiles the entry's file is searched for on the host as it
// stands before the run.
std::optional<Bytes> PackedFiles(const Bytes& old, const Options& options) {
  if (!RecordFileReadable(old, Files.Size)) return std::nullopt;
  const int16_t count = RecordCount(old);
  std::vector<Slot> slots;
  for (int n = 1; n <= count; ++n) {
    const Bytes entry = Normalized(RecordAt(old, n, Files.Size), Files);
    if (FieldText(entry, FileFields[FileStatus]) == "D") continue;
    const std::string path = FieldText(entry, FileFields[FilePath]);
    if (options.KillMissingFiles && MemoryVolumeServices().FindFirst(std::string_view(path).substr(0, 79)) != 0) continue;
    const std::string key = options.SortByDate ? FieldText(entry, FileFields[FileDate]).substr(0, 12) : SortName(path);
    slots.push_back(Slot{key, entry});
  }
  // The exchange sort, whose exact pattern decides the order of equal keys.
  for (size_t i = 0; i + 1 < slots.size(); ++i) {
    for (size_t j = i + 1; j < slots.size(); ++j) {
      const int order = CompareBytes(slots[i].Key, slots[j].Key);
      if (options.ReverseSort ? order < 0 : order > 0) std::swap(slots[i], slots[j]);
    }
  }
  std::vector<Bytes> entries;
  for (const Slot& slot : slots) entries.push_back(slot.Entry);
  return RecordFile(entries, Files.Size);
}

// --- The data directory. ---

struct Entry {
  std::string Name;
  bool IsDirectory = false;
  Bytes Content;
};

using Listing = std::vector<Entry>;

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

Listing ListDirectory() {
  Listing listing;
  for (const std::string& name : MemoryVolumeList(Directory)) {
    Entry entry;
    entry.Name = name;
    const std::string path = Directory + "/" + name;
    entry.IsDirectory = MemoryVolumeIsDirectory(path);
    if (!entry.IsDirectory) entry.Content = MemoryVolumeFileBytes(path).value_or(Bytes());
    listing.push_back(entry);
  }
  return listing;
}

std::vector<const Entry*> Matching(const Listing& listing, std::string_view name) {
  std::vector<const Entry*> found;
  for (const Entry& entry : listing)
    if (SameName(entry.Name, name)) found.push_back(&entry);
  return found;
}

const Entry* Exactly(const Listing& listing, std::string_view name) {
  for (const Entry& entry : listing)
    if (entry.Name == name) return &entry;
  return nullptr;
}

bool SameEntry(const Entry& a, const Entry& b) { return a.IsDirectory == b.IsDirectory && a.Content == b.Content; }

// The old file of a job: the one file answering to the name, else nothing
// (missing, a directory, or two spellings: the job cannot read it).
std::optional<Bytes> OldFile(const Listing& listing, std::string_view name) {
  const std::vector<const Entry*> found = Matching(listing, name);
  if (found.size() != 1 || found[0]->IsDirectory) return std::nullopt;
  return found[0]->Content;
}

// The one file answering to any of the names, else nothing.
std::optional<Bytes> FileUnder(const Listing& listing, std::initializer_list<std::string_view> names) {
  std::vector<const Entry*> found;
  for (std::string_view name : names)
    for (const Entry* entry : Matching(listing, name)) found.push_back(entry);
  if (found.size() != 1 || found[0]->IsDirectory) return std::nullopt;
  return found[0]->Content;
}

bool SameListing(const Listing& a, const Listing& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const Entry& x, const Entry& y) {
           return x.Name == y.Name && SameEntry(x, y);
         });
}

// The same but for the record's name: a run that finds a work file that may
// be the only copy notes it there (or could not, and leaves the name as it was).
bool SameListingButTheRecord(const Listing& a, const Listing& b) {
  Listing x, y;
  for (const Entry& entry : a)
    if (!SameName(entry.Name, RunRecordName())) x.push_back(entry);
  for (const Entry& entry : b)
    if (!SameName(entry.Name, RunRecordName())) y.push_back(entry);
  return SameListing(x, y);
}

// The data directory as the dry run left it in the overlay.
Listing PredictedListing() {
  Listing listing;
  std::vector<OverlayEntry> entries;
  if (OverlayListDirectory("\\BBS", &entries) != 0) return listing;
  for (const OverlayEntry& overlayEntry : entries) {
    Entry entry;
    entry.Name = overlayEntry.Name;
    entry.IsDirectory = overlayEntry.IsDirectory;
    if (!entry.IsDirectory)
      (void)OverlayReadFile("\\BBS", entry.Name, 0, static_cast<int32_t>(overlayEntry.Size), &entry.Content);
    listing.push_back(entry);
  }
  return listing;
}

// --- The input. ---

struct Seat {
  char Letter;
  const char* Name;
  bool IsDirectory;
};

constexpr Seat Seats[] = {
    {'U', "USER44.DAT", false},   {'H', "HEADER44.DAT", false}, {'M', "MSG44.DAT", false},
    {'F', "FILES44.DAT", false},  {'B', "BLTS44.DAT", false},   {'D', "DOORS44.DAT", false},
    {'O', "OLD44.DAT", false},    {'h', "HEADER.DAT", false},   {'m', "MSG.DAT", false},
    {'N', "FILES44N.DAT", false}, {'u', "user44.dat", false},   {'f', "files44.dat", false},
    {'b', "Blts44.dat", false},   {'o', "old44.dat", false},    {'1', "OLD44.DAT", true},
    {'2', "FILES44N.DAT", true},  {'3', "HEADER.DAT", true},    {'4', "MSG44.DAT", true},
};

constexpr int FaultCodes[] = {2, 3, 5, 6, 100, 101, 103, 160, 161, 162, 4, 18};

struct FuzzCase {
  std::string Parameters;
  int64_t FileSizeLimit = -1;
  int64_t FailingCall = 0;
  int FailureCode = 0;
  FaultMode Mode = FaultMode::Once;
  HostDate Today{2026, 1, 1};
};

// The slots of a stopped run, beside the seats: the work names of the jobs
// whose work files have no seat, and the record of the run.
constexpr char RunSlots[] = {'v', 'w', 'x', 'R', 'W', 'S'};

using Slots = std::vector<std::pair<char, std::string_view>>;

FuzzCase ReadCase(std::string_view input, std::vector<std::pair<const Seat*, std::string_view>>& sections,
                  Slots& slots) {
  FuzzCase fuzzCase;
  const size_t lineEnd = std::min(input.find('\n'), input.size());
  fuzzCase.Parameters = std::string(input.substr(0, lineEnd));
  input.remove_prefix(std::min(lineEnd + 1, input.size()));
  uint8_t control[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < 4 && i < input.size(); ++i) control[i] = static_cast<uint8_t>(input[i]);
  input.remove_prefix(std::min<size_t>(4, input.size()));
  if (control[0] != 0) fuzzCase.FileSizeLimit = int64_t{control[0]} * 23;
  fuzzCase.FailingCall = control[1] + 256 * (control[2] & 0x07);
  fuzzCase.FailureCode = FaultCodes[(control[2] >> 3) % std::size(FaultCodes)];
  if ((control[3] & 0x3F) != 0) fuzzCase.Today = HostDate{1979 + (control[3] & 0x3F), 6, 15};
  if ((control[3] & 0x40) != 0) fuzzCase.Today = HostDate{fuzzCase.Today.Year, 12, 31};
  if ((control[3] & 0x80) != 0) fuzzCase.Mode = FaultMode::Persist;

  constexpr std::string_view Separator = "\n#";
  size_t at = input.find(Separator);
  while (at != std::string_view::npos) {
    const size_t start = at + Separator.size();
    const size_t next = input.find(Separator, start);
    const std::string_view section = input.substr(start, next == std::string_view::npos ? input.npos : next - start);
    if (!section.empty()) {
      for (const Seat& seat : Seats)
        if (seat.Letter == section[0]) sections.emplace_back(&seat, section.substr(1));
      for (char slot : RunSlots)
        if (slot == section[0]) slots.emplace_back(slot, section.substr(1));
    }
    at = next;
  }
  return fuzzCase;
}

void PlaceRunSlots(const Slots& slots);

void SetUpHost(const FuzzCase& fuzzCase, const std::vector<std::pair<const Seat*, std::string_view>>& sections,
               const Slots& slots) {
  MemoryVolumeReset();
  MemoryVolumeSetToday(fuzzCase.Today);
  MemoryVolumeMapDrive('C', "/");
  (void)MemoryVolumeAddDirectory(Directory);
  // Files for the existence test of the F job.
  (void)MemoryVolumePutFile("FILES/GAMES.ZIP", "PK");
  (void)MemoryVolumePutFile("FILES/TOOLS.ARC", "");
  (void)MemoryVolumeAddDirectory("FILES/UPLOADS");
  for (const auto& [seat, bytes] : sections) {
    const std::string path = Directory + "/" + seat->Name;
    if (seat->IsDirectory)
      (void)MemoryVolumeAddDirectory(path);
    else
      (void)MemoryVolumePutFile(path, bytes);
  }
  PlaceRunSlots(slots);
}

// --- A stopped run: its work files and its record. ---

std::string PathOf(std::string_view name) { return Directory + "/" + std::string(name); }

std::optional<Bytes> BytesUnder(std::string_view name) { return MemoryVolumeFileBytes(PathOf(name)); }

FileContent ContentOf(const Bytes& bytes) {
  return FileContent{static_cast<int64_t>(bytes.size()),
                     Crc32cEnd(Crc32cAdd(Crc32cStart(), bytes.data(), bytes.size()))};
}

constexpr char SetJobs[] = {'U', 'M', 'F', 'B', 'D'};
const Bytes OtherContent = "neither old nor new";

void NameInto(char (&field)[RunRecordNameBytes + 1], std::string_view name) {
  std::fill(std::begin(field), std::end(field), '\0');
  std::copy_n(name.begin(), std::min<size_t>(name.size(), RunRecordNameBytes), field);
}

// A record as a pack writes it, from its bytes:
//   0: the job (U, M, F, B, D by the byte's value), of this run or another;
//   1: 0 whole; 1-127 cut to that many bytes (mod its length); 128 and up:
//      one byte flipped (mod its length): torn either way;
//   2: 1 a live name of another job's set, 2 a name in no set, 3 a work
//      name that is another job's live name, 4 a work name that is its own
//      live name (each for the first member), else the set's own names;
//   3: the format version (0: this version's);
//   then a byte per member: bits 0-1 the old content the record gives (the
//   live file's, the work file's, another), bits 2-3 the new content (the
//   work file's, the live file's, another); bits 4-5 the work file after the
//   record was written (as it was, the live file's bytes, gone), bits 6-7
//   the live file (as it was, gone, swapped: the work file's bytes under the
//   live name and the work name gone).
void PlaceBuiltRecord(std::string_view control) {
  auto at = [&](size_t i) { return i < control.size() ? static_cast<uint8_t>(control[i]) : uint8_t{0}; };
  const char job = SetJobs[at(0) % std::size(SetJobs)];
  const char otherJob = SetJobs[(at(0) + 1) % std::size(SetJobs)];
  const FileSet* set = FileSetOfJob(job);
  const FileSet* other = FileSetOfJob(otherJob);
  if (set == nullptr || other == nullptr) return;
  RunRecord record;
  record.Job = job;
  record.Count = set->Count;
  if (at(3) != 0) record.Version = at(3);
  for (int i = 0; i < set->Count; ++i) {
    const SetMember& member = set->Members[i];
    RunRecordFile& file = record.Files[i];
    NameRecordFile(file, member);
    const uint8_t choice = at(4 + static_cast<size_t>(i));
    const Bytes live = BytesUnder(member.LiveName).value_or(Bytes());
    const Bytes work = BytesUnder(member.WorkName).value_or(Bytes());
    const Bytes* contents[] = {&live, &work, &OtherContent, &OtherContent};
    file.Old = ContentOf(*contents[choice & 3]);
    const Bytes* news[] = {&work, &live, &OtherContent, &OtherContent};
    file.New = ContentOf(*news[(choice >> 2) & 3]);
    switch ((choice >> 4) & 3) {
      case 1: (void)MemoryVolumePutFile(PathOf(member.WorkName), live); break;
      case 2: (void)MemoryVolume().Remove(PathOf(member.WorkName)); break;
      default: break;
    }
    switch ((choice >> 6) & 3) {
      case 1: (void)MemoryVolume().Remove(PathOf(member.LiveName)); break;
      case 2:
        if (auto now = BytesUnder(member.WorkName)) {
          (void)MemoryVolumePutFile(PathOf(member.LiveName), *now);
          (void)MemoryVolume().Remove(PathOf(member.WorkName));
        }
        break;
      default: break;
    }
  }
  switch (at(2)) {
    case 1: NameInto(record.Files[0].LiveName, other->Members[0].LiveName); break;
    case 2: NameInto(record.Files[0].LiveName, "FOREIGN.DAT"); break;
    case 3: NameInto(record.Files[0].WorkName, other->Members[0].LiveName); break;
    case 4: NameInto(record.Files[0].WorkName, set->Members[0].LiveName); break;
    default: break;
  }
  uint8_t bytes[RunRecordReadMaxBytes];
  int length = EncodeRunRecord(record, bytes);
  const uint8_t tear = at(1);
  if (tear != 0 && tear < 128) length = tear % length;
  if (tear >= 128) bytes[(tear - 128) % length] ^= 0x5A;
  (void)MemoryVolumePutFile(PathOf(RunRecordName()),
                            Bytes(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length)));
}

// The room the volume gives unprivileged users: the first byte chooses the
// block (512 << its low 3 bits), the next four the bytes available, least
// significant first. Without the slot the room is the memory volume's own,
// which every pack fits.
struct Room {
  int64_t Available = -1;  // -1: the volume's own
  int64_t BlockSize = 0;
};

Room RoomOf(std::string_view control) {
  Room room;
  if (control.empty()) return room;
  room.BlockSize = int64_t{512} << (static_cast<uint8_t>(control[0]) & 7);
  room.Available = 0;
  for (size_t i = 1; i < 5 && i < control.size(); ++i)
    room.Available |= int64_t{static_cast<uint8_t>(control[i])} << (8 * (i - 1));
  return room;
}

Room RoomIn(const Slots& slots) {
  Room room;
  for (const auto& [slot, bytes] : slots)
    if (slot == 'S') room = RoomOf(bytes);
  return room;
}

void PlaceRoom(const Room& room) {
  if (room.Available >= 0) MemoryVolumeSetSpace(room.Available, room.BlockSize);
}

void PlaceRunSlots(const Slots& slots) {
  for (const auto& [slot, bytes] : slots) {
    switch (slot) {
      case 'v': (void)MemoryVolumePutFile(PathOf(FileNameOf('U', FileRole::New)), bytes); break;
      case 'w': (void)MemoryVolumePutFile(PathOf(FileNameOf('B', FileRole::New)), bytes); break;
      case 'x': (void)MemoryVolumePutFile(PathOf(FileNameOf('D', FileRole::New)), bytes); break;
      case 'R': (void)MemoryVolumePutFile(PathOf(RunRecordName()), bytes); break;
      case 'W': PlaceBuiltRecord(bytes); break;
      default: break;
    }
  }
  PlaceRoom(RoomIn(slots));
}


// --- The heal, alone. ---

struct HealSeen {
  bool RecordThere = false;
  RecordReading Reading = RecordReading::Torn;
  RunRecord Record;
  int Code = 0;
  Listing After;
  std::string Console;  // the lines the heal showed
};

// The heal as a job's run begins it, under the lock, before the job, on the
// tree as set up (no call made to fail).
HealSeen HealAlone(const Listing& before, int64_t fileSizeLimit) {
  HealSeen seen;
  seen.After = before;
  const std::optional<Bytes> bytes = BytesUnder(RunRecordName());
  if (!bytes) return seen;
  seen.RecordThere = true;
  seen.Reading = DecodeRunRecord(reinterpret_cast<const uint8_t*>(bytes->data()),
                                 static_cast<int64_t>(bytes->size()), seen.Record);
  const char* const args[] = {"kestrum", PathArgument};
  MemoryVolumeSetFileSizeLimit(fileSizeLimit);
  try {
    HostStartUp();
    PendingIoError = 0;
    SetStartUpDefaults();
    (void)WalkParameters(CommandLine{2, args});
    if (const int code = HostLockDirectory(View(Settings.DataPath), true); code != 0) RunTimeError(code);
    HealStoppedRun(false);
  } catch (const ProgramStop& stop) {
    seen.Code = stop.ExitCode;
  }
  HostCloseAll();
  MemoryVolumeSetFileSizeLimit(-1);
  seen.Console = MemoryVolumeConsole();
  MemoryVolumeClearConsole();
  seen.After = ListDirectory();
  return seen;
}

std::string_view NameIn(const char (&field)[RunRecordNameBytes + 1]) { return std::string_view(field); }

// The member of a whole record whose live or work name this is.
const RunRecordFile* MemberNamed(const HealSeen& seen, std::string_view name) {
  if (seen.Reading != RecordReading::Valid) return nullptr;
  for (int i = 0; i < seen.Record.Count && i < RunRecordMaxFiles; ++i) {
    const RunRecordFile& file = seen.Record.Files[i];
    if (SameName(name, NameIn(file.LiveName)) || SameName(name, NameIn(file.WorkName))) return &file;
  }
  return nullptr;
}

bool IsLiveNameOf(const RunRecordFile& file, std::string_view name) { return SameName(name, NameIn(file.LiveName)); }

bool Verified(const RunRecordFile& file, const Bytes& bytes) {
  const FileContent content = ContentOf(bytes);
  return content == file.Old || content == file.New;
}

// Every work name a job writes, with the live name it replaces.
std::vector<std::pair<std::string_view, std::string_view>> WorkAndLiveNames() {
  std::vector<std::pair<std::string_view, std::string_view>> names;
  for (char job : SetJobs)
    if (const FileSet* set = FileSetOfJob(job))
      for (int i = 0; i < set->Count; ++i) names.emplace_back(set->Members[i].WorkName, set->Members[i].LiveName);
  return names;
}

// A torn record tells nothing: a work file whose live file is missing may be
// the only copy of the data, and stays as it was.
void JudgeTornWorkFiles(const Listing& before, const Listing& after, const std::string& when) {
  for (const auto& [work, live] : WorkAndLiveNames()) {
    const std::optional<Bytes> old = FileUnder(before, {work});
    if (!old || !Matching(before, live).empty()) continue;
    Expect(FileUnder(after, {work}) == old,
           when + ": a torn record never empties a work file whose live file is missing: " + std::string(work));
  }
}

void JudgeHeal(const Listing& before, const HealSeen& seen) {
  const Listing& after = seen.After;
  if (!seen.RecordThere) return;
  if (seen.Code != 0) {
    Expect(seen.Code == CodeAccessDenied, "a heal that cannot finish stops with 5");
    Expect(seen.Reading == RecordReading::Torn ? SameListingButTheRecord(after, before) : SameListing(after, before),
           "a heal that stops with 5 changes nothing (a torn record may give way to a note)");
    return;
  }
  Expect(seen.Reading != RecordReading::UnknownFormat, "a record of another format stops the run");
  Expect(Matching(after, RunRecordName()).empty(), "a heal that ends with 0 leaves no record");
  if (seen.Reading == RecordReading::Torn) JudgeTornWorkFiles(before, after, "the heal");
  // Nothing it cannot verify is deleted or put in place.
  for (const Entry& old : before) {
    if (SameName(old.Name, RunRecordName())) continue;
    const Entry* now = Exactly(after, old.Name);
    if (now != nullptr && SameEntry(*now, old)) continue;
    const RunRecordFile* member = MemberNamed(seen, old.Name);
    const bool leftover = seen.Reading == RecordReading::Torn &&
                          std::any_of(WorkAndLiveNames().begin(), WorkAndLiveNames().end(), [&](const auto& pair) {
                            return SameName(old.Name, pair.first) && !Matching(before, pair.second).empty();
                          });
    Expect(leftover || (member != nullptr && !old.IsDirectory && Verified(*member, old.Content)),
           "the heal changes or deletes only a content the record names: " + old.Name);
  }
  for (const Entry& now : after) {
    const Entry* old = Exactly(before, now.Name);
    if (old != nullptr && SameEntry(*old, now)) continue;
    const RunRecordFile* member = MemberNamed(seen, now.Name);
    Expect(member != nullptr, "the heal makes no file outside the record's set: " + now.Name);
    if (member != nullptr && IsLiveNameOf(*member, now.Name))
      Expect(!now.IsDirectory && Verified(*member, now.Content),
             "the heal puts under a live name only a content the record names: " + now.Name);
  }
  // Every live name of the set holds a complete old or new content.
  if (seen.Reading == RecordReading::Valid) {
    for (int i = 0; i < seen.Record.Count && i < RunRecordMaxFiles; ++i) {
      const RunRecordFile& file = seen.Record.Files[i];
      const std::optional<Bytes> live = FileUnder(after, {NameIn(file.LiveName)});
      Expect(live && Verified(file, *live),
             "after the heal the live name holds its old or new content: " + std::string(NameIn(file.LiveName)));
    }
  }
}

// --- Judging the outcome. ---

struct JobNames {
  std::vector<std::string_view> Own;   // the files the job packs or changes
  std::vector<std::string_view> Work;  // the names of its work files
  bool WorkMayBeReplaced = false;      // a work file there before the run may be emptied
};

// Every job writes its new files under work names and keeps the record of
// its run while it swaps them in; a work file there before the run is a
// leftover that may be emptied. The names are the catalogue's rows.
JobNames NamesOf(JobChoice job) {
  JobNames names;
  if (job == JobChoice::Usage) return names;
  names.WorkMayBeReplaced = true;
  for (const CatalogueRow& row : RowsOf(static_cast<char>(job))) {
    if (row.Role == FileRole::Data || row.Role == FileRole::DataText || row.Role == FileRole::Users)
      names.Own.push_back(row.Name);
    if (row.Role == FileRole::New || row.Role == FileRole::NewText || row.Role == FileRole::NewUsers)
      names.Work.push_back(row.Name);
  }
  for (const CatalogueRow& row : RowsOf(EveryJob))
    if (row.Role == FileRole::Record) names.Work.push_back(row.Name);
  return names;
}

std::string_view NameOf(JobChoice job, FileRole role) { return FileNameOf(static_cast<char>(job), role); }

bool AnswersTo(std::string_view name, const std::vector<std::string_view>& names) {
  return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return SameName(name, n); });
}

// What the job must leave when it ends with 0; nothing when it must stop.
struct Expected {
  std::optional<Bytes> Packed;              // U, B, D, F: the job's file
  std::optional<MessageBase> PackedBase;    // M
  bool Exact = true;                        // false: F with K under an injected fault
};

Expected ExpectedOutcome(JobChoice job, const Listing& before, const Options& options) {
  Expected expected;
  // A day count below 0 stops the run before anything is read.
  if (Settings.NegativeDays != 0) return expected;
  auto old = [&](std::string_view name) { return OldFile(before, name); };
  switch (job) {
    case JobChoice::Users:
      if (auto users = old(NameOf(job, FileRole::Data))) expected.Packed = PackedUsers(*users, options);
      break;
    case JobChoice::Bulletins:
      if (auto list = old(NameOf(job, FileRole::Data))) expected.Packed = PackedList(*list, Bulletins);
      break;
    case JobChoice::Doors:
      if (auto list = old(NameOf(job, FileRole::Data))) expected.Packed = PackedList(*list, Doors);
      break;
    case JobChoice::Files:
      if (auto database = old(NameOf(job, FileRole::Data))) expected.Packed = PackedFiles(*database, options);
      break;
    case JobChoice::Messages: {
      auto headers = old(NameOf(job, FileRole::Data));
      auto texts = old(NameOf(job, FileRole::DataText));
      auto users = old(NameOf(job, FileRole::Users));
      if (headers && texts && users) expected.PackedBase = PackedMessages(MessageBase{*headers, *texts, *users}, options);
      break;
    }
    case JobChoice::Usage: break;
  }
  return expected;
}

// F with K when a host call was made to fail: a failed search drops an
// entry, so only the shape of the result is known: entries of the old
// database, not deleted, in key order, no more than the exact result holds.
bool LooksLikePackedFiles(const Bytes& result, const Bytes& old, const Options& options) {
  if (result.size() < 6 || !CountIsNumber(result)) return false;
  const int16_t count = RecordCount(result);
  if (count < 0 || result.size() != (count == 0 ? 6u : static_cast<size_t>(count + 1) * Files.Size)) return false;
  std::vector<Bytes> pool;
  const int16_t oldCount = RecordCount(old);
  for (int n = 1; n <= oldCount; ++n) {
    Bytes entry = Normalized(RecordAt(old, n, Files.Size), Files);
    if (FieldText(entry, FileFields[FileStatus]) != "D") pool.push_back(entry);
  }
  std::string previous;
  for (int n = 1; n <= count; ++n) {
    const Bytes entry = RecordAt(result, n, Files.Size);
    auto match = std::find(pool.begin(), pool.end(), entry);
    if (match == pool.end()) return false;
    pool.erase(match);
    const std::string key = options.SortByDate ? FieldText(entry, FileFields[FileDate]).substr(0, 12)
                                               : SortName(FieldText(entry, FileFields[FilePath]));
    if (n > 1 && (options.ReverseSort ? CompareBytes(previous, key) < 0 : CompareBytes(previous, key) > 0)) return false;
    previous = key;
  }
  return true;
}

// True when any file answering to one of the names holds exactly bytes.
bool AnyFileHolds(const Listing& listing, std::initializer_list<std::string_view> names, const Bytes& bytes) {
  for (std::string_view name : names)
    for (const Entry* entry : Matching(listing, name))
      if (!entry->IsDirectory && entry->Content == bytes) return true;
  return false;
}

// The job's result complete and in place: as the one file under each of the
// job's own names or, with underWorkNames, as any file under those names or
// the names of its new files (M, F: a swap that stopped half way).
bool ResultInPlace(JobChoice job, const Expected& expected, const Listing& before, const Listing& after,
                   const Options& options, bool underWorkNames) {
  switch (job) {
    case JobChoice::Users:
    case JobChoice::Bulletins:
    case JobChoice::Doors:
      if (underWorkNames)
        return expected.Packed &&
               AnyFileHolds(after, {NameOf(job, FileRole::Data), NameOf(job, FileRole::New)}, *expected.Packed);
      return expected.Packed && FileUnder(after, {NameOf(job, FileRole::Data)}) == expected.Packed;
    case JobChoice::Files: {
      std::vector<Bytes> results;
      if (underWorkNames) {
        for (std::string_view name : {NameOf(job, FileRole::Data), NameOf(job, FileRole::New)})
          for (const Entry* entry : Matching(after, name))
            if (!entry->IsDirectory) results.push_back(entry->Content);
      } else if (auto result = FileUnder(after, {NameOf(job, FileRole::Data)})) {
        results.push_back(*result);
      }
      const std::optional<Bytes> old = OldFile(before, NameOf(job, FileRole::Data));
      for (const Bytes& result : results) {
        if (expected.Packed && result == *expected.Packed) return true;
        if (!expected.Exact && old && RecordFileReadable(*old, Files.Size) && LooksLikePackedFiles(result, *old, options))
          return true;
      }
      return false;
    }
    case JobChoice::Messages: {
      if (!expected.PackedBase) return false;
      const MessageBase& packed = *expected.PackedBase;
      const std::string_view headers = NameOf(job, FileRole::Data);
      const std::string_view texts = NameOf(job, FileRole::DataText);
      const std::string_view users = NameOf(job, FileRole::Users);
      if (underWorkNames)
        return AnyFileHolds(after, {headers, NameOf(job, FileRole::New)}, packed.Headers) &&
               AnyFileHolds(after, {texts, NameOf(job, FileRole::NewText)}, packed.Texts) &&
               AnyFileHolds(after, {users, NameOf(job, FileRole::NewUsers)}, packed.Users);
      return FileUnder(after, {headers}) == packed.Headers && FileUnder(after, {texts}) == packed.Texts &&
             FileUnder(after, {users}) == packed.Users;
    }
    case JobChoice::Usage: break;
  }
  return false;
}

// The old data of the job complete under its own names.
bool OldDataIntact(JobChoice job, const Listing& before, const Listing& after) {
  const JobNames names = NamesOf(job);
  for (const Entry& old : before) {
    if (!AnswersTo(old.Name, names.Own)) continue;
    const Entry* now = Exactly(after, old.Name);
    if (now == nullptr || !SameEntry(*now, old)) return false;
  }
  return true;
}

constexpr size_t ReportLength = 33;  // "Runtime error NNN at XXXX:XXXX." CR LF

const char* const FilesProgress =
    "Reading File Database........DONE!\r\n"
    "Sorting Files in Database....DONE!\r\n"
    "Writing New Database.........DONE!\r\n";

// The "--" words among the arguments, taken out as the program takes them.
using Words = fuzz::DashWordsModel;

// What the run must come to before any job is judged.
enum class Outcome { Job, Usage, Version, Refused, RefusedPathWithoutP, RefusedPath, RefusedPackWord, RefusedNoJob, NegativeDays, Heal };

// How the parameters are read is the command-line target's to model; here
// the program's own reading of them tells which refusal a line meets.
Outcome ModelOutcome(const Words& words, JobChoice job, const CommandLine& line) {
  if (!words.Unknown.empty()) return Outcome::Refused;
  if (words.Help) return Outcome::Usage;
  if (words.Version) return Outcome::Version;
  if (!PathWithoutItsP(line).empty()) return Outcome::RefusedPathWithoutP;
  if (!PathWhereNoneIsRead(line).empty()) return Outcome::RefusedPath;
  if (!fuzz::PackWordOutOfPlace(words, JobLetter(job)).empty()) return Outcome::RefusedPackWord;
  if (words.Heal) return Outcome::Heal;
  if (job == JobChoice::Usage) return PathHoldsBlank(line) ? Outcome::RefusedNoJob : Outcome::Usage;
  return Settings.NegativeDays != 0 ? Outcome::NegativeDays : Outcome::Job;
}

// The outcomes that change nothing: the exit code, the screen (unless
// --json holds it back) and the tree as it was.
void JudgeNoJob(Outcome outcome, const Words& words, const CommandLine& line, const Listing& before,
                const Listing& after, int exitCode, const std::string& console) {
  const bool screen = !words.Json;
  switch (outcome) {
    case Outcome::Usage:
      Expect(exitCode == 0, "the usage screen ends with 0");
      break;
    case Outcome::Version:
      Expect(exitCode == 0, "--version ends with 0");
      Expect(!screen || console == VersionLine("kestrum") + "\r\n", "--version shows its one line");
      break;
    case Outcome::Refused:
      Expect(exitCode == CodeRefusedCommandLine, "an unknown -- word refuses the command line with 1");
      Expect(!screen || console == UnknownWordLine("kestrum", words.Unknown) + "\r\n",
             "an unknown -- word is named in one line");
      break;
    case Outcome::RefusedPath:
      Expect(exitCode == CodeRefusedCommandLine, "a path where none is read refuses the command line with 1");
      Expect(!screen || console == PathNotReadLine("kestrum", PathWhereNoneIsRead(line)) + "\r\n",
             "a path where none is read is named in one line");
      break;
    case Outcome::RefusedPackWord:
      Expect(exitCode == CodeRefusedCommandLine, "--expire-all or --max-messages= out of place refuses with 1");
      Expect(!screen || (console.ends_with(": nothing done\r\n") && console.find("\r\n") == console.size() - 2),
             "that refusal is one line");
      break;
    case Outcome::RefusedPathWithoutP:
      Expect(exitCode == CodeRefusedCommandLine, "a path without its P refuses the command line with 1");
      Expect(!screen || console == PathWithoutPLine("kestrum", PathWithoutItsP(line)) + "\r\n",
             "a path without its P is named in one line");
      break;
    case Outcome::RefusedNoJob:
      Expect(exitCode == CodeRefusedCommandLine, "no job beside a quoted path with a blank refuses with 1");
      Expect(!screen || console == NoJobWithBlankLine("kestrum") + "\r\n", "that refusal is one line");
      break;
    case Outcome::NegativeDays:
      Expect(exitCode == CodeBadCount, "a day count below 0 stops the run with 106");
      Expect(!screen || fuzz::IsLineOfWhyThenReport(console, exitCode),
             "the stop says why in one line and shows the run-time error report of 106");
      break;
    case Outcome::Heal:
      // The heal alone: refused beside a job (1); with no record of a
      // stopped run in the tree it finds nothing (0) or stops with a code.
      if (exitCode == CodeRefusedCommandLine)
        Expect(!screen || console == HealWithJobLine("kestrum") + "\r\n", "--heal beside a job is refused in one line");
      else
        Expect(exitCode == 0 || fuzz::IsKnownExitCode(exitCode), "--heal ends with 0 or a known code");
      break;
    case Outcome::Job: break;
  }
  Expect(outcome == Outcome::Heal ? SameListingButTheRecord(after, before) : SameListing(after, before),
         "a run that does no job changes no file (--heal may note an only copy)");
}

// --- The looks before making. ---

// What a name of the data directory gives a look: nothing, one file, or
// something a look cannot tell (a folder, or two spellings of the name).
enum class NameState { Missing, File, CannotTell };

NameState StateOf(const Listing& tree, std::string_view name) {
  const std::vector<const Entry*> found = Matching(tree, name);
  if (found.empty()) return NameState::Missing;
  return found.size() == 1 && !found[0]->IsDirectory ? NameState::File : NameState::CannotTell;
}

std::string WorkWithoutLiveLine(std::string_view workAsFound, std::string_view live, bool noted = true) {
  const std::string name(live);
  return std::string(workAsFound) + " is there but " + name + " is not: it may hold the only copy of " + name +
         (noted ? "; noted in KESTRUM.RUN: every run stops" : "; every run of its job stops") +
         " until a person puts it back as " + name + " or removes it: nothing was changed";
}

// The line of a name no pack may use, named as the catalogue spells it (two
// spellings) or as found (a folder).
std::string CannotUseLine(std::string_view name, bool twoSpellings) {
  return std::string(name) + (twoSpellings ? " is in the data directory in two spellings (only one may be there)"
                                           : " is a folder, not a file") +
         ": nothing was changed";
}

// What every job finds before it makes or empties a file: each member of
// its set, its live name and its work name looked at. A work file whose live
// file is missing stops it with 5 after one line for each such file (the
// work file named as the directory spells it), noted in the record's place;
// else a name no look can tell (a folder, two spellings), in the set's
// order, stops it with 5 after a line naming it.
enum class LookFinding { Clear, CannotTell, WorkWithoutLive };

struct Looks {
  LookFinding Finding = LookFinding::Clear;
  std::vector<std::string> Lines;  // without their ends; either form of the only copy's line
  std::vector<std::string> LinesUnnoted;
};

std::string CannotTellLineOf(const Listing& tree, std::string_view name) {
  const std::vector<const Entry*> found = Matching(tree, name);
  return found.size() > 1 ? CannotUseLine(name, true) : CannotUseLine(found[0]->Name, false);
}

Looks LooksBeforeMaking(JobChoice job, const Listing& tree) {
  Looks looks;
  const FileSet* set = FileSetOfJob(static_cast<char>(job));
  for (int i = 0; set != nullptr && i < set->Count; ++i) {
    const SetMember& member = set->Members[i];
    if (StateOf(tree, member.WorkName) != NameState::File || StateOf(tree, member.LiveName) != NameState::Missing)
      continue;
    looks.Finding = LookFinding::WorkWithoutLive;
    const std::string& found = Matching(tree, member.WorkName)[0]->Name;
    looks.Lines.push_back(WorkWithoutLiveLine(found, member.LiveName));
    looks.LinesUnnoted.push_back(WorkWithoutLiveLine(found, member.LiveName, false));
  }
  if (looks.Finding != LookFinding::Clear) return looks;
  for (int i = 0; set != nullptr && i < set->Count; ++i) {
    const SetMember& member = set->Members[i];
    for (std::string_view name : {member.LiveName, member.WorkName}) {
      if (StateOf(tree, name) != NameState::CannotTell) continue;
      looks.Finding = LookFinding::CannotTell;
      looks.Lines.push_back(CannotTellLineOf(tree, name));
      return looks;
    }
  }
  return looks;
}


// --- Space first. ---

int64_t RoundedToBlock(int64_t size, int64_t block) { return size <= 0 ? 0 : (size + block - 1) / block * block; }

// What a pack's new files take: each at the size the job's looks find its
// new file will take where they know it (F: the count and the entries kept;
// M: the count and the headers kept, the blocks kept, the user file as it
// is), else at its old file's size; the record of the run where the set has
// more than one file, and a margin of 64 KiB, each rounded up to a whole
// block. expected: the packed files, where the data packs.
struct Need {
  int64_t Bytes = 0;
  bool FromLooks = false;
};

Need RoomNeeded(JobChoice job, const Listing& tree, int64_t block, const Expected* expected) {
  const FileSet* set = FileSetOfJob(static_cast<char>(job));
  Need need;
  need.Bytes = RoundedToBlock(64 * 1024, block);
  if (expected != nullptr && job == JobChoice::Files && expected->Packed) {
    need.FromLooks = true;
    need.Bytes += RoundedToBlock((int64_t{RecordCount(*expected->Packed)} + 1) * Files.Size, block);
    return need;
  }
  if (expected != nullptr && job == JobChoice::Messages && expected->PackedBase) {
    const MessageBase& base = *expected->PackedBase;
    need.FromLooks = true;
    need.Bytes += RoundedToBlock((int64_t{RecordCount(base.Headers)} + 1) * Headers.Size, block) +
                  RoundedToBlock(static_cast<int64_t>(base.Texts.size()), block) +
                  RoundedToBlock(static_cast<int64_t>(base.Users.size()), block) + RoundedToBlock(RunRecordMaxBytes, block);
    return need;
  }
  for (int i = 0; set != nullptr && i < set->Count; ++i)
    if (const std::optional<Bytes> old = OldFile(tree, set->Members[i].LiveName))
      need.Bytes += RoundedToBlock(static_cast<int64_t>(old->size()), block);
  if (set != nullptr && set->Count > 1) need.Bytes += RoundedToBlock(RunRecordMaxBytes, block);
  return need;
}

std::string NotEnoughSpaceLine(const Need& need, int64_t available) {
  return "Not enough disk space: the pack needs " + std::to_string(need.Bytes) + " bytes for its new files (" +
         (need.FromLooks ? "their size from the records it read"
                         : "as much as the old files take") +
         "), " + std::to_string(available) + " available: nothing was changed";
}

// --- The lines a run may show before its report. ---

std::string ChangedLine(std::string_view name) {
  return std::string(name) + " changed while the pack ran (is the BBS online?): nothing was changed";
}

// Where a host call is made to fail, which of its lines a run shows cannot
// be known, but only these forms may come: the heal's lines (as the heal
// alone showed them, or those of a heal that stops part way or finds a
// content it cannot place), the line of a work file whose live file a look
// took for missing, F's progress, and the line of an old file taken for
// changed just before the swap; then the report of the code, or nothing
// more for a run that ends with 0. The lock and the space are looks no
// fault reaches, and every file is the running user's: no other line.
struct KnownLines {
  JobChoice Job;
  const Listing* Tree;  // the tree before the run
  const HealSeen* Heal;
  Room Given;
  const Expected* Packed;  // the packed files of the tree before the run, where it packs
};

// The line of a pack that does not fit the room given, its files at their
// sizes before the run or after the heal.
bool IsNotEnoughSpaceLine(std::string_view line, const KnownLines& known) {
  if (known.Given.Available < 0) return false;
  for (const Listing* tree : {known.Tree, &known.Heal->After})
    for (const Expected* packed : {known.Packed, static_cast<const Expected*>(nullptr)})
      if (line == NotEnoughSpaceLine(RoomNeeded(known.Job, *tree, known.Given.BlockSize, packed), known.Given.Available))
        return true;
  return false;
}

bool IsHealMemberLine(std::string_view line, const RunRecordFile& file) {
  constexpr NameHolds Holdings[] = {NameHolds::Nothing,      NameHolds::OldContent, NameHolds::NewContent,
                                    NameHolds::BothContents, NameHolds::Other,      NameHolds::Unknown};
  for (NameHolds live : Holdings)
    for (NameHolds work : Holdings)
      if (line == "  " + std::string(NameIn(file.FoundName)) + " holds " + WordsFor(live) + ", " +
                      std::string(NameIn(file.WorkName)) + " holds " + WordsFor(work))
        return true;
  return false;
}

bool IsHealLine(std::string_view line, const HealSeen& heal) {
  const std::string record(RunRecordName());
  for (size_t start = 0; start < heal.Console.size();) {
    const size_t end = heal.Console.find("\r\n", start);
    if (end == std::string::npos) break;
    if (line == std::string_view(heal.Console).substr(start, end - start)) return true;
    start = end + 2;
  }
  if (line == record + ": a record cut short, beside a work file whose live file is missing.") return true;
  if (heal.Reading != RecordReading::Valid) return false;
  const std::string job(1, heal.Record.Job);
  constexpr const char* Steps[] = {"delete an old file", "flush the directory", "rename a work file to its live name",
                                   "delete a work file", "remove the record"};
  for (const char* step : Steps)
    if (line == record + ": the heal of a stopped run of " + job + " failed at its step \"" + step +
                    "\"; the record stays:")
      return true;
  if (line == record + " holds a run of " + job +
                  " that stopped in its swap and can be neither finished nor undone: nothing was changed" ||
      line == record + ": finished the " + job + " run that had stopped: its files are now the packed ones." ||
      line == record + ": the " + job + " run that had stopped had not begun its swap: its old files stay.")
    return true;
  for (int i = 0; i < heal.Record.Count && i < RunRecordMaxFiles; ++i)
    if (IsHealMemberLine(line, heal.Record.Files[i])) return true;
  return false;
}

// A line of the looks before making: a work file that may be the only copy
// (of any set: a torn record's heal judges every set), a name no pack may
// use, or a leftover that could not be removed as the pack made its file.
bool IsWorkWithoutLiveLine(std::string_view line, const KnownLines& known) {
  for (const auto& [workName, live] : WorkAndLiveNames())
    for (const Listing* tree : {known.Tree, &known.Heal->After})
      for (const Entry* work : Matching(*tree, workName))
        if (line == WorkWithoutLiveLine(work->Name, live) || line == WorkWithoutLiveLine(work->Name, live, false))
          return true;
  const FileSet* set = FileSetOfJob(static_cast<char>(known.Job));
  for (int i = 0; set != nullptr && i < set->Count; ++i)
    for (std::string_view name : {set->Members[i].LiveName, set->Members[i].WorkName})
      for (const Listing* tree : {known.Tree, &known.Heal->After}) {
        if (line == CannotUseLine(name, true)) return true;
        for (const Entry* entry : Matching(*tree, name))
          if (line == CannotUseLine(entry->Name, false) ||
              line.starts_with(entry->Name + " is left by a run that stopped and could not be removed"))
            return true;
      }
  return false;
}

// The line of an old file of the set changed before the swap, the file
// named as a look found it spelt (or as the catalogue spells it).
bool IsChangedLine(std::string_view line, const KnownLines& known) {
  const FileSet* set = FileSetOfJob(static_cast<char>(known.Job));
  for (int i = 0; set != nullptr && i < set->Count; ++i) {
    const std::string_view live = set->Members[i].LiveName;
    if (line == ChangedLine(live)) return true;
    for (const Listing* tree : {known.Tree, &known.Heal->After})
      for (const Entry* entry : Matching(*tree, live))
        if (line == ChangedLine(entry->Name)) return true;
  }
  return false;
}

// F K's stop where the folder of a file not found is missing or empty: after
// the name of its first phase, a line end and one line naming the folder.
bool IsLibraryNotMountedLine(std::string_view shown) {
  const std::string_view mounted = ": is the library mounted?\r\n";
  if (!shown.starts_with("\r\n") || !shown.ends_with(mounted)) return false;
  const std::string_view line = shown.substr(2, shown.size() - 2 - mounted.size());
  return line.find("\r\n") == std::string_view::npos && (line.ends_with(" is empty") || line.ends_with(" is not there"));
}

// The head line of a heal that a failed call left unable to finish or undo
// the stopped run (a look that failed as "not there" tells of nothing
// there), or that a failed step stopped part way: it says why the run stops.
bool IsHealStopHead(std::string_view line) {
  const std::string record(RunRecordName());
  return (line.starts_with(record + " holds a run of ") &&
          line.ends_with(" that stopped in its swap and can be neither finished nor undone: nothing was changed")) ||
         (line.starts_with(record + ": the heal of a stopped run of ") && line.ends_with("; the record stays:"));
}

bool ShowsOnlyKnownLines(const KnownLines& known, std::string_view console, int exitCode) {
  if (exitCode != 0) {
    if (console.size() < ReportLength || !fuzz::IsRunTimeReport(console.substr(console.size() - ReportLength), exitCode))
      return false;
    console.remove_suffix(ReportLength);
  }
  // Whole lines of the heal and of the looks before making come first.
  bool saidWhy = false;  // a line of the looks or of a heal that stopped said why the run stops
  for (size_t end = console.find("\r\n"); end != std::string_view::npos; end = console.find("\r\n")) {
    const std::string_view line = console.substr(0, end);
    // A heal's line that ends its stop says why too, whatever code the
    // failed call left (the heal alone may have stopped with another).
    const bool healLine = IsHealLine(line, *known.Heal);
    const bool why = IsWorkWithoutLiveLine(line, known) || IsHealStopHead(line) ||
                     (healLine && line.ends_with(": nothing was changed"));
    if (!healLine && !why) break;
    saidWhy = saidWhy || why;
    console.remove_prefix(end + 2);
  }
  if (known.Job == JobChoice::Files) {
    const std::string_view progress = FilesProgress;
    size_t shown = 0;
    while (shown < console.size() && shown < progress.size() && console[shown] == progress[shown]) ++shown;
    if (exitCode == 0) return shown == progress.size() && console.size() == shown;
    console.remove_prefix(shown);
  }
  if (exitCode == 0) return console.empty();
  if (exitCode == CodePathNotFound && known.Job == JobChoice::Files && IsLibraryNotMountedLine(console)) return true;
  if (exitCode == CodeChangedWhileRunning && console.ends_with("\r\n") &&
      IsChangedLine(console.substr(0, console.size() - 2), known))
    return true;
  if (exitCode == CodeDiskFull && console.ends_with("\r\n") &&
      IsNotEnoughSpaceLine(console.substr(0, console.size() - 2), known))
    return true;
  // A shortage of memory unwinds past the stop's line; the looks' lines
  // said it already, as the heal's lines do where the heal stops the run.
  const bool healSaidWhy = known.Heal->Code != 0 && exitCode == known.Heal->Code;
  if ((exitCode == CodeOutOfMemory || saidWhy || healSaidWhy) && console.empty()) return true;
  // Every other stop says why in one line (of its own where F's progress
  // was cut short).
  if (console.starts_with("\r\n")) console.remove_prefix(2);
  return console.size() > 2 && console.find("\r\n") == console.size() - 2;
}

// The line of a stop at an old file: an older version's work file, or an old
// file whose open was refused (named as the directory spells it).
bool IsOldFileStopLine(std::string_view console, JobChoice job, const Listing& before) {
  const size_t end = console.find("\r\n");
  if (end == std::string_view::npos) return false;
  const std::string_view line = console.substr(0, end);
  if (line == std::string(OlderVersionsWorkName()) +
                  " is an older version's work file and may hold the only whole copy of a file (see the README's "
                  "recovery): nothing was changed")
    return true;
  const FileSet* set = FileSetOfJob(static_cast<char>(job));
  for (int i = 0; set != nullptr && i < set->Count; ++i)
    for (const Entry* entry : Matching(before, set->Members[i].LiveName))
      if (line.starts_with(entry->Name + " could not be opened for reading and writing: it ") &&
          line.ends_with(": nothing was changed"))
        return true;
  return false;
}

void Judge(JobChoice job, const Options& options, const Expected& expected, const Listing& before,
           const Listing& after, int exitCode, const std::string& console, bool screen,
           const HealSeen& heal, bool faulted, const Room& room) {
  Expect(MemoryVolumeOpenHandleCount() == 0, "no file is left open");
  Expect(fuzz::IsKnownExitCode(exitCode), "the exit code is one the program gives");
  if (job == JobChoice::Usage) {
    Expect(exitCode == 0, "the usage screen ends with 0");
    Expect(after.size() == before.size() && std::equal(after.begin(), after.end(), before.begin(),
                                                      [](const Entry& a, const Entry& b) {
                                                        return a.Name == b.Name && SameEntry(a, b);
                                                      }),
           "the usage screen changes no file");
    return;
  }
  const JobNames names = NamesOf(job);

  // Files the job has no business with stay as they were; no other file appears.
  for (const Entry& old : before) {
    const bool related = AnswersTo(old.Name, names.Own) || (names.WorkMayBeReplaced && AnswersTo(old.Name, names.Work));
    if (related) continue;
    const Entry* now = Exactly(after, old.Name);
    Expect(now != nullptr && SameEntry(*now, old), "a file outside the job stays as it was: " + old.Name);
  }
  for (const Entry& now : after) {
    if (Exactly(before, now.Name) != nullptr) continue;
    Expect(AnswersTo(now.Name, names.Own) || AnswersTo(now.Name, names.Work) || SameName(now.Name, RunRecordName()),
           "the job makes no file but its own, its work files and the record: " + now.Name);
  }

  const KnownLines known{job, &before, &heal, room, &expected};
  if (faulted && screen)
    Expect(ShowsOnlyKnownLines(known, console, exitCode),
           "a run with a host call made to fail shows only the known lines before its report");

  // The looks before making come first in every job, and a stop there
  // leaves the tree as it was.
  const Looks looks = LooksBeforeMaking(job, before);
  if (!faulted && looks.Finding == LookFinding::WorkWithoutLive) {
    std::string lines, unnoted;
    for (const std::string& line : looks.Lines) lines += line + "\r\n";
    for (const std::string& line : looks.LinesUnnoted) unnoted += line + "\r\n";
    const std::string& shown = console.starts_with(lines) ? lines : unnoted;
    Expect(exitCode == CodeAccessDenied, "a work file whose live file is missing stops the run with 5");
    Expect(SameListingButTheRecord(after, before), "a work file whose live file is missing: no data file is changed");
    Expect(!screen || (console.starts_with(shown) &&
                       fuzz::IsRunTimeReport(std::string_view(console).substr(shown.size()), exitCode)),
           "a work file whose live file is missing is named in its line, then the report");
    return;
  }
  if (!faulted && looks.Finding == LookFinding::CannotTell) {
    Expect(exitCode == CodeAccessDenied, "a name the looks before making cannot tell stops the run with 5");
    Expect(SameListing(after, before), "a name the looks before making cannot tell: nothing is changed");
    const std::string line = looks.Lines[0] + "\r\n";
    Expect(!screen || (console.starts_with(line) &&
                       fuzz::IsRunTimeReport(std::string_view(console).substr(line.size()), exitCode)),
           "that stop names the name in its line, then the report");
    return;
  }

  // Space first: a pack whose new files do not fit stops with 101 after
  // its line, nothing made. Data that stops the job before the check (the
  // reads that come first, an older version's work file beside U, B or D,
  // a search of F's K that the host refuses) may stop it with its own
  // report instead; data that packs reaches it.
  if (!faulted && room.Available >= 0) {
    const Need needed = RoomNeeded(job, before, room.BlockSize, &expected);
    if (needed.Bytes > room.Available) {
      Expect(SameListing(after, before), "a pack that does not fit the room changes nothing");
      const std::string_view progress = FilesProgress;
      const std::string shown = std::string(job == JobChoice::Files ? progress.substr(0, progress.find("Writing")) : "") +
                                NotEnoughSpaceLine(needed, room.Available) + "\r\n";
      const bool told = screen && console.starts_with(shown);
      const std::string_view older = NameOf(job, FileRole::Work);
      const bool packs = (expected.Packed || expected.PackedBase) && (older.empty() || Matching(before, older).empty()) &&
                         !(job == JobChoice::Files && options.KillMissingFiles);
      Expect(exitCode != 0, "a pack that does not fit the room never ends with 0");
      if (packs || told) {
        Expect(exitCode == CodeDiskFull, "a pack that does not fit the room stops with 101");
        Expect(!screen || (told && fuzz::IsRunTimeReport(std::string_view(console).substr(shown.size()), exitCode)),
               "a pack that does not fit the room says what it needs, then the report");
        return;
      }
    }
  }

  if (exitCode == 0) {
    if (screen && !faulted && job == JobChoice::Files)
      Expect(console == FilesProgress, "a finished F job shows its three progress lines");
    else if (screen && !faulted)
      Expect(console.empty(), "a finished job shows nothing");
    Expect(ResultInPlace(job, expected, before, after, options, false),
           "a job that ends with 0 leaves its result complete and in place");
    for (const Entry& now : after)
      Expect(!AnswersTo(now.Name, names.Work), "a finished job leaves no work file: " + now.Name);
    return;
  }

  Expect(OldDataIntact(job, before, after) || ResultInPlace(job, expected, before, after, options, true),
         "a stopped job leaves the old data complete, or its result complete");
  if (!screen || faulted) return;
  // Every stop says why in a line just before its report (a line of its
  // own: F's progress cut short ends its line first); before it F may have
  // shown part of its progress, F K, where the folder of a file not found is
  // missing or empty, names it and stops with 3, and a stop of the looks at
  // the old files names the file.
  std::string_view report = console;
  if (report.size() < ReportLength) {
    Expect(false, "a stopped job shows the run-time error report of its code");
    return;
  }
  std::string_view shown = report.substr(0, report.size() - ReportLength);
  report.remove_prefix(shown.size());
  Expect(shown.size() > 2 && shown.ends_with("\r\n"), "a stopped job says why in a line before its report");
  if (shown.size() > 2 && shown.ends_with("\r\n")) {
    const size_t start = shown.rfind("\r\n", shown.size() - 3);
    const std::string_view progress = shown.substr(0, start == std::string_view::npos ? 0 : start + 2);
    const std::string_view why = shown.substr(progress.size());
    if (why.ends_with(": is the library mounted?\r\n"))
      Expect(job == JobChoice::Files && options.KillMissingFiles && exitCode == CodePathNotFound,
             "F K names the folder that is missing or empty in one line, then stops with 3");
    if (progress.empty() && IsOldFileStopLine(why, job, before))
      Expect(exitCode != 0, "a stop of the looks at the old files names the file");
    if (job == JobChoice::Files) {
      // The progress shown whole, or cut short and its line ended.
      const std::string_view all(FilesProgress);
      const bool whole = all.starts_with(progress);
      const bool cut = progress.ends_with("\r\n") && all.starts_with(progress.substr(0, progress.size() - 2));
      Expect(whole || cut, "before its line of why the F job shows only its progress");
    }
  }
  Expect(fuzz::IsRunTimeReport(report, exitCode), "a stopped job shows the run-time error report of its code");
}

// The program's arguments: its name, the path parameter, and the parameters
// split at blanks and tabs as a shell splits a line.
struct Arguments {
  std::vector<std::string> Texts;
  std::vector<const char*> Pointers;
  Words DashWords;
  std::vector<const char*> Left;  // without the "--" words
};

Arguments ArgumentsOf(const std::string& parameters) {
  Arguments arguments;
  arguments.Texts = {"kestrum", PathArgument};
  std::string current;
  for (char c : parameters.substr(0, parameters.find('\0'))) {
    if (c != ' ' && c != '\t') {
      current += c;
    } else if (!current.empty()) {
      arguments.Texts.push_back(current);
      current.clear();
    }
  }
  if (!current.empty()) arguments.Texts.push_back(current);
  // The model has no generations: the run keeps none (its last --keep counts).
  arguments.Texts.push_back("--keep=0");
  Words& words = arguments.DashWords;
  for (const std::string& text : arguments.Texts) {
    arguments.Pointers.push_back(text.c_str());
    if (&text == &arguments.Texts.back()) continue;
    if (!fuzz::TakeDashWord(text, words)) arguments.Left.push_back(text.c_str());
  }
  return arguments;
}

int CheckJob(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::pair<const Seat*, std::string_view>> sections;
  Slots slots;
  const FuzzCase fuzzCase = ReadCase(input, sections, slots);
  // A log is written to a file of the host, and generations to folders: neither is modelled here.
  if (const Words words = ArgumentsOf(fuzzCase.Parameters).DashWords; words.Log || words.Kept) return 0;
  const Room room = RoomIn(slots);
  const HostServices& previous = ActiveHostServices();

  SetUpHost(fuzzCase, sections, slots);
  UseHostServices(MemoryVolumeServices());
  const Listing before = ListDirectory();

  const Arguments arguments = ArgumentsOf(fuzzCase.Parameters);
  const Words& words = arguments.DashWords;
  SetStartUpDefaults();
  Settings.GenerationsKept = 0;
  const CommandLine line{static_cast<int>(arguments.Left.size()), arguments.Left.data()};
  const JobChoice job = WalkParameters(line);
  const Outcome outcome = ModelOutcome(words, job, line);
  const Options options{Settings.CutoffDay, Settings.KillPrivate, Settings.SortByDate, Settings.ReverseSort,
                        Settings.KillMissingFiles, words.ExpireAll, words.MaxMessages};

  // A record of a stopped run: the heal alone first, on the same tree, then
  // the same tree again for the dry run and the run.
  HealSeen heal;
  heal.After = before;
  if (outcome == Outcome::Job) {
    heal = HealAlone(before, fuzzCase.FileSizeLimit);
    JudgeHeal(before, heal);
    SetUpHost(fuzzCase, sections, slots);
    UseHostServices(MemoryVolumeServices());
    SetStartUpDefaults();
    Settings.GenerationsKept = 0;
    (void)WalkParameters(CommandLine{static_cast<int>(arguments.Left.size()), arguments.Left.data()});
  }
  const Listing& healed = heal.After;
  Expected expected = ExpectedOutcome(job, healed, options);
  expected.Exact = !(options.KillMissingFiles && fuzzCase.FailingCall > 0);

  MemoryVolumeSetFileSizeLimit(fuzzCase.FileSizeLimit);
  const DryRun dry = RunDry(job, MemoryVolume(), false);
  const Listing predicted = PredictedListing();
  UseHostServices(MemoryVolumeServices());
  Expect(SameListing(ListDirectory(), before), "the dry run leaves the tree as it was");
  Expect(MemoryVolumeOpenHandleCount() == 0, "the dry run leaves no file open");

  FaultHostReset(MemoryVolumeServices());
  if (fuzzCase.FailingCall > 0) FaultHostFailCall(fuzzCase.FailingCall, fuzzCase.FailureCode, fuzzCase.Mode);
  UseHostServices(FaultHostServices());
  const int exitCode = RunProgram(static_cast<int>(arguments.Pointers.size()), arguments.Pointers.data());
  UseHostServices(MemoryVolumeServices());
  MemoryVolumeSetFileSizeLimit(-1);

  const Listing after = ListDirectory();
  if (heal.RecordThere && heal.Reading == RecordReading::Torn) JudgeTornWorkFiles(before, after, "the run");
  if (outcome != Outcome::Job) {
    JudgeNoJob(outcome, words, line, before, after, exitCode, MemoryVolumeConsole());
  } else if (!heal.RecordThere) {
    Judge(job, options, expected, before, after, exitCode, MemoryVolumeConsole(), !words.Json, heal,
          fuzzCase.FailingCall > 0, room);
  } else if (fuzzCase.FailingCall == 0 && heal.Code != 0) {
    Expect(exitCode == heal.Code, "a run whose heal stops ends with the heal's code");
    Expect(heal.Reading == RecordReading::Torn ? SameListingButTheRecord(after, before) : SameListing(after, before),
           "a run whose heal stops changes nothing");
    const std::string console = MemoryVolumeConsole();
    Expect(words.Json || (console.starts_with(heal.Console) &&
                          fuzz::IsRunTimeReport(std::string_view(console).substr(heal.Console.size()), exitCode)),
           "a run whose heal stops shows the heal's lines, then the report");
  } else if (fuzzCase.FailingCall == 0) {
    // The job packs what the heal left, and shows its lines after the heal's.
    const std::string console = MemoryVolumeConsole();
    const bool healFirst = words.Json || console.starts_with(heal.Console);
    Expect(healFirst, "the run shows the heal's lines before its own");
    Judge(job, options, expected, healed, after, exitCode, healFirst ? console.substr(words.Json ? 0 : heal.Console.size()) : console,
          !words.Json, heal, false, room);
  } else {
    // A call made to fail during the heal or the job: files outside the
    // record's set and the job's own are never touched.
    const JobNames names = NamesOf(job);
    for (const Entry& old : before) {
      if (MemberNamed(heal, old.Name) != nullptr || AnswersTo(old.Name, names.Own) || AnswersTo(old.Name, names.Work))
        continue;
      const Entry* now = Exactly(after, old.Name);
      Expect(now != nullptr && SameEntry(*now, old), "a file outside the job and the record stays as it was: " + old.Name);
    }
    const KnownLines known{job, &before, &heal, room, &expected};
    Expect(words.Json || ShowsOnlyKnownLines(known, MemoryVolumeConsole(), exitCode),
           "a run with a host call made to fail shows only the known lines before its report");
  }
  Expect(MemoryVolumeOpenHandleCount() == 0, "no file is left open");
  // The dry run is of the parameters alone: it predicts the run they make
  // (a command line the front end refuses never reaches a job).
  const bool refused = outcome == Outcome::RefusedPath || outcome == Outcome::RefusedNoJob;
  if (fuzzCase.FailingCall == 0 && !words.Any && !refused) {
    Expect(dry.ExitCode == exitCode, "the dry run predicts the exit code");
    Expect(dry.Screen == MemoryVolumeConsole(), "the dry run predicts the screen");
    Expect(SameListing(predicted, after), "the dry run predicts every file of the data directory");
  }
  UseHostServices(previous);
  return 0;
}

}  // namespace jobs_fuzz

#ifdef KESTRUM_FUZZ_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return jobs_fuzz::CheckJob(data, size); }
#endif
