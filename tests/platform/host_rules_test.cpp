// The host rules of host.h, run as one table against every volume under the
// one DOS namespace: the real volume of the build (POSIX, or Win32 on
// Windows) on a real temporary directory, with and without the directory
// index, the memory volume with and without it, and the overlay over each of
// them. The rules are written once, in the namespace; the table holds every
// volume to them, so that a volume that reports its entries, kinds or
// failures differently shows here. Over the overlay, the base tree must also
// stay as it was set up, whatever the calls did. Where a volume differs, it
// says so here, in the backend (and nowhere else in the tests).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include "check/call_notes.h"
#include "check/overlay_volume.h"
#include "platform/dos/directory_index.h"
#include "platform/host.h"
#include "support/hosts/memory_volume.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;

// A host with a test tree. Set-up entries and tree snapshots are written as
// "dir/" for a directory and "path=bytes" for a file, relative to the tree's
// root with "/" separators. Drive T is the root of the tree and so is the
// current directory; drive Q is unmapped.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual const HostServices& Services() = 0;
  // The volume below the services.
  virtual const Volume& BaseVolume() const = 0;
  virtual void Add(const std::string& entry) = 0;
  virtual std::vector<std::string> Tree() = 0;
  // Whether one directory can hold two names that differ only in case, so
  // that the ambiguity rule (5) can arise at all.
  virtual bool HoldsNamesDifferingInCase() const = 0;
};

// The real host. Drive Q is unmapped: on POSIX that is every drive without a
// variable; on Windows an unmapped letter is the Windows drive itself, and Q:
// is assumed to be absent from the machine that runs the tests. Windows file
// systems fold case, so names differing only in case cannot be set up there.
class RealBackend : public Backend {
 public:
  RealBackend() {
    root_ = e2e::MakeTempDirectory("kestrum-host-").string();
    old_ = fs::current_path();
    fs::current_path(root_);
    e2e::SetVariable("KESTRUM_DRIVE_T", root_);
    e2e::UnsetVariable("KESTRUM_DRIVE_Q");
  }
  ~RealBackend() override {
    RealHostServices().CloseAll();
    fs::current_path(old_);
    e2e::UnsetVariable("KESTRUM_DRIVE_T");
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  const HostServices& Services() override { return RealHostServices(); }
  const Volume& BaseVolume() const override { return RealVolume(); }
  const std::string& Root() const { return root_; }
#ifdef _WIN32
  bool HoldsNamesDifferingInCase() const override { return false; }
#else
  bool HoldsNamesDifferingInCase() const override { return true; }
#endif
  void Add(const std::string& entry) override {
    if (entry.back() == '/') {
      fs::create_directories(fs::path(root_) / entry);
      return;
    }
    size_t eq = entry.find('=');
    std::ofstream(fs::path(root_) / entry.substr(0, eq), std::ios::binary) << entry.substr(eq + 1);
  }
  std::vector<std::string> Tree() override {
    std::vector<std::string> tree;
    for (const auto& item : fs::recursive_directory_iterator(root_)) {
      std::string name = fs::relative(item.path(), root_).generic_string();
      if (item.is_directory()) {
        tree.push_back(name + "/");
      } else {
        std::ifstream in(item.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        tree.push_back(name + "=" + bytes.str());
      }
    }
    std::sort(tree.begin(), tree.end());
    return tree;
  }

 private:
  std::string root_;
  fs::path old_;
};

class MemoryBackend : public Backend {
 public:
  MemoryBackend() {
    MemoryVolumeReset();
    MemoryVolumeMapDrive('T', "/");
  }
  ~MemoryBackend() override { MemoryVolumeReset(); }
  const HostServices& Services() override { return MemoryVolumeServices(); }
  const Volume& BaseVolume() const override { return MemoryVolume(); }
  bool HoldsNamesDifferingInCase() const override { return true; }
  void Add(const std::string& entry) override {
    if (entry.back() == '/') {
      ASSERT_TRUE(MemoryVolumeAddDirectory(entry));
      return;
    }
    size_t eq = entry.find('=');
    ASSERT_TRUE(MemoryVolumePutFile(entry.substr(0, eq), entry.substr(eq + 1)));
  }
  std::vector<std::string> Tree() override {
    std::vector<std::string> tree;
    Walk("", &tree);
    std::sort(tree.begin(), tree.end());
    return tree;
  }

 private:
  void Walk(const std::string& directory, std::vector<std::string>* tree) {
    for (const std::string& name : MemoryVolumeList(directory)) {
      std::string path = directory.empty() ? name : directory + "/" + name;
      if (MemoryVolumeIsDirectory(path)) {
        tree->push_back(path + "/");
        Walk(path, tree);
      } else {
        tree->push_back(path + "=" + MemoryVolumeFileBytes(path).value());
      }
    }
  }
};

// The overlay over another backend: set-up entries go to the base, the tree
// is the one the overlay shows, and the base's own tree must not move.
class OverlayBackend : public Backend {
 public:
  explicit OverlayBackend(std::unique_ptr<Backend> base) : base_(std::move(base)) {
    OverlayReset(base_->BaseVolume());
  }
  ~OverlayBackend() override { OverlayReset(base_->BaseVolume()); }
  const HostServices& Services() override { return OverlayServices(); }
  const Volume& BaseVolume() const override { return base_->BaseVolume(); }
  bool HoldsNamesDifferingInCase() const override { return base_->HoldsNamesDifferingInCase(); }
  void Add(const std::string& entry) override {
    base_->Add(entry);
    baseTree_ = base_->Tree();
  }
  std::vector<std::string> Tree() override {
    EXPECT_EQ(base_->Tree(), baseTree_) << "the overlay changed its base";
    std::vector<std::string> tree;
    Walk("T:", "", &tree);
    std::sort(tree.begin(), tree.end());
    return tree;
  }

 private:
  void Walk(const std::string& dos, const std::string& prefix, std::vector<std::string>* tree) {
    std::vector<OverlayEntry> entries;
    if (OverlayListDirectory(dos, &entries) == CodeAccessDenied) {
      // Two spellings of one directory: no DOS path reaches either, so no
      // call can have changed them; they are the base's.
      for (const std::string& item : baseTree_)
        if (item.rfind(prefix, 0) == 0 && item != prefix) tree->push_back(item);
      return;
    }
    for (const OverlayEntry& entry : entries) {
      const std::string path = prefix + entry.Name;
      if (entry.IsDirectory) {
        tree->push_back(path + "/");
        Walk(dos + "\\" + entry.Name, path + "/", tree);
      } else {
        std::string bytes;
        EXPECT_EQ(OverlayReadFile(dos, entry.Name, 0, 1 << 20, &bytes), 0);
        EXPECT_EQ(static_cast<int64_t>(bytes.size()), entry.Size);
        tree->push_back(path + "=" + bytes);
      }
    }
  }
  std::unique_ptr<Backend> base_;
  std::vector<std::string> baseTree_;
};


// The real host runs three ways: as tests use it directly (every name
// looked up in a fresh read), with the directory index the program's start-up
// switches on, and with an index room of two entries, so that small
// directories are held and larger ones are read per search. The memory
// volume runs without and with the index.
enum class Kind {
  Real,
  RealIndexed,
  RealNarrowIndex,
  Memory,
  MemoryIndexed,
  OverlayOnReal,
  OverlayOnRealIndexed,
  OverlayOnMemory
};

constexpr int32_t NarrowIndexEntries = 2;

#ifdef _WIN32
constexpr const char* RealName = "Win32";
#else
constexpr const char* RealName = "Posix";
#endif

std::string KindName(const testing::TestParamInfo<Kind>& info) {
  switch (info.param) {
    case Kind::Real: return RealName;
    case Kind::RealIndexed: return std::string(RealName) + "Indexed";
    case Kind::RealNarrowIndex: return std::string(RealName) + "NarrowIndex";
    case Kind::Memory: return "Memory";
    case Kind::MemoryIndexed: return "MemoryIndexed";
    case Kind::OverlayOnReal: return std::string("OverlayOn") + RealName;
    case Kind::OverlayOnRealIndexed: return std::string("OverlayOn") + RealName + "Indexed";
    case Kind::OverlayOnMemory: return "OverlayOnMemory";
  }
  return "";
}

class HostRules : public testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    backend_.reset();  // the old tree goes first (it restores the current directory)
    switch (GetParam()) {
      case Kind::Real:
      case Kind::RealIndexed:
      case Kind::RealNarrowIndex:
        backend_ = std::make_unique<RealBackend>();
        if (GetParam() != Kind::Real) SwitchDirectoryIndex(true);
        if (GetParam() == Kind::RealNarrowIndex) SetIndexRoom(NarrowIndexEntries, IndexNameRoom);
        break;
      case Kind::Memory: backend_ = std::make_unique<MemoryBackend>(); break;
      case Kind::MemoryIndexed:
        backend_ = std::make_unique<MemoryBackend>();
        SwitchDirectoryIndex(true);
        break;
      case Kind::OverlayOnReal:
      case Kind::OverlayOnRealIndexed:
        backend_ = std::make_unique<OverlayBackend>(std::make_unique<RealBackend>());
        if (GetParam() == Kind::OverlayOnRealIndexed) SwitchDirectoryIndex(true);
        break;
      case Kind::OverlayOnMemory: backend_ = std::make_unique<OverlayBackend>(std::make_unique<MemoryBackend>()); break;
    }
    UseHostServices(backend_->Services());
  }
  void TearDown() override {
    HostCloseAll();
    SetIndexRoom(IndexEntryRoom, IndexNameRoom);
    SwitchDirectoryIndex(false);
    UseHostServices(RealHostServices());
    backend_.reset();
  }
  void Build(const std::vector<std::string>& entries) {
    for (const std::string& entry : entries) backend_->Add(entry);
  }
  std::unique_ptr<Backend> backend_;
};

