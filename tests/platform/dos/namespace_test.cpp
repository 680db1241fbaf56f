// What the namespace does with what a volume reports that the real file
// systems of a test machine cannot be made to report on demand: a directory
// read that fails part way, and a name that does not give back its entry
// (a host name that does not survive the OEM code page on Windows). The
// volume is the memory volume with its directory reads changed; the name
// rules themselves run on every volume in host_rules_test.cpp.
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/dos/directory_index.h"
#include "platform/dos/namespace.h"
#include "platform/host.h"
#include "support/hosts/memory_volume.h"

namespace {

// How the changed reads behave: after FailAfter entries of the directory
// /DATA the read fails with FailCode (FailAfter < 0: never); a name starting
// with UnfaithfulPrefix is reported as not giving back its entry.
struct Reads {
  int FailAfter = -1;
  int FailCode = CodeReadFault;
  std::string UnfaithfulPrefix;
  int Listings = 0;
  std::map<std::string, int, std::less<>> ListingsOf;  // by directory
  bool TellIdentity = false;  // Status tells each entry's identity (one per path here)
};
Reads TheReads;

struct Relay {
  VolumeEntryVisitor visit;
  void* context;
  int failAfter;
  int seen = 0;
  bool stopped = false;  // by the namespace's visitor
};

bool RelayEntry(void* context, const VolumeEntry& entry) {
  auto* relay = static_cast<Relay*>(context);
  if (relay->seen == relay->failAfter) return true;
  ++relay->seen;
  VolumeEntry changed = entry;
  if (!TheReads.UnfaithfulPrefix.empty() && entry.Name.starts_with(TheReads.UnfaithfulPrefix))
    changed.Faithful = false;
  relay->stopped = relay->visit(relay->context, changed);
  return relay->stopped;
}

int ChangedList(std::string_view directory, VolumeEntryVisitor visit, void* context) {
  ++TheReads.Listings;
  ++TheReads.ListingsOf[std::string(directory)];
  Relay relay{visit, context, directory == "/DATA" ? TheReads.FailAfter : -1};
  if (int code = MemoryVolume().List(directory, RelayEntry, &relay); code != 0) return code;
  if (!relay.stopped && relay.seen == relay.failAfter) return TheReads.FailCode;
  return 0;
}

int ChangedStatus(std::string_view host, VolumeStatus* status) {
  if (int code = MemoryVolume().Status(host, status); code != 0) return code;
  status->Identity = TheReads.TellIdentity ? std::hash<std::string_view>{}(host) | 1 : 0;
  return 0;
}

const Volume& ChangedVolume() {
  static const Volume volume = [] {
    Volume changed = MemoryVolume();
    changed.List = ChangedList;
    changed.Status = ChangedStatus;
    return changed;
  }();
  return volume;
}

class Namespace : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    MemoryVolumeReset();
    TheReads = Reads{};
    SwitchDirectoryIndex(GetParam());
    UseHostServices(ServicesOver<ChangedVolume>());
  }
  void TearDown() override {
    HostCloseAll();
    SwitchDirectoryIndex(false);
    UseHostServices(RealHostServices());
    MemoryVolumeReset();
  }
};

