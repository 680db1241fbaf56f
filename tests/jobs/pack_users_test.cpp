// The U job run through the real binary on real data directories. Every
// expected file is built here from columns and texts, never by the code under
// test.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/e2e.h"

namespace {

constexpr int UserSize = 255;
constexpr int NameColumn = 1;
constexpr int StatusColumn = 122;
constexpr int DateColumn = 123;

// A user record with a name, a status and a last-call date; empty texts leave
// their columns zero bytes.
std::string User(const std::string& name, const std::string& status, const std::string& date) {
  return e2e::Record(UserSize, {{NameColumn, name}, {StatusColumn, status}, {DateColumn, date}});
}

// A whole user file: the count record with the count text, then the records.
std::string UserFile(const std::string& countText, const std::vector<std::string>& users) {
  std::string bytes = e2e::CountRecord(UserSize, countText);
  for (const std::string& user : users) bytes += user;
  return bytes;
}

// A user file written by the pack: bytes 6-254 of record 0 are never written,
// so they read as zero bytes, which is what CountRecord gives.
std::string PackedFile(const std::vector<std::string>& users) {
  return UserFile(std::to_string(users.size()), users);
}

// The 6-byte file of a pack that kept nobody.
const std::string EmptyPackedFile = std::string("0") + std::string(5, '\0');

using Names = std::vector<std::string>;

class PackUsers : public ::testing::Test {
 protected:
  std::filesystem::path UserPath() const { return dir_ / "USER44.DAT"; }
  std::filesystem::path WorkPath() const { return dir_ / "OLD44.DAT"; }
  void PutUsers(const std::string& bytes) const { e2e::WriteFile(UserPath(), bytes); }

  e2e::RunResult Pack(const std::vector<std::string>& options = {}) const {
    std::vector<std::string> args = {dir_.PathParameter(), "U"};
    args.insert(args.end(), options.begin(), options.end());
    return e2e::RunKestrum(args);
  }

  // A finished pack: exit code 0, nothing on the screen, the packed user
  // file as the only file left.
  void ExpectPacked(const e2e::RunResult& run, const std::string& expected) const {
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(run.Output, "");
    EXPECT_EQ(dir_.Names(), (Names{"USER44.DAT"}));
    EXPECT_FILE_BYTES(UserPath(), expected);
  }

  // A run stopped by the run-time error report for code.
  static void ExpectStopped(const e2e::RunResult& run, int code) {
    EXPECT_EQ(run.ExitCode, code) << run.Output;
    EXPECT_TRUE(e2e::IsRunTimeReport(run.Output, code)) << run.Output;
    // One line says why, then the report.
    EXPECT_EQ(run.Output.find("Runtime error"), run.Output.find("\r\n") + 2)
        << "one line of why, then the report: " << run.Output;
  }

