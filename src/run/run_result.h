// What a run did, known once, as it happens: the job and its options, what
// the heal found and did, the records decided by reason, the last-read
// numbers moved and how the run ended, each noted where it happens (the
// jobs, the heal, the program entry); and the data files, which a reported
// run notes itself as it found them (before its heal) and as it left them
// (after its job). The reports of both programs (kestrum --json,
// kestrum-check) render it and derive nothing of their own. Held
// process-wide, as the pending file error is: one run at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "run/job_settings.h"
#include "run/pack_report.h"
#include "platform/host.h"
#include "records/run_record.h"
#include "stop/run_time_error.h"

// What a name of the set held when the heal looked.
enum class NameHolds : uint8_t { Nothing, OldContent, NewContent, BothContents, Other, Unknown };

enum class HealOutcome : uint8_t {
  NoRecord,       // nothing to do
  TornRecord,     // a record cut short or torn: removed, its work files are leftovers
  Forward,        // the stopped run was finished
  Back,           // the old files were put back
  Stopped,        // nothing changed: a person must look (5)
  UnknownFormat,  // a record of another version: nothing changed (5)
  KeptTorn,       // a torn record beside a set not all there: kept, nothing changed (5)
  StoppedPartWay, // a step of the heal failed: what each name holds is told (its code)
  OnlyCopyNoted,  // a work file whose live file is missing may be the only copy: noted in the record's place (5)
  NoteKept,       // a noted only copy is still there: nothing changed (5)
  NoteDropped,    // a noted only copy is gone (put back or removed): the note was removed
};

// What the heal of this run found and did (swap/heal.h).
struct HealNote {
  HealOutcome Outcome = HealOutcome::NoRecord;
  char Job = 0;
  int Count = 0;
  NameHolds Live[RunRecordMaxFiles] = {};
  NameHolds Work[RunRecordMaxFiles] = {};
  RunRecordFile Files[RunRecordMaxFiles];
  const char* Step = "";  // StoppedPartWay: the step that failed
};

// The first date the pack keeps for a cutoff day number, by the pack's own
// rule (a record is kept when its date's day number is not below the
// cutoff): the earliest MM-DD-YY in day-number order that is. None: no
// two-digit date is kept (every dated record is expired).
struct CutoffDate {
  bool None = false;
  int Month = 0, Day = 0, Year = 0;  // Year: the two digits, 0-99
};
CutoffDate FirstDateKept(int16_t cutoffDay);

// One data file of the directory on one side of the run.
struct FileState {
  char Name[RunRecordNameBytes + 1] = {};  // as the directory spells it
  int64_t Bytes = 0;
  int32_t Records = -1;  // -1: no count (a file without one, or one that holds no number)
  bool Looked = true;    // false: it is there but could not be opened (a name in two spellings, a refusal)
};

// One file the run changed, before and after; a side that is not there
// has its file missing on that side.
struct FileChanged {
  std::string_view Name;
  const FileState* Before = nullptr;
  const FileState* After = nullptr;
};

constexpr int RunResultMaxFiles = 64;
constexpr int RunResultLineBytes = 120;

struct RunResult {
  // The command line.
  char Job = 0;             // the job's letter; 0 for none (the usage screen, a stop before one was chosen)
  bool Usage = false;       // the usage screen showed
  bool HealAlone = false;   // --heal: the heal ran alone (to its end or its stop)
  JobSettings Options;      // the settings as they stood when the job began
  CutoffDate Cutoff;        // U, M: the first date kept

  // What the heal of this run found and did.
  HealNote Heal;

  // The data files the run's job names or may heal, as the run found them
  // (ahead of any heal) and as it left them; kept only where the run is
  // reported (KeepFiles).
  bool KeepFiles = false;
  bool FilesBeforeNoted = false;  // the run came as far as its heal
  bool FilesNoted = false;        // both sides were taken
  FileState Before[RunResultMaxFiles];
  int BeforeCount = 0;
  FileState After[RunResultMaxFiles];
  int AfterCount = 0;

  // The records the job decided, by reason (PackReason).
  int32_t Examined = 0;
  int32_t ByReason[PackReasonCount] = {};
  // M: the users whose last-read number the pack changed; -1 for another job.
  int32_t LastReadMoved = -1;
  // U: the user whose date the look before making read last (its reads go
  // in runs, so the last read does not tell); 0 before the first.
  int32_t DatedUser = 0;

