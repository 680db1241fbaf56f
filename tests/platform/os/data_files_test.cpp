// What the POSIX volume promises the data files, held on the real binary over
// real data directories: a file a job makes in place of another takes its
// access (mode, owner, group) before any byte; a data file that is a symbolic
// link, FIFO, device or socket stops the run with 5 and changes nothing
// (the dry run foresees it and never waits on a FIFO); a plain file with a
// second hard link is packed as any other; and a console that no one reads
// any more neither ends a run nor changes its exit code.
#include <sys/stat.h>
#include <unistd.h>
#include <pwd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos/namespace.h"
#include "platform/host.h"
#include "support/e2e.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;

struct Access {
  unsigned Mode = 0;
  uid_t Owner = 0;
  gid_t Group = 0;
  ino_t Inode = 0;
};

Access AccessOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return Access{static_cast<unsigned>(info.st_mode & 07777), info.st_uid, info.st_gid, info.st_ino};
}

// The user "nobody" and its group, when the machine has it.
std::optional<std::pair<uid_t, gid_t>> Nobody() {
  const passwd* user = getpwnam("nobody");
  if (user == nullptr) return std::nullopt;
  return std::make_pair(user->pw_uid, user->pw_gid);
}

// The sample data directory in a fresh scratch directory.
void WriteSample(const e2e::ScratchDir& scratch) { ASSERT_EQ(e2e::WriteSampleDirectory(scratch.Path()), 0); }

// The copies of the programs the account runs: the build tree may lie where
// it cannot reach (a checkout in a folder only root can enter).
const e2e::ProgramsForAccount& ProgramsFor(std::pair<uid_t, gid_t> account) {
  return e2e::ProgramsFor(static_cast<uint32_t>(account.first), static_cast<uint32_t>(account.second));
}

e2e::ProcessResult RunAs(std::pair<uid_t, gid_t> user, const std::vector<std::string>& argv) {
  e2e::ProcessRequest request;
  request.Argv = argv;
  request.User = std::make_pair(static_cast<uint32_t>(user.first), static_cast<uint32_t>(user.second));
  return e2e::RunProcess(request);
}

// Every job that makes a new data file in place of an old one, with the
// access the old file had; the new file must come out with the same.
TEST(DataFiles, ANewFileTakesTheOldFilesModeOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file away takes root";
  const auto nobody = Nobody();
  if (!nobody) GTEST_SKIP() << "no user nobody";
  struct Case {
    const char* Job;
    const char* File;
    unsigned Mode;
    bool ToNobody;  // else owner root, group nobody's
  };
  const Case cases[] = {
      {"U", "USER44.DAT", 0600, true},   {"M", "HEADER44.DAT", 0640, true}, {"M", "MSG44.DAT", 0604, false},
      {"F", "FILES44.DAT", 0660, false}, {"B", "BLTS44.DAT", 0620, true},   {"D", "DOORS44.DAT", 0664, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Job) + " " + c.File);
    e2e::ScratchDir scratch;
    WriteSample(scratch);
    const fs::path file = scratch / c.File;
    const uid_t owner = c.ToNobody ? nobody->first : 0;
    ASSERT_EQ(chown(file.c_str(), owner, nobody->second), 0);
    ASSERT_EQ(chmod(file.c_str(), c.Mode), 0);
    const Access before = AccessOf(file);
    const e2e::RunResult run = e2e::RunKestrum({scratch.PathParameter(), c.Job});
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    const Access after = AccessOf(file);
    EXPECT_NE(after.Inode, before.Inode) << "the job made no new file";
    EXPECT_EQ(after.Mode, c.Mode);
    EXPECT_EQ(after.Owner, owner);
    EXPECT_EQ(after.Group, nobody->second);
  }
}

