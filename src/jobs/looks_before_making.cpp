#include "jobs/looks_before_making.h"

#include <cstring>

#include "jobs/job_settings.h"
#include "jobs/not_alone.h"
#include "jobs/screen.h"
#include "jobs/set_on_disk.h"
#include "platform/dos/dos_names.h"
#include "stop/run_time_error.h"

namespace {

// Each member's live name as found spelt, by the set's order.
char FoundNames[RunRecordMaxFiles][RunRecordNameBytes + 1];
const FileSet* LookedSet = nullptr;

// The set whose work files this run may have made or emptied, until its
// swap begins (CheckSpaceBeforeMaking .. PutNewFilesInPlace).
const FileSet* SetBeingMade = nullptr;

// Each old file's first look, by the set's order.
HostFileIdentity FirstLooks[RunRecordMaxFiles];
bool FirstLookTaken[RunRecordMaxFiles] = {};

int MemberIndex(const FileSet* set, FileRole role) {
  for (int i = 0; set != nullptr && i < set->Count; ++i)
    if (set->Members[i].Role == role) return i;
  return -1;
}

struct Spelling {
  std::string_view Wanted;
  char* Found;
};

void NoteSpelling(void* context, std::string_view name, bool isDirectory) {
  auto* spelling = static_cast<Spelling*>(context);
  if (isDirectory || !SameNameIgnoringCase(name, spelling->Wanted)) return;
  std::memcpy(spelling->Found, name.data(), name.size());
  spelling->Found[name.size()] = '\0';
}

// The name as the directory spells it; the name itself when the listing
// cannot tell (the open that follows meets the same cause).
void NameCopy(char (&to)[RunRecordNameBytes + 1], std::string_view name);

void FindSpelling(std::string_view name, char (&found)[RunRecordNameBytes + 1]) {
  NameCopy(found, name);
  Spelling spelling{name, found};
  HostDirectoryInfo info;
  static_cast<void>(HostListDirectory(DataDirectory(), info, NoteSpelling, &spelling));
}

void NameCopy(char (&to)[RunRecordNameBytes + 1], std::string_view name) {
  std::memset(to, 0, sizeof to);
  std::memcpy(to, name.data(), name.size());
}

// A leftover work file beside its live file is reused by the pack only
// when its owner is trusted; another's goes, and the pack makes it anew (5,
// naming it, where it cannot be removed).
void RemoveAnUntrustedLeftover(std::string_view workName, std::string_view liveName) {
  HostFileIdentity work;
  HostFileIdentity live;
  if (!IdentityAt(workName, work) || !IdentityAt(liveName, live)) return;
  if (TrustedFile(work, std::span<const HostFileIdentity>(&live, 1), HostRunningUser(), Holds::Data)) return;
  const int16_t pending = PendingIoError;
  PendingIoError = 0;
  DeleteDataFile(View(DataFileName(workName)));
  const bool removed = PendingIoError == 0;
  PendingIoError = pending;
  if (!removed) StopUntrustedFile(workName, work.Owner);
}

}  // namespace

void LookBeforeMaking(char job) {
  const FileSet* set = FileSetOfJob(job);
  LookedSet = set;
  SetBeingMade = nullptr;
  for (bool& taken : FirstLookTaken) taken = false;
  for (int i = 0; i < set->Count; ++i) {
    const SetMember& member = set->Members[i];
    const int16_t live = LookAtName(member.LiveName);
    const int16_t work = LookAtName(member.WorkName);
    if (live != 0 && !IsMissingCode(live)) RunTimeError(live);
    if (work != 0 && !IsMissingCode(work)) RunTimeError(work);
    if (live == 0) FindSpelling(member.LiveName, FoundNames[i]);
    else NameCopy(FoundNames[i], member.LiveName);
    if (work == 0 && live == 0) RemoveAnUntrustedLeftover(member.WorkName, FoundNames[i]);
    if (work == 0 && IsMissingCode(live)) {
      char workFound[RunRecordNameBytes + 1];
      FindSpelling(member.WorkName, workFound);
      Line line;
      line << NameOf(workFound) << " is there but " << member.LiveName
           << " is not: it may hold the only copy of " << member.LiveName << "; nothing was changed.";
      ShowLine(line.View());
      RunTimeError(CodeAccessDenied);
    }
  }
  // From here every work name of the set is missing or a leftover beside its
  // live file, left as it is until the space check lets the run make files.
}

void TakeFirstLookAtOldFile(FileRole role, const DataFile& old) {
  const int index = MemberIndex(LookedSet, role);
  if (index < 0 || old.Handle == NoHostHandle) return;
  if (int code = TakeFirstLook(old.Handle, FirstLooks[index]); code != 0) RunTimeError(static_cast<int16_t>(code));
  FirstLookTaken[index] = true;
}

const HostFileIdentity* FirstLookAt(const FileSet* set, int index) {
  if (set != LookedSet || !FirstLookTaken[index]) return nullptr;
  return &FirstLooks[index];
}

void CheckSpaceBeforeMaking(char job) {
  const FileSet* set = FileSetOfJob(job);
  int64_t sizes[RunRecordMaxFiles] = {};
  for (int i = 0; i < set->Count; ++i)
    if (set == LookedSet && FirstLookTaken[i]) sizes[i] = FirstLooks[i].Size;
  SpaceCheck check;
  const int64_t recordSize = set->Count > 1 ? RunRecordMaxBytes : 0;
  const std::span<const int64_t> newSizes(sizes, static_cast<size_t>(set->Count));
  if (int code = CheckSpace(DataDirectory(), newSizes, recordSize, check); code != 0)
    RunTimeError(static_cast<int16_t>(code));
  if (!check.Fits) StopNotEnoughSpace(check);
  // The last look before making: from here every work name of the set is
  // this run's to make, empty or remove.
  SetBeingMade = set;
}

void ForgetTheFilesOfTheLastRun() {
  SetBeingMade = nullptr;
  for (bool& taken : FirstLookTaken) taken = false;
}

void RemoveTheFilesThisRunMade() {
  const FileSet* set = SetBeingMade;
  SetBeingMade = nullptr;
  if (set == nullptr) return;
  const int16_t pending = PendingIoError;
  for (int i = 0; i < set->Count; ++i) {
    DeleteDataFile(View(DataFileName(set->Members[i].WorkName)));
    PendingIoError = 0;
  }
  PendingIoError = pending;
}

void HandTheWorkFilesToTheSwap() { SetBeingMade = nullptr; }

void RemoveTheWorkFilesOf(const FileSet* set) {
  SetBeingMade = set;
  RemoveTheFilesThisRunMade();
}

std::string_view LiveNameAsFound(FileRole role) {
  for (int i = 0; LookedSet != nullptr && i < LookedSet->Count; ++i)
    if (LookedSet->Members[i].Role == role) return NameOf(FoundNames[i]);
  return {};
}

bool OlderVersionsWorkFileIsThere() {
  const int16_t code = CodeOfLookAt(View(DataFileName(OlderVersionsWorkName())));
  if (code != 0 && !IsMissingCode(code)) RunTimeError(code);
  return code == 0;
}
