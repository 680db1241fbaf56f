// The power-cut host: what it says a cut may leave, on small hand-made call
// sequences over the memory host.
#include "support/hosts/power_cut_host.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/host.h"
#include "support/hosts/memory_volume.h"

namespace {

using powercut::CutState;
using powercut::Tree;

class PowerCutHostTest : public testing::Test {
 protected:
  void SetUp() override {
    MemoryVolumeReset();
    ASSERT_TRUE(MemoryVolumeAddDirectory("/D"));
  }
  void TearDown() override {
    UseHostServices(RealHostServices());
    MemoryVolumeReset();
  }

  // Starts the log with the memory host as it stands now.
  void Start() {
    powercut::PowerCutHostReset();
    UseHostServices(powercut::PowerCutHostServices());
  }

  // The states a cut now may leave.
  std::vector<CutState> Cut(int samples = 0) {
    powercut::DiskModel model = powercut::PowerCutHostStart();
    for (const powercut::Event& event : powercut::PowerCutHostLog()) powercut::ApplyEvent(model, event);
    return powercut::StatesAfterCut(model, {samples, 7});
  }

  // The states a cut after any call so far may leave.
  std::vector<CutState> EveryCut() {
    std::vector<CutState> states;
    powercut::DiskModel model = powercut::PowerCutHostStart();
    const std::vector<powercut::Event>& log = powercut::PowerCutHostLog();
    size_t next = 0;
    for (int64_t cut = 0; cut <= powercut::PowerCutHostCallCount(); ++cut) {
      while (next < log.size() && log[next].Call <= cut) powercut::ApplyEvent(model, log[next++]);
      for (CutState& state : powercut::StatesAfterCut(model, {})) {
        state.Description = "cut after call " + std::to_string(cut) + ", " + state.Description;
        states.push_back(std::move(state));
      }
    }
    return states;
  }

