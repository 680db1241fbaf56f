/*
 * Builds the one-line run log and decides where a log path may not point. KeepTheRunLog stores the
 * path in the file-scope Log state. WriteTheRunLog then has FormatRunLogLine build the line from
 * ThisRun().Result with LineMaker and appends it once. A failed append is kept as text in Log and
 * shown on the screen. LineMaker drops every byte past its room, so a long line is cut short
 * rather than overrunning. LogInTheGenerationsFolder and LogNamesADataSetFile compare folder
 * identities from HostListDirectory, so another spelling of the same folder still matches.
 */
#include "driver/run_log.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "driver/json_report.h"
#include "driver/exit_codes.h"
#include "run/job_settings.h"
#include "swap/generations.h"
#include "jobs/job_table.h"
#include "run/run.h"
#include "run/run_result.h"
#include "run/screen.h"
#include "swap/swap.h"
#include "platform/dos/dos_names.h"
#include "platform/host.h"
#include "records/catalogue.h"

namespace {

// The folder the kept generations of a pack's files go in, in the data
// directory: no log may take its name either.

constexpr int FailureBytes = 600;

// Written and a non-empty Failure each stop any further write for this run. Path is only a view,
// so its characters must outlive the run.
struct LogState {
  std::string_view Path;
  bool Asked = false;
  bool Written = false;
  char Failure[FailureBytes] = {};
};
// KeepTheRunLog replaces all of this state.
LogState Log;

// The line as it is made: bytes past the end are dropped.
struct LineMaker {
  char* Chars;
  int Room;
  int Length = 0;
  void Put(char c) {
    if (Length < Room) Chars[Length++] = c;
  }
  void Text(std::string_view text) {
    for (char c : text) Put(c);
  }
  void Number(long long value) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%lld", value);
    Text(digits);
  }
  // QuoteLogValue gets only the room left and returns at most that many bytes, so Length never
  // passes Room; with no room left it adds nothing.
  void Value(std::string_view value) { Length += QuoteLogValue(value, Chars + Length, Room - Length); }
  // " key=value"
  void Field(std::string_view key, std::string_view value) {
    Put(' ');
    Text(key);
    Put('=');
    Value(value);
  }
  void Field(std::string_view key, long long value) {
    Put(' ');
    Text(key);
    Put('=');
    Number(value);
  }
};

// The high nibble comes first: byte 0x1B gives digits 1 and 11, written as \x1B.
void PutHex(LineMaker& out, unsigned char byte) {
  static const char Digits[] = "0123456789ABCDEF";
  out.Put('\\');
  out.Put('x');
  out.Put(Digits[byte >> 4]);
  out.Put(Digits[byte & 15]);
}

bool Printable(unsigned char byte) { return byte >= 0x20 && byte < 0x7F; }

// The sign is taken apart from the magnitude, so an offset of -90 minutes prints as -01:30 rather
// than -1:-30.
void PutTime(LineMaker& out) {
  const HostDate now = HostToday();
  const int offset = now.OffsetMinutes < 0 ? -now.OffsetMinutes : now.OffsetMinutes;
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", now.Year, now.Month, now.Day, now.Hour,
                now.Minute, now.Second, now.OffsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60);
  out.Text(text);
}

// An unknown or zero job letter finds no row and prints no options. A day count prints its number.
// Every other option reads its flag through the member pointer and prints true/false, or the word
// pair indexed by the flag when the option has words.
void PutOptions(LineMaker& out, const RunResult& run) {
  const JobRow* row = RowOfJob(static_cast<JobChoice>(run.Job));
  if (row == nullptr) return;
  for (const JobOption& option : row->Options) {
    if (option.Kind == OptionKind::DayCount) {
      out.Field(option.JsonName, DaysKept(run.Options));
      continue;
    }
    const bool on = run.Options.*option.Flag;
    if (option.JsonWords[0].empty())
      out.Field(option.JsonName, on ? "true" : "false");
    else
      out.Field(option.JsonName, option.JsonWords[on ? 1 : 0]);
  }
  // The words that bear on the dated jobs, where given.
  if (run.Options.ExpireAll) out.Field("expire_all", "true");
  if (run.Options.MaxMessages > 0) out.Field("max_messages", run.Options.MaxMessages);
}

// The job's file and its records by reason: a finished job's.
void PutRecords(LineMaker& out, const RunResult& run, const SetSwap* swap, int exitCode) {
  // Records are written only for a finished job: exit 0, no stop, and a known set.
  if (exitCode != 0 || run.Stopped || swap == nullptr || swap->Set == nullptr) return;
  const std::string_view found = NameOf(swap->FoundNames[0]);
  // The name found on disk wins; when none was found, the first member's live name is used.
  out.Field("file", found.empty() ? swap->Set->Members[0].LiveName : found);
  out.Field("examined", run.Examined);
  for (int reason = 0; reason < PackReasonCount; ++reason) out.Field(ReasonNames[reason].Key, run.ByReason[reason]);
  // M: the users whose last-read number the pack moved (its user file).
  if (run.Job == 'M' && run.LastReadMoved >= 0) out.Field("last_read_moved", run.LastReadMoved);
  if (run.ReplacedNothing) out.Field("replaced", "nothing");
}

