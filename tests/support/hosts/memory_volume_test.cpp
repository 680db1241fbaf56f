// The memory host's own set-up API and what it adds beyond the shared rules
// (host_rules_test.cpp runs those against it and the real host alike).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host.h"
#include "support/hosts/memory_volume.h"

namespace {

class MemoryVolumeTest : public testing::Test {
 protected:
  void SetUp() override {
    MemoryVolumeReset();
    UseHostServices(MemoryVolumeServices());
  }
  void TearDown() override {
    MemoryVolumeReset();
    UseHostServices(RealHostServices());
  }
};

using V = std::vector<std::string>;

TEST_F(MemoryVolumeTest, SetUpApi) {
  EXPECT_EQ(MemoryVolumeList("/"), V{});
  ASSERT_TRUE(MemoryVolumeAddDirectory("/srv/bbs"));
  ASSERT_TRUE(MemoryVolumePutFile("srv/bbs/USER44.DAT", "abc"));
  ASSERT_TRUE(MemoryVolumePutFile("\\srv\\bbs\\user44.dat", "def"));  // a second, case-different entry
  ASSERT_TRUE(MemoryVolumePutFile("/new/dir/made/f", ""));             // parents are made
  EXPECT_EQ(MemoryVolumeList("/"), (V{"new", "srv"}));
  EXPECT_EQ(MemoryVolumeList("/srv/bbs"), (V{"USER44.DAT", "user44.dat"}));
  EXPECT_EQ(MemoryVolumeFileBytes("/srv/bbs/USER44.DAT"), "abc");
  EXPECT_EQ(MemoryVolumeFileBytes("/srv/bbs/user44.dat"), "def");
  EXPECT_EQ(MemoryVolumeFileBytes("/srv/bbs/User44.dat"), std::nullopt);  // set-up paths are exact
  EXPECT_EQ(MemoryVolumeFileBytes("/srv/bbs"), std::nullopt);
  EXPECT_TRUE(MemoryVolumeIsDirectory("/srv/bbs"));
  EXPECT_TRUE(MemoryVolumeIsDirectory("/"));
  EXPECT_FALSE(MemoryVolumeIsDirectory("/srv/bbs/USER44.DAT"));
  EXPECT_EQ(MemoryVolumeList("/srv/bbs/USER44.DAT"), V{});
  // A file in the way of a directory, or a directory where a file is wanted.
  EXPECT_FALSE(MemoryVolumeAddDirectory("/srv/bbs/USER44.DAT/x"));
  EXPECT_FALSE(MemoryVolumePutFile("/srv/bbs/USER44.DAT/x", "1"));
  EXPECT_FALSE(MemoryVolumePutFile("/srv/bbs", "1"));
  // Put replaces.
  ASSERT_TRUE(MemoryVolumePutFile("/srv/bbs/USER44.DAT", "xyz"));
  EXPECT_EQ(MemoryVolumeFileBytes("/srv/bbs/USER44.DAT"), "xyz");

  MemoryVolumeReset();
  EXPECT_EQ(MemoryVolumeList("/"), V{});
}

TEST_F(MemoryVolumeTest, CurrentDirectoryIsTheRoot) {
  ASSERT_TRUE(MemoryVolumePutFile("/data/f", "1"));
  EXPECT_EQ(HostFindFirst("DATA\\F"), 0);
  EXPECT_EQ(HostFindFirst("\\DATA\\F"), 0);
  EXPECT_EQ(HostFindFirst("..\\..\\DATA\\F"), 0);  // ".." stops at the root
  HostHandle handle = NoHostHandle;
  EXPECT_EQ(HostOpenExisting("\\", handle), 5);
  EXPECT_EQ(HostOpenExisting("", handle), 2);
}

TEST_F(MemoryVolumeTest, DriveTable) {
  ASSERT_TRUE(MemoryVolumePutFile("/srv/bbs/user44.dat", "abc"));
  HostHandle handle = NoHostHandle;
  EXPECT_EQ(HostOpenExisting("C:\\USER44.DAT", handle), 15);
  MemoryVolumeMapDrive('c', "/srv/bbs");
  ASSERT_EQ(HostOpenExisting("C:\\USER44.DAT", handle), 0);
  EXPECT_EQ(HostClose(handle), 0);
  ASSERT_EQ(HostOpenExisting("c:user44.dat", handle), 0);
  EXPECT_EQ(HostClose(handle), 0);
  // ".." at the drive's root stays there, as on the real host: nothing above
  // the mapped directory is reached.
  EXPECT_EQ(HostFindFirst("C:..\\USER44.DAT"), 0);
  EXPECT_EQ(HostFindFirst("C:..\\BBS\\USER44.DAT"), 3);
  // The mapped directory is used as given: exact spelling.
  MemoryVolumeMapDrive('D', "/SRV/bbs");
  EXPECT_EQ(HostOpenExisting("D:\\USER44.DAT", handle), 3);
  MemoryVolumeMapDrive('D', "/srv/bbs/user44.dat");
  EXPECT_EQ(HostOpenExisting("D:\\USER44.DAT", handle), 3);
  // An empty directory unmaps.
  MemoryVolumeMapDrive('C', "");
  EXPECT_EQ(HostOpenExisting("C:\\USER44.DAT", handle), 15);
  MemoryVolumeMapDrive('C', "/srv/bbs");
  MemoryVolumeReset();
  EXPECT_EQ(HostFindFirst("C:\\*"), 15);
}

TEST_F(MemoryVolumeTest, ConsoleAndToday) {
  HostConsoleWrite("one\r\n");
  HostConsoleWrite(std::string_view("\0two", 4));
  EXPECT_EQ(MemoryVolumeConsole(), std::string("one\r\n\0two", 9));
  MemoryVolumeClearConsole();
  EXPECT_EQ(MemoryVolumeConsole(), "");
  HostDate date = HostToday();
  EXPECT_EQ(date.Year, 2026);
  EXPECT_EQ(date.Month, 1);
  EXPECT_EQ(date.Day, 1);
  MemoryVolumeSetToday(HostDate{1999, 12, 31});
  date = HostToday();
  EXPECT_EQ(date.Year, 1999);
  EXPECT_EQ(date.Month, 12);
  EXPECT_EQ(date.Day, 31);
}

TEST_F(MemoryVolumeTest, FileSizeLimitGives101AfterWritingWhatFits) {
  MemoryVolumeSetFileSizeLimit(10);
  HostHandle handle = NoHostHandle;
  ASSERT_EQ(HostCreateEmpty("F", handle), 0);
  EXPECT_EQ(HostWriteAt(handle, 0, "0123456", 7), 0);
  EXPECT_EQ(HostWriteAt(handle, 7, "789AB", 5), 101);
  EXPECT_EQ(HostWriteAt(handle, 20, "x", 1), 101);
  EXPECT_EQ(HostWriteAt(handle, 2, "ab", 2), 0);  // inside the limit
  EXPECT_EQ(MemoryVolumeFileBytes("F"), "01ab456789");
  MemoryVolumeSetFileSizeLimit(-1);
  EXPECT_EQ(HostWriteAt(handle, 10, "AB", 2), 0);
  EXPECT_EQ(MemoryVolumeFileBytes("F"), "01ab456789AB");
}

TEST_F(MemoryVolumeTest, HandleCountAndReset) {
  ASSERT_TRUE(MemoryVolumePutFile("F", "1"));
  HostHandle one = NoHostHandle, two = NoHostHandle;
  ASSERT_EQ(HostOpenExisting("F", one), 0);
  ASSERT_EQ(HostCreateEmpty("G", two), 0);
  EXPECT_EQ(MemoryVolumeOpenHandleCount(), 2);
  EXPECT_EQ(HostClose(one), 0);
  EXPECT_EQ(MemoryVolumeOpenHandleCount(), 1);
  HostCloseAll();
  EXPECT_EQ(MemoryVolumeOpenHandleCount(), 0);
  ASSERT_EQ(HostOpenExisting("F", one), 0);
  MemoryVolumeReset();
  EXPECT_EQ(MemoryVolumeOpenHandleCount(), 0);
  int64_t size = 0;
  EXPECT_EQ(HostSizeOf(one, size), 103);
}

TEST_F(MemoryVolumeTest, NegativeCountOrPositionIsRefused) {
  HostHandle handle = NoHostHandle;
  ASSERT_EQ(HostCreateEmpty("F", handle), 0);
  char buffer[1];
  int32_t got = -1;
  EXPECT_NE(HostReadAt(handle, 0, buffer, -1, got), 0);
  EXPECT_EQ(got, 0);
  EXPECT_NE(HostReadAt(handle, -1, buffer, 1, got), 0);
  EXPECT_NE(HostWriteAt(handle, -1, "x", 1), 0);
  EXPECT_NE(HostWriteAt(handle, 0, "x", -1), 0);
  EXPECT_EQ(MemoryVolumeFileBytes("F"), "");
}

}  // namespace

