#include "support/e2e.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <time.h>
#endif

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

namespace {

// Returns once the clock the kernel stamps files with has moved past the
// file's change stamp. A pack reads a file changed in the same clock tick
// as its first look once more before its swap (a later write could carry the
// same stamps); a fixture left settled is read once, as on a night when the
// BBS is quiet, so the host calls a test numbers are the same in every run.
void LetSettle(const std::filesystem::path& path) {
#ifndef _WIN32
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return;
  for (int tries = 0; tries < 1000; ++tries) {
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) return;
    if (now.tv_sec > status.st_ctim.tv_sec ||
        (now.tv_sec == status.st_ctim.tv_sec && now.tv_nsec > status.st_ctim.tv_nsec))
      return;
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
#else
  (void)path;
#endif
}

}  // namespace

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
  }
  LetSettle(path);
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

namespace {

// Runs binary with the arguments; standard output comes back through a pipe
// (a pipe is not cut short by a file-size limit the test may have set).
RunResult RunBinary(const std::string& binary, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env, const std::filesystem::path& workDir,
                    std::optional<uint64_t> fileSizeLimit = std::nullopt) {
  ProcessRequest request;
  request.FileSizeLimit = fileSizeLimit;
  request.Argv.push_back(binary);
  request.Argv.insert(request.Argv.end(), args.begin(), args.end());
  request.Environment = env;
  request.WorkDir = workDir;
  ProcessResult run = RunProcess(request);
  return RunResult{run.ExitCode, run.Output};
}

uint64_t Fnv1a(const std::string& bytes) {
  uint64_t hash = 14695981039346656037u;
  for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211u;
  return hash;
}

// What a test compares of a directory entry that is not a directory: a plain
// file's bytes; for a symbolic link, a FIFO or another special file, which
// must never be read (a FIFO would hold the test), what it is.
bool IsPlainFile(const std::filesystem::directory_entry& entry) {
  return !entry.is_symlink() && entry.is_regular_file();
}
std::string EntryBytes(const std::filesystem::directory_entry& entry) {
  if (IsPlainFile(entry)) return ReadFile(entry.path());
  if (entry.is_symlink()) return "<link to " + std::filesystem::read_symlink(entry.path()).string() + ">";
  return "<special file>";
}

// The entries of a directory in the form the dry run's outcome gives them
// (the dry run cannot read what is not a plain file: its size is 0 there).
std::vector<std::string> OutcomeEntries(const std::filesystem::path& directory) {
  std::vector<std::string> entries;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory()) {
      entries.push_back("dir " + name);
      continue;
    }
    const std::string bytes = EntryBytes(entry);
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a(bytes)));
    const size_t size = IsPlainFile(entry) ? bytes.size() : 0;
    entries.push_back("file " + name + " " + std::to_string(size) + " " + hash);
  }
  std::sort(entries.begin(), entries.end(), [](const std::string& a, const std::string& b) {
    return a.substr(a.find(' ') + 1) < b.substr(b.find(' ') + 1);
  });
  return entries;
}


// The data directory a command line names, as the tests write it: the first
// parameter, when it holds a P, gives the path from its second character on,
// else the working directory. The first argument but the "--" words and the
// blank ones gives it: whole but for its blanks at the ends when it holds a
// blank and a P (a quoted path), else its first word. Nothing when it is no
// directory of this machine.
std::optional<std::filesystem::path> DataDirectoryOf(const std::vector<std::string>& args,
                                                     const std::filesystem::path& workDir) {
  std::filesystem::path directory = workDir;
  constexpr const char* Blanks = " \t";
  std::string first;
  // "--" words are taken out before the parameters are read.
  for (const std::string& arg : args) {
    const size_t start = arg.find_first_not_of(Blanks);
    if (arg.rfind("--", 0) == 0 || start == std::string::npos) continue;
    first = arg.substr(start, arg.find_last_not_of(Blanks) + 1 - start);
    if (first.substr(0, 100).find_first_of("Pp") == std::string::npos) first = first.substr(0, first.find_first_of(Blanks));
    break;
  }
  if (first.find_first_of("Pp") != std::string::npos) directory = first.substr(1);
  std::error_code error;
  if (directory.empty() || !std::filesystem::is_directory(directory, error)) return std::nullopt;
  // Only the tests' own scratch directories are walked, never a system one.
  const std::string canonical = std::filesystem::weakly_canonical(directory, error).string();
  if (error || canonical.find("/kestrum-") == std::string::npos) return std::nullopt;
  return directory;
}

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// The dry run's prediction for the same command line, checked against what
// the real run then does: exit code, screen and every file of the data
// directory. The dry run must leave the tree as it found it.
void CheckPrediction(const RunResult& predicted, const RunResult& real,
                     const std::map<std::string, std::string>& before, bool screenSeen = true) {
  std::istringstream lines(predicted.Output);
  std::string line, exitLine, screenLine, directoryLine;
  std::vector<std::string> entries;
  std::getline(lines, exitLine);
  std::getline(lines, screenLine);
  std::getline(lines, directoryLine);
  while (std::getline(lines, line)) {
    // A file the dry run did not change must hold what it held before.
    const size_t same = line.rfind(" same");
    if (line.rfind("file ", 0) == 0 && same != std::string::npos && same + 5 == line.size()) {
      const std::string name = line.substr(5, line.rfind(' ', same - 1) - 5);
      const auto old = before.find(name);
      char hash[17];
      std::snprintf(hash, sizeof hash, "%016llx",
                    static_cast<unsigned long long>(Fnv1a(old == before.end() ? std::string() : old->second)));
      line = line.substr(0, same + 1) + hash;
    }
    entries.push_back(line);
  }
  EXPECT_EQ(exitLine, "exit " + std::to_string(real.ExitCode))
      << "kestrum-check predicted another exit code (check exit " << predicted.ExitCode << ")";
  EXPECT_EQ(predicted.ExitCode, real.ExitCode) << "kestrum-check ended with another exit code";
  if (screenSeen) {
    EXPECT_EQ(FromHex(screenLine.substr(screenLine.find(' ') + 1)), real.Output)
        << "kestrum-check predicted another screen";
  }
  const std::string directory = directoryLine.substr(directoryLine.find(' ') + 1);
  if (directory != "-" && directory.find("/kestrum-") != std::string::npos) {
    EXPECT_EQ(entries, OutcomeEntries(directory)) << "kestrum-check predicted other files in " << directory;
  }
}

}  // namespace

