// The F job: FILES44.DAT packed and sorted, run through the real binary on
// real data directories (and a long data path on the in-memory host). The
// swap's failure paths are held in jobs/swap_test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <numeric>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "driver/program.h"
#include "platform/dos/directory_index.h"
#include "platform/host.h"
#include "support/e2e.h"
#include "support/fixtures.h"
#include "support/hosts/memory_volume.h"

namespace {

constexpr int Size = 170;
const std::string Reading = "Reading File Database........";
const std::string Sorting = "Sorting Files in Database....";
const std::string Writing = "Writing New Database.........";
const std::string FullScreen = Reading + "DONE!\r\n" + Sorting + "DONE!\r\n" + Writing + "DONE!\r\n";

using Entry = fixtures::FileEntryFields;

std::string EntryRecord(const Entry& e) { return fixtures::FileEntryRecord(e); }
std::string WithJunkInGaps(std::string record) { return fixtures::WithJunkInFileEntryGaps(std::move(record)); }

std::string DatabaseFile(const std::string& countText, const std::vector<std::string>& records) {
  std::string bytes = e2e::CountRecord(Size, countText);
  for (const std::string& record : records) bytes += record;
  return bytes;
}

std::string DatabaseFile(const std::vector<Entry>& entries) {
  std::vector<std::string> records;
  for (const Entry& e : entries) records.push_back(WithJunkInGaps(EntryRecord(e)));
  return DatabaseFile(std::to_string(entries.size()), records);
}

// What a finished pack leaves: the count, then the entries in this order.
// Nothing is ever written to bytes 6-169 of record 0, and with no entries
// the file ends after the count's six bytes.
std::string PackedFile(const std::vector<Entry>& entries) {
  if (entries.empty()) return std::string("0\0\0\0\0\0", 6);
  std::string bytes = e2e::CountRecord(Size, std::to_string(entries.size()));
  for (const Entry& e : entries) bytes += EntryRecord(e);
  return bytes;
}

std::vector<Entry> Pick(const std::vector<Entry>& entries, const std::vector<int>& recordNumbers) {
  std::vector<Entry> picked;
  for (int n : recordNumbers) picked.push_back(entries[static_cast<size_t>(n - 1)]);
  return picked;
}

// Keys as unsigned byte strings; on a common prefix the shorter is smaller.
bool KeyBelow(const std::string& a, const std::string& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// The exchange sort the pack must reproduce: slot i against every later slot
// j, swapped when out of order. Returns the positions of keys in sorted order.
std::vector<size_t> ExchangeOrder(std::vector<std::string> keys, bool reverse) {
  std::vector<size_t> order(keys.size());
  std::iota(order.begin(), order.end(), 0);
  for (size_t i = 0; i + 1 < keys.size(); ++i) {
    for (size_t j = i + 1; j < keys.size(); ++j) {
      if (reverse ? KeyBelow(keys[i], keys[j]) : KeyBelow(keys[j], keys[i])) {
        std::swap(keys[i], keys[j]);
        std::swap(order[i], order[j]);
      }
    }
  }
  return order;
}

template <typename T>
std::vector<T> InOrder(const std::vector<T>& items, const std::vector<size_t>& order) {
  std::vector<T> sorted;
  for (size_t k : order) sorted.push_back(items[k]);
  return sorted;
}

// The output is exactly the texts shown, then (where the texts shown do
// not end with it: whyShown) one line that says why, on a line of its own
// where the texts end mid-line, then the run-time error report.
void ExpectShownThenReport(const std::string& output, const std::string& shown, int code, bool whyShown = false) {
  EXPECT_EQ(output.substr(0, shown.size()), shown) << output;
  size_t why = shown.size();
  if (whyShown) {
    EXPECT_EQ(output.find("Runtime error "), why) << output;
  } else {
    if (!shown.empty() && shown.back() != '\n') {
      EXPECT_EQ(output.substr(why, 2), "\r\n") << output;
      why += 2;
    }
    EXPECT_EQ(output.find("Runtime error "), output.find("\r\n", why) + 2) << output;
  }
  EXPECT_TRUE(e2e::IsRunTimeReport(output, code)) << output;
}

class PackFilesTest : public ::testing::Test {
 protected:
  e2e::ScratchDir dir;
  std::vector<std::string> otherFiles;  // files of the test's own in the data directory

  void WriteDatabase(const std::string& bytes) { e2e::WriteFile(dir / "FILES44.DAT", bytes); }

  e2e::RunResult Pack(const std::vector<std::string>& options, const std::map<std::string, std::string>& env = {},
                      const std::filesystem::path& workDir = {}) {
    std::vector<std::string> args{dir.PathParameter(), "F"};
    args.insert(args.end(), options.begin(), options.end());
    return e2e::RunKestrum(args, env, workDir);
  }

  void ExpectPacked(const e2e::RunResult& result, const std::vector<Entry>& entries) {
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(result.Output, FullScreen);
    std::vector<std::string> names = otherFiles;
    names.push_back("FILES44.DAT");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(dir.Names(), names);
    EXPECT_FILE_BYTES(dir / "FILES44.DAT", PackedFile(entries));
  }

  // A stop before anything changed: the report, the database as it was, no new file.
  void ExpectStopped(const e2e::RunResult& result, int code, const std::string& shownBefore,
                     const std::string& original, bool whyShown = false) {
    EXPECT_EQ(result.ExitCode, code);
    ExpectShownThenReport(result.Output, shownBefore, code, whyShown);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"FILES44.DAT"});
    EXPECT_FILE_BYTES(dir / "FILES44.DAT", original);
  }
};