// --- The table. ---

enum class Op { Open, Create, Delete, Rename, FindFirst, FlushDirectory };

struct Case {
  const char* Name;
  std::vector<std::string> Setup;
  Op Operation;
  const char* A;
  // Rename: the new name. Open: the bytes the opened file must hold. Create:
  // bytes written into the new file.
  const char* B;
  int Code;
  // The tree afterwards; nothing means the set-up unchanged.
  std::optional<std::vector<std::string>> After = std::nullopt;
};

std::string ReadAll(HostHandle handle) {
  int64_t size = 0;
  EXPECT_EQ(HostSizeOf(handle, size), 0);
  std::string bytes(static_cast<size_t>(size), '\0');
  int32_t got = 0;
  EXPECT_EQ(HostReadAt(handle, 0, bytes.data(), static_cast<int32_t>(size), got), 0);
  return bytes;
}

int RunCase(const Case& c) {
  HostHandle handle = NoHostHandle;
  int code = 0;
  switch (c.Operation) {
    case Op::Open:
      code = HostOpenExisting(c.A, handle);
      if (code == 0) {
        EXPECT_EQ(ReadAll(handle), c.B);
        EXPECT_EQ(HostClose(handle), 0);
      } else {
        EXPECT_EQ(handle, NoHostHandle);
      }
      // An open for reading only finds and refuses as the open does, and
      // its handle cannot write.
      EXPECT_EQ(HostOpenExistingForReading(c.A, handle), code) << "opened for reading";
      if (code == 0 && handle != NoHostHandle) {
        EXPECT_EQ(ReadAll(handle), c.B);
        EXPECT_NE(HostWriteAt(handle, 0, "x", 1), 0);
        EXPECT_EQ(HostClose(handle), 0);
      }
      return code;
    case Op::Create:
      code = HostCreateEmpty(c.A, handle);
      if (code == 0) {
        EXPECT_EQ(ReadAll(handle), "");
        std::string bytes = c.B;
        EXPECT_EQ(HostWriteAt(handle, 0, bytes.data(), static_cast<int32_t>(bytes.size())), 0);
        EXPECT_EQ(HostClose(handle), 0);
      } else {
        EXPECT_EQ(handle, NoHostHandle);
      }
      return code;
    case Op::Delete:
      return HostDelete(c.A);
    case Op::Rename:
      return HostRename(c.A, c.B);
    case Op::FindFirst:
      return HostFindFirst(c.A);
    case Op::FlushDirectory:
      return HostFlushDirectory(c.A);
  }
  return -1;
}

using V = std::vector<std::string>;