std::map<std::string, std::string> TreeOf(const std::filesystem::path& directory) {
  std::map<std::string, std::string> tree;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_directory()) {
      tree[name] = EntryBytes(entry);
      continue;
    }
    tree[name + "/"] = "";
    for (const auto& inner : std::filesystem::directory_iterator(entry.path(), error))
      tree[name + "/" + inner.path().filename().string()] = inner.is_directory() ? "" : EntryBytes(inner);
  }
  return tree;
}

#ifndef _WIN32

namespace {

// The copies of the programs, made at the first call of ProgramsFor and
// removed when the test program ends.
struct ProgramCopies {
  std::filesystem::path Directory;
  std::string Pack;
  std::string Check;
  std::string Failed;  // why the copies could not be made; empty once they are

  ProgramCopies() {
    namespace fs = std::filesystem;
    const fs::perms openToAll = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec;
    try {
      Directory = MakeTempDirectory("kestrum-programs-");
      fs::permissions(Directory, openToAll);
      for (const auto& [program, copy] : {std::pair{KESTRUM_BINARY, &Pack}, std::pair{KESTRUM_CHECK_BINARY, &Check}}) {
        const fs::path to = Directory / fs::path(program).filename();
        fs::copy_file(program, to);
        fs::permissions(to, openToAll);
        *copy = to.string();
      }
    } catch (const std::exception& error) {
      Failed = std::string("the programs could not be copied under the temp root: ") + error.what();
    }
  }

  ~ProgramCopies() {
    std::error_code ignored;
    if (!Directory.empty()) std::filesystem::remove_all(Directory, ignored);
  }
};

}  // namespace

#endif

const ProgramsForAccount& ProgramsFor(uint32_t user, uint32_t group) {
  static std::map<std::pair<uint32_t, uint32_t>, ProgramsForAccount> accounts;
  const auto [at, isNew] = accounts.try_emplace(std::make_pair(user, group));
  ProgramsForAccount& programs = at->second;
  if (!isNew) return programs;
#ifdef _WIN32
  programs.Unreachable = "no runs as another account on Windows";
#else
  static const ProgramCopies copies;
  programs.Pack = copies.Pack;
  programs.Check = copies.Check;
  programs.Unreachable = copies.Failed;
  // The account starts each copy: that it can proves it reaches the copies'
  // directory, the temp root and every folder above them.
  for (const std::string* program : {&programs.Pack, &programs.Check}) {
    if (!programs.Unreachable.empty()) break;
    ProcessRequest request;
    request.Argv = {*program, "--version"};
    request.User = std::make_pair(user, group);
    const ProcessResult run = RunProcess(request);
    if (run.ExitCode == 0) continue;
    programs.Unreachable = "user " + std::to_string(user) + " (group " + std::to_string(group) + ") cannot run " +
                           *program + " (exit " + std::to_string(run.ExitCode) + "): the temp root " +
                           copies.Directory.parent_path().string() +
                           " or a folder above it is closed to it (KESTRUM_TEST_TEMP may name one it can enter)";
  }
#endif
  return programs;
}

RunResult RunKestrum(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                     const std::filesystem::path& workDir, std::optional<uint64_t> fileSizeLimit) {
  const std::optional<std::filesystem::path> dataDirectory = DataDirectoryOf(args, workDir);
  std::map<std::string, std::string> before;
  if (dataDirectory) before = TreeOf(*dataDirectory);
  std::vector<std::string> checkArgs(args);
  checkArgs.push_back("--outcome");
  const RunResult predicted = RunBinary(KESTRUM_CHECK_BINARY, checkArgs, env, workDir, fileSizeLimit);
  if (dataDirectory) {
    EXPECT_TRUE(TreeOf(*dataDirectory) == before) << "kestrum-check changed " << *dataDirectory;
  }
  const RunResult real = RunBinary(KESTRUM_BINARY, args, env, workDir, fileSizeLimit);
  CheckPrediction(predicted, real, before);
  return real;
}