// --- Sorting ---

// Record numbers are the positions in this list, from 1.
const std::vector<Entry> NameSortInput{
    {"", "C:\\A\\ZETA.ZIP", "one", "01-01-90", "b1", "c1"},
    {"", "D:\\Z\\ALPHA.ZIP", "two", "01-01-90", "b2", "c2"},
    {"", "C:\\FILES\\AB.ZIP", "three", "", "", ""},
    {"", "C:\\FILES\\A.ZIP", "four", "", "", ""},         // "." sorts below "B"
    {"", "C:\\FILES\\alpha.zip", "five", "", "", ""},     // lower case after upper
    {"", "C:\\FILES\\\xE9T\xE9.TXT", "six", "", "", ""},  // bytes above 127 last
    {"", "C:\\FILES\\", "seven", "", "", ""},             // empty name: first
    {"D", "C:\\AAA.ZIP", "eight", "", "", ""},            // deleted
    {"d", "C:\\M.ZIP", "nine", "", "", ""},               // only "D" deletes
    {" ", "C:\\N.ZIP", "ten", "", "", ""},
    {"D", "C:\\ZZZ.ZIP", "eleven", "", "", ""},
};

TEST_F(PackFilesTest, NameSortUsesTheFileNameOnlyAsUnsignedBytesBothWays) {
  const std::vector<int> ascending{7, 4, 3, 2, 9, 10, 1, 5, 6};
  const std::vector<int> descending(ascending.rbegin(), ascending.rend());
  struct Case {
    std::vector<std::string> Options;
    std::vector<int> Order;
  };
  for (const Case& c : {Case{{}, ascending}, Case{{"R"}, descending}}) {
    SCOPED_TRACE(c.Options.empty() ? "ascending" : "descending");
    WriteDatabase(DatabaseFile(NameSortInput));
    ExpectPacked(Pack(c.Options), Pick(NameSortInput, c.Order));
  }
}

TEST_F(PackFilesTest, DateSortComparesTheStoredTextFromItsFirstCharacter) {
  const std::vector<Entry> input{
      {"", "C:\\A.ZIP", "1", "12-30-93", "", ""}, {"", "C:\\B.ZIP", "2", "01-05-94", "", ""},
      {"", "C:\\C.ZIP", "3", "06-15-95", "", ""}, {"", "C:\\D.ZIP", "4", "", "", ""},
      {"", "C:\\E.ZIP", "5", "01-05-9", "", ""},  {"D", "C:\\F.ZIP", "6", "00-00-00", "", ""},
  };
  const std::vector<int> ascending{4, 5, 2, 3, 1};
  const std::vector<int> descending(ascending.rbegin(), ascending.rend());
  struct Case {
    std::vector<std::string> Options;
    std::vector<int> Order;
  };
  for (const Case& c : {Case{{"D"}, ascending}, Case{{"D", "R"}, descending}, Case{{"RD"}, descending}}) {
    SCOPED_TRACE(c.Options.size() == 1 ? c.Options[0] : "D R");
    WriteDatabase(DatabaseFile(input));
    ExpectPacked(Pack(c.Options), Pick(input, c.Order));
  }
}

