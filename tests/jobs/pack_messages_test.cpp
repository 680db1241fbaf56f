// The M job run through the real binary on real data directories. Every
// expected file is built here from columns and texts, never by the code under
// test. The swap's failing steps are held in jobs/swap_test.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/e2e.h"

namespace {

constexpr int HeaderSize = 140;
constexpr int UserSize = 255;

using Names = std::vector<std::string>;

const std::string Recent = e2e::DateFromToday(-1);
const std::string Expired = e2e::DateFromToday(-40);

// One old message: its header fields, and its block as offsets into the old
// text file. Tag marks the carried-through fields so each record is unique.
struct Message {
  std::string Status;
  std::string Flag;
  std::string Date;
  int Start = 0;
  int End = 0;
  std::string Tag;
};

// The tag texts are cut to their fields' widths.
std::string HeaderRecord(const Message& m, const std::string& start, const std::string& end) {
  return e2e::Record(HeaderSize, {{1, m.Status},
                                  {2, m.Flag},
                                  {3, ("from " + m.Tag).substr(0, 20)},
                                  {23, ("to " + m.Tag).substr(0, 20)},
                                  {43, ("subject " + m.Tag).substr(0, 40)},
                                  {83, start},
                                  {98, end},
                                  {113, m.Date},
                                  {123, ("id " + m.Tag).substr(0, 10)}});
}

std::string OldHeader(const Message& m) { return HeaderRecord(m, std::to_string(m.Start), std::to_string(m.End)); }

std::string HeaderFile(const std::string& countText, const std::vector<std::string>& records) {
  std::string bytes = e2e::CountRecord(HeaderSize, countText);
  for (const std::string& record : records) bytes += record;
  return bytes;
}

std::string OldHeaderFile(const std::vector<Message>& messages) {
  std::vector<std::string> records;
  for (const Message& m : messages) records.push_back(OldHeader(m));
  return HeaderFile(std::to_string(messages.size()), records);
}

// The 6-byte header file of a pack that kept no message.
const std::string NoMessages = std::string("0") + std::string(5, '\0');

// Old text file bytes: a pattern in which every position is easy to tell.
std::string Pattern(size_t size) {
  std::string bytes;
  for (size_t i = 0; i < size; ++i) bytes += static_cast<char>(i % 251 == 250 ? '\0' : 32 + (i * 37 + i / 95) % 95);
  return bytes;
}

// The packed message base the test expects: the survivors renumbered from
// 1, their blocks back to back from 0 in message order.
struct PackedBase {
  std::string Headers;
  std::string Texts;
};

PackedBase Expect(const std::vector<Message>& survivors, const std::string& oldTexts) {
  PackedBase base;
  std::vector<std::string> records;
  for (const Message& m : survivors) {
    size_t start = base.Texts.size();
    if (m.End > m.Start)
      base.Texts += oldTexts.substr(static_cast<size_t>(m.Start), static_cast<size_t>(m.End - m.Start));
    records.push_back(HeaderRecord(m, std::to_string(start), std::to_string(base.Texts.size())));
  }
  base.Headers = survivors.empty() ? NoMessages : HeaderFile(std::to_string(survivors.size()), records);
  return base;
}

std::string User(const std::string& name, const std::string& lastRead, const std::string& status = "") {
  return e2e::Record(UserSize, {{1, name},
                                {21, "PASSWORD"},
                                {122, status},
                                {123, "01-15-95"},
                                {139, lastRead},
                                {144, "44"},
                                {162, "tail of " + name}});
}

std::string UserFile(const std::string& countText, const std::vector<std::string>& users) {
  std::string bytes = e2e::CountRecord(UserSize, countText);
  for (const std::string& user : users) bytes += user;
  return bytes;
}

// Users whose LastReadMessage texts are `before`, and the same users with `after`.
struct UserPair {
  std::string Before;
  std::string After;
};

UserPair Users(const std::vector<std::pair<std::string, std::string>>& lastReads) {
  std::vector<std::string> before;
  std::vector<std::string> after;
  int i = 0;
  for (const auto& [was, becomes] : lastReads) {
    std::string name = "USER " + std::to_string(++i);
    before.push_back(User(name, was));
    after.push_back(User(name, becomes));
  }
  std::string count = std::to_string(lastReads.size());
  return {UserFile(count, before), UserFile(count, after)};
}

class PackMessages : public ::testing::Test {
 protected:
  std::filesystem::path Path(const std::string& name) const { return dir_ / name; }
  void Put(const std::string& name, const std::string& bytes) const { e2e::WriteFile(Path(name), bytes); }
  void PutBase(const std::string& headers, const std::string& texts, const std::string& users) const {
    Put("HEADER44.DAT", headers);
    Put("MSG44.DAT", texts);
    Put("USER44.DAT", users);
  }

  e2e::RunResult Pack(const std::vector<std::string>& options = {}) const {
    std::vector<std::string> args = {dir_.PathParameter(), "M"};
    args.insert(args.end(), options.begin(), options.end());
    return e2e::RunKestrum(args);
  }

