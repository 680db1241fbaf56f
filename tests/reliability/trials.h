// Shared ground of the reliability suites: a small but rich data directory,
// the job variants, a way to run a binary on a fresh copy of the directory
// (with a fault, a kill or a file-size limit), and the invariant that every
// trial must keep:
//
//  1. a run that ends with exit code 0 leaves exactly what a clean run leaves
//     (every file of the data directory, byte for byte) and shows what a
//     clean run shows;
//  2. the complete old data is still on disk, byte for byte, under its own
//     name or under the job's work-file name, or the job's result is complete
//     and in place (for M: the old pair, or the complete new pair under its
//     work names or in place, and every user record either its old or its
//     new version; new versions only once the new pair is in place); files
//     of other jobs are never touched;
//  3. a run stopped by a failure shows exactly the run-time error report
//     (after the progress texts a clean run would have shown up to there)
//     with the code that failure gives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace reliability {

using Files = std::map<std::string, std::string>;  // name -> bytes

enum class JobKind { Users, Messages, FileDatabase, Bulletins, Doors };

struct JobVariant {
  std::string Name;                // "U", "M K", "F D R", ...
  JobKind Kind;
  std::vector<std::string> Options;  // after the job letter
};
void PrintTo(const JobVariant& variant, std::ostream* out);

// U; M, M K; F, F D, F R, F K, F D R; B; D.
const std::vector<JobVariant>& AllVariants();
// One variant per job: U, M K, F K, B, D.
const std::vector<JobVariant>& OneVariantPerJob();

// The data directory of every trial: the user file, the message base, the
// file database and the two lists, each with deleted, expired, private,
// equal-key and malformed-but-legal records; and the disk that drive C:
// names for the F job's existence test, with one file missing.
const Files& RichDataDirectory();
const Files& RichDisk();  // host paths under the drive's directory

// The file names a job may create, change, rename or delete.
const std::vector<std::string>& NamesOwnedBy(JobKind kind);

// --- Running ---

struct RunRequest {
  std::string Binary;                   // the program to run
  std::vector<std::string> Arguments;   // after the data path parameter
  std::map<std::string, std::string> Environment;
  std::optional<uint64_t> FileSizeLimit;  // RLIMIT_FSIZE in the child
};

struct TrialRun {
  int ExitCode = -1;  // the exit code, or 128 + the signal
  std::string Output;
  std::string Errors;  // standard error (sanitizer reports end up here)
  Files After;         // the data directory afterwards
  std::string Trace;   // the fault host's trace (kestrum-faulty only)
};

// Lays out a fresh copy of the rich data directory and the disk in a
// temporary directory, runs the binary with "P<data>/" and the arguments,
// collects what it left and removes the directory.
TrialRun RunOnFreshCopy(const RunRequest& request);

// --- The fault host's trace ---

struct TracedCall {
  int64_t Number = 0;
  std::string Call;  // "WriteAt", ...
  int Code = 0;
  bool Injected = false;
  int Handle = -1;
  std::string Path;    // for calls on a handle, the path it was opened under
  std::string Target;  // Rename's new name
};

std::vector<TracedCall> ParseTrace(const std::string& trace);
// The last component of a DOS or host path, in upper case ("USER44.DAT").
std::string FileNameOf(const std::string& path);

// --- The invariant ---

// What a clean run of the variant did: the reference for every trial.
struct CleanRun {
  JobVariant Variant;
  Files Before;  // the data directory as laid out
  Files After;   // the data directory after the clean run
  std::string Output;
  std::vector<TracedCall> Calls;
};

// Runs the variant without a fault through kestrum-faulty, with a trace.
CleanRun RunClean(const JobVariant& variant, const std::string& faultyBinary);

enum class TrialKind { Fault, Kill, FileSizeLimit };

struct TrialFacts {
  TrialKind Kind = TrialKind::Fault;
  std::string Description;          // for the report of a violation
  std::vector<int> ExpectedCodes;   // codes a stop may give (faults, limits)
  bool ShortReadOfList = false;     // a list job met a short read (taken as the list's end)
  bool EndsNormallyByDesign = false;  // the job may take this failure in its stride
};

// Every way the trial broke the invariant; empty when it kept it.
std::vector<std::string> CheckTrial(const CleanRun& clean, const TrialFacts& facts, const TrialRun& run);

// The codes a stop may give after the injected calls of a trace: the code of
// each injected call, and 103 when an open or create was failed (the next
// operation then meets a file that is not open).
std::vector<int> CodesAfterInjectedCalls(const std::vector<TracedCall>& calls);

// True when the suites are asked to run their short form: the environment
// variable KESTRUM_RELIABILITY is "quick", or the build is sanitized and it
// is not "full".
bool QuickMode();

}  // namespace reliability
