// The memory host's own set-up API and what it adds beyond the shared rules
// (host_rules_test.cpp runs those against it and the real host alike).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host.h"
#include "support/hosts/memory_volume.h"

namespace {

class MemoryHost : public testing::Test {
 protected:
  void SetUp() override {
    MemoryHostReset();
    UseHostServices(MemoryHostServices());
  }
  void TearDown() override {
    MemoryHostReset();
    UseHostServices(RealHostServices());
  }
};

using V = std::vector<std::string>;

TEST_F(MemoryHost, SetUpApi) {
  EXPECT_EQ(MemoryHostList("/"), V{});
  ASSERT_TRUE(MemoryHostAddDirectory("/srv/bbs"));
  ASSERT_TRUE(MemoryHostPutFile("srv/bbs/USER44.DAT", "abc"));
  ASSERT_TRUE(MemoryHostPutFile("\\srv\\bbs\\user44.dat", "def"));  // a second, case-different entry
  ASSERT_TRUE(MemoryHostPutFile("/new/dir/made/f", ""));             // parents are made
  EXPECT_EQ(MemoryHostList("/"), (V{"new", "srv"}));
  EXPECT_EQ(MemoryHostList("/srv/bbs"), (V{"USER44.DAT", "user44.dat"}));
  EXPECT_EQ(MemoryHostFileBytes("/srv/bbs/USER44.DAT"), "abc");
  EXPECT_EQ(MemoryHostFileBytes("/srv/bbs/user44.dat"), "def");
  EXPECT_EQ(MemoryHostFileBytes("/srv/bbs/User44.dat"), std::nullopt);  // set-up paths are exact
  EXPECT_EQ(MemoryHostFileBytes("/srv/bbs"), std::nullopt);
  EXPECT_TRUE(MemoryHostIsDirectory("/srv/bbs"));
  EXPECT_TRUE(MemoryHostIsDirectory("/"));
  EXPECT_FALSE(MemoryHostIsDirectory("/srv/bbs/USER44.DAT"));
  EXPECT_EQ(MemoryHostList("/srv/bbs/USER44.DAT"), V{});
  // A file in the way of a directory, or a directory where a file is wanted.
  EXPECT_FALSE(MemoryHostAddDirectory("/srv/bbs/USER44.DAT/x"));
  EXPECT_FALSE(MemoryHostPutFile("/srv/bbs/USER44.DAT/x", "1"));
  EXPECT_FALSE(MemoryHostPutFile("/srv/bbs", "1"));
  // Put replaces.
  ASSERT_TRUE(MemoryHostPutFile("/srv/bbs/USER44.DAT", "xyz"));
  EXPECT_EQ(MemoryHostFileBytes("/srv/bbs/USER44.DAT"), "xyz");

  MemoryHostReset();
  EXPECT_EQ(MemoryHostList("/"), V{});
}

TEST_F(MemoryHost, CurrentDirectoryIsTheRoot) {
  ASSERT_TRUE(MemoryHostPutFile("/data/f", "1"));
  EXPECT_EQ(HostFindFirst("DATA\\F"), 0);
  EXPECT_EQ(HostFindFirst("\\DATA\\F"), 0);
  EXPECT_EQ(HostFindFirst("..\\..\\DATA\\F"), 0);  // ".." stops at the root
  HostHandle handle = NoHostHandle;
  EXPECT_EQ(HostOpenExisting("\\", handle), 5);
  EXPECT_EQ(HostOpenExisting("", handle), 2);
}

TEST_F(MemoryHost, DriveTable) {
  ASSERT_TRUE(MemoryHostPutFile("/srv/bbs/user44.dat", "abc"));
  HostHandle handle = NoHostHandle;
  EXPECT_EQ(HostOpenExisting("C:\\USER44.DAT", handle), 15);
  MemoryHostMapDrive('c', "/srv/bbs");
  ASSERT_EQ(HostOpenExisting("C:\\USER44.DAT", handle), 0);
  EXPECT_EQ(HostClose(handle), 0);
  ASSERT_EQ(HostOpenExisting("c:user44.dat", handle), 0);
  EXPECT_EQ(HostClose(handle), 0);
  // ".." at the drive's root stays there, as on the real host: nothing above
  // the mapped directory is reached.
  EXPECT_EQ(HostFindFirst("C:..\\USER44.DAT"), 0);
  EXPECT_EQ(HostFindFirst("C:..\\BBS\\USER44.DAT"), 3);
  // The mapped directory is used as given: exact spelling.
  MemoryHostMapDrive('D', "/SRV/bbs");
  EXPECT_EQ(HostOpenExisting("D:\\USER44.DAT", handle), 3);
  MemoryHostMapDrive('D', "/srv/bbs/user44.dat");
  EXPECT_EQ(HostOpenExisting("D:\\USER44.DAT", handle), 3);
  // An empty directory unmaps.
  MemoryHostMapDrive('C', "");
  EXPECT_EQ(HostOpenExisting("C:\\USER44.DAT", handle), 15);
  MemoryHostMapDrive('C', "/srv/bbs");
  MemoryHostReset();
  EXPECT_EQ(HostFindFirst("C:\\*"), 15);
}

TEST_F(MemoryHost, ConsoleAndToday) {
  HostConsoleWrite("one\r\n");
  HostConsoleWrite(std::string_view("\0two", 4));
  EXPECT_EQ(MemoryHostConsole(), std::string("one\r\n\0two", 9));
  MemoryHostClearConsole();
  EXPECT_EQ(MemoryHostConsole(), "");
  HostDate date = HostToday();
  EXPECT_EQ(date.Year, 2026);
  EXPECT_EQ(date.Month, 1);
  EXPECT_EQ(date.Day, 1);
  MemoryHostSetToday(HostDate{1999, 12, 31});
  date = HostToday();
  EXPECT_EQ(date.Year, 1999);
  EXPECT_EQ(date.Month, 12);
  EXPECT_EQ(date.Day, 31);
}

TEST_F(MemoryHost, FileSizeLimitGives101AfterWritingWhatFits) {
  MemoryHostSetFileSizeLimit(10);
  HostHandle handle = NoHostHandle;
  ASSERT_EQ(HostCreateEmpty("F", handle), 0);
  EXPECT_EQ(HostWriteAt(handle, 0, "0123456", 7), 0);
  EXPECT_EQ(HostWriteAt(handle, 7, "789AB", 5), 101);
  EXPECT_EQ(HostWriteAt(handle, 20, "x", 1), 101);
  EXPECT_EQ(HostWriteAt(handle, 2, "ab", 2), 0);  // inside the limit
  EXPECT_EQ(MemoryHostFileBytes("F"), "01ab456789");
  MemoryHostSetFileSizeLimit(-1);
  EXPECT_EQ(HostWriteAt(handle, 10, "AB", 2), 0);
  EXPECT_EQ(MemoryHostFileBytes("F"), "01ab456789AB");
}

TEST_F(MemoryHost, HandleCountAndReset) {
  ASSERT_TRUE(MemoryHostPutFile("F", "1"));
  HostHandle one = NoHostHandle, two = NoHostHandle;
  ASSERT_EQ(HostOpenExisting("F", one), 0);
  ASSERT_EQ(HostCreateEmpty("G", two), 0);
  EXPECT_EQ(MemoryHostOpenHandleCount(), 2);
  EXPECT_EQ(HostClose(one), 0);
  EXPECT_EQ(MemoryHostOpenHandleCount(), 1);
  HostCloseAll();
  EXPECT_EQ(MemoryHostOpenHandleCount(), 0);
  ASSERT_EQ(HostOpenExisting("F", one), 0);
  MemoryHostReset();
  EXPECT_EQ(MemoryHostOpenHandleCount(), 0);
  int64_t size = 0;
  EXPECT_EQ(HostSizeOf(one, size), 103);
}

TEST_F(MemoryHost, NegativeCountOrPositionIsRefused) {
  HostHandle handle = NoHostHandle;
  ASSERT_EQ(HostCreateEmpty("F", handle), 0);
  char buffer[1];
  int32_t got = -1;
  EXPECT_NE(HostReadAt(handle, 0, buffer, -1, got), 0);
  EXPECT_EQ(got, 0);
  EXPECT_NE(HostReadAt(handle, -1, buffer, 1, got), 0);
  EXPECT_NE(HostWriteAt(handle, -1, "x", 1), 0);
  EXPECT_NE(HostWriteAt(handle, 0, "x", -1), 0);
  EXPECT_EQ(MemoryHostFileBytes("F"), "");
}

}  // namespace

