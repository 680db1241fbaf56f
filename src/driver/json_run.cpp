#include "driver/json_run.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/json_report.h"
#include "driver/program.h"
#include "jobs/heal.h"
#include "jobs/job_settings.h"
#include "platform/host.h"
#include "records/catalogue.h"
#include "records/record_file.h"
#include "records/user_record.h"
#include "util/text.h"

namespace {

constexpr std::string_view ProgramName = "kestrum";

// A finished run always writes these anew; the work files only count where
// they came, went or changed.
bool Rewritten(const CatalogueRow& row) {
  return row.Role == FileRole::Data || row.Role == FileRole::DataText || row.Role == FileRole::Users;
}

struct FileState {
  std::string Name;  // as the directory spells it
  int64_t Bytes = 0;
  int32_t Records = -1;
};

struct Listing {
  JobChoice Job;
  std::vector<std::string> Names;
};

void AddJobFile(void* context, std::string_view name, bool isDirectory) {
  auto& listing = *static_cast<Listing*>(context);
  if (!isDirectory && RowOfAnyJobNamed(JobLetter(listing.Job), name) != nullptr) listing.Names.emplace_back(name);
}

// The job's files in the data directory as they are now; reads only.
std::vector<FileState> JobFileStates(JobChoice job) {
  std::vector<FileState> states;
  Listing listing{job, {}};
  HostDirectoryInfo info;
  if (HostListDirectory(View(Settings.DataPath), info, AddJobFile, &listing) != 0) return states;
  for (const std::string& name : listing.Names) {
    HostHandle handle = NoHostHandle;
    if (HostOpenReadOnly(View(Settings.DataPath), name, handle) != 0) continue;
    FileState state{name, 0, -1};
    (void)HostSizeOf(handle, state.Bytes);
    if (const CatalogueRow& row = *RowOfAnyJobNamed(JobLetter(job), name); row.CountWidth > 0) {
      char head[16] = {};
      int32_t got = 0;
      (void)HostReadAt(handle, 0, head, row.CountWidth, got);
      state.Records = CountIn(row, std::string_view(head, static_cast<size_t>(got)));
    }
    (void)HostClose(handle);
    states.push_back(state);
  }
  return states;
}

// The last-read number of every user, in record order (M's pack moves them).
std::vector<int32_t> LastReadNumbers() {
  std::vector<int32_t> numbers;
  const CatalogueRow& row = *RowOf(JobLetter(JobChoice::Messages), FileRole::Users);
  Listing listing{JobChoice::Messages, {}};
  HostDirectoryInfo info;
  if (HostListDirectory(View(Settings.DataPath), info, AddJobFile, &listing) != 0) return numbers;
  for (const std::string& name : listing.Names) {
    HostHandle handle = NoHostHandle;
    if (RowNamed(row.Job, name) != &row || HostOpenReadOnly(View(Settings.DataPath), name, handle) != 0) continue;
    char head[16] = {};
    int32_t got = 0;
    (void)HostReadAt(handle, 0, head, row.CountWidth, got);
    const int32_t users = CountIn(row, std::string_view(head, static_cast<size_t>(got)));
    const int32_t size = row.RecordSize;
    constexpr int32_t Batch = 256;
    static char records[Batch * 256];
    RecordImage image;
    for (int32_t first = 1; first <= users; first += Batch) {
      const int32_t wanted = users - first + 1 < Batch ? users - first + 1 : Batch;
      (void)HostReadAt(handle, int64_t{first} * size, records, wanted * size, got);
      for (int32_t i = 0; i < wanted && (i + 1) * size <= got; ++i) {
        ClearImage(image);
        std::memcpy(image.Bytes, records + i * size, static_cast<size_t>(size));
        numbers.push_back(LastReadOf(image));
      }
    }
    (void)HostClose(handle);
    break;
  }
  return numbers;
}

// ---- What the job decided, record by record. ----
struct Decisions {
  int32_t Examined = 0;
  int32_t ByReason[PackReasonCount] = {};
};

Decisions Decided;

void Count(PackReason reason) {
  ++Decided.Examined;
  ++Decided.ByReason[static_cast<int>(reason)];
}
void UserDecided(void*, int32_t, PackReason reason, const UserImage&) { Count(reason); }
void MessageDecided(void*, int32_t, PackReason reason, const MessageHeader&) { Count(reason); }
void EntryDecided(void*, int32_t, PackReason reason, std::string_view) { Count(reason); }
void ListEntryDecided(void*, int32_t, PackReason reason, const Text&) { Count(reason); }

constexpr PackReport DecisionCounter{nullptr, UserDecided, MessageDecided, EntryDecided, ListEntryDecided};

// The room the document takes once the job is done, kept from before the
// job begins: a job that finished its pack is then told in the document,
// never as a shortage after the files have changed.
constexpr size_t RoomForTheDocument = 512 * 1024;

struct Watch {
  JobSettings Options;
  std::vector<FileState> Before;
  std::vector<int32_t> LastReadBefore;
  std::unique_ptr<char[]> Room;
};

// Once the job is chosen: the files as they are, and the counter in place.
void BeforeJob(void* context, JobChoice job) {
  auto& watch = *static_cast<Watch*>(context);
  watch.Options = Settings;
  watch.Before = JobFileStates(job);
  if (job == JobChoice::Messages) watch.LastReadBefore = LastReadNumbers();
  watch.Room.reset(new char[RoomForTheDocument]);
  Decided = Decisions{};
  ActivePackReport = &DecisionCounter;
}

// A live name of a stopped run's set that the heal of this run gave the
// packed file.
bool HealRewrote(const std::string& name) {
  if (LastHeal.Outcome != HealOutcome::Forward) return false;
  for (int i = 0; i < LastHeal.Count; ++i)
    if (RowOfAnyJobNamed(LastHeal.Job, name) == RowOfAnyJobNamed(LastHeal.Job, LastHeal.Files[i].LiveName)) return true;
  return false;
}

const FileState* Named(const std::vector<FileState>& states, const std::string& name) {
  for (const FileState& state : states)
    if (state.Name == name) return &state;
  return nullptr;
}

// The files a finished job changed: each file it writes anew, and each of
// its files (or, after a heal, the healed job's) that came, went or changed
// in size or count.
JsonObject ChangedFiles(JobChoice job, const std::vector<FileState>& before, const std::vector<FileState>& after) {
  std::vector<std::string> names;
  for (const FileState& state : after) names.push_back(state.Name);
  for (const FileState& state : before)
    if (Named(after, state.Name) == nullptr) names.push_back(state.Name);
  std::sort(names.begin(), names.end());
  JsonObject files = JsonObject::array();
  for (const std::string& name : names) {
    const FileState* old = Named(before, name);
    const FileState* now = Named(after, name);
    const bool same = old != nullptr && now != nullptr && old->Bytes == now->Bytes && old->Records == now->Records;
    const CatalogueRow* row = RowNamed(JobLetter(job), name);
    if (same && (row == nullptr || !Rewritten(*row)) && !HealRewrote(name)) continue;
    FileSides sides;
    sides.Name = name;
    if (old != nullptr) {
      sides.Before = true;
      sides.BytesBefore = old->Bytes;
      sides.RecordsBefore = old->Records;
    }
    if (now != nullptr) {
      sides.After = true;
      sides.BytesAfter = now->Bytes;
      sides.RecordsAfter = now->Records;
    }
    files.push_back(FileObject(sides));
  }
  return files;
}

int32_t UsersMoved(const std::vector<int32_t>& before, const std::vector<int32_t>& after) {
  int32_t moved = 0;
  for (size_t i = 0; i < before.size() && i < after.size(); ++i)
    if (before[i] != after[i]) ++moved;
  return moved;
}

JsonObject JobObject(const RunOutcome& outcome, const Watch& watch) {
  JsonObject job = JobHead(outcome.Job, watch.Options, LastHeal);
  const bool finished = outcome.ExitCode == 0 && !outcome.Stopped;
  job["files"] = finished ? ChangedFiles(outcome.Job, watch.Before, JobFileStates(outcome.Job)) : JsonObject();
  job["records"] = finished ? RecordsObject(Decided.Examined, Decided.ByReason) : JsonObject();
  job["last_read_moved"] = finished && outcome.Job == JobChoice::Messages
                               ? JsonObject(UsersMoved(watch.LastReadBefore, LastReadNumbers()))
                               : JsonObject();
  job["exit_code"] = outcome.ExitCode;
  job["error"] = outcome.Stopped ? ErrorObject(outcome.ExitCode, RunTimeReportLine(outcome.Stop)) : JsonObject();
  return job;
}

// The data directory as the host names it, or as given.
std::string DataDirectoryText(bool look) {
  HostDirectoryInfo info;
  if (look && HostListDirectory(View(Settings.DataPath), info, nullptr, nullptr) == 0) return info.HostPath;
  return std::string(View(Settings.DataPath));
}

// The screen is held back: nothing but the document goes to standard output.
void HoldBack(std::string_view) {}

}  // namespace