// A work file that a stopped run left (root's, open to root only, holding
// stale bytes) goes, and the next pack makes its work file anew: the file
// that comes to stand under the data file's name carries the old data
// file's mode, owner and group, never the leftover's (the file system may
// give the new file the leftover's inode number again, so that number
// tells nothing here).
TEST(DataFiles, ALeftoverWorkFileGivesWayToANewFileWithTheOldFilesModeOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file away takes root";
  const auto nobody = Nobody();
  if (!nobody || nobody->first == 0) GTEST_SKIP() << "no user nobody";
  struct Case {
    const char* Job;
    const char* File;
    const char* Leftover;
    unsigned Mode;
  };
  const Case cases[] = {
      {"F", "FILES44.DAT", "FILES44N.DAT", 0640},
      {"M", "HEADER44.DAT", "HEADER.DAT", 0644},
      {"M", "MSG44.DAT", "MSG.DAT", 0660},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Job) + " " + c.Leftover);
    e2e::ScratchDir scratch;
    WriteSample(scratch);
    const fs::path file = scratch / c.File;
    const fs::path leftover = scratch / c.Leftover;
    ASSERT_EQ(chown(file.c_str(), nobody->first, nobody->second), 0);
    ASSERT_EQ(chmod(file.c_str(), c.Mode), 0);
    e2e::WriteFile(leftover, std::string(300, 'x'));
    ASSERT_EQ(chown(leftover.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(leftover.c_str(), 0600), 0);
    const e2e::RunResult run = e2e::RunKestrum({scratch.PathParameter(), c.Job});
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_FALSE(fs::exists(leftover));
    const Access after = AccessOf(file);
    EXPECT_EQ(after.Mode, c.Mode);
    EXPECT_EQ(after.Owner, nobody->first);
    EXPECT_EQ(after.Group, nobody->second);
  }
}

// A user that may not give files away owns the new file, and the group the
// old file had is set only where the user may set it; where it is not, the
// new file's group gets no more than the old file gave everyone else.
TEST(DataFiles, AnUnprivilegedRunKeepsTheModeAndNeverFailsOverTheGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "running as another user takes root";
  const auto nobody = Nobody();
  if (!nobody || nobody->first == 0) GTEST_SKIP() << "no user nobody";
  e2e::ScratchDir scratch;
  WriteSample(scratch);
  for (const auto& entry : fs::recursive_directory_iterator(scratch.Path()))
    ASSERT_EQ(lchown(entry.path().c_str(), nobody->first, nobody->second), 0);
  ASSERT_EQ(chown(scratch.Path().c_str(), nobody->first, nobody->second), 0);
  const fs::path users = scratch / "USER44.DAT";
  ASSERT_EQ(chown(users.c_str(), nobody->first, 0), 0);  // a group nobody is not in
  ASSERT_EQ(chmod(users.c_str(), 0640), 0);
  const Access before = AccessOf(users);
  const e2e::ProgramsForAccount& programs = ProgramsFor(*nobody);
  if (!programs.Unreachable.empty()) GTEST_SKIP() << programs.Unreachable;
  for (const std::string& program : {programs.Check, programs.Pack}) {
    const e2e::ProcessResult run = RunAs(*nobody, {program, scratch.PathParameter(), "U"});
    EXPECT_EQ(run.ExitCode, 0) << program << ": " << run.Output << run.Errors;
  }
  const Access after = AccessOf(users);
  EXPECT_NE(after.Inode, before.Inode) << "the job made no new file";
  EXPECT_EQ(after.Mode, 0600u);
  EXPECT_EQ(after.Owner, nobody->first);
  EXPECT_EQ(after.Group, nobody->second);
}