// --undo: the word, and the generation put back once it was taken up.
void PutUndo(LineMaker& out, const RunResult& run) {
  out.Field("undo", "true");
  if (run.GenerationPutBack > 0) out.Field("put_back", GenerationFolderShown(run.Job, run.GenerationPutBack));
}

const char* HealWord(HealOutcome outcome) {
  switch (outcome) {
    case HealOutcome::NoRecord: return "none";
    case HealOutcome::TornRecord: return "torn-record-removed";
    case HealOutcome::Forward: return "finished";
    case HealOutcome::Back: return "undone";
    case HealOutcome::Stopped: return "stopped";
    case HealOutcome::UnknownFormat: return "unknown-record";
    case HealOutcome::KeptTorn: return "torn-record-kept";
    case HealOutcome::StoppedPartWay: return "stopped-part-way";
    case HealOutcome::OnlyCopyNoted: return "only-copy-noted";
    case HealOutcome::NoteKept: return "only-copy-kept";
    case HealOutcome::NoteDropped: return "only-copy-note-removed";
  }
  return "none";
}

void PutHeal(LineMaker& out, const HealNote& heal) {
  if (heal.Outcome == HealOutcome::NoRecord) return;
  out.Field("heal", HealWord(heal.Outcome));
  if (heal.Job != 0) out.Field("heal_job", std::string_view(&heal.Job, 1));
}

// Why the log could not be written, in words.
const char* FailureWords(int code) {
  switch (code) {
    case CodeFileNotFound:
    case CodePathNotFound: return "its folder is not there";
    case CodeAccessDenied: return "it is a link, a folder, a FIFO or a device, or the account may not write it";
    case CodeDiskFull: return "the disk is full";
    case CodeTooManyOpenFiles: return "too many files are open";
    default: return "the host failed the write";
  }
}

void SayTheFailure(int code) {
  // One byte is held back for the terminating NUL written after the text.
  LineMaker out{Log.Failure, FailureBytes - 1};
  out.Text("The log ");
  // Any byte of the path outside printable ASCII is written as \xNN, so a strange path cannot
  // garble the screen line.
  for (char c : Log.Path) {
    if (Printable(static_cast<unsigned char>(c)))
      out.Put(c);
    else
      PutHex(out, static_cast<unsigned char>(c));
  }
  out.Text(" could not be written (");
  out.Text(FailureWords(code));
  out.Text("): the run went on without it");
  Log.Failure[out.Length] = '\0';
  ShowOnScreen(std::string_view(Log.Failure, static_cast<size_t>(out.Length)));
  ShowOnScreen("\r\n");
}

// The last component of a path and the folder before it ("" for none).
void SplitPath(std::string_view path, std::string_view& folder, std::string_view& name) {
  // "a/b/c.log" gives folder "a/b" and name "c.log". "/log" gives folder "/". A bare "run.log"
  // gives an empty folder.
  const size_t last = path.find_last_of("/\\");
  if (last == std::string_view::npos) {
    folder = {};
    name = path;
    return;
  }
  folder = last == 0 ? path.substr(0, 1) : path.substr(0, last);
  name = path.substr(last + 1);
}

// Matches case-insensitively against the generations folder and every catalogue row's name.
bool IsADataSetName(std::string_view name) {
  if (SameNameIgnoringCase(name, GenerationsFolderName)) return true;
  for (const CatalogueRow& row : CatalogueRows())
    if (SameNameIgnoringCase(name, row.Name)) return true;
  return false;
}

}  // namespace

void KeepTheRunLog(std::string_view path) {
  // The reset clears Written and Failure, so a newly kept path gets its own single try.
  Log = LogState{};
  Log.Path = path;
  Log.Asked = !path.empty();
}

bool RunLogAsked() { return Log.Asked; }
bool RunLogWritten() { return Log.Written; }
std::string_view RunLogFailure() { return Log.Failure; }

int QuoteLogValue(std::string_view value, char* out, int room) {
  LineMaker made{out, room};
  // An empty value is quoted so that it shows as "". For example, a b becomes "a b" and a"b
  // becomes "a\"b".
  bool quoted = value.empty();
  for (char c : value) quoted = quoted || c == ' ' || c == '"' || c == '\\' || c == '=';
  if (quoted) made.Put('"');
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (!Printable(byte)) {
      PutHex(made, byte);
      continue;
    }
    if (c == '"' || c == '\\') made.Put('\\');
    made.Put(c);
  }
  if (quoted) made.Put('"');
  return made.Length;
}

