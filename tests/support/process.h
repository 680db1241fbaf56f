// What the tests need of the operating system beyond the standard library:
// a scratch directory, environment variables, and running a program with its
// output captured. The same calls on POSIX and on Windows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

// Makes a new, empty directory under the system's temp directory (or under
// KESTRUM_TEST_TEMP when that is set), named prefix followed by random
// characters.
std::filesystem::path MakeTempDirectory(const std::string& prefix);

// Sets or removes a variable of this process's environment (seen by the host
// layer and by programs started afterwards).
void SetVariable(const std::string& name, const std::string& value);
void UnsetVariable(const std::string& name);

// The owner and group of the entry itself (a link is not followed) as
// "uid:gid"; empty on Windows, where a file takes its directory's access.
std::string OwnerOf(const std::filesystem::path& path);

struct ProcessRequest {
  std::vector<std::string> Argv;                   // Argv[0] is the program's file
  std::map<std::string, std::string> Environment;  // set in the child
  std::vector<std::string> Unset;                  // removed from the child's environment
  std::filesystem::path WorkDir;                   // empty: this process's current directory
  std::optional<uint64_t> FileSizeLimit;           // RLIMIT_FSIZE in the child (POSIX only)
  std::optional<uint64_t> MemoryLimit;             // RLIMIT_AS in the child (POSIX only)
  bool CoreDumps = false;  // POSIX only: the child may dump core (RLIMIT_CORE as high as allowed)
  // POSIX only: standard output is a pipe that no one reads any more (as in
  // "kestrum F | true"), with SIGPIPE at its default in the child, as a
  // shell starts it; Output stays empty.
  bool ClosedOutput = false;
  // POSIX only, as root: the child runs as this user and group.
  std::optional<std::pair<uint32_t, uint32_t>> User;
  // POSIX only: these of the standard descriptors 0, 1 and 2 are closed in
  // the child (as "kestrum F 0<&- 1>&-" starts it); Output stays empty when
  // 1 is among them.
  std::vector<int> ClosedDescriptors;
  // POSIX only: the child's limit of open descriptors (RLIMIT_NOFILE).
  std::optional<uint64_t> OpenFileLimit;
};

struct ProcessResult {
  int ExitCode = -1;  // the exit code, or 128 + the signal that ended it
  std::string Output;
  std::string Errors;
};

// Runs the program and waits for it.
ProcessResult RunProcess(const ProcessRequest& request);

// A run of kestrum or kestrum-check keeps no generation (--keep=0 is added
// to its command line) unless the command line holds a --keep word or
// --undo, or
// until KeepDefaultInRuns(true) lets the default hold again.
void KeepDefaultInRuns(bool keep);

}  // namespace e2e