int RunWithJsonReport(const DashWords& words) {
  const auto start = std::chrono::steady_clock::now();
  const HostServices& previous = ActiveHostServices();
  static HostServices quiet;
  quiet = previous;
  quiet.ConsoleWrite = HoldBack;
  UseHostServices(quiet);

  // A document that cannot be made for want of memory leaves the screen as
  // it was found: the program entry then says 8 in the plain line.
  struct ScreenBack {
    const HostServices& Previous;
    ~ScreenBack() {
      ActivePackReport = nullptr;
      UseHostServices(Previous);
    }
  } screenBack{previous};

  Watch watch;
  RunOutcome outcome;
  const int exitCode = RunCommandLine(words, outcome, BeforeJob, &watch);
  watch.Room.reset();
  ActivePackReport = nullptr;
  // Out of memory before a job was chosen, or the stop of the heal alone
  // (--heal): a stop outside any job.
  if (outcome.Stopped && outcome.Job == JobChoice::Usage) {
    outcome.RefusedCode = outcome.ExitCode;
    outcome.RefusedLine = RunTimeReportLine(outcome.Stop);
  }
  // A directory held by another run (or whose entries cannot be read) is a
  // stop outside the job; one that cannot be looked at is the job's own
  // (an ambiguous name), as the dry run tells it.
  HostDirectoryInfo info;
  if (outcome.LockRefused && HostListDirectory(View(Settings.DataPath), info, nullptr, nullptr) == 0) {
    outcome.RefusedCode = outcome.ExitCode;
    outcome.RefusedLine = RunTimeReportLine(outcome.Stop);
    outcome.Job = JobChoice::Usage;
  }

  JsonObject document = DocumentHead(ProgramName, DataDirectoryText(outcome.RefusedCode != CodeRefusedCommandLine),
                                     outcome.Usage);
  if (outcome.RefusedCode != 0) document["error"] = ErrorObject(outcome.RefusedCode, outcome.RefusedLine);
  if (outcome.RefusedCode != 0 && outcome.Holder) document["error"]["held_by"] = HolderObject(*outcome.Holder);
  document["exit_code"] = exitCode;
  document["seconds"] = 0.0;
  document["jobs"] = JsonObject::array();
  if (outcome.Job != JobChoice::Usage) document["jobs"].push_back(JobObject(outcome, watch));
  // The heal alone (--heal): what it did; its stop, a stop outside any job, is the document's error.
  if (outcome.Healed) document["healed"] = HealedObject(LastHeal);
  HostCloseAll();
  UseHostServices(previous);
  document["seconds"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  (void)WriteJsonDocument(document, ProgramName);
  return exitCode;
}
