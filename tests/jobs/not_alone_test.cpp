// The checks of a pack that is not alone with its files, over the memory
// volume: a file changed since the first look (by a write that moves the
// stamps, by one that does not, by a rename over it), the owner and mode a
// file of a stopped run must have to be trusted, and whether the new files
// fit; each with the line and the stop it ends in.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "driver/program.h"
#include "swap/first_look.h"
#include "swap/trust.h"
#include "swap/space.h"
#include "records/run_record.h"
#include "stop/run_time_error.h"
#include "support/e2e.h"
#include "support/hosts/memory_volume.h"

namespace {

constexpr const char* UserFile = "T:\\DATA\\USER44.DAT";
constexpr const char* UserFileHost = "/tree/DATA/USER44.DAT";
constexpr int64_t Second = 1000000000;
const std::string Users(300, 'u');  // three records of a hundred bytes

class NotAlone : public testing::Test {
 protected:
  void SetUp() override {
    MemoryVolumeReset();
    MemoryVolumeMapDrive('T', "tree");
    UseHostServices(MemoryVolumeServices());
  }
  void TearDown() override {
    HostCloseAll();
    UseHostServices(RealHostServices());
  }
};

// The stop a call ends in, with what it said on the screen.
struct Stopped {
  int ExitCode = -1;
  std::string Console;
};

Stopped StopOf(const std::function<void()>& call) {
  MemoryVolumeClearConsole();
  try {
    call();
  } catch (const ProgramStop& stop) {
    return {stop.ExitCode, MemoryVolumeConsole()};
  }
  ADD_FAILURE() << "no stop";
  return {};
}

// --- Unchanged since the first look. ---

// What the pack does with the old file: open it, take the first look, read
// it all and keep the read's size and CRC-32C.
struct Packing {
  HostHandle Handle = NoHostHandle;
  HostFileIdentity First;
  PackRead Read;
};

Packing OpenLookAndRead() {
  Packing pack;
  EXPECT_EQ(HostOpenExistingForReading(UserFile, pack.Handle), 0);
  EXPECT_EQ(TakeFirstLook(pack.Handle, pack.First), 0);
  int64_t size = 0;
  EXPECT_EQ(HostSizeOf(pack.Handle, size), 0);
  std::string bytes(static_cast<size_t>(size), '\0');
  int32_t got = 0;
  EXPECT_EQ(HostReadAt(pack.Handle, 0, bytes.data(), static_cast<int32_t>(size), got), 0);
  pack.Read = {got, Crc32cEnd(Crc32cAdd(Crc32cStart(), bytes.data(), static_cast<size_t>(got)))};
  return pack;
}

// What the BBS does while the pack runs.
void Nothing() {}
void WriteARecordInPlace() { ASSERT_TRUE(MemoryVolumeOverwrite(UserFileHost, 100, std::string(100, 'w'), true)); }
void AppendARecord() { ASSERT_TRUE(MemoryVolumeOverwrite(UserFileHost, 300, std::string(100, 'n'), true)); }
// A writer whose stamps the host holds back (a Windows node that keeps the
// file open): the bytes change, the stamps do not.
void WriteQuietly() { ASSERT_TRUE(MemoryVolumeOverwrite(UserFileHost, 100, std::string(100, 'q'), false)); }
void WriteBackTheSameBytes() { ASSERT_TRUE(MemoryVolumeOverwrite(UserFileHost, 100, std::string(100, 'u'), true)); }
void ChangeTheMode() { ASSERT_TRUE(MemoryVolumeSetAccess(UserFileHost, 1000, 1000, 0640)); }
void ChangeTheModeAndWriteQuietly() {
  ChangeTheMode();
  WriteQuietly();
}
// A writer that saves the whole file under another name and renames it over
// the old one: the same bytes, another file.
void RenameTheSameBytesOver() {
  ASSERT_EQ(HostDelete(UserFile), 0);
  ASSERT_TRUE(MemoryVolumePutFile(UserFileHost, Users));
}
void Delete() { ASSERT_EQ(HostDelete(UserFile), 0); }

struct ChangeCase {
  const char* Name;
  bool Coarse;        // stamps in FAT's two-second steps
  int64_t Settled;    // how long the file stood unchanged before the first look
  void (*Bbs)();
  bool Changed;
};

TEST_F(NotAlone, AChangeSinceTheFirstLookIsFoundByStampsOrContent) {
  const ChangeCase cases[] = {
      {"nothing", false, 5 * Second, Nothing, false},
      {"a record written in place", false, 5 * Second, WriteARecordInPlace, true},
      {"a record appended", false, 5 * Second, AppendARecord, true},
      {"the same bytes written back", false, 5 * Second, WriteBackTheSameBytes, true},
      {"renamed over with the same bytes", false, 5 * Second, RenameTheSameBytesOver, true},
      {"deleted", false, 5 * Second, Delete, true},
      {"coarse stamps, nothing", true, 5 * Second, Nothing, false},
      {"coarse stamps, a quiet write", true, 5 * Second, WriteQuietly, true},
      {"coarse stamps, a record appended", true, 5 * Second, AppendARecord, true},
      {"racily clean, nothing", false, 0, Nothing, false},
      {"racily clean, a quiet write", false, 0, WriteQuietly, true},
      {"half a second before the look, a quiet write", false, Second / 2, WriteQuietly, true},
      {"a chmod alone", false, 5 * Second, ChangeTheMode, false},
      {"a chmod and a quiet write", false, 5 * Second, ChangeTheModeAndWriteQuietly, true},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.Name);
    MemoryVolumeReset();
    MemoryVolumeMapDrive('T', "tree");
    MemoryVolumeSetCoarseStamps(c.Coarse);
    ASSERT_TRUE(MemoryVolumePutFile(UserFileHost, Users));
    MemoryVolumeAdvanceClock(c.Settled);
    Packing pack = OpenLookAndRead();
    c.Bbs();
    MemoryVolumeAdvanceClock(3 * Second);  // the pack writes its new file meanwhile
    bool changed = !c.Changed;
    EXPECT_EQ(ChangedSinceFirstLook(UserFile, pack.Handle, pack.First, pack.Read, changed), 0);
    EXPECT_EQ(changed, c.Changed);
    HostCloseAll();
  }
}

