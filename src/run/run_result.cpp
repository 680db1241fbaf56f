#include "run/run_result.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "run/job_settings.h"
#include "platform/dos/dos_names.h"
#include "platform/host.h"
#include "records/catalogue.h"
#include "run/run.h"
#include "util/dates.h"


namespace {

// The room the report takes once the run has ended, kept from the moment
// the job is chosen: a job that finished its pack is then told in the
// report, never as a shortage after the files have changed.
constexpr size_t RoomForTheReport = 512 * 1024;
std::unique_ptr<char[]> ReportRoom;
bool KeepReportRoom = false;

void CopyName(char (&to)[RunRecordNameBytes + 1], std::string_view name) {
  std::memset(to, 0, sizeof to);
  std::memcpy(to, name.data(), std::min(name.size(), sizeof to - 1));
}

std::string_view NameOf(const FileState& state) { return std::string_view(state.Name, std::strlen(state.Name)); }

void CopyLine(char* to, size_t room, std::string_view line) {
  const size_t length = std::min(line.size(), room - 1);
  std::memcpy(to, line.data(), length);
  to[length] = '\0';
}

// ---- The data files as they stand. ----

struct Listing {
  char Job;
  char Names[RunResultMaxFiles][RunRecordNameBytes + 1];
  int Count = 0;
};

// The catalogue's row for a name of the data directory: the job's, else
// another job's, else the record of a run's; null for a file of no job.
const CatalogueRow* RowOfFile(char job, std::string_view name) {
  if (const CatalogueRow* row = RowOfAnyJobNamed(job, name); row != nullptr) return row;
  const CatalogueRow* record = LeftoverNamed(name);
  return record != nullptr && record->Role == FileRole::Record ? record : nullptr;
}

bool IsRecord(std::string_view name) {
  const CatalogueRow* row = LeftoverNamed(name);
  return row != nullptr && row->Role == FileRole::Record;
}

void AddDataFile(void* context, std::string_view name, bool isDirectory) {
  auto& listing = *static_cast<Listing*>(context);
  if (isDirectory || listing.Count == RunResultMaxFiles || RowOfFile(listing.Job, name) == nullptr) return;
  CopyName(listing.Names[listing.Count++], name);
}

// A name the directory holds in two spellings cannot be opened (5): it is
// passed over without the open.
bool HeldTwice(const Listing& listing, int index) {
  for (int i = 0; i < listing.Count; ++i)
    if (i != index && SameNameIgnoringCase(listing.Names[i], listing.Names[index])) return true;
  return false;
}

// Every data file of the directory (any job's catalogue name, and the
// record of a run), its size and the count it holds as its job reads it.
int NoteFiles(FileState (&states)[RunResultMaxFiles]) {
  static Listing listing;
  listing.Job = ThisRun().Result.Job;
  listing.Count = 0;
  HostDirectoryInfo info;
  if (HostListDirectory(View(Settings.DataPath), info, AddDataFile, &listing) != 0) return 0;
  int count = 0;
  for (int i = 0; i < listing.Count; ++i) {
    const std::string_view name(listing.Names[i]);
    FileState& state = states[count++];
    state = FileState{};
    CopyName(state.Name, name);
    HostHandle handle = NoHostHandle;
    if (HeldTwice(listing, i) || HostOpenReadOnly(View(Settings.DataPath), name, handle) != 0) {
      state.Looked = false;
      continue;
    }
    (void)HostSizeOf(handle, state.Bytes);
    // The count's columns, fewer where the file is shorter: no read asks
    // for more than the file holds, so none fails.
    if (const CatalogueRow& row = *RowOfFile(ThisRun().Result.Job, name); row.CountWidth > 0) {
      char head[16] = {};
      int32_t got = 0;
      const int32_t wanted = static_cast<int32_t>(std::min<int64_t>(row.CountWidth, state.Bytes));
      if (wanted > 0) (void)HostReadAt(handle, 0, head, wanted, got);
      state.Records = CountIn(row, std::string_view(head, static_cast<size_t>(got)));
    }
    (void)HostClose(handle);
  }
  return count;
}

// A finished run always writes these anew; the work files only count where
// they came, went or changed.
bool Rewritten(const CatalogueRow& row) {
  return row.Role == FileRole::Data || row.Role == FileRole::DataText || row.Role == FileRole::Users;
}

// A live name of a stopped run's set that the heal of this run finished.
bool HealFinished(const HealNote& heal, std::string_view name) {
  if (heal.Outcome != HealOutcome::Forward) return false;
  for (int i = 0; i < heal.Count; ++i) {
    const std::string_view live(heal.Files[i].LiveName, std::strlen(heal.Files[i].LiveName));
    if (RowOfAnyJobNamed(heal.Job, name) == RowOfAnyJobNamed(heal.Job, live)) return true;
  }
  return false;
}

// The state of the file of that name that could be looked at; null for none.
const FileState* Named(const FileState* states, int count, std::string_view name) {
  for (int i = 0; i < count; ++i)
    if (states[i].Looked && NameOf(states[i]) == name) return &states[i];
  return nullptr;
}

bool SameSides(const FileState* before, const FileState* after) {
  return before != nullptr && after != nullptr && before->Bytes == after->Bytes && before->Records == after->Records;
}

}  // namespace