// The wildcard search and the look-ups report a directory read that fails,
// with its own code. A search without the index stops at its first match, so
// a failure after it is not seen; the index reads the whole directory, and
// any failure of that read is the search's.
TEST_P(Namespace, ADirectoryReadThatFailsGivesItsCode) {
  ASSERT_TRUE(MemoryVolumePutFile("/DATA/A.DAT", "a"));
  ASSERT_TRUE(MemoryVolumePutFile("/DATA/B.DAT", "b"));
  ASSERT_TRUE(MemoryVolumePutFile("/DATA/C.TXT", "c"));
  struct Case {
    const char* Call;
    int FailAfter;  // entries of /DATA read before the failure
    int FailCode;
    int Fresh;    // the code without the index
    int Indexed;  // and with it
  };
  const Case cases[] = {
      {"FindFirst DATA\\*.DAT", 0, CodeReadFault, CodeReadFault, CodeReadFault},
      {"FindFirst DATA\\*.TXT", 2, CodeHardwareFailure, CodeHardwareFailure, CodeHardwareFailure},
      {"FindFirst DATA\\*.DAT", 1, CodeReadFault, 0, CodeReadFault},
      {"FindFirst DATA\\*.DAT", 3, CodeReadFault, 0, CodeReadFault},
      {"FindFirst DATA\\*.BAK", 3, CodeReadFault, CodeReadFault, CodeReadFault},
      {"FindFirst DATA\\*.BAK", -1, CodeReadFault, CodeNoMoreFiles, CodeNoMoreFiles},
      {"FindFirst DATA\\X\\*.DAT", 3, CodeReadFault, CodeReadFault, CodeReadFault},  // on the walk
      {"Open DATA\\b.dat", 0, CodeReadFault, CodeReadFault, CodeReadFault},
      {"Open DATA\\b.dat", 3, CodeHardwareFailure, CodeHardwareFailure, CodeHardwareFailure},
      {"Open DATA\\b.dat", -1, CodeReadFault, 0, 0},
  };
  for (const Case& c : cases) {
    TheReads.FailAfter = c.FailAfter;
    TheReads.FailCode = c.FailCode;
    ForgetIndexedDirectories();
    const std::string call = c.Call;
    int code;
    if (call.starts_with("FindFirst ")) {
      code = HostFindFirst(call.substr(10));
    } else {
      HostHandle handle = NoHostHandle;
      code = HostOpenExisting(call.substr(5), handle);
      if (code == 0) {
        EXPECT_EQ(HostClose(handle), 0);
      }
    }
    EXPECT_EQ(code, GetParam() ? c.Indexed : c.Fresh) << c.Call << ", failing after " << c.FailAfter;
  }
}

// A name the volume says does not give back its entry still counts as a
// match (two spellings stay ambiguous, a search finds it), but cannot be
// opened, created, deleted or renamed by its bytes: 5. Its directory is read
// afresh for every look-up instead of being held in the index.
TEST_P(Namespace, ANameThatDoesNotGiveBackItsEntryIsRefused) {
  ASSERT_TRUE(MemoryVolumePutFile("/DATA/~ODD.DAT", "o"));
  ASSERT_TRUE(MemoryVolumePutFile("/DATA/USER.DAT", "u"));
  ASSERT_TRUE(MemoryVolumePutFile("/~DIR/X.DAT", "x"));
  TheReads.UnfaithfulPrefix = "~";
  HostHandle handle = NoHostHandle;
  EXPECT_EQ(HostOpenExisting("DATA\\~ODD.DAT", handle), CodeAccessDenied);
  EXPECT_EQ(HostCreateEmpty("DATA\\~odd.dat", handle), CodeAccessDenied);
  EXPECT_EQ(HostDelete("DATA\\~ODD.DAT"), CodeAccessDenied);
  EXPECT_EQ(HostRename("DATA\\~ODD.DAT", "DATA\\NEW.DAT"), CodeAccessDenied);
  EXPECT_EQ(HostRename("DATA\\USER.DAT", "DATA\\~ODD.DAT"), CodeAccessDenied);
  EXPECT_EQ(HostOpenExisting("~DIR\\X.DAT", handle), CodeAccessDenied);  // as a directory on the way
  EXPECT_EQ(HostFindFirst("DATA\\~*"), 0);
  EXPECT_EQ(HostFindFirst("~DIR\\X.DAT"), CodeAccessDenied);
  // The other names of the directory are found as ever, and nothing moved.
  ASSERT_EQ(HostOpenExisting("DATA\\user.dat", handle), 0);
  EXPECT_EQ(HostClose(handle), 0);
  EXPECT_EQ(MemoryVolumeFileBytes("/DATA/~ODD.DAT"), "o");
  EXPECT_EQ(MemoryVolumeFileBytes("/DATA/USER.DAT"), "u");
  // Not indexed: every search reads the directories again.
  int before = TheReads.Listings;
  EXPECT_EQ(HostFindFirst("DATA\\*.DAT"), 0);
  const int first = TheReads.Listings - before;
  before = TheReads.Listings;
  EXPECT_EQ(HostFindFirst("DATA\\*.DAT"), 0);
  EXPECT_GT(first, 0);
  EXPECT_EQ(TheReads.Listings - before, first);
}

