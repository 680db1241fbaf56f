// The catalogue of the data files: one constant row per job and file that
// the job names, with what the file is to it. Every name, record size and
// count width of a data file is taken from here: by the jobs, to name and
// read their files, and by the dry run, to tell what a file holds and what a
// leftover work file means. A new file, or a file a further job touches, is
// one more row.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// What a file is to the job that names it.
enum class FileRole : uint8_t {
  Data,      // the file the job packs (M: the header file)
  DataText,  // M: the message text file beside the header file
  Users,     // M: the user file whose last-read numbers are rewritten
  Work,      // the name older versions of U, B and D kept the old file under while they wrote the new one
  New,       // the name the packed file is built under before it takes the data file's
  NewText,   // M: the same for the message text file
  NewUsers,  // M: the same for the user file
  Record,    // the record of a run in its swap (job '*': every job's)
};

// What a file left by a stopped run means, and what to do with it (the
// dry run's words).
struct Leftover {
  const char* Meaning;
  const char* ToDo;
};

struct CatalogueRow {
  char Job;               // the job letter: U, M, F, B or D
  std::string_view Name;  // in capitals, as a file made anew is spelt
  FileRole Role;
  int16_t RecordSize;     // bytes per record; 1 for a stream of bytes
  int16_t CountWidth;     // columns of the count in record 0; 0 for a file without a count
  const Leftover* LeftBehind;  // set for a file that a stopped run can leave
};

// Every row, in the jobs' order (U, M, F, B, D); the rows of a job stand
// together.
std::span<const CatalogueRow> CatalogueRows();
// The rows of the record of a run, which every job writes and heals, carry
// this letter.
constexpr char EveryJob = '*';

// The job's rows; none for a letter that names no job.
std::span<const CatalogueRow> RowsOf(char job);

// The job's row in that role; null when the job has none.
const CatalogueRow* RowOf(char job, FileRole role);
// The job's row for a name, found without regard to ASCII case; null when
// the job names no such file.
const CatalogueRow* RowNamed(char job, std::string_view name);

// The job's row of that name, else the first other job's: a heal that
// finished another job's stopped run first changed that job's files. The
// record of a run is no job's row here.
const CatalogueRow* RowOfAnyJobNamed(char job, std::string_view name);
// The first row of any job with a name (without regard to ASCII case) that
// a stopped run can leave; null when there is none.
const CatalogueRow* LeftoverNamed(std::string_view name);

// The name of the job's file in that role ("" when the job has none).
std::string_view FileNameOf(char job, FileRole role);
// The record size of the job's file in that role (0 when the job has none).
int16_t RecordSizeOf(char job, FileRole role);

// The count that head (the first bytes of the file, CountWidth of them or
// fewer where the file is shorter) holds, read as the job reads it: -1 when
// it holds no count, or the file has none.
int32_t CountIn(const CatalogueRow& row, std::string_view head);
