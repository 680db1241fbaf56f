// The directory index on its own: lookups by folded name with ambiguity
// counts, wildcard searches, and what happens at the edges of its room.
#include "platform/directory_index.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

class DirectoryIndexTest : public testing::Test {
 protected:
  void SetUp() override { SetIndexRoom(IndexEntryRoom, IndexNameRoom); }
  void TearDown() override { SetIndexRoom(IndexEntryRoom, IndexNameRoom); }
};

// Reads a directory into the index; -1 when it did not fit.
int Index(const std::string& key, const std::vector<std::string>& names) {
  if (!BeginIndexedDirectory(key)) return -1;
  for (const std::string& name : names) {
    if (!AddIndexedName(name)) {
      AbandonIndexedDirectory();
      return -1;
    }
  }
  return EndIndexedDirectory();
}

int Matches(int directory, const std::string& name, std::string* spelling = nullptr) {
  std::string_view found;
  int count = CountIndexedMatches(directory, name, &found);
  if (spelling != nullptr && count > 0) *spelling = found;
  return count;
}

std::string NumberedName(const char* format, int i) {
  char name[32];
  std::snprintf(name, sizeof name, format, i);
  return name;
}

TEST_F(DirectoryIndexTest, NamesAreFoundWithoutRegardToCaseAndCounted) {
  const int dir = Index("/data", {"user44.dat", "README.TXT", "Game.Zip", "DUP", "dup", "Dup", ".hidden", "sub",
                                  "\xe9t\xe9", "\xc9T\xc9"});
  ASSERT_GE(dir, 0);
  struct Case {
    const char* Name;
    int Count;
    const char* Spelling;
  } cases[] = {
      {"USER44.DAT", 1, "user44.dat"}, {"readme.txt", 1, "README.TXT"}, {"gAME.zIP", 1, "Game.Zip"},
      {"dup", 3, "DUP"},  // ambiguous: every match counts, the first is reported
      {".HIDDEN", 1, ".hidden"},       {"SUB", 1, "sub"},
      {"MISSING", 0, ""},              {"USER44.DA", 0, ""},  // whole names only
      {"USER44.DATX", 0, ""},          {"\xc9t\xe9", 0, ""},  // only ASCII letters fold
      {"\xe9t\xe9", 1, "\xe9t\xe9"},   {"*", 0, ""},          // no wildcards in a lookup
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string spelling;
    EXPECT_EQ(Matches(dir, c.Name, &spelling), c.Count);
    if (c.Count > 0) {
      EXPECT_EQ(spelling, c.Spelling);
    }
  }
}

TEST_F(DirectoryIndexTest, WildcardSearchesFollowTheMatchRules) {
  const int dir = Index("/files", {"game.zip", "README", ".profile"});
  const int empty = Index("/empty", {});
  ASSERT_GE(dir, 0);
  ASSERT_GE(empty, 0);
  struct Case {
    const char* Pattern;
    bool Found;
  } cases[] = {
      {"*", true},         {"*.ZIP", true},   {"G?ME.*", true}, {"GAME.ZIP", true}, {"game.zi?", true},
      {"*.EXE", false},    {"GAME.ZIP?", false}, {"?", false},   {"READ*ME", true},  {".*", true},
      {"*.PROFILE", true}, {"GAME", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Pattern);
    EXPECT_EQ(AnyIndexedMatch(dir, c.Pattern), c.Found);
    EXPECT_FALSE(AnyIndexedMatch(empty, c.Pattern));
  }
}

TEST_F(DirectoryIndexTest, DirectoriesAreHeldByTheirExactKey) {
  const int a = Index("/a", {"one"});
  const int b = Index("/b", {"two"});
  EXPECT_EQ(FindIndexedDirectory("/a"), a);
  EXPECT_EQ(FindIndexedDirectory("/b"), b);
  EXPECT_EQ(FindIndexedDirectory("/A"), -1);  // keys are host paths: exact
  EXPECT_EQ(FindIndexedDirectory("/c"), -1);
  EXPECT_EQ(Matches(a, "ONE"), 1);
  EXPECT_EQ(Matches(a, "TWO"), 0);
  EXPECT_EQ(Matches(b, "TWO"), 1);
  // An abandoned read leaves nothing behind, and what was held stays.
  ASSERT_TRUE(BeginIndexedDirectory("/c"));
  ASSERT_TRUE(AddIndexedName("three"));
  AbandonIndexedDirectory();
  EXPECT_EQ(FindIndexedDirectory("/c"), -1);
  EXPECT_EQ(Matches(FindIndexedDirectory("/b"), "two"), 1);
  ForgetIndexedDirectories();
  EXPECT_EQ(FindIndexedDirectory("/a"), -1);
  EXPECT_EQ(FindIndexedDirectory("/b"), -1);
}