  static HostHandle Create(const char* path) {
    HostHandle handle = NoHostHandle;
    EXPECT_EQ(HostCreateEmpty(path, NoHostHandle, handle), 0);
    return handle;
  }
  static void Write(HostHandle handle, int64_t position, const std::string& bytes) {
    EXPECT_EQ(HostWriteAt(handle, position, bytes.data(), static_cast<int32_t>(bytes.size())), 0);
  }
};

// What each state holds at path (nothing: no file there).
std::set<std::optional<std::string>> BytesAt(const std::vector<CutState>& states, const std::string& path) {
  std::set<std::optional<std::string>> seen;
  for (const CutState& state : states) {
    auto found = state.Files.find(path);
    seen.insert(found == state.Files.end() ? std::nullopt : std::optional<std::string>(found->second));
  }
  return seen;
}

std::optional<std::string> Bytes(const std::string& text) { return text; }

TEST_F(PowerCutHostTest, AnUnflushedNewFileMayBeMissingEmptyOrCutAtABlockAndAFlushedOneIsWhole) {
  Start();
  const std::string data(1300, 'n');
  HostHandle file = Create("\\D\\NEW.DAT");
  Write(file, 0, data);
  EXPECT_EQ(BytesAt(Cut(), "/D/NEW.DAT"),
            (std::set<std::optional<std::string>>{std::nullopt, Bytes(""), Bytes(data.substr(0, 512)),
                                                  Bytes(data.substr(0, 1024)), Bytes(data)}));
  ASSERT_EQ(HostFlushFile(file), 0);
  // The bytes are durable, the name is not yet.
  EXPECT_EQ(BytesAt(Cut(), "/D/NEW.DAT"), (std::set<std::optional<std::string>>{std::nullopt, Bytes(data)}));
  ASSERT_EQ(HostFlushDirectory("\\D\\NEW.DAT"), 0);
  EXPECT_EQ(BytesAt(Cut(), "/D/NEW.DAT"), (std::set<std::optional<std::string>>{Bytes(data)}));
  ASSERT_EQ(HostClose(file), 0);
}

TEST_F(PowerCutHostTest, AFileRewrittenInPlaceTearsAtBlockBoundariesEitherWay) {
  ASSERT_TRUE(MemoryVolumePutFile("/D/USERS.DAT", std::string(1024, 'o')));
  Start();
  HostHandle file = NoHostHandle;
  ASSERT_EQ(HostOpenExisting("\\d\\users.dat", file), 0);
  Write(file, 0, std::string(1024, 'n'));
  const auto seen = BytesAt(Cut(200), "/D/USERS.DAT");
  EXPECT_EQ(seen, (std::set<std::optional<std::string>>{
                      Bytes(std::string(1024, 'o')), Bytes(std::string(1024, 'n')),
                      Bytes(std::string(512, 'n') + std::string(512, 'o')),
                      Bytes(std::string(512, 'o') + std::string(512, 'n'))}));
  ASSERT_EQ(HostClose(file), 0);
}

TEST_F(PowerCutHostTest, AFileEmptiedByCreateKeepsItsOldBytesUntilFlushed) {
  ASSERT_TRUE(MemoryVolumePutFile("/D/WORK.DAT", "stale bytes"));
  Start();
  HostHandle file = Create("\\D\\work.dat");
  Write(file, 0, "new");
  EXPECT_EQ(BytesAt(Cut(), "/D/WORK.DAT"),
            (std::set<std::optional<std::string>>{Bytes("stale bytes"), Bytes("new")}));
  ASSERT_EQ(HostClose(file), 0);
}

TEST_F(PowerCutHostTest, AHandleFollowsItsFileThroughARenameAndADelete) {
  ASSERT_TRUE(MemoryVolumePutFile("/D/A.DAT", "a"));
  ASSERT_TRUE(MemoryVolumePutFile("/D/B.DAT", "b"));
  Start();
  HostHandle a = NoHostHandle;
  HostHandle b = NoHostHandle;
  ASSERT_EQ(HostOpenExisting("\\D\\A.DAT", a), 0);
  ASSERT_EQ(HostOpenExisting("\\D\\B.DAT", b), 0);
  ASSERT_EQ(HostRename("\\D\\A.DAT", "\\D\\C.DAT"), 0);
  ASSERT_EQ(HostDelete("\\D\\B.DAT"), 0);
  Write(a, 1, "c");  // written under the new name
  Write(b, 1, "x");  // written to a file no name leads to
  ASSERT_EQ(HostFlushFile(a), 0);
  ASSERT_EQ(HostFlushFile(b), 0);
  ASSERT_EQ(HostFlushDirectory("\\D\\C.DAT"), 0);
  const std::vector<CutState> states = Cut();
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].Files, (Tree{{"/D/", ""}, {"/D/C.DAT", "ac"}}));
  ASSERT_EQ(HostClose(a), 0);
  ASSERT_EQ(HostClose(b), 0);
}

// A second name is an entry of the folder it is made in, and a folder an
// entry of its parent: a cut loses both until their folders are flushed;
// a file's name never outlives its folder.
TEST_F(PowerCutHostTest, ALinkAndTheFolderItIsMadeInAreLostUntilTheirFoldersAreFlushed) {
  ASSERT_TRUE(MemoryVolumePutFile("/D/A.DAT", "a"));
  Start();
  HostFileIdentity access;
  ASSERT_EQ(HostMakeFolder("\\D\\KEPT", access), 0);
  ASSERT_EQ(HostLinkFile("\\D\\A.DAT", "\\D\\KEPT\\A.DAT"), 0);
  using Seen = std::set<std::optional<std::string>>;
  EXPECT_EQ(BytesAt(Cut(), "/D/KEPT/A.DAT"), (Seen{std::nullopt, Bytes("a")}));
  EXPECT_EQ(BytesAt(Cut(), "/D/KEPT/"), (Seen{std::nullopt, Bytes("")}));
  // Without a journal the link may be kept without its folder: then it is lost too.
  for (const CutState& state : Cut())
    if (!state.Files.count("/D/KEPT/")) {
      EXPECT_FALSE(state.Files.count("/D/KEPT/A.DAT")) << state.Description;
    }
  ASSERT_EQ(HostFlushDirectory("\\D\\KEPT"), 0);  // the data folder: KEPT's entry is durable
  EXPECT_EQ(BytesAt(Cut(), "/D/KEPT/"), (Seen{Bytes("")}));
  EXPECT_EQ(BytesAt(Cut(), "/D/KEPT/A.DAT"), (Seen{std::nullopt, Bytes("a")}));
  ASSERT_EQ(HostFlushDirectory("\\D\\KEPT\\A.DAT"), 0);  // KEPT itself: the link is durable
  EXPECT_EQ(BytesAt(Cut(), "/D/KEPT/A.DAT"), (Seen{Bytes("a")}));
  EXPECT_EQ(BytesAt(Cut(), "/D/A.DAT"), (Seen{Bytes("a")}));
}

