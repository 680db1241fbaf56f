// The timer of bench/run: starts a command and waits on it, blocked in the
// kernel until it ends (no polling, no shell between the clock and the
// command), then prints one line of figures in microseconds:
//   wall user system cpu runqueue blocked peak-KiB exit-status
// wall runs from just before the fork to the wait's return; user and system
// are the kernel's accounting (coarse: it may count in ticks), cpu the time
// on a processor to the nanosecond (schedstat); runqueue is the
// time the command was ready but waited for a processor (its schedstat,
// read while it is a zombie, before it is reaped); blocked is the rest of
// the wall time beyond its processor and runqueue time: waits on the disk,
// mostly. --realtime runs the timer and the command at real-time priority
// (SCHED_FIFO; it needs the right to, and it holds off other work on a
// shared machine). The command's output goes to --out=FILE, else /dev/null.
//
// Usage: kestrum-bench-time [--realtime] [--out=FILE] -- COMMAND [ARG...]
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

int64_t Microseconds(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000; }
int64_t Microseconds(const timeval& t) { return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_usec; }

// Time on a processor and time waiting for one, from /proc/PID/schedstat
// (nanoseconds); -1 each where it cannot be read.
void ReadSchedstat(pid_t pid, int64_t* onCpu, int64_t* waiting) {
  *onCpu = *waiting = -1;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/schedstat", static_cast<int>(pid));
  if (FILE* file = std::fopen(path, "r")) {
    long long run = 0, wait = 0;
    if (std::fscanf(file, "%lld %lld", &run, &wait) == 2) *onCpu = run / 1000, *waiting = wait / 1000;
    std::fclose(file);
  }
}

[[noreturn]] void Start(char** command, const char* out) {
  const int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(126);
  execvp(command[0], command);
  _exit(127);
}

}  // namespace

int main(int argc, char** argv) {
  bool realtime = false;
  const char* out = "/dev/null";
  int i = 1;
  for (; i < argc && std::string_view(argv[i]) != "--"; ++i) {
    const std::string_view word = argv[i];
    if (word == "--realtime") realtime = true;
    else if (word.starts_with("--out=")) out = argv[i] + 6;
    else break;
  }
  if (i >= argc - 1 || std::string_view(argv[i]) != "--") {
    std::fputs("usage: kestrum-bench-time [--realtime] [--out=FILE] -- COMMAND [ARG...]\n", stderr);
    return 2;
  }
  if (realtime) {
    sched_param priority{};
    priority.sched_priority = 50;
    if (sched_setscheduler(0, SCHED_FIFO, &priority) != 0) {
      std::fprintf(stderr, "kestrum-bench-time: no real-time priority: %s\n", std::strerror(errno));
      return 1;
    }
  }
  timespec begin{}, end{};
  clock_gettime(CLOCK_MONOTONIC, &begin);
  const pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) Start(argv + i + 1, out);
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  int64_t onCpu, waiting;
  ReadSchedstat(pid, &onCpu, &waiting);
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  const int64_t wall = Microseconds(end) - Microseconds(begin);
  const int64_t user = Microseconds(usage.ru_utime), system = Microseconds(usage.ru_stime);
  const int64_t cpu = onCpu >= 0 ? onCpu : user + system;
  const int64_t blocked = wall - cpu - (waiting >= 0 ? waiting : 0);
  std::printf("%lld %lld %lld %lld %lld %lld %ld %d\n", static_cast<long long>(wall), static_cast<long long>(user),
              static_cast<long long>(system), static_cast<long long>(cpu), static_cast<long long>(waiting), static_cast<long long>(blocked),
              usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return 0;
}