// An unprivileged user packs in a directory of its own, plain or
// set-group-id (whose new files take the directory's group), files of
// another group than its own: where the new file cannot take the old file's
// group, members of the group it gets have no more than the others had (the
// group bits become the old group and other bits together), and the dry run
// says so first; where it can, the mode stays whole.
TEST(DataFiles, ANewFileThatCannotKeepTheGroupGivesItNoMoreThanTheOthersHad) {
  if (geteuid() != 0) GTEST_SKIP() << "running as another user takes root";
  const auto nobody = Nobody();
  if (!nobody || nobody->first == 0 || nobody->second == 0) GTEST_SKIP() << "no user nobody";
  constexpr gid_t Foreign = 0;            // a group nobody is not in
  constexpr gid_t DirectoryGroup = 4242;  // the set-group-id directory's, nobody not in it either
  const gid_t own = nobody->second;
  struct Case {
    const char* Name;
    bool SetGroupId;
    gid_t Group;
    unsigned Mode;
    gid_t NewGroup;
    unsigned NewMode;
  };
  const Case cases[] = {
      {"foreign group, others read nothing", false, Foreign, 0640, own, 0600},
      {"foreign group, others read", false, Foreign, 0664, own, 0644},
      {"set-group-id directory, foreign group", true, Foreign, 0664, DirectoryGroup, 0644},
      {"set-group-id directory, the user's own group", true, own, 0640, own, 0640},
      {"set-group-id directory, the directory's group", true, DirectoryGroup, 0660, DirectoryGroup, 0660},
  };
  struct Job {
    const char* Letter;
    std::vector<const char*> Files;  // the files it replaces by new ones
  };
  const Job jobs[] = {{"U", {"USER44.DAT"}}, {"M", {"HEADER44.DAT", "MSG44.DAT"}}, {"F", {"FILES44.DAT"}},
                      {"B", {"BLTS44.DAT"}}, {"D", {"DOORS44.DAT"}}};
  const e2e::ProgramsForAccount& programs = ProgramsFor(*nobody);
  if (!programs.Unreachable.empty()) GTEST_SKIP() << programs.Unreachable;
  for (const Case& c : cases) {
    for (const Job& job : jobs) {
      SCOPED_TRACE(std::string(c.Name) + ", job " + job.Letter);
      e2e::ScratchDir scratch;
      WriteSample(scratch);
      for (const auto& entry : fs::directory_iterator(scratch.Path()))
        ASSERT_EQ(chown(entry.path().c_str(), nobody->first, own), 0);
      ASSERT_EQ(chown(scratch.Path().c_str(), nobody->first, c.SetGroupId ? DirectoryGroup : own), 0);
      ASSERT_EQ(chmod(scratch.Path().c_str(), c.SetGroupId ? 02775 : 0755), 0);
      for (const char* file : job.Files) {
        ASSERT_EQ(chown((scratch / file).c_str(), nobody->first, c.Group), 0);
        ASSERT_EQ(chmod((scratch / file).c_str(), c.Mode), 0);
      }
      const e2e::ProcessResult check = RunAs(*nobody, {programs.Check, scratch.PathParameter(), job.Letter});
      EXPECT_EQ(check.ExitCode, 0) << check.Output << check.Errors;
      const bool said = check.Output.find("cannot take this file's group") != std::string::npos;
      EXPECT_EQ(said, c.NewGroup != c.Group) << check.Output;
      const e2e::ProcessResult run = RunAs(*nobody, {programs.Pack, scratch.PathParameter(), job.Letter});
      ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
      for (const char* file : job.Files) {
        const Access after = AccessOf(scratch / file);
        EXPECT_EQ(after.Owner, nobody->first) << file;
        EXPECT_EQ(after.Group, c.NewGroup) << file;
        EXPECT_EQ(after.Mode, c.NewMode) << file;
      }
    }
  }
}