const Case Cases[] = {
    // Open: names found without regard to case, drive forms, separators.
    {"OpenExactName", {"USER44.DAT=abc"}, Op::Open, "T:\\USER44.DAT", "abc", 0},
    {"OpenOtherCase", {"user44.dat=abc"}, Op::Open, "T:\\USER44.DAT", "abc", 0},
    {"OpenMixedCase", {"UsEr44.dAt=abc"}, Op::Open, "T:\\user44.DAT", "abc", 0},
    {"OpenRelative", {"user44.dat=abc"}, Op::Open, "USER44.DAT", "abc", 0},
    {"OpenRelativeDot", {"data/", "data/user44.dat=abc"}, Op::Open, ".\\DATA\\USER44.DAT", "abc", 0},
    {"OpenDirectoryOtherCase", {"Data/", "Data/user44.dat=abc"}, Op::Open, "T:\\DATA\\USER44.DAT", "abc", 0},
    {"OpenDeepPath", {"a/", "a/B/", "a/B/c/", "a/B/c/f=x"}, Op::Open, "T:\\A\\b\\C\\F", "x", 0},
    {"OpenDriveWithoutSeparator", {"data/", "data/f.dat=1"}, Op::Open, "T:DATA\\F.DAT", "1", 0},
    {"OpenLowerDriveLetter", {"f.dat=1"}, Op::Open, "t:\\F.DAT", "1", 0},
    {"OpenForwardSlashes", {"data/", "data/f.dat=1"}, Op::Open, "T:/data/F.DAT", "1", 0},
    {"OpenMixedSeparators", {"data/", "data/f.dat=1"}, Op::Open, "T:/DATA\\F.DAT", "1", 0},
    {"OpenDoubledSeparators", {"data/", "data/f.dat=1"}, Op::Open, "T:\\\\DATA\\\\/F.DAT", "1", 0},
    {"OpenDotAndDotDot", {"data/", "data/f.dat=1"}, Op::Open, "T:\\DATA\\.\\..\\data\\F.DAT", "1", 0},
    // ".." at a drive's root stays there, as DOS keeps X:\.. at X:\: nothing
    // above the directory the drive stands for is reached.
    {"OpenDotDotAtDriveRoot", {"f.dat=1"}, Op::Open, "T:\\..\\..\\F.DAT", "1", 0},
    {"OpenDotDotAtDriveWithoutSeparator", {"f.dat=1"}, Op::Open, "T:..\\F.DAT", "1", 0},
    {"OpenDotDotPastDriveRootFromBelow", {"data/", "f.dat=1"}, Op::Open, "T:\\DATA\\..\\..\\F.DAT", "1", 0},
    {"OpenDotDotAsLastAtDriveRoot", {}, Op::Open, "T:\\..", "", 5},
    {"OpenMissingFile", {"data/"}, Op::Open, "T:\\DATA\\USER44.DAT", "", 2},
    {"OpenMissingDirectory", {}, Op::Open, "T:\\DATA\\USER44.DAT", "", 3},
    {"OpenMissingDeepDirectory", {"data/"}, Op::Open, "T:\\DATA\\SUB\\USER44.DAT", "", 3},
    {"OpenFileAsDirectory", {"f.dat=1"}, Op::Open, "T:\\F.DAT\\X", "", 3},
    {"OpenAmbiguousFile", {"USER44.DAT=a", "user44.dat=b"}, Op::Open, "T:\\USER44.DAT", "", 5},
    {"OpenAmbiguousDirectory", {"DATA/", "data/", "DATA/f=1"}, Op::Open, "T:\\DATA\\F", "", 5},
    {"OpenDirectory", {"data/"}, Op::Open, "T:\\DATA", "", 5},
    {"OpenTrailingSeparator", {"data/"}, Op::Open, "T:\\DATA\\", "", 5},
    {"OpenDotName", {"data/"}, Op::Open, "T:\\DATA\\.", "", 5},
    {"OpenDriveRoot", {}, Op::Open, "T:\\", "", 5},
    {"OpenEmptyPath", {}, Op::Open, "", "", 2},
    {"OpenUnmappedDrive", {"f=1"}, Op::Open, "Q:\\F", "", 15},
    {"OpenUnmappedDriveLowerCase", {"f=1"}, Op::Open, "q:F", "", 15},

    // Create: an existing entry keeps its spelling; otherwise as spelt.
    {"CreateNew", {"data/"}, Op::Create, "T:\\DATA\\New.Dat", "xy", 0, V{"data/", "data/New.Dat=xy"}},
    {"CreateNewRelative", {}, Op::Create, "OLD44.DAT", "", 0, V{"OLD44.DAT="}},
    {"CreateKeepsExistingSpelling", {"data/", "data/user44.dat=old bytes"}, Op::Create, "T:\\DATA\\USER44.DAT",
     "new", 0, V{"data/", "data/user44.dat=new"}},
    {"CreateEmptiesExisting", {"F.DAT=old"}, Op::Create, "t:f.dat", "", 0, V{"F.DAT="}},
    {"CreateAmbiguous", {"USER44.DAT=a", "user44.dat=b"}, Op::Create, "T:\\User44.Dat", "", 5},
    {"CreateOverDirectory", {"data/"}, Op::Create, "T:\\DATA", "", 5},
    {"CreateOverDirectoryOtherCase", {"Data/"}, Op::Create, "T:\\dATA", "", 5},
    {"CreateInMissingDirectory", {}, Op::Create, "T:\\DATA\\F.DAT", "", 3},
    {"CreateInAmbiguousDirectory", {"DATA/", "data/"}, Op::Create, "T:\\Data\\F.DAT", "", 5},
    {"CreateUnmappedDrive", {}, Op::Create, "Q:\\F.DAT", "", 15},
    {"CreateDriveRoot", {}, Op::Create, "T:", "", 5},
    {"CreateDotDotAtDriveRoot", {}, Op::Create, "T:\\..\\NEW.DAT", "x", 0, V{"NEW.DAT=x"}},

    // Delete.
    {"DeleteOtherCase", {"data/", "data/user44.dat=1", "data/keep=2"}, Op::Delete, "T:\\DATA\\USER44.DAT", "", 0,
     V{"data/", "data/keep=2"}},
    {"DeleteMissing", {"data/"}, Op::Delete, "T:\\DATA\\F", "", 2},
    {"DeleteMissingDirectory", {}, Op::Delete, "T:\\DATA\\F", "", 3},
    {"DeleteDirectory", {"data/"}, Op::Delete, "T:\\DATA", "", 5},
    {"DeleteAmbiguous", {"F.DAT=1", "f.dat=2"}, Op::Delete, "T:\\F.DAT", "", 5},
    {"DeleteUnmappedDrive", {"f=1"}, Op::Delete, "Q:\\F", "", 15},

    // Rename never replaces.
    {"RenameOtherCase", {"a.dat=1"}, Op::Rename, "T:\\A.DAT", "T:\\New.Dat", 0, V{"New.Dat=1"}},
    {"RenameIntoDirectory", {"data/", "a.dat=1"}, Op::Rename, "a.dat", "T:\\DATA\\B.DAT", 0,
     V{"data/", "data/B.DAT=1"}},
    {"RenameDrivePathToRelativePath", {"data/", "data/a=1"}, Op::Rename, "T:DATA\\A", "DATA/B", 0,
     V{"data/", "data/B=1"}},
    {"RenameTargetExists", {"a.dat=1", "b.dat=2"}, Op::Rename, "T:\\a.dat", "T:\\b.dat", 5},
    {"RenameTargetExistsOtherCase", {"a.dat=1", "b.dat=2"}, Op::Rename, "T:\\A.DAT", "T:\\B.DAT", 5},
    {"RenameTargetAmbiguous", {"a.dat=1", "b.dat=2", "B.DAT=3"}, Op::Rename, "T:\\A.DAT", "T:\\B.dat", 5},
    {"RenameTargetIsDirectory", {"a.dat=1", "Sub/"}, Op::Rename, "T:\\A.DAT", "T:\\SUB", 5},
    {"RenameToOwnNameOtherCase", {"a.dat=1"}, Op::Rename, "T:\\a.dat", "T:\\A.DAT", 5},
    {"RenameToOwnName", {"a.dat=1"}, Op::Rename, "T:\\a.dat", "T:\\a.dat", 5},
    {"RenameMissing", {"b.dat=2"}, Op::Rename, "T:\\A.DAT", "T:\\C.DAT", 2},
    {"RenameMissingSourceDirectory", {}, Op::Rename, "T:\\D\\A.DAT", "T:\\C.DAT", 3},
    {"RenameMissingTargetDirectory", {"a.dat=1"}, Op::Rename, "T:\\A.DAT", "T:\\D\\C.DAT", 3},
    {"RenameAmbiguousSource", {"a.dat=1", "A.DAT=2"}, Op::Rename, "T:\\A.DAT", "T:\\C.DAT", 5},
    {"RenameUnmappedTargetDrive", {"a.dat=1"}, Op::Rename, "T:\\A.DAT", "Q:\\C.DAT", 15},
    {"RenameDotName", {"data/"}, Op::Rename, "T:\\DATA\\.", "T:\\X", 5},
    {"RenameOntoDriveRoot", {"a.dat=1"}, Op::Rename, "T:\\A.DAT", "T:\\", 5},

    // Find-first.
    {"FindStar", {"user44.dat=1"}, Op::FindFirst, "T:\\*.DAT", "", 0},
    {"FindDotDotAtDriveRoot", {"user44.dat=1"}, Op::FindFirst, "T:\\..\\..\\USER44.DAT", "", 0},
    {"FindQuestionMark", {"user44.dat=1"}, Op::FindFirst, "T:\\U?ER44.*", "", 0},
    {"FindPlainName", {"user44.dat=1"}, Op::FindFirst, "T:\\USER44.DAT", "", 0},
    {"FindRelative", {"data/", "data/user44.dat=1"}, Op::FindFirst, "DATA\\user*", "", 0},
    {"FindStarMatchesEmptyRun", {"a=1"}, Op::FindFirst, "T:\\A*", "", 0},
    {"FindStarInMiddle", {"abcdef=1"}, Op::FindFirst, "T:\\A*D*F", "", 0},
    {"FindQuestionMarkNeedsOne", {"a=1"}, Op::FindFirst, "T:\\A?", "", 18},
    {"FindDirectory", {"data/"}, Op::FindFirst, "T:\\DAT?", "", 0},
    {"FindDotFile", {"data/", "data/.hidden=1"}, Op::FindFirst, "T:\\DATA\\*", "", 0},
    {"FindNoMatch", {"user44.dat=1"}, Op::FindFirst, "T:\\*.TXT", "", 18},
    {"FindMissingPlainName", {"user44.dat=1"}, Op::FindFirst, "T:\\X.DAT", "", 18},
    {"FindEmptyDirectory", {"empty/"}, Op::FindFirst, "T:\\EMPTY\\*", "", 18},
    {"FindDotNeverCounts", {"empty/"}, Op::FindFirst, "T:\\EMPTY\\.", "", 18},
    {"FindDotDotNeverCounts", {"empty/"}, Op::FindFirst, "T:\\EMPTY\\..", "", 18},
    {"FindMissingDirectory", {}, Op::FindFirst, "T:\\NODIR\\*", "", 3},
    {"FindWildcardInDirectory", {"data/", "data/x=1"}, Op::FindFirst, "T:\\D*\\X", "", 3},
    {"FindAmbiguousDirectory", {"data/", "DATA/", "data/x=1"}, Op::FindFirst, "T:\\DATA\\X", "", 5},
    {"FindEmptyPattern", {"x=1"}, Op::FindFirst, "", "", 2},
    {"FindTrailingSeparator", {"data/", "data/x=1"}, Op::FindFirst, "T:\\DATA\\", "", 3},
    {"FindDriveAlone", {"x=1"}, Op::FindFirst, "T:", "", 3},
    {"FindUnmappedDrive", {"x=1"}, Op::FindFirst, "Q:\\*", "", 15},

    // Flush of the directory holding a path (the name need not exist).
    {"FlushDirectory", {"data/"}, Op::FlushDirectory, "T:\\DATA\\USER44.DAT", "", 0},
    {"FlushDirectoryOtherCase", {"Data/", "Data/f=1"}, Op::FlushDirectory, "T:\\DATA\\F", "", 0},
    {"FlushDirectoryRelative", {}, Op::FlushDirectory, "F", "", 0},
    {"FlushDirectoryMissing", {}, Op::FlushDirectory, "T:\\DATA\\F", "", 3},
    {"FlushDirectoryUnmappedDrive", {}, Op::FlushDirectory, "Q:\\F", "", 15},
};

