/*
 * Keeps the one table of exit codes, each with its run-log name and its --help meaning. A
 * compile-time check makes sure the codes strictly ascend, and a lookup finds a name by its code.
 */
#include "driver/exit_codes.h"

#include "driver/dash_words.h"
#include "platform/host.h"
#include "stop/run_time_error.h"

namespace {

// Each meaning fits beside its code and name in 80 columns.
constexpr ExitCodeRow Rows[] = {
    {0, "done", "the run ended normally (kestrum-check: the pack would)"},
    {CodeRefusedCommandLine, "refused", "the command line was refused before anything was read"},
    {CodeFileNotFound, "file-not-found", "a file is missing; --undo: no generation to put back"},
    {CodePathNotFound, "path-not-found", "a folder is missing; F K: the library is not mounted"},
    {CodeTooManyOpenFiles, "too-many-open-files", "too many open files"},
    {CodeAccessDenied, "access-denied", "access denied, or a person must look (a line says why)"},
    {CodeInvalidHandle, "invalid-handle", "invalid file handle"},
    {CodeOutOfMemory, "out-of-memory", "out of memory"},
    {CodeInvalidDrive, "invalid-drive", "a drive letter without its KESTRUM_DRIVE_X"},
    {CodeNotSameDevice, "not-same-device", "a rename across file systems"},
    {CodeEveryRecordWouldExpire, "every-record-would-expire", "U, M: every dated record would expire"},
    {CodeTryAgainLater, "try-again-later", "held or written by another: nothing changed, run again"},
    {CodeReadPastEnd, "read-past-end", "a damaged file: data beyond the end of its file"},
    {CodeDiskFull, "disk-full", "no room: disk full, quota or file-size limit"},
    {CodeFileNotOpen, "file-not-open", "a file could not be opened (most often: not there)"},
    {CodeBadCount, "bad-count", "a count that is no number 0 to 32767, or a D: below 0"},
    {CodeWriteFault, "write-fault", "write fault (an I/O error while writing)"},
    {CodeReadFault, "read-fault", "read fault (an I/O error while reading)"},
    {CodeHardwareFailure, "hardware-failure", "any other failure the host reports"},
    {CodeMonthOutOfRange, "month-out-of-range", "a date whose month is 14 or more"},
};

// Strict ascent also forbids duplicates: two rows with the same code, or two rows out of order,
// make the comparison true, and the static_assert then stops the build.
constexpr bool InTheOrderOfTheirNumbers() {
  for (size_t i = 1; i < std::size(Rows); ++i)
    if (Rows[i - 1].Code >= Rows[i].Code) return false;
  return true;
}
static_assert(InTheOrderOfTheirNumbers(), "each code once, in the order of their numbers");

}  // namespace

// The span views the static table itself, so it stays valid for the whole run.
std::span<const ExitCodeRow> ExitCodeRows() { return Rows; }

// A linear search over the table. Any code not listed gets "other" rather than null, so a caller
// can print the result without a check.
const char* ExitCodeName(int code) {
  for (const ExitCodeRow& row : Rows)
    if (row.Code == code) return row.Name;
  return "other";
}
