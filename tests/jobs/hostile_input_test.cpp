// Mistakes and hostile input, on the real binary: for each damaged or
// mistaken data directory and for every job, the run either completes
// exactly as it does on the sound tree or stops with its code and leaves the
// tree as it was (names, bytes, mode and owner). RunKestrum runs kestrum-check
// first on the same command line and holds its prediction against the run.
//
// A row is a tree: how it is spoilt, the environment, and what each job
// does on it. A new kind of damage is one more row; a row that cannot be set
// up on this machine (one that needs another user, say) says so through
// Possible and is passed over with a note.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;

// What one entry of a tree is: enough to tell any change.
struct EntryState {
  bool IsDirectory = false;
  fs::file_type Type = fs::file_type::none;  // as the entry itself is (a link is not followed)
  std::string Bytes;                         // a plain file's bytes, a link's target
  fs::perms Mode = fs::perms::none;
  std::string Owner;
  bool operator==(const EntryState&) const = default;
};

using TreeState = std::map<std::string, EntryState>;

// Every entry below root, by its path relative to root.
TreeState Snapshot(const fs::path& root) {
  TreeState tree;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    EntryState state;
    const fs::file_status status = fs::symlink_status(entry.path());
    state.Type = status.type();
    state.IsDirectory = state.Type == fs::file_type::directory;
    // Only a plain file is read: a FIFO would wait, a link is told by its target.
    if (state.Type == fs::file_type::regular) state.Bytes = e2e::ReadFile(entry.path());
    if (state.Type == fs::file_type::symlink) state.Bytes = fs::read_symlink(entry.path()).string();
    state.Mode = status.permissions();
    state.Owner = e2e::OwnerOf(entry.path());
    tree[entry.path().lexically_relative(root).generic_string()] = state;
  }
  return tree;
}

std::string Describe(const TreeState& tree) {
  std::string out;
  for (const auto& [name, state] : tree)
    out += name + (state.IsDirectory ? "/" : " " + std::to_string(state.Bytes.size())) + "\n";
  return out;
}

std::vector<std::string> NamesOf(const TreeState& tree) {
  std::vector<std::string> names;
  for (const auto& entry : tree) names.push_back(entry.first);
  return names;
}

// A job as the command line names it.
struct Job {
  const char* Name;
  std::vector<std::string> Args;  // after the path parameter
};

const std::vector<Job> Jobs = {
    {"U", {"U"}}, {"M", {"M"}}, {"F", {"F"}}, {"F K", {"F", "K"}}, {"B", {"B"}}, {"D", {"D"}},
};

// What a job does on a row's tree: 0 packs exactly as on the sound tree,
// else the code it stops with, leaving the tree as it was.
using Outcome = std::map<std::string, int>;

constexpr int Packs = 0;

// The tree the rows start from: the sample data directory at data/, a small
// file library at library/ that drive C: stands for, and uploads/ for drive
// D:. Of the entries' files only TETRIS.ZIP is there; the other file areas
// hold a file of no entry each (their files were removed, so F K drops
// their entries: a folder missing or empty would stop it).
struct Tree {
  e2e::ScratchDir Root;
  fs::path Data;
  std::map<std::string, std::string> Env;
};

void WriteSoundTree(Tree& tree, const fs::path& data) {
  tree.Data = data;
  ASSERT_EQ(e2e::WriteSampleDirectory(data), 0);
  fs::create_directories(tree.Root / "library" / "FILES" / "GAMES");
  e2e::WriteFile(tree.Root / "library" / "FILES" / "GAMES" / "TETRIS.ZIP", "PK");
  for (const char* area : {"UTIL", "TEXT"}) {
    fs::create_directories(tree.Root / "library" / "FILES" / area);
    e2e::WriteFile(tree.Root / "library" / "FILES" / area / "README.TXT", "");
  }
  tree.Env["KESTRUM_DRIVE_C"] = (tree.Root / "library").string();
  fs::create_directories(tree.Root / "uploads" / "UPLOADS");
  e2e::WriteFile(tree.Root / "uploads" / "UPLOADS" / "README.TXT", "");  // none of its entries' files
  tree.Env["KESTRUM_DRIVE_D"] = (tree.Root / "uploads").string();
}