// Two set-up entries whose paths differ only in case.
bool NeedsNamesDifferingInCase(const std::vector<std::string>& setup) {
  auto pathOf = [](const std::string& entry) {
    std::string path = entry.substr(0, entry.find('='));
    if (!path.empty() && path.back() == '/') path.pop_back();
    return path;
  };
  auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
  };
  for (size_t i = 0; i < setup.size(); ++i) {
    for (size_t j = i + 1; j < setup.size(); ++j) {
      std::string a = pathOf(setup[i]), b = pathOf(setup[j]);
      if (a != b && lower(a) == lower(b)) return true;
    }
  }
  return false;
}

TEST_P(HostRules, Table) {
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    SetUp();
    if (NeedsNamesDifferingInCase(c.Setup) && !backend_->HoldsNamesDifferingInCase()) continue;
    Build(c.Setup);
    std::vector<std::string> before = backend_->Tree();
    EXPECT_EQ(RunCase(c), c.Code);
    EXPECT_EQ(backend_->Tree(), c.After.value_or(before));
    TearDown();
  }
}

// --- Transfers and handles, the same on both hosts. ---

TEST_P(HostRules, ExactTransfers) {
  HostHandle handle = NoHostHandle;
  ASSERT_EQ(HostCreateEmpty("T:\\F.DAT", handle), 0);
  ASSERT_EQ(HostWriteAt(handle, 0, "0123456789", 10), 0);
  char buffer[16] = {};
  int32_t got = -1;
  EXPECT_EQ(HostReadAt(handle, 2, buffer, 4, got), 0);
  EXPECT_EQ(got, 4);
  EXPECT_EQ(std::string(buffer, 4), "2345");

  // A short read is 100, and says how many bytes it placed.
  EXPECT_EQ(HostReadAt(handle, 6, buffer, 8, got), 100);
  EXPECT_EQ(got, 4);
  EXPECT_EQ(std::string(buffer, 4), "6789");
  EXPECT_EQ(HostReadAt(handle, 10, buffer, 1, got), 100);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(HostReadAt(handle, 50, buffer, 1, got), 100);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(HostReadAt(handle, 10, buffer, 0, got), 0);
  EXPECT_EQ(got, 0);

  // A write past the end grows the file; the gap reads as zero bytes.
  EXPECT_EQ(HostWriteAt(handle, 12, "AB", 2), 0);
  int64_t size = 0;
  EXPECT_EQ(HostSizeOf(handle, size), 0);
  EXPECT_EQ(size, 14);
  EXPECT_EQ(HostReadAt(handle, 9, buffer, 5, got), 0);
  EXPECT_EQ(std::string(buffer, 5), std::string("9\0\0AB", 5));
  EXPECT_EQ(HostFlushFile(handle), 0);
  EXPECT_EQ(HostClose(handle), 0);
  EXPECT_EQ(backend_->Tree(), V{std::string("F.DAT=0123456789\0\0AB", 20)});
}