int FormatRunLogLine(int exitCode, char (&line)[RunLogLineBytes]) {
  const RunResult& run = ThisRun().Result;
  // The room stops one short of the array, so WriteTheRunLog can put the LF at line[length] inside
  // the buffer.
  LineMaker out{line, RunLogLineBytes - 1};  // room for the LF
  PutTime(out);
  out.Field("program", "kestrum");
  out.Field("data_directory", View(Settings.GivenPath));
  // With no job letter and no lone heal, the line carries no job field.
  if (run.Job != 0) {
    out.Field("job", std::string_view(&run.Job, 1));
    // An undo takes no options and decides no records: it says what it put back.
    if (run.Options.Undo) PutUndo(out, run);
    else PutOptions(out, run);
  } else if (run.HealAlone) {
    out.Field("job", "--heal");
  }
  // An undo decides no records, so it gets no file or counts.
  if (!run.Options.Undo) PutRecords(out, run, ThisRun().Swap, exitCode);
  if (run.GenerationKept > 0) out.Field("generation", GenerationFolderShown(run.Job, run.GenerationKept));
  PutHeal(out, run.Heal);
  if (run.WhyKey[0] != '\0') out.Field("cause", run.WhyKey);
  if (run.WhyLine[0] != '\0') out.Field("why", run.WhyLine);
  out.Field("exit", exitCode);
  out.Field("exit_name", ExitCodeName(exitCode));
  return out.Length;
}

void WriteTheRunLog(int exitCode) {
  // At most one append per kept path. It is skipped when no log was asked, the line is already
  // written, or a failure was already recorded.
  if (!Log.Asked || Log.Written || Log.Failure[0] != '\0') return;
  // Static, so the 4096-byte buffer is not on the stack.
  static char line[RunLogLineBytes];
  const int length = FormatRunLogLine(exitCode, line);
  line[length] = '\n';
  // The line and its LF go in a single append call.
  const int code = HostAppendToLog(Log.Path, std::string_view(line, static_cast<size_t>(length) + 1));
  if (code == 0) {
    Log.Written = true;
    return;
  }
  SayTheFailure(code);
}

namespace {

// The identities of the folder of kept generations and of the folders in
// it two deep (the sets' folders and their generations); the count.
constexpr int MostKeptFolders = 400;
// Identities past MostKeptFolders are not recorded.
struct KeptFolders {
  uint64_t Identities[MostKeptFolders] = {};
  int Count = 0;
};

struct FolderListing {
  KeptFolders* Kept;
  std::string Folder;
  bool Deeper;
};

void AddKeptFolder(KeptFolders& kept, std::string_view folder, bool deeper);

// Entries other than "." and ".." that are folders are added. Listing.Deeper decides whether the
// added folder's own subfolders are visited too.
void VisitKeptEntry(void* context, std::string_view name, bool isDirectory) {
  const auto& listing = *static_cast<FolderListing*>(context);
  if (isDirectory && name != "." && name != "..")
    AddKeptFolder(*listing.Kept, listing.Folder + "\\" + std::string(name), listing.Deeper);
}

// The top listing passes deeper=true for each set folder. Each set folder is listed with
// VisitKeptEntry and Deeper false, so its generation folders are added with no visitor, giving two
// levels. A folder whose listing fails is left out.
void AddKeptFolder(KeptFolders& kept, std::string_view folder, bool deeper) {
  HostDirectoryInfo info;
  FolderListing listing{&kept, std::string(folder), false};
  if (kept.Count >= MostKeptFolders ||
      HostListDirectory(folder, info, deeper ? VisitKeptEntry : nullptr, &listing) != 0)
    return;
  // A folder's identity is stored after those of its subfolders, because the listing visits them
  // first.
  kept.Identities[kept.Count++] = info.Identity;
}

}  // namespace

bool LogInTheGenerationsFolder(std::string_view path) {
  KeptFolders kept;
  const PathName top = DataFileName(GenerationsFolderName);
  HostDirectoryInfo info;
  FolderListing sets{&kept, std::string(View(top)), true};
  // With no listable generations folder, no log can be inside it.
  if (HostListDirectory(View(top), info, VisitKeptEntry, &sets) != 0) return false;
  kept.Identities[kept.Count++] = info.Identity;
  std::string_view folder, name;
  SplitPath(path, folder, name);
  // Every folder on the way to the log, as spelt (a link on the way is
  // taken where it leads): one that is a folder of the generations
  // refuses it.
  for (size_t end = 1; end <= folder.size(); ++end) {
    if (end < folder.size() && folder[end] != '/' && folder[end] != '\\') continue;
    if (HostListDirectory(folder.substr(0, end), info, nullptr, nullptr) != 0) continue;
    for (int i = 0; i < kept.Count; ++i)
      if (info.Identity == kept.Identities[i]) return true;
  }
  return false;
}

bool LogNamesADataSetFile(std::string_view path) {
  std::string_view folder, name;
  SplitPath(path, folder, name);
  // A name that no data-set file bears returns false without touching the disk.
  if (!IsADataSetName(name)) return false;
  HostDirectoryInfo logFolder, dataFolder;
  // If either folder cannot be listed, the result is false.
  if (HostListDirectory(View(Settings.DataPath), dataFolder, nullptr, nullptr) != 0) return false;
  if (HostListDirectory(folder, logFolder, nullptr, nullptr) != 0) return false;
  // Comparing identities lets "data" and "./data/" count as the same folder.
  return logFolder.Identity == dataFolder.Identity;
}