// A file that grew between the first look and the read was changed, even
// when it is now as it was read.
TEST_F(NotAlone, AReadOfAnotherSizeThanTheFirstLookIsAChange) {
  ASSERT_TRUE(MemoryVolumePutFile(UserFileHost, Users));
  MemoryVolumeAdvanceClock(5 * Second);
  Packing pack = OpenLookAndRead();
  bool changed = false;
  PackRead longer{pack.Read.Size + 100, pack.Read.Crc};
  EXPECT_EQ(ChangedSinceFirstLook(UserFile, pack.Handle, pack.First, longer, changed), 0);
  EXPECT_TRUE(changed);
  // A CRC-32C that does not match the bytes tells nothing while the stamps do...
  PackRead wrongSum{pack.Read.Size, pack.Read.Crc ^ 1};
  EXPECT_EQ(ChangedSinceFirstLook(UserFile, pack.Handle, pack.First, wrongSum, changed), 0);
  EXPECT_FALSE(changed);
  // ...and is a change once only the content can tell.
  ChangeTheMode();
  EXPECT_EQ(ChangedSinceFirstLook(UserFile, pack.Handle, pack.First, wrongSum, changed), 0);
  EXPECT_TRUE(changed);
}

// A look that fails for another cause than the file being gone gives its
// code: the name in two spellings is ambiguous (5).
TEST_F(NotAlone, ALookThatFailsGivesItsCode) {
  ASSERT_TRUE(MemoryVolumePutFile(UserFileHost, Users));
  Packing pack = OpenLookAndRead();
  ASSERT_TRUE(MemoryVolumePutFile("/tree/DATA/user44.dat", Users));
  bool changed = false;
  EXPECT_EQ(ChangedSinceFirstLook(UserFile, pack.Handle, pack.First, pack.Read, changed), 5);
}

TEST_F(NotAlone, AChangeStopsWith75AfterNamingTheFile) {
  const Stopped stop = StopOf([] { StopChangedWhileRunning("USER44.DAT"); });
  EXPECT_EQ(stop.ExitCode, 75);
  EXPECT_EQ(stop.Console, "USER44.DAT changed while the pack ran (is the BBS online?): nothing was changed\r\n");
}

// --- A trusted owner. ---

HostFileIdentity OwnedBy(uint32_t owner, uint32_t group, uint32_t mode) {
  HostFileIdentity file;
  file.Owner.Id = owner;
  file.Owner.Root = owner == 0;
  file.Group = group;
  file.HasMode = true;
  file.Mode = mode;
  return file;
}