// A data file that is no plain file is refused (5) before anything changes:
// the link and what it leads to, or the FIFO, stay as they were.
TEST(DataFiles, ALinkOrFifoInPlaceOfADataFileStopsTheJobWith5) {
  struct Case {
    const char* Job;
    const char* File;
    bool Fifo;  // else a symbolic link to a copy of the file outside
    int Code;
  };
  const Case cases[] = {
      {"U", "USER44.DAT", false, 5},   {"U", "USER44.DAT", true, 5},     {"M", "HEADER44.DAT", false, 5},
      {"M", "MSG44.DAT", true, 5},     {"M", "USER44.DAT", false, 5},    {"M", "USER44.DAT", true, 5},
      {"F", "FILES44.DAT", false, 5},  {"F", "FILES44.DAT", true, 5},    {"B", "BLTS44.DAT", false, 5},
      {"B", "BLTS44.DAT", true, 5},    {"D", "DOORS44.DAT", false, 5},   {"D", "DOORS44.DAT", true, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Job) + " " + c.File + (c.Fifo ? " as a FIFO" : " as a link"));
    e2e::ScratchDir scratch;
    ASSERT_TRUE(fs::create_directory(scratch / "data"));
    ASSERT_EQ(e2e::WriteSampleDirectory(scratch / "data"), 0);
    const fs::path file = scratch / "data" / c.File;
    const fs::path target = scratch / "target.dat";
    fs::rename(file, target);
    if (c.Fifo) {
      ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    } else {
      fs::create_symlink(target, file);
    }
    const std::string targetBytes = e2e::ReadFile(target);
    const auto before = e2e::TreeOf(scratch / "data");
    const e2e::RunResult run = e2e::RunKestrum({"P" + (scratch / "data").string() + "/", c.Job});
    EXPECT_EQ(run.ExitCode, c.Code);
    EXPECT_TRUE(e2e::IsRunTimeReport(run.Output, c.Code)) << run.Output;
    EXPECT_TRUE(e2e::TreeOf(scratch / "data") == before) << "the data directory changed";
    EXPECT_TRUE(e2e::ReadFile(target) == targetBytes) << "the link's target changed";
  }
}

// Links on the way to the data files are followed as before: the data
// directory reached through a link packs as the directory itself does.
TEST(DataFiles, TheDataDirectoryMayBeReachedThroughALink) {
  e2e::ScratchDir scratch;
  for (const char* name : {"plain", "real"}) {
    ASSERT_TRUE(fs::create_directory(scratch / name));
    ASSERT_EQ(e2e::WriteSampleDirectory(scratch / name), 0);
  }
  fs::create_directory_symlink(scratch / "real", scratch / "link");
  for (const char* job : {"U", "M", "F", "B", "D"}) {
    SCOPED_TRACE(job);
    const e2e::RunResult plain = e2e::RunKestrum({"P" + (scratch / "plain").string() + "/", job});
    const e2e::RunResult linked = e2e::RunKestrum({"P" + (scratch / "link").string() + "/", job});
    EXPECT_EQ(linked.ExitCode, plain.ExitCode);
    EXPECT_TRUE(e2e::TreeOf(scratch / "real") == e2e::TreeOf(scratch / "plain")) << "the packs differ";
  }
}

// A user file with a second hard link (a backup made with links) is packed
// as any other: the pack gives USER44.DAT a new file, and the other name
// keeps the old one.
TEST(DataFiles, AHardLinkedFileIsPackedAndItsOtherNameKeepsTheOldCopy) {
  e2e::ScratchDir plain;
  e2e::ScratchDir linked;
  WriteSample(plain);
  WriteSample(linked);
  const std::string old = e2e::ReadFile(linked / "USER44.DAT");
  fs::create_hard_link(linked / "USER44.DAT", linked / "BACKUP.DAT");
  // The dry run says so first; a file with one name gets no such line.
  const std::string said = "the file has 2 names (hard links): the pack gives this name a new file and";
  const e2e::RunResult linkedCheck = e2e::RunKestrumCheck({linked.PathParameter(), "U"});
  EXPECT_NE(linkedCheck.Output.find(said), std::string::npos) << linkedCheck.Output;
  const e2e::RunResult plainCheck = e2e::RunKestrumCheck({plain.PathParameter(), "U"});
  EXPECT_EQ(plainCheck.Output.find("hard links"), std::string::npos) << plainCheck.Output;
  ASSERT_EQ(e2e::RunKestrum({plain.PathParameter(), "U"}).ExitCode, 0);
  ASSERT_EQ(e2e::RunKestrum({linked.PathParameter(), "U"}).ExitCode, 0);
  EXPECT_TRUE(e2e::ReadFile(linked / "USER44.DAT") == e2e::ReadFile(plain / "USER44.DAT")) << "packed otherwise";
  EXPECT_TRUE(e2e::ReadFile(linked / "BACKUP.DAT") == old) << "the other name lost the old copy";
}

