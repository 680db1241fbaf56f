#include "support/process.h"

#include <cerrno>
#include <filesystem>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace e2e {

namespace {

// The runs of kestrum and kestrum-check that test the swap itself keep no
// generation (--keep=0, the pack as it was before generations were kept),
// unless the command line gives its own --keep word (or --undo, which
// takes none) or a test runs the default (KeepDefaultInRuns). The generations have tests of their own.
bool DefaultKeep = false;

std::vector<std::string> WithKeepWord(const std::vector<std::string>& argv) {
  std::vector<std::string> given(argv);
  if (DefaultKeep || argv.empty()) return given;
  const std::string program = std::filesystem::path(argv[0]).stem().string();
  if (program != "kestrum" && program != "kestrum-check") return given;
  for (const std::string& arg : argv)
    if (arg.rfind("--keep", 0) == 0 || arg == "--undo") return given;
  given.push_back("--keep=0");
  return given;
}

}  // namespace

void KeepDefaultInRuns(bool keep) { DefaultKeep = keep; }

namespace {

// KESTRUM_TEST_TEMP when set (made if missing), else the system's temp
// directory. A Windows build sets it: the system's temp directory is on drive
// C:, which some tests map to a tree of their own.
std::filesystem::path TempBase() {
  const char* base = std::getenv("KESTRUM_TEST_TEMP");
  if (base == nullptr || *base == '\0') return std::filesystem::temp_directory_path();
  std::filesystem::create_directories(base);
  return base;
}

}  // namespace

std::filesystem::path MakeTempDirectory(const std::string& prefix) {
  static std::mt19937_64 random{std::random_device{}()};
  const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix;
    for (int i = 0; i < 8; ++i) name += letters[random() % (sizeof letters - 1)];
    std::filesystem::path path = TempBase() / name;
    if (std::filesystem::create_directory(path)) return path;
  }
  throw std::runtime_error("cannot make a temp directory");
}

#ifdef _WIN32

// _putenv_s changes both the C library's copy of the environment and the
// process's own, which children inherit; an empty value removes the name.
void SetVariable(const std::string& name, const std::string& value) { _putenv_s(name.c_str(), value.c_str()); }
void UnsetVariable(const std::string& name) { _putenv_s(name.c_str(), ""); }

std::string OwnerOf(const std::filesystem::path&) { return {}; }

