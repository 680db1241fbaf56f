// The order the F job leaves entries in, against the plain exchange sort kept
// here as the reference: slot i against every later slot j, swapped when out
// of order, equal keys never swapped. The job must give exactly that
// permutation, ties included, on every input.
//
// Many small random databases run in-process on the in-memory host; a large
// one with long runs of equal keys runs through the real binary on a real
// directory, so that its entries cross the write phase's batches and the
// host's read-ahead and write-behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "swap/swap.h"

#include "driver/program.h"
#include "platform/host.h"
#include "support/e2e.h"
#include "support/hosts/memory_volume.h"

namespace {

constexpr int Size = 170;
const std::string FullScreen = "Reading File Database........DONE!\r\n"
                               "Sorting Files in Database....DONE!\r\n"
                               "Writing New Database.........DONE!\r\n";

struct Entry {
  std::string Status, Path, InfoA, Date;
  std::string Name;  // what the job sorts by without D: file name and extension
};

std::string EntryRecord(const Entry& e) {
  return e2e::Record(Size, {{1, e.Status}, {2, e.Path}, {82, e.InfoA}, {123, e.Date}});
}

std::string DatabaseFile(const std::vector<Entry>& entries) {
  std::string bytes = e2e::CountRecord(Size, std::to_string(entries.size()));
  for (const Entry& e : entries) bytes += EntryRecord(e);
  return bytes;
}

std::string PackedFile(const std::vector<Entry>& entries) {
  if (entries.empty()) return std::string("0\0\0\0\0\0", 6);
  return DatabaseFile(entries);
}

// Keys as unsigned byte strings; on a common prefix the shorter is smaller.
bool KeyBelow(const std::string& a, const std::string& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// Each key's rank among the distinct keys, so that the reference can run on
// small numbers for large inputs.
std::vector<int> Ranks(const std::vector<std::string>& keys) {
  std::vector<std::string> distinct = keys;
  std::sort(distinct.begin(), distinct.end(), KeyBelow);
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  std::vector<int> ranks;
  for (const std::string& key : keys)
    ranks.push_back(static_cast<int>(std::lower_bound(distinct.begin(), distinct.end(), key, KeyBelow) -
                                     distinct.begin()));
  return ranks;
}

// The exchange sort itself. Returns the input positions in output order.
std::vector<size_t> ExchangeOrder(std::vector<int> keys, bool reverse) {
  std::vector<size_t> order(keys.size());
  std::iota(order.begin(), order.end(), 0);
  for (size_t i = 0; i + 1 < keys.size(); ++i) {
    for (size_t j = i + 1; j < keys.size(); ++j) {
      if (reverse ? keys[i] < keys[j] : keys[i] > keys[j]) {
        std::swap(keys[i], keys[j]);
        std::swap(order[i], order[j]);
      }
    }
  }
  return order;
}

// What the job must leave: the live entries in the reference order.
std::string ExpectedFile(const std::vector<Entry>& input, bool byDate, bool reverse) {
  std::vector<Entry> live;
  std::vector<std::string> keys;
  for (const Entry& e : input) {
    if (e.Status == "D") continue;
    live.push_back(e);
    keys.push_back(byDate ? e.Date : e.Name);
  }
  std::vector<Entry> sorted;
  for (size_t k : ExchangeOrder(Ranks(keys), reverse)) sorted.push_back(live[k]);
  return PackedFile(sorted);
}

struct Mode {
  const char* Options;  // "" or the option parameter
  bool ByDate;
  bool Reverse;
};
const Mode Modes[] = {{"", false, false}, {"R", false, true}, {"D", true, false}, {"DR", true, true}};

class Random {
 public:
  explicit Random(uint32_t seed) : state_(seed) {}
  size_t Below(size_t range) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_ % range;
  }

 private:
  uint32_t state_;
};

// A database of n entries whose names and dates come from a few values each,
// so that runs of equal keys are long and interleaved; some entries are
// deleted, and equal names stand in different directories.
std::vector<Entry> RandomDatabase(Random& random, size_t n, size_t distinctKeys) {
  static const std::vector<std::string> names{"B.ZIP", "A.ZIP", "AB.ZIP", "a.zip", "\xE9.TXT", "", "A", "ZZ"};
  static const std::vector<std::string> dates{"01-05-94", "12-30-93", "", "06-15-95", "\xFF", "01-05-9", "1", "00"};
  std::vector<Entry> entries;
  for (size_t k = 0; k < n; ++k) {
    Entry e;
    e.Status = random.Below(6) == 0 ? "D" : (random.Below(5) == 0 ? "d" : "");
    e.Name = names[random.Below(distinctKeys)];
    e.Path = "C:\\AREA" + std::to_string(random.Below(3)) + "\\" + e.Name;
    e.Date = dates[random.Below(distinctKeys)];
    e.InfoA = "entry " + std::to_string(k + 1);
    entries.push_back(e);
  }
  return entries;
}

// Runs the F job in this process on the in-memory host.
struct InProcessRun {
  int ExitCode = -1;
  std::string Console;
  std::string Packed;
};

InProcessRun PackInMemory(const std::string& database, const char* options) {
  MemoryVolumeReset();
  EXPECT_TRUE(MemoryVolumePutFile("/DATA/FILES44.DAT", database));
  UseHostServices(MemoryVolumeServices());
  std::vector<const char*> argv{"kestrum", "P\\DATA\\", "F"};
  if (*options != '\0') argv.push_back(options);
  InProcessRun run;
  run.ExitCode = RunProgram(static_cast<int>(argv.size()), argv.data());
  UseHostServices(RealHostServices());
  run.Console = MemoryVolumeConsole();
  run.Packed = MemoryVolumeFileBytes("/DATA/FILES44.DAT").value_or("(missing)");
  return run;
}

TEST(SortOrder, RandomSmallDatabasesMatchTheExchangeSortInEveryMode) {
  Random random(20261212);
  int cases = 0;
  for (size_t distinct : {1, 2, 3, 5, 8}) {
    for (int round = 0; round < 120; ++round) {
      const std::vector<Entry> input = RandomDatabase(random, random.Below(30), distinct);
      const std::string database = DatabaseFile(input);
      for (const Mode& mode : Modes) {
        SCOPED_TRACE(testing::Message() << "distinct " << distinct << ", round " << round << ", options \""
                                        << mode.Options << "\"");
        const InProcessRun run = PackInMemory(database, mode.Options);
        ASSERT_EQ(run.ExitCode, 0);
        const std::string expected = ExpectedFile(input, mode.ByDate, mode.Reverse);
        // A database the pack leaves as it was is not replaced, and a line says so.
        ASSERT_EQ(run.Console, expected == database ? std::string(FullScreen) + std::string(NothingReplacedLine) + "\r\n"
                                                    : std::string(FullScreen));
        ASSERT_TRUE(run.Packed == expected) << e2e::FirstDifference(expected, run.Packed);
        ++cases;
      }
    }
  }
  EXPECT_EQ(cases, 5 * 120 * 4);
}

// Every arrangement of a few slots with two or three keys: the small cases in
// which a wrong tie rule shows first.
TEST(SortOrder, EveryArrangementOfSixSlotsOverThreeKeys) {
  const std::vector<std::string> names{"A.ZIP", "B.ZIP", "C.ZIP"};
  for (int code = 0; code < 729; ++code) {  // 3^6
    std::vector<Entry> input;
    for (int k = 0, rest = code; k < 6; ++k, rest /= 3) {
      const std::string& name = names[static_cast<size_t>(rest % 3)];
      input.push_back({"", "C:\\" + name, "slot " + std::to_string(k + 1), name.substr(0, 1), name});
    }
    const std::string database = DatabaseFile(input);
    for (const Mode& mode : Modes) {
      SCOPED_TRACE(testing::Message() << "arrangement " << code << ", options \"" << mode.Options << "\"");
      const InProcessRun run = PackInMemory(database, mode.Options);
      ASSERT_EQ(run.ExitCode, 0);
      const std::string expected = ExpectedFile(input, mode.ByDate, mode.Reverse);
      ASSERT_TRUE(run.Packed == expected) << e2e::FirstDifference(expected, run.Packed);
    }
  }
}

// Through the real binary: twenty thousand entries in runs of equal keys as
// long as thousands of entries, in all four modes.
TEST(SortOrder, LargeDatabaseWithLongRunsOfEqualKeys) {
  Random random(7);
  std::vector<Entry> input = RandomDatabase(random, 20000, 3);
  // One name far more common than the rest, so that one run is most of the file.
  for (size_t k = 0; k < input.size(); k += 3) {
    input[k].Name = "SAME.ZIP";
    input[k].Path = "D:\\SAME.ZIP";
    input[k].Date = "01-01-95";
  }
  const std::string database = DatabaseFile(input);
  for (const Mode& mode : Modes) {
    SCOPED_TRACE(mode.Options);
    e2e::ScratchDir dir;
    e2e::WriteFile(dir / "FILES44.DAT", database);
    std::vector<std::string> args{dir.PathParameter(), "F"};
    if (*mode.Options != '\0') args.push_back(mode.Options);
    const e2e::RunResult result = e2e::RunKestrum(args);
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(result.Output, FullScreen);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"FILES44.DAT"});
    EXPECT_FILE_BYTES(dir / "FILES44.DAT", ExpectedFile(input, mode.ByDate, mode.Reverse));
  }
}

