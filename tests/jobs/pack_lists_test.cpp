// The B and D jobs through the real binary on real data directories. Every
// case runs for the bulletin list and the door list; expected files are built
// here, field by field, from the list layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "support/e2e.h"

namespace {

using Fields = std::vector<std::pair<int, std::string>>;

struct ListKind {
  const char* Name;                         // test name suffix
  const char* Job;                          // job letter
  const char* FileName;                     // list file
  int Size;                                 // record size
  std::vector<std::pair<int, int>> Fields;  // column, width; Status first
  int FreeColumn;                           // first column of no field (to the end of the record)
};

// Shows the kind by name in test output.
void PrintTo(const ListKind& kind, std::ostream* out) { *out << kind.Name; }

const ListKind kBulletins{"Bulletins", "B", "BLTS44.DAT", 115, {{1, 1}, {2, 64}, {66, 45}}, 111};
const ListKind kDoors{"Doors", "D", "DOORS44.DAT", 185, {{1, 1}, {2, 64}, {66, 45}, {111, 64}, {175, 8}}, 183};

// Text for every field after Status, distinct per entry and per field, cut
// to the field's width.
Fields EntryFields(const ListKind& kind, const std::string& status, const std::string& tag) {
  Fields fields{{1, status}};
  for (size_t f = 1; f < kind.Fields.size(); ++f) {
    std::string text = tag + "-field" + std::to_string(f);
    text.resize(std::min<size_t>(text.size(), static_cast<size_t>(kind.Fields[f].second)));
    fields.emplace_back(kind.Fields[f].first, text);
  }
  return fields;
}

std::string Entry(const ListKind& kind, const std::string& status, const std::string& tag) {
  return e2e::Record(kind.Size, EntryFields(kind, status, tag));
}

std::string Count(const ListKind& kind, const std::string& text) { return e2e::CountRecord(kind.Size, text); }

std::string Empty(const ListKind& kind) { return e2e::Record(kind.Size, {}); }

class PackListTest : public testing::TestWithParam<ListKind> {
 protected:
  const ListKind& Kind() const { return GetParam(); }
  std::filesystem::path ListPath() const { return dir_ / Kind().FileName; }
  void WriteList(const std::string& bytes) const { e2e::WriteFile(ListPath(), bytes); }
  e2e::RunResult Run() const { return e2e::RunKestrum({dir_.PathParameter(), Kind().Job}); }

  // Runs the job and expects a clean end: exit 0, nothing on the screen, the
  // packed list alone in the directory with exactly the expected bytes.
  void ExpectPacked(const std::string& expected) const {
    const e2e::RunResult result = Run();
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(result.Output, "");
    EXPECT_EQ(dir_.Names(), std::vector<std::string>{Kind().FileName});
    EXPECT_FILE_BYTES(ListPath(), expected);
  }

  // Runs the job and expects a stop with the code before anything moved:
  // the report on the screen, the list alone under its own name with the
  // bytes it had.
  void ExpectStoppedUnchanged(int code, const std::string& list) const {
    const e2e::RunResult result = Run();
    EXPECT_EQ(result.ExitCode, code);
    EXPECT_TRUE(e2e::IsRunTimeReport(result.Output, code)) << result.Output;
    EXPECT_EQ(dir_.Names(), std::vector<std::string>{Kind().FileName});
    EXPECT_FILE_BYTES(ListPath(), list);
  }

