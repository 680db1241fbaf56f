#include "jobs/set_on_disk.h"

#include <cstring>

#include "jobs/job_settings.h"
#include "stop/run_time_error.h"

std::string_view NameOf(const char* name) { return std::string_view(name, std::strlen(name)); }

void Check() { CheckIo(); }

// --- The record on disk ---

// The record holds names and checksums only: it is made with the access of
// the set's first old file (model, open), so that a run as the BBS's account
// after a stop of root's can read it, and it never gives anyone more than
// that file does.
void WriteRecord(const RunRecord& record, const DataFile& model) {
  uint8_t bytes[RunRecordMaxBytes];
  const int count = EncodeRunRecord(record, bytes);
  const PathName name = DataFileName(RunRecordName());
  DataFile file;
  CreateDataFile(file, View(name), model);
  Check();
  WriteDataBytes(file, bytes, count);
  Check();
  FlushDataFile(file);
  Check();
  CloseDataFile(file);
  Check();
  FlushDataDirectory(View(name));
  Check();
}

void RemoveRecord() {
  const PathName name = DataFileName(RunRecordName());
  DeleteDataFile(View(name));
  Check();
  FlushDataDirectory(View(name));
  Check();
}

void FlushTheDirectory() {
  FlushDataDirectory(View(DataFileName(RunRecordName())));
  Check();
}

// --- Names of the data directory ---

// The data directory as the host lists it: DataPath without its last ""
// (kept for a root).
std::string_view DataDirectory() {
  std::string_view path = View(Settings.DataPath);
  const bool root = path.size() == 1 || (path.size() == 3 && path[1] == ':');
  if (!path.empty() && !root && (path.back() == '\\' || path.back() == '/')) path.remove_suffix(1);
  return path;
}

int16_t LookAtName(std::string_view name) { return CodeOfLookAt(View(DataFileName(name))); }

bool IdentityAt(std::string_view name, HostFileIdentity& identity) {
  const int code = HostIdentityOf(View(DataFileName(name)), identity);
  if (IsMissingCode(code)) return false;
  if (code != 0) RunTimeError(static_cast<int16_t>(code));
  return true;
}