// An entry that changes under the job but keeps its name is written as the
// write phase reads it, as when each entry is read just before it is
// written; here every entry grows once the new file exists.
bool GrowEntries = false;
bool NewFileMade = false;

int MadeNewFile(std::string_view path, HostHandle model, HostHandle* handle) {
  NewFileMade = NewFileMade || path.find("FILES44N") != std::string_view::npos;
  return MemoryVolumeServices().CreateEmpty(path, model, handle);
}

// The job reads entries alone or in runs of whole entries (a few KiB at most).
int ReadGrownEntry(HostHandle handle, int64_t position, void* buffer, int32_t count, int32_t* transferred) {
  const int code = MemoryVolumeServices().ReadAt(handle, position, buffer, count, transferred);
  const bool entries = position % Size == 0 && count % Size == 0 && count <= 4096;
  if (GrowEntries && NewFileMade && entries && code == 0) {
    for (int32_t at = 0; at < count; at += Size) {
      char* bytes = static_cast<char*>(buffer) + at;
      std::memcpy(bytes + 81, "GROWN BY A FEW CHARACTERS", 25);  // FileInfoA, columns 82 on
    }
  }
  return code;
}

TEST(SortOrder, EntryChangedUnderTheJobIsWrittenAsReadAgain) {
  Random random(5);
  std::vector<Entry> input = RandomDatabase(random, 300, 3);
  const std::string database = DatabaseFile(input);
  for (Entry& e : input) e.InfoA = "GROWN BY A FEW CHARACTERS";
  HostServices host = MemoryVolumeServices();
  host.CreateEmpty = MadeNewFile;
  host.ReadAt = ReadGrownEntry;
  MemoryVolumeReset();
  ASSERT_TRUE(MemoryVolumePutFile("/DATA/FILES44.DAT", database));
  GrowEntries = true;
  NewFileMade = false;
  UseHostServices(host);
  const char* argv[] = {"kestrum", "P\\DATA\\", "F"};
  const int exitCode = RunProgram(3, argv);
  UseHostServices(RealHostServices());
  GrowEntries = false;
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(MemoryVolumeConsole(), FullScreen);
  const std::string expected = ExpectedFile(input, false, false);
  const std::string packed = MemoryVolumeFileBytes("/DATA/FILES44.DAT").value_or("(missing)");
  EXPECT_TRUE(packed == expected) << e2e::FirstDifference(expected, packed);
}