  e2e::ScratchDir dir_;
};

TEST_P(PackListTest, CountZeroLeavesCountRecordAlone) {
  for (const char* count : {"0", "-0", "000"}) {
    SCOPED_TRACE(count);
    WriteList(Count(Kind(), count) + Entry(Kind(), " ", "never-read") + Entry(Kind(), "", "never-read-2"));
    ExpectPacked(Count(Kind(), "0"));
  }
}

// A negative count is no count: over whole entries it stops the job (106)
// before anything moves, as a count without a number does; over none it
// reads as 0.
TEST_P(PackListTest, NegativeCountOverEntriesStopsWith106AndMovesNothing) {
  for (const char* count : {"-1", "-99", "-5X"}) {
    SCOPED_TRACE(count);
    const std::string list = Count(Kind(), count) + Entry(Kind(), " ", "kept") + Entry(Kind(), "", "kept-2");
    WriteList(list);
    ExpectStoppedUnchanged(106, list);
    WriteList(Count(Kind(), count));
    ExpectPacked(Count(Kind(), "0"));
  }
}

TEST_P(PackListTest, DeletedEntriesDropAndSurvivorsKeepTheirOrder) {
  WriteList(Count(Kind(), "4") + Entry(Kind(), "D", "one") + Entry(Kind(), "A", "two") + Entry(Kind(), "D", "three") +
            Entry(Kind(), "B", "four"));
  ExpectPacked(Count(Kind(), "2") + Entry(Kind(), "A", "two") + Entry(Kind(), "B", "four"));
}

TEST_P(PackListTest, OnlyExactlyCapitalDDeletes) {
  // Lower-case d, a blank and an empty Status (a zero byte) are all live.
  WriteList(Count(Kind(), "5") + Entry(Kind(), "d", "lower") + Entry(Kind(), " ", "blank") +
            Entry(Kind(), "", "empty") + Entry(Kind(), "D", "gone") + Entry(Kind(), "X", "other"));
  ExpectPacked(Count(Kind(), "4") + Entry(Kind(), "d", "lower") + Entry(Kind(), " ", "blank") +
               Entry(Kind(), "", "empty") + Entry(Kind(), "X", "other"));
}

TEST_P(PackListTest, AllDeletedLeavesCountZero) {
  WriteList(Count(Kind(), "3") + Entry(Kind(), "D", "a") + Entry(Kind(), "D", "b") + Entry(Kind(), "D", "c"));
  ExpectPacked(Count(Kind(), "0"));
}

TEST_P(PackListTest, CountRecordIsRewrittenFromScratch) {
  // Record 0 carries rubbish after column 3 (digits included, which must not
  // join the count); none of it reaches the new list.
  std::string recordZero = Count(Kind(), "2");
  for (int i = 3; i < Kind().Size; ++i) recordZero[static_cast<size_t>(i)] = static_cast<char>('0' + i % 10);
  WriteList(recordZero + Entry(Kind(), "A", "one") + Entry(Kind(), "B", "two"));
  ExpectPacked(Count(Kind(), "2") + Entry(Kind(), "A", "one") + Entry(Kind(), "B", "two"));
}

TEST_P(PackListTest, FieldsLoseZeroBytesAndFreeColumnsComeOutZero) {
  // Every field after Status holds a zero byte inside and one in front; the
  // columns of no field hold letters.
  Fields input{{1, "A"}};
  Fields expected{{1, "A"}};
  for (size_t f = 1; f < Kind().Fields.size(); ++f) {
    const auto [column, width] = Kind().Fields[f];
    const std::string text = std::string(1, '\0') + "F" + std::to_string(f) + std::string(1, '\0') + "xy";
    input.emplace_back(column, text);
    expected.emplace_back(column, "F" + std::to_string(f) + "xy");
    ASSERT_LE(static_cast<int>(text.size()), width);
  }
  std::string entry = e2e::Record(Kind().Size, input);
  for (int c = Kind().FreeColumn; c <= Kind().Size; ++c) entry[static_cast<size_t>(c - 1)] = 'Z';
  WriteList(Count(Kind(), "1") + entry);
  ExpectPacked(Count(Kind(), "1") + e2e::Record(Kind().Size, expected));
}

// An entry goes out as it came in only where writing its fields back gives
// the same bytes; any other is written as its fields' texts give it. The
// cases follow the list's own layout: for each field a zero byte in front
// of its text, one inside it, its text in its last column alone, and the
// field full but for a zero byte in its last column with the next column
// (the next field's first) in use; then each column of no field holding a
// byte. Every case is one entry, between deleted ones, in one list whose
// count has blanks around it.
TEST_P(PackListTest, EachEntryIsWrittenAsItsFieldsGiveIt) {
  struct Case {
    std::string Name;
    Fields Old;
    Fields Written;
  };
  std::vector<Case> cases = {{"Status empty, the first text in column 2", {{2, "T"}}, {{2, "T"}}}};
  const auto& fields = Kind().Fields;
  for (size_t f = 1; f < fields.size(); ++f) {
    const auto [column, width] = fields[f];
    const std::string tag = "F" + std::to_string(f);
    const std::string full(static_cast<size_t>(width - 1), static_cast<char>('a' + f));
    Fields fullThenNext{{1, "S"}, {column, full}};
    if (f + 1 < fields.size()) fullThenNext.emplace_back(fields[f + 1].first, "N");
    cases.push_back({tag + ": a zero byte in front", {{1, "S"}, {column, std::string(1, '\0') + tag}},
                     {{1, "S"}, {column, tag}}});
    cases.push_back({tag + ": a zero byte inside", {{1, "S"}, {column, "F" + std::string(1, '\0') + tag.substr(1)}},
                     {{1, "S"}, {column, tag}}});
    cases.push_back({tag + ": text in its last column alone", {{1, "S"}, {column + width - 1, "L"}},
                     {{1, "S"}, {column, "L"}}});
    cases.push_back({tag + ": its last column zero, the next column in use", fullThenNext, fullThenNext});
  }
  for (int c = Kind().FreeColumn; c <= Kind().Size; ++c)
    cases.push_back({"column " + std::to_string(c) + " of no field holds a byte", {{1, "S"}, {c, "#"}}, {{1, "S"}}});

  std::string old, written;
  for (const Case& c : cases) {
    old += Entry(Kind(), "D", "dropped") + e2e::Record(Kind().Size, c.Old);
    written += e2e::Record(Kind().Size, c.Written);
  }
  const std::string count = std::to_string(2 * cases.size());
  ASSERT_EQ(count.size(), 2u);
  for (const std::string& countText : {" " + count, count + " "}) {
    SCOPED_TRACE("count " + testing::PrintToString(countText));
    WriteList(Count(Kind(), countText) + old);
    ExpectPacked(Count(Kind(), std::to_string(cases.size())) + written);
  }
  // Each case alone, so that a failure names it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteList(Count(Kind(), " 1") + e2e::Record(Kind().Size, c.Old));
    ExpectPacked(Count(Kind(), "1") + e2e::Record(Kind().Size, c.Written));
  }
}