TEST_P(HostRules, ClosedHandleGives103) {
  HostHandle handle = NoHostHandle;
  ASSERT_EQ(HostCreateEmpty("T:\\F.DAT", handle), 0);
  EXPECT_NE(handle, NoHostHandle);
  EXPECT_EQ(HostClose(handle), 0);
  char buffer[4] = {};
  int32_t got = -1;
  int64_t size = -1;
  EXPECT_EQ(HostReadAt(handle, 0, buffer, 1, got), 103);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(HostWriteAt(handle, 0, "x", 1), 103);
  EXPECT_EQ(HostSizeOf(handle, size), 103);
  EXPECT_EQ(HostFlushFile(handle), 103);
  EXPECT_EQ(HostClose(handle), 103);
  for (HostHandle unknown : {NoHostHandle, 0, 1, 2, 4, 100000, -7}) {
    SCOPED_TRACE(unknown);
    EXPECT_EQ(HostReadAt(unknown, 0, buffer, 1, got), 103);
    EXPECT_EQ(HostWriteAt(unknown, 0, "x", 1), 103);
    EXPECT_EQ(HostSizeOf(unknown, size), 103);
    EXPECT_EQ(HostFlushFile(unknown), 103);
    EXPECT_EQ(HostClose(unknown), 103);
  }
  EXPECT_EQ(backend_->Tree(), V{"F.DAT="});
}

TEST_P(HostRules, CloseAllClosesEveryHandle) {
  Build({"a=1", "b=2"});
  HostHandle a = NoHostHandle, b = NoHostHandle, c = NoHostHandle;
  ASSERT_EQ(HostOpenExisting("A", a), 0);
  ASSERT_EQ(HostOpenExisting("B", b), 0);
  ASSERT_EQ(HostCreateEmpty("C", c), 0);
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
  HostCloseAll();
  int64_t size = 0;
  for (HostHandle handle : {a, b, c}) EXPECT_EQ(HostSizeOf(handle, size), 103);
  // Handles are handed out again after CloseAll.
  ASSERT_EQ(HostOpenExisting("A", a), 0);
  EXPECT_EQ(HostSizeOf(a, size), 0);
  EXPECT_EQ(size, 1);
}

TEST_P(HostRules, TwoHandlesOnOneFileShareIt) {
  Build({"f=abc"});
  HostHandle one = NoHostHandle, two = NoHostHandle;
  ASSERT_EQ(HostOpenExisting("F", one), 0);
  ASSERT_EQ(HostOpenExisting("f", two), 0);
  EXPECT_EQ(HostWriteAt(one, 1, "X", 1), 0);
  char buffer[3];
  int32_t got = 0;
  EXPECT_EQ(HostReadAt(two, 0, buffer, 3, got), 0);
  EXPECT_EQ(std::string(buffer, 3), "aXc");
}

TEST_P(HostRules, OpenFileSurvivesRenameAndDelete) {
  Build({"f=abc"});
  HostHandle handle = NoHostHandle;
  ASSERT_EQ(HostOpenExisting("F", handle), 0);
  ASSERT_EQ(HostRename("F", "G"), 0);
  EXPECT_EQ(HostWriteAt(handle, 3, "d", 1), 0);
  EXPECT_EQ(backend_->Tree(), V{"G=abcd"});
  ASSERT_EQ(HostDelete("g"), 0);
  char buffer[4];
  int32_t got = 0;
  EXPECT_EQ(HostReadAt(handle, 0, buffer, 4, got), 0);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  EXPECT_EQ(HostClose(handle), 0);
  EXPECT_EQ(backend_->Tree(), V{});
}

TEST_P(HostRules, RefusedRenameLeavesBothFiles) {
  Build({"data/", "data/OLD44.DAT=old", "data/user44.dat=users"});
  EXPECT_EQ(HostRename("T:\\DATA\\OLD44.DAT", "T:\\DATA\\USER44.DAT"), 5);
  EXPECT_EQ(HostRename("T:\\DATA\\USER44.DAT", "T:\\DATA\\old44.dat"), 5);
  EXPECT_EQ(backend_->Tree(), (V{"data/", "data/OLD44.DAT=old", "data/user44.dat=users"}));
  // Once the target is gone the same rename goes through.
  EXPECT_EQ(HostDelete("T:\\DATA\\USER44.DAT"), 0);
  EXPECT_EQ(HostRename("T:\\DATA\\OLD44.DAT", "T:\\DATA\\USER44.DAT"), 0);
  EXPECT_EQ(backend_->Tree(), (V{"data/", "data/USER44.DAT=old"}));
}

TEST_P(HostRules, FullHandleTableGives4AndMakesNothing) {
  Build({"f=abc"});
  std::vector<HostHandle> handles;
  for (;;) {
    HostHandle handle = NoHostHandle;
    int code = HostOpenExisting("F", handle);
    if (code != 0) {
      EXPECT_EQ(code, 4);
      EXPECT_EQ(handle, NoHostHandle);
      break;
    }
    handles.push_back(handle);
    ASSERT_LT(handles.size(), 1000u);
  }
  EXPECT_GE(handles.size(), 20u);  // DOS's own default was 20 handles
  HostHandle handle = NoHostHandle;
  EXPECT_EQ(HostCreateEmpty("NEW", handle), 4);
  EXPECT_EQ(HostCreateEmpty("F", handle), 4);
  EXPECT_EQ(backend_->Tree(), V{"f=abc"});
  // A closed handle frees its place.
  EXPECT_EQ(HostClose(handles.back()), 0);
  EXPECT_EQ(HostCreateEmpty("NEW", handle), 0);
  EXPECT_EQ(backend_->Tree(), (V{"NEW=", "f=abc"}));
}

