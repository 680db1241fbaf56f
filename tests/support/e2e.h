// Support for end-to-end tests: a scratch data directory, byte-exact file
// helpers, record builders that do not use the code under test, and a way to
// run the real kestrum binary.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

// A fresh directory under the system temp dir, removed with its contents at
// the end of the test.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // The path as the command line's P parameter wants it: "P" + path + "/".
  std::string PathParameter() const { return "P" + path_.string() + "/"; }
  // Names of the entries in the directory, sorted.
  std::vector<std::string> Names() const;

 private:
  std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

// A record of `size` zero bytes with each text placed at its 1-based column.
std::string Record(int size, const std::vector<std::pair<int, std::string>>& fields);
// Record 0 of a file: the count text in columns 1 on, the rest zero bytes.
std::string CountRecord(int size, const std::string& countText);

// Date text MM-DD-YY of the local date `daysFromToday` days from today.
std::string DateFromToday(int daysFromToday);

struct RunResult {
  int ExitCode = -1;    // the process's exit code, or 128 + signal
  std::string Output;   // everything written to standard output
};

// Runs the real binary with the arguments, in `workDir` (the current
// directory when empty), with extra environment variables set, and a
// file-size limit when one is given (POSIX only). Before it, kestrum-check
// runs the same command line: it must leave the data directory as it was,
// and its prediction (exit code, screen, every file of the data directory)
// must be what the real run does; a difference fails the test.
RunResult RunKestrum(const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env = {},
                     const std::filesystem::path& workDir = {},
                     std::optional<uint64_t> fileSizeLimit = std::nullopt);

// Every run below keeps no generation of the set it packs (--keep=0 is
// added) unless its command line gives a --keep word of its own; this one
// runs RunKestrum with the command line as given, so the default holds.
RunResult RunKestrumWithDefaultKeep(const std::vector<std::string>& args);

// Runs the real binary alone, with no dry run before it: for what a dry run
// cannot foresee (another dry run holding the data directory at that moment).
RunResult RunKestrumUnforeseen(const std::vector<std::string>& args);

// RunKestrum with these of the standard descriptors 0-2 closed (POSIX only).
// kestrum-check runs first with the same ones closed but for its standard
// output, which carries its prediction; the screen is compared only where
// the run's standard output was open.
RunResult RunKestrumWithClosedStreams(const std::vector<std::string>& args,
                                      const std::map<std::string, std::string>& env, const std::vector<int>& closed);

// RunKestrum under a limit of open descriptors (POSIX only), kestrum-check
// first under the same limit.
RunResult RunKestrumWithOpenFileLimit(const std::vector<std::string>& args,
                                      const std::map<std::string, std::string>& env, uint64_t limit);

// Runs kestrum-check with the arguments, as RunKestrum runs kestrum (and
// without the prediction check).
RunResult RunKestrumCheck(const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env = {},
                          const std::filesystem::path& workDir = {});

// The real programs for runs as another account (POSIX, as root): copies of
// kestrum and kestrum-check, open to all (0755), in a directory of their own
// (0755) that MakeTempDirectory makes, once per test program; it goes when
// the program ends. The build tree may lie where the account cannot reach
// it (a checkout in a folder only root can enter); the temp root, which
// holds ScratchDir's data directories too, is where the account must reach.
struct ProgramsForAccount {
  std::string Pack;   // the copy of kestrum
  std::string Check;  // the copy of kestrum-check
  // Empty where the account runs both copies (and so reaches the temp root
  // and every folder above it); else why it cannot, for the test's skip.
  std::string Unreachable;
};
const ProgramsForAccount& ProgramsFor(uint32_t user, uint32_t group);

// Names and bytes of a directory and of the directories in it; a symbolic
// link, FIFO or other special file (never read) stands as what it is.
std::map<std::string, std::string> TreeOf(const std::filesystem::path& directory);

// The files of a directory alone (no folder, no deeper entry), by name.
std::map<std::string, std::string> FilesOf(const std::filesystem::path& directory);

// The names in a directory, sorted; none where it is not a directory.
std::vector<std::string> NamesIn(const std::filesystem::path& directory);

// Each job's set of data files, as the sample spells them.
struct JobFiles {
  const char* Job;
  std::vector<std::string> Files;
};
const std::vector<JobFiles>& EveryJobsFiles();

// Writes the full sample data directory (kestrum-sample) into directory,
// made when missing; gives the sample program's exit code.
int WriteSampleDirectory(const std::filesystem::path& directory);

// Expected run-time error report for a code, without the location digits:
// "Runtime error 002 at " — the test then checks the rest with ReportMatches.
bool IsRunTimeReport(const std::string& output, int code);

// The line a run shows before its own text when it finished the swap of a
// stopped run of job (a letter).
std::string HealLine(char job);
// The line when the heal put the old files back instead (a new file was gone).
std::string HealBackLine(char job);

// Hex dump of the first difference, for failure messages.
// A name below the data directory that a line of the tool's own folders
// gives (written here with backslashes: KESTRUM.OLD\U\0001), with the
// host's separator as the line spells it.
std::string OwnFolderName(std::string name);

std::string FirstDifference(const std::string& expected, const std::string& actual);

}  // namespace e2e

// EXPECT that a file holds exactly the expected bytes, with a useful message.
#define EXPECT_FILE_BYTES(path, expected)                                                    \
  do {                                                                                       \
    const std::string e2e_actual_ = ::e2e::ReadFile(path);                                   \
    const std::string e2e_expected_ = (expected);                                            \
    EXPECT_TRUE(e2e_actual_ == e2e_expected_)                                                \
        << (path) << ": " << ::e2e::FirstDifference(e2e_expected_, e2e_actual_);             \
  } while (0)