TEST_P(PackListTest, FullWidthFieldsCarryThroughExactly) {
  // Each field filled to its last column with its own letter and digits: a
  // field table with a wrong column or width would shift or cut one of them.
  std::string entry(static_cast<size_t>(Kind().Size), '\0');
  entry[0] = 'L';
  for (size_t f = 1; f < Kind().Fields.size(); ++f) {
    const auto [column, width] = Kind().Fields[f];
    for (int k = 0; k < width; ++k)
      entry[static_cast<size_t>(column - 1 + k)] =
          k == 0 ? static_cast<char>('a' + f) : static_cast<char>('0' + k % 10);
  }
  WriteList(Count(Kind(), "2") + entry + Entry(Kind(), "D", "gone"));
  ExpectPacked(Count(Kind(), "1") + entry);
}

// A count larger than the whole entries the list holds stops the job (100)
// before anything moves: the list keeps its name and bytes and grows no
// blank entry. A piece of an entry at the end is no whole entry.
TEST_P(PackListTest, CountBeyondTheWholeEntriesStopsWith100AndMovesNothing) {
  const std::string one = Entry(Kind(), "A", "one");
  const std::string two = Entry(Kind(), "B", "two");
  const std::string cut = Entry(Kind(), "C", "cut").substr(0, 20);
  const std::string lists[] = {
      Count(Kind(), "3") + one + two,
      Count(Kind(), "2") + one + cut,
      Count(Kind(), "1"),
      Count(Kind(), "1") + cut,
      Count(Kind(), "400") + one,
      Count(Kind(), "999") + one + two + Entry(Kind(), "D", "three"),
  };
  for (const std::string& list : lists) {
    SCOPED_TRACE("count " + std::string(list.c_str()) + " over " + std::to_string(list.size()) + " bytes");
    WriteList(list);
    ExpectStoppedUnchanged(100, list);
  }
}

