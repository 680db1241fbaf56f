#include "records/catalogue.h"

#include "records/file_entry.h"
#include "records/list_entry.h"
#include "records/message.h"
#include "records/record_file.h"
#include "records/user_record.h"

namespace {

// The files, each name spelt once.
constexpr std::string_view UserFile = "USER44.DAT";
constexpr std::string_view OldFile = "OLD44.DAT";  // U's, B's and D's work file
constexpr std::string_view HeaderFile = "HEADER44.DAT";
constexpr std::string_view NewHeaderFile = "HEADER.DAT";
constexpr std::string_view TextFile = "MSG44.DAT";
constexpr std::string_view NewTextFile = "MSG.DAT";
constexpr std::string_view EntryFile = "FILES44.DAT";
constexpr std::string_view NewEntryFile = "FILES44N.DAT";
constexpr std::string_view BulletinFile = "BLTS44.DAT";
constexpr std::string_view DoorFile = "DOORS44.DAT";

constexpr Leftover OldFileLeft = {
    "a U, B or D run stopped: it holds the complete old file",
    "delete the partial new file and rename OLD44.DAT back to USER44.DAT, BLTS44.DAT or DOORS44.DAT "
    "(whichever job stopped), then run again; U, B and D refuse to start (5) while it is there"};
constexpr Leftover NewHeaderFileLeft = {
    "an M run stopped: the new header file",
    "with HEADER44.DAT and MSG44.DAT both there just run M again; if one of them is gone, HEADER.DAT with "
    "MSG.DAT is the packed pair: delete the one left, rename HEADER.DAT to HEADER44.DAT and MSG.DAT to MSG44.DAT"};
constexpr Leftover NewTextFileLeft = {"an M run stopped: the new message text file", "as for HEADER.DAT"};
constexpr Leftover NewEntryFileLeft = {
    "an F run stopped: the new file database",
    "with FILES44.DAT there just run F again; if FILES44.DAT is missing, rename FILES44N.DAT to FILES44.DAT"};

constexpr int16_t ByteStream = 1;
constexpr int16_t NoCount = 0;

constexpr CatalogueRow Rows[] = {
    {'U', UserFile, FileRole::Data, UserRecordSize, RecordCountWidth, nullptr},
    {'U', OldFile, FileRole::Work, UserRecordSize, RecordCountWidth, &OldFileLeft},
    {'M', HeaderFile, FileRole::Data, MessageHeaderSize, RecordCountWidth, nullptr},
    {'M', TextFile, FileRole::DataText, ByteStream, NoCount, nullptr},
    {'M', UserFile, FileRole::Users, UserRecordSize, RecordCountWidth, nullptr},
    {'M', NewHeaderFile, FileRole::New, MessageHeaderSize, RecordCountWidth, &NewHeaderFileLeft},
    {'M', NewTextFile, FileRole::NewText, ByteStream, NoCount, &NewTextFileLeft},
    {'F', EntryFile, FileRole::Data, FileEntrySize, RecordCountWidth, nullptr},
    {'F', NewEntryFile, FileRole::New, FileEntrySize, RecordCountWidth, &NewEntryFileLeft},
    {'B', BulletinFile, FileRole::Data, BulletinEntry.RecordSize, ListCountWidth, nullptr},
    {'B', OldFile, FileRole::Work, BulletinEntry.RecordSize, ListCountWidth, &OldFileLeft},
    {'D', DoorFile, FileRole::Data, DoorEntry.RecordSize, ListCountWidth, nullptr},
    {'D', OldFile, FileRole::Work, DoorEntry.RecordSize, ListCountWidth, &OldFileLeft},
};

char UpperCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperCase(a[i]) != UpperCase(b[i])) return false;
  return true;
}

}  // namespace

std::span<const CatalogueRow> CatalogueRows() { return Rows; }

const CatalogueRow* RowOf(char job, FileRole role) {
  for (const CatalogueRow& row : Rows)
    if (row.Job == job && row.Role == role) return &row;
  return nullptr;
}

const CatalogueRow* RowNamed(char job, std::string_view name) {
  for (const CatalogueRow& row : Rows)
    if (row.Job == job && SameName(row.Name, name)) return &row;
  return nullptr;
}

const CatalogueRow* LeftoverNamed(std::string_view name) {
  for (const CatalogueRow& row : Rows)
    if (row.LeftBehind != nullptr && SameName(row.Name, name)) return &row;
  return nullptr;
}

std::string_view FileNameOf(char job, FileRole role) {
  const CatalogueRow* row = RowOf(job, role);
  return row != nullptr ? row->Name : std::string_view();
}

int16_t RecordSizeOf(char job, FileRole role) {
  const CatalogueRow* row = RowOf(job, role);
  return row != nullptr ? row->RecordSize : int16_t{0};
}

int32_t CountIn(const CatalogueRow& row, std::string_view head) {
  if (row.CountWidth == RecordCountWidth) return RecordCountIn(head);
  if (row.CountWidth == ListCountWidth) return ListCountIn(head);
  return -1;
}
