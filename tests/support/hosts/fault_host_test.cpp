// The failing wrapper: it fails exactly call N, once or from then on, and
// otherwise passes every call to the host it wraps.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host.h"
#include "support/hosts/fault_host.h"
#include "support/hosts/memory_volume.h"

namespace {

class FaultHost : public testing::Test {
 protected:
  void SetUp() override {
    MemoryVolumeReset();
    FaultHostReset(MemoryVolumeServices());
    UseHostServices(FaultHostServices());
  }
  void TearDown() override {
    HostCloseAll();
    MemoryVolumeReset();
    FaultHostReset(RealHostServices());
    UseHostServices(RealHostServices());
  }
};

// A small job: copy F to G through the host, then rename G to H. Returns the
// code of every call in order (eleven counted calls when nothing fails).
std::vector<int> CopyAndRename() {
  std::vector<int> codes;
  HostHandle in = NoHostHandle, out = NoHostHandle;
  codes.push_back(HostOpenExisting("F", in));                     // 1
  codes.push_back(HostCreateEmpty("G", out));                     // 2
  int64_t size = 0;
  codes.push_back(HostSizeOf(in, size));                          // 3
  char buffer[16] = {};
  int32_t got = -1;
  codes.push_back(HostReadAt(in, 0, buffer, 3, got));             // 4
  codes.push_back(got);
  codes.push_back(HostWriteAt(out, 0, buffer, 3));                // 5
  codes.push_back(HostFlushFile(out));                            // 6
  codes.push_back(HostClose(out));                                // 7
  codes.push_back(HostClose(in));                                 // 8
  codes.push_back(HostRename("G", "H"));                          // 9
  codes.push_back(HostFlushDirectory("H"));                       // 10
  codes.push_back(HostFindFirst("H"));                            // 11
  return codes;
}

const std::vector<int> AllWell{0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0};

TEST_F(FaultHost, DelegatesAndCountsWhenNothingFails) {
  ASSERT_TRUE(MemoryVolumePutFile("F", "abc"));
  EXPECT_EQ(CopyAndRename(), AllWell);
  EXPECT_EQ(FaultHostCallCount(), 11);
  EXPECT_EQ(FaultHostFailureCount(), 0);
  EXPECT_EQ(MemoryVolumeFileBytes("H"), "abc");
  EXPECT_EQ(MemoryVolumeOpenHandleCount(), 0);
}

TEST_F(FaultHost, TodayConsoleAndCloseAllAreNotCounted) {
  FaultHostFailCall(1, 5, FaultMode::Persist);
  MemoryVolumeSetToday(HostDate{1995, 3, 4});
  EXPECT_EQ(HostToday().Year, 1995);
  HostConsoleWrite("x");
  HostCloseAll();
  EXPECT_EQ(MemoryVolumeConsole(), "x");
  EXPECT_EQ(FaultHostCallCount(), 0);
  EXPECT_EQ(FaultHostFailureCount(), 0);
  EXPECT_EQ(HostDelete("NONE"), 5);  // the first counted call fails
  EXPECT_EQ(FaultHostCallCount(), 1);
}

TEST_F(FaultHost, FailsExactlyCallNOnce) {
  // Every position of the job in turn, as a fuzzer of failure paths would.
  for (int n = 1; n <= 11; ++n) {
    SCOPED_TRACE(n);
    MemoryVolumeReset();
    ASSERT_TRUE(MemoryVolumePutFile("F", "abc"));
    FaultHostReset(MemoryVolumeServices());
    FaultHostFailCall(n, 160, FaultMode::Once);
    std::vector<int> codes = CopyAndRename();
    // When an open fails the handle stays NoHostHandle, and the dispatch
    // answers 103 for it without reaching the host: three calls uncounted.
    EXPECT_EQ(FaultHostCallCount(), n <= 2 ? 8 : 11);
    EXPECT_EQ(FaultHostFailureCount(), 1);
    // Call n gave 160; the calls before gave what the memory host gives.
    int position = n <= 4 ? n - 1 : n;  // codes[4] is the read's count
    EXPECT_EQ(codes[position], 160);
    for (int i = 0; i < position; ++i) EXPECT_EQ(codes[i], AllWell[i]) << i;
    HostCloseAll();
  }
}

TEST_F(FaultHost, PersistFailsEveryCallFromN) {
  ASSERT_TRUE(MemoryVolumePutFile("F", "abc"));
  FaultHostFailCall(3, 101, FaultMode::Persist);
  std::vector<int> codes = CopyAndRename();
  EXPECT_EQ(codes, (std::vector<int>{0, 0, 101, 101, 0, 101, 101, 101, 101, 101, 101, 101}));
  EXPECT_EQ(FaultHostCallCount(), 11);
  EXPECT_EQ(FaultHostFailureCount(), 9);
  // The failing calls changed nothing: G was made (call 2) and stays empty;
  // no rename happened. The failing closes still closed.
  EXPECT_EQ(MemoryVolumeFileBytes("G"), "");
  EXPECT_EQ(MemoryVolumeFileBytes("H"), std::nullopt);
  EXPECT_EQ(MemoryVolumeOpenHandleCount(), 0);
  // Clearing the fault lets calls through again; the count goes on.
  FaultHostClearFault();
  EXPECT_EQ(HostRename("G", "H"), 0);
  EXPECT_EQ(FaultHostCallCount(), 12);
}

TEST_F(FaultHost, FailingCallsLeaveTheWrappedHostAlone) {
  ASSERT_TRUE(MemoryVolumePutFile("F", "abc"));
  FaultHostFailCall(1, 5, FaultMode::Persist);
  HostHandle handle = NoHostHandle;
  EXPECT_EQ(HostCreateEmpty("F", handle), 5);
  EXPECT_EQ(handle, NoHostHandle);
  EXPECT_EQ(HostCreateEmpty("NEW", handle), 5);
  EXPECT_EQ(HostDelete("F"), 5);
  EXPECT_EQ(HostRename("F", "G"), 5);
  EXPECT_EQ(MemoryVolumeList("/"), std::vector<std::string>{"F"});
  EXPECT_EQ(MemoryVolumeFileBytes("F"), "abc");
}

TEST_F(FaultHost, FailingReadSetsTransferredToZero) {
  ASSERT_TRUE(MemoryVolumePutFile("F", "abc"));
  HostHandle handle = NoHostHandle;
  ASSERT_EQ(HostOpenExisting("F", handle), 0);
  FaultHostFailCall(2, 161, FaultMode::Once);
  char buffer[3] = {'-', '-', '-'};
  int32_t got = -1;
  EXPECT_EQ(HostReadAt(handle, 0, buffer, 3, got), 161);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(std::string(buffer, 3), "---");
  EXPECT_EQ(HostReadAt(handle, 0, buffer, 3, got), 0);  // once: the next read goes through
  EXPECT_EQ(got, 3);
  EXPECT_EQ(std::string(buffer, 3), "abc");
}

TEST_F(FaultHost, FailingCloseStillCloses) {
  ASSERT_TRUE(MemoryVolumePutFile("F", "abc"));
  HostHandle handle = NoHostHandle;
  ASSERT_EQ(HostOpenExisting("F", handle), 0);
  FaultHostFailCall(2, 160, FaultMode::Once);
  EXPECT_EQ(HostClose(handle), 160);
  EXPECT_EQ(MemoryVolumeOpenHandleCount(), 0);
  EXPECT_EQ(HostClose(handle), 103);
}

TEST_F(FaultHost, NoChoiceForCodeZeroOrCallBelowOne) {
  ASSERT_TRUE(MemoryVolumePutFile("F", "abc"));
  FaultHostFailCall(1, 0, FaultMode::Persist);
  EXPECT_EQ(HostFindFirst("F"), 0);
  FaultHostFailCall(0, 5, FaultMode::Persist);
  EXPECT_EQ(HostFindFirst("F"), 0);
  // A call number already passed never comes round again when once.
  FaultHostFailCall(1, 5, FaultMode::Once);
  EXPECT_EQ(HostFindFirst("F"), 0);
  EXPECT_EQ(FaultHostFailureCount(), 0);
  // Persist from a passed number fails at once.
  FaultHostFailCall(1, 5, FaultMode::Persist);
  EXPECT_EQ(HostFindFirst("F"), 5);
}

TEST_F(FaultHost, ResetStartsTheCountAgainAndWrapsTheRealHost) {
  EXPECT_EQ(HostFindFirst("NONE"), 18);
  EXPECT_EQ(FaultHostCallCount(), 1);
  FaultHostReset(RealHostServices());
  EXPECT_EQ(FaultHostCallCount(), 0);
  HostHandle handle = NoHostHandle;
  EXPECT_EQ(HostOpenExisting("Q:\\NONE", handle), 15);  // the real host's answer
  EXPECT_EQ(FaultHostCallCount(), 1);
  // Wrapping itself would recurse; the real host is taken instead.
  FaultHostReset(FaultHostServices());
  EXPECT_EQ(HostOpenExisting("Q:\\NONE", handle), 15);
}

}  // namespace
