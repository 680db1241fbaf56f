// Files of a stopped run in a directory others may write to, on the real
// binary run by root: a record or work file is acted on only when its owner
// is root, the user running or the owner of every live file it names, and a
// leftover work file of another owner is never reused. Every case compares
// the whole tree byte for byte.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/catalogue.h"
#include "records/run_record.h"
#include "support/e2e.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;

std::optional<std::pair<uid_t, gid_t>> Nobody() {
  const passwd* user = getpwnam("nobody");
  if (user == nullptr || user->pw_uid == 0) return std::nullopt;
  return std::make_pair(user->pw_uid, user->pw_gid);
}

// The BBS's account of these tests: no name needed, only another id.
constexpr uid_t BbsAccount = 4711;
constexpr gid_t BbsGroup = 4711;

FileContent ContentOf(const std::string& bytes) {
  return {static_cast<int64_t>(bytes.size()), Crc32cEnd(Crc32cAdd(Crc32cStart(), bytes.data(), bytes.size()))};
}

// A whole record (its checksum holds) of a U run from old to new.
std::string RecordOfU(const std::string& oldBytes, const std::string& newBytes) {
  const FileSet& set = *FileSetOfJob('U');
  RunRecord record;
  record.Job = 'U';
  record.Count = set.Count;
  NameRecordFile(record.Files[0], set.Members[0]);
  record.Files[0].Old = ContentOf(oldBytes);
  record.Files[0].New = ContentOf(newBytes);
  uint8_t bytes[RunRecordReadMaxBytes];
  const int count = EncodeRunRecord(record, bytes);
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
}

// A whole record of a run of job, member by member in the set's order.
RunRecord RecordOf(char job, const std::vector<std::string>& olds, const std::vector<std::string>& news) {
  const FileSet& set = *FileSetOfJob(job);
  RunRecord record;
  record.Job = job;
  record.Count = set.Count;
  for (int i = 0; i < set.Count; ++i) {
    NameRecordFile(record.Files[i], set.Members[i]);
    record.Files[i].Old = ContentOf(olds[static_cast<size_t>(i)]);
    record.Files[i].New = ContentOf(news[static_cast<size_t>(i)]);
  }
  return record;
}

std::string BytesOf(const RunRecord& record) {
  uint8_t bytes[RunRecordReadMaxBytes];
  const int count = EncodeRunRecord(record, bytes);
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
}

struct Access {
  uid_t Owner;
  mode_t Mode;
  ino_t Inode;
  gid_t Group;
};

Access AccessOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return {status.st_uid, status.st_mode & 07777, status.st_ino, status.st_gid};
}

