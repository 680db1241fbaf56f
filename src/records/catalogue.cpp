/*
 * Holds the constant table of every job's files and the lookups over it. Each row pairs a job
 * letter with a file name, its role, its record size and count width, and, for a file a stopped
 * run can leave, the dry run's words about it. A compile-time check keeps each job's rows side by
 * side, so RowsOf can return them as one subspan, and RowOf and RowNamed search only that subspan.
 * RowOfAnyJobNamed and LeftoverNamed scan the whole table in order. Names are matched without
 * regard to ASCII case.
 */
#include "records/catalogue.h"

#include <iterator>

#include "records/file_entry.h"
#include "records/list_entry.h"
#include "records/message.h"
#include "records/record_file.h"
#include "records/user_record.h"

namespace {

// The files, each name spelt once.
constexpr std::string_view UserFile = "USER44.DAT";
// OLD44.DAT is named by U, B and D alike, so a search over the whole table finds U's row first.
constexpr std::string_view OldFile = "OLD44.DAT";  // older versions' work file of U, B and D
constexpr std::string_view NewUserFile = "USER44N.DAT";
constexpr std::string_view HeaderFile = "HEADER44.DAT";
constexpr std::string_view NewHeaderFile = "HEADER.DAT";
constexpr std::string_view TextFile = "MSG44.DAT";
constexpr std::string_view NewTextFile = "MSG.DAT";
constexpr std::string_view EntryFile = "FILES44.DAT";
constexpr std::string_view NewEntryFile = "FILES44N.DAT";
constexpr std::string_view BulletinFile = "BLTS44.DAT";
constexpr std::string_view NewBulletinFile = "BLTS44N.DAT";
constexpr std::string_view DoorFile = "DOORS44.DAT";
constexpr std::string_view NewDoorFile = "DOORS44N.DAT";
constexpr std::string_view RunRecordFile = "KESTRUM.RUN";

constexpr Leftover OldFileLeft = {
    "an older version's U, B or D run stopped: it holds the complete old file",
    "delete the partial new file and rename OLD44.DAT back to USER44.DAT, BLTS44.DAT or DOORS44.DAT "
    "(whichever job stopped), then run again; U, B and D refuse to start (5) while it is there"};
// Shared by U's and B's and D's new-file rows and by M's new user file row.
constexpr Leftover NewFileLeft = {"a run stopped: the new file, written under its work name",
                                  "nothing: the next run finishes the swap (see KESTRUM.RUN) or empties it"};
constexpr Leftover NewHeaderFileLeft = {
    "an M run stopped: the new header file",
    "nothing while KESTRUM.RUN is there, or HEADER44.DAT and MSG44.DAT both are (the next run finishes the "
    "swap or empties it); if one of them is gone without KESTRUM.RUN (a stop of an older version), HEADER.DAT "
    "with MSG.DAT is the packed pair: delete the one left, rename HEADER.DAT to HEADER44.DAT and MSG.DAT to "
    "MSG44.DAT"};
constexpr Leftover NewTextFileLeft = {"an M run stopped: the new message text file", "as for HEADER.DAT"};
constexpr Leftover NewEntryFileLeft = {
    "an F run stopped: the new file database",
    "nothing while KESTRUM.RUN or FILES44.DAT is there (the next run finishes the swap or empties it); if "
    "both are missing (a stop of an older version), rename FILES44N.DAT to FILES44.DAT"};
constexpr Leftover RunRecordLeft = {
    "the record of a run that stopped in its swap",
    "nothing: the next run of any job finishes that swap first (each report above says how), or stops "
    "with 5 and names each file when one holds neither its old nor its new content"};

// Rows with this record size also carry NoCount, so their only unit is the byte.
constexpr int16_t ByteStream = 1;
constexpr int16_t NoCount = 0;

// USER44.DAT and USER44N.DAT stand under both U and M, so a whole-table search by name meets U's
// row first.
constexpr CatalogueRow Rows[] = {
    {'U', UserFile, FileRole::Data, UserRecordSize, RecordCountWidth, nullptr},
    {'U', NewUserFile, FileRole::New, UserRecordSize, RecordCountWidth, &NewFileLeft},
    {'U', OldFile, FileRole::Work, UserRecordSize, RecordCountWidth, &OldFileLeft},
    {'M', HeaderFile, FileRole::Data, MessageHeaderSize, RecordCountWidth, nullptr},
    {'M', TextFile, FileRole::DataText, ByteStream, NoCount, nullptr},
    {'M', UserFile, FileRole::Users, UserRecordSize, RecordCountWidth, nullptr},
    {'M', NewHeaderFile, FileRole::New, MessageHeaderSize, RecordCountWidth, &NewHeaderFileLeft},
    {'M', NewTextFile, FileRole::NewText, ByteStream, NoCount, &NewTextFileLeft},
    {'M', NewUserFile, FileRole::NewUsers, UserRecordSize, RecordCountWidth, &NewFileLeft},
    {'F', EntryFile, FileRole::Data, FileEntrySize, RecordCountWidth, nullptr},
    {'F', NewEntryFile, FileRole::New, FileEntrySize, RecordCountWidth, &NewEntryFileLeft},
    {'B', BulletinFile, FileRole::Data, BulletinEntry.RecordSize, ListCountWidth, nullptr},
    {'B', NewBulletinFile, FileRole::New, BulletinEntry.RecordSize, ListCountWidth, &NewFileLeft},
    {'B', OldFile, FileRole::Work, BulletinEntry.RecordSize, ListCountWidth, &OldFileLeft},
    {'D', DoorFile, FileRole::Data, DoorEntry.RecordSize, ListCountWidth, nullptr},
    {'D', NewDoorFile, FileRole::New, DoorEntry.RecordSize, ListCountWidth, &NewFileLeft},
    {'D', OldFile, FileRole::Work, DoorEntry.RecordSize, ListCountWidth, &OldFileLeft},
    {EveryJob, RunRecordFile, FileRole::Record, ByteStream, NoCount, &RunRecordLeft},
};

// RowsOf gives a job's rows as one run of the table.
constexpr bool RowsOfAJobStandTogether() {
  // At each change of job between rows i - 1 and i, no later row may carry the earlier job: U, U,
  // M, U fails at i = 2, j = 3.
  for (size_t i = 1; i < std::size(Rows); ++i)
    for (size_t j = i + 1; j < std::size(Rows); ++j)
      if (Rows[j].Job == Rows[i - 1].Job && Rows[i].Job != Rows[i - 1].Job) return false;
  return true;
}
static_assert(RowsOfAJobStandTogether(), "a new row goes beside the other rows of its job");

// Only a to z are raised, so bytes outside ASCII letters must match exactly.
char UpperCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameName(std::string_view a, std::string_view b) {
  // A length difference ends the match at once; "user44.dat" against "USER44.DAT" passes every
  // byte.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperCase(a[i]) != UpperCase(b[i])) return false;
  return true;
}

}  // namespace