// What the run itself adds, removes and renames is seen by the next lookup and
// search, in the directory and on the way through it.
TEST_P(HostRules, OwnChangesAreSeenAtOnce) {
  Build({"data/", "data/sub/", "data/sub/keep=k"});
  HostHandle handle = NoHostHandle;
  EXPECT_EQ(HostFindFirst("T:\\DATA\\SUB\\NEW.DAT"), 18);
  EXPECT_EQ(HostFindFirst("T:\\DATA\\SUB\\N*"), 18);
  ASSERT_EQ(HostCreateEmpty("T:\\DATA\\SUB\\New.Dat", handle), 0);
  EXPECT_EQ(HostClose(handle), 0);
  EXPECT_EQ(HostFindFirst("T:\\DATA\\SUB\\NEW.DAT"), 0);
  EXPECT_EQ(HostFindFirst("T:\\DATA\\SUB\\N*"), 0);
  ASSERT_EQ(HostOpenExisting("T:\\DATA\\SUB\\new.dat", handle), 0);
  EXPECT_EQ(HostClose(handle), 0);

  ASSERT_EQ(HostRename("T:\\DATA\\SUB\\NEW.DAT", "T:\\DATA\\SUB\\Moved.Dat"), 0);
  EXPECT_EQ(HostFindFirst("T:\\DATA\\SUB\\NEW.DAT"), 18);
  EXPECT_EQ(HostFindFirst("T:\\DATA\\SUB\\MOVED.DAT"), 0);
  EXPECT_EQ(HostOpenExisting("T:\\DATA\\SUB\\NEW.DAT", handle), 2);

  // A second entry of the same name in another case: now ambiguous.
  ASSERT_EQ(HostRename("T:\\DATA\\SUB\\KEEP", "T:\\DATA\\Keep"), 0);
  ASSERT_EQ(HostCreateEmpty("T:\\DATA\\SUB\\KEEP", handle), 0);
  EXPECT_EQ(HostClose(handle), 0);
  EXPECT_EQ(HostFindFirst("T:\\DATA\\KEEP"), 0);
  EXPECT_EQ(HostFindFirst("T:\\DATA\\SUB\\KEEP"), 0);

  ASSERT_EQ(HostDelete("T:\\DATA\\SUB\\MOVED.DAT"), 0);
  EXPECT_EQ(HostFindFirst("T:\\DATA\\SUB\\MOVED.DAT"), 18);
  EXPECT_EQ(HostFindFirst("T:\\DATA\\SUB\\M*"), 18);
  EXPECT_EQ(HostDelete("T:\\DATA\\SUB\\MOVED.DAT"), 2);
  EXPECT_EQ(backend_->Tree(), (V{"data/", "data/Keep=k", "data/sub/", "data/sub/KEEP="}));
}

// A directory the run renames is walked under its new name from then on, and
// its old name is missing, in every lookup, search, listing and open below it.
TEST_P(HostRules, ARenamedDirectoryIsWalkedUnderItsNewNameOnly) {
  Build({"data/", "data/old/", "data/old/a.dat=abc", "data/old/deep/", "data/old/deep/b.dat=b"});
  HostHandle handle = NoHostHandle;
  ASSERT_EQ(HostFindFirst("T:\\DATA\\OLD\\DEEP\\B.DAT"), 0);
  ASSERT_EQ(HostRename("T:\\DATA\\OLD", "T:\\DATA\\New"), 0);
  EXPECT_EQ(HostFindFirst("T:\\DATA\\NEW\\*.DAT"), 0);
  EXPECT_EQ(HostFindFirst("T:\\DATA\\NEW\\DEEP\\B.DAT"), 0);
  EXPECT_EQ(HostFindFirst("T:\\DATA\\OLD\\*.DAT"), 3);
  EXPECT_EQ(HostFindFirst("T:\\DATA\\OLD\\DEEP\\B.DAT"), 3);
  EXPECT_EQ(HostOpenExisting("T:\\DATA\\OLD\\A.DAT", handle), 3);
  HostDirectoryInfo info;
  EXPECT_EQ(HostListDirectory("T:\\DATA\\OLD\\DEEP", info, nullptr, nullptr), 3);
  EXPECT_EQ(HostListDirectory("T:\\DATA\\NEW\\DEEP", info, nullptr, nullptr), 0);
  ASSERT_EQ(HostOpenExisting("T:\\DATA\\NEW\\A.DAT", handle), 0);
  EXPECT_EQ(ReadAll(handle), "abc");
  EXPECT_EQ(HostClose(handle), 0);
  // Below the new name the run goes on changing things.
  ASSERT_EQ(HostRename("T:\\DATA\\NEW\\DEEP\\B.DAT", "T:\\DATA\\NEW\\C.DAT"), 0);
  ASSERT_EQ(HostCreateEmpty("T:\\DATA\\NEW\\DEEP\\D.DAT", handle), 0);
  EXPECT_EQ(HostClose(handle), 0);
  // A directory does not move into itself, and the old name is free again.
  EXPECT_EQ(HostRename("T:\\DATA\\NEW", "T:\\DATA\\NEW\\DEEP\\INSIDE"), 5);
  ASSERT_EQ(HostCreateEmpty("T:\\DATA\\OLD", handle), 0);
  EXPECT_EQ(HostClose(handle), 0);
  EXPECT_EQ(backend_->Tree(), (V{"data/", "data/New/", "data/New/C.DAT=b", "data/New/a.dat=abc", "data/New/deep/",
                                 "data/New/deep/D.DAT=", "data/OLD="}));
}

// Every entry of a directory is looked up through a held directory and
// through one read per search alike; the last one past the narrow room too.
TEST_P(HostRules, EveryEntryOfALargerDirectoryIsFound) {
  std::vector<std::string> setup{"lib/"};
  for (int i = 0; i < 40; ++i) setup.push_back("lib/f" + std::to_string(i) + ".zip=" + std::to_string(i));
  const bool dup = backend_->HoldsNamesDifferingInCase();
  if (dup) setup.push_back("lib/F7.ZIP=dup");
  Build(setup);
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    const std::string path = "T:\\LIB\\F" + std::to_string(i) + ".ZIP";
    EXPECT_EQ(HostFindFirst(path), 0);
    HostHandle handle = NoHostHandle;
    EXPECT_EQ(HostOpenExisting(path, handle), i == 7 && dup ? 5 : 0);
    if (handle != NoHostHandle) {
      EXPECT_EQ(HostClose(handle), 0);
    }
  }
  EXPECT_EQ(HostFindFirst("T:\\LIB\\F40.ZIP"), 18);
  EXPECT_EQ(HostFindFirst("T:\\LIB\\F4?.ZIP"), 18);
  EXPECT_EQ(HostFindFirst("T:\\LIB\\F3?.ZIP"), 0);
}

