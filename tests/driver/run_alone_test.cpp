// Two runs at once on one data directory: a pack holds the directory alone
// for its whole run. Real processes only: the test process itself, and the
// real binary paused in the middle of a run.
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/e2e.h"

namespace {

using Files = std::map<std::string, std::string>;

// Every file of the directory with its bytes.
Files Contents(const e2e::ScratchDir& dir) {
  Files files;
  for (const std::string& name : dir.Names()) files[name] = e2e::ReadFile(dir / name);
  return files;
}

// A full sample data directory: every job has work to do in it.
void MakeSample(const e2e::ScratchDir& dir) {
  ASSERT_EQ(e2e::WriteSampleDirectory(dir.Path()), 0);
  ASSERT_FALSE(dir.Names().empty());
}

#ifdef _WIN32
// Windows locks no directory: a run holds the global mutex named after the
// directory's volume serial and file index, whatever the mode, so a reader
// here keeps a pack out just as a pack does. This holder names itself
// nowhere, so a run kept out cannot tell who it is.
enum { LOCK_SH = 1, LOCK_EX = 2 };

class HeldLock {
 public:
  HeldLock(const std::filesystem::path& directory, int /*operation*/) {
    HANDLE opened = CreateFileW(directory.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info;
    if (opened == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(opened, &info)) {
      error_ = static_cast<int>(GetLastError());
      if (opened != INVALID_HANDLE_VALUE) CloseHandle(opened);
      return;
    }
    CloseHandle(opened);
    wchar_t name[64];
    std::swprintf(name, 64, L"Global\\kestrum-%08lx-%016llx", static_cast<unsigned long>(info.dwVolumeSerialNumber),
                  (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
    mutex_ = CreateMutexW(nullptr, FALSE, name);
    if (mutex_ == nullptr) {
      error_ = static_cast<int>(GetLastError());
      return;
    }
    const DWORD waited = WaitForSingleObject(mutex_, 0);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) error_ = static_cast<int>(waited);
  }
  ~HeldLock() {
    if (mutex_ == nullptr) return;
    if (error_ == 0) ReleaseMutex(mutex_);
    CloseHandle(mutex_);
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  bool Held() const { return mutex_ != nullptr && error_ == 0; }
  int Error() const { return error_; }

 private:
  HANDLE mutex_ = nullptr;
  int error_ = 0;
};
#else
// A descriptor of the directory, locked by this process with flock.
class HeldLock {
 public:
  HeldLock(const std::filesystem::path& directory, int operation) {
    fd_ = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0 && flock(fd_, operation | LOCK_NB) != 0) error_ = errno;
  }
  ~HeldLock() {
    if (fd_ >= 0) close(fd_);
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  bool Held() const { return fd_ >= 0 && error_ == 0; }
  int Error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};
#endif

const char* const Jobs[] = {"U", "M", "F", "B", "D"};

// A run kept out by another changes nothing, and a later run may go through.
constexpr int TryAgainLater = 75;

// The words that name a holder: this test process where the system tells
// who holds a lock (Linux: its id and the command the kernel keeps).
std::string ThisProcessAsHolder() {
#ifdef __linux__
  std::ifstream comm("/proc/self/comm");
  std::string command;
  std::getline(comm, command);
  return "process " + std::to_string(getpid()) + ", " + command;
#else
  return "its process cannot be told";
#endif
}

TEST(RunAlone, ALockHeldByAnotherProcessStopsEveryJobWith75AndChangesNothing) {
  e2e::ScratchDir dir;
  MakeSample(dir);
  const Files before = Contents(dir);
  // Another pack (exclusive) and a reader such as a dry run (shared) both
  // keep a pack out.
  for (int operation : {LOCK_EX, LOCK_SH}) {
    HeldLock other(dir.Path(), operation);
    ASSERT_TRUE(other.Held()) << other.Error();
    for (const char* job : Jobs) {
      SCOPED_TRACE(std::string(job) + (operation == LOCK_EX ? " against a pack" : " against a reader"));
      // A dry run cannot tell another dry run's shared lock from none: the
      // pack refused beside a reader is not foreseen.
      const e2e::RunResult run = operation == LOCK_EX ? e2e::RunKestrum({dir.PathParameter(), job})
                                                      : e2e::RunKestrumUnforeseen({dir.PathParameter(), job});
      EXPECT_EQ(run.ExitCode, TryAgainLater);
      // One line naming the holder, then the report.
      const std::string line =
          "The data directory is held by another run (" + ThisProcessAsHolder() + "): nothing was changed\r\n";
      EXPECT_EQ(run.Output.substr(0, line.size()), line) << run.Output;
      EXPECT_TRUE(e2e::IsRunTimeReport(run.Output.substr(std::min(line.size(), run.Output.size())), TryAgainLater)) << run.Output;
      EXPECT_EQ(run.Output.size(), line.size() + 33u) << run.Output;
      EXPECT_TRUE(Contents(dir) == before) << "the data directory changed";
    }
  }
  // Once the other process lets go, the pack runs, and leaves no lock file.
  const e2e::RunResult run = e2e::RunKestrum({dir.PathParameter(), "B"});
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_EQ(dir.Names(), [&] {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : before) names.push_back(name);
    return names;
  }());
  // And it let go of the directory when it ended.
  EXPECT_TRUE(HeldLock(dir.Path(), LOCK_EX).Held());
}

#ifdef _WIN32
constexpr bool ReadersShareTheLock = false;
#else
constexpr bool ReadersShareTheLock = true;
#endif

// A dry run stops with 75 and reads nothing while a pack holds the directory.
// Beside another reader it runs where the lock can be shared (flock); on
// Windows the lock has one owner, so two dry runs at once also exclude each
// other.
TEST(RunAlone, ADryRunBesideAnotherHolderOfTheDirectory) {
  e2e::ScratchDir dir;
  MakeSample(dir);
  const Files before = Contents(dir);
  struct Case {
    int Operation;
    int Code;
  };
  for (const Case& c : {Case{LOCK_EX, TryAgainLater}, Case{LOCK_SH, ReadersShareTheLock ? 0 : TryAgainLater}}) {
    SCOPED_TRACE(c.Operation == LOCK_EX ? "beside a pack" : "beside a reader");
    HeldLock other(dir.Path(), c.Operation);
    ASSERT_TRUE(other.Held()) << other.Error();
    const e2e::RunResult check = e2e::RunKestrumCheck({dir.PathParameter(), "M"});
    EXPECT_EQ(check.ExitCode, c.Code) << check.Output;
    EXPECT_EQ(check.Output.rfind("The data directory is held by another run (" + ThisProcessAsHolder() +
                                     "): nothing was checked.\n  directory: ",
                                 0) == 0,
              c.Code == TryAgainLater)
        << check.Output;
    EXPECT_TRUE(Contents(dir) == before) << "the dry run changed the data directory";
  }
}

// The usage screen and a missing data directory take no lock and give what
// they always gave.
TEST(RunAlone, NoLockIsNeededWhereNoJobRunsOrNoDirectoryIsThere) {
  e2e::ScratchDir dir;
  HeldLock other(dir.Path(), LOCK_EX);
  ASSERT_TRUE(other.Held()) << other.Error();
  const e2e::RunResult usage = e2e::RunKestrum({dir.PathParameter()});
  EXPECT_EQ(usage.ExitCode, 0);
  const e2e::RunResult missing = e2e::RunKestrum({"P" + (dir / "NOWHERE").string() + "/", "M"});
  EXPECT_EQ(missing.ExitCode, 103);
  EXPECT_TRUE(e2e::IsRunTimeReport(missing.Output, 103)) << missing.Output;
  EXPECT_TRUE(dir.Names().empty());
}

#ifndef _WIN32  // see tests/CMakeLists.txt
// Runs the binary with standard output on a pipe that is already full, so
// that its first screen text blocks: the F job then waits in the middle of
// its run, after it has taken the lock and read the old database.
class PausedRun {
 public:
  PausedRun(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    read_ = fds[0];
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    const std::string filler(4096, '.');
    while (write(fds[1], filler.data(), filler.size()) > 0) filled_ += filler.size();
    fcntl(fds[1], F_SETFL, 0);
    std::vector<std::string> argv{KESTRUM_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("--keep=0");  // as the reference run (support/process.h)
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      std::vector<char*> pointers;
      for (std::string& arg : argv) pointers.push_back(arg.data());
      pointers.push_back(nullptr);
      execv(pointers[0], pointers.data());
      _exit(127);
    }
    close(fds[1]);
  }
  ~PausedRun() {
    if (pid_ > 0) Finish();
    if (read_ >= 0) close(read_);
  }
  PausedRun(const PausedRun&) = delete;
  PausedRun& operator=(const PausedRun&) = delete;

  bool Started() const { return pid_ > 0 && filled_ > 0; }
  pid_t Pid() const { return pid_; }

  // Reads the pipe to its end, lets the run go on, and gives its exit code;
  // what it showed after the filler goes to shown.
  int Finish(std::string* shown = nullptr) {
    std::string all;
    char buffer[8192];
    ssize_t got;
    while ((got = read(read_, buffer, sizeof buffer)) != 0) {
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) break;
      all.append(buffer, static_cast<size_t>(got));
    }
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    if (shown != nullptr) *shown = all.size() >= filled_ ? all.substr(filled_) : "";
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  int read_ = -1;
  pid_t pid_ = -1;
  size_t filled_ = 0;
};

// Each file's identity, size and data stamp, looked at without opening it:
// an open would break the lease a paused run holds on its old files, and
// wait for it as a node of the board would.
Files Stamps(const e2e::ScratchDir& dir) {
  Files files;
  for (const std::string& name : dir.Names()) {
    struct stat status {};
    if (stat((dir / name).c_str(), &status) != 0) continue;
    files[name] = std::to_string(status.st_ino) + " " + std::to_string(status.st_size) + " " +
                  std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec);
  }
  return files;
}

TEST(RunAlone, ASecondRunStopsWith75WhileTheFirstIsInTheMiddleOfItsRun) {
  e2e::ScratchDir dir;
  MakeSample(dir);
  e2e::ScratchDir reference;
  MakeSample(reference);
  const Files before = Stamps(dir);

  PausedRun first({dir.PathParameter(), "F"});
  ASSERT_TRUE(first.Started());
  // Wait until the first run holds the directory.
  bool held = false;
  for (int i = 0; i < 500 && !held; ++i) {
    held = !HeldLock(dir.Path(), LOCK_SH).Held();
    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(held) << "the first run never took the lock";
  EXPECT_EQ(HeldLock(dir.Path(), LOCK_SH).Error(), EWOULDBLOCK);

  // The second run names the first: its process and command.
  const std::string holder = "process " + std::to_string(first.Pid()) + ", kestrum";
  // (Alone: the dry run before a run reads the tree to hold it against the
  // run's, which would open the file the first run holds a lease on. The
  // check's own stop is tried below.)
  for (const char* job : Jobs) {
    SCOPED_TRACE(job);
    const e2e::RunResult second = e2e::RunKestrumUnforeseen({dir.PathParameter(), job});
    EXPECT_EQ(second.ExitCode, TryAgainLater);
    const std::string line = "The data directory is held by another run (" + holder + "): nothing was changed\r\n";
    EXPECT_EQ(second.Output.substr(0, line.size()), line) << second.Output;
    EXPECT_TRUE(e2e::IsRunTimeReport(second.Output.substr(std::min(line.size(), second.Output.size())), TryAgainLater))
        << second.Output;
    EXPECT_TRUE(Stamps(dir) == before) << "the second run changed the data directory";
  }
  const e2e::RunResult check = e2e::RunKestrumCheck({dir.PathParameter(), "U"});
  EXPECT_EQ(check.ExitCode, TryAgainLater);
  EXPECT_EQ(check.Output.rfind("The data directory is held by another run (" + holder + "): nothing was checked.\n", 0),
            0u)
      << check.Output;

  std::string shown;
  EXPECT_EQ(first.Finish(&shown), 0);
  EXPECT_EQ(shown,
            "Reading File Database........DONE!\r\n"
            "Sorting Files in Database....DONE!\r\n"
            "Writing New Database.........DONE!\r\n");
  // The first run's result is what it gives alone, and no file is left over.
  const e2e::RunResult alone = e2e::RunKestrum({reference.PathParameter(), "F"});
  ASSERT_EQ(alone.ExitCode, 0) << alone.Output;
  EXPECT_TRUE(Contents(dir) == Contents(reference));
  EXPECT_TRUE(HeldLock(dir.Path(), LOCK_EX).Held());
}
#endif

#ifdef __linux__
// Another process, whose id the test knows, holding the directory with flock
// under the command name "bbs-node" (as a node of the board might) until the
// test ends it.
class LockingProcess {
 public:
  LockingProcess(const std::filesystem::path& directory, int operation) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_NAME, "bbs-node");
      const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY);
      const char held = fd >= 0 && flock(fd, operation | LOCK_NB) == 0 ? 'y' : 'n';
      if (write(ready[1], &held, 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    char held = 'n';
    held_ = pid_ > 0 && read(ready[0], &held, 1) == 1 && held == 'y';
    close(ready[0]);
  }
  ~LockingProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  LockingProcess(const LockingProcess&) = delete;
  LockingProcess& operator=(const LockingProcess&) = delete;
  bool Held() const { return held_; }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

// Both programs name the holder, on the screen and in --json, whichever
// lock it holds that keeps them out (a reader keeps only a pack out).
TEST(RunAlone, TheHolderOfTheDirectoryIsNamedByBothPrograms) {
  e2e::ScratchDir dir;
  MakeSample(dir);
  const Files before = Contents(dir);
  for (int operation : {LOCK_EX, LOCK_SH}) {
    SCOPED_TRACE(operation == LOCK_EX ? "a pack holds it" : "a reader holds it");
    LockingProcess other(dir.Path(), operation);
    ASSERT_TRUE(other.Held());
    const std::string holder = "process " + std::to_string(other.Pid()) + ", bbs-node";
    const e2e::RunResult run = operation == LOCK_EX ? e2e::RunKestrum({dir.PathParameter(), "M", "K"})
                                                    : e2e::RunKestrumUnforeseen({dir.PathParameter(), "M", "K"});
    EXPECT_EQ(run.ExitCode, TryAgainLater);
    const std::string line = "The data directory is held by another run (" + holder + "): nothing was changed\r\n";
    EXPECT_EQ(run.Output.substr(0, line.size()), line) << run.Output;
    EXPECT_TRUE(e2e::IsRunTimeReport(run.Output.substr(std::min(line.size(), run.Output.size())), TryAgainLater)) << run.Output;

    const e2e::RunResult json = e2e::RunKestrumUnforeseen({dir.PathParameter(), "M", "K", "--json"});
    EXPECT_EQ(json.ExitCode, TryAgainLater);
    const nlohmann::json document = nlohmann::json::parse(json.Output, nullptr, false);
    ASSERT_TRUE(document.is_object()) << json.Output;
    EXPECT_EQ(document["error"]["code"], TryAgainLater);
    EXPECT_EQ(document["error"]["cause"], "lock-held");
    EXPECT_EQ(document["error"]["held_by"], (nlohmann::json{{"process", other.Pid()}, {"command", "bbs-node"}}));
    EXPECT_TRUE(document["jobs"].empty());

    if (operation == LOCK_EX) {
      const e2e::RunResult check = e2e::RunKestrumCheck({dir.PathParameter(), "M", "K"});
      EXPECT_EQ(check.ExitCode, TryAgainLater);
      EXPECT_EQ(check.Output.rfind("The data directory is held by another run (" + holder + "): nothing was checked.\n",
                                   0),
                0u)
          << check.Output;
      const e2e::RunResult checkJson = e2e::RunKestrumCheck({dir.PathParameter(), "--json"});
      EXPECT_EQ(checkJson.ExitCode, TryAgainLater);
      const nlohmann::json checked = nlohmann::json::parse(checkJson.Output, nullptr, false);
      ASSERT_TRUE(checked.is_object()) << checkJson.Output;
      EXPECT_EQ(checked["error"]["held_by"], document["error"]["held_by"]);
      // --heal takes the lock as a pack does.
      const e2e::RunResult heal = e2e::RunKestrum({dir.PathParameter(), "--heal"});
      EXPECT_EQ(heal.ExitCode, TryAgainLater);
      EXPECT_EQ(heal.Output.substr(0, line.size()), line) << heal.Output;
    }
    EXPECT_TRUE(Contents(dir) == before) << "the data directory changed";
  }
}
#endif

}  // namespace
