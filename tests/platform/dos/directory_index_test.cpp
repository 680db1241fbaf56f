// The directory index on its own: lookups by folded name with ambiguity
// counts, wildcard searches, and what happens at the edges of its room.
#include "platform/dos/directory_index.h"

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

// The full room holds exactly IndexEntryRoom entries; a directory of one
// more is left out, and what was held stays.
TEST_F(DirectoryIndexTest, FullRoomHoldsItsEntriesAndNoMore) {
  std::vector<std::string> names;
  for (int i = 0; i < IndexEntryRoom; ++i) names.push_back(NumberedName("f%07d.zip", i));
  const int full = Index("/full", names);
  ASSERT_GE(full, 0);
  for (int i : {0, 1, 4095, 20000, IndexEntryRoom - 1}) EXPECT_EQ(Matches(full, NumberedName("F%07d.ZIP", i)), 1);
  EXPECT_EQ(Matches(full, NumberedName("F%07d.ZIP", IndexEntryRoom)), 0);
  EXPECT_TRUE(AnyIndexedMatch(full, "F0032767.*"));
  EXPECT_FALSE(AnyIndexedMatch(full, "F0032768.*"));
  EXPECT_EQ(Index("/more", {"x"}), -1);  // the room is full
  EXPECT_TRUE(IsDirectoryLeftOut("/more"));

  ForgetIndexedDirectories();
  EXPECT_FALSE(IsDirectoryLeftOut("/more"));
  const int small = Index("/small", {"a"});
  ASSERT_GE(small, 0);
  names.push_back(NumberedName("f%07d.zip", IndexEntryRoom));
  EXPECT_EQ(Index("/past", names), -1);
  EXPECT_TRUE(IsDirectoryLeftOut("/past"));
  EXPECT_FALSE(BeginIndexedDirectory("/past"));
  EXPECT_FALSE(IsDirectoryLeftOut("/small"));
  EXPECT_EQ(FindIndexedDirectory("/small"), small);
  EXPECT_EQ(Matches(small, "A"), 1);
  // The room the left-out directory took while it was read is free again.
  const int after = Index("/after", {"B"});
  ASSERT_GE(after, 0);
  EXPECT_EQ(Matches(after, "b"), 1);
  EXPECT_EQ(Matches(small, "a"), 1);
}

// With a narrow room: directories are held in the order they are read; one
// that does not fit in the room left is left out and changes nothing held;
// the name bytes are a limit of their own.
TEST_F(DirectoryIndexTest, NarrowRoomKeepsWhatItHolds) {
  SetIndexRoom(4, 64);
  const int a = Index("/a", {"A1", "a2"});
  const int b = Index("/b", {"B1"});
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_EQ(Index("/c", {"C1", "c2"}), -1);  // 3 + 2 entries > 4
  EXPECT_TRUE(IsDirectoryLeftOut("/c"));
  EXPECT_EQ(Index("/d", {"D1"}), 2);  // one entry still fits: the third held
  std::string spelling;
  EXPECT_EQ(Matches(a, "A2", &spelling), 1);
  EXPECT_EQ(spelling, "a2");
  EXPECT_EQ(Matches(b, "b1", &spelling), 1);
  EXPECT_EQ(spelling, "B1");
  EXPECT_EQ(Matches(FindIndexedDirectory("/d"), "d1"), 1);
  EXPECT_EQ(FindIndexedDirectory("/c"), -1);

  SetIndexRoom(100, 20);  // names: key (2) + 1 + 16 fits, another 1 + 1 does not
  EXPECT_GE(Index("/e", {"abcdefghijklmnop"}), 0);
  EXPECT_EQ(Index("/f", {"x"}), -1);
  EXPECT_TRUE(IsDirectoryLeftOut("/f"));
  EXPECT_EQ(Matches(FindIndexedDirectory("/e"), "ABCDEFGHIJKLMNOP"), 1);
}

TEST_F(DirectoryIndexTest, DirectoriesPastTheTableAreLeftOut) {
  for (int i = 0; i < IndexDirectoryRoom; ++i) ASSERT_EQ(Index(NumberedName("/d%d", i), {"x"}), i);
  EXPECT_EQ(Index("/one-more", {"y"}), -1);
  EXPECT_TRUE(IsDirectoryLeftOut("/one-more"));
  EXPECT_EQ(Matches(FindIndexedDirectory("/d0"), "X"), 1);
  EXPECT_EQ(Matches(FindIndexedDirectory(NumberedName("/d%d", IndexDirectoryRoom - 1)), "X"), 1);
}

}  // namespace