// Find-first sees what the run made and removed, in a directory the run has
// taken in as well as in one it has not.
TEST_P(HostRules, FindFirstSeesTheRunsOwnChanges) {
  Build({"data/", "data/old.dat=1", "other/", "other/x=2"});
  HostHandle handle = NoHostHandle;
  EXPECT_EQ(HostFindFirst("T:\\DATA\\NEW.*"), 18);
  ASSERT_EQ(HostCreateEmpty("T:\\DATA\\NEW.DAT", handle), 0);
  EXPECT_EQ(HostClose(handle), 0);
  EXPECT_EQ(HostFindFirst("T:\\DATA\\NEW.*"), 0);
  EXPECT_EQ(HostFindFirst("T:\\DATA\\OLD.DAT"), 0);
  ASSERT_EQ(HostDelete("t:\\data\\old.dat"), 0);
  EXPECT_EQ(HostFindFirst("T:\\DATA\\OLD.DAT"), 18);
  ASSERT_EQ(HostRename("T:\\DATA\\NEW.DAT", "T:\\DATA\\Moved"), 0);
  EXPECT_EQ(HostFindFirst("T:\\DATA\\NEW.*"), 18);
  EXPECT_EQ(HostFindFirst("T:\\DATA\\m*"), 0);
  EXPECT_EQ(HostFindFirst("T:\\OTHER\\X"), 0);
  EXPECT_EQ(HostFindFirst("T:\\NONE\\X"), 3);
  EXPECT_EQ(backend_->Tree(), (V{"data/", "data/Moved=", "other/", "other/x=2"}));
}

// Writing into a file that is there changes the run's copy only, and a file
// emptied by create reads empty through every handle open on it.
TEST_P(HostRules, WritesAndEmptyingReachEveryHandle) {
  Build({"f.dat=abcdef"});
  HostHandle reader = NoHostHandle, writer = NoHostHandle;
  ASSERT_EQ(HostOpenExisting("F.DAT", reader), 0);
  ASSERT_EQ(HostOpenExisting("f.dat", writer), 0);
  EXPECT_EQ(HostWriteAt(writer, 2, "XY", 2), 0);
  char buffer[6];
  int32_t got = 0;
  EXPECT_EQ(HostReadAt(reader, 0, buffer, 6, got), 0);
  EXPECT_EQ(std::string(buffer, 6), "abXYef");
  HostHandle again = NoHostHandle;
  ASSERT_EQ(HostCreateEmpty("F.Dat", again), 0);
  int64_t size = -1;
  EXPECT_EQ(HostSizeOf(reader, size), 0);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(HostReadAt(reader, 0, buffer, 1, got), 100);
  HostCloseAll();
  EXPECT_EQ(backend_->Tree(), V{"f.dat="});
}

// Large transfers at odd places: a gap, then bytes across many hundred
// kilobytes, read back in pieces that start and end anywhere.
TEST_P(HostRules, LargeTransfersAtOddPlaces) {
  std::string pattern(700000, '\0');
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>('A' + (i * 7 + i / 1000) % 26);
  HostHandle handle = NoHostHandle;
  ASSERT_EQ(HostCreateEmpty("BIG.DAT", handle), 0);
  ASSERT_EQ(HostWriteAt(handle, 100003, pattern.data(), static_cast<int32_t>(pattern.size())), 0);
  ASSERT_EQ(HostWriteAt(handle, 262140, "0123456789", 10), 0);
  std::string expected = std::string(100003, '\0') + pattern;
  expected.replace(262140, 10, "0123456789");
  int64_t size = 0;
  EXPECT_EQ(HostSizeOf(handle, size), 0);
  EXPECT_EQ(size, static_cast<int64_t>(expected.size()));
  for (const auto& [position, count] : std::vector<std::pair<int64_t, int32_t>>{
           {0, 100010}, {262000, 300}, {262143, 2}, {524287, 262146}, {799990, 13}}) {
    SCOPED_TRACE(position);
    std::string got(static_cast<size_t>(count), '?');
    int32_t transferred = 0;
    const int64_t available = std::min<int64_t>(count, static_cast<int64_t>(expected.size()) - position);
    EXPECT_EQ(HostReadAt(handle, position, got.data(), count, transferred), available == count ? 0 : 100);
    EXPECT_EQ(transferred, available);
    EXPECT_TRUE(got.substr(0, static_cast<size_t>(available)) == expected.substr(static_cast<size_t>(position), static_cast<size_t>(available)));
  }
  EXPECT_EQ(HostClose(handle), 0);
  EXPECT_TRUE(backend_->Tree() == V{"BIG.DAT=" + expected});
}

void CollectEntry(void* context, std::string_view name, bool isDirectory) {
  static_cast<std::vector<std::string>*>(context)->push_back(std::string(name) + (isDirectory ? "/" : ""));
}

// Looking at a directory: one identity for every spelling of it, every entry
// visited once, the walk rules' codes; and the read-only open of an entry so
// listed, which reads it and leaves it as it was.
TEST_P(HostRules, ListingAndReadOnlyOpens) {
  Build({"data/", "data/sub/", "data/f.dat=abc", "other/"});
  const HostServices& host = ActiveHostServices();
  HostDirectoryInfo first;
  ASSERT_EQ(host.ListDirectory("T:\\DATA", &first, nullptr, nullptr), 0);
  EXPECT_NE(first.HostPath[0], '\0');
  for (const char* spelling : {"t:/data/", "DATA", "T:\\Data\\SUB\\.."}) {
    SCOPED_TRACE(spelling);
    HostDirectoryInfo info;
    ASSERT_EQ(host.ListDirectory(spelling, &info, nullptr, nullptr), 0);
    EXPECT_EQ(info.Identity, first.Identity);
  }
  HostDirectoryInfo other;
  ASSERT_EQ(host.ListDirectory("T:\\OTHER", &other, nullptr, nullptr), 0);
  EXPECT_NE(other.Identity, first.Identity);

  std::vector<std::string> entries;
  ASSERT_EQ(host.ListDirectory("T:\\DATA", &first, CollectEntry, &entries), 0);
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"f.dat", "sub/"}));
  entries.clear();
  ASSERT_EQ(host.ListDirectory("", &first, CollectEntry, &entries), 0);
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"data/", "other/"}));

  struct Refusal {
    const char* Path;
    int Code;
  };
  for (const Refusal& r : std::vector<Refusal>{{"T:\\NONE", 3}, {"T:\\DATA\\F.DAT", 3}, {"T:\\NONE\\SUB", 3}, {"Q:\\", 15}}) {
    SCOPED_TRACE(r.Path);
    HostDirectoryInfo info;
    EXPECT_EQ(host.ListDirectory(r.Path, &info, nullptr, nullptr), r.Code);
  }

  HostHandle handle = NoHostHandle;
  ASSERT_EQ(host.OpenReadOnly("T:\\DATA", "f.dat", &handle), 0);
  EXPECT_EQ(ReadAll(handle), "abc");
  EXPECT_EQ(HostClose(handle), 0);
  EXPECT_EQ(host.OpenReadOnly("T:\\DATA", "g.dat", &handle), 2);
  EXPECT_EQ(host.OpenReadOnly("T:\\DATA", "sub", &handle), 5);
  EXPECT_EQ(host.OpenReadOnly("T:\\NONE", "f.dat", &handle), 3);
  EXPECT_EQ(backend_->Tree(), (std::vector<std::string>{"data/", "data/f.dat=abc", "data/sub/", "other/"}));
}

