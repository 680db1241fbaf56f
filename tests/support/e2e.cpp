#include "support/e2e.h"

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

#include "support/process.h"

namespace e2e {

ScratchDir::ScratchDir() : path_(MakeTempDirectory("kestrum-test-")) {}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDir::Names() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename().string());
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
  std::tm local = *std::localtime(&now);
  local.tm_mday += daysFromToday;
  local.tm_hour = 12;
  std::mktime(&local);
  char text[64];
  std::snprintf(text, sizeof text, "%02d-%02d-%02d", local.tm_mon + 1, local.tm_mday, local.tm_year % 100);
  return text;
}

RunResult RunKestrum(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                     const std::filesystem::path& workDir, std::optional<uint64_t> fileSizeLimit) {
  ProcessRequest request;
  request.FileSizeLimit = fileSizeLimit;
  request.Argv.push_back(KESTRUM_BINARY);
  request.Argv.insert(request.Argv.end(), args.begin(), args.end());
  request.Environment = env;
  request.WorkDir = workDir;
  ProcessResult run = RunProcess(request);
  return RunResult{run.ExitCode, run.Output};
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