CutoffDate FirstDateKept(int16_t cutoffDay) {
  FileDate first;
  if (!FirstDateFrom(cutoffDay, &first)) return CutoffDate{true, 12, 31, 99};
  return CutoffDate{false, first.Month, first.Day, first.Year};
}

void ResetTheRun(bool keepFiles, bool keepRoom) {
  ThisRun().Result = RunResult{};
  ThisRun().Swap = nullptr;
  ThisRun().Result.KeepFiles = keepFiles;
  KeepReportRoom = keepRoom;
  ReportRoom.reset();
}

void NoteTheJob(char job) {
  ThisRun().Result.Job = job;
  ThisRun().Result.Options = Settings;
  ThisRun().Result.Cutoff = FirstDateKept(Settings.CutoffDay);
  if (KeepReportRoom) ReportRoom.reset(new char[RoomForTheReport]);
}

void LetTheReportRoomGo() { ReportRoom.reset(); }

void NoteFilesBefore() {
  if (!ThisRun().Result.KeepFiles) return;
  ThisRun().Result.BeforeCount = NoteFiles(ThisRun().Result.Before);
  ThisRun().Result.FilesBeforeNoted = true;
}

void NoteFilesAfter() {
  if (!ThisRun().Result.KeepFiles) return;
  ThisRun().Result.AfterCount = NoteFiles(ThisRun().Result.After);
  ThisRun().Result.FilesNoted = true;
}

void NoteTheStop(const ProgramStop& stop) {
  ThisRun().Result.Stop = stop;
  ThisRun().Result.Stopped = stop.Report;
  CopyLine(ThisRun().Result.StopLine, sizeof ThisRun().Result.StopLine, RunTimeReportOf(stop).Line());
}

void NoteWhy(std::string_view line, std::string_view key) {
  CopyLine(ThisRun().Result.WhyLine, sizeof ThisRun().Result.WhyLine, line);
  CopyLine(ThisRun().Result.WhyKey, sizeof ThisRun().Result.WhyKey, key);
}

void NoteWhyItStops(std::string_view line) { NoteWhy(line, "library-not-mounted"); }

void NoteARefusal(int code, std::string_view line) {
  ThisRun().Result.RefusedCode = code;
  if (ThisRun().Result.KeepFiles) ThisRun().Result.RefusedLine.assign(line);
}

void NoteWriteIntoAGeneration(std::string_view name) {
  RunResult& result = ThisRun().Result;
  if (result.WrittenKeptCount >= RunResult::MostWrittenKept) return;
  CopyLine(result.WrittenKept[result.WrittenKeptCount++], sizeof result.WrittenKept[0], name);
}

void NoteGenerationPutBack(int number) { ThisRun().Result.GenerationPutBack = number; }

void NoteGenerationKept(int number) { ThisRun().Result.GenerationKept = number; }

void NoteDecision(PackReason reason) {
  ++ThisRun().Result.Examined;
  ++ThisRun().Result.ByReason[static_cast<int>(reason)];
}

int FilesChanged(const RunResult& run, FileChanged* files, bool withRecord) {
  if (!run.FilesBeforeNoted) return 0;  // the run stopped before it could change a file
  const bool finished = run.ExitCode == 0 && !run.Stopped;
  std::string_view names[2 * RunResultMaxFiles];
  int count = 0;
  for (int i = 0; i < run.AfterCount; ++i)
    if (run.After[i].Looked) names[count++] = NameOf(run.After[i]);
  for (int i = 0; i < run.BeforeCount; ++i)
    if (run.Before[i].Looked && Named(run.After, run.AfterCount, NameOf(run.Before[i])) == nullptr)
      names[count++] = NameOf(run.Before[i]);
  std::sort(names, names + count);
  int listed = 0;
  for (int i = 0; i < count && listed < RunResultMaxFiles; ++i) {
    if (!withRecord && IsRecord(names[i])) continue;
    const FileState* before = Named(run.Before, run.BeforeCount, names[i]);
    const FileState* after = Named(run.After, run.AfterCount, names[i]);
    const CatalogueRow* row = RowNamed(run.Job, names[i]);
    const bool written = finished && row != nullptr && Rewritten(*row);
    if (SameSides(before, after) && !written && !HealFinished(run.Heal, names[i])) continue;
    files[listed++] = FileChanged{names[i], before, after};
  }
  return listed;
}