// As Windows tells an owner: a SID, no mode.
HostFileIdentity OwnedBySid(uint8_t last, bool root = false) {
  HostFileIdentity file;
  file.Owner.SidLength = 12;
  const uint8_t sid[12] = {1, 2, 0, 0, 0, 0, 0, 5, 21, 0, 0, last};
  for (int i = 0; i < 12; ++i) file.Owner.Sid[i] = sid[i];
  file.Owner.Root = root;
  return file;
}

HostUser Running(const HostFileIdentity& like) { return HostUser{like.Owner}; }

struct TrustCase {
  const char* Name;
  HostFileIdentity File;
  std::vector<HostFileIdentity> Live;
  HostUser User;
  Holds What;
  bool Trusted;
};

TEST(TrustedFile, OwnerAndModeAgainstTheLiveFiles) {
  const HostUser root = Running(OwnedBy(0, 0, 0));
  const HostUser bbs = Running(OwnedBy(500, 500, 0));
  const HostFileIdentity rootLive = OwnedBy(0, 0, 0644);
  const HostFileIdentity bbsLive = OwnedBy(500, 500, 0640);
  const TrustCase cases[] = {
      // Owners.
      {"root's file, root's live file", OwnedBy(0, 0, 0644), {rootLive}, root, Holds::Data, true},
      {"root's file, run by the BBS's account", OwnedBy(0, 500, 0640), {bbsLive}, bbs, Holds::Data, true},
      {"the running user's own file", OwnedBy(500, 500, 0640), {rootLive}, bbs, Holds::Data, true},
      {"the live files' owner's, run by root", OwnedBy(500, 500, 0640), {bbsLive, bbsLive}, root, Holds::Data, true},
      {"the sticky-directory takeover", OwnedBy(1001, 1001, 0644), {rootLive}, root, Holds::Data, false},
      {"owner of one live file of two", OwnedBy(500, 500, 0600), {bbsLive, rootLive}, root, Holds::Data, false},
      {"no live file, another user's", OwnedBy(500, 500, 0600), {}, root, Holds::NamesOnly, false},
      {"no live file, root's", OwnedBy(0, 0, 0600), {}, bbs, Holds::NamesOnly, true},
      // Modes.
      {"a work file open to everyone", OwnedBy(0, 0, 0666), {rootLive}, root, Holds::Data, false},
      {"a work file others may read, the live file not", OwnedBy(500, 500, 0644), {bbsLive}, bbs, Holds::Data, false},
      {"a record others may read beside a private live file", OwnedBy(500, 500, 0644), {bbsLive}, root,
       Holds::NamesOnly, true},
      {"a record others may write", OwnedBy(500, 500, 0646), {bbsLive}, root, Holds::NamesOnly, false},
      {"a record its group may write", OwnedBy(500, 500, 0664), {bbsLive}, root, Holds::NamesOnly, false},
      {"set-user-id", OwnedBy(0, 0, 04644), {rootLive}, root, Holds::Data, false},
      {"another group's read beside a live file everyone reads", OwnedBy(0, 77, 0640), {rootLive}, root,
       Holds::Data, true},
      {"another group's read beside a live file its own group reads", OwnedBy(0, 77, 0640), {bbsLive}, root,
       Holds::Data, false},
      // Windows: the owner's SID alone.
      {"the running user's SID", OwnedBySid(7), {OwnedBySid(9)}, Running(OwnedBySid(7)), Holds::Data, true},
      {"the live files' SID", OwnedBySid(9), {OwnedBySid(9)}, Running(OwnedBySid(7)), Holds::Data, true},
      {"the Administrators' SID", OwnedBySid(3, true), {OwnedBySid(9)}, Running(OwnedBySid(7)), Holds::Data, true},
      {"another user's SID", OwnedBySid(8), {OwnedBySid(9)}, Running(OwnedBySid(7)), Holds::Data, false},
  };
  for (const TrustCase& c : cases)
    EXPECT_EQ(TrustedFile(c.File, c.Live, c.User, c.What), c.Trusted) << c.Name;
}