TEST_P(PackListTest, CountUpToTheWholeEntriesIsObeyedAndAPieceAfterThemIsDropped) {
  const std::string one = Entry(Kind(), "A", "one");
  const std::string two = Entry(Kind(), "B", "two");
  const std::string cut = Entry(Kind(), "C", "cut").substr(0, 20);
  WriteList(Count(Kind(), "2") + one + two + cut);
  ExpectPacked(Count(Kind(), "2") + one + two);
  WriteList(Count(Kind(), "1") + one + two + cut);
  ExpectPacked(Count(Kind(), "1") + one);
}

TEST_P(PackListTest, LargeCountPositionsPastSixteenBits) {
  // 400 records reach past byte 65535; every third entry is deleted.
  std::string input = Count(Kind(), "400");
  std::string survivors;
  int live = 0;
  for (int i = 1; i <= 400; ++i) {
    const std::string status = i % 3 == 0 ? "D" : "A";
    const std::string entry = Entry(Kind(), status, "e" + std::to_string(i));
    input += entry;
    if (status == "D") continue;
    survivors += entry;
    ++live;
  }
  WriteList(input);
  ExpectPacked(Count(Kind(), std::to_string(live)) + survivors);
}

struct CountTextCase {
  std::string Text;  // the three bytes of columns 1 to 3
  int Value;
};

TEST_P(PackListTest, CountTextIsReadLeniently) {
  const std::vector<CountTextCase> cases{
      {std::string("12\0", 3), 12},
      {std::string("5\0\0", 3), 5},
      {" 12", 12},
      {"012", 12},
      {"1 2", 12},
      {"3X", 3},
      {std::string("\0"
                   "7",
                   2),
       7},
  };
  for (const CountTextCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Text));
    // Two more entries than counted, every fourth deleted: only the counted
    // ones are read.
    std::string input = Count(Kind(), c.Text);
    std::string survivors;
    int live = 0;
    for (int i = 1; i <= c.Value + 2; ++i) {
      const std::string status = i % 4 == 0 ? "D" : "A";
      const std::string tag = "e" + std::to_string(i);
      input += Entry(Kind(), status, tag);
      if (i > c.Value || status == "D") continue;
      survivors += Entry(Kind(), status, tag);
      ++live;
    }
    const std::string expected = Count(Kind(), std::to_string(live)) + survivors;
    WriteList(input);
    ExpectPacked(expected);
  }
}

TEST_P(PackListTest, CountWithoutNumberOverNoWholeEntryCountsAsZero) {
  const std::string noNumbers[] = {std::string(3, '\0'), "   ", "ABC"};
  for (const std::string& countText : noNumbers) {
    // Record 0 alone, record 0 with part of an entry, and a file shorter
    // than record 0 (the empty file included).
    const std::string inputs[] = {
        Count(Kind(), countText),
        Count(Kind(), countText) + Entry(Kind(), "A", "partial").substr(0, static_cast<size_t>(Kind().Size - 1)),
        Count(Kind(), countText).substr(0, 10),
        "",
    };
    for (const std::string& input : inputs) {
      SCOPED_TRACE(testing::PrintToString(countText) + " size " + std::to_string(input.size()));
      WriteList(input);
      ExpectPacked(Count(Kind(), "0"));
    }
  }
}