// Entries whose fields are full to their last column take more room than the
// job keeps for a whole database, so the write phase reads them again, in
// batches; the result must be the same.
TEST(SortOrder, DatabaseOfFullFieldsGivesTheSameOrder) {
  Random random(99);
  std::vector<Entry> input = RandomDatabase(random, 16000, 4);
  for (Entry& e : input) {
    const std::string directory = "C:\\" + std::string(79 - 3 - 1 - e.Name.size(), 'D') + "\\";
    e.Path = directory + e.Name + "X";  // 80 characters; the 80th is not part of the name
    e.InfoA = (e.InfoA + std::string(40, '.')).substr(0, 40);
    e.Date = (e.Date + "          ").substr(0, 10);
  }
  ASSERT_EQ(input[0].Path.size(), 80u);
  const std::string database = DatabaseFile(input);
  for (const Mode& mode : {Modes[0], Modes[3]}) {
    SCOPED_TRACE(mode.Options);
    e2e::ScratchDir dir;
    e2e::WriteFile(dir / "FILES44.DAT", database);
    std::vector<std::string> args{dir.PathParameter(), "F"};
    if (*mode.Options != '\0') args.push_back(mode.Options);
    const e2e::RunResult result = e2e::RunKestrum(args);
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(result.Output, FullScreen);
    EXPECT_FILE_BYTES(dir / "FILES44.DAT", ExpectedFile(input, mode.ByDate, mode.Reverse));
  }
}

}  // namespace