// The takeover as the host tells it: another account's record beside root's
// live file, run as root.
TEST_F(NotAlone, AnotherAccountsRecordStopsWith5NamingItsOwner) {
  ASSERT_TRUE(MemoryVolumePutFile(UserFileHost, Users));
  ASSERT_TRUE(MemoryVolumeSetAccess(UserFileHost, 0, 0, 0644));
  ASSERT_TRUE(MemoryVolumePutFile("/tree/DATA/KESTRUM.RUN", "record"));
  ASSERT_TRUE(MemoryVolumeSetAccess("/tree/DATA/KESTRUM.RUN", 1001, 1001, 0644));
  MemoryVolumeSetRunningUser(0, true);
  HostFileIdentity record, live;
  ASSERT_EQ(HostIdentityOf("T:\\DATA\\KESTRUM.RUN", record), 0);
  ASSERT_EQ(HostIdentityOf(UserFile, live), 0);
  const HostFileIdentity lives[] = {live};
  EXPECT_FALSE(TrustedFile(record, lives, HostRunningUser(), Holds::NamesOnly));
  const Stopped stop = StopOf([&] { StopUntrustedFile("KESTRUM.RUN", record, TrustVerdict::Owner); });
  EXPECT_EQ(stop.ExitCode, 5);
  EXPECT_EQ(stop.Console,
            "KESTRUM.RUN belongs to user 1001, not to root, the user running, the files' owner or the data "
            "directory's owner: nothing was changed\r\n");
  // A mode that gives too much is told as the mode.
  const Stopped wide = StopOf([&] { StopUntrustedFile("KESTRUM.RUN", record, TrustVerdict::Mode); });
  EXPECT_EQ(wide.Console, "KESTRUM.RUN gives others more than the set's files do (mode 0644): nothing was changed\r\n");
  // Given to root, the same record is trusted.
  ASSERT_TRUE(MemoryVolumeSetAccess("/tree/DATA/KESTRUM.RUN", 0, 0, 0644));
  ASSERT_EQ(HostIdentityOf("T:\\DATA\\KESTRUM.RUN", record), 0);
  EXPECT_TRUE(TrustedFile(record, lives, HostRunningUser(), Holds::NamesOnly));
}

// --- Space first. ---

TEST(SpaceNeeded, EachFileAndTheRecordInWholeBlocksAndTheMargin) {
  struct Case {
    std::vector<int64_t> Sizes;
    int64_t Record;
    int64_t Block;
    int64_t Needed;
  };
  const Case cases[] = {
      {{}, 0, 4096, SpaceMarginBytes},
      {{0}, 0, 4096, SpaceMarginBytes},                          // an empty file takes no block
      {{1}, 0, 4096, SpaceMarginBytes + 4096},
      {{4096, 4097}, 100, 4096, SpaceMarginBytes + 4096 + 8192 + 4096},
      {{1000}, 1, 1, SpaceMarginBytes + 1001},
      {{1000}, 0, 0, SpaceMarginBytes + 1000},                  // a block the host could not tell: bytes
      {{1}, 0, 100000, 100000 + 100000},                        // the margin in whole blocks too
      {{INT64_MAX - 10, INT64_MAX - 10}, 0, 4096, INT64_MAX},   // never past the largest figure
  };
  for (const Case& c : cases) EXPECT_EQ(SpaceNeeded(c.Sizes, c.Record, c.Block), c.Needed) << c.Needed;
}

TEST_F(NotAlone, TheNewFilesFitOrTheRunStopsWith101) {
  ASSERT_TRUE(MemoryVolumeAddDirectory("/tree/DATA"));
  const int64_t sizes[] = {300, 5000};
  const int64_t needed = SpaceMarginBytes + 4096 + 8192 + 4096;
  struct Case {
    int64_t Available;
    bool Fits;
  };
  for (const Case& c : {Case{needed, true}, Case{needed - 1, false}, Case{0, false}, Case{-1, true}}) {
    MemoryVolumeSetSpace(c.Available, 4096);
    SpaceCheck check;
    ASSERT_EQ(CheckSpace("T:\\DATA", sizes, 40, check), 0);
    EXPECT_EQ(check.Needed, needed);
    EXPECT_EQ(check.Available, c.Available);
    EXPECT_EQ(check.Fits, c.Fits) << c.Available;
  }
  SpaceCheck check;
  EXPECT_EQ(CheckSpace("T:\\NONE", sizes, 40, check), 3);

  MemoryVolumeSetSpace(1000, 4096);
  ASSERT_EQ(CheckSpace("T:\\DATA", sizes, 40, check), 0);
  const Stopped stop = StopOf([&] { StopNotEnoughSpace(check); });
  EXPECT_EQ(stop.ExitCode, 101);
  EXPECT_EQ(stop.Console, "Not enough disk space: the pack needs " + std::to_string(needed) +
                              " bytes for its new files (as much as the old files take), 1000 available: nothing "
                              "was changed\r\n");
}

