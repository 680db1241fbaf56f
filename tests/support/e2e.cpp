#include "support/e2e.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace e2e {

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kestrum-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDir::Names() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing file>";
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string Record(int size, const std::vector<std::pair<int, std::string>>& fields) {
  std::string record(static_cast<size_t>(size), '\0');
  for (const auto& [column, text] : fields) record.replace(static_cast<size_t>(column - 1), text.size(), text);
  record.resize(static_cast<size_t>(size));
  return record;
}

std::string CountRecord(int size, const std::string& countText) { return Record(size, {{1, countText}}); }

std::string DateFromToday(int daysFromToday) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  local.tm_mday += daysFromToday;
  local.tm_hour = 12;
  std::mktime(&local);
  char text[64];
  std::snprintf(text, sizeof text, "%02d-%02d-%02d", local.tm_mon + 1, local.tm_mday, local.tm_year % 100);
  return text;
}

RunResult RunKestrum(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                     const std::filesystem::path& workDir) {
  char outName[] = "/tmp/kestrum-out-XXXXXX";
  int outFd = mkstemp(outName);
  if (outFd < 0) throw std::runtime_error("mkstemp failed");
  unlink(outName);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(outFd, 1);
    if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(126);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    std::string binary = KESTRUM_BINARY;
    argv.push_back(binary.data());
    std::vector<std::string> copies(args);
    for (auto& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  RunResult result;
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  lseek(outFd, 0, SEEK_SET);
  char buffer[4096];
  ssize_t got;
  while ((got = read(outFd, buffer, sizeof buffer)) > 0) result.Output.append(buffer, static_cast<size_t>(got));
  close(outFd);
  return result;
}

bool IsRunTimeReport(const std::string& output, int code) {
  char head[32];
  std::snprintf(head, sizeof head, "Runtime error %03d at ", code);
  std::string prefix = head;
  // "Runtime error NNN at XXXX:XXXX." CR LF, as the whole of the output's last line.
  size_t at = output.rfind(prefix);
  if (at == std::string::npos) return false;
  std::string rest = output.substr(at + prefix.size());
  if (rest.size() != 12) return false;
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
  for (int i : {0, 1, 2, 3, 5, 6, 7, 8})
    if (!hex(rest[static_cast<size_t>(i)])) return false;
  return rest[4] == ':' && rest.substr(9) == ".\r\n";
}

std::string FirstDifference(const std::string& expected, const std::string& actual) {
  size_t i = 0;
  while (i < expected.size() && i < actual.size() && expected[i] == actual[i]) ++i;
  std::ostringstream message;
  message << "sizes expected " << expected.size() << ", actual " << actual.size();
  if (i < expected.size() || i < actual.size()) {
    message << "; first difference at byte " << i;
    auto show = [&](const std::string& bytes) {
      std::ostringstream hex;
      for (size_t k = i; k < bytes.size() && k < i + 16; ++k) {
        char cell[4];
        std::snprintf(cell, sizeof cell, "%02X ", static_cast<unsigned char>(bytes[k]));
        hex << cell;
      }
      return hex.str();
    };
    message << ": expected " << show(expected) << "| actual " << show(actual);
  }
  return message.str();
}

}  // namespace e2e
