// The real volume of the build (POSIX, or Win32 on Windows) on its own, below
// the name rules: what each primitive promises for names spelt exactly. The
// namespace looks before it acts, so a volume that broke one of these
// promises (a rename that replaces, an open that makes what it should only
// find) would pass every test of the rules above it and fail only in a race.
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host.h"
#include "platform/os/volume.h"
#include "support/e2e.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;

class RealVolumeTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = e2e::MakeTempDirectory("kestrum-volume-");
    e2e::SetVariable("KESTRUM_DRIVE_T", root_.string());
    ASSERT_TRUE(Volume().Variable("KESTRUM_DRIVE_T", &top_));
  }
  void TearDown() override {
    Volume().CloseAll();
    e2e::UnsetVariable("KESTRUM_DRIVE_T");
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  static const ::Volume& Volume() { return RealVolume(); }
  // The host path of name in the tree's root.
  std::string Host(const std::string& name) const {
    std::string host;
    Volume().Join(top_, name, &host);
    return host;
  }
  void Put(const std::string& name, const std::string& bytes) const { e2e::WriteFile(root_ / name, bytes); }
  std::string Bytes(const std::string& name) const { return e2e::ReadFile(root_ / name); }
  std::string ReadAll(HostHandle handle) const {
    int64_t size = 0;
    EXPECT_EQ(Volume().SizeOf(handle, &size), 0);
    std::string bytes(static_cast<size_t>(size), '\0');
    int32_t got = 0;
    if (size > 0) {
      EXPECT_EQ(Volume().ReadAt(handle, 0, bytes.data(), static_cast<int32_t>(size), &got), 0);
    }
    return bytes;
  }

  fs::path root_;
  std::string top_;
};

// A rename onto a name that exists by then, spelt exactly as the target,
// refuses and leaves both files as they were: the no-replace rename of the
// file system itself, not a look before a plain rename.
TEST_F(RealVolumeTest, RenameNeverReplacesAnExistingTarget) {
  Put("OLD.DAT", "old");
  Put("NEW.DAT", "new");
  EXPECT_EQ(Volume().Rename(Host("OLD.DAT"), Host("NEW.DAT")), CodeAccessDenied);
  EXPECT_EQ(Bytes("OLD.DAT"), "old");
  EXPECT_EQ(Bytes("NEW.DAT"), "new");

  EXPECT_EQ(Volume().Rename(Host("OLD.DAT"), Host("MOVED.DAT")), 0);
  EXPECT_FALSE(fs::exists(root_ / "OLD.DAT"));
  EXPECT_EQ(Bytes("MOVED.DAT"), "old");
  EXPECT_EQ(Volume().Rename(Host("OLD.DAT"), Host("AGAIN.DAT")), CodeFileNotFound);
}

// Makes a symbolic link at link to the file target; false where the file
// system cannot show one as a link (wine shows a link to a file as the file).
bool MakeFileLink(const fs::path& target, const fs::path& link) {
  std::error_code failed;
  fs::create_symlink(target.filename(), link, failed);
#ifdef _WIN32
  if (failed) return false;
  VolumeStatus status;
  std::string host;
  RealVolume().Variable("KESTRUM_DRIVE_T", &host);
  RealVolume().Join(host, link.filename().string(), &host);
  if (RealVolume().Status(host, &status) != 0 || status.Kind != EntryKind::Link) return false;
#else
  EXPECT_FALSE(failed) << failed.message();
#endif
  return !failed;
}