// Replaces bytes of a file from offset on.
void Patch(const fs::path& file, size_t offset, const std::string& bytes) {
  std::string content = e2e::ReadFile(file);
  ASSERT_LE(offset + bytes.size(), content.size()) << file;
  content.replace(offset, bytes.size(), bytes);
  e2e::WriteFile(file, content);
}

void Cut(const fs::path& file, size_t keep) { e2e::WriteFile(file, e2e::ReadFile(file).substr(0, keep)); }

// The count text of record 0, padded with zero bytes to its columns.
std::string CountText(const std::string& text, size_t columns) { return text + std::string(columns - text.size(), '\0'); }

// On Windows a drive letter that no variable maps is the Windows drive itself,
// so an unset KESTRUM_DRIVE_C is no mistake there.
bool UnmappedDriveIsAMistake() {
#ifdef _WIN32
  return false;
#else
  return true;
#endif
}

// Standard descriptors can be closed at a program's start on POSIX only.
bool StandardStreamsCanBeClosed() {
#ifdef _WIN32
  return false;
#else
  return true;
#endif
}

struct Row {
  const char* Name;
  // Spoils the sound tree (its data directory may move, its environment change).
  void (*Spoil)(Tree& tree);
  Outcome Jobs;  // jobs not named pack
  bool (*Possible)() = nullptr;
  // Standard descriptors (of 0, 1, 2) closed when the programs start.
  std::vector<int> ClosedStreams = {};
};

// Every job stops: the user job at a month 14, M at a text block past the
// end of MSG44.DAT, F after its first screen text at an entry cut short (F K
// sooner, at an unmapped drive), B at a cut list, D at a count over its doors.
void SpoilForEveryJob(Tree& t) {
  Patch(t.Data / "USER44.DAT", 5 * 255 + 122, "14-01-95");
  const size_t last = e2e::ReadFile(t.Data / "HEADER44.DAT").size() / 140 - 1;
  Patch(t.Data / "HEADER44.DAT", last * 140 + 82, CountText("0", 15) + CountText("2147483647", 15));
  Cut(t.Data / "FILES44.DAT", e2e::ReadFile(t.Data / "FILES44.DAT").size() - 1);
  t.Env["KESTRUM_DRIVE_C"] = "";
  Cut(t.Data / "BLTS44.DAT", e2e::ReadFile(t.Data / "BLTS44.DAT").size() - 30);
  Patch(t.Data / "DOORS44.DAT", 0, CountText("999", 3));
}

// A backup that shares each data file's bytes: a hard link of every data
// file, outside the data directory. Every pack puts a new file in place of
// the old one (M's user file too), so the backup keeps the old bytes.
void LinkEveryReplacedFile(Tree& t) {
  fs::create_directories(t.Root / "backup");
  for (const fs::directory_entry& entry : fs::directory_iterator(t.Data))
    fs::create_hard_link(entry.path(), t.Root / "backup" / entry.path().filename());
}