  // A finished pack: exit code 0, nothing on the screen, the packed message
  // base and the rewritten user file as the only files left.
  void ExpectPacked(const e2e::RunResult& run, const PackedBase& base, const std::string& users) const {
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(run.Output, "");
    EXPECT_EQ(dir_.Names(), (Names{"HEADER44.DAT", "MSG44.DAT", "USER44.DAT"}));
    EXPECT_FILE_BYTES(Path("HEADER44.DAT"), base.Headers);
    EXPECT_FILE_BYTES(Path("MSG44.DAT"), base.Texts);
    EXPECT_FILE_BYTES(Path("USER44.DAT"), users);
  }

  static void ExpectStopped(const e2e::RunResult& run, int code) {
    EXPECT_EQ(run.ExitCode, code) << run.Output;
    EXPECT_TRUE(e2e::IsRunTimeReport(run.Output, code)) << run.Output;
    // One line says why, then the report.
    EXPECT_EQ(run.Output.find("Runtime error"), run.Output.find("\r\n") + 2)
        << "one line of why, then the report: " << run.Output;
  }

  e2e::ScratchDir dir_;
};

// --- The worked example ---

TEST_F(PackMessages, WorkedExample) {
  const std::string oldTexts = Pattern(700);
  const Message m1{"D", "", Recent, 0, 100, "one"};
  const Message m2{"", "", Recent, 100, 150, "two"};
  const Message m3{"", "N", Recent, 150, 400, "three"};
  const Message m4{"", "", Expired, 400, 600, "four"};
  const Message m5{"P", "N", Recent, 600, 610, "five"};
  const Message m6{"P", "Y", Recent, 610, 700, "six"};
  const UserPair users = Users({{"1", "0"}, {"2", "1"}, {"3", "2"}, {"4", "2"}, {"5", "3"}, {"6", "3"},
                                {"0", "0"}, {"9", "9"}});
  PutBase(OldHeaderFile({m1, m2, m3, m4, m5, m6}), oldTexts, users.Before);
  // Files of an earlier run that stopped are emptied and replaced.
  Put("HEADER.DAT", "stale header work file");
  Put("MSG.DAT", "stale text work file");

  PackedBase expected = Expect({m2, m3, m5}, oldTexts);
  // The new places of the blocks, spelled out.
  ASSERT_EQ(expected.Headers.substr(HeaderSize * 1 + 82, 5), std::string("0\0\0\0\0", 5));
  ASSERT_EQ(expected.Headers.substr(HeaderSize * 3 + 82, 3), "300");
  ASSERT_EQ(expected.Headers.substr(HeaderSize * 3 + 97, 3), "310");
  ExpectPacked(Pack({"K"}), expected, users.After);
}

// --- Which messages survive ---

TEST_F(PackMessages, KillPrivateDropsOnlyExactPrivateAndYes) {
  struct Row {
    std::string Status, Flag;
    bool SurvivesWithK, SurvivesWithoutK;
  } rows[] = {
      {"P", "Y", false, true}, {"P", "y", true, true},  {"p", "Y", true, true},  {"P", "", true, true},
      {"P", "N", true, true},  {"", "Y", true, true},   {"", "", true, true},    {"D", "", false, false},
      {"d", "", true, true},   {"D", "Y", false, false}, {" ", "Y", true, true},
  };
  const std::string oldTexts = Pattern(64 * 12);
  std::vector<Message> all;
  std::vector<Message> withK;
  std::vector<Message> withoutK;
  int i = 0;
  for (const Row& row : rows) {
    Message m{row.Status, row.Flag, Recent, i * 64 + 5, i * 64 + 5 + 10 + i, "row" + std::to_string(i)};
    ++i;
    all.push_back(m);
    if (row.SurvivesWithK) withK.push_back(m);
    if (row.SurvivesWithoutK) withoutK.push_back(m);
  }
  const UserPair users = Users({});
  for (bool kill : {true, false}) {
    SCOPED_TRACE(kill ? "with K" : "without K");
    PutBase(OldHeaderFile(all), oldTexts, users.Before);
    // "K" may stand in either option parameter, in any case.
    ExpectPacked(kill ? Pack({"D:30", "k"}) : Pack({"D:30"}), Expect(kill ? withK : withoutK, oldTexts),
                 users.After);
  }
}

TEST_F(PackMessages, MessageDatedOnTheCutoffSurvivesOneDayOlderDoesNot) {
  const std::string oldTexts = Pattern(100);
  const Message atCutoff{"", "", e2e::DateFromToday(-10), 0, 10, "at"};
  const Message dayBefore{"", "", e2e::DateFromToday(-11), 10, 20, "before"};
  const Message newer{"P", "Y", e2e::DateFromToday(-9), 20, 30, "newer"};
  const UserPair users = Users({{"1", "1"}, {"2", "1"}, {"3", "2"}});
  PutBase(OldHeaderFile({atCutoff, dayBefore, newer}), oldTexts, users.Before);

  ExpectPacked(Pack({"D:10"}), Expect({atCutoff, newer}, oldTexts), users.After);
}

TEST_F(PackMessages, DefaultCutoffIsThirtyDaysAgo) {
  const std::string oldTexts = Pattern(100);
  const Message thirty{"", "", e2e::DateFromToday(-30), 0, 10, "thirty"};
  const Message thirtyOne{"", "", e2e::DateFromToday(-31), 10, 20, "thirty-one"};
  const UserPair users = Users({{"2", "1"}});
  PutBase(OldHeaderFile({thirtyOne, thirty}), oldTexts, users.Before);

  ExpectPacked(Pack(), Expect({thirty}, oldTexts), users.After);
}

TEST_F(PackMessages, EveryMessageDroppedLeavesCountZeroAndAnEmptyTextFile) {
  const std::string oldTexts = Pattern(50);
  const Message m1{"D", "", Recent, 0, 10, "1"};
  const Message m2{"", "", Expired, 10, 20, "2"};
  const UserPair users = Users({{"1", "0"}, {"2", "0"}, {"3", "3"}, {"0", "0"}});
  PutBase(OldHeaderFile({m1, m2}), oldTexts, users.Before);

  // The one dated message expires, which --expire-all lets go.
  ExpectPacked(Pack({"--expire-all"}), Expect({}, oldTexts), users.After);
}

// --- The text file ---

TEST_F(PackMessages, NothingDroppedRepacksBlocksInMessageOrderWithoutGaps) {
  // Blocks out of order, with gaps and bytes no header points at, one block
  // shared by two headers, and empty blocks inside and past the end.
  const std::string oldTexts = Pattern(600);
  const Message m1{"", "", Recent, 500, 520, "late block"};
  const Message m2{"", "", Recent, 0, 0, "empty at 0"};
  const Message m3{"", "", Recent, 10, 30, "early block"};
  const Message m4{"", "", Recent, 9999, 9999, "empty past the end"};
  const Message m5{"", "", Recent, 10, 30, "same block again"};
  const Message m6{"", "", Recent, 599, 600, "last byte"};
  const UserPair users = Users({{"1", "1"}, {"4", "4"}, {"6", "6"}, {"7", "7"}});
  PutBase(OldHeaderFile({m1, m2, m3, m4, m5, m6}), oldTexts, users.Before);

  PackedBase expected = Expect({m1, m2, m3, m4, m5, m6}, oldTexts);
  ASSERT_EQ(expected.Texts.size(), 20u + 20u + 20u + 1u);
  ExpectPacked(Pack(), expected, users.After);
}

TEST_F(PackMessages, EmptyBlocksTakeThePlaceWhereTheyAreAppended) {
  const std::string oldTexts = Pattern(40);
  const Message m1{"", "", Recent, 0, 7, "seven"};
  const Message m2{"", "", Recent, 30, 30, "empty"};
  const Message m3{"", "", Recent, 7, 9, "two"};
  PutBase(OldHeaderFile({m1, m2, m3}), oldTexts, UserFile("0", {}));

  const std::string headers = HeaderFile("3", {HeaderRecord(m1, "0", "7"), HeaderRecord(m2, "7", "7"),
                                               HeaderRecord(m3, "7", "9")});
  ExpectPacked(Pack(), PackedBase{headers, oldTexts.substr(0, 9)}, UserFile("0", {}));
}

TEST_F(PackMessages, BlocksLongerThanTheTextBufferAreCopiedWhole) {
  const std::string oldTexts = Pattern(30000);
  const Message full{"", "", Recent, 100, 100 + 4005, "just fits"};
  const Message oneMore{"", "", Recent, 5000, 5000 + 4006, "one byte more"};
  const Message dropped{"D", "", Recent, 0, 30000, "dropped"};
  const Message large{"", "", Recent, 12000, 12000 + 17001, "several pieces"};
  const UserPair users = Users({{"4", "3"}});
  PutBase(OldHeaderFile({full, oneMore, dropped, large}), oldTexts, users.Before);

  PackedBase expected = Expect({full, oneMore, large}, oldTexts);
  ASSERT_EQ(expected.Texts.size(), 4005u + 4006u + 17001u);
  ExpectPacked(Pack(), expected, users.After);
}

// --- Counts ---

TEST_F(PackMessages, CountZeroCopiesNoHeaderAndRewritesUsersAsNumbers) {
  // Header records beyond the count are not part of the message base.
  const Message beyond{"", "", Recent, 0, 5, "beyond the count"};
  const UserPair users = Users({{"007", "7"}, {"", "0"}, {"1", "1"}, {"x", "0"}});
  PutBase(HeaderFile("0", {OldHeader(beyond)}), Pattern(5), users.Before);

  ExpectPacked(Pack(), PackedBase{NoMessages, ""}, users.After);
}

TEST_F(PackMessages, HeadersBeyondTheCountAreNotPartOfTheBase) {
  const std::string oldTexts = Pattern(40);
  const Message m1{"", "", Recent, 0, 10, "counted"};
  const Message m2{"", "", Recent, 10, 20, "not counted"};
  const UserPair users = Users({{"2", "2"}});
  PutBase(HeaderFile("1", {OldHeader(m1), OldHeader(m2)}), oldTexts, users.Before);

  ExpectPacked(Pack(), Expect({m1}, oldTexts), users.After);
}

TEST_F(PackMessages, CountTextThatHoldsNoNumberOverRecordsStopsWith106) {
  const std::string oldTexts = Pattern(40);
  const Message m1{"", "", Recent, 0, 10, "one"};
  const std::string goodUsers = UserFile("1", {User("ONE", "1")});
  struct Case {
    std::string Name;
    std::string Headers;
    std::string Users;
  } cases[] = {
      {"header count empty", HeaderFile("", {OldHeader(m1)}), goodUsers},
      {"header count of blanks", HeaderFile("   ", {OldHeader(m1)}), goodUsers},
      {"header count 1 with a letter", HeaderFile("1A", {OldHeader(m1)}), goodUsers},
      {"header count with a trailing blank", HeaderFile("1 ", {OldHeader(m1)}), goodUsers},
      {"user count empty", HeaderFile("1", {OldHeader(m1)}), UserFile("", {User("ONE", "1")})},
      {"user count not a number", HeaderFile("1", {OldHeader(m1)}), UserFile("one", {User("ONE", "1")})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    e2e::ScratchDir dir;
    e2e::WriteFile(dir / "HEADER44.DAT", c.Headers);
    e2e::WriteFile(dir / "MSG44.DAT", oldTexts);
    e2e::WriteFile(dir / "USER44.DAT", c.Users);
    // Both counts are looked at before anything is made.
    ExpectStopped(e2e::RunKestrum({dir.PathParameter(), "M"}), 106);
    EXPECT_EQ(dir.Names(), (Names{"HEADER44.DAT", "MSG44.DAT", "USER44.DAT"}));
    EXPECT_FILE_BYTES(dir / "HEADER44.DAT", c.Headers);
    EXPECT_FILE_BYTES(dir / "MSG44.DAT", oldTexts);
    EXPECT_FILE_BYTES(dir / "USER44.DAT", c.Users);
  }
}

TEST_F(PackMessages, CountTextWithoutNumberOverNoWholeRecordCountsAsZero) {
  // Less than one whole record after record 0: the count reads as 0.
  const std::string headers = e2e::CountRecord(HeaderSize, "") + std::string(HeaderSize - 1, 'h');
  const std::string users = e2e::CountRecord(UserSize, "none") + std::string(UserSize - 1, 'u');
  PutBase(headers, Pattern(10), users);

  ExpectPacked(Pack(), PackedBase{NoMessages, ""}, users);
}

// --- Users ---

TEST_F(PackMessages, LastReadNumbersFollowTheirMessages) {
  // Four messages; message 2 is dropped: 1 -> 1, 2 -> 1, 3 -> 2, 4 -> 3.
  const std::string oldTexts = Pattern(40);
  const Message m1{"", "", Recent, 0, 1, "1"};
  const Message m2{"D", "", Recent, 1, 2, "2"};
  const Message m3{"", "", Recent, 2, 3, "3"};
  const Message m4{"", "", Recent, 3, 4, "4"};
  const UserPair users = Users({
      {"1", "1"},         {"2", "1"},         {"3", "2"},       {"4", "3"},
      {"003", "2"},       {" 3", "2"},        {"+4", "3"},      {"$2", "1"},       // any number syntax
      {"007", "7"},       {"5", "5"},         {"65535", "65535"}, {"40000", "40000"},  // above the count
      {"0", "0"},         {"", "0"},          {"abc", "0"},     {"3 ", "0"},       {"1A", "0"},  // no number
      {"70000", "70000"}, {"-1", "-1"},       {"-0", "0"},      {"99999", "99999"},  // outside 0..65535
  });
  PutBase(OldHeaderFile({m1, m2, m3, m4}), oldTexts, users.Before);

  ExpectPacked(Pack(), Expect({m1, m3, m4}, oldTexts), users.After);
}

TEST_F(PackMessages, NumberBeyondSixteenBitsIsNotTakenForTheMessageItWrapsTo) {
  // 70000 is 4464 modulo 65536. With message 1 dropped, 4464 becomes 4463;
  // 70000 names no message and stays.
  const int count = 4464;
  std::vector<Message> messages;
  for (int n = 1; n <= count; ++n) messages.push_back(Message{n == 1 ? "D" : "", "", Recent, 0, 0, std::to_string(n)});
  const UserPair users = Users({{"70000", "70000"}, {"4464", "4463"}, {"4465", "4465"}, {"1", "0"}});
  PutBase(OldHeaderFile(messages), "", users.Before);

  ExpectPacked(Pack(), Expect(std::vector<Message>(messages.begin() + 1, messages.end()), ""), users.After);
}

TEST_F(PackMessages, EveryCountedUserIsRewrittenAndNoOther) {
  const std::string oldTexts = Pattern(20);
  const Message m1{"D", "", Recent, 0, 5, "1"};
  const Message m2{"", "", Recent, 5, 10, "2"};
  // A deleted user is rewritten too; zero bytes inside fields close up and
  // columns 192-255 come back as zero bytes. The record after the count is
  // never touched.
  std::string odd = User("ODD", "2");
  odd.replace(0, 4, std::string("O\0DD", 4));
  odd.replace(200, 5, "junk!");
  const std::string oddAfter = User("ODD", "1");
  const std::string deleted = User("GONE", "1", "D");
  const std::string deletedAfter = User("GONE", "0", "D");
  std::string beyond = User("BEYOND", "2");
  beyond.replace(250, 5, "xtra!");
  PutBase(OldHeaderFile({m1, m2}), oldTexts, UserFile("2", {odd, deleted, beyond}));

  ExpectPacked(Pack(), Expect({m2}, oldTexts), UserFile("2", {oddAfter, deletedAfter, beyond}));
}

TEST_F(PackMessages, NoUsersLeavesTheUserFileAsItWas) {
  const std::string oldTexts = Pattern(20);
  const Message m1{"D", "", Recent, 0, 5, "1"};
  const Message m2{"", "", Recent, 5, 10, "2"};
  const std::string users = UserFile("0", {User("NOT COUNTED", "2") + std::string(3, 'z')});
  PutBase(OldHeaderFile({m1, m2}), oldTexts, users);

  ExpectPacked(Pack(), Expect({m2}, oldTexts), users);
}

// --- Failures ---

TEST_F(PackMessages, MissingFilesStopBeforeAnyOldFileChanges) {
  const std::string oldTexts = Pattern(40);
  const std::string headers = OldHeaderFile({Message{"", "", Recent, 0, 10, "1"}});
  const std::string users = UserFile("1", {User("ONE", "1")});
  struct Case {
    std::string Missing;
    int Code;
  } cases[] = {{"HEADER44.DAT", 103}, {"MSG44.DAT", 2}, {"USER44.DAT", 103}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Missing);
    e2e::ScratchDir dir;
    Names left;
    for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"HEADER44.DAT", headers},
                                      {"MSG44.DAT", oldTexts},
                                      {"USER44.DAT", users}}) {
      if (name == c.Missing) continue;
      e2e::WriteFile(dir / name, bytes);
      left.push_back(name);
    }
    std::sort(left.begin(), left.end());
    ExpectStopped(e2e::RunKestrum({dir.PathParameter(), "M"}), c.Code);
    EXPECT_EQ(dir.Names(), left);
    if (c.Missing != "HEADER44.DAT") EXPECT_FILE_BYTES(dir / "HEADER44.DAT", headers);
    if (c.Missing != "MSG44.DAT") EXPECT_FILE_BYTES(dir / "MSG44.DAT", oldTexts);
    if (c.Missing != "USER44.DAT") EXPECT_FILE_BYTES(dir / "USER44.DAT", users);
  }
}