TEST_F(PackFilesTest, EqualKeysEndInTheOrderTheExchangePatternGives) {
  struct Case {
    std::vector<std::string> Options;
    std::vector<Entry> Input;
    std::vector<int> Order;
  };
  const std::vector<Case> cases{
      // Keys B, B, A ascending end as A (3), B (2), B (1).
      {{},
       {{"", "C:\\X\\B", "r1", "", "", ""}, {"", "D:\\Y\\B", "r2", "", "", ""}, {"", "C:\\A", "r3", "", "", ""}},
       {3, 2, 1}},
      // Keys A, A, B descending end as B (3), A (2), A (1).
      {{"R"},
       {{"", "C:\\X\\A", "r1", "", "", ""}, {"", "D:\\Y\\A", "r2", "", "", ""}, {"", "C:\\B", "r3", "", "", ""}},
       {3, 2, 1}},
      // The same with dates as the keys.
      {{"D"},
       {{"", "C:\\1", "r1", "02-02-92", "", ""},
        {"", "C:\\2", "r2", "02-02-92", "", ""},
        {"", "C:\\3", "r3", "01-01-91", "", ""}},
       {3, 2, 1}},
      {{"DR"},
       {{"", "C:\\1", "r1", "01-01-91", "", ""},
        {"", "C:\\2", "r2", "01-01-91", "", ""},
        {"", "C:\\3", "r3", "02-02-92", "", ""}},
       {3, 2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Options.empty() ? "" : c.Options[0]);
    WriteDatabase(DatabaseFile(c.Input));
    ExpectPacked(Pack(c.Options), Pick(c.Input, c.Order));
  }
}

// A larger database with many equal keys, more than a thousand survivors and
// bytes above 127, against the reference exchange sort, in all four modes.
TEST_F(PackFilesTest, ManyEqualKeysMatchTheReferenceExchangeSort) {
  const std::vector<std::string> stems{"A", "AB", "B", "a", "\xE9", "ZZ", "", "A\xFF"};
  const std::vector<std::string> extensions{"", ".ZIP", ".Z", ".TXT", "."};
  const std::vector<std::string> dates{"01-05-94", "12-30-93", "", "06-15-95", "\xFF", "01-05-9"};
  const std::vector<std::string> statuses{"", "", "D", "d", " ", "", "*"};
  uint32_t seed = 12345;
  auto next = [&seed](size_t range) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<size_t>((seed >> 16) % range);
  };
  std::vector<Entry> input;
  std::vector<std::string> names;
  for (int n = 1; n <= 1400; ++n) {
    std::string name = stems[next(stems.size())] + extensions[next(extensions.size())];
    names.push_back(name);
    input.push_back({statuses[next(statuses.size())], "C:\\DIR" + std::to_string(next(3)) + "\\" + name,
                     "entry " + std::to_string(n), dates[next(dates.size())], "", ""});
  }
  std::vector<Entry> survivors;
  std::vector<std::string> nameKeys, dateKeys;
  for (size_t k = 0; k < input.size(); ++k) {
    if (input[k].Status == "D") continue;
    survivors.push_back(input[k]);
    nameKeys.push_back(names[k]);
    dateKeys.push_back(input[k].Date);
  }
  ASSERT_GT(survivors.size(), 1000u);
  struct Case {
    std::vector<std::string> Options;
    const std::vector<std::string>* Keys;
    bool Reverse;
  };
  for (const Case& c : {Case{{}, &nameKeys, false}, Case{{"R"}, &nameKeys, true}, Case{{"D"}, &dateKeys, false},
                        Case{{"DR"}, &dateKeys, true}}) {
    SCOPED_TRACE(c.Options.empty() ? "" : c.Options[0]);
    WriteDatabase(DatabaseFile(input));
    ExpectPacked(Pack(c.Options), InOrder(survivors, ExchangeOrder(*c.Keys, c.Reverse)));
  }
}

// The largest count a count record can hold: every entry gets a slot.
TEST_F(PackFilesTest, EveryEntryOfAFullDatabaseIsKept) {
  std::vector<Entry> input;
  for (int n = 1; n <= 32767; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "F%07d.ZIP", n);
    input.push_back({"", std::string("C:\\FILES\\") + name, "", "", "", ""});
  }
  WriteDatabase(DatabaseFile(input));
  ExpectPacked(Pack({}), input);
}

// The sort name is the file name cut to 8 characters and the extension cut
// to 4 (dot included); a cut that makes two keys equal shows in the order the
// exchange pattern then gives.
TEST_F(PackFilesTest, NamesAreCutToEightAndThreeBeforeSorting) {
  struct Named {
    std::string Path;
    std::string SortName;
  };
  const std::vector<Named> table{
      {"C:\\DIR\\ABCDEFGHZ.A", "ABCDEFGH.A"},  // would sort after ABCDEFGH.B uncut
      {"C:\\DIR\\ABCDEFGH.B", "ABCDEFGH.B"},
      {"C:\\DIR\\NAME.ABCZ", "NAME.ABC"},  // equal to the next once cut
      {"C:\\DIR\\NAME.ABCA", "NAME.ABC"},
      {"C:\\DIR.EXT\\PLAIN", "PLAIN"},  // a dot in the directory is not the extension's
      {"C:FILE.TAR.GZ", "FILE.TAR"},
      {"Z:ABC.TXT", "ABC.TXT"},  // a drive alone ends the directory part too
      {"VERYLONGFILENAME", "VERYLONG"},
      {"C:\\DIR\\.PROFILE", ".PRO"},
      {"C:\\TRAILING\\", ""},
      {".\\REL.TXT", "REL.TXT"},
      {"NAME.", "NAME."},
      {"E:\\X/Y.Z", "X/Y.Z"},  // only "\" and ":" end the directory
      // Names of every length beside extensions that run past the eighth character.
      {"C:\\A.B", "A.B"},
      {"C:\\AB.CDE", "AB.CDE"},
      {"C:\\ABCDEFG.HIJ", "ABCDEFG.HIJ"},
      {"C:\\ABCDEFG.HIA", "ABCDEFG.HIA"},
      {"C:\\ABCDEFGH", "ABCDEFGH"},
      {"C:\\ABCDEFGH.I", "ABCDEFGH.I"},
      {"C:\\.A", ".A"},
  };
  std::vector<Entry> input;
  std::vector<std::string> keys;
  for (size_t k = 0; k < table.size(); ++k) {
    input.push_back({"", table[k].Path, "row " + std::to_string(k + 1), "", "", ""});
    keys.push_back(table[k].SortName);
  }
  for (bool reverse : {false, true}) {
    SCOPED_TRACE(reverse ? "descending" : "ascending");
    WriteDatabase(DatabaseFile(input));
    ExpectPacked(Pack(reverse ? std::vector<std::string>{"R"} : std::vector<std::string>{}),
                 InOrder(input, ExchangeOrder(keys, reverse)));
  }
}