const std::vector<Row> Rows = {
    {"user count 99999 (cut to 16 bits: -31073)",
     [](Tree& t) { Patch(t.Data / "USER44.DAT", 0, CountText("99999", 6)); },
     {{"U", 106}, {"M", 106}}},
    {"user count -1",
     [](Tree& t) { Patch(t.Data / "USER44.DAT", 0, CountText("-1", 6)); },
     {{"U", 106}, {"M", 106}}},
    {"user count 65541 (cut to 16 bits: 5 of 8 users)",
     [](Tree& t) { Patch(t.Data / "USER44.DAT", 0, CountText("65541", 6)); },
     {{"U", 106}, {"M", 106}}},
    {"user count 70000 (cut to 16 bits: 4464)",
     [](Tree& t) { Patch(t.Data / "USER44.DAT", 0, CountText("70000", 6)); },
     {{"U", 106}, {"M", 106}}},
    {"header count $10003",
     [](Tree& t) { Patch(t.Data / "HEADER44.DAT", 0, CountText("$10003", 6)); },
     {{"M", 106}}},
    {"file database count -2",
     [](Tree& t) { Patch(t.Data / "FILES44.DAT", 0, CountText("-2", 6)); },
     {{"F", 106}, {"F K", 106}}},
    {"door count 999 over 3 doors",
     [](Tree& t) { Patch(t.Data / "DOORS44.DAT", 0, CountText("999", 3)); },
     {{"D", 100}}},
    {"door count -1",
     [](Tree& t) { Patch(t.Data / "DOORS44.DAT", 0, CountText("-1", 3)); },
     {{"D", 106}}},
    {"bulletin list cut inside its last entry",
     [](Tree& t) { Cut(t.Data / "BLTS44.DAT", e2e::ReadFile(t.Data / "BLTS44.DAT").size() - 30); },
     {{"B", 100}}},
    {"user file cut inside its last user",
     [](Tree& t) { Cut(t.Data / "USER44.DAT", e2e::ReadFile(t.Data / "USER44.DAT").size() - 1); },
     {{"U", 100}, {"M", 100}}},
    {"a user's last call in month 14",
     [](Tree& t) { Patch(t.Data / "USER44.DAT", 5 * 255 + 122, "14-01-95"); },
     {{"U", 201}}},
    {"a message block from 0 to 2147483647",
     [](Tree& t) {
       // The last header's block: packing it after the others would take the
       // new text file past 32-bit offsets, but it runs past MSG44.DAT first.
       const size_t last = e2e::ReadFile(t.Data / "HEADER44.DAT").size() / 140 - 1;
       Patch(t.Data / "HEADER44.DAT", last * 140 + 82, CountText("0", 15) + CountText("2147483647", 15));
     },
     {{"M", 100}}},
    {"a message header count larger than the headers present",
     [](Tree& t) {
       const size_t headers = e2e::ReadFile(t.Data / "HEADER44.DAT").size() / 140 - 1;
       Patch(t.Data / "HEADER44.DAT", 0, CountText(std::to_string(headers + 1), 6));
     },
     {{"M", 100}}},
    {"the last message header cut short",
     [](Tree& t) { Cut(t.Data / "HEADER44.DAT", e2e::ReadFile(t.Data / "HEADER44.DAT").size() - 1); },
     {{"M", 100}}},
    {"the last message dated in month 14",
     [](Tree& t) {
       const size_t last = e2e::ReadFile(t.Data / "HEADER44.DAT").size() / 140 - 1;
       Patch(t.Data / "HEADER44.DAT", last * 140 + 112, "14-01-95");
     },
     {{"M", 201}}},
    {"drive C: not mapped",
     [](Tree& t) { t.Env["KESTRUM_DRIVE_C"] = ""; },
     {{"F K", 15}},
     UnmappedDriveIsAMistake},
    {"standard input, output and error closed, every job stopping",
     SpoilForEveryJob,
     {{"U", 201}, {"M", 100}, {"F", 100}, {"F K", 15}, {"B", 100}, {"D", 100}},
     StandardStreamsCanBeClosed,
     {0, 1, 2}},
    {"standard input and output closed, the replaced data files hard-linked into a backup",
     LinkEveryReplacedFile,
     {},
     StandardStreamsCanBeClosed,
     {0, 1}},
    {"drive C: mapped to a directory that is not there",
     [](Tree& t) { t.Env["KESTRUM_DRIVE_C"] = (t.Root / "no-such-library").string(); },
     {{"F K", 3}}},
    {"a data path of more than 100 characters below another data directory",
     [](Tree& t) {
       // The parent holds a sample of its own, which no job may touch.
       fs::path deep = t.Data;
       while (deep.string().size() < 120) deep /= "node2-of-a-long-name";
       WriteSoundTree(t, deep);
     },
     {}},
    {"a data path longer than any host takes",
     [](Tree& t) {
       fs::path far = t.Data;
       while (far.string().size() < 5000) far /= std::string(200, 'n');
       t.Data = far;
     },
     {{"U", 3}, {"M", 3}, {"F", 3}, {"F K", 3}, {"B", 3}, {"D", 3}}},
};

std::vector<std::string> CommandLine(const fs::path& data, const Job& job) {
  std::vector<std::string> args{"P" + data.string() + "/"};
  args.insert(args.end(), job.Args.begin(), job.Args.end());
  return args;
}