// Each open mode against a missing file, a file holding bytes, a directory
// and a symbolic link to a file: the code, and what the entry holds
// afterwards ("-" when absent; for a link, the file it leads to).
TEST_F(RealVolumeTest, OpenModes) {
  struct Case {
    OpenMode mode;
    const char* before;  // nullptr: no entry; "/": a directory; "@": a link to a file holding "abc"
    int code;
    const char* after;   // the file's bytes afterwards, "-" for none
    const char* read;    // what the handle reads when opened
  };
  const Case cases[] = {
      {OpenMode::Existing, nullptr, CodeFileNotFound, "-", ""},
      {OpenMode::Existing, "abc", 0, "abc", "abc"},
      {OpenMode::Existing, "/", CodeAccessDenied, "-", ""},
      {OpenMode::Existing, "@", CodeAccessDenied, "abc", ""},
      {OpenMode::Empty, nullptr, CodeFileNotFound, "-", ""},
      {OpenMode::Empty, "abc", 0, "", ""},
      {OpenMode::Empty, "/", CodeAccessDenied, "-", ""},
      {OpenMode::Empty, "@", CodeAccessDenied, "abc", ""},
      {OpenMode::Create, nullptr, 0, "", ""},
      {OpenMode::Create, "abc", CodeAccessDenied, "abc", ""},
      {OpenMode::Create, "/", CodeAccessDenied, "-", ""},
      {OpenMode::Create, "@", CodeAccessDenied, "abc", ""},
      {OpenMode::ReadOnly, nullptr, CodeFileNotFound, "-", ""},
      {OpenMode::ReadOnly, "abc", 0, "abc", "abc"},
      {OpenMode::ReadOnly, "/", CodeAccessDenied, "-", ""},
      {OpenMode::ReadOnly, "@", CodeAccessDenied, "abc", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "F" + std::to_string(n++) + ".DAT";
    SCOPED_TRACE(name);
    const std::string before = c.before != nullptr ? c.before : "";
    std::string holder = name;  // the file that holds the bytes
    if (before == "/") {
      fs::create_directory(root_ / name);
    } else if (before == "@") {
      holder = "T" + name;
      Put(holder, "abc");
      if (!MakeFileLink(root_ / holder, root_ / name)) continue;
    } else if (c.before != nullptr) {
      Put(name, before);
    }
    HostHandle handle = NoHostHandle;
    EXPECT_EQ(Volume().Open(Host(name), c.mode, NoHostHandle, &handle), c.code);
    if (c.code == 0) {
      EXPECT_EQ(ReadAll(handle), c.read);
      EXPECT_EQ(Volume().Close(handle), 0);
    }
    if (fs::is_directory(root_ / name)) continue;
    EXPECT_EQ(fs::exists(root_ / holder) ? Bytes(holder) : std::string("-"), c.after);
  }
}

// A file opened for reading only cannot be written through its handle.
TEST_F(RealVolumeTest, ReadOnlyOpenDoesNotWrite) {
  Put("R.DAT", "abc");
  HostHandle handle = NoHostHandle;
  ASSERT_EQ(Volume().Open(Host("R.DAT"), OpenMode::ReadOnly, NoHostHandle, &handle), 0);
  EXPECT_NE(Volume().WriteAt(handle, 0, "xyz", 3), 0);
  Volume().Close(handle);
  EXPECT_EQ(Bytes("R.DAT"), "abc");
}

TEST_F(RealVolumeTest, RemoveTakesAFileAndRefusesADirectory) {
  Put("GONE.DAT", "x");
  fs::create_directory(root_ / "SUB");
  EXPECT_EQ(Volume().Remove(Host("GONE.DAT")), 0);
  EXPECT_FALSE(fs::exists(root_ / "GONE.DAT"));
  EXPECT_EQ(Volume().Remove(Host("GONE.DAT")), CodeFileNotFound);
  EXPECT_EQ(Volume().Remove(Host("SUB")), CodeAccessDenied);
  EXPECT_TRUE(fs::is_directory(root_ / "SUB"));
}

struct Listed {
  std::string Name;
  EntryKind Kind;
  bool Faithful;
};

bool Collect(void* context, const VolumeEntry& entry) {
  static_cast<std::vector<Listed>*>(context)->push_back({std::string(entry.Name), entry.Kind, entry.Faithful});
  return false;
}

bool StopAtFirst(void* context, const VolumeEntry&) {
  ++*static_cast<int*>(context);
  return true;
}

// A listing gives every entry but "." and "..", each with its kind where the
// read tells it; a missing directory or a file gives 3; a visitor may stop it.
TEST_F(RealVolumeTest, ListGivesEveryEntryWithItsKind) {
  std::vector<Listed> listed;
  EXPECT_EQ(Volume().List(top_, Collect, &listed), 0);
  EXPECT_TRUE(listed.empty());

  Put("A.DAT", "a");
  fs::create_directory(root_ / "SUB");
  EXPECT_EQ(Volume().List(top_, Collect, &listed), 0);
  ASSERT_EQ(listed.size(), 2u);
  for (const Listed& entry : listed) {
    SCOPED_TRACE(entry.Name);
    EXPECT_TRUE(entry.Faithful);
    if (entry.Name == "A.DAT") {
      EXPECT_TRUE(entry.Kind == EntryKind::File || entry.Kind == EntryKind::Unknown);
    } else {
      EXPECT_EQ(entry.Name, "SUB");
      EXPECT_TRUE(entry.Kind == EntryKind::Directory || entry.Kind == EntryKind::Unknown);
    }
  }
  int visits = 0;
  EXPECT_EQ(Volume().List(top_, StopAtFirst, &visits), 0);
  EXPECT_EQ(visits, 1);
  EXPECT_EQ(Volume().List(Host("NONE"), Collect, &listed), CodePathNotFound);
  EXPECT_EQ(Volume().List(Host("A.DAT"), Collect, &listed), CodePathNotFound);
}

#ifdef _WIN32
// A name that no OEM code page can carry is listed, but as not faithful: the
// bytes given for it would name another entry.
TEST_F(RealVolumeTest, ListMarksANameTheOemCodePageCannotCarry) {
  std::ofstream(root_ / fs::path(L"\U0001F600.DAT")) << "x";
  Put("PLAIN.DAT", "y");
  std::vector<Listed> listed;
  ASSERT_EQ(Volume().List(top_, Collect, &listed), 0);
  ASSERT_EQ(listed.size(), 2u);
  for (const Listed& entry : listed) EXPECT_EQ(entry.Faithful, entry.Name == "PLAIN.DAT") << entry.Name;
}
#endif

TEST_F(RealVolumeTest, StatusTellsFileDirectoryAndLinks) {
  Put("A.DAT", "a");
  fs::create_directory(root_ / "SUB");
  VolumeStatus status;
  ASSERT_EQ(Volume().Status(Host("A.DAT"), &status), 0);
  EXPECT_EQ(status.Kind, EntryKind::File);
  EXPECT_EQ(status.Target, EntryKind::File);
  EXPECT_EQ(status.LinkCount, 1u);
  ASSERT_EQ(Volume().Status(Host("SUB"), &status), 0);
  EXPECT_EQ(status.Kind, EntryKind::Directory);
  EXPECT_EQ(status.Target, EntryKind::Directory);
  EXPECT_EQ(Volume().Status(Host("NONE"), &status), CodePathNotFound);

  std::error_code linked;
  fs::create_hard_link(root_ / "A.DAT", root_ / "B.DAT", linked);
  if (!linked) {
    ASSERT_EQ(Volume().Status(Host("A.DAT"), &status), 0);
    EXPECT_EQ(status.Kind, EntryKind::File);
    EXPECT_EQ(status.LinkCount, 2u);
  }
}

// A directory described: the same identity for every path of it, another
// for another directory; a file or a missing name is no directory (3).
TEST_F(RealVolumeTest, DescribeGivesOneIdentityPerDirectory) {
  fs::create_directory(root_ / "SUB");
  fs::create_directory(root_ / "SUB" / "IN");
  Put("A.DAT", "a");
  HostDirectoryInfo top;
  HostDirectoryInfo sub;
  HostDirectoryInfo again;
  ASSERT_EQ(Volume().Describe(top_, &top), 0);
  ASSERT_EQ(Volume().Describe(Host("SUB"), &sub), 0);
  std::string back;
  Volume().Join(Host("SUB"), "IN", &back);
  Volume().Join(back, "..", &back);
  ASSERT_EQ(Volume().Describe(back, &again), 0);
  EXPECT_NE(top.Identity, sub.Identity);
  EXPECT_EQ(sub.Identity, again.Identity);
  EXPECT_TRUE(top.Writable);
  EXPECT_EQ(fs::path(sub.HostPath).filename().string(), "SUB");
  EXPECT_EQ(Volume().Describe(Host("A.DAT"), &sub), CodePathNotFound);
  EXPECT_EQ(Volume().Describe(Host("NONE"), &sub), CodePathNotFound);
}

// A drive letter that no variable maps: on Windows the real drive when the
// machine has it (the tree's own drive), else 15; elsewhere always 15. A
// variable that is not set, or empty, maps nothing.
TEST_F(RealVolumeTest, StartOfAnUnmappedDrive) {
  e2e::UnsetVariable("KESTRUM_DRIVE_Q");
  std::string host;
  EXPECT_FALSE(Volume().Variable("KESTRUM_DRIVE_Q", &host));
  e2e::SetVariable("KESTRUM_DRIVE_Q", "");
  EXPECT_FALSE(Volume().Variable("KESTRUM_DRIVE_Q", &host));
  e2e::UnsetVariable("KESTRUM_DRIVE_Q");
  EXPECT_EQ(Volume().Start('Q', false, &host), CodeInvalidDrive);
#ifdef _WIN32
  const std::string tree = fs::absolute(root_).string();
  ASSERT_EQ(tree[1], ':');
  const char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(tree[0])));
  e2e::UnsetVariable(std::string("KESTRUM_DRIVE_") + drive);
  ASSERT_EQ(Volume().Start(drive, false, &host), 0);
  EXPECT_EQ(host, std::string(1, drive) + ":\\");
#else
  e2e::UnsetVariable("KESTRUM_DRIVE_Z");
  EXPECT_EQ(Volume().Start('Z', false, &host), CodeInvalidDrive);
#endif
}

}  // namespace