std::span<const CatalogueRow> CatalogueRows() { return Rows; }

std::span<const CatalogueRow> RowsOf(char job) {
  // Finds the first row of the job, then extends while the job stays the same: M's rows give first
  // 3, end 9, and a subspan of 6 rows.
  size_t first = 0;
  while (first < std::size(Rows) && Rows[first].Job != job) ++first;
  // For a letter no row carries, first and end both equal the table size, so the subspan is empty.
  size_t end = first;
  while (end < std::size(Rows) && Rows[end].Job == job) ++end;
  return std::span<const CatalogueRow>(Rows).subspan(first, end - first);
}

// In the table each job has at most one row per role, so the first match is the only one.
const CatalogueRow* RowOf(char job, FileRole role) {
  for (const CatalogueRow& row : RowsOf(job))
    if (row.Role == role) return &row;
  return nullptr;
}

// For U, "old44.dat" gives U's Work row; for F, the same name gives null.
const CatalogueRow* RowNamed(char job, std::string_view name) {
  for (const CatalogueRow& row : RowsOf(job))
    if (SameName(row.Name, name)) return &row;
  return nullptr;
}

const CatalogueRow* RowOfAnyJobNamed(char job, std::string_view name) {
  // The fallback scans every job in table order, skipping the '*' row: F asking for USER44.DAT
  // gets U's Data row, not M's Users row.
  if (const CatalogueRow* row = RowNamed(job, name); row != nullptr) return row;
  for (const CatalogueRow& row : Rows)
    if (row.Job != EveryJob && SameName(row.Name, name)) return &row;
  return nullptr;
}

// Rows without LeftBehind are passed over, so data files such as USER44.DAT give null while
// OLD44.DAT gives U's Work row.
const CatalogueRow* LeftoverNamed(std::string_view name) {
  for (const CatalogueRow& row : Rows)
    if (row.LeftBehind != nullptr && SameName(row.Name, name)) return &row;
  return nullptr;
}

std::string_view FileNameOf(char job, FileRole role) {
  const CatalogueRow* row = RowOf(job, role);
  // An empty view, never a dangling one, when the job has no row in that role.
  return row != nullptr ? row->Name : std::string_view();
}

int16_t RecordSizeOf(char job, FileRole role) {
  const CatalogueRow* row = RowOf(job, role);
  return row != nullptr ? row->RecordSize : int16_t{0};
}

// The count is read by the reader that matches the row's width; any other width, including a byte
// stream's, gives -1.
int32_t CountIn(const CatalogueRow& row, std::string_view head) {
  if (row.CountWidth == RecordCountWidth) return RecordCountIn(head);
  if (row.CountWidth == ListCountWidth) return ListCountIn(head);
  return -1;
}