TEST_F(PackFilesTest, ZeroBytesInsideFieldsCloseUpBeforeTheNameIsTaken) {
  std::string record = EntryRecord({"", "C:\\DIR\\ZQ.ZIP", "first", "", "", ""});
  record[8] = '\0';  // the Z of ZQ: the name becomes Q.ZIP
  std::string other = EntryRecord({"", "C:\\R.ZIP", "second", "", "", ""});
  WriteDatabase(DatabaseFile("2", {record, other}));
  ExpectPacked(Pack({}), {{"", "C:\\DIR\\Q.ZIP", "first", "", "", ""}, {"", "C:\\R.ZIP", "second", "", "", ""}});
}

// An entry goes out as it came in only where writing its fields back gives
// the same bytes; any other is written as its fields' texts give it, and
// sorted and searched by those texts. Each case holds one entry in a form the
// board does not write, or at the edge of that form, between two that are in
// it (A.ZIP first, Z.ZIP last by name; dated 01-01-95 and 06-06-95); the
// count is read by the number syntax, blanks in front included.
TEST_F(PackFilesTest, EachEntryIsWrittenAsItsFieldsGiveIt) {
  // An entry's record with bytes put over it at 1-based columns.
  auto Over = [](const Entry& e, const std::vector<std::pair<int, std::string>>& bytes) {
    std::string record = EntryRecord(e);
    for (const auto& [column, text] : bytes) record.replace(static_cast<size_t>(column - 1), text.size(), text);
    return record;
  };
  const std::string path79 = "C:\\" + std::string(69, 'D') + "\\MM.ZIP";
  ASSERT_EQ(path79.size(), 79u);
  struct Case {
    const char* Name;
    std::string Old;
    std::vector<Entry> Written;  // the case's entry as written, alone or among the others in order
    std::vector<std::string> Options = {};
  };
  const Entry first{"", "C:\\A.ZIP", "first", "01-01-95", "b", "c"};
  const Entry last{"", "C:\\Z.ZIP", "last", "06-06-95", "b", "c"};
  const Entry m{"", "C:\\M.ZIP", "middle", "03-03-95", "uploader", "12345"};
  const Entry full{"*", path79 + "X", std::string(40, 'A'), "03-03-95XY", std::string(20, 'B'), std::string(10, 'C')};
  const std::vector<Case> cases = {
      {"a zero byte before the path", Over({}, {{2, std::string("\0C:\\M.ZIP", 9)}}),
       {first, {"", "C:\\M.ZIP", "", "", "", ""}, last}},
      {"zero bytes inside the path's directory", Over({}, {{2, std::string("C:\\D\0I\0R\\M.ZIP", 14)}}),
       {first, {"", "C:\\DIR\\M.ZIP", "", "", "", ""}, last}},
      {"zero bytes before and inside the other fields",
       Over({}, {{2, "C:\\M.ZIP"}, {82, std::string("\0IN\0FO", 6)}, {123, std::string("\0" "03-03-95", 9)},
                 {134, std::string("U\0P", 3)}, {155, std::string("\0\0" "12", 4)}}),
       {first, {"", "C:\\M.ZIP", "INFO", "03-03-95", "UP", "12"}, last}},
      {"the columns of no field hold bytes", WithJunkInGaps(EntryRecord(m)), {first, m, last}},
      {"only column 170 holds a byte", Over(m, {{170, "#"}}), {first, m, last}},
      {"the path's last column zero, the next field's first not", Over({"", "C:\\M.ZIP", "I", "", "", ""}, {}),
       {first, {"", "C:\\M.ZIP", "I", "", "", ""}, last}},
      {"every field full to its last column", EntryRecord(full), {first, full, last}},
      {"a zero byte in front of a full path: its 79 characters give the name",
       Over({}, {{2, std::string(1, '\0') + path79}}), {first, {"", path79, "", "", "", ""}, last}},
      {"a deleted entry in another form is dropped",
       Over({"D", "", "gone", "", "", ""}, {{2, std::string("\0C:\\M", 5)}}), {first, last}},
      {"a zero byte in front of the date: it sorts by its characters",
       Over({"", "C:\\M.ZIP", "", "", "", ""}, {{123, std::string("\0" "12-31-99", 9)}}),
       {first, last, {"", "C:\\M.ZIP", "", "12-31-99", "", ""}}, {"D"}},
      {"a zero byte inside the date, sorted backwards",
       Over({"", "C:\\M.ZIP", "", "", "", ""}, {{123, std::string("03-\0" "03-95", 9)}}),
       {last, {"", "C:\\M.ZIP", "", "03-03-95", "", ""}, first}, {"D", "R"}},
  };
  const std::vector<std::string> countTexts = {"3", " 3", "  3", std::string("\0" "3", 2)};
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string& countText = countTexts[i % countTexts.size()];
    SCOPED_TRACE(std::string(c.Name) + ", count " + testing::PrintToString(countText));
    WriteDatabase(DatabaseFile(countText, {EntryRecord(last), c.Old, EntryRecord(first)}));
    ExpectPacked(Pack(c.Options), c.Written);
  }
}