RunResult RunKestrumWithDefaultKeep(const std::vector<std::string>& args) {
  KeepDefaultInRuns(true);
  RunResult run = RunKestrum(args);
  KeepDefaultInRuns(false);
  return run;
}

RunResult RunKestrumCheck(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                          const std::filesystem::path& workDir) {
  return RunBinary(KESTRUM_CHECK_BINARY, args, env, workDir);
}

RunResult RunKestrumUnforeseen(const std::vector<std::string>& args) { return RunBinary(KESTRUM_BINARY, args, {}, {}); }

namespace {

RunResult RunRequest(const std::string& binary, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env, ProcessRequest request) {
  request.Argv.push_back(binary);
  request.Argv.insert(request.Argv.end(), args.begin(), args.end());
  request.Environment = env;
  ProcessResult run = RunProcess(request);
  return RunResult{run.ExitCode, run.Output};
}

}  // namespace

RunResult RunKestrumWithClosedStreams(const std::vector<std::string>& args,
                                      const std::map<std::string, std::string>& env, const std::vector<int>& closed) {
  const std::optional<std::filesystem::path> dataDirectory = DataDirectoryOf(args, {});
  std::map<std::string, std::string> before;
  if (dataDirectory) before = TreeOf(*dataDirectory);
  std::vector<std::string> checkArgs(args);
  checkArgs.push_back("--outcome");
  ProcessRequest check;
  for (int fd : closed)
    if (fd != 1) check.ClosedDescriptors.push_back(fd);
  const RunResult predicted = RunRequest(KESTRUM_CHECK_BINARY, checkArgs, env, check);
  if (dataDirectory) {
    EXPECT_TRUE(TreeOf(*dataDirectory) == before) << "kestrum-check changed " << *dataDirectory;
  }
  ProcessRequest pack;
  pack.ClosedDescriptors = closed;
  const RunResult real = RunRequest(KESTRUM_BINARY, args, env, pack);
  const bool screenSeen = std::find(closed.begin(), closed.end(), 1) == closed.end();
  CheckPrediction(predicted, real, before, screenSeen);
  return real;
}

RunResult RunKestrumWithOpenFileLimit(const std::vector<std::string>& args,
                                      const std::map<std::string, std::string>& env, uint64_t limit) {
  const std::optional<std::filesystem::path> dataDirectory = DataDirectoryOf(args, {});
  std::map<std::string, std::string> before;
  if (dataDirectory) before = TreeOf(*dataDirectory);
  std::vector<std::string> checkArgs(args);
  checkArgs.push_back("--outcome");
  ProcessRequest request;
  request.OpenFileLimit = limit;
  const RunResult predicted = RunRequest(KESTRUM_CHECK_BINARY, checkArgs, env, request);
  if (dataDirectory) {
    EXPECT_TRUE(TreeOf(*dataDirectory) == before) << "kestrum-check changed " << *dataDirectory;
  }
  const RunResult real = RunRequest(KESTRUM_BINARY, args, env, request);
#ifndef KESTRUM_SANITIZED
  // Under the sanitizers the dry run's own checks need descriptors the
  // limit leaves none of (they probe memory through a pipe), so only there
  // its prediction is not held against the pack.
  CheckPrediction(predicted, real, before);
#else
  (void)predicted;
#endif
  return real;
}

std::map<std::string, std::string> FilesOf(const std::filesystem::path& directory) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    if (entry.is_regular_file()) files[entry.path().filename().string()] = ReadFile(entry.path());
  return files;
}

std::vector<std::string> NamesIn(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  if (!std::filesystem::is_directory(directory)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

const std::vector<JobFiles>& EveryJobsFiles() {
  static const std::vector<JobFiles> jobs = {
      {"U", {"USER44.DAT"}},
      {"M", {"HEADER44.DAT", "MSG44.DAT", "USER44.DAT"}},
      {"F", {"FILES44.DAT"}},
      {"B", {"BLTS44.DAT"}},
      {"D", {"DOORS44.DAT"}},
  };
  return jobs;
}

int WriteSampleDirectory(const std::filesystem::path& directory) {
  return RunBinary(KESTRUM_SAMPLE_BINARY, {directory.string()}, {}, {}).ExitCode;
}

std::string HealLine(char job) {
  return std::string("KESTRUM.RUN: finished the ") + job + " run that had stopped: its files are now the packed ones.\r\n";
}

std::string HealBackLine(char job) {
  return std::string("KESTRUM.RUN: the ") + job + " run that had stopped had not begun its swap: its old files stay.\r\n";
}

std::string OwnFolderName(std::string name) {
#ifndef _WIN32
  for (char& c : name)
    if (c == '\\') c = '/';
#endif
  return name;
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