TEST_F(PackMessages, MissingDataDirectoryStopsWith103AndCreatesNothing) {
  e2e::RunResult run = e2e::RunKestrum({"P" + (dir_ / "NOWHERE").string() + "/", "M"});
  ExpectStopped(run, 103);
  EXPECT_EQ(dir_.Names(), Names{});
}

// A run stopped during the swap leaves the packed pair under the work names
// with an old file already gone. The next run must not empty the work files:
// it stops with 5 and changes nothing, whatever the case of the names. An
// old file in two spellings stops it the same way.
TEST_F(PackMessages, WorkFilesLeftByAStoppedSwapAreNeverEmptied) {
  const std::string oldTexts = Pattern(40);
  const Message m1{"D", "", Recent, 0, 10, "1"};
  const Message m2{"", "", Recent, 10, 30, "2"};
  const std::string oldHeaders = OldHeaderFile({m1, m2});
  const PackedBase packed = Expect({m2}, oldTexts);
  const std::string users = UserFile("1", {User("ONE", "2")});
  using Layout = std::vector<std::pair<std::string, std::string>>;
  // The line that names the work file the run will not touch ("" when a
  // name in two spellings stops the run first).
  const auto onlyCopy = [](const std::string& work, const std::string& live) {
    return work + " is there but " + live + " is not: it may hold the only copy of " + live +
           "; noted in KESTRUM.RUN: every run stops until a person puts it back as " + live +
           " or removes it: nothing was changed\r\n";
  };
  const auto twoSpellings = [](const std::string& name) {
    return name + " is in the data directory in two spellings (only one may be there): nothing was changed\r\n";
  };
  struct Case {
    std::string Name;
    Layout Files;
    std::string Line;
  } cases[] = {
      {"stopped between the deletes",
       {{"HEADER.DAT", packed.Headers}, {"MSG.DAT", packed.Texts}, {"MSG44.DAT", oldTexts}},
       onlyCopy("HEADER.DAT", "HEADER44.DAT")},
      {"stopped before the renames",
       {{"HEADER.DAT", packed.Headers}, {"MSG.DAT", packed.Texts}},
       onlyCopy("HEADER.DAT", "HEADER44.DAT") + onlyCopy("MSG.DAT", "MSG44.DAT")},
      {"stopped between the renames",
       {{"HEADER44.DAT", packed.Headers}, {"MSG.DAT", packed.Texts}},
       onlyCopy("MSG.DAT", "MSG44.DAT")},
      {"work files in lower case",
       {{"header.dat", packed.Headers}, {"Msg.Dat", packed.Texts}},
       onlyCopy("header.dat", "HEADER44.DAT") + onlyCopy("Msg.Dat", "MSG44.DAT")},
      {"only the header work file",
       {{"HEADER.DAT", packed.Headers}, {"MSG44.DAT", oldTexts}},
       onlyCopy("HEADER.DAT", "HEADER44.DAT")},
      {"an old header file in two spellings",
       {{"HEADER44.DAT", oldHeaders}, {"header44.dat", oldHeaders}, {"MSG44.DAT", oldTexts},
        {"HEADER.DAT", packed.Headers}, {"MSG.DAT", packed.Texts}},
       twoSpellings("HEADER44.DAT")},
      // Which spelling is the base cannot be told: nothing is made either.
      {"an old text file in two spellings, no work files",
       {{"HEADER44.DAT", oldHeaders}, {"MSG44.DAT", oldTexts}, {"Msg44.dat", oldTexts}},
       twoSpellings("MSG44.DAT")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    e2e::ScratchDir dir;
    Layout files = c.Files;
    files.push_back({"USER44.DAT", users});
    Names names;
    for (const auto& [name, bytes] : files) {
      e2e::WriteFile(dir / name, bytes);
      names.push_back(name);
    }
    // A file system that folds case holds one file for two spellings: such a
    // layout cannot be set up there.
    if (dir.Names().size() < files.size()) continue;
    // A work file that may be the only copy is noted in the record's place.
    if (c.Line.find("only copy") != std::string::npos) names.push_back("KESTRUM.RUN");
    std::sort(names.begin(), names.end());
    const e2e::RunResult run = e2e::RunKestrum({dir.PathParameter(), "M"});
    EXPECT_EQ(run.ExitCode, 5) << run.Output;
    EXPECT_TRUE(e2e::IsRunTimeReport(run.Output, 5)) << run.Output;
    EXPECT_EQ(run.Output.substr(0, run.Output.find("Runtime error")), c.Line);
    EXPECT_EQ(dir.Names(), names);
    for (const auto& [name, bytes] : files) EXPECT_FILE_BYTES(dir / name, bytes);
  }
}

// Damage that the pack would meet only inside its message loop is found by
// the look before anything is made: the run stops with the code the loop
// would stop with, at the same first fault, and the tree is as it was (no
// work file made). Faults that come later in the pack's order than another
// one do not decide.
TEST_F(PackMessages, DamageInsideTheMessagesStopsBeforeAnythingIsMade) {
  const std::string oldTexts = Pattern(100);
  const Message good{"", "", Recent, 20, 30, "copied"};
  const Message dropped{"D", "", Recent, 50, 40, "dropped with reversed offsets"};
  const Message pastEnd{"", "", Recent, 95, 101, "too long"};
  const Message month14{"D", "", "14-01-95", 0, 1, "bad date"};
  struct Case {
    std::string Name;
    std::string Headers;
    int Code;
  } cases[] = {
      {"count larger than the headers present", HeaderFile("3", {OldHeader(good), OldHeader(dropped)}), 100},
      {"header cut inside its last record",
       HeaderFile("2", {OldHeader(good), OldHeader(good)}).substr(0, 3 * 140 - 1), 100},
      {"month 14, on a deleted message too", HeaderFile("2", {OldHeader(good), OldHeader(month14)}), 201},
      {"block past the end of the text file", HeaderFile("2", {OldHeader(good), OldHeader(pastEnd)}), 100},
      {"block starting past the end of the text file",
       HeaderFile("2", {OldHeader(good), OldHeader(Message{"", "", Recent, 500, 501, "beyond"})}), 100},
      {"block past the end before a month 14", HeaderFile("2", {OldHeader(pastEnd), OldHeader(month14)}), 100},
      {"month 14 before a block past the end", HeaderFile("2", {OldHeader(month14), OldHeader(pastEnd)}), 201},
      {"month 14 before a count larger than the headers", HeaderFile("3", {OldHeader(good), OldHeader(month14)}),
       201},
      {"TextEnd below TextStart",
       HeaderFile("3", {OldHeader(good), OldHeader(dropped), OldHeader(Message{"", "", Recent, 30, 29, "rev"})}),
       100},
      {"negative TextStart",
       HeaderFile("2", {OldHeader(good), OldHeader(Message{"", "", Recent, -5, 5, "negative"})}), 100},
      {"negative TextStart and TextEnd",
       HeaderFile("2", {OldHeader(good), OldHeader(Message{"", "", Recent, -9, -3, "negative"})}), 100},
  };
  const std::string users = UserFile("2", {User("ONE", "1"), User("TWO", "2")});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    e2e::ScratchDir dir;
    e2e::WriteFile(dir / "HEADER44.DAT", c.Headers);
    e2e::WriteFile(dir / "MSG44.DAT", oldTexts);
    e2e::WriteFile(dir / "USER44.DAT", users);
    ExpectStopped(e2e::RunKestrum({dir.PathParameter(), "M"}), c.Code);
    EXPECT_EQ(dir.Names(), (Names{"HEADER44.DAT", "MSG44.DAT", "USER44.DAT"}));
    EXPECT_FILE_BYTES(dir / "HEADER44.DAT", c.Headers);
    EXPECT_FILE_BYTES(dir / "MSG44.DAT", oldTexts);
    EXPECT_FILE_BYTES(dir / "USER44.DAT", users);
  }
}

