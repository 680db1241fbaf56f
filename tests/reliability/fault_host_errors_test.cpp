// The fault host's operating-system errors, on the in-memory host: each error
// strikes only the calls the real host meets it on, with the code the real
// host gives, and with a real failure's side effects (part of a write
// stored, part of a read delivered). The observer sees every call with the
// path it concerns.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host.h"
#include "support/hosts/fault_host.h"
#include "support/hosts/memory_volume.h"

namespace {

class FaultHostErrors : public testing::Test {
 protected:
  void SetUp() override {
    MemoryVolumeReset();
    FaultHostReset(MemoryVolumeServices());
    UseHostServices(FaultHostServices());
    Notes.clear();
  }
  void TearDown() override {
    HostCloseAll();
    MemoryVolumeReset();
    FaultHostReset(RealHostServices());
    UseHostServices(RealHostServices());
  }

  struct Note {
    int64_t Number;
    HostCall Call;
    std::string Path;
    std::string Target;
    int Code;
    bool Injected;
  };
  static std::vector<Note> Notes;
  static void Observe(const FaultHostCallNote& note) {
    Notes.push_back({note.Number, note.Call, std::string(note.Path), std::string(note.Target), note.Code,
                     note.Injected});
  }
};

std::vector<FaultHostErrors::Note> FaultHostErrors::Notes;

struct Mode {
  int64_t Number;
  HostCall Call;
  bool ForReading;
  bool Injected;
  bool operator==(const Mode&) const = default;
};
std::vector<Mode> Modes;
void ObserveMode(const FaultHostCallNote& note) {
  Modes.push_back({note.Number, note.Call, note.ForReading, note.Injected});
}

// One call of each kind, in the order of the service table, on a file F of
// 6 bytes; the results in the same order.
std::vector<int> OneOfEach() {
  std::vector<int> codes;
  HostHandle file = NoHostHandle, made = NoHostHandle;
  codes.push_back(HostOpenExisting("DIR\\F", file));
  codes.push_back(HostCreateEmpty("DIR\\G", made));
  char buffer[8] = {};
  int32_t got = 0;
  codes.push_back(HostReadAt(file, 0, buffer, 6, got));
  codes.push_back(HostWriteAt(made, 0, "abcdef", 6));
  int64_t size = 0;
  codes.push_back(HostSizeOf(file, size));
  codes.push_back(HostFlushFile(made));
  codes.push_back(HostClose(made));
  codes.push_back(HostDelete("DIR\\F"));
  codes.push_back(HostRename("DIR\\G", "DIR\\H"));
  codes.push_back(HostFlushDirectory("DIR\\H"));
  codes.push_back(HostFindFirst("DIR\\*"));
  codes.push_back(HostReplace("DIR\\H", "DIR\\F"));
  HostFileIdentity access;
  access.HasMode = true;
  access.Mode = 0640;
  codes.push_back(HostGiveAccess("DIR\\F", access));
  HostCloseAll();
  return codes;
}

TEST_F(FaultHostErrors, EachErrorStrikesOnlyTheCallsItCanComeFromWithTheRealHostsCode) {
  ASSERT_TRUE(MemoryVolumePutFile("DIR/F", "123456"));
  ASSERT_EQ(OneOfEach(), std::vector<int>(HostCallKinds, 0));
  for (int f = 0; f < HostFaultKinds; ++f) {
    const HostFault fault = static_cast<HostFault>(f);
    for (int c = 0; c < HostCallKinds; ++c) {
      const HostCall call = static_cast<HostCall>(c);
      SCOPED_TRACE(std::string(HostFaultName(fault)) + " on " + std::string(HostCallName(call)));
      MemoryVolumeReset();
      ASSERT_TRUE(MemoryVolumePutFile("DIR/F", "123456"));
      FaultHostReset(MemoryVolumeServices());
      FaultHostFailCallWith(c + 1, fault, FaultMode::Once);
      const std::vector<int> codes = OneOfEach();
      const int expected = HostFaultCode(fault, call);
      EXPECT_EQ(codes[static_cast<size_t>(c)], expected);
      EXPECT_EQ(FaultHostFailureCount(), expected != 0 ? 1 : 0);
    }
  }
}

TEST_F(FaultHostErrors, TheCodesAreThoseOfTheRealHostsTable) {
  EXPECT_EQ(HostFaultCode(HostFault::DiskFull, HostCall::WriteAt), 101);
  EXPECT_EQ(HostFaultCode(HostFault::DiskFull, HostCall::ReadAt), 0);
  EXPECT_EQ(HostFaultCode(HostFault::IoError, HostCall::ReadAt), 161);
  EXPECT_EQ(HostFaultCode(HostFault::IoError, HostCall::WriteAt), 160);
  EXPECT_EQ(HostFaultCode(HostFault::IoError, HostCall::Rename), 162);
  EXPECT_EQ(HostFaultCode(HostFault::IoError, HostCall::FlushFile), 101);
  EXPECT_EQ(HostFaultCode(HostFault::AccessDenied, HostCall::Delete), 5);
  EXPECT_EQ(HostFaultCode(HostFault::AccessDenied, HostCall::ReadAt), 0);
  EXPECT_EQ(HostFaultCode(HostFault::NotFound, HostCall::OpenExisting), 2);
  EXPECT_EQ(HostFaultCode(HostFault::NotFound, HostCall::FlushDirectory), 3);
  EXPECT_EQ(HostFaultCode(HostFault::ShortRead, HostCall::ReadAt), 100);
  EXPECT_EQ(HostFaultCode(HostFault::ShortRead, HostCall::WriteAt), 0);
}

TEST_F(FaultHostErrors, AFullDiskStoresHalfTheWriteThenNothingAndNeverFailsAnOverwrite) {
  HostHandle file = NoHostHandle;
  ASSERT_EQ(HostCreateEmpty("F", file), 0);                 // call 1
  ASSERT_EQ(HostWriteAt(file, 0, "0123456789", 10), 0);     // call 2
  FaultHostFailCallWith(3, HostFault::DiskFull, FaultMode::Persist);
  EXPECT_EQ(HostWriteAt(file, 4, "abcd", 4), 0);            // within the file: overwritten in place
  EXPECT_EQ(HostWriteAt(file, 10, "ABCDEFGH", 8), 101);     // grows it: half stored
  EXPECT_EQ(HostWriteAt(file, 14, "WXYZ", 4), 101);         // the disk stays full: nothing stored
  EXPECT_EQ(HostWriteAt(file, 0, "zz", 2), 0);
  EXPECT_EQ(HostClose(file), 101);  // a close can meet the full disk too; it still closes
  EXPECT_EQ(MemoryVolumeOpenHandleCount(), 0);
  EXPECT_EQ(MemoryVolumeFileBytes("F"), "zz23abcd89ABCD");
  EXPECT_EQ(FaultHostFailureCount(), 3);
}

TEST_F(FaultHostErrors, AShortReadDeliversHalfAndGives100) {
  ASSERT_TRUE(MemoryVolumePutFile("F", "0123456789"));
  HostHandle file = NoHostHandle;
  ASSERT_EQ(HostOpenExisting("F", file), 0);
  FaultHostFailCallWith(2, HostFault::ShortRead, FaultMode::Once);
  char buffer[10] = {};
  int32_t got = -1;
  EXPECT_EQ(HostReadAt(file, 2, buffer, 8, got), 100);
  EXPECT_EQ(got, 4);
  EXPECT_EQ(std::string(buffer, 4), "2345");
  EXPECT_EQ(HostReadAt(file, 2, buffer, 8, got), 0);
  EXPECT_EQ(got, 8);
}

TEST_F(FaultHostErrors, OnceStrikesOnlyTheChosenCallAndNothingWhenItCannotStrikeIt) {
  ASSERT_TRUE(MemoryVolumePutFile("F", "abc"));
  FaultHostFailCallWith(2, HostFault::AccessDenied, FaultMode::Once);
  EXPECT_EQ(HostFindFirst("F"), 0);    // call 1
  EXPECT_EQ(HostRename("F", "G"), 5);  // call 2: struck
  EXPECT_EQ(HostRename("F", "G"), 0);  // call 3: once only
  HostHandle file = NoHostHandle;
  ASSERT_EQ(HostOpenExisting("G", file), 0);  // call 4
  // A read is never refused access: chosen for call 5, the error strikes
  // nothing, not even the open that follows.
  FaultHostFailCallWith(5, HostFault::AccessDenied, FaultMode::Once);
  char buffer[3];
  int32_t got = 0;
  EXPECT_EQ(HostReadAt(file, 0, buffer, 3, got), 0);
  HostHandle again = NoHostHandle;
  EXPECT_EQ(HostOpenExisting("G", again), 0);
  EXPECT_EQ(FaultHostFailureCount(), 1);
}

// A fault suite fails every open in turn, the opens for reading only
// among them; the note tells which the job asked for. A file opened for
// reading cannot be written through its handle.
TEST_F(FaultHostErrors, AnOpenForReadingIsCountedAndFailedAsAnOpenAndCannotWrite) {
  ASSERT_TRUE(MemoryVolumePutFile("BBS/OLD.DAT", "abcdef"));
  Modes.clear();
  FaultHostObserve(ObserveMode);
  FaultHostFailCall(2, CodeAccessDenied, FaultMode::Once);
  HostHandle read = NoHostHandle, again = NoHostHandle, both = NoHostHandle;
  ASSERT_EQ(HostOpenExistingForReading("BBS\\OLD.DAT", read), 0);
  EXPECT_EQ(HostOpenExistingForReading("BBS\\OLD.DAT", again), CodeAccessDenied);
  ASSERT_EQ(HostOpenExisting("BBS\\OLD.DAT", both), 0);
  EXPECT_NE(HostWriteAt(read, 0, "x", 1), 0);
  EXPECT_EQ(HostWriteAt(both, 0, "x", 1), 0);
  FaultHostObserve(nullptr);
  ASSERT_GE(Modes.size(), 3u);
  EXPECT_EQ(Modes[0], (Mode{1, HostCall::OpenExisting, true, false}));
  EXPECT_EQ(Modes[1], (Mode{2, HostCall::OpenExisting, true, true}));
  EXPECT_EQ(Modes[2], (Mode{3, HostCall::OpenExisting, false, false}));
  EXPECT_EQ(HostOpenExistingForReading("BBS\\NONE.DAT", again), CodeFileNotFound);
}

TEST_F(FaultHostErrors, TheObserverSeesEveryCallWithItsPath) {
  ASSERT_TRUE(MemoryVolumePutFile("BBS/OLD.DAT", "abcdef"));
  FaultHostObserve(Observe);
  FaultHostFailCallWith(4, HostFault::IoError, FaultMode::Once);
  HostHandle file = NoHostHandle;
  ASSERT_EQ(HostOpenExisting("BBS\\OLD.DAT", file), 0);
  char buffer[6];
  int32_t got = 0;
  ASSERT_EQ(HostReadAt(file, 0, buffer, 6, got), 0);
  ASSERT_EQ(HostClose(file), 0);
  EXPECT_EQ(HostRename("BBS\\OLD.DAT", "BBS\\NEW.DAT"), 162);
  EXPECT_EQ(HostFindFirst("BBS\\*.DAT"), 0);
  FaultHostObserve(nullptr);
  EXPECT_EQ(HostFindFirst("BBS\\*.DAT"), 0);

  ASSERT_EQ(Notes.size(), 5u);
  EXPECT_EQ(Notes[0].Call, HostCall::OpenExisting);
  EXPECT_EQ(Notes[1].Call, HostCall::ReadAt);
  EXPECT_EQ(Notes[1].Path, "BBS\\OLD.DAT");  // the path the handle was opened under
  EXPECT_EQ(Notes[2].Call, HostCall::Close);
  EXPECT_EQ(Notes[2].Path, "BBS\\OLD.DAT");
  EXPECT_EQ(Notes[3].Call, HostCall::Rename);
  EXPECT_EQ(Notes[3].Target, "BBS\\NEW.DAT");
  EXPECT_EQ(Notes[3].Code, 162);
  EXPECT_TRUE(Notes[3].Injected);
  EXPECT_EQ(Notes[4].Number, 5);
  EXPECT_FALSE(Notes[4].Injected);
  for (size_t i = 0; i < 3; ++i) EXPECT_FALSE(Notes[i].Injected) << i;
  EXPECT_EQ(MemoryVolumeFileBytes("BBS/OLD.DAT"), "abcdef");  // the failed rename reached nothing
}

}  // namespace