void GiveAway(const fs::path& path, uid_t owner, gid_t group, mode_t mode) {
  ASSERT_EQ(chown(path.c_str(), owner, group), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// The copies of the programs the account runs (the build tree may lie where
// it cannot reach); their Unreachable says why a test that needs them skips.
const e2e::ProgramsForAccount& ProgramsFor(std::pair<uid_t, gid_t> account) {
  return e2e::ProgramsFor(static_cast<uint32_t>(account.first), static_cast<uint32_t>(account.second));
}

// kestrum with the arguments, run by root or as the account (its copy).
e2e::ProcessResult RunAs(std::optional<std::pair<uid_t, gid_t>> as, const std::vector<std::string>& args) {
  e2e::ProcessRequest request;
  request.Argv = {as ? ProgramsFor(*as).Pack : std::string(KESTRUM_BINARY)};
  request.Argv.insert(request.Argv.end(), args.begin(), args.end());
  if (as) request.User = std::make_pair(static_cast<uint32_t>(as->first), static_cast<uint32_t>(as->second));
  return e2e::RunProcess(request);
}

e2e::ProcessResult RunPack(const e2e::ScratchDir& data, const std::string& job, std::optional<std::pair<uid_t, gid_t>> as = {}) {
  return RunAs(as, {data.PathParameter(), job});
}

const std::string Live(FileNameOf('U', FileRole::Data));
const std::string Work(FileNameOf('U', FileRole::New));
const std::string Record(RunRecordName());

// The takeover: in a sticky directory open to all (1777) with root's files
// 0644, user nobody writes its own work file (0666) and a record with a valid
// checksum naming it as U's new file. Root's next run of any job stops with 5
// at the heal, names the record and its owner, and changes nothing.
TEST(TrustedOwner, ARecordOfAnotherAccountInAStickyDirectoryIsRefusedByEveryJob) {
  if (geteuid() != 0) GTEST_SKIP() << "running as another user takes root";
  const auto nobody = Nobody();
  if (!nobody) GTEST_SKIP() << "no user nobody";
  // nobody writes into data directories under the temp root.
  if (!ProgramsFor(*nobody).Unreachable.empty()) GTEST_SKIP() << ProgramsFor(*nobody).Unreachable;
  for (const char* job : {"U", "M", "F", "B", "D"}) {
    e2e::ScratchDir data;
    e2e::ScratchDir side;
    ASSERT_EQ(e2e::WriteSampleDirectory(data.Path()), 0);
    ASSERT_EQ(chmod(data.Path().c_str(), 01777), 0);
    for (const auto& entry : fs::directory_iterator(data.Path())) GiveAway(entry.path(), 0, 0, 0644);
    ASSERT_EQ(chmod(side.Path().c_str(), 0755), 0);
    const std::string theirs = e2e::CountRecord(255, "1") + e2e::Record(255, {{1, "TAKEN OVER"}});
    e2e::WriteFile(side / Work, theirs);
    e2e::WriteFile(side / Record, RecordOfU(e2e::ReadFile(data / Live), theirs));
    GiveAway(side / Work, 0, 0, 0666);
    GiveAway(side / Record, 0, 0, 0644);
    // The account writes them itself, as it would.
    e2e::ProcessRequest plant;
    plant.Argv = {"/bin/sh", "-c",
                  "umask 0 && cp '" + (side / Work).string() + "' '" + (data / Work).string() + "' && cp '" +
                      (side / Record).string() + "' '" + (data / Record).string() + "'"};
    plant.User = std::make_pair(static_cast<uint32_t>(nobody->first), static_cast<uint32_t>(nobody->second));
    ASSERT_EQ(e2e::RunProcess(plant).ExitCode, 0);
    ASSERT_EQ(AccessOf(data / Work).Owner, nobody->first);
    const Tree before = e2e::TreeOf(data.Path());

    const e2e::ProcessResult run = RunPack(data, job);
    EXPECT_EQ(run.ExitCode, 5) << job << "\n" << run.Output << run.Errors;
    EXPECT_NE(run.Output.find(Record + " belongs to user " + std::to_string(nobody->first)), std::string::npos)
        << job << "\n" << run.Output;
    EXPECT_EQ(e2e::TreeOf(data.Path()), before) << job;
    EXPECT_EQ(AccessOf(data / Live).Owner, 0u) << job;
    EXPECT_EQ(AccessOf(data / Live).Mode, 0644u) << job;
  }
}

// The record's and the work file's owners and modes, each way: who may be
// trusted (root, the account running, the live files' owner) and who not.
TEST(TrustedOwner, TheHealActsOnlyOnFilesOfATrustedOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "giving files away takes root";
  const auto nobody = Nobody();
  if (!nobody) GTEST_SKIP() << "no user nobody";
  const std::pair<uid_t, gid_t> bbs{BbsAccount, BbsGroup};
  if (!ProgramsFor(bbs).Unreachable.empty()) GTEST_SKIP() << ProgramsFor(bbs).Unreachable;
  struct Case {
    const char* Name;
    uid_t LiveOwner;
    uid_t RecordOwner;
    mode_t RecordMode;
    uid_t WorkOwner;
    mode_t WorkMode;
    bool RunAsLiveOwner;
    int ExitCode;  // 0: finished forward; 5: refused, nothing changed
    const char* Named;
  };
  const uid_t other = nobody->first;
  const Case cases[] = {
      {"root's record and work file", 0, 0, 0644, 0, 0644, false, 0, ""},
      {"a work file of another account", 0, 0, 0644, other, 0644, false, 5, "USER44N.DAT belongs to user"},
      {"a record of another account", 0, other, 0644, 0, 0644, false, 5, "KESTRUM.RUN belongs to user"},
      {"root's record open to all writers", 0, 0, 0666, 0, 0644, false, 5,
       "KESTRUM.RUN gives others more than the set's files do (mode 0666)"},
      {"root's work file open to all readers over a 0640 file", 0, 0, 0644, 0, 0644 | 0004, false, 5,
       "USER44N.DAT gives others more than the set's files do"},
      {"the BBS's account after root's stop, run by root", BbsAccount, BbsAccount, 0644, BbsAccount, 0644, false,
       0, ""},
      {"the BBS's account after root's stop, run by that account", BbsAccount, BbsAccount, 0644, BbsAccount, 0644,
       true, 0, ""},
  };
  for (const Case& c : cases) {
    e2e::ScratchDir data;
    ASSERT_EQ(e2e::WriteSampleDirectory(data.Path()), 0);
    const std::string theirs = e2e::CountRecord(255, "1") + e2e::Record(255, {{1, "PACKED"}});
    const std::string old = e2e::ReadFile(data / Live);
    e2e::WriteFile(data / Work, theirs);
    e2e::WriteFile(data / Record, RecordOfU(old, theirs));
    const mode_t liveMode = std::strstr(c.Name, "0640") != nullptr ? 0640 : 0644;
    for (const auto& entry : fs::directory_iterator(data.Path())) GiveAway(entry.path(), c.LiveOwner, BbsGroup, liveMode);
    GiveAway(data / Record, c.RecordOwner, BbsGroup, c.RecordMode);
    GiveAway(data / Work, c.WorkOwner, BbsGroup, c.WorkMode);
    ASSERT_EQ(chown(data.Path().c_str(), c.LiveOwner, BbsGroup), 0);
    Tree expected = e2e::TreeOf(data.Path());
    if (c.ExitCode == 0) {
      // Finished forward, then packed by the job that ran (B): U's file is
      // the new one.
      expected.erase(Work);
      expected.erase(Record);
      expected[Live] = theirs;
    }
    const e2e::ProcessResult run =
        RunPack(data, "B", c.RunAsLiveOwner ? std::optional(std::make_pair(c.LiveOwner, BbsGroup)) : std::nullopt);
    EXPECT_EQ(run.ExitCode, c.ExitCode) << c.Name << "\n" << run.Output << run.Errors;
    EXPECT_NE(run.Output.find(c.Named), std::string::npos) << c.Name << "\n" << run.Output;
    Tree after = e2e::TreeOf(data.Path());
    if (c.ExitCode == 0) after.erase(std::string(FileNameOf('B', FileRole::Data)));
    if (c.ExitCode == 0) expected.erase(std::string(FileNameOf('B', FileRole::Data)));
    EXPECT_EQ(after, expected) << c.Name;
  }
}

// A leftover work file of another account beside root's live file (no
// record) is not reused: it goes, and the pack makes its own, root's with
// the live file's mode, as a run without the leftover leaves it. The
// leftover is a second name of a file the account keeps: reused, the packed
// users would be written into that file.
TEST(TrustedOwner, ALeftoverWorkFileOfAnotherAccountIsRemovedAndMadeAnew) {
  if (geteuid() != 0) GTEST_SKIP() << "giving files away takes root";
  const auto nobody = Nobody();
  if (!nobody) GTEST_SKIP() << "no user nobody";
  e2e::ScratchDir plain;
  ASSERT_EQ(e2e::WriteSampleDirectory(plain.Path()), 0);
  ASSERT_EQ(RunPack(plain, "U").ExitCode, 0);
  e2e::ScratchDir data;
  ASSERT_EQ(e2e::WriteSampleDirectory(data.Path()), 0);
  ASSERT_EQ(chmod(data.Path().c_str(), 01777), 0);
  GiveAway(data / Live, 0, 0, 0644);
  e2e::ScratchDir theirs;
  ASSERT_EQ(chmod(theirs.Path().c_str(), 0755), 0);
  e2e::WriteFile(theirs / "KEPT.TXT", "left by another account");
  GiveAway(theirs / "KEPT.TXT", nobody->first, nobody->second, 0666);
  fs::create_hard_link(theirs / "KEPT.TXT", data / Work);
  const e2e::ProcessResult run = RunPack(data, "U");
  EXPECT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
  EXPECT_EQ(e2e::TreeOf(data.Path()), e2e::TreeOf(plain.Path()));
  EXPECT_EQ(e2e::ReadFile(theirs / "KEPT.TXT"), "left by another account");
  EXPECT_EQ(AccessOf(data / Live).Owner, 0u);
  EXPECT_EQ(AccessOf(data / Live).Mode, 0644u);
}

// A run of U or M stopped before its swap, its work files of another
// owner, group or mode than the old files (a trusted owner all the same):
// the heal puts each in place with its old file's owner, group and mode, as
// the pack makes its new files. Root heals, and the BBS's account, which may
// give the mode but not another owner.
TEST(TrustedOwner, AFileTheHealPutsInPlaceTakesTheOldFilesAccess) {
  if (geteuid() != 0) GTEST_SKIP() << "giving files away takes root";
  const std::pair<uid_t, gid_t> bbs{BbsAccount, BbsGroup};
  if (!ProgramsFor(bbs).Unreachable.empty()) GTEST_SKIP() << ProgramsFor(bbs).Unreachable;
  struct Case {
    const char* Name;
    char Job;
    uid_t LiveOwner;
    mode_t LiveMode;
    uid_t WorkOwner;
    gid_t WorkGroup;
    mode_t WorkMode;
    bool RunAsLiveOwner;
    uid_t OwnerAfter;
  };
  const Case cases[] = {
      {"U: root's 0600 work file beside the BBS's 0644 file", 'U', BbsAccount, 0644, 0, 0, 0600, false, BbsAccount},
      {"U: the BBS's 0600 work file beside its 0640 file", 'U', BbsAccount, 0640, BbsAccount, BbsGroup, 0600, false,
       BbsAccount},
      {"U: the BBS's own heal of its 0600 work file", 'U', BbsAccount, 0644, BbsAccount, BbsGroup, 0600, true,
       BbsAccount},
      {"M: root's 0600 work files beside root's 0664 files", 'M', 0, 0664, 0, 0, 0600, false, 0},
      {"M: root's 0600 work files beside the BBS's 0644 files", 'M', BbsAccount, 0644, 0, 0, 0600, false,
       BbsAccount},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    e2e::ScratchDir packed;
    ASSERT_EQ(e2e::WriteSampleDirectory(packed.Path()), 0);
    ASSERT_EQ(RunPack(packed, std::string(1, c.Job)).ExitCode, 0);
    e2e::ScratchDir data;
    ASSERT_EQ(e2e::WriteSampleDirectory(data.Path()), 0);
    for (const auto& entry : fs::directory_iterator(data.Path()))
      GiveAway(entry.path(), c.LiveOwner, BbsGroup, c.LiveMode);
    const FileSet& set = *FileSetOfJob(c.Job);
    std::vector<std::string> olds, news;
    for (int i = 0; i < set.Count; ++i) {
      olds.push_back(e2e::ReadFile(data / std::string(set.Members[i].LiveName)));
      news.push_back(e2e::ReadFile(packed / std::string(set.Members[i].LiveName)));
    }
    const RunRecord record = RecordOf(c.Job, olds, news);
    for (int i = 0; i < set.Count; ++i) {
      const fs::path work = data / std::string(record.Files[i].WorkName);
      e2e::WriteFile(work, news[static_cast<size_t>(i)]);
      GiveAway(work, c.WorkOwner, c.WorkGroup, c.WorkMode);
    }
    e2e::WriteFile(data / Record, BytesOf(record));
    GiveAway(data / Record, c.LiveOwner, BbsGroup, 0644);
    ASSERT_EQ(chown(data.Path().c_str(), c.LiveOwner, BbsGroup), 0);
    Tree expected = e2e::TreeOf(data.Path());
    expected.erase(Record);
    for (int i = 0; i < set.Count; ++i) {
      expected.erase(std::string(record.Files[i].WorkName));
      expected[std::string(record.Files[i].FoundName)] = news[static_cast<size_t>(i)];
    }

    const e2e::ProcessResult run = RunAs(
        c.RunAsLiveOwner ? std::optional(std::make_pair(c.LiveOwner, BbsGroup)) : std::nullopt,
        {data.PathParameter(), "--heal"});
    EXPECT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
    EXPECT_EQ(e2e::TreeOf(data.Path()), expected);
    for (int i = 0; i < set.Count; ++i) {
      const std::string live(record.Files[i].FoundName);
      const Access after = AccessOf(data / live);
      EXPECT_EQ(after.Owner, c.OwnerAfter) << live;
      EXPECT_EQ(after.Group, BbsGroup) << live;
      EXPECT_EQ(after.Mode, c.LiveMode) << live;
    }
  }
}

}  // namespace

namespace {

// Root's M run over the BBS account's files (0660, the folder the account's)
// stopped after the deletes of its swap: no live file is left to show whose
// the set is. Root's --heal finishes it, from a record that carries the
// set's mode, and from an older record beside a folder that lets its group
// write; beside a folder that does not, the work files' group write is more
// than the folder allows and the heal stops with 5, naming the mode.
TEST(TrustedOwner, RootFinishesItsStoppedRunOverTheBbsAccountsFiles) {
  if (geteuid() != 0) GTEST_SKIP() << "giving files away takes root";
  e2e::ScratchDir clean;
  ASSERT_EQ(e2e::WriteSampleDirectory(clean.Path()), 0);
  const Tree old = e2e::TreeOf(clean.Path());
  ASSERT_EQ(RunPack(clean, "M").ExitCode, 0);
  const Tree packed = e2e::TreeOf(clean.Path());
  const FileSet& set = *FileSetOfJob('M');
  std::vector<std::string> olds, news;
  for (int i = 0; i < set.Count; ++i) {
    olds.push_back(old.at(std::string(set.Members[i].LiveName)));
    news.push_back(packed.at(std::string(set.Members[i].LiveName)));
  }
  struct Case {
    const char* Name;
    uint32_t Version;
    mode_t Folder;
    int ExitCode;
    bool ByTheAccount;  // healed by the BBS's account instead of root
  };
  const Case cases[] = {
      {"a record with the set's mode", RunRecordVersion, 0750, 0, false},
      {"a record with the set's mode, healed by the account", RunRecordVersion, 0750, 0, true},
      {"an older record, the folder open to its group", RunRecordSecondVersion, 0770, 0, false},
      {"an older record, the folder closed to its group", RunRecordSecondVersion, 0750, 5, false},
  };
  const std::pair<uid_t, gid_t> bbs{BbsAccount, BbsGroup};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    e2e::ScratchDir data;
    ASSERT_EQ(e2e::WriteSampleDirectory(data.Path()), 0);
    RunRecord record = RecordOf('M', olds, news);
    record.Version = c.Version;
    record.SetModeKnown = c.Version == RunRecordVersion;
    record.SetMode = 0660;
    for (int i = 0; i < set.Count; ++i) {
      fs::remove(data / std::string(set.Members[i].LiveName));
      e2e::WriteFile(data / std::string(set.Members[i].WorkName), news[static_cast<size_t>(i)]);
    }
    e2e::WriteFile(data / Record, BytesOf(record));
    for (const auto& entry : fs::directory_iterator(data.Path())) GiveAway(entry.path(), BbsAccount, BbsGroup, 0660);
    ASSERT_EQ(chown(data.Path().c_str(), BbsAccount, BbsGroup), 0);
    ASSERT_EQ(chmod(data.Path().c_str(), c.Folder), 0);
    const Tree before = e2e::TreeOf(data.Path());

    if (c.ByTheAccount && !ProgramsFor(bbs).Unreachable.empty()) {
      std::cout << "[ SKIPPED  ] " << c.Name << ": " << ProgramsFor(bbs).Unreachable << "\n";
      continue;
    }
    e2e::RunResult heal;
    if (c.ByTheAccount) {
      const e2e::ProcessResult run = RunPack(data, "--heal", bbs);
      heal.ExitCode = run.ExitCode;
      heal.Output = run.Output;
    } else {
      heal = e2e::RunKestrum({data.PathParameter(), "--heal"});
    }
    EXPECT_EQ(heal.ExitCode, c.ExitCode) << heal.Output;
    if (c.ExitCode != 0) {
      EXPECT_NE(heal.Output.find("gives others more than the set's files do"), std::string::npos) << heal.Output;
      EXPECT_EQ(e2e::TreeOf(data.Path()), before);
      continue;
    }
    EXPECT_EQ(heal.Output, e2e::HealLine('M'));
    Tree after = e2e::TreeOf(data.Path());
    EXPECT_EQ(after, packed);
    // The account keeps its files: owner, group and mode as they were.
    for (int i = 0; i < set.Count; ++i) {
      const Access access = AccessOf(data / std::string(set.Members[i].LiveName));
      EXPECT_EQ(access.Owner, BbsAccount);
      EXPECT_EQ(access.Group, BbsGroup);
      EXPECT_EQ(access.Mode, 0660u);
    }
    // And the next night's pack runs.
    EXPECT_EQ(e2e::RunKestrum({data.PathParameter(), "M", "K"}).ExitCode, 0);
  }
}

// Root's pack keeps a generation the BBS account owns (the old files'
// owner, group and mode, folders with x where r), so the account's own
// next pack prunes it.
TEST(TrustedOwner, TheAccountsRunPrunesTheGenerationRootsRunKept) {
  if (geteuid() != 0) GTEST_SKIP() << "running as another user takes root";
  const auto nobody = Nobody();
  if (!nobody) GTEST_SKIP() << "no user nobody";
  if (!ProgramsFor(*nobody).Unreachable.empty()) GTEST_SKIP() << ProgramsFor(*nobody).Unreachable;
  for (const char* job : {"U", "M", "D"}) {
    SCOPED_TRACE(job);
    e2e::ScratchDir data;
    ASSERT_EQ(e2e::WriteSampleDirectory(data.Path()), 0);
    GiveAway(data.Path(), nobody->first, nobody->second, 0755);
    for (const auto& entry : fs::directory_iterator(data.Path()))
      GiveAway(entry.path(), nobody->first, nobody->second, 0640);
    ASSERT_EQ(RunAs(std::nullopt, {data.PathParameter(), job, "--keep=1"}).ExitCode, 0);
    const fs::path kept = data / "KESTRUM.OLD" / job / "0001";
    for (const fs::path& folder : {data / "KESTRUM.OLD", data / "KESTRUM.OLD" / job, kept}) {
      const Access access = AccessOf(folder);
      EXPECT_EQ(access.Owner, nobody->first) << folder;
      EXPECT_EQ(access.Group, nobody->second) << folder;
      EXPECT_EQ(access.Mode, 0750u) << folder;
    }
    for (const auto& entry : fs::directory_iterator(kept)) {
      EXPECT_EQ(AccessOf(entry.path()).Owner, nobody->first) << entry.path();
      EXPECT_EQ(AccessOf(entry.path()).Mode, 0640u) << entry.path();
    }
    // A day of the board: its files hold records to drop again (written in
    // place, so they keep their owner).
    e2e::ScratchDir day;
    ASSERT_EQ(e2e::WriteSampleDirectory(day.Path()), 0);
    for (const auto& [name, bytes] : e2e::FilesOf(day.Path())) {
      std::ofstream out(data / name, std::ios::binary | std::ios::trunc);
      out << bytes;
    }
    const e2e::ProcessResult run = RunAs(*nobody, {data.PathParameter(), job, "--keep=1"});
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    std::vector<std::string> numbers;
    for (const auto& entry : fs::directory_iterator(data / "KESTRUM.OLD" / job))
      numbers.push_back(entry.path().filename().string());
    EXPECT_EQ(numbers, std::vector<std::string>{"0002"});
  }
}

}  // namespace