// The count is checked where the list stands, before anything is moved: the
// list keeps its name, spelling and bytes, and a stale work file beside it
// is left alone too.
TEST_P(PackListTest, CountWithoutNumberOverEntriesStopsWith106AndMovesNothing) {
  const std::string noNumbers[] = {std::string(3, '\0'), "   "};
  std::string lowerCase = Kind().FileName;
  lowerCase[0] = static_cast<char>(lowerCase[0] - 'A' + 'a');
  const std::string stale = Count(Kind(), "1") + Entry(Kind(), "A", "stale");
  for (const std::string& countText : noNumbers) {
    for (int entries : {1, 2}) {
      for (const std::string& spelling : {std::string(Kind().FileName), lowerCase}) {
        for (bool staleWorkFile : {false, true}) {
          SCOPED_TRACE(testing::PrintToString(countText) + " over " + std::to_string(entries) + " as " + spelling +
                       (staleWorkFile ? " beside OLD44.DAT" : ""));
          e2e::ScratchDir dir;
          // One whole entry after record 0 is enough to refuse.
          std::string input = Count(Kind(), countText) + Entry(Kind(), "A", "one");
          if (entries == 2) input += Entry(Kind(), "D", "two");
          e2e::WriteFile(dir / spelling, input);
          std::vector<std::string> names{spelling};
          if (staleWorkFile) {
            e2e::WriteFile(dir / "OLD44.DAT", stale);
            names.push_back("OLD44.DAT");
          }
          std::sort(names.begin(), names.end());
          const e2e::RunResult result = e2e::RunKestrum({dir.PathParameter(), Kind().Job});
          EXPECT_EQ(result.ExitCode, 106);
          EXPECT_TRUE(e2e::IsRunTimeReport(result.Output, 106)) << result.Output;
          EXPECT_EQ(dir.Names(), names);
          EXPECT_FILE_BYTES(dir / spelling, input);
          if (staleWorkFile) EXPECT_FILE_BYTES(dir / "OLD44.DAT", stale);
        }
      }
    }
  }
}

TEST_P(PackListTest, MissingListStopsWith2AndCreatesNothing) {
  const e2e::RunResult result = Run();
  EXPECT_EQ(result.ExitCode, 2);
  EXPECT_TRUE(e2e::IsRunTimeReport(result.Output, 2)) << result.Output;
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{});
}

TEST_P(PackListTest, WorkFileAlreadyPresentStopsAndTouchesNothing) {
  // A sound list (the move finds the work file in its way: 5), and the
  // partial list a stopped run leaves beside the complete old one (its count
  // record not yet written: the look before the move stops with 106).
  struct Case {
    std::string List;
    int Code;
  };
  const Case lists[] = {
      {Count(Kind(), "2") + Entry(Kind(), "D", "one") + Entry(Kind(), "A", "two"), 5},
      {Empty(Kind()) + Entry(Kind(), "A", "two"), 106},
  };
  const std::string work = Count(Kind(), "2") + Entry(Kind(), "D", "one") + Entry(Kind(), "A", "two");
  for (const char* workName : {"OLD44.DAT", "old44.dat", "Old44.Dat"}) {
    for (const auto& [list, code] : lists) {
      SCOPED_TRACE(std::string(workName) + " beside a list of " + std::to_string(list.size()) + " bytes");
      e2e::ScratchDir dir;
      e2e::WriteFile(dir / Kind().FileName, list);
      e2e::WriteFile(dir / workName, work);
      const e2e::RunResult result = e2e::RunKestrum({dir.PathParameter(), Kind().Job});
      EXPECT_EQ(result.ExitCode, code);
      EXPECT_TRUE(e2e::IsRunTimeReport(result.Output, code)) << result.Output;
      std::vector<std::string> names{Kind().FileName, workName};
      std::sort(names.begin(), names.end());
      EXPECT_EQ(dir.Names(), names);
      EXPECT_FILE_BYTES(dir / Kind().FileName, list);
      EXPECT_FILE_BYTES(dir / workName, work);
    }
  }
}