// An 80-character FilePath: the 80th character takes no part in the name,
// but the entry is written back whole.
TEST_F(PackFilesTest, EightiethCharacterOfThePathIsNotPartOfTheName) {
  std::string path = "C:\\" + std::string(71, 'D') + "\\M.AB";
  ASSERT_EQ(path.size(), 79u);
  const std::vector<Entry> input{
      {"", "D:\\M.ABA", "short", "", "", ""}, {"", path + "Z", "long", "", "", ""},  // name M.AB, not M.ABZ
  };
  WriteDatabase(DatabaseFile(input));
  ExpectPacked(Pack({}), Pick(input, {2, 1}));
}

// --- The existence test ---

TEST_F(PackFilesTest, KillMissingFilesKeepsEntriesTheDirectorySearchFinds) {
  e2e::ScratchDir disk;
  std::filesystem::create_directories(disk / "DIR" / "SUB");
  e2e::WriteFile(disk / "DIR" / "README.TXT", "r");
  e2e::WriteFile(disk / "DIR" / "GAME.ZIP", "g");
  e2e::WriteFile(disk / "DIR" / ".HIDDEN", "h");
  e2e::WriteFile(disk / "DIR" / "LOCKED.TXT", "l");
  std::filesystem::permissions(disk / "DIR" / "LOCKED.TXT",
                               std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                   std::filesystem::perms::others_read);
  e2e::WriteFile(disk / "RELATIVE.TXT", "cwd");
  e2e::WriteFile(dir / "DATAONLY.TXT", "data");
  otherFiles.push_back("DATAONLY.TXT");
  // Two 80-character paths whose first 79 characters end in FILE.ZI and
  // FILX.ZI; only FILE.ZI exists, and FILX.ZIP exists to show that the 80th
  // character is not searched for.
  std::string deep = "X:";
  for (int d = 1; d <= 7; ++d) deep += "\\DIRNAME" + std::to_string(d);
  deep += "\\DIR12\\";
  ASSERT_EQ(deep.size(), 72u);
  std::filesystem::path deepHost = disk.Path();
  for (int d = 1; d <= 7; ++d) deepHost /= "DIRNAME" + std::to_string(d);
  deepHost /= "DIR12";
  std::filesystem::create_directories(deepHost);
  e2e::WriteFile(deepHost / "FILE.ZI", "x");
  e2e::WriteFile(deepHost / "FILX.ZIP", "x");
  // The scratch directory as a host path written the DOS way.
  std::string hostPath = disk.Path().string();
  for (char& c : hostPath)
    if (c == '/') c = '\\';
  hostPath += "\\DIR\\README.TXT";

  struct Case {
    std::string Path;
    bool Kept;
  };
  std::vector<Case> cases{
      {"X:\\DIR\\README.TXT", true},
      {"x:\\dir\\readme.txt", true},  // names found without regard to case
      {"X:\\DIR\\MISSING.TXT", false},
      {"X:\\DIR\\SUB", true},  // a directory counts
      {"X:\\DIR\\.HIDDEN", true},
      {"X:\\DIR\\LOCKED.TXT", true},  // read-only
      {"X:\\DIR\\*.ZIP", true},
      {"X:\\DIR\\G?ME.ZIP", true},
      {"X:\\DIR\\*.EXE", false},
      {"", false},
      {"X:\\DIR\\", false},     // nothing to search for
      {"RELATIVE.TXT", true},   // relative to the current directory...
      {"DATAONLY.TXT", false},  // ...not to the data directory
      {deep + "FILE.ZI" + "P", true},
      {deep + "FILX.ZI" + "P", false},
  };
  if (hostPath.size() <= 79) cases.push_back({hostPath, true});
  // ".." at a drive's root stays at the root, so no entry reaches above the
  // directory its drive stands for (the scratch directory is found there
  // only by going up); a relative path still leaves the current directory.
  // The folders it reaches instead hold another file: a folder missing or
  // empty would stop the run (KillMissingFilesStopsWhenTheSearchCannotLook).
  const std::string self = disk.Path().filename().string();
  std::filesystem::create_directories(disk / self / "DIR");
  std::filesystem::create_directories(disk / "ETC");
  e2e::WriteFile(disk / self / "DIR" / "OTHER.TXT", "o");
  e2e::WriteFile(disk / self / "OTHER.TXT", "o");  // a folder of folders alone holds no file
  e2e::WriteFile(disk / "ETC" / "OTHER.TXT", "o");
  cases.push_back({"X:\\..\\" + self + "\\DIR\\README.TXT", false});
  cases.push_back({"X:..\\" + self + "\\DIR\\README.TXT", false});
  cases.push_back({"X:\\DIR\\..\\..\\" + self + "\\RELATIVE.TXT", false});
  cases.push_back({"X:\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\ETC\\PASSWD", false});
  cases.push_back({"..\\" + self + "\\RELATIVE.TXT", true});
  std::vector<Entry> input;
  std::vector<int> kept;
  for (size_t k = 0; k < cases.size(); ++k) {
    // Dates in record order, so the date sort keeps the survivors in that order.
    std::string date = std::to_string(100 + k);
    input.push_back({"", cases[k].Path, "case " + std::to_string(k), date, "", ""});
    if (cases[k].Kept) kept.push_back(static_cast<int>(k + 1));
  }
  input.push_back({"D", "X:\\DIR\\README.TXT", "deleted", "999", "", ""});
  const std::map<std::string, std::string> env{{"KESTRUM_DRIVE_X", disk.Path().string()}};

  WriteDatabase(DatabaseFile(input));
  ExpectPacked(Pack({"D", "K"}, env, disk.Path()), Pick(input, kept));

  // Without K every live entry stays.
  std::vector<int> all(cases.size());
  std::iota(all.begin(), all.end(), 1);
  WriteDatabase(DatabaseFile(input));
  ExpectPacked(Pack({"D"}, env, disk.Path()), Pick(input, all));
}