// The data directory's files after the job ran on a sound tree.
TreeState PackedSoundTree(const Job& job) {
  Tree sound;
  WriteSoundTree(sound, sound.Root / "data");
  const e2e::RunResult run = e2e::RunKestrum(CommandLine(sound.Data, job), sound.Env);
  EXPECT_EQ(run.ExitCode, 0) << job.Name << " on the sound tree: " << run.Output;
  return Snapshot(sound.Data);
}

// What a job that rewrites a damaged file in place (M and the user file)
// leaves: the bytes it leaves on the sound tree, with the row's damage where
// the row put it. A file whose length the row or the job changes is taken
// as the sound tree leaves it.
std::string Redamaged(const std::string& packed, const TreeState& soundBefore, const TreeState& damagedBefore,
                      const std::string& name) {
  if (soundBefore.count(name) == 0 || damagedBefore.count(name) == 0) return packed;
  const std::string& sound = soundBefore.at(name).Bytes;
  const std::string& damaged = damagedBefore.at(name).Bytes;
  if (sound.size() != damaged.size() || packed.size() != sound.size()) return packed;
  std::string expected = packed;
  for (size_t i = 0; i < expected.size(); ++i)
    if (sound[i] != damaged[i]) expected[i] = damaged[i];
  return expected;
}

// The entries of a tree that lie in the data directory, by their names there.
TreeState DataFilesOf(const TreeState& tree, const std::string& data) {
  TreeState files;
  for (const auto& [name, state] : tree)
    if (name.rfind(data + "/", 0) == 0) files[name.substr(data.size() + 1)] = state;
  return files;
}

TEST(HostileInput, EveryJobCompletesExactlyOrStopsWithTheTreeUnchanged) {
  // The sound data directory before and after each job.
  TreeState soundBefore;
  {
    Tree sound;
    WriteSoundTree(sound, sound.Root / "data");
    soundBefore = Snapshot(sound.Data);
  }
  std::map<std::string, TreeState> soundAfter;
  for (const Job& job : Jobs) soundAfter[job.Name] = PackedSoundTree(job);

  for (const Row& row : Rows) {
    if (row.Possible != nullptr && !row.Possible()) {
      std::printf("[ NOTE     ] passed over on this machine: %s\n", row.Name);
      continue;
    }
    for (const Job& job : Jobs) {
      SCOPED_TRACE(std::string(row.Name) + ", job " + job.Name);
      Tree tree;
      WriteSoundTree(tree, tree.Root / "data");
      row.Spoil(tree);
      const TreeState before = Snapshot(tree.Root.Path());
      const e2e::RunResult run =
          row.ClosedStreams.empty()
              ? e2e::RunKestrum(CommandLine(tree.Data, job), tree.Env)
              : e2e::RunKestrumWithClosedStreams(CommandLine(tree.Data, job), tree.Env, row.ClosedStreams);
      const bool screenSeen = std::find(row.ClosedStreams.begin(), row.ClosedStreams.end(), 1) == row.ClosedStreams.end();
      const TreeState after = Snapshot(tree.Root.Path());
      const auto named = row.Jobs.find(job.Name);
      const int code = named == row.Jobs.end() ? Packs : named->second;
      EXPECT_EQ(run.ExitCode, code) << run.Output;
      const std::string data = tree.Data.lexically_relative(tree.Root.Path()).generic_string();

      if (code != Packs) {
        if (screenSeen) {
          EXPECT_TRUE(e2e::IsRunTimeReport(run.Output, code)) << run.Output;
        }
        EXPECT_TRUE(after == before) << "before:\n" << Describe(before) << "after:\n" << Describe(after);
        continue;
      }

      // A job that packs leaves the data directory as it leaves the sound
      // one, but for the files it leaves alone there, which keep the row's
      // damage (their mode and owner too); nothing outside it changes.
      const TreeState& packed = soundAfter[job.Name];
      const TreeState files = DataFilesOf(after, data);
      const TreeState filesBefore = DataFilesOf(before, data);
      EXPECT_EQ(NamesOf(files), NamesOf(packed));
      for (const auto& [name, state] : files) {
        const auto inPacked = packed.find(name);
        if (inPacked == packed.end()) continue;  // named by the line above
        const bool leftAlone = soundBefore.count(name) != 0 && soundBefore.at(name) == inPacked->second;
        if (leftAlone && filesBefore.count(name) != 0)
          EXPECT_TRUE(state == filesBefore.at(name)) << name << " changed, though the job leaves it alone";
        else
          EXPECT_TRUE(state.Bytes == Redamaged(inPacked->second.Bytes, soundBefore, filesBefore, name))
              << name << ": " << e2e::FirstDifference(Redamaged(inPacked->second.Bytes, soundBefore, filesBefore, name), state.Bytes);
      }
      for (const auto& [name, state] : before) {
        if (name.rfind(data + "/", 0) == 0) continue;
        EXPECT_TRUE(after.count(name) != 0 && after.at(name) == state) << name << " outside the data directory changed";
      }
    }
  }
}

