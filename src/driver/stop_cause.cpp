#include "driver/stop_cause.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "run/job_settings.h"
#include "swap/refusal_words.h"
#include "run/run.h"
#include "run/run_result.h"
#include "run/screen.h"
#include "run/stop_line.h"
#include "swap/swap.h"
#include "platform/dos/dos_names.h"
#include "platform/host.h"
#include "records/record_file.h"

namespace {

// The data directory as the sysop gave it: the path parameter after its P.
std::string_view GivenDirectory() {
  const std::string_view given = View(Settings.GivenPath);
  return given.empty() ? std::string_view("the current folder") : given;
}

// A file of the data directory as the sysop would type it: the directory as
// given, a separator where it has none at its end, the name.
struct GivenFile {
  char Text[MaxPathLength + RunRecordNameBytes + 2] = {};
  std::string_view View() const { return Text; }
};
GivenFile GivenFileNamed(std::string_view name) {
  GivenFile file;
  std::string_view given = ::View(Settings.GivenPath);
  const bool backslashes = given.find('\\') != std::string_view::npos && given.find('/') == std::string_view::npos;
  const bool ends = given.empty() || given.back() == '/' || given.back() == '\\' || given.back() == ':';
  std::snprintf(file.Text, sizeof file.Text, "%.*s%s%.*s", static_cast<int>(given.size()), given.data(),
                ends ? "" : backslashes ? "\\" : "/", static_cast<int>(name.size()), name.data());
  return file;
}

// Whether the heal of this run changed a file before the stop.
bool HealChangedFiles(HealOutcome outcome) {
  switch (outcome) {
    case HealOutcome::TornRecord:
    case HealOutcome::Forward:
    case HealOutcome::Back:
    case HealOutcome::StoppedPartWay:
    case HealOutcome::OnlyCopyNoted:
    case HealOutcome::NoteDropped:
      return true;
    default:
      return false;
  }
}

// The words and key of a stop, and what it names.
struct Made {
  char Subject[MaxPathLength + RunRecordNameBytes + 2] = {};
  char Words[480] = {};
  std::string_view Key;
};

void Name(Made& made, std::string_view subject) {
  std::snprintf(made.Subject, sizeof made.Subject, "%.*s", static_cast<int>(subject.size()), subject.data());
}

void Say(Made& made, std::string_view subject, const char* words, std::string_view key) {
  Name(made, subject);
  std::snprintf(made.Words, sizeof made.Words, "%s", words);
  made.Key = key;
}

// The drive letter the data directory starts with, in capitals; 0 for none.
char DataPathDrive() {
  const std::string_view path = View(Settings.DataPath);
  if (!StartsWithDrive(path)) return 0;
  return path[0] >= 'a' && path[0] <= 'z' ? static_cast<char>(path[0] - 'a' + 'A') : path[0];
}

// True when the data directory starts with a drive whose folder (the one
// its KESTRUM_DRIVE_ variable names) cannot be found.
bool DriveFolderMissing() {
  const char drive = DataPathDrive();
  if (drive == 0) return false;
  const char root[2] = {drive, ':'};
  HostDirectoryInfo info;
  return IsMissingCode(HostListDirectory(std::string_view(root, 2), info, nullptr, nullptr));
}

// The data directory cannot be listed: it is not there, its drive is not
// mapped, or the account may not read it.
void WhyOfDirectory(Made& made, int code) {
  switch (code) {
    case CodePathNotFound:
    case CodeFileNotFound:
      if (DriveFolderMissing()) {
        const char drive = DataPathDrive();
        Name(made, GivenDirectory());
        std::snprintf(made.Words, sizeof made.Words,
                      "is on drive %c:, and the folder that KESTRUM_DRIVE_%c names is not there (is the path right?)",
                      drive, drive);
        made.Key = "drive-folder-missing";
        return;
      }
      return Say(made, GivenDirectory(), "is not there (is the path right?)", "folder-missing");
    case CodeInvalidDrive: {
      const char drive = DataPathDrive();
      if (drive == 0)
        return Say(made, GivenDirectory(), "names a drive that no KESTRUM_DRIVE_ variable maps (is the path right?)",
                   "drive-unmapped");
      Name(made, GivenDirectory());
      std::snprintf(made.Words, sizeof made.Words,
                    "is on drive %c:, which no KESTRUM_DRIVE_%c variable maps (set it to the folder that stands for %c:)",
                    drive, drive, drive);
      made.Key = "drive-unmapped";
      return;
    }
    case CodeAccessDenied: {
      HostFileIdentity folder;
      const HostUser running = HostRunningUser();
      Name(made, GivenDirectory());
      if (HostIdentityOf(DataDirectory(), folder) == 0)
        std::snprintf(made.Words, sizeof made.Words, "could not be read by user %s: it belongs to user %s, mode %04o",
                      running.User.Name, folder.Owner.Name, static_cast<unsigned>(folder.Mode & 07777u));
      else
        std::snprintf(made.Words, sizeof made.Words, "could not be read by user %s (or it is a name in two spellings)",
                      running.User.Name);
      made.Key = "not-permitted";
      return;
    }
    default:
      Name(made, GivenDirectory());
      std::snprintf(made.Words, sizeof made.Words, "could not be read (the host gave error %d)", code);
      made.Key = "folder-unreadable";
      return;
  }
}

// An old file of the job's set whose open failed with the code the run
// stopped on (or with a missing file's code where the run went on to its
// 103); -1 for none.
int FailedOldFile(const SetSwap& swap, int code) {
  for (int i = 0; swap.Set != nullptr && i < swap.Set->Count; ++i) {
    const int16_t open = swap.Old[i].OpenCode;
    if (open == 0) continue;
    if (open == code || (code == CodeFileNotOpen && IsMissingCode(open)) ||
        (code == CodeFileNotFound && IsMissingCode(open)))
      return i;
  }
  return -1;
}

std::string_view FoundName(const SetSwap& swap, int i) {
  const std::string_view found = NameOf(swap.FoundNames[i]);
  return found.empty() ? swap.Set->Members[i].LiveName : found;
}

void WhyOfOldFile(Made& made, const SetSwap& swap, int i) {
  const std::string_view name = FoundName(swap, i);
  const int16_t code = swap.Old[i].OpenCode;
  Name(made, GivenFileNamed(name).View());
  if (IsMissingCode(code)) {
    std::snprintf(made.Words, sizeof made.Words, "is not there (is the path right?)");
    made.Key = "file-missing";
  } else if (code == CodeAccessDenied) {
    RefusalWords refusal;
    WordsForRefusal(View(DataFileName(name)), refusal);
    std::snprintf(made.Words, sizeof made.Words, "could not be opened for reading and writing: it %s", refusal.Words);
    made.Key = refusal.Key;
  } else if (code == CodeTooManyOpenFiles) {
    std::snprintf(made.Words, sizeof made.Words, "could not be opened: too many files are open (the limit of open files)");
    made.Key = "too-many-open-files";
  } else {
    std::snprintf(made.Words, sizeof made.Words, "could not be opened (the host gave error %d)", code);
    made.Key = "open-failed";
  }
}

// A damaged file: the job's file where its set has one, else the directory
// that holds the job's files.
void WhyOfDamage(Made& made, const char* words, std::string_view key) {
  const SetSwap* swap = ThisRun().Swap;
  if (swap != nullptr && swap->Set != nullptr && swap->Set->Count == 1) {
    Name(made, GivenFileNamed(FoundName(*swap, 0)).View());
    std::snprintf(made.Words, sizeof made.Words, "%s", words);
  } else {
    Name(made, GivenDirectory());
    std::snprintf(made.Words, sizeof made.Words, "holds a file that %s", words);
  }
  made.Key = key;
}

void WhyOfCode(Made& made, int code) {
  switch (code) {
    case CodeAccessDenied: {
      // The old files opened: what the directory refused is a new name in it.
      RefusalWords refusal;
      WordsForRefusal(DataDirectory(), refusal);
      Name(made, GivenDirectory());
      std::snprintf(made.Words, sizeof made.Words, "%s", refusal.Words);
      made.Key = refusal.Key;
      return;
    }
    case CodeDiskFull:
      return Say(made, GivenDirectory(), "has no room for the new files (disk full, quota or file-size limit)",
                 "disk-full");
    case CodeReadPastEnd:
      return WhyOfDamage(made, "ends before a record its count or an index names (is it damaged?)", "short-file");
    case CodeBadCount:
      return WhyOfDamage(made, "holds a record count that is no number from 0 to 32767 (is it damaged?)",
                         "bad-count");
    case CodeMonthOutOfRange:
      return WhyOfDamage(made, "holds a date whose month is 14 or more (is it damaged?)", "bad-date");
    case CodeFileNotOpen:
      return WhyOfDamage(made, "could not be opened", "file-not-open");
    case CodeFileNotFound:
    case CodePathNotFound:
      return Say(made, GivenDirectory(), "lacks a file or folder the job reads (is the path right?)", "file-missing");
    case CodeInvalidDrive:
      return Say(made, GivenDirectory(), "names a drive that no KESTRUM_DRIVE_ variable maps", "drive-unmapped");
    case CodeTooManyOpenFiles:
      return Say(made, "", "Too many files are open (the limit of open files)", "too-many-open-files");
    case CodeOutOfMemory:
      return Say(made, "", "Out of memory", "out-of-memory");
    case CodeWriteFault:
      return Say(made, GivenDirectory(), "is on a disk that failed a write (an I/O error)", "write-fault");
    case CodeReadFault:
      return Say(made, GivenDirectory(), "is on a disk that failed a read (an I/O error)", "read-fault");
    case CodeNotSameDevice:
      return Say(made, GivenDirectory(), "holds a name on another file system", "not-same-device");
    default:
      Name(made, GivenDirectory());
      std::snprintf(made.Words, sizeof made.Words, "is on a host that failed a call (error %d)", code);
      made.Key = "host-failure";
      return;
  }
}

}  // namespace