// With the index on, a directory is read once for any number of searches
// until the run changes a name; without it, once per search.
TEST_P(Namespace, TheIndexReadsADirectoryOnceUntilANameChanges) {
  ASSERT_TRUE(MemoryVolumePutFile("/DATA/A.DAT", "a"));
  const int before = TheReads.Listings;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(HostFindFirst("DATA\\A.*"), 0);
  // The walk reads the root, the search the data directory.
  EXPECT_EQ(TheReads.Listings - before, GetParam() ? 2 : 6);
  EXPECT_EQ(HostRename("DATA\\A.DAT", "DATA\\B.DAT"), 0);
  EXPECT_EQ(HostFindFirst("DATA\\A.*"), CodeNoMoreFiles);
  EXPECT_EQ(HostFindFirst("DATA\\B.*"), 0);
}

// A file created, renamed or deleted in one directory has only that
// directory read again, where the volume tells each directory's identity;
// where it cannot, every directory is. Each search still sees the change.
TEST_P(Namespace, ANameChangedInOneDirectoryLeavesTheOthersHeld) {
  ASSERT_TRUE(MemoryVolumePutFile("/DATA/A.DAT", "a"));
  ASSERT_TRUE(MemoryVolumePutFile("/OTHER/X.DAT", "x"));
  struct Case {
    const char* Change;
    bool TellIdentity;
  };
  const Case cases[] = {{"rename", true}, {"rename", false}, {"create", true}, {"create", false},
                        {"delete", true}, {"delete", false}};
  for (const Case& c : cases) {
    TheReads.TellIdentity = c.TellIdentity;
    ForgetIndexedDirectories();
    EXPECT_EQ(HostFindFirst("DATA\\A.*"), 0);
    EXPECT_EQ(HostFindFirst("OTHER\\X.*"), 0);
    TheReads.ListingsOf.clear();
    const std::string change = c.Change;
    HostHandle handle = NoHostHandle;
    if (change == "rename") { EXPECT_EQ(HostRename("DATA\\A.DAT", "DATA\\B.DAT"), 0); }
    if (change == "create") {
      ASSERT_EQ(HostCreateEmpty("DATA\\B.DAT", handle), 0);
      EXPECT_EQ(HostClose(handle), 0);
    }
    if (change == "delete") { EXPECT_EQ(HostDelete("DATA\\A.DAT"), 0); }
    EXPECT_EQ(HostFindFirst("DATA\\B.*"), change == "delete" ? CodeNoMoreFiles : 0) << change;
    EXPECT_EQ(HostFindFirst("DATA\\A.*"), change == "create" ? 0 : CodeNoMoreFiles) << change;
    EXPECT_EQ(HostFindFirst("OTHER\\X.*"), 0) << change;
    const bool kept = GetParam() && c.TellIdentity;
    EXPECT_EQ(TheReads.ListingsOf["/OTHER"], GetParam() ? (kept ? 0 : 1) : 1) << change << " " << c.TellIdentity;
    EXPECT_EQ(TheReads.ListingsOf["/"] == 0, kept) << change << " " << c.TellIdentity;
    // Back as it was for the next case.
    HostCloseAll();
    MemoryVolumeReset();
    ASSERT_TRUE(MemoryVolumePutFile("/DATA/A.DAT", "a"));
    ASSERT_TRUE(MemoryVolumePutFile("/OTHER/X.DAT", "x"));
  }
  TheReads.TellIdentity = false;
}

INSTANTIATE_TEST_SUITE_P(IndexOnAndOff, Namespace, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Indexed" : "Fresh");
                         });

}  // namespace