  // How far other processes were held off the set's old files (the weakest
  // any had), and whether a look for their holders missed some process's
  // open files (another account's): then no one was taken to hold them.
  bool ProtectionNoted = false;
  HostHoldKind Protection = HostHoldKind::CheckAlone;
  bool HoldersHidden = false;
  // How the run ended.
  int ExitCode = 0;
  bool Stopped = false;  // by a run-time error (its report shown)
  ProgramStop Stop;
  char StopLine[RunResultLineBytes] = {};  // the report's line, without its end
  // The line said before the report (run/stop_line.h), and its cause's key;
  // empty where the stop said none.
  char WhyLine[400] = {};
  char WhyKey[32] = {};
  // A stop outside any job: a refused command line, the directory held by
  // another run (or unreadable), the heal alone's stop, memory before a job
  // was chosen. Its code, and (in a reported run) the line the screen shows
  // for it.
  int RefusedCode = 0;
  std::string RefusedLine;
  bool HeldElsewhere = false;  // the lock on the data directory was refused
  bool HolderKnown = false;    // another run holds it, and who is told in Holder
  HostLockHolder Holder;
  // The files of the set's last generation written since its pack kept them
  // (swap/generations.h), as the line names them.
  bool ReplacedNothing = false;  // every packed file equalled its old file: nothing swapped in, no generation
  static constexpr int MostWrittenKept = 3;
  int WrittenKeptCount = 0;
  char WrittenKept[MostWrittenKept][96] = {};
  // --undo: the number of the generation put back (0: none taken up).
  int GenerationPutBack = 0;
  // A pack: the number of the generation its old files were kept as (0:
  // none kept).
  int GenerationKept = 0;
  // The record the job was deciding when it looked outside the data
  // directory (F K's search for an entry's file); 0 between records. A stop
  // there is told with it.
  int32_t RecordDeciding = 0;
  // The space check before the swap: the room the new files need, the
  // room there is (-1: the host cannot tell), and whether the need came
  // from the new files' sizes as the job's looks found them (else from the
  // old files' sizes: a pack writes no more than those). Checked: it ran.
  struct SpaceFigures {
    bool Checked = false;
    bool FromLooks = false;
    int64_t Needed = 0;
    int64_t Available = -1;
    // Per file of the set, in the set's order: the size the job's looks
    // found its new file will take at most, where they know it.
    bool SizeKnown[RunRecordMaxFiles] = {};
    int64_t LookedNewSize[RunRecordMaxFiles] = {};
  } Space;
  // Whether the stop came once the swap had begun to replace files (the
  // next run finishes it then); the swap itself as the stop left it is the
  // run's (run/run.h).
  bool StoppedSwapping = false;
};


// A new run: everything as before any run. keepFiles: the run is reported,
// and notes its data files; keepRoom: room for the report is kept too.
void ResetTheRun(bool keepFiles, bool keepRoom);

// The job is chosen and about to begin: its letter and the option globals.
// Where the run is reported, room for the report is kept from here on
// (a job that finished is then never told as a shortage).
void NoteTheJob(char job);
// Lets the report's room go, for the report to take.
void LetTheReportRoomGo();

// The data files as they stand, by the catalogue's names (every job's, and
// the record of a run): before the heal, and once the job has ended (the
// dry run takes them after a stop too). Only where files are kept; a look
// that fails passes the file over and leaves the pending file error as it
// was, and no read asks for more than a file holds.
void NoteFilesBefore();
void NoteFilesAfter();

// The run stopped: its stop and the report's line.
void NoteTheStop(const ProgramStop& stop);
// The line a stop says before its report, and its cause's key.
void NoteWhy(std::string_view line, std::string_view key);
// The line F K showed before it stops where the library is not mounted.
void NoteWhyItStops(std::string_view line);
// A stop outside any job, with the line the screen shows for it (kept
// where the run is reported: only then is memory asked for it).
void NoteARefusal(int code, std::string_view line);
// A file of a generation written since its pack kept it (swap/generations.h).
void NoteWriteIntoAGeneration(std::string_view name);
// --undo: the generation of that number was taken up to be put back.
void NoteGenerationPutBack(int number);
// A pack kept its old files as the generation of that number.
void NoteGenerationKept(int number);

// The files the run changed, sorted by name, into files (at most
// RunResultMaxFiles); returns how many. Each file a finished job always
// writes anew is one (U's user file, M's pair and user file, F's database,
// B's and D's lists), as is every live file of a stopped run's set that the
// heal finished; any other only where it came, went, or changed in size or
// count. The record of a run is a data file of no job: withRecord lists it
// too where it came or went. None where the run stopped before its heal.
int FilesChanged(const RunResult& run, FileChanged* files, bool withRecord);