// A folder in the way of a work name is found by the look before anything
// is made: every job that writes under that name stops with 5 and leaves the
// tree as it found it, folder and leftover work files included (no work
// file made, none emptied). Every job that does not write there packs.
TEST(HostileInput, AFolderAtAWorkNameStopsItsJobsBeforeAnythingIsMade) {
  struct Case {
    const char* Folder;
    std::vector<std::string> Stopped;  // the jobs that write under it
    const char* Leftover;              // a leftover work file of the same set, or null
  } cases[] = {
      {"USER44N.DAT", {"U", "M"}, nullptr},
      {"HEADER.DAT", {"M"}, "MSG.DAT"},
      {"MSG.DAT", {"M"}, "HEADER.DAT"},
      {"FILES44N.DAT", {"F", "F K"}, nullptr},
      {"BLTS44N.DAT", {"B"}, nullptr},
      {"DOORS44N.DAT", {"D"}, nullptr},
      {"user44n.dat", {"U", "M"}, nullptr},
  };
  for (const Case& c : cases) {
    for (const std::string& name : c.Stopped) {
      SCOPED_TRACE(std::string("a folder at ") + c.Folder + ", job " + name);
      const Job* job = nullptr;
      for (const Job& each : Jobs)
        if (name == each.Name) job = &each;
      ASSERT_NE(job, nullptr);
      Tree tree;
      WriteSoundTree(tree, tree.Root / "data");
      fs::create_directory(tree.Data / c.Folder);
      e2e::WriteFile(tree.Data / c.Folder / "INSIDE.TXT", "kept");
      if (c.Leftover != nullptr) e2e::WriteFile(tree.Data / c.Leftover, "a leftover of a stopped run");
      const TreeState before = Snapshot(tree.Root.Path());
      const e2e::RunResult run = e2e::RunKestrum(CommandLine(tree.Data, *job), tree.Env);
      EXPECT_EQ(run.ExitCode, 5) << run.Output;
      EXPECT_TRUE(e2e::IsRunTimeReport(run.Output, 5)) << run.Output;
      const TreeState after = Snapshot(tree.Root.Path());
      EXPECT_TRUE(after == before) << "before:\n" << Describe(before) << "after:\n" << Describe(after);
    }
  }
}