namespace {

// The directory's entries are read (a look without a visitor may only
// describe it), one by one, and passed over.
void PassOver(void*, std::string_view, bool) {}

void MakeAndSayWhy(const ProgramStop& stop) {
  static Made made;
  made = Made{};
  const int code = stop.ExitCode;
  HostDirectoryInfo info;
  if (code == CodeBadCount && Settings.NegativeDays != 0) {
    char days[24];
    std::snprintf(days, sizeof days, "D:%d", static_cast<int>(Settings.NegativeDays));
    Say(made, days, "is a day count below 0 (it would drop every dated record)", "negative-days");
  } else if (const int listed = HostListDirectory(View(Settings.DataPath), info, PassOver, nullptr); listed != 0) {
    WhyOfDirectory(made, listed);
  } else if (const int i = ThisRun().Swap != nullptr ? FailedOldFile(*ThisRun().Swap, code) : -1; i >= 0) {
    WhyOfOldFile(made, *ThisRun().Swap, i);
  } else {
    WhyOfCode(made, code);
  }
  // Nothing was changed unless the heal changed files first or the pack had
  // begun its swap (the next run finishes it then).
  const bool changed = HealChangedFiles(ThisRun().Result.Heal.Outcome) || ThisRun().Result.StoppedSwapping;
  if (ThisRun().Result.StoppedSwapping) {
    const size_t used = std::strlen(made.Words);
    std::snprintf(made.Words + used, sizeof made.Words - used,
                  "; the pack stopped part way through its swap: the next run (or --heal) finishes it");
  }
  // A line of its own, where a progress line was cut short by the stop.
  if (ScreenIsMidLine()) ShowOnScreen("\r\n");
  SayWhy(StopWhy{made.Subject, made.Words, changed ? StopLeaves::AsSaid : StopLeaves::NothingChanged, made.Key});
}

}  // namespace

void SayWhyOfStop(const ProgramStop& stop) {
  if (!stop.Report || ThisRun().Result.WhyLine[0] != '\0' || stop.Cause == StopCause::LockHeld) return;
  // The looks are made as the run stops: one that fails (a path too long to
  // name a file, a shortage) leaves the stop without its line, never
  // another stop in its place.
  try {
    MakeAndSayWhy(stop);
  } catch (...) {
  }
}