namespace {

TEST_F(MemoryVolumeTest, DirectoryLocksConflictOnlyWithLocksHeldElsewhere) {
  ASSERT_TRUE(MemoryVolumeAddDirectory("/srv/bbs"));
  ASSERT_TRUE(MemoryVolumeAddDirectory("/srv/other"));
  // Our own locks: taken again freely, gone with CloseAll.
  EXPECT_EQ(HostLockDirectory("\\SRV\\BBS\\", true), 0);
  EXPECT_EQ(HostLockDirectory("/srv/bbs", false), 0);
  EXPECT_EQ(MemoryVolumeOwnLockCount(), 1);
  EXPECT_EQ(HostLockDirectory("", true), 0);  // the current directory, the root
  EXPECT_EQ(MemoryVolumeOwnLockCount(), 2);
  HostCloseAll();
  EXPECT_EQ(MemoryVolumeOwnLockCount(), 0);
  EXPECT_EQ(MemoryVolumeList("/srv/bbs"), V{});

  ASSERT_TRUE(MemoryVolumeLockElsewhere("/srv/bbs", false));
  EXPECT_EQ(HostLockDirectory("/srv/bbs", true), CodeAccessDenied);
  EXPECT_EQ(HostLockDirectory("/srv/bbs", false), 0);
  EXPECT_EQ(HostLockDirectory("/srv/other", true), 0);
  ASSERT_TRUE(MemoryVolumeLockElsewhere("/srv/other", true));
  EXPECT_EQ(HostLockDirectory("/srv/other", false), CodeAccessDenied);
  EXPECT_FALSE(MemoryVolumeLockElsewhere("/srv/none", true));
  EXPECT_EQ(HostLockDirectory("/srv/none/", true), CodePathNotFound);
  EXPECT_EQ(HostLockDirectory("Q:\\", true), CodeInvalidDrive);
  MemoryVolumeReset();
  ASSERT_TRUE(MemoryVolumeAddDirectory("/srv/bbs"));
  EXPECT_EQ(HostLockDirectory("/srv/bbs", true), 0);
}

// Identities: what moves a stamp and what does not, coarse stamps, a file
// made after a model, the room and the user running as a test sets them.
TEST_F(MemoryVolumeTest, IdentitiesMoveAsAFileSystemsWould) {
  ASSERT_TRUE(MemoryVolumePutFile("/d/f", "abc"));
  HostFileIdentity first, now;
  ASSERT_EQ(HostIdentityOf("\\D\\F", first), 0);
  EXPECT_EQ(first.Size, 3);
  EXPECT_EQ(first.Owner.Id, 1000u);
  EXPECT_EQ(first.Mode, 0644u);
  EXPECT_EQ(first.LookedAt, first.Modified);  // the put was the last change

  MemoryVolumeAdvanceClock(5000000000);  // time passing changes no file
  HostHandle handle = NoHostHandle;
  ASSERT_EQ(HostOpenExisting("\\D\\F", handle), 0);
  ASSERT_EQ(HostIdentityOfHandle(handle, now), 0);
  EXPECT_EQ(now.Modified, first.Modified);
  EXPECT_EQ(now.Changed, first.Changed);
  EXPECT_EQ(now.LookedAt.Seconds, first.LookedAt.Seconds + 5);

  ASSERT_EQ(HostWriteAt(handle, 0, "x", 1), 0);  // a write moves both stamps
  ASSERT_EQ(HostIdentityOfHandle(handle, now), 0);
  EXPECT_GT(now.Modified, first.Modified);
  EXPECT_EQ(now.Changed, now.Modified);

  const HostFileIdentity written = now;
  ASSERT_TRUE(MemoryVolumeSetAccess("/d/f", 7, 8, 0600));  // a chmod moves only the change stamp
  ASSERT_EQ(HostIdentityOf("\\D\\F", now), 0);
  EXPECT_EQ(now.Modified, written.Modified);
  EXPECT_GT(now.Changed, written.Changed);
  EXPECT_EQ(now.Owner.Id, 7u);
  EXPECT_EQ(now.Group, 8u);

  ASSERT_TRUE(MemoryVolumeOverwrite("/d/f", 1, "yz", false));  // a writer whose stamps are held back
  ASSERT_EQ(HostIdentityOf("\\D\\F", first), 0);
  EXPECT_EQ(first.Modified, now.Modified);
  EXPECT_EQ(MemoryVolumeFileBytes("/d/f"), "xyz");

  HostHandle made = NoHostHandle;  // made after a model: the model's access
  ASSERT_EQ(HostCreateEmpty("\\D\\G", handle, made), 0);
  ASSERT_EQ(HostIdentityOfHandle(made, now), 0);
  EXPECT_EQ(now.Owner.Id, 7u);
  EXPECT_EQ(now.Mode, 0600u);
  EXPECT_NE(now.Index, first.Index);

  MemoryVolumeSetCoarseStamps(true);
  ASSERT_EQ(HostIdentityOf("\\D\\F", now), 0);
  EXPECT_TRUE(now.CoarseStamps);
  EXPECT_EQ(now.Modified.Nanoseconds, 0);
  EXPECT_EQ(now.Modified.Seconds % 2, 0);

  MemoryVolumeSetSpace(12345, 512);
  HostSpace space;
  ASSERT_EQ(HostSpaceOf("\\D", space), 0);
  EXPECT_EQ(space.Available, 12345);
  EXPECT_EQ(space.BlockSize, 512);
  MemoryVolumeSetRunningUser(0, true);
  EXPECT_TRUE(HostRunningUser().User.Root);
  EXPECT_STREQ(HostRunningUser().User.Name, "0");
}

}  // namespace