// A library directory one entry larger than the host's directory index can
// hold is searched per entry, as without the index, while a small directory
// beside it is held; both give what the files on disk say.
TEST_F(PackFilesTest, KillMissingFilesOnALibraryPastTheIndexRoom) {
  e2e::ScratchDir disk;
  const int libraryFiles = IndexEntryRoom;  // and one more below
  std::filesystem::create_directories(disk / "lib");
  for (int i = 0; i < libraryFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%07d.zip", i);
    e2e::WriteFile(disk / "lib" / name, "");
  }
  // The one more: a second spelling of a name where the file system keeps
  // names that differ only in case apart, else a name of its own.
  e2e::WriteFile(disk / "lib" / "F0000009.ZIP", "same name, other case");
  const auto entriesOf = [](const std::filesystem::path& directory) {
    return std::distance(std::filesystem::directory_iterator(directory), std::filesystem::directory_iterator());
  };
  if (entriesOf(disk / "lib") == libraryFiles) e2e::WriteFile(disk / "lib" / "other.txt", "");
  ASSERT_EQ(entriesOf(disk / "lib"), libraryFiles + 1);
  std::filesystem::create_directories(disk / "small");
  e2e::WriteFile(disk / "small" / "a.zip", "a");
  std::filesystem::create_directories(disk / "Dup");
  std::filesystem::create_directories(disk / "DUP");
  e2e::WriteFile(disk / "Dup" / "x.zip", "x");
  const bool dupIsAmbiguous = entriesOf(disk.Path()) == 4;  // lib, small, Dup, DUP

  struct Case {
    std::string Path;
    bool Kept;
  };
  const std::vector<Case> cases{
      {"X:\\LIB\\F0000000.ZIP", true},
      {"X:\\SMALL\\A.ZIP", true},
      {"X:\\LIB\\F0032767.ZIP", true},  // the last lower-case file
      {"X:\\SMALL\\B.ZIP", false},
      {"X:\\LIB\\F0032768.ZIP", false},
      {"X:\\LIB\\F0000009.ZIP", true},  // two spellings: a search still finds it
      {"X:\\lib\\f00327*.zip", true},
      {"X:\\LIB\\G*.ZIP", false},
      {"X:\\LIB\\F?????99.ZIP", true},
      {"X:\\Small\\a.zip", true},
      {"X:\\LIB\\F0020000.ZIP", true},
  };
  std::vector<Entry> input;
  std::vector<int> kept;
  for (size_t k = 0; k < cases.size(); ++k) {
    input.push_back({"", cases[k].Path, "case " + std::to_string(k), std::to_string(100 + k), "", ""});
    if (cases[k].Kept) kept.push_back(static_cast<int>(k + 1));
  }
  WriteDatabase(DatabaseFile(input));
  ExpectPacked(Pack({"D", "K"}, {{"KESTRUM_DRIVE_X", disk.Path().string()}}), Pick(input, kept));

  // A directory in two spellings cannot be searched: where both are kept
  // the search stops the run (5) before anything changes.
  input.push_back({"", "X:\\DUP\\X.ZIP", "dup", "999", "", ""});
  const std::string withDup = DatabaseFile(input);
  WriteDatabase(withDup);
  const e2e::RunResult result = Pack({"D", "K"}, {{"KESTRUM_DRIVE_X", disk.Path().string()}});
  if (dupIsAmbiguous) {
    ExpectStopped(result, 5, Reading, withDup);
  } else {
    kept.push_back(static_cast<int>(input.size()));
    ExpectPacked(result, Pick(input, kept));
  }
}