namespace {

TEST_F(MemoryHost, DirectoryLocksConflictOnlyWithLocksHeldElsewhere) {
  ASSERT_TRUE(MemoryHostAddDirectory("/srv/bbs"));
  ASSERT_TRUE(MemoryHostAddDirectory("/srv/other"));
  // Our own locks: taken again freely, gone with CloseAll.
  EXPECT_EQ(HostLockDirectory("\\SRV\\BBS\\", true), 0);
  EXPECT_EQ(HostLockDirectory("/srv/bbs", false), 0);
  EXPECT_EQ(MemoryHostOwnLockCount(), 1);
  EXPECT_EQ(HostLockDirectory("", true), 0);  // the current directory, the root
  EXPECT_EQ(MemoryHostOwnLockCount(), 2);
  HostCloseAll();
  EXPECT_EQ(MemoryHostOwnLockCount(), 0);
  EXPECT_EQ(MemoryHostList("/srv/bbs"), V{});

  ASSERT_TRUE(MemoryHostLockElsewhere("/srv/bbs", false));
  EXPECT_EQ(HostLockDirectory("/srv/bbs", true), CodeAccessDenied);
  EXPECT_EQ(HostLockDirectory("/srv/bbs", false), 0);
  EXPECT_EQ(HostLockDirectory("/srv/other", true), 0);
  ASSERT_TRUE(MemoryHostLockElsewhere("/srv/other", true));
  EXPECT_EQ(HostLockDirectory("/srv/other", false), CodeAccessDenied);
  EXPECT_FALSE(MemoryHostLockElsewhere("/srv/none", true));
  EXPECT_EQ(HostLockDirectory("/srv/none/", true), CodePathNotFound);
  EXPECT_EQ(HostLockDirectory("Q:\\", true), CodeInvalidDrive);
  MemoryHostReset();
  ASSERT_TRUE(MemoryHostAddDirectory("/srv/bbs"));
  EXPECT_EQ(HostLockDirectory("/srv/bbs", true), 0);
}

}  // namespace
