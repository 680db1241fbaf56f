/*
 * Decides whether a failed open only found missing a name that every run looks for: the
 * stopped-run record, the older-versions work name, or a catalogue name whose role is New, NewText
 * or NewUsers. Only the part after the last separator or drive colon is compared, and only the
 * path's side is upper-cased.
 */
#include "check/routine_looks.h"

#include "records/catalogue.h"
#include "records/record_file.h"
#include "records/run_record.h"

namespace {

// Only name is upper-cased, so known must already be upper-case to match.
bool SameUpper(std::string_view name, std::string_view known) {
  if (name.size() != known.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != known[i]) return false;
  }
  return true;
}

}  // namespace

bool IsRoutineLook(std::string_view operation, std::string_view path, int code) {
  if (operation != "open" || !IsMissingCode(code)) return false;
  const size_t cut = path.find_last_of("\\/:");
  const std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  if (SameUpper(name, RunRecordName()) || SameUpper(name, OlderVersionsWorkName())) return true;
  // The work names a pack looks at before it makes anything.
  for (const CatalogueRow& row : CatalogueRows()) {
    const bool work = row.Role == FileRole::New || row.Role == FileRole::NewText || row.Role == FileRole::NewUsers;
    if (work && SameUpper(name, row.Name)) return true;
  }
  return false;
}