// A new text file that would outgrow 32-bit offsets: 101 when the block
// lies whole in the old text file (here it ends exactly at its end), 100
// when it runs one byte past it. 16383 copies of a 128 KiB block fill the
// new file to 2 GiB less one block; the 16384th cannot follow. Found before
// anything is made, so none of it is ever copied.
TEST_F(PackMessages, ANewTextFilePastThirtyTwoBitOffsetsStopsBeforeAnythingIsMade) {
  const int size = 1 << 17;
  const std::string oldTexts = Pattern(size);
  std::vector<std::string> blocks(16383, HeaderRecord(Message{"", "", Recent, 0, 0, "whole"}, "0", std::to_string(size)));
  struct Case {
    std::string Name;
    std::string LastEnd;
    int Code;
  } cases[] = {
      {"block ending at the end of the old file", std::to_string(size), 101},
      {"block ending one byte past it", std::to_string(size + 1), 100},
  };
  const std::string users = UserFile("0", {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> records = blocks;
    records.push_back(HeaderRecord(Message{"", "", Recent, 0, 0, "last"}, "0", c.LastEnd));
    const std::string headers = HeaderFile(std::to_string(records.size()), records);
    e2e::ScratchDir dir;
    e2e::WriteFile(dir / "HEADER44.DAT", headers);
    e2e::WriteFile(dir / "MSG44.DAT", oldTexts);
    e2e::WriteFile(dir / "USER44.DAT", users);
    ExpectStopped(e2e::RunKestrum({dir.PathParameter(), "M"}), c.Code);
    EXPECT_EQ(dir.Names(), (Names{"HEADER44.DAT", "MSG44.DAT", "USER44.DAT"}));
    EXPECT_FILE_BYTES(dir / "HEADER44.DAT", headers);
    EXPECT_FILE_BYTES(dir / "MSG44.DAT", oldTexts);
  }
}

}  // namespace