// What the namespace tells of an entry over the real volume: its kind and
// how many names its file has.
TEST(DataFiles, TheNamespaceTellsAnEntrysKindAndLinkCount) {
  e2e::ScratchDir scratch;
  e2e::WriteFile(scratch / "PLAIN.DAT", "p");
  e2e::WriteFile(scratch / "TWICE.DAT", "t");
  fs::create_hard_link(scratch / "TWICE.DAT", scratch / "AGAIN.DAT");
  fs::create_symlink(scratch / "PLAIN.DAT", scratch / "LINK.DAT");
  ASSERT_EQ(mkfifo((scratch / "PIPE.DAT").c_str(), 0600), 0);
  e2e::SetVariable("KESTRUM_DRIVE_T", scratch.Path().string());
  struct Case {
    const char* Path;
    int Code;
    EntryKind Kind;
    EntryKind Target;
    uint64_t Links;
  };
  const Case cases[] = {
      {"T:\\plain.dat", 0, EntryKind::File, EntryKind::File, 1},
      {"T:\\twice.dat", 0, EntryKind::File, EntryKind::File, 2},
      {"T:\\link.dat", 0, EntryKind::Link, EntryKind::File, 1},
      {"T:\\pipe.dat", 0, EntryKind::Other, EntryKind::Other, 1},
      {"T:\\", 0, EntryKind::Directory, EntryKind::Directory, 0},
      {"T:\\none.dat", CodeFileNotFound, EntryKind::Unknown, EntryKind::Unknown, 0},
      {"T:\\none\\x.dat", CodePathNotFound, EntryKind::Unknown, EntryKind::Unknown, 0},
      {"Q:\\x.dat", CodeInvalidDrive, EntryKind::Unknown, EntryKind::Unknown, 0},
  };
  e2e::UnsetVariable("KESTRUM_DRIVE_Q");
  for (const Case& c : cases) {
    VolumeStatus status;
    EXPECT_EQ(NamespaceStatus(RealVolume(), c.Path, &status), c.Code) << c.Path;
    if (c.Code != 0) continue;
    EXPECT_EQ(status.Kind, c.Kind) << c.Path;
    EXPECT_EQ(status.Target, c.Target) << c.Path;
    if (c.Links != 0) {
      EXPECT_EQ(status.LinkCount, c.Links) << c.Path;
    }
  }
  e2e::UnsetVariable("KESTRUM_DRIVE_T");
}

// A console that no one reads any more ("kestrum F | true"): the run does
// all its work and ends with the code it ends with when its screen is read,
// and so does the dry run.
TEST(DataFiles, AClosedConsoleChangesNeitherTheRunNorItsExitCode) {
  const std::vector<std::vector<std::string>> jobs = {{"U"}, {"M", "K"}, {"F"}, {"B"}, {"D"}, {}};
  for (const std::vector<std::string>& job : jobs) {
    std::string label;
    for (const std::string& part : job) label += part + " ";
    SCOPED_TRACE(label.empty() ? "every job" : label);
    e2e::ScratchDir read;
    e2e::ScratchDir closed;
    WriteSample(read);
    WriteSample(closed);
    for (const char* binary : {KESTRUM_CHECK_BINARY, KESTRUM_BINARY}) {
      e2e::ProcessRequest request;
      request.Argv = {binary, read.PathParameter()};
      request.Argv.insert(request.Argv.end(), job.begin(), job.end());
      const e2e::ProcessResult expected = e2e::RunProcess(request);
      request.Argv[1] = closed.PathParameter();
      request.ClosedOutput = true;
      const e2e::ProcessResult run = e2e::RunProcess(request);
      EXPECT_EQ(run.ExitCode, expected.ExitCode) << binary << ": " << run.Errors;
      EXPECT_TRUE(e2e::TreeOf(closed.Path()) == e2e::TreeOf(read.Path())) << binary << ": the runs differ";
    }
  }
}

}  // namespace
