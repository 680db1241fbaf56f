// Shared ground of the reliability suites: a small but rich data directory,
// the job variants, a way to run a binary on a fresh copy of the directory
// (with a fault, a kill or a file-size limit), and the invariant that every
// trial must keep:
//
//  1. a run that ends with exit code 0 leaves exactly what a clean run leaves
//     (every file of the data directory, byte for byte) and shows what a
//     clean run shows;
//  2. the complete old data is still on disk, byte for byte, under its own
//     names, or the job's result is complete and in place, or every new file
//     is complete under its own name or its work name beside a whole record
//     of the run (which the next run finishes); files of other jobs are
//     never touched;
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

enum class JobKind { Users, Messages, FileDatabase, Bulletins, Doors };

using Files = std::map<std::string, std::string>;  // name -> bytes

struct JobVariant {
  std::string Name;                // "U", "M K", "F D R", ...
  JobKind Kind;
  std::vector<std::string> Options;  // after the job letter
  const Files& (*Data)() = nullptr;  // the data directory; the rich one when null
  int CleanCode = 0;                 // what an undisturbed run ends with
};
void PrintTo(const JobVariant& variant, std::ostream* out);

// U; M, M K; F, F D, F R, F K, F D R; B; D.
const std::vector<JobVariant>& AllVariants();
// One variant per job: U, M K, F K, B, D.
const std::vector<JobVariant>& OneVariantPerJob();
// Lists that a pack must refuse (106) and leave exactly as they are, name
// spelling included: a bulletin list spelt in lower case whose count holds
// no number, and a door list whose count record is not written yet beside a
// complete old list as OLD44.DAT, as a stopped run leaves them.
const std::vector<JobVariant>& RefusedVariants();
// The data directory of a variant.
const Files& DataOf(const JobVariant& variant);

// The data directory of every trial: the user file, the message base, the
// file database and the two lists, each with deleted, expired, private,
// equal-key and malformed-but-legal records; and the disk that drive C:
// names for the F job's existence test, with one file missing.
const Files& RichDataDirectory();
const Files& RichDisk();  // host paths under the drive's directory

// The names whose bytes differ between two trees: " -NAME" gone, " ~NAME"
// other bytes, " +NAME" added; empty when the trees are the same.
std::string ChangedNames(const Files& expected, const Files& actual);

// The file names a job may create, change, rename or delete.
const std::vector<std::string>& NamesOwnedBy(JobKind kind);

// --- Running ---

struct RunRequest {
  std::vector<std::string> Wrapper;     // a program (full path) and its arguments that run Binary, if any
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
// The same on a data directory laid out from data instead.
TrialRun RunOnCopyOf(const Files& data, const RunRequest& request);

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
  int ExitCode = 0;
  std::string Output;
  std::vector<TracedCall> Calls;
  // A second clean run on what the first left: a pack of the packed data.
  Files AfterTwice;
  std::string OutputTwice;
};

// Runs the variant without a fault through kestrum-faulty, with a trace, and
// once more on what it left with the shipped binary.
CleanRun RunClean(const JobVariant& variant, const std::string& faultyBinary);

// The command of the variant: the job letter and its options.
std::vector<std::string> CommandOf(const JobVariant& variant);

// The output of a run with the data directory, as the run was given it
// (its lines of why name it), written as "DATA/": runs over copies in
// folders of their own, or over a model, show the same.
std::string WithTheDataDirectoryNamedAlike(const std::string& output, const std::string& given);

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

// --- The run after a stop ---
//
// After a trial the same command runs once more, plainly, on the tree the
// trial left, as the next night's batch would.

// The second run, with the shipped binary; runs on equal trees are made
// once and remembered.
const TrialRun& RunAgainAfter(const CleanRun& clean, const TrialRun& first);

// Every way the second run broke the invariant: it must end as a clean run
// on the same input would. After the old data (work files and a record cut
// short may be left beside it), exactly a clean run's result and screen;
// after the result in place, a second clean run's; after a whole record of
// the run (the swap stopped), the heal's line and then a second clean run's
// screen and result. A list the pack refuses is refused again, unchanged.
// No other end is accepted: nothing waits for a person.
std::vector<std::string> CheckRunAgain(const CleanRun& clean, const TrialFacts& facts, const TrialRun& first,
                                       const TrialRun& second);

// What the run after a stop must leave and show.
struct Expectation {
  bool Known = false;            // false: the first run left a state no run may leave
  bool ShortReadOfList = false;  // the first run took a short read as the list's end
  const Files* After = nullptr;
  std::string Output;
  const char* What = "";
};
Expectation ExpectedRunAgain(const CleanRun& clean, const TrialFacts& facts, const TrialRun& first);

// True when the data directory holds a whole record of a run (KESTRUM.RUN).
bool HoldsWholeRecord(const Files& files);

// The codes a stop may give after the injected calls of a trace: the code of
// each injected call, 103 when an open or create was failed (the next
// operation then meets a file that is not open), and 75 when an open found
// no file or a read came short (at the check before the swap, an old file
// the BBS deleted or cut).
std::vector<int> CodesAfterInjectedCalls(const std::vector<TracedCall>& calls);

// True when the suites are asked to run their short form: the environment
// variable KESTRUM_RELIABILITY is "quick", or the build is sanitized and it
// is not "full".
bool QuickMode();

}  // namespace reliability
