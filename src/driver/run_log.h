// --log=FILE: one line per run appended to FILE, for a sysop to read what
// each night did. The line is the local time in ISO 8601 with its offset
// from UTC, then key=value fields separated by blanks:
//
//   2026-12-14T03:10:02+01:00 program=kestrum data_directory=/srv/bbs/data/ job=U days=90
//   file=USER44.DAT examined=41 kept=37 deleted=2 expired=2 private=0 missing_file=0 exit=0 exit_name=done
//
// (one line): the data directory as given, the job and its options (as the
// JSON report names them), the job's file and its records kept and dropped
// by reason (a finished job only; M also the users whose last-read number
// moved), the generation the pack kept its old files as
// (generation=KESTRUM.OLD/U/0002; an undo instead of options and records:
// undo=true and the generation it put back, put_back=KESTRUM.OLD/U/0001,
// then the one it kept the replaced set as), the heal where one found something
// (heal= and heal_job=), a stop's cause and why, and the exit code and its
// name. A value holding a blank, '"', '\' or '=' (or none at all) is quoted
// with '"', a '"' or '\' inside after a '\'; a byte outside printable ASCII
// is written \xNN. The line goes in one write, before the report line, and
// is not flushed; a log that cannot be written is told in a line and never
// changes the run's outcome. Only kestrum writes one: kestrum-check takes
// the word and writes nothing.
#pragma once

#include <string_view>

constexpr int RunLogLineBytes = 4096;

// The log this run appends to (the host's own path); empty: none. Held as a
// view: the words it comes from last the run.
void KeepTheRunLog(std::string_view path);

// Appends the run's line (ThisRun().Result, with exitCode) to the log kept, where one
// is; a failure is said in a line on the screen and kept for the JSON
// document. Nothing else changes.
void WriteTheRunLog(int exitCode);

// Whether a log was asked for, whether its line was written, and the line
// that told why not (empty where it was written).
bool RunLogAsked();
bool RunLogWritten();
std::string_view RunLogFailure();

// The run's line, without its LF, into line (at most RunLogLineBytes - 1
// bytes: room is left for the LF); its length.
int FormatRunLogLine(int exitCode, char (&line)[RunLogLineBytes]);

// A value as the line writes it: bare, or quoted where it must be (see
// above); into out, at most room bytes; its length.
int QuoteLogValue(std::string_view value, char* out, int room);

// True when path names a file of the data set (any live or work name of a
// job, the older version's work file, the record of a run, the folder of
// kept generations; in any case) in the data directory (Settings.DataPath).
bool LogNamesADataSetFile(std::string_view path);

// True when the log's folder is the folder of kept generations or a folder
// below it, judged by the folders' identity (a link or another spelling on
// the way counts where it leads): a log there would be a file of a
// generation.
bool LogInTheGenerationsFolder(std::string_view path);