// A search that cannot look stops the run with its code during the read
// phase, with the database as it was: an unmapped drive (15), a drive
// mapped to a directory that is not there (3). So does a file not found in
// a folder that is missing or empty (3, after a line naming the folder):
// no entry under it has its file, as where the library is not mounted.
// Only the answer "no entry matches" in a folder that holds something
// drops an entry.
TEST_F(PackFilesTest, KillMissingFilesStopsWhenTheSearchCannotLook) {
  e2e::ScratchDir disk;
  std::filesystem::create_directories(disk / "DIR");
  std::filesystem::create_directories(disk / "EMPTY");
  e2e::WriteFile(disk / "DIR" / "A.ZIP", "a");
  struct Case {
    const char* Name;
    std::string Path;
    std::map<std::string, std::string> Env;
    int Code;
    std::string Says;  // the line before the report
  };
  const std::string there = disk.Path().string();
  const std::string gone = (disk / "GONE").string();
  const std::string mounted = ": is the library mounted?";
  const std::vector<Case> cases{
      {"unmapped drive", "Q:\\DIR\\A.ZIP", {{"KESTRUM_DRIVE_X", there}}, 15, ""},
      {"drive variable empty", "X:\\DIR\\A.ZIP", {{"KESTRUM_DRIVE_X", ""}}, 15, ""},
      {"drive's directory missing", "X:\\DIR\\A.ZIP", {{"KESTRUM_DRIVE_X", gone}}, 3, ""},
      {"drive's directory missing, file at its top", "X:\\A.ZIP", {{"KESTRUM_DRIVE_X", gone}}, 3, ""},
      {"drive's directory missing, missing directory", "X:\\NODIR\\A.ZIP", {{"KESTRUM_DRIVE_X", gone}}, 3, ""},
      {"a missing folder on a drive that is there", "X:\\NODIR\\README.TXT", {{"KESTRUM_DRIVE_X", there}}, 3,
       "X:\\NODIR\\ is not there" + mounted},
      {"a missing folder in a folder that is there", "x:\\dir\\nodir\\a.zip", {{"KESTRUM_DRIVE_X", there}}, 3,
       "x:\\dir\\nodir\\ is not there" + mounted},
      {"an empty folder", "X:\\EMPTY\\A.ZIP", {{"KESTRUM_DRIVE_X", there}}, 3, "X:\\EMPTY\\ is empty" + mounted},
      {"a wildcard in an empty folder", "X:\\EMPTY\\*.*", {{"KESTRUM_DRIVE_X", there}}, 3,
       "X:\\EMPTY\\ is empty" + mounted},
      // "1:" is no drive but a folder of the current directory.
      {"a missing folder of the current directory", "1:\\NODIR\\A.ZIP", {{"KESTRUM_DRIVE_X", there}}, 3,
       "1:\\NODIR\\ is not there" + mounted},
      {"a byte a terminal cannot show", "X:\\N\x01\xE9\\A.ZIP", {{"KESTRUM_DRIVE_X", there}}, 3,
       "X:\\N\\x01\\xE9\\ is not there" + mounted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Behind an entry the search finds wherever drive X is there.
    const std::string original =
        DatabaseFile({{"", "X:\\DIR\\A.ZIP", "a", "", "", ""}, {"", c.Path, "b", "", "", ""}});
    WriteDatabase(original);
    std::map<std::string, std::string> env = c.Env;
    if (c.Path.rfind("Q:", 0) == 0) env["KESTRUM_DRIVE_Q"] = "";
    ExpectStopped(Pack({"K"}, env, disk.Path()), c.Code, c.Says.empty() ? Reading : Reading + "\r\n" + c.Says + "\r\n",
                  original, !c.Says.empty());
  }
  // A name alone is looked for in the current directory: an empty one stops
  // the run as well, the first entry searched included.
  const std::string alone = DatabaseFile({{"", "NAME.ZIP", "a", "", "", ""}, {"", "X:\\DIR\\A.ZIP", "b", "", "", ""}});
  WriteDatabase(alone);
  ExpectStopped(Pack({"K"}, {{"KESTRUM_DRIVE_X", there}}, disk / "EMPTY"), 3,
                Reading + "\r\nThe current directory is empty: is the library mounted?\r\n", alone, true);
}

// --- Counts and failures ---

TEST_F(PackFilesTest, NothingToKeepLeavesTheCountRecordAlone) {
  const std::vector<std::string> live{EntryRecord({"", "C:\\A.ZIP", "a", "", "", ""}),
                                      EntryRecord({"", "C:\\B.ZIP", "b", "", "", ""})};
  struct Case {
    const char* Name;
    std::string Bytes;
  };
  const std::vector<Case> cases{
      {"count 0 over two entries", DatabaseFile("0", live)},
      {"negative count, no entry", DatabaseFile("-3", {})},
      {"every entry deleted", DatabaseFile({{"D", "C:\\A.ZIP", "", "", "", ""}, {"D", "C:\\B", "", "", "", ""}})},
      {"no count text, no entry", e2e::CountRecord(Size, "")},
      {"count record only, 6 bytes", std::string("0\0\0\0\0\0", 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteDatabase(c.Bytes);
    ExpectPacked(Pack({}), {});
  }
}

TEST_F(PackFilesTest, EntriesBeyondTheCountAreNotRead) {
  const std::vector<Entry> entries{{"", "C:\\Z.ZIP", "z", "", "", ""}, {"", "C:\\A.ZIP", "a", "", "", ""}};
  std::vector<std::string> records{EntryRecord(entries[0]), EntryRecord(entries[1]), "not a whole record"};
  WriteDatabase(DatabaseFile("1", records));
  ExpectPacked(Pack({}), {entries[0]});
}

TEST_F(PackFilesTest, MissingDatabaseStopsWithNoTextAndNothingMade) {
  auto result = Pack({});
  EXPECT_EQ(result.ExitCode, 103);
  ExpectShownThenReport(result.Output, "", 103);
  EXPECT_TRUE(dir.Names().empty());
}

// Entries C:\F1.ZIP, C:\F2.ZIP and so on, back to back.
std::string Entries(int count) {
  std::string bytes;
  for (int n = 1; n <= count; ++n) bytes += EntryRecord({"", "C:\\F" + std::to_string(n) + ".ZIP", "", "", "", ""});
  return bytes;
}

TEST_F(PackFilesTest, StopsBeforeChangingAnythingWhenTheDatabaseCannotBeRead) {
  const std::string two =
      EntryRecord({"", "C:\\B.ZIP", "b", "", "", ""}) + EntryRecord({"", "C:\\A.ZIP", "a", "", "", ""});
  struct Case {
    const char* Name;
    std::string Bytes;
    int Code;
    std::string ShownBefore;
  };
  const std::vector<Case> cases{
      {"shorter than the count", std::string("12\0", 3), 100, ""},
      {"empty file", "", 100, ""},
      {"count beyond the entries", e2e::CountRecord(Size, "3") + two, 100, Reading},
      {"last entry cut short", e2e::CountRecord(Size, "2") + two.substr(0, 2 * Size - 1), 100, Reading},
      {"count one past many whole entries", e2e::CountRecord(Size, "61") + Entries(60), 100, Reading},
      {"entry cut short after many whole ones", e2e::CountRecord(Size, "50") + Entries(50).substr(0, 50 * Size - 1),
       100, Reading},
      {"count holds no number", e2e::CountRecord(Size, "ABC") + two, 106, ""},
      {"count empty over entries", e2e::CountRecord(Size, "") + two, 106, ""},
      {"negative count over entries", e2e::CountRecord(Size, "-3") + two, 106, ""},
      {"count past 32767 over entries", e2e::CountRecord(Size, "65538") + two, 106, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteDatabase(c.Bytes);
    ExpectStopped(Pack({}), c.Code, c.ShownBefore, c.Bytes);
  }
}

TEST_F(PackFilesTest, LeftoverNewFileIsEmptiedAndReplaced) {
  const std::vector<Entry> entries{{"", "C:\\B.ZIP", "b", "", "", ""}, {"", "C:\\A.ZIP", "a", "", "", ""}};
  WriteDatabase(DatabaseFile(entries));
  e2e::WriteFile(dir / "FILES44N.DAT", std::string(10 * Size, 'x'));
  ExpectPacked(Pack({}), Pick(entries, {2, 1}));
}

// The file names are built whole: with a data path of 90 characters the job
// packs "FILES44.DAT" through "FILES44N.DAT", and a file named as a cut name
// ("FILES44.DA") is left alone.
TEST(LongDataPathTest, FileNamesAreKeptWhole) {
  const std::string directory = "/" + std::string(88, 'L');
  const std::string dataPath = "\\" + std::string(88, 'L') + "\\";
  ASSERT_EQ(dataPath.size(), 90u);
  const std::vector<Entry> entries{{"", "C:\\B.ZIP", "b", "", "", ""}, {"", "C:\\A.ZIP", "a", "", "", ""}};
  const std::string untouched = DatabaseFile("1", {EntryRecord(entries[0])});
  MemoryVolumeReset();
  ASSERT_TRUE(MemoryVolumePutFile(directory + "/FILES44.DA", untouched));
  ASSERT_TRUE(MemoryVolumePutFile(directory + "/FILES44.DAT", DatabaseFile(entries)));
  UseHostServices(MemoryVolumeServices());
  const std::string pathParameter = "P" + dataPath;
  const char* argv[] = {"kestrum", pathParameter.c_str(), "F", "--keep=0"};
  const int exitCode = RunProgram(4, argv);
  UseHostServices(RealHostServices());
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(MemoryVolumeConsole(), FullScreen);
  EXPECT_EQ(MemoryVolumeList(directory), (std::vector<std::string>{"FILES44.DA", "FILES44.DAT"}));
  EXPECT_EQ(MemoryVolumeFileBytes(directory + "/FILES44.DAT"), PackedFile(Pick(entries, {2, 1})));
  EXPECT_EQ(MemoryVolumeFileBytes(directory + "/FILES44.DA"), untouched);
}

}  // namespace
