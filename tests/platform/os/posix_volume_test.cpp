// What only the real host can show: host-rooted paths, drive variables,
// the file-size limit (a real EFBIG), the local date and the console. The
// name rules shared with the memory host are in host_rules_test.cpp.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <pwd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos/directory_index.h"
#include "platform/host.h"

namespace {

namespace fs = std::filesystem;

class PosixHost : public testing::Test {
 protected:
  void SetUp() override {
    UseHostServices(RealHostServices());
    std::string pattern = (fs::temp_directory_path() / "kestrum-posix-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    old_ = fs::current_path();
    unsetenv("KESTRUM_DRIVE_Q");
  }
  void TearDown() override {
    HostCloseAll();
    SwitchDirectoryIndex(false);
    fs::current_path(old_);
    for (const char* drive : {"KESTRUM_DRIVE_T", "KESTRUM_DRIVE_U", "KESTRUM_DRIVE_V"}) unsetenv(drive);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  void Put(const std::string& name, const std::string& bytes) {
    fs::create_directories((fs::path(root_) / name).parent_path());
    std::ofstream(fs::path(root_) / name, std::ios::binary) << bytes;
  }
  std::string Bytes(const std::string& name) {
    std::ifstream in(fs::path(root_) / name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  // The DOS spelling of a host path below root_: upper case, backslashes.
  std::string Dos(const std::string& below) {
    std::string path = root_ + "/" + below;
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    return path;
  }
  std::string root_;
  fs::path old_;
};

TEST_F(PosixHost, RootedPathStartsAtTheHostRoot) {
  Put("data/user44.dat", "abc");
  HostHandle handle = NoHostHandle;
  ASSERT_EQ(HostOpenExisting(Dos("DATA\\USER44.DAT"), handle), 0);
  EXPECT_EQ(HostClose(handle), 0);
  ASSERT_EQ(HostOpenExisting(root_ + "/Data/User44.Dat", handle), 0);
  EXPECT_EQ(HostClose(handle), 0);
  EXPECT_EQ(HostOpenExisting(Dos("DATA\\NONE.DAT"), handle), 2);
  EXPECT_EQ(HostOpenExisting(Dos("NODIR\\USER44.DAT"), handle), 3);
}

TEST_F(PosixHost, BackslashAloneIsTheHostRoot) {
  HostHandle handle = NoHostHandle;
  EXPECT_EQ(HostOpenExisting("\\", handle), 5);  // a directory
  EXPECT_EQ(HostFindFirst("\\*"), 0);
  EXPECT_EQ(HostFindFirst("/T?P"), 0);  // /tmp, whatever its case
  EXPECT_EQ(HostFlushDirectory("\\ANYTHING"), 0);
}

TEST_F(PosixHost, DriveMapsToTheVariablesDirectory) {
  Put("bbs/data/user44.dat", "abc");
  setenv("KESTRUM_DRIVE_T", (root_ + "/bbs").c_str(), 1);
  HostHandle handle = NoHostHandle;
  for (const char* path :
       {"T:\\DATA\\USER44.DAT", "T:DATA\\USER44.DAT", "t:/data/user44.dat", "T:\\\\DATA\\\\USER44.DAT"}) {
    SCOPED_TRACE(path);
    ASSERT_EQ(HostOpenExisting(path, handle), 0);
    EXPECT_EQ(HostClose(handle), 0);
  }
  // A trailing separator on the variable changes nothing.
  setenv("KESTRUM_DRIVE_U", (root_ + "/bbs/").c_str(), 1);
  ASSERT_EQ(HostOpenExisting("U:DATA\\USER44.DAT", handle), 0);
  EXPECT_EQ(HostClose(handle), 0);
  // A relative variable is relative to the current directory.
  fs::current_path(root_);
  setenv("KESTRUM_DRIVE_V", "bbs", 1);
  ASSERT_EQ(HostOpenExisting("V:\\DATA\\USER44.DAT", handle), 0);
  EXPECT_EQ(HostClose(handle), 0);
}

TEST_F(PosixHost, MappedDirectoryIsUsedAsGiven) {
  Put("bbs/user44.dat", "abc");
  // The mapped directory is not looked up without regard to case.
  setenv("KESTRUM_DRIVE_T", (root_ + "/BBS").c_str(), 1);
  HostHandle handle = NoHostHandle;
  EXPECT_EQ(HostOpenExisting("T:\\USER44.DAT", handle), 3);
  EXPECT_EQ(HostFindFirst("T:\\*"), 3);
  EXPECT_EQ(HostOpenExisting("T:", handle), 3);
  // A drive mapped to a file has no directory to look in.
  setenv("KESTRUM_DRIVE_T", (root_ + "/bbs/user44.dat").c_str(), 1);
  EXPECT_EQ(HostOpenExisting("T:\\USER44.DAT", handle), 3);
}

TEST_F(PosixHost, UnmappedOrEmptyDriveGives15) {
  Put("f", "x");
  HostHandle handle = NoHostHandle;
  EXPECT_EQ(HostOpenExisting("Q:\\F", handle), 15);
  setenv("KESTRUM_DRIVE_Q", "", 1);
  EXPECT_EQ(HostOpenExisting("Q:\\F", handle), 15);
  EXPECT_EQ(HostCreateEmpty("q:F", handle), 15);
  EXPECT_EQ(HostDelete("Q:\\F"), 15);
  EXPECT_EQ(HostRename("Q:\\F", "Q:\\G"), 15);
  EXPECT_EQ(HostFindFirst("Q:\\*"), 15);
  EXPECT_EQ(HostFlushDirectory("Q:\\F"), 15);
  unsetenv("KESTRUM_DRIVE_Q");
  // Only a letter makes a drive: "1:" is a name like any other.
  EXPECT_EQ(HostOpenExisting(Dos("1:X"), handle), 2);
}

TEST_F(PosixHost, CreateMakesTheFileAsSpeltWithModeFromUmask) {
  fs::current_path(root_);
  HostHandle handle = NoHostHandle;
  mode_t mask = umask(022);
  ASSERT_EQ(HostCreateEmpty("MixedCase.Dat", handle), 0);
  umask(mask);
  EXPECT_EQ(HostClose(handle), 0);
  ASSERT_TRUE(fs::exists(fs::path(root_) / "MixedCase.Dat"));
  EXPECT_EQ(fs::status(fs::path(root_) / "MixedCase.Dat").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

// Runs body in a child process and gives back the codes it wrote, so that a
// file-size limit or a signal disposition stays in the child.
std::vector<int> InChild(void (*body)(int out), int* status) {
  int pipeEnds[2];
  EXPECT_EQ(pipe(pipeEnds), 0);
  pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    body(pipeEnds[1]);
    _exit(0);
  }
  close(pipeEnds[1]);
  std::vector<int> codes;
  int code;
  while (read(pipeEnds[0], &code, sizeof code) == static_cast<ssize_t>(sizeof code)) codes.push_back(code);
  close(pipeEnds[0]);
  waitpid(child, status, 0);
  return codes;
}

void Report(int out, int code) {
  if (write(out, &code, sizeof code) != static_cast<ssize_t>(sizeof code)) _exit(90);
}

TEST_F(PosixHost, FileSizeLimitGives101) {
  setenv("KESTRUM_DRIVE_T", root_.c_str(), 1);
  int status = 0;
  std::vector<int> codes = InChild(
      [](int out) {
        HostStartUp();
        rlimit limit{1000, 1000};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(91);
        HostHandle handle = NoHostHandle;
        Report(out, HostCreateEmpty("T:\\BIG.DAT", handle));
        std::string block(600, 'x');
        Report(out, HostWriteAt(handle, 0, block.data(), 600));    // fits
        Report(out, HostWriteAt(handle, 600, block.data(), 600));  // 400 fit, then EFBIG
        Report(out, HostWriteAt(handle, 2000, block.data(), 1));   // beyond the limit at once
        int64_t size = 0;
        Report(out, HostSizeOf(handle, size));
        Report(out, static_cast<int>(size));
        Report(out, HostClose(handle));
      },
      &status);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(codes, (std::vector<int>{0, 0, 101, 101, 0, 1000, 0}));
  EXPECT_EQ(Bytes("BIG.DAT"), std::string(1000, 'x'));
}

TEST_F(PosixHost, WithoutStartUpTheFileSizeLimitKills) {
  // Shows what HostStartUp is for: SIGXFSZ ends the process by default.
  setenv("KESTRUM_DRIVE_T", root_.c_str(), 1);
  int status = 0;
  InChild(
      [](int) {
        signal(SIGXFSZ, SIG_DFL);
        rlimit limit{10, 10};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(91);
        HostHandle handle = NoHostHandle;
        if (HostCreateEmpty("T:\\BIG.DAT", handle) != 0) _exit(92);
        (void)HostWriteAt(handle, 0, "0123456789ABCDEF", 16);
        (void)HostWriteAt(handle, 16, "0123456789ABCDEF", 16);
        _exit(93);
      },
      &status);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
}

TEST_F(PosixHost, TodayIsTheLocalDate) {
  const char* saved = getenv("TZ");
  std::string old = saved != nullptr ? saved : "";
  // Fourteen hours ahead of and twelve behind UTC are always on different dates.
  setenv("TZ", "XYZ-14", 1);
  HostDate ahead = HostToday();
  time_t now = time(nullptr);
  tm expected;
  localtime_r(&now, &expected);
  setenv("TZ", "XYZ+12", 1);
  HostDate behind = HostToday();
  if (saved != nullptr) {
    setenv("TZ", old.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  EXPECT_EQ(ahead.Year, expected.tm_year + 1900);
  EXPECT_EQ(ahead.Month, expected.tm_mon + 1);
  EXPECT_EQ(ahead.Day, expected.tm_mday);
  EXPECT_TRUE(ahead.Year != behind.Year || ahead.Month != behind.Month || ahead.Day != behind.Day);
  EXPECT_GE(behind.Year, 2024);
  EXPECT_GE(behind.Month, 1);
  EXPECT_LE(behind.Month, 12);
  EXPECT_GE(behind.Day, 1);
  EXPECT_LE(behind.Day, 31);
}

TEST_F(PosixHost, ConsoleWriteGoesToStandardOutputAtOnce) {
  std::string file = root_ + "/console.out";
  fflush(stdout);
  int saved = dup(1);
  int target = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(target, 0);
  dup2(target, 1);
  close(target);
  std::string big(100000, 'z');
  HostConsoleWrite("Line one\r\n");
  HostConsoleWrite(std::string_view("\0\x1b\xff", 3));
  HostConsoleWrite(big);
  // Nothing is left in a buffer: the file holds everything before stdout is restored.
  std::string during = Bytes("console.out");
  dup2(saved, 1);
  close(saved);
  EXPECT_EQ(during, "Line one\r\n" + std::string("\0\x1b\xff", 3) + big);
}

TEST_F(PosixHost, DeleteOfARefusedNameIs5) {
  // Root ignores permission bits, so the refusal here is a non-empty
  // directory, which unlink refuses for every user.
  Put("dir/inner", "x");
  setenv("KESTRUM_DRIVE_T", root_.c_str(), 1);
  EXPECT_EQ(HostDelete("T:\\DIR"), 5);
  EXPECT_TRUE(fs::exists(fs::path(root_) / "dir" / "inner"));
}

// The directory index drops a directory the run changes under every path it
// holds it by: a file made through one path of a directory (its own) is
// found through another (a link to it), a file deleted there is gone.
TEST_F(PosixHost, AChangeThroughOnePathOfADirectoryIsSeenThroughAnother) {
  fs::create_directories(fs::path(root_) / "real");
  fs::create_directories(fs::path(root_) / "other");
  Put("other/keep.dat", "k");
  ASSERT_EQ(symlink("real", (root_ + "/alias").c_str()), 0);
  setenv("KESTRUM_DRIVE_T", root_.c_str(), 1);
  SwitchDirectoryIndex(true);
  struct Step {
    const char* Change;  // through T:\\REAL
    int Alias;           // then HostFindFirst("T:\\ALIAS\\NEW.*")
  };
  const Step steps[] = {{"", CodeNoMoreFiles}, {"create", 0}, {"rename", CodeNoMoreFiles}, {"back", 0},
                        {"delete", CodeNoMoreFiles}};
  for (const Step& step : steps) {
    const std::string change = step.Change;
    HostHandle handle = NoHostHandle;
    if (change == "create") {
      ASSERT_EQ(HostCreateEmpty("T:\\REAL\\NEW.DAT", handle), 0);
      EXPECT_EQ(HostClose(handle), 0);
    }
    if (change == "rename") { EXPECT_EQ(HostRename("T:\\REAL\\NEW.DAT", "T:\\OTHER\\NEW.DAT"), 0); }
    if (change == "back") { EXPECT_EQ(HostReplace("T:\\OTHER\\NEW.DAT", "T:\\REAL\\NEW.DAT"), 0); }
    if (change == "delete") { EXPECT_EQ(HostDelete("T:\\REAL\\NEW.DAT"), 0); }
    EXPECT_EQ(HostFindFirst("T:\\ALIAS\\NEW.*"), step.Alias) << change;
    EXPECT_EQ(HostFindFirst("T:\\OTHER\\NEW.*"), change == "rename" ? 0 : CodeNoMoreFiles) << change;
    EXPECT_EQ(HostFindFirst("T:\\OTHER\\KEEP.*"), 0) << change;
  }
  SwitchDirectoryIndex(false);
}

TEST_F(PosixHost, RenameMovesADirectoryButNotIntoItself) {
  Put("dir/inner", "x");
  setenv("KESTRUM_DRIVE_T", root_.c_str(), 1);
  EXPECT_EQ(HostRename("T:\\DIR", "T:\\DIR\\SUB"), 5);
  EXPECT_EQ(HostRename("T:\\DIR", "T:\\Moved"), 0);
  EXPECT_EQ(Bytes("Moved/inner"), "x");
}

}  // namespace

namespace {

// Whether another open of the directory (another open file description, as
// another process has) can take the flock at once.
bool OthersCanLock(const std::string& directory, int operation) {
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool locked = flock(fd, operation | LOCK_NB) == 0;
  close(fd);
  return locked;
}

TEST_F(PosixHost, DirectoryLockIsAFlockOnTheDirectoryHeldUntilCloseAll) {
  fs::create_directories(fs::path(root_) / "Data");
  const std::string data = root_ + "/Data";
  // Found by the name rules (case, separators), no file left behind.
  ASSERT_EQ(HostLockDirectory(root_ + "\\DATA\\", true), 0);
  EXPECT_FALSE(OthersCanLock(data, LOCK_SH));
  EXPECT_TRUE(fs::is_empty(data));
  HostCloseAll();
  EXPECT_TRUE(OthersCanLock(data, LOCK_EX));

  // A shared lock lets readers in and keeps packs out.
  ASSERT_EQ(HostLockDirectory(data, false), 0);
  EXPECT_TRUE(OthersCanLock(data, LOCK_SH));
  EXPECT_FALSE(OthersCanLock(data, LOCK_EX));
  // Taken again by this process, the lock changes mode on the same directory.
  ASSERT_EQ(HostLockDirectory(root_ + "/data", true), 0);
  EXPECT_FALSE(OthersCanLock(data, LOCK_SH));
  ASSERT_EQ(HostLockDirectory(data, false), 0);
  EXPECT_TRUE(OthersCanLock(data, LOCK_SH));
  HostCloseAll();
  EXPECT_TRUE(OthersCanLock(data, LOCK_EX));

  // Held elsewhere: 5 at once, never a wait; a reader beside a reader is fine.
  const int other = open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_SH | LOCK_NB), 0);
  EXPECT_EQ(HostLockDirectory(data, true), CodeAccessDenied);
  EXPECT_EQ(HostLockDirectory(data, false), 0);
  HostCloseAll();
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(HostLockDirectory(data, false), CodeAccessDenied);
  close(other);

  // The current directory, and a directory that is not there.
  fs::current_path(data);
  ASSERT_EQ(HostLockDirectory("", true), 0);
  EXPECT_FALSE(OthersCanLock(data, LOCK_SH));
  HostCloseAll();
  EXPECT_EQ(HostLockDirectory(root_ + "/NOWHERE/", true), CodePathNotFound);
  EXPECT_EQ(HostLockDirectory(root_ + "/NOWHERE/BELOW/", true), CodePathNotFound);
  EXPECT_EQ(HostLockDirectory("Q:\\BBS\\", true), CodeInvalidDrive);
}

// A file's identity is what stat tells of it, stamps to the nanosecond; a
// chmod moves the change stamp and leaves the data's stamp alone.
TEST_F(PosixHost, IdentityIsWhatStatTellsAndAChmodMovesOnlyTheChangeStamp) {
  Put("f.dat", "abcdef");
  const std::string path = root_ + "/f.dat";
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  const timespec stamps[2] = {{1700000000, 123}, {1700000000, 456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), stamps, 0), 0);
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  HostFileIdentity identity;
  ASSERT_EQ(HostIdentityOf(Dos("F.DAT"), identity), 0);
  EXPECT_EQ(identity.Size, 6);
  EXPECT_EQ(identity.Device, static_cast<uint64_t>(info.st_dev));
  EXPECT_EQ(identity.Index, static_cast<uint64_t>(info.st_ino));
  EXPECT_EQ(identity.Modified, (HostStamp{1700000000, 456789}));
  EXPECT_EQ(identity.Changed, (HostStamp{info.st_ctim.tv_sec, static_cast<int32_t>(info.st_ctim.tv_nsec)}));
  EXPECT_EQ(identity.Owner.Id, geteuid());
  EXPECT_EQ(identity.Owner.Root, geteuid() == 0);
  const passwd* user = getpwuid(geteuid());
  if (user != nullptr) {
    EXPECT_EQ(std::string(identity.Owner.Name), std::to_string(geteuid()) + " (" + user->pw_name + ")");
  }
  EXPECT_EQ(identity.Group, info.st_gid);
  EXPECT_TRUE(identity.HasMode);
  EXPECT_EQ(identity.Mode, 0640u);
  EXPECT_FALSE(identity.CoarseStamps);
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  EXPECT_LE(now.tv_sec - identity.LookedAt.Seconds, 5);

  // Past a tick of the kernel's clock, a chmod gives a change stamp of its own.
  usleep(50000);
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  HostFileIdentity after;
  ASSERT_EQ(HostIdentityOf(Dos("F.DAT"), after), 0);
  EXPECT_EQ(after.Modified, identity.Modified);
  EXPECT_NE(after.Changed, identity.Changed);
  EXPECT_EQ(after.Mode, 0600u);

  // A symbolic link under the name is told as the link.
  ASSERT_EQ(symlink("f.dat", (root_ + "/l.dat").c_str()), 0);
  HostFileIdentity link;
  ASSERT_EQ(HostIdentityOf(Dos("L.DAT"), link), 0);
  EXPECT_NE(link.Index, identity.Index);
}

// A file is given an owner, group and mode through a descriptor that never
// follows a link: a symbolic link or a FIFO under the name is refused (5)
// and what it leads to keeps its access. As another user the owner stays
// and the mode is given all the same.
TEST_F(PosixHost, GiveAccessSetsOwnerGroupAndModeOfAPlainFileOnly) {
  Put("f.dat", "abcdef");
  Put("t.dat", "target");
  const std::string path = root_ + "/f.dat";
  const std::string target = root_ + "/t.dat";
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  ASSERT_EQ(symlink("t.dat", (root_ + "/l.dat").c_str()), 0);
  ASSERT_EQ(mkfifo((root_ + "/p.dat").c_str(), 0600), 0);
  HostFileIdentity access;
  access.Owner.Id = geteuid() == 0 ? 4711 : 0;
  access.Group = geteuid() == 0 ? 4712 : getegid();
  access.HasMode = true;
  access.Mode = 0644;

  ASSERT_EQ(HostGiveAccess(Dos("F.DAT"), access), 0);
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  EXPECT_EQ(info.st_uid, geteuid() == 0 ? 4711u : geteuid());
  EXPECT_EQ(info.st_gid, access.Group);

  EXPECT_EQ(HostGiveAccess(Dos("L.DAT"), access), CodeAccessDenied);
  EXPECT_EQ(HostGiveAccess(Dos("P.DAT"), access), CodeAccessDenied);
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_uid, geteuid());
  EXPECT_EQ(HostGiveAccess(Dos("GONE.DAT"), access), CodeFileNotFound);
}

// The room is what statvfs gives an unprivileged writer (f_bavail, root's
// reserve left out even when root runs), in fragments.
TEST_F(PosixHost, SpaceIsTheRoomOfAnUnprivilegedWriter) {
  HostSpace space;
  ASSERT_EQ(HostSpaceOf(Dos(""), space), 0);
  struct statvfs room;
  ASSERT_EQ(statvfs(root_.c_str(), &room), 0);
  EXPECT_EQ(space.BlockSize, static_cast<int64_t>(room.f_frsize));
  EXPECT_EQ(space.Available % space.BlockSize, 0);
  // Other programs write meanwhile: the figures agree within a margin.
  const int64_t told = static_cast<int64_t>(room.f_bavail) * static_cast<int64_t>(room.f_frsize);
  EXPECT_LT(std::llabs(space.Available - told), int64_t{256} << 20);
  EXPECT_EQ(HostRunningUser().User.Id, geteuid());
}

}  // namespace