// The full room holds exactly IndexEntryRoom entries; one more and the
// directory is not indexed, is remembered as too large, and has pushed out
// what was held.
TEST_F(DirectoryIndexTest, FullRoomHoldsItsEntriesAndNoMore) {
  std::vector<std::string> names;
  for (int i = 0; i < IndexEntryRoom; ++i) names.push_back(NumberedName("f%07d.zip", i));
  const int full = Index("/full", names);
  ASSERT_GE(full, 0);
  for (int i : {0, 1, 4095, 20000, IndexEntryRoom - 1}) EXPECT_EQ(Matches(full, NumberedName("F%07d.ZIP", i)), 1);
  EXPECT_EQ(Matches(full, NumberedName("F%07d.ZIP", IndexEntryRoom)), 0);
  EXPECT_TRUE(AnyIndexedMatch(full, "F0032767.*"));
  EXPECT_FALSE(AnyIndexedMatch(full, "F0032768.*"));

  ForgetIndexedDirectories();
  ASSERT_GE(Index("/small", {"a"}), 0);
  names.push_back(NumberedName("f%07d.zip", IndexEntryRoom));
  EXPECT_EQ(Index("/past", names), -1);
  EXPECT_TRUE(IsDirectoryTooLarge("/past"));
  EXPECT_FALSE(BeginIndexedDirectory("/past"));
  EXPECT_FALSE(IsDirectoryTooLarge("/small"));
  EXPECT_EQ(FindIndexedDirectory("/small"), -1);
  // The index goes on working for directories that fit.
  const int after = Index("/after", {"B"});
  ASSERT_GE(after, 0);
  EXPECT_EQ(Matches(after, "b"), 1);
  ForgetIndexedDirectories();
  EXPECT_FALSE(IsDirectoryTooLarge("/past"));
}

// With a narrow room: a directory that does not fit beside the others pushes
// them out and is held itself, its names moved intact; one that fits nowhere
// is not held; the name bytes are a limit of their own.
TEST_F(DirectoryIndexTest, NarrowRoomPushesOutOthersBeforeGivingUp) {
  SetIndexRoom(4, 64);
  const int a = Index("/a", {"A1", "a2"});
  const int b = Index("/b", {"B1"});
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  const int c = Index("/c", {"C1", "c2", "C3"});  // 3 + 3 entries > 4
  ASSERT_GE(c, 0);
  EXPECT_EQ(FindIndexedDirectory("/a"), -1);
  EXPECT_EQ(FindIndexedDirectory("/b"), -1);
  std::string spelling;
  EXPECT_EQ(Matches(FindIndexedDirectory("/c"), "C2", &spelling), 1);
  EXPECT_EQ(spelling, "c2");
  EXPECT_EQ(Matches(FindIndexedDirectory("/c"), "c3", &spelling), 1);
  EXPECT_EQ(spelling, "C3");

  EXPECT_EQ(Index("/d", {"1", "2", "3", "4", "5"}), -1);
  EXPECT_TRUE(IsDirectoryTooLarge("/d"));

  SetIndexRoom(100, 20);  // names: key (2) + 1 + 16 fits, another 1 + 1 does not
  EXPECT_GE(Index("/e", {"abcdefghijklmnop"}), 0);
  EXPECT_EQ(Index("/f", {"abcdefghijklmnop", "x"}), -1);
  EXPECT_TRUE(IsDirectoryTooLarge("/f"));
}

TEST_F(DirectoryIndexTest, MoreDirectoriesThanTheTableHoldsStartItAfresh) {
  for (int i = 0; i < IndexDirectoryRoom; ++i) ASSERT_EQ(Index(NumberedName("/d%d", i), {"x"}), i);
  EXPECT_EQ(Index("/one-more", {"y"}), 0);
  EXPECT_EQ(FindIndexedDirectory("/d0"), -1);
  EXPECT_EQ(Matches(FindIndexedDirectory("/one-more"), "Y"), 1);
}

}  // namespace