// Where the file system orders nothing between flushes, a folder's flush
// takes only its own entries: a link made in a folder that was never
// flushed may be lost after a later flush of another folder.
TEST_F(PowerCutHostTest, WithoutAJournalAFlushKeepsOnlyItsOwnFoldersEntries) {
  ASSERT_TRUE(MemoryVolumePutFile("/D/A.DAT", "a"));
  ASSERT_TRUE(MemoryVolumeAddDirectory("/D/KEPT"));
  Start();
  ASSERT_EQ(HostLinkFile("\\D\\A.DAT", "\\D\\KEPT\\A.DAT"), 0);
  HostHandle file = Create("\\D\\B.DAT");
  ASSERT_EQ(HostFlushDirectory("\\D\\B.DAT"), 0);  // D only
  ASSERT_EQ(HostClose(file), 0);
  using Seen = std::set<std::optional<std::string>>;
  EXPECT_EQ(BytesAt(Cut(), "/D/KEPT/A.DAT"), (Seen{Bytes("a")})) << "with a journal in order";
  powercut::DiskModel model = powercut::PowerCutHostStart();
  model.Ordered = false;
  for (const powercut::Event& event : powercut::PowerCutHostLog()) powercut::ApplyEvent(model, event);
  EXPECT_EQ(BytesAt(powercut::StatesAfterCut(model, {}), "/D/KEPT/A.DAT"), (Seen{std::nullopt, Bytes("a")}));
  EXPECT_EQ(BytesAt(powercut::StatesAfterCut(model, {}), "/D/B.DAT"), (Seen{Bytes("")}));
}

// A folder's rename moves every name below it, and a cut before the
// parent's flush may keep the old name: the names below go with whichever.
TEST_F(PowerCutHostTest, AFolderRenameMovesItsNamesAndIsLostUntilItsParentIsFlushed) {
  ASSERT_TRUE(MemoryVolumeAddDirectory("/D/0001.NEW"));
  ASSERT_TRUE(MemoryVolumePutFile("/D/0001.NEW/A.DAT", "a"));
  Start();
  ASSERT_EQ(HostRenameFolder("\\D\\0001.NEW", "\\D\\0001"), 0);
  using Seen = std::set<std::optional<std::string>>;
  EXPECT_EQ(BytesAt(Cut(), "/D/0001/A.DAT"), (Seen{std::nullopt, Bytes("a")}));
  for (const CutState& state : Cut())
    EXPECT_NE(state.Files.count("/D/0001/A.DAT"), state.Files.count("/D/0001.NEW/A.DAT")) << state.Description;
  ASSERT_EQ(HostFlushDirectory("\\D\\0001"), 0);
  EXPECT_EQ(BytesAt(Cut(), "/D/0001/A.DAT"), (Seen{Bytes("a")}));
  EXPECT_EQ(BytesAt(Cut(), "/D/0001.NEW/"), (Seen{std::nullopt}));
  ASSERT_EQ(HostDelete("\\D\\0001\\A.DAT"), 0);
  ASSERT_EQ(HostRemoveFolder("\\D\\0001"), 0);
  EXPECT_EQ(BytesAt(Cut(), "/D/0001/"), (Seen{std::nullopt, Bytes("")}));
}

// The orders the jobs used to follow, and the ones they follow now. Each
// step is a call on the data directory /D, which holds OLD.DAT ("old") and,
// for the message base, the old pair H.DAT and T.DAT and the new pair H2.DAT
// and T2.DAT, complete and flushed.
struct OrderCase {
  const char* Name;
  std::vector<std::string> Steps;  // "flush" flushes the directory
  bool OldOrNewAlwaysWhole;
};