// A limit of open descriptors, from one that leaves no descriptor for a data
// file up to one that lets the job pack: every job either packs exactly as on
// the sound tree or stops with 4 (too many open files), never with another
// code. A stop before the record of the run leaves every live file as it
// was (work files aside, which the next run empties); after the record it
// leaves the swap to the next run. Either way the same command without the
// limit then ends as a clean run would. The dry run under the same limit
// foretells each run: its exit code, screen and files.
TEST(HostileInput, EveryJobUnderADescriptorLimitPacksOrStopsWithTooManyOpenFiles) {
  if (!StandardStreamsCanBeClosed()) GTEST_SKIP() << "no descriptor limit on Windows";
  for (const Job& job : Jobs) {
    const TreeState packed = PackedSoundTree(job);
    bool packs = false;
    bool stopped = false;
    for (uint64_t limit = 4; limit <= 16 && !packs; ++limit) {
      SCOPED_TRACE(std::string("job ") + job.Name + ", descriptor limit " + std::to_string(limit));
      Tree tree;
      WriteSoundTree(tree, tree.Root / "data");
      const TreeState before = Snapshot(tree.Data);
      const e2e::RunResult run = e2e::RunKestrumWithOpenFileLimit(CommandLine(tree.Data, job), tree.Env, limit);
      TreeState after = Snapshot(tree.Data);
      if (run.ExitCode == 0) {
        packs = true;
        EXPECT_EQ(NamesOf(after), NamesOf(packed));
        for (const auto& [name, state] : after) {
          if (packed.count(name) != 0) {
            EXPECT_TRUE(state.Bytes == packed.at(name).Bytes) << name;
          }
        }
        continue;
      }
      stopped = true;
      ASSERT_EQ(run.ExitCode, 4) << run.Output;
      EXPECT_TRUE(e2e::IsRunTimeReport(run.Output, 4)) << run.Output;
      if (after.count("KESTRUM.RUN") == 0) {
        for (const char* work : {"HEADER.DAT", "MSG.DAT", "USER44N.DAT", "FILES44N.DAT", "BLTS44N.DAT", "DOORS44N.DAT"})
          after.erase(work);
        EXPECT_TRUE(after == before) << "before:\n" << Describe(before) << "after:\n" << Describe(after);
      }
      const e2e::RunResult again = e2e::RunKestrum(CommandLine(tree.Data, job), tree.Env);
      EXPECT_EQ(again.ExitCode, 0) << again.Output;
      const TreeState healed = Snapshot(tree.Data);
      EXPECT_EQ(NamesOf(healed), NamesOf(packed));
      for (const auto& [name, state] : healed) {
        if (packed.count(name) != 0) {
          EXPECT_TRUE(state.Bytes == packed.at(name).Bytes) << name;
        }
      }
    }
    EXPECT_TRUE(stopped) << job.Name << " never stopped";
    EXPECT_TRUE(packs) << job.Name << " never packed";
  }
}

// A day count that reads below 0 would expire every dated record: U and M
// stop with 106 before anything is read or changed, and the dry run says
// why. "-0" is 0 and is obeyed as "0".
TEST(HostileInput, NegativeDayCountsStopBeforeAnythingChanges) {
  struct Case {
    std::vector<std::string> Args;
    int Code;
    std::vector<std::string> SameAs;  // for a count that is obeyed: the command line it means
  };
  const std::vector<Case> cases = {
      {{"U", "D:-30"}, 106, {}},
      {{"U", "d:-1"}, 106, {}},
      {{"M", "K", "D:-30"}, 106, {}},
      {{"M", "D:-30", "K"}, 106, {}},
      {{"M", "D:-9999"}, 106, {}},
      {{"U", "D:-0"}, 0, {"U", "D:0"}},
      // No message of the sample is dated today, so D:0 would expire every
      // one: --expire-all lets both go.
      {{"M", "D:-0", "--expire-all"}, 0, {"M", "D:0", "--expire-all"}},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& arg : c.Args) line += arg + " ";
    SCOPED_TRACE(line);
    Tree tree;
    WriteSoundTree(tree, tree.Root / "data");
    const TreeState before = Snapshot(tree.Root.Path());
    const e2e::RunResult run = e2e::RunKestrum(CommandLine(tree.Data, Job{"", c.Args}), tree.Env);
    EXPECT_EQ(run.ExitCode, c.Code) << run.Output;
    if (c.Code != Packs) {
      EXPECT_TRUE(e2e::IsRunTimeReport(run.Output, c.Code)) << run.Output;
      EXPECT_TRUE(Snapshot(tree.Root.Path()) == before);
      const e2e::RunResult report = e2e::RunKestrumCheck(CommandLine(tree.Data, Job{"", c.Args}), tree.Env);
      EXPECT_EQ(report.ExitCode, c.Code);
      EXPECT_NE(report.Output.find(" is below 0"), std::string::npos) << report.Output;
      continue;
    }
    Tree meant;
    WriteSoundTree(meant, meant.Root / "data");
    EXPECT_EQ(e2e::RunKestrum(CommandLine(meant.Data, Job{"", c.SameAs}), meant.Env).ExitCode, 0);
    const TreeState packed = Snapshot(tree.Data);
    const TreeState expected = Snapshot(meant.Data);
    EXPECT_EQ(NamesOf(packed), NamesOf(expected));
    for (const auto& [name, state] : packed) {
      if (expected.count(name) != 0) {
        EXPECT_TRUE(state.Bytes == expected.at(name).Bytes) << name;
      }
    }
  }
}

}  // namespace