bool SameFile(const HostFileIdentity& one, const HostFileIdentity& other) {
  return one.Device == other.Device && one.Index == other.Index && one.IndexHigh == other.IndexHigh;
}

// A file's identity by name and by handle tells the same file, follows its
// writes (held ones too) and, once another file is renamed to its name,
// tells the new file by the name and the old one by the handle.
TEST_P(HostRules, IdentityTellsTheFileByNameAndByHandle) {
  Build({"data/", "data/f.dat=abc", "data/g.dat=xyz"});
  HostHandle handle = NoHostHandle;
  ASSERT_EQ(HostOpenExisting("T:\\DATA\\F.DAT", handle), 0);
  HostFileIdentity byHandle, byName, other;
  ASSERT_EQ(HostIdentityOfHandle(handle, byHandle), 0);
  ASSERT_EQ(HostIdentityOf("T:\\data\\f.dat", byName), 0);
  ASSERT_EQ(HostIdentityOf("T:\\DATA\\G.DAT", other), 0);
  EXPECT_TRUE(SameFile(byHandle, byName));
  EXPECT_FALSE(SameFile(byName, other));
  EXPECT_EQ(byName.Size, 3);
  EXPECT_EQ(byName.LinkCount, 1u);

  ASSERT_EQ(HostWriteAt(handle, 3, "d", 1), 0);
  HostFileIdentity written;
  ASSERT_EQ(HostIdentityOfHandle(handle, written), 0);
  EXPECT_EQ(written.Size, 4);
  ASSERT_EQ(HostIdentityOf("T:\\DATA\\F.DAT", written), 0);
  EXPECT_EQ(written.Size, 4);
  EXPECT_TRUE(SameFile(written, byHandle));

  ASSERT_EQ(HostRename("T:\\DATA\\F.DAT", "T:\\DATA\\F.OLD"), 0);
  ASSERT_EQ(HostRename("T:\\DATA\\G.DAT", "T:\\DATA\\F.DAT"), 0);
  HostFileIdentity now;
  ASSERT_EQ(HostIdentityOf("T:\\DATA\\F.DAT", now), 0);
  EXPECT_TRUE(SameFile(now, other));
  // Through the handle, the file renamed away: its index (wine tells no
  // volume serial for a handle whose name is gone, so that is not held).
  ASSERT_EQ(HostIdentityOfHandle(handle, now), 0);
  EXPECT_EQ(now.Index, byHandle.Index);
  EXPECT_EQ(now.IndexHigh, byHandle.IndexHigh);
  EXPECT_EQ(HostIdentityOf("T:\\DATA\\G.DAT", now), 2);
  EXPECT_EQ(HostIdentityOf("T:\\NONE\\G.DAT", now), 3);
  EXPECT_EQ(HostIdentityOfHandle(NoHostHandle, now), 103);
}

// The room of the data directory's file system, in whole blocks; and the
// user running owns what the run makes.
TEST_P(HostRules, SpaceAndTheUserRunning) {
  Build({"data/"});
  HostSpace space;
  ASSERT_EQ(HostSpaceOf("T:\\DATA", space), 0);
  EXPECT_GT(space.Available, 0);
  EXPECT_GE(space.BlockSize, 1);
  EXPECT_EQ(HostSpaceOf("T:\\NONE", space), 3);
#ifndef _WIN32
  HostHandle handle = NoHostHandle;
  ASSERT_EQ(HostCreateEmpty("T:\\DATA\\NEW.DAT", handle), 0);
  HostFileIdentity made;
  ASSERT_EQ(HostIdentityOfHandle(handle, made), 0);
  EXPECT_TRUE(SameOwner(made.Owner, HostRunningUser().User)) << made.Owner.Name;
#endif
}

INSTANTIATE_TEST_SUITE_P(EveryHost, HostRules,
                         testing::Values(Kind::Real, Kind::RealIndexed, Kind::RealNarrowIndex, Kind::Memory,
                                         Kind::MemoryIndexed, Kind::OverlayOnReal, Kind::OverlayOnRealIndexed,
                                         Kind::OverlayOnMemory),
                         KindName);

// --- Rules of the real host that differ between POSIX and Windows. ---

class RealHostRules : public testing::Test {
 protected:
  void SetUp() override { UseHostServices(RealHostServices()); }
  void TearDown() override {
    HostCloseAll();
    UseHostServices(RealHostServices());
  }
  RealBackend backend_;
};

// A drive letter without a KESTRUM_DRIVE_X variable: on Windows the Windows
// drive itself, on POSIX an invalid drive (15).
TEST_F(RealHostRules, AnUnmappedDriveLetter) {
  backend_.Add("f.dat=abc");
#ifdef _WIN32
  const std::string path = backend_.Root() + "\\F.DAT";  // the tree's own path, drive and all
  const char drive = path[0];
  const int expected = 0;
#else
  const std::string path = "Z:" + backend_.Root() + "/F.DAT";
  const char drive = 'Z';
  const int expected = CodeInvalidDrive;
#endif
  ASSERT_EQ(path[1], ':');
  e2e::UnsetVariable(std::string("KESTRUM_DRIVE_") + drive);
  HostHandle handle = NoHostHandle;
  EXPECT_EQ(HostOpenExisting(path, handle), expected);
  EXPECT_EQ(HostFindFirst(path), expected);
  if (expected == 0) {
    EXPECT_EQ(ReadAll(handle), "abc");
    EXPECT_EQ(HostClose(handle), 0);
  }
}

// The bytes of a name: on Windows read in the OEM code page (437 on US
// systems: 0x81 is "u" with diaeresis), on POSIX the bytes themselves. Either
// way the name is found again by the same bytes, in any ASCII case.
TEST_F(RealHostRules, NameBytesOfTheDataFiles) {
  HostHandle handle = NoHostHandle;
  ASSERT_EQ(HostCreateEmpty("T:\\\x81" "Ber.DAT", handle), 0);
  EXPECT_EQ(HostWriteAt(handle, 0, "x", 1), 0);
  EXPECT_EQ(HostClose(handle), 0);
  EXPECT_EQ(HostFindFirst("T:\\\x81" "B?R.*"), 0);
  ASSERT_EQ(HostOpenExisting("T:\\\x81" "ber.dat", handle), 0);
  EXPECT_EQ(ReadAll(handle), "x");
  EXPECT_EQ(HostClose(handle), 0);
  std::vector<fs::path> names;
  for (const auto& entry : fs::directory_iterator(backend_.Root())) names.push_back(entry.path().filename());
  ASSERT_EQ(names.size(), 1u);
#ifdef _WIN32
  if (GetOEMCP() == 437) {
    EXPECT_EQ(names[0].wstring(), L"\u00FC" L"Ber.DAT");
  }
  EXPECT_EQ(names[0].wstring().find(L'\x81'), std::wstring::npos);
#else
  EXPECT_EQ(names[0].string(), "\x81" "Ber.DAT");
#endif
}


}  // namespace