class RetireOrder : public PowerCutHostTest, public testing::WithParamInterface<OrderCase> {};

TEST_P(RetireOrder, TheOldCopyGoesOnlyOnceTheNewOneIsOnTheDiskUnderItsName) {
  ASSERT_TRUE(MemoryVolumePutFile("/D/OLD.DAT", "old"));
  ASSERT_TRUE(MemoryVolumePutFile("/D/H.DAT", "old headers"));
  ASSERT_TRUE(MemoryVolumePutFile("/D/T.DAT", "old texts"));
  ASSERT_TRUE(MemoryVolumePutFile("/D/H2.DAT", "new headers"));
  ASSERT_TRUE(MemoryVolumePutFile("/D/T2.DAT", "new texts"));
  Start();
  for (const std::string& step : GetParam().Steps) {
    if (step == "new") {
      HostHandle file = Create("\\D\\NEW.DAT");
      Write(file, 0, "new");
      ASSERT_EQ(HostFlushFile(file), 0);
      ASSERT_EQ(HostClose(file), 0);
    } else if (step == "flush") {
      ASSERT_EQ(HostFlushDirectory("\\D\\X"), 0);
    } else if (step.rfind("delete ", 0) == 0) {
      ASSERT_EQ(HostDelete("\\D\\" + step.substr(7)), 0);
    } else {
      const size_t arrow = step.find(" to ");
      ASSERT_EQ(HostRename("\\D\\" + step.substr(7, arrow - 7), "\\D\\" + step.substr(arrow + 4)), 0) << step;
    }
  }
  std::vector<std::string> losing;
  for (const CutState& state : EveryCut()) {
    auto at = [&](const char* name) {
      auto found = state.Files.find(std::string("/D/") + name);
      return found == state.Files.end() ? std::string("-") : found->second;
    };
    // One copy of the single file, old or new; of the pair, the old pair or
    // the new one, never an old and a new file under the old names.
    const bool single = at("OLD.DAT") == "old" || at("NEW.DAT") == "new";
    const bool pairOld = at("H.DAT") == "old headers" && at("T.DAT") == "old texts";
    const bool pairNew = (at("H.DAT") == "new headers" || at("H2.DAT") == "new headers") &&
                         (at("T.DAT") == "new texts" || at("T2.DAT") == "new texts") &&
                         !(at("H.DAT") == "new headers" && at("T.DAT") == "old texts") &&
                         !(at("H.DAT") == "old headers" && at("T.DAT") == "new texts");
    if (!single || !(pairOld || pairNew)) losing.push_back(state.Description);
  }
  if (GetParam().OldOrNewAlwaysWhole) {
    for (const std::string& description : losing) ADD_FAILURE() << "state \"" << description << "\" loses a whole copy";
  } else {
    EXPECT_FALSE(losing.empty()) << "the model no longer finds the fault of this order";
  }
}

void PrintTo(const OrderCase& order, std::ostream* out) { *out << order.Name; }

std::string OrderName(const testing::TestParamInfo<OrderCase>& info) { return info.param.Name; }

INSTANTIATE_TEST_SUITE_P(
    Orders, RetireOrder,
    testing::Values(
        // U and F before: the new file flushed, the old one deleted, the directory flushed at the end.
        OrderCase{"NewFileThenDelete", {"new", "delete OLD.DAT", "flush"}, false},
        OrderCase{"NewFileNameFlushedThenDelete", {"new", "flush", "delete OLD.DAT", "flush"}, true},
        // M before: both deletes and both renames, one directory flush at the end.
        OrderCase{"PairSwappedWithOneFlush",
                  {"delete H.DAT", "delete T.DAT", "rename H2.DAT to H.DAT", "rename T2.DAT to T.DAT", "flush"},
                  false},
        OrderCase{"PairSwappedWithAFlushAfterEachDelete",
                  {"flush", "delete H.DAT", "flush", "delete T.DAT", "flush", "rename H2.DAT to H.DAT",
                   "rename T2.DAT to T.DAT", "flush"},
                  true}),
    OrderName);

}  // namespace