namespace {

// --- At most the newest N messages: --max-messages=N ---

// The worked example's base: messages 2, 3 and 5 survive K and the age rule
// and become 1, 2 and 3; users had read up to every old number, and past it.
struct WorkedBase {
  std::string Texts = Pattern(700);
  Message M[6] = {{"D", "", Recent, 0, 100, "one"},     {"", "", Recent, 100, 150, "two"},
                  {"", "N", Recent, 150, 400, "three"}, {"", "", Expired, 400, 600, "four"},
                  {"P", "N", Recent, 600, 610, "five"}, {"P", "Y", Recent, 610, 700, "six"}};
  std::vector<std::string> LastRead = {"1", "2", "3", "4", "5", "6", "0", "9"};
};

TEST_F(PackMessages, MaxMessagesDropsTheOldestSurvivorsAndMovesTheirReaders) {
  const WorkedBase base;
  struct Row {
    const char* Limit;
    std::vector<int> Kept;              // old numbers (1-based) that survive the limit
    std::vector<std::string> LastRead;  // the users' numbers after the pack
  } rows[] = {
      // One above and equal to the three survivors: the limit drops none.
      {"--max-messages=4", {2, 3, 5}, {"0", "1", "2", "2", "3", "3", "0", "9"}},
      {"--max-messages=3", {2, 3, 5}, {"0", "1", "2", "2", "3", "3", "0", "9"}},
      // One below: message 2, the oldest survivor, goes too; its readers move
      // as for any dropped message, to the nearest kept one before it (none).
      {"--max-messages=2", {3, 5}, {"0", "0", "1", "1", "2", "2", "0", "9"}},
      {"--max-messages=1", {5}, {"0", "0", "0", "0", "1", "1", "0", "9"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Limit);
    std::vector<std::pair<std::string, std::string>> lastReads;
    for (size_t i = 0; i < base.LastRead.size(); ++i) lastReads.emplace_back(base.LastRead[i], row.LastRead[i]);
    const UserPair users = Users(lastReads);
    PutBase(OldHeaderFile({base.M[0], base.M[1], base.M[2], base.M[3], base.M[4], base.M[5]}), base.Texts,
            users.Before);
    std::vector<Message> kept;
    for (int n : row.Kept) kept.push_back(base.M[n - 1]);
    ExpectPacked(Pack({"K", row.Limit}), Expect(kept, base.Texts), users.After);
  }
}

// The dry run names the messages the limit drops under their own reason,
// and the JSON report and the log count them.
TEST_F(PackMessages, MaxMessagesIsToldUnderItsOwnReason) {
  const WorkedBase base;
  const UserPair users = Users({{"2", "0"}, {"5", "1"}});
  PutBase(OldHeaderFile({base.M[0], base.M[1], base.M[2], base.M[3], base.M[4], base.M[5]}), base.Texts, users.Before);
  const e2e::RunResult check = e2e::RunKestrumCheck({dir_.PathParameter(), "M", "K", "--max-messages=1", "--list"});
  EXPECT_EQ(check.ExitCode, 0) << check.Output;
  EXPECT_NE(check.Output.find("  over --max-messages" + std::string(6, ' ') + "2\n"), std::string::npos) << check.Output;
  EXPECT_NE(check.Output.find("#2 dated"), std::string::npos) << check.Output;
  EXPECT_NE(check.Output.find("#3 dated"), std::string::npos) << check.Output;
  const e2e::RunResult json =
      e2e::RunKestrumCheck({dir_.PathParameter(), "M", "K", "--max-messages=1", "--json"});
  const auto document = nlohmann::json::parse(json.Output);
  const auto& job = document["jobs"][0];
  EXPECT_EQ(job["options"]["max_messages"], 1);
  EXPECT_EQ(job["records"]["dropped"]["over_limit"], 2);
  EXPECT_EQ(job["records"]["kept"], 1);
  std::vector<int> over;
  for (const auto& dropped : job["dropped_records"])
    if (dropped["reason"] == "over_limit") over.push_back(dropped["record"]);
  EXPECT_EQ(over, (std::vector<int>{2, 3}));
  const std::filesystem::path log = dir_ / "log" / "kestrum.log";
  std::filesystem::create_directory(dir_ / "log");
  const e2e::RunResult run = e2e::RunKestrum({dir_.PathParameter(), "M", "K", "--max-messages=1", "--log=" + log.string()});
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  const std::string line = e2e::ReadFile(log);
  EXPECT_NE(line.find(" max_messages=1 "), std::string::npos) << line;
  EXPECT_NE(line.find(" over_limit=2 "), std::string::npos) << line;
  EXPECT_NE(line.find(" last_read_moved=2 "), std::string::npos) << line;
}

// --- Every dated message would expire ---

// The table of dates against today (D:30): a live message is dated unless
// its year is 80-99; deleted messages count for nothing.
TEST_F(PackMessages, EveryDatedMessageExpiringStopsWith65) {
  const std::string today = e2e::DateFromToday(0);
  const std::string older = e2e::DateFromToday(-45);
  struct Row {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Messages;  // status, date
    int Code;
    std::string Newest;  // the newest dated message, where the run stops
    int Dated = 0;
    int Left = 0;  // the messages --expire-all keeps
  } rows[] = {
      {"every dated message old", {{"", Expired}, {"", older}, {"D", Recent}}, 65, Expired, 2, 0},
      {"all but one old", {{"", Expired}, {"", older}, {"", Recent}}, 0, ""},
      {"none old", {{"", Recent}, {"", today}}, 0, ""},
      // Unlike a user's, a message's 00-00-00 is a date like any other.
      {"00-00-00 only", {{"", "00-00-00"}, {"P", "00-00-00"}}, 65, "00-00-00", 2, 0},
      {"years 80-99 only", {{"", "01-01-80"}, {"", "12-31-99"}, {"D", Expired}}, 0, ""},
      {"old ones beside the 80s", {{"", "06-15-88"}, {"", Expired}}, 65, Expired, 1, 1},
      {"only deleted ones", {{"D", Expired}}, 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    std::filesystem::remove_all(dir_.Path());
    std::filesystem::create_directories(dir_.Path());
    std::vector<Message> messages;
    int at = 0;
    for (const auto& [status, date] : row.Messages) {
      messages.push_back({status, "", date, at, at + 10, "m" + std::to_string(at)});
      at += 10;
    }
    const UserPair users = Users({{"1", "0"}});
    PutBase(OldHeaderFile(messages), Pattern(static_cast<size_t>(at)), users.Before);
    const std::map<std::string, std::string> before = e2e::TreeOf(dir_.Path());
    const e2e::RunResult run = Pack({"D:30"});
    if (row.Code == 0) {
      EXPECT_EQ(run.ExitCode, 0) << run.Output;
      continue;
    }
    ExpectStopped(run, 65);
    EXPECT_EQ(run.Output.substr(0, run.Output.find("\r\n")),
              "HEADER44.DAT holds " + std::to_string(row.Dated) + " dated messages and every one would expire: " +
                  "the newest is dated " + row.Newest + " and today is " + today +
                  " - is the clock right? nothing was changed");
    EXPECT_TRUE(e2e::TreeOf(dir_.Path()) == before);
    // --expire-all packs them as the rules say.
    const e2e::RunResult all = Pack({"D:30", "--expire-all"});
    EXPECT_EQ(all.ExitCode, 0) << all.Output;
    EXPECT_EQ(e2e::ReadFile(Path("HEADER44.DAT")).substr(0, 1), std::to_string(row.Left));
  }
}

}  // namespace