TEST_P(PackListTest, FailedWriteKeepsTheOldListInPlace) {
  // A file-size limit of two records lets the new list take record 0's
  // place and entry 1, then refuses entry 2: the job stops with 101, the
  // old list stays whole under its name and the partial new one under the
  // work name is removed with the stop.
  const std::string input =
      Count(Kind(), "3") + Entry(Kind(), "A", "one") + Entry(Kind(), "B", "two") + Entry(Kind(), "C", "three");
  WriteList(input);
  const e2e::RunResult result =
      e2e::RunKestrum({dir_.PathParameter(), Kind().Job}, {}, {}, static_cast<uint64_t>(2 * Kind().Size));
  EXPECT_EQ(result.ExitCode, 101);
  EXPECT_TRUE(e2e::IsRunTimeReport(result.Output, 101)) << result.Output;
  const std::string listName = Kind().FileName;
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{listName});
  EXPECT_FILE_BYTES(ListPath(), input);
  ExpectPacked(input);  // nothing to drop: the next run packs as a clean run
}

TEST_P(PackListTest, RunsInTheCurrentDirectoryWithoutPath) {
  WriteList(Count(Kind(), "2") + Entry(Kind(), "D", "one") + Entry(Kind(), "A", "two"));
  const e2e::RunResult result = e2e::RunKestrum({Kind().Job}, {}, dir_.Path());
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(result.Output, "");
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{Kind().FileName});
  EXPECT_FILE_BYTES(ListPath(), Count(Kind(), "1") + Entry(Kind(), "A", "two"));
}

TEST_P(PackListTest, PackingTwiceChangesNothingMore) {
  WriteList(Count(Kind(), "3") + Entry(Kind(), "A", "one") + Entry(Kind(), "D", "two") + Entry(Kind(), "C", "three"));
  const std::string packed = Count(Kind(), "2") + Entry(Kind(), "A", "one") + Entry(Kind(), "C", "three");
  ExpectPacked(packed);
  ExpectPacked(packed);
}

INSTANTIATE_TEST_SUITE_P(Lists, PackListTest, testing::Values(kBulletins, kDoors),
                         [](const testing::TestParamInfo<ListKind>& info) { return std::string(info.param.Name); });

TEST(PackListsTogether, EachJobTouchesOnlyItsOwnList) {
  e2e::ScratchDir dir;
  const std::string bulletins = Count(kBulletins, "2") + Entry(kBulletins, "D", "b1") + Entry(kBulletins, "A", "b2");
  const std::string doors = Count(kDoors, "2") + Entry(kDoors, "A", "d1") + Entry(kDoors, "D", "d2");
  e2e::WriteFile(dir / kBulletins.FileName, bulletins);
  e2e::WriteFile(dir / kDoors.FileName, doors);

  const e2e::RunResult bulletinRun = e2e::RunKestrum({dir.PathParameter(), "B"});
  EXPECT_EQ(bulletinRun.ExitCode, 0);
  EXPECT_FILE_BYTES(dir / kBulletins.FileName, Count(kBulletins, "1") + Entry(kBulletins, "A", "b2"));
  EXPECT_FILE_BYTES(dir / kDoors.FileName, doors);

  const e2e::RunResult doorRun = e2e::RunKestrum({dir.PathParameter(), "D"});
  EXPECT_EQ(doorRun.ExitCode, 0);
  EXPECT_FILE_BYTES(dir / kBulletins.FileName, Count(kBulletins, "1") + Entry(kBulletins, "A", "b2"));
  EXPECT_FILE_BYTES(dir / kDoors.FileName, Count(kDoors, "1") + Entry(kDoors, "A", "d1"));
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{kBulletins.FileName, kDoors.FileName}));
}

}  // namespace