// A leftover work file beside its live file is the pack's to reuse, but
// only once the run may make files: a stop before that (the data's own
// checks, too little room) leaves the tree as the run found it, leftover
// and all, as its line says.
TEST_F(NotAlone, AStopBeforeTheRunMakesAFileLeavesALeftoverAsItWas) {
  const std::string user = e2e::Record(255, {{1, "ANNA"}, {123, "00-00-00"}});
  const std::string users = e2e::CountRecord(255, "1") + user;
  const std::string noCount = e2e::CountRecord(255, "AB") + user + user;
  const std::string bulletins = e2e::CountRecord(115, "0").substr(0, 115);
  using Tree = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* Job;
    Tree Files;
    int64_t Room;  // bytes available
    int ExitCode;
    bool SaysRoom;  // the line of too little room before the report
  };
  const int64_t plenty = int64_t{1} << 40;
  const Case cases[] = {
      {"U", {{"USER44.DAT", users}, {"USER44N.DAT", "leftover"}}, 1000, 101, true},
      {"U", {{"USER44.DAT", noCount}, {"USER44N.DAT", "leftover"}}, plenty, 106, false},
      {"B", {{"BLTS44.DAT", bulletins}, {"BLTS44N.DAT", "leftover"}, {"OLD44.DAT", "older run"}}, plenty, 5, false},
      {"M",
       {{"HEADER44.DAT", e2e::CountRecord(140, "0")},
        {"MSG44.DAT", ""},
        {"USER44.DAT", users},
        {"HEADER.DAT", "leftover"},
        {"MSG.DAT", "leftover"},
        {"USER44N.DAT", "leftover"}},
       1000, 101, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Job) + " stopping with " + std::to_string(c.ExitCode));
    MemoryVolumeReset();
    MemoryVolumeMapDrive('T', "tree");
    ASSERT_TRUE(MemoryVolumeAddDirectory("/tree/DATA"));
    for (const auto& [name, bytes] : c.Files) ASSERT_TRUE(MemoryVolumePutFile("/tree/DATA/" + name, bytes));
    MemoryVolumeSetSpace(c.Room, 4096);
    const char* const argv[] = {"kestrum", "PT:\\DATA\\", c.Job};
    EXPECT_EQ(RunProgram(3, argv), c.ExitCode) << MemoryVolumeConsole();
    for (const auto& [name, bytes] : c.Files)
      EXPECT_EQ(MemoryVolumeFileBytes("/tree/DATA/" + name), bytes) << name;
    EXPECT_EQ(MemoryVolumeList("/tree/DATA").size(), c.Files.size());
    const std::string console = MemoryVolumeConsole();
    EXPECT_EQ(console.starts_with("Not enough disk space: the pack needs "), c.SaysRoom) << console;
    const size_t report = console.find("Runtime error");
    ASSERT_NE(report, std::string::npos) << console;
    EXPECT_TRUE(e2e::IsRunTimeReport(console.substr(report), c.ExitCode)) << console;
  }
}

}  // namespace

#ifndef _WIN32
#include <sys/vfs.h>

// On a local file system of this kernel a write after the look is stamped
// at or after the coarse clock's reading before it, so a file that settled
// before that reading needs no second read: the stamps alone tell. The check
// here is given a read whose checksum the file does not have; were the
// content read again, it would call the untouched file changed.
TEST(NotAloneOnThisHost, AFileSettledBeforeTheLookIsJudgedByItsStampsAlone) {
  e2e::ScratchDir dir;
  struct statfs system;
  ASSERT_EQ(statfs(dir.Path().c_str(), &system), 0);
  if (system.f_type != 0xEF53 && system.f_type != 0x01021994)
    GTEST_SKIP() << "the scratch directory is on neither ext4 nor tmpfs";
  const std::string path = (dir / "USER44.DAT").string();
  e2e::WriteFile(path, Users);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // past the clock tick of the write

  HostHandle handle = NoHostHandle;
  ASSERT_EQ(HostOpenExistingForReading(path, handle), 0);
  HostFileIdentity first;
  ASSERT_EQ(TakeFirstLook(handle, first), 0);
  const PackRead notTheFilesChecksum{static_cast<int64_t>(Users.size()), 0x12345678};
  bool changed = true;
  EXPECT_EQ(ChangedSinceFirstLook(path, handle, first, notTheFilesChecksum, changed), 0);
  EXPECT_FALSE(changed) << "the stamps show no write, so the content is not read again";

  // A write after the look moves the stamps, whatever the clock did meanwhile.
  std::string written = Users;
  written[150] = 'w';
  e2e::WriteFile(path, written);
  EXPECT_EQ(ChangedSinceFirstLook(path, handle, first, notTheFilesChecksum, changed), 0);
  EXPECT_TRUE(changed);
  HostCloseAll();
}
#endif