namespace {

std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  int size = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// One argument quoted the way the C runtime's command-line parser reads it.
void AppendQuoted(std::wstring& line, const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = backslashes * 2 + 1;
    line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// A temp file the child writes into through an inherited handle; it goes
// when the last handle on it is closed.
HANDLE CaptureFile() {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("kestrum-capture-" + std::to_string(GetCurrentProcessId()) + "-" +
                                std::to_string(GetTickCount64()) + "-" + std::to_string(std::rand()));
  HANDLE file = CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot make a capture file");
  return file;
}

std::string ReadBack(HANDLE file) {
  std::string bytes;
  OVERLAPPED at{};
  char buffer[4096];
  DWORD got = 0;
  for (;;) {
    if (!ReadFile(file, buffer, sizeof buffer, &got, &at) || got == 0) break;
    bytes.append(buffer, got);
    uint64_t next = ((static_cast<uint64_t>(at.OffsetHigh) << 32) | at.Offset) + got;
    at.Offset = static_cast<DWORD>(next & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(next >> 32);
  }
  return bytes;
}

}  // namespace

ProcessResult RunProcess(const ProcessRequest& request) {
  if (request.FileSizeLimit) throw std::runtime_error("no file-size limit on Windows");
  if (request.MemoryLimit || request.CoreDumps) throw std::runtime_error("no memory or core limits on Windows");
  if (request.ClosedOutput || request.User) throw std::runtime_error("no closed pipe or other user on Windows");
  if (!request.ClosedDescriptors.empty() || request.OpenFileLimit)
    throw std::runtime_error("no closed descriptors or descriptor limit on Windows");
  std::wstring line;
  for (const std::string& argument : WithKeepWord(request.Argv)) {
    if (!line.empty()) line += L' ';
    AppendQuoted(line, Wide(argument));
  }
  // The capture files are made before the environment changes: a run may
  // point the directory for temporary files somewhere that is not there.
  HANDLE output = CaptureFile();
  HANDLE errors = CaptureFile();
  // The child inherits this process's environment, changed for the run and
  // put back after.
  std::map<std::string, std::optional<std::string>> saved;
  auto change = [&](const std::string& name, const std::string& value) {
    if (saved.find(name) == saved.end()) {
      const char* old = std::getenv(name.c_str());
      saved[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    }
    SetVariable(name, value);
  };
  for (const std::string& name : request.Unset) change(name, "");
  for (const auto& [name, value] : request.Environment) change(name, value);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = output;
  startup.hStdError = errors;
  PROCESS_INFORMATION process{};
  std::wstring workDir = request.WorkDir.wstring();
  // Under wine on a loaded machine a start fails now and then; a start that
  // failed ran nothing, so it is tried again a few times.
  BOOL started = FALSE;
  DWORD startError = 0;
  for (int attempt = 0; attempt < 5 && !started; ++attempt) {
    if (attempt > 0) Sleep(200);
    started = CreateProcessW(Wide(request.Argv.at(0)).c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                             workDir.empty() ? nullptr : workDir.c_str(), &startup, &process);
    if (!started) startError = GetLastError();
  }
  for (const auto& [name, value] : saved) {
    if (value) SetVariable(name, *value);
    else UnsetVariable(name);
  }
  ProcessResult result;
  if (started) {
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    result.ExitCode = static_cast<int>(code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    result.Output = ReadBack(output);
    result.Errors = ReadBack(errors);
  }
  CloseHandle(output);
  CloseHandle(errors);
  if (!started) {
    throw std::runtime_error("cannot start " + request.Argv.at(0) + " (error " + std::to_string(startError) + ")");
  }
  return result;
}

#else

void SetVariable(const std::string& name, const std::string& value) { setenv(name.c_str(), value.c_str(), 1); }
void UnsetVariable(const std::string& name) { unsetenv(name.c_str()); }

std::string OwnerOf(const std::filesystem::path& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return "?";
  return std::to_string(status.st_uid) + ":" + std::to_string(status.st_gid);
}

namespace {

void DrainPipes(int outFd, int errFd, std::string& out, std::string& err) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  int open = 2;
  char buffer[4096];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        (i == 0 ? out : err).append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

ProcessResult RunProcess(const ProcessRequest& request) {
  std::vector<std::string> args = WithKeepWord(request.Argv);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // The reader goes before the child starts, so that no write of the child
  // can reach a reader.
  if (request.ClosedOutput) close(outPipe[0]);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    if (request.ClosedOutput) signal(SIGPIPE, SIG_DFL);
    if (request.User && (setgroups(0, nullptr) != 0 || setgid(request.User->second) != 0 ||
                         setuid(request.User->first) != 0))
      _exit(126);
    if (!request.WorkDir.empty() && chdir(request.WorkDir.c_str()) != 0) _exit(126);
    for (const std::string& name : request.Unset) unsetenv(name.c_str());
    for (const auto& [name, value] : request.Environment) setenv(name.c_str(), value.c_str(), 1);
    if (request.FileSizeLimit) {
      rlimit limit{static_cast<rlim_t>(*request.FileSizeLimit), static_cast<rlim_t>(*request.FileSizeLimit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    if (request.MemoryLimit) {
      rlimit limit{static_cast<rlim_t>(*request.MemoryLimit), static_cast<rlim_t>(*request.MemoryLimit)};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    if (request.CoreDumps) {
      rlimit limit{};
      if (getrlimit(RLIMIT_CORE, &limit) != 0) _exit(126);
      limit.rlim_cur = limit.rlim_max;
      if (setrlimit(RLIMIT_CORE, &limit) != 0) _exit(126);
    }
    if (request.OpenFileLimit) {
      // Only the standard descriptors go on: whatever else the test runner
      // left open would count against the limit.
      for (int fd = 3; fd < 1024; ++fd) close(fd);
      rlimit limit{static_cast<rlim_t>(*request.OpenFileLimit), static_cast<rlim_t>(*request.OpenFileLimit)};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
    }
    for (int fd : request.ClosedDescriptors) close(fd);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  ProcessResult result;
  if (request.ClosedOutput) {
    int none[2];
    if (pipe2(none, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    close(none[1]);
    DrainPipes(none[0], errPipe[0], result.Output, result.Errors);
  } else {
    DrainPipes(outPipe[0], errPipe[0], result.Output, result.Errors);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

#endif

}  // namespace e2e
