// Standard descriptors that are closed when a run starts (a careless cron
// line, a daemon) are opened on the null device before anything else is
// opened. Without that the lowest free descriptors go to the lock and the
// data files, and the screen text or the JSON document follows them. Real
// processes only, POSIX only (see tests/CMakeLists.txt).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e.h"
#include "support/process.h"

namespace {

// Where descriptor fd of a process points: a path, "pipe:[...]", or empty
// when it is closed.
std::string TargetOf(pid_t pid, int fd) {
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  char target[PATH_MAX];
  const ssize_t length = readlink(link.c_str(), target, sizeof target);
  return length < 0 ? std::string() : std::string(target, static_cast<size_t>(length));
}

// The real binary with these of 0 and 2 closed and standard output on a pipe
// that is already full: its first screen text blocks, so the job waits in
// the middle of its run, the data directory locked.
class PausedRun {
 public:
  PausedRun(const std::vector<std::string>& args, const std::vector<int>& closed) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    read_ = fds[0];
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    const std::string filler(4096, '.');
    while (write(fds[1], filler.data(), filler.size()) > 0) filled_ = true;
    fcntl(fds[1], F_SETFL, 0);
    std::vector<std::string> argv{KESTRUM_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("--keep=0");  // as the reference run (support/process.h)
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      for (int fd : closed) close(fd);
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

  bool Started() const { return pid_ > 0 && filled_; }
  pid_t Pid() const { return pid_; }

  // Waits until one of the run's descriptors points into directory (the
  // lock, then the data files); false when none does within 10 s.
  bool HoldsSomethingIn(const std::string& directory) const {
    for (int i = 0; i < 500; ++i) {
      for (int fd = 0; fd < 64; ++fd)
        if (TargetOf(pid_, fd).rfind(directory, 0) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Empties the pipe to its end, lets the run go on and gives its exit code.
  int Finish() {
    char buffer[8192];
    ssize_t got;
    while ((got = read(read_, buffer, sizeof buffer)) != 0)
      if (got < 0 && errno != EINTR) break;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  int read_ = -1;
  pid_t pid_ = -1;
  bool filled_ = false;
};

// Twin sample directories: the one the test runs on, and the reference
// packed by an ordinary run of the same job.
struct Twins {
  e2e::ScratchDir Data, Reference;
  bool Made() {
    return e2e::WriteSampleDirectory(Data.Path()) == 0 && e2e::WriteSampleDirectory(Reference.Path()) == 0;
  }
  bool ReferencePacked(const std::string& job) {
    return e2e::RunKestrumUnforeseen({Reference.PathParameter(), job}).ExitCode == 0;
  }
};

// The file database job is the one that shows lines while it works: its
// first line blocks on the full pipe, after the lock is taken.
TEST(ClosedStreams, AreOnTheNullDeviceWhileAJobRuns) {
  const std::vector<std::vector<int>> rows = {{0}, {2}, {0, 2}};
  for (const char* job : {"F"}) {
    for (const std::vector<int>& closed : rows) {
      std::string shown = std::string(job) + " with";
      for (int fd : closed) shown += " " + std::to_string(fd);
      shown += " closed";
      Twins twins;
      ASSERT_TRUE(twins.Made());
      ASSERT_TRUE(twins.ReferencePacked(job)) << shown;
      PausedRun run({twins.Data.PathParameter(), job}, closed);
      ASSERT_TRUE(run.Started()) << shown;
      ASSERT_TRUE(run.HoldsSomethingIn(twins.Data.Path().string())) << shown << ": the run never took its directory";
      for (int fd : closed) EXPECT_EQ(TargetOf(run.Pid(), fd), "/dev/null") << shown << ": descriptor " << fd;
      EXPECT_EQ(TargetOf(run.Pid(), 1).rfind("pipe:", 0), 0u) << shown;
      EXPECT_EQ(run.Finish(), 0) << shown;
      EXPECT_TRUE(e2e::TreeOf(twins.Data.Path()) == e2e::TreeOf(twins.Reference.Path())) << shown;
    }
  }
}

// The JSON document of a run whose standard output is closed goes nowhere:
// not into a data file that took descriptor 1, not as a complaint on
// standard error; the pack is what it is without --json.
TEST(ClosedStreams, JsonWithStandardOutputClosedWritesNothingAnywhere) {
  const std::vector<std::vector<int>> rows = {{1}, {0, 1}, {1, 2}, {0, 1, 2}};
  for (const char* job : {"U", "M", "F", "B", "D"}) {
    for (const std::vector<int>& closed : rows) {
      std::string shown = std::string(job) + " with";
      for (int fd : closed) shown += " " + std::to_string(fd);
      shown += " closed";
      Twins twins;
      ASSERT_TRUE(twins.Made());
      ASSERT_TRUE(twins.ReferencePacked(job)) << shown;
      e2e::ProcessRequest request;
      request.Argv = {KESTRUM_BINARY, twins.Data.PathParameter(), job, "--json"};
      request.ClosedDescriptors = closed;
      const e2e::ProcessResult result = e2e::RunProcess(request);
      EXPECT_EQ(result.ExitCode, 0) << shown << ": " << result.Errors;
      EXPECT_EQ(result.Output, "") << shown;
      EXPECT_EQ(result.Errors, "") << shown;
      EXPECT_TRUE(e2e::TreeOf(twins.Data.Path()) == e2e::TreeOf(twins.Reference.Path())) << shown;
    }
  }
}

}  // namespace