  e2e::ScratchDir dir_;
};

// --- Who survives ---

TEST_F(PackUsers, KeepsLiveRecentUsersAndDropsDeletedAndExpiredOnes) {
  const std::string today = e2e::DateFromToday(0);
  const std::string atCutoff = e2e::DateFromToday(-3);
  const std::string beforeCutoff = e2e::DateFromToday(-4);
  const std::string deletedNeverCalled = User("DELETED NEVER", "D", "00-00-00");
  const std::string neverCalled = User("NEVER CALLED", "", "00-00-00");
  const std::string lastAtCutoff = User("AT CUTOFF", "", atCutoff);
  const std::string lastBeforeCutoff = User("BEFORE CUTOFF", "", beforeCutoff);
  const std::string lowerD = User("LOWER D", "d", today);
  const std::string blank = User("BLANK STATUS", " ", today);
  const std::string empty = User("EMPTY STATUS", "", today);
  const std::string deletedToday = User("DELETED TODAY", "D", today);
  PutUsers(UserFile("8", {deletedNeverCalled, neverCalled, lastAtCutoff, lastBeforeCutoff, lowerD, blank, empty,
                          deletedToday}));

  // The cutoff is today minus 3 days.
  ExpectPacked(Pack({"D:3"}), PackedFile({neverCalled, lastAtCutoff, lowerD, blank, empty}));
}

TEST_F(PackUsers, UserWhoNeverCalledIsKeptWhateverTheCutoff) {
  const std::string neverCalled = User("NEVER CALLED", "", "00-00-00");
  const std::string yesterday = User("CALLED YESTERDAY", "", e2e::DateFromToday(-1));
  PutUsers(UserFile("2", {neverCalled, yesterday}));

  // The latest cutoff there is: today (a count below 0 stops the run). The
  // one dated user expires, which --expire-all lets go.
  ExpectPacked(Pack({"D:0", "--expire-all"}), PackedFile({neverCalled}));
}

TEST_F(PackUsers, DefaultCutoffIsThirtyDaysAgo) {
  const std::string thirtyAgo = User("THIRTY", "", e2e::DateFromToday(-30));
  const std::string thirtyOneAgo = User("THIRTY ONE", "", e2e::DateFromToday(-31));
  PutUsers(UserFile("2", {thirtyAgo, thirtyOneAgo}));

  ExpectPacked(Pack(), PackedFile({thirtyAgo}));
}

TEST_F(PackUsers, SurvivorsAreRenumberedInTheirOldOrder) {
  const std::string today = e2e::DateFromToday(0);
  const std::string first = e2e::Record(UserSize, {{1, "FIRST"}, {123, today}, {139, "17"}, {162, "one"}});
  const std::string second = User("SECOND", "D", today);
  const std::string third = e2e::Record(UserSize, {{1, "THIRD"}, {21, "PASSWORD"}, {123, today}, {139, "5"}});
  const std::string fourth = User("FOURTH", "", "01-01-20");
  const std::string fifth = e2e::Record(UserSize, {{1, "FIFTH"}, {52, "SOMEWHERE"}, {123, today}, {162, "Z"}});
  PutUsers(UserFile("5", {first, second, third, fourth, fifth}));

  ExpectPacked(Pack(), PackedFile({first, third, fifth}));
}

TEST_F(PackUsers, TextAtTheEndOfAFieldMovesToItsFirstColumn) {
  const std::string today = e2e::DateFromToday(0);
  // Zero bytes in front of a text are dropped like any other zero byte.
  PutUsers(UserFile("1", {e2e::Record(UserSize, {{20, "N"}, {123, today}, {143, "7"}, {191, "Z"}})}));

  ExpectPacked(Pack(), PackedFile({e2e::Record(UserSize, {{1, "N"}, {123, today}, {139, "7"}, {162, "Z"}})}));
}

TEST_F(PackUsers, OnlyTheCountedUsersAreRead) {
  const std::string today = e2e::DateFromToday(0);
  const std::string first = User("FIRST", "", today);
  const std::string second = User("SECOND", "", today);
  const std::string beyondCount = User("BEYOND COUNT", "", today);
  PutUsers(UserFile("2", {first, second, beyondCount}) + "trailing bytes");

  ExpectPacked(Pack(), PackedFile({first, second}));
}

TEST_F(PackUsers, CountTextIsReadByTheNumberSyntax) {
  const std::string today = e2e::DateFromToday(0);
  const std::string first = User("FIRST", "", today);
  const std::string second = User("SECOND", "", today);
  // A leading blank is part of the syntax; zero bytes inside the count go.
  PutUsers(UserFile(" 1", {first, second}));
  ExpectPacked(Pack(), PackedFile({first}));

  PutUsers(UserFile(std::string("\0" "2", 2), {first, second}));
  ExpectPacked(Pack(), PackedFile({first, second}));
}

TEST_F(PackUsers, NobodyLeftGivesTheSixByteCountRecord) {
  const std::string today = e2e::DateFromToday(0);
  struct Case {
    const char* Name;
    std::string Bytes;
  };
  const std::vector<Case> cases = {
      {"count 0 over users", UserFile("0", {User("A", "", today), User("B", "", today)})},
      {"count 0, no users", UserFile("0", {})},
      {"negative count, no whole user", UserFile("-3", {}) + std::string(100, 'x')},
      {"count past 32767, no whole user", UserFile("99999", {})},
      {"count 1A, no whole user", UserFile("1A", {}) + std::string(100, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    PutUsers(c.Bytes);
    ExpectPacked(Pack(), EmptyPackedFile);
  }
  // Everyone dropped: the one dated user expires, which --expire-all lets go.
  PutUsers(UserFile("3", {User("A", "D", today), User("B", "", "01-01-20"), User("C", "D", "00-00-00")}));
  ExpectPacked(Pack({"--expire-all"}), EmptyPackedFile);
}

TEST_F(PackUsers, WritingNormalisesEachRecord) {
  const std::string today = e2e::DateFromToday(0);
  // Zero bytes before and inside field texts, trailing blanks, and non-zero
  // bytes in the columns no field covers.
  std::string messy = e2e::Record(UserSize, {{1, std::string("\0A\0B", 4)},
                                             {21, "PW  "},
                                             {52, std::string("CI\0TY", 5)},
                                             {123, today},
                                             {139, std::string("\0" "42", 3)},
                                             {162, std::string(30, '#')},
                                             {192, std::string(64, '\x7f')}});
  const std::string clean = e2e::Record(
      UserSize, {{1, "AB"}, {21, "PW  "}, {52, "CITY"}, {123, today}, {139, "42"}, {162, std::string(30, '#')}});
  // A user already in the written form passes byte for byte.
  const std::string tidy = e2e::Record(UserSize, {{1, "TIDY"}, {122, "d"}, {123, today}, {156, "\xff\x01"}});
  PutUsers(UserFile("2", {messy, tidy}));

  ExpectPacked(Pack(), PackedFile({clean, tidy}));
}

// A user goes out as it came in only where writing its fields back gives
// the same bytes; any other is written as its fields' texts give it. Each
// case holds one user in a form the board does not write, or at the edge of
// that form, between two users that are in it; the count is read by the
// number syntax, blanks in front included.
TEST_F(PackUsers, EachUserIsWrittenAsItsFieldsGiveIt) {
  const std::string today = e2e::DateFromToday(0);
  using Columns = std::vector<std::pair<int, std::string>>;
  struct Case {
    const char* Name;
    Columns Old;
    Columns Written;  // empty: the user is dropped
  };
  const std::vector<Case> cases = {
      {"zero bytes before the name", {{1, std::string("\0\0NAME", 6)}, {123, today}}, {{1, "NAME"}, {123, today}}},
      {"a zero byte inside the password", {{1, "N"}, {21, std::string("PA\0SS", 5)}, {123, today}},
       {{1, "N"}, {21, "PASS"}, {123, today}}},
      {"zero bytes before and inside the last-read number",
       {{1, "N"}, {123, today}, {139, std::string("\0" "4\0" "2", 4)}}, {{1, "N"}, {123, today}, {139, "42"}}},
      {"a zero byte inside the last field, text in its last column",
       {{1, "N"}, {123, today}, {162, std::string("AB\0", 3) + std::string(27, 'Z')}},
       {{1, "N"}, {123, today}, {162, "AB" + std::string(27, 'Z')}}},
      {"the last column of a field zero, the next field's first not",
       {{1, std::string(19, 'A')}, {21, "P"}, {123, today}}, {{1, std::string(19, 'A')}, {21, "P"}, {123, today}}},
      {"every field full to its last column",
       {{1, std::string(121, 'F')}, {122, "d"}, {123, today}, {131, std::string(61, 'G')}},
       {{1, std::string(121, 'F')}, {122, "d"}, {123, today}, {131, std::string(61, 'G')}}},
      {"blanks and bytes above 127", {{1, " \xff\x80 "}, {123, today}, {156, "\x01\xfe"}},
       {{1, " \xff\x80 "}, {123, today}, {156, "\x01\xfe"}}},
      {"columns 192 to 255 hold bytes", {{1, "N"}, {123, today}, {192, std::string(64, 'j')}},
       {{1, "N"}, {123, today}}},
      {"only column 192 holds a byte", {{1, "N"}, {123, today}, {192, "j"}}, {{1, "N"}, {123, today}}},
      {"only column 255 holds a byte", {{1, "N"}, {123, today}, {255, "j"}}, {{1, "N"}, {123, today}}},
      {"a zero byte inside the last-call date: seven characters, long past",
       {{1, "N"}, {123, today.substr(0, 3) + std::string(1, '\0') + today.substr(3, 4)}}, {}},
      {"a zero byte in front of a never-called date cut to seven", {{1, "N"}, {123, std::string("\0" "00-00-0", 8)}},
       {}},
  };
  const std::string before = User("BEFORE", "", today);
  const std::string after = User("AFTER", "", "00-00-00");
  const std::vector<std::string> countTexts = {"3", " 3", "  3", std::string("\0" "3", 2)};
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string& countText = countTexts[i % countTexts.size()];
    SCOPED_TRACE(std::string(c.Name) + ", count " + testing::PrintToString(countText));
    PutUsers(UserFile(countText, {before, e2e::Record(UserSize, c.Old), after}));
    ExpectPacked(Pack(), c.Written.empty() ? PackedFile({before, after})
                                           : PackedFile({before, e2e::Record(UserSize, c.Written), after}));
  }
}

// Users that go out as read and users that are rewritten, mixed through a
// file far longer than the users that go across in one transfer, with
// dropped users among them: every survivor lands at its place.
TEST_F(PackUsers, RewrittenAndCopiedUsersMixOverAWholeFile) {
  const std::string today = e2e::DateFromToday(0);
  std::vector<std::string> users, kept;
  for (int i = 1; i <= 200; ++i) {
    const std::string name = "USER " + std::to_string(i);
    const bool deleted = i % 7 == 0;
    std::vector<std::pair<int, std::string>> old = {{123, today}, {139, std::to_string(i)}};
    old.emplace_back(1, i % 5 == 0 ? std::string(1, '\0') + name : name);  // a zero byte in front
    if (i % 11 == 0) old.emplace_back(200, "stray");                         // a column of no field
    if (deleted) old.emplace_back(122, "D");
    users.push_back(e2e::Record(UserSize, old));
    if (!deleted) kept.push_back(e2e::Record(UserSize, {{1, name}, {123, today}, {139, std::to_string(i)}}));
  }
  PutUsers(UserFile("200", users));

  ExpectPacked(Pack(), PackedFile(kept));
}

TEST_F(PackUsers, PacksManyUsers) {
  // The largest count a user file can hold.
  const int count = 32767;
  const std::string today = e2e::DateFromToday(0);
  std::vector<std::string> users;
  std::vector<std::string> kept;
  users.reserve(count);
  for (int i = 1; i <= count; ++i) {
    users.push_back(User("USER " + std::to_string(i), i % 3 == 0 ? "D" : "", today));
    if (i % 3 != 0) kept.push_back(users.back());
  }
  PutUsers(UserFile(std::to_string(count), users));

  ExpectPacked(Pack(), PackedFile(kept));
}

// --- Data directory ---

TEST_F(PackUsers, DataPathSpeltInAnotherCaseFindsTheUserFile) {
  const std::string today = e2e::DateFromToday(0);
  std::filesystem::create_directory(dir_ / "BbsData");
  const std::string kept = User("KEPT", "", today);
  e2e::WriteFile(dir_ / "BbsData" / "user44.dat", UserFile("2", {User("GONE", "D", today), kept}));

  const e2e::RunResult run =
      e2e::RunKestrum({"P" + dir_.Path().string() + "/BBSDATA/", "U"});

  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_EQ(run.Output, "");
  EXPECT_EQ(dir_.Names(), (Names{"BbsData"}));
  // The new file replaces the old one and takes the name as the job spells
  // it: never two spellings side by side.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir_ / "BbsData"))
    left.push_back(entry.path().filename().string());
#ifdef _WIN32
  // Wine carries out a rename that changes only the case as no change at
  // all, so there the name may keep the old spelling; one file it is.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0] == "USER44.DAT" || left[0] == "user44.dat") << left[0];
#else
  EXPECT_EQ(left, (Names{"USER44.DAT"}));
#endif
  EXPECT_FILE_BYTES(dir_ / "BbsData" / "USER44.DAT", PackedFile({kept}));
}

TEST_F(PackUsers, RunsInTheCurrentDirectoryWithoutAPath) {
  const std::string kept = User("KEPT", "", e2e::DateFromToday(0));
  PutUsers(UserFile("2", {kept, User("GONE", "D", "00-00-00")}));

  const e2e::RunResult run = e2e::RunKestrum({"U"}, {}, dir_.Path());

  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_EQ(dir_.Names(), (Names{"USER44.DAT"}));
  EXPECT_FILE_BYTES(UserPath(), PackedFile({kept}));
}

// --- Failures ---

TEST_F(PackUsers, NoUserFileAtAllStopsWith103AndMakesNothing) {
  ExpectStopped(Pack(), 103);
  EXPECT_EQ(dir_.Names(), Names{});
}

TEST_F(PackUsers, MissingDataDirectoryStopsWith103AndMakesNothing) {
  ExpectStopped(e2e::RunKestrum({"P" + dir_.Path().string() + "/NOSUCH/", "U"}), 103);
  EXPECT_EQ(dir_.Names(), Names{});
}

// An older version's work file with no user file beside it may be the only
// copy of the users: the run stops with 2 and makes nothing.
TEST_F(PackUsers, NoUserFileButAnOlderVersionsWorkFileStopsWith2) {
  const std::string old = UserFile("1", {User("OLD", "", e2e::DateFromToday(0))});
  e2e::WriteFile(WorkPath(), old);

  const e2e::RunResult run = Pack();

  ExpectStopped(run, 2);
  EXPECT_EQ(dir_.Names(), (Names{"OLD44.DAT"}));
  EXPECT_FILE_BYTES(WorkPath(), old);
}

// Every user is read, and every day number taken, before the user file is
// moved: whatever would stop the pack partway stops the run with USER44.DAT
// in place and nothing changed.
TEST_F(PackUsers, DamageFoundBeforeTheMoveStopsWithTheFileInPlace) {
  const std::string today = e2e::DateFromToday(0);
  const std::string kept = User("KEPT", "", today);
  const std::string dropped = User("DROPPED", "D", today);
  const std::string alsoKept = User("ALSO KEPT", "", "00-00-00");
  const std::string thirteen = User("MONTH 13", "", "13-01-95");  // a month of 13 still counts
  const std::string badDeleted = User("BAD MONTH", "D", "14-01-95");
  struct Case {
    const char* Name;
    std::string Old;
    int Code;
  };
  const std::vector<Case> cases = {
      {"empty file", "", 100},
      {"one byte", "1", 100},
      {"five bytes", std::string("12\0\0\0", 5), 100},
      {"count text cut short", "1A", 100},
      {"count beyond the end", UserFile("4", {kept, dropped, alsoKept}), 100},
      {"last record cut short", UserFile("4", {kept, dropped, alsoKept}) + alsoKept.substr(0, 254), 100},
      {"month 14 of a deleted user", UserFile("4", {kept, thirteen, badDeleted, kept}), 201},
      {"month 14 after the count's last user is never read",
       UserFile("2", {kept, thirteen}) + badDeleted, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove(UserPath());
    std::filesystem::remove(WorkPath());
    PutUsers(c.Old);
    if (c.Code == 0) {
      ExpectPacked(Pack(), PackedFile({kept, thirteen}));
      continue;
    }

    ExpectStopped(Pack(), c.Code);

    EXPECT_EQ(dir_.Names(), (Names{"USER44.DAT"}));
    EXPECT_FILE_BYTES(UserPath(), c.Old);
  }
}

TEST_F(PackUsers, ExistingWorkFileStopsWith5AndTouchesNothing) {
  const std::string today = e2e::DateFromToday(0);
  const std::string users = UserFile("2", {User("A", "", today), User("B", "D", today)});
  const std::string leftBehind = UserFile("1", {User("FROM AN EARLIER RUN", "", today)});
  for (const std::string workName : {"OLD44.DAT", "old44.dat", "Old44.Dat"}) {
    SCOPED_TRACE(workName);
    e2e::ScratchDir dir;
    e2e::WriteFile(dir / "USER44.DAT", users);
    e2e::WriteFile(dir / workName, leftBehind);

    const e2e::RunResult run = e2e::RunKestrum({dir.PathParameter(), "U"});

    // One line says why (the older version's work file named as this
    // version spells it), then the report.
    const std::string line =
        "OLD44.DAT is an older version's work file and may hold the only whole copy of a file (see the README's "
        "recovery): nothing was changed\r\n";
    EXPECT_EQ(run.ExitCode, 5) << run.Output;
    EXPECT_EQ(run.Output.substr(0, line.size()), line);
    EXPECT_TRUE(e2e::IsRunTimeReport(run.Output.substr(std::min(line.size(), run.Output.size())), 5)) << run.Output;
    Names expected = {"USER44.DAT", workName};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.Names(), expected);
    EXPECT_FILE_BYTES(dir / "USER44.DAT", users);
    EXPECT_FILE_BYTES(dir / workName, leftBehind);
  }
}

TEST_F(PackUsers, CountWithoutANumberOrOutsideZeroTo32767OverUsersStopsWith106) {
  const std::string today = e2e::DateFromToday(0);
  const std::string users = UserFile("", {User("A", "", today), User("B", "", today)}).substr(UserSize);
  // A number below 0 or above 32767, read before any cut to 16 bits, is no
  // count either: a cut would empty the file (99999, -1) or keep its first
  // users only (65541 reads as 5).
  const std::vector<std::string> countTexts = {"",     std::string(6, '\0'), "12 ",   "1A",    "-",      " ",
                                               "x1",   "-1",                 "-3",    "32768", "65541",  "70000",
                                               "99999", "$10005",            "-$FFFB"};
  for (const std::string& countText : countTexts) {
    SCOPED_TRACE("count text '" + countText + "'");
    const std::string old = e2e::CountRecord(UserSize, countText) + users;
    PutUsers(old);

    ExpectStopped(Pack(), 106);

    EXPECT_EQ(dir_.Names(), (Names{"USER44.DAT"}));
    EXPECT_FILE_BYTES(UserPath(), old);
  }
}

// Every spelling of a number from 0 to 32767 keeps its meaning.
TEST_F(PackUsers, CountSpellingsInRangeAreObeyed) {
  const std::string today = e2e::DateFromToday(0);
  std::vector<std::string> eight;
  for (int i = 1; i <= 8; ++i) eight.push_back(User("USER " + std::to_string(i), "", today));
  const std::string users = UserFile("8", eight).substr(UserSize);
  struct Case {
    std::string Text;
    size_t Kept;
  };
  const std::vector<Case> cases = {{"-0", 0}, {"+7", 7}, {"$7", 7}, {"00005", 5}, {"+0008", 8}, {" 3", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE("count text '" + c.Text + "'");
    PutUsers(e2e::CountRecord(UserSize, c.Text) + users);
    const std::vector<std::string> kept(eight.begin(), eight.begin() + static_cast<long>(c.Kept));
    ExpectPacked(Pack(), kept.empty() ? EmptyPackedFile : PackedFile(kept));
  }
}

TEST_F(PackUsers, CountGuardNeedsOneWholeUser) {
  // Record 0 and all but one byte of a user: the count reads as 0 and the
  // pack leaves nobody, as it would without the guard.
  PutUsers(UserFile("1A", {}) + std::string(UserSize - 1, 'u'));
  ExpectPacked(Pack(), EmptyPackedFile);

  // One byte more and the user is whole: the guard stops the run.
  const std::string whole = UserFile("1A", {}) + std::string(UserSize, 'u');
  PutUsers(whole);
  ExpectStopped(Pack(), 106);
  EXPECT_EQ(dir_.Names(), (Names{"USER44.DAT"}));
  EXPECT_FILE_BYTES(UserPath(), whole);
}

}  // namespace

namespace {

// --- Every dated user would expire ---

// The table of dates against today (D:30): a live user is dated unless the
// last call is "00-00-00" or its year 80-99; deleted users count for nothing.
TEST_F(PackUsers, EveryDatedUserExpiringStopsWith65) {
  const std::string today = e2e::DateFromToday(0);
  const std::string old = e2e::DateFromToday(-40);
  const std::string older = e2e::DateFromToday(-400);
  const std::string recent = e2e::DateFromToday(-2);
  struct Row {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Users;  // status, last call
    int Code;
    std::string Newest;  // the newest dated last call, where the run stops
    int Dated = 0;
    int Left = 0;  // the users --expire-all keeps
  } rows[] = {
      {"every dated user old", {{"", old}, {"", older}, {"D", recent}}, 65, old, 2, 0},
      {"every dated user old beside 00-00-00", {{"", older}, {"", "00-00-00"}, {"", old}}, 65, old, 2, 1},
      {"all but one old", {{"", old}, {"", older}, {"", recent}}, 0, ""},
      {"none old", {{"", recent}, {"", today}}, 0, ""},
      {"00-00-00 only", {{"", "00-00-00"}, {"D", old}}, 0, ""},
      {"years 80-99 only", {{"", "01-01-80"}, {"", "12-31-99"}, {"D", old}}, 0, ""},
      {"a lower-case d is live", {{"d", old}}, 65, old, 1, 0},
      {"nobody at all", {}, 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    std::vector<std::string> users;
    for (const auto& [status, date] : row.Users) users.push_back(User("U" + std::to_string(users.size()), status, date));
    PutUsers(UserFile(std::to_string(users.size()), users));
    const std::map<std::string, std::string> before = e2e::TreeOf(dir_.Path());
    const e2e::RunResult run = Pack({"D:30"});
    if (row.Code == 0) {
      EXPECT_EQ(run.ExitCode, 0) << run.Output;
      continue;
    }
    ExpectStopped(run, 65);
    EXPECT_EQ(run.Output.substr(0, run.Output.find("\r\n")),
              "USER44.DAT holds " + std::to_string(row.Dated) + " dated users and every one would expire: " +
                  "the newest last call is " + row.Newest + " and today is " + today +
                  " - is the clock right? nothing was changed");
    EXPECT_TRUE(e2e::TreeOf(dir_.Path()) == before);
    // kestrum-check says the same line in its report.
    const e2e::RunResult check = e2e::RunKestrumCheck({dir_.PathParameter(), "U", "D:30", "--json"});
    EXPECT_EQ(check.ExitCode, 65);
    const auto document = nlohmann::json::parse(check.Output);
    EXPECT_EQ(document["jobs"][0]["error"]["cause"], "every-record-would-expire");
    EXPECT_EQ(document["jobs"][0]["error"]["why"], run.Output.substr(0, run.Output.find("\r\n")));
    // --expire-all packs them as the rules say.
    const e2e::RunResult all = Pack({"D:30", "--expire-all"});
    EXPECT_EQ(all.ExitCode, 0) << all.Output;
    EXPECT_EQ(e2e::ReadFile(UserPath()).substr(0, 1), std::to_string(row.Left));
  }
}

}  // namespace
