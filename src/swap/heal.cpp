#include "swap/heal.h"

#include "swap/generations.h"

#include <cstdio>
#include <cstring>
#include <span>

#include "run/job_settings.h"
#include "swap/trust.h"
#include "run/run.h"
#include "run/screen.h"
#include "run/stop_line.h"
#include "swap/swap.h"
#include "stop/run_time_error.h"


namespace {

// A screen line built in a fixed buffer.
struct Line {
  char Chars[240];
  int Length = 0;
  Line& operator<<(std::string_view text) {
    for (char c : text)
      if (Length < static_cast<int>(sizeof Chars)) Chars[Length++] = c;
    return *this;
  }
  std::string_view View() const { return std::string_view(Chars, static_cast<size_t>(Length)); }
};

void Check() { CheckIo(); }

// What a file of a stopped run is judged against (see TrustOf).
struct Ground {
  HostFileIdentity Live[RunRecordNoteMaxFiles];
  HostFileIdentity Directory;
  TrustGround Trust;
};

// A name of the record's set that the heal could not look at or read: it
// cannot tell what the name holds, and stops before it changes anything,
// naming it and, where a look tells, what stands under it.
[[noreturn]] void StopAtAnUnreadName(std::string_view fileName, int code) {
  const NameLook look = LookAtDataName(fileName);
  const bool told = look.Is != NameIs::PlainFile && look.Is != NameIs::Missing && look.Is != NameIs::NotLooked;
  char words[200];
  if (told)
    std::snprintf(words, sizeof words, "%s, so what it holds is not known", WordsForName(look.Is));
  else if (code == CodeAccessDenied)
    std::snprintf(words, sizeof words, "could not be opened for reading (access denied), so what it holds is not known");
  else
    std::snprintf(words, sizeof words, "could not be read (the host gave error %d), so what it holds is not known", code);
  const std::string_view key = !told ? "not-looked-at" : look.Is == NameIs::TwoSpellings ? "two-spellings" : "not-a-file";
  StopSayingWhy(code, StopWhy{fileName, words, StopLeaves::NothingChanged, key});
}

bool IdentityAt(std::string_view name, HostFileIdentity& identity) {
  const int code = HostIdentityOf(View(DataFileName(name)), identity);
  if (IsMissingCode(code)) return false;
  if (code != 0) StopAtAnUnreadName(name, code);
  return true;
}

void TakeGround(const RunRecord& record, Ground& ground) {
  int liveCount = 0;
  for (int i = 0; i < record.Count; ++i)
    if (IdentityAt(NameOf(record.Files[i].FoundName), ground.Live[liveCount])) ++liveCount;
  ground.Trust.Live = std::span<const HostFileIdentity>(ground.Live, static_cast<size_t>(liveCount));
  if (HostIdentityOf(DataDirectory(), ground.Directory) == 0) ground.Trust.Directory = &ground.Directory;
  ground.Trust.SetModeKnown = record.SetModeKnown;
  ground.Trust.SetMode = record.SetMode;
}

// A file of a stopped run (the record, a work file) that is there is acted
// on only when TrustOf says so; else the run stops with 5 naming it and the
// rule that failed, nothing changed.
void StopUnlessTrusted(std::string_view name, Holds holds, const Ground& ground) {
  HostFileIdentity file;
  if (!IdentityAt(name, file)) return;
  const TrustVerdict verdict = TrustOf(file, ground.Trust, HostRunningUser(), holds);
  if (verdict != TrustVerdict::Trusted) StopUntrustedFile(name, file, verdict);
}

NameHolds HoldsOf(const FileContent& content, const RunRecordFile& file) {
  const bool isOld = content == file.Old;
  const bool isNew = content == file.New;
  if (isOld && isNew) return NameHolds::BothContents;
  if (isOld) return NameHolds::OldContent;
  if (isNew) return NameHolds::NewContent;
  return NameHolds::Other;
}

// What the name holds, against the record's contents. A look that can tell
// neither "there" nor "not there", or a read of what is there that fails,
// stops the run with its code.
NameHolds LookAt(std::string_view fileName, const RunRecordFile& file) {
  const PathName name = DataFileName(fileName);
  DataFile handle;
  const int16_t code = TryOpenDataFileForReading(handle, View(name));
  if (IsMissingCode(code)) return NameHolds::Nothing;
  if (code != 0) StopAtAnUnreadName(fileName, code);
  const FileContent content = ContentOfDataFile(handle);
  if (PendingIoError != 0) StopAtAnUnreadName(fileName, PendingIoError);
  CloseDataFile(handle);
  Check();
  return HoldsOf(content, file);
}

// The same, for the report of a heal that failed: a look that fails is
// told as such and leaves the failure's code as it was.
NameHolds LookAtAfterAFailure(std::string_view fileName, const RunRecordFile& file) {
  const int16_t pending = PendingIoError;
  PendingIoError = 0;
  const PathName name = DataFileName(fileName);
  DataFile handle;
  const int16_t code = TryOpenDataFileForReading(handle, View(name));
  NameHolds holds = NameHolds::Unknown;
  if (IsMissingCode(code)) {
    holds = NameHolds::Nothing;
  } else if (code == 0) {
    const FileContent content = ContentOfDataFile(handle);
    CloseDataFile(handle);
    if (PendingIoError == 0) holds = HoldsOf(content, file);
  }
  PendingIoError = pending;
  return holds;
}

bool HoldsNew(NameHolds holds) { return holds == NameHolds::NewContent || holds == NameHolds::BothContents; }
bool HoldsOld(NameHolds holds) { return holds == NameHolds::OldContent || holds == NameHolds::BothContents; }

void SayJobLine(std::string_view text) {
  Line line;
  line << RunRecordName() << ": " << text;
  ShowLine(line.View());
}

void SayWhatEachNameHolds(const HealNote& note) {
  for (int i = 0; i < note.Count; ++i) {
    Line line;
    line << "  " << NameOf(note.Files[i].FoundName) << " holds " << WordsFor(note.Live[i]) << ", "
         << NameOf(note.Files[i].WorkName) << " holds " << WordsFor(note.Work[i]);
    ShowLine(line.View());
  }
}

// Names every file of the set and what it holds, then stops with 5.
[[noreturn]] void StopForAPerson(const HealNote& note) {
  char words[120];
  std::snprintf(words, sizeof words, "holds a run of %c that stopped in its swap and can be neither finished nor undone",
                note.Job);
  SayWhy(StopWhy{RunRecordName(), words, StopLeaves::NothingChanged, "cannot-heal"});
  SayWhatEachNameHolds(note);
  RunTimeError(CodeAccessDenied);
}

// A step of the heal that failed: what each name holds now is told, the
// record stays, and the run stops with the step's code.
void CheckHealStep(const char* step) {
  if (PendingIoError == 0) return;
  HealNote& note = ThisRun().Result.Heal;
  note.Outcome = HealOutcome::StoppedPartWay;
  note.Step = step;
  for (int i = 0; i < note.Count; ++i) {
    note.Live[i] = LookAtAfterAFailure(NameOf(note.Files[i].FoundName), note.Files[i]);
    note.Work[i] = LookAtAfterAFailure(NameOf(note.Files[i].WorkName), note.Files[i]);
  }
  // The screen takes nothing while a failure is pending: the lines go out
  // first, and the failure is then the run's stop.
  const int16_t pending = PendingIoError;
  PendingIoError = 0;
  Line head;
  head << RunRecordName() << ": the heal of a stopped run of " << std::string_view(&note.Job, 1)
       << " failed at its step \"" << std::string_view(step) << "\"; the record stays:";
  ShowLine(head.View());
  SayWhatEachNameHolds(note);
  PendingIoError = pending;
  CheckIo();
}

void ReadRecordBytes(DataFile& file, uint8_t* bytes, int64_t& count) {
  int64_t size = 0;
  if (int code = HostSizeOf(file.Handle, size); code != 0) RunTimeError(code);
  count = size;
  if (size > RunRecordReadMaxBytes) return;  // no record of this version is that long
  ReadDataBytes(file, bytes, static_cast<int32_t>(size));
  Check();
}

void RemoveTheRecord() {
  const PathName name = DataFileName(RunRecordName());
  DeleteDataFile(View(name));
  Check();
  FlushDataDirectory(View(name));
  Check();
}

// --- Only copies ---

struct OnlyCopies {
  const SetMember* Members[RunRecordNoteMaxFiles] = {};
  const NameLook* Works[RunRecordNoteMaxFiles] = {};
  NameLook Looks[RunRecordNoteMaxFiles];
  int Count = 0;
};

// Every set's work files whose live files are missing, each work name once;
// every name that only stops a pack told in a line (sayPackStops).
void JudgeEverySet(OnlyCopies& found, bool sayPackStops) {
  for (const CatalogueRow& row : CatalogueRows()) {
    if (row.Role != FileRole::Data) continue;
    const FileSet* set = FileSetOfJob(row.Job);
    if (set == nullptr) continue;
    SetJudgement judged;
    JudgeSet(*set, judged);
    for (int i = 0; i < set->Count; ++i) {
      const MemberJudgement& member = judged.Members[i];
      if (member.Call == NameCall::LookFailed) RunTimeError((member.WorkAtFault ? member.Work : member.Live).Code);
      if (member.Call == NameCall::PackCannotRun && sayPackStops) {
        char words[200];
        StopWhy why = WhyOfMember(set->Members[i], member, words);
        char more[300];
        std::snprintf(more, sizeof more, "%s: a pack of %c stops (5) until a person sees to it", words, set->Job);
        why.Cause = more;
        why.Leaves = StopLeaves::AsSaid;
        SayWhy(why);
      }
      if (member.Call != NameCall::OnlyCopy) continue;
      bool known = false;
      for (int k = 0; k < found.Count; ++k)
        if (found.Members[k]->WorkName == set->Members[i].WorkName) known = true;
      if (known || found.Count == RunRecordNoteMaxFiles) continue;
      found.Members[found.Count] = &set->Members[i];
      found.Looks[found.Count] = member.Work;
      found.Works[found.Count] = &found.Looks[found.Count];
      ++found.Count;
    }
  }
}

// A note whose files are all gone goes; one whose files are there stops
// the run.
void HealANote(const RunRecord& note) {
  Ground ground;
  TakeGround(note, ground);
  StopUnlessTrusted(RunRecordName(), Holds::NamesOnly, ground);
  bool anyThere = false;
  for (int i = 0; i < note.Count; ++i) {
    const NameLook work = LookAtDataName(NameOf(note.Files[i].WorkName));
    if (work.Is == NameIs::Missing) continue;
    anyThere = true;
    char words[240];
    std::snprintf(words, sizeof words,
                  "may hold the only copy of %s (noted in %.*s): put it back as %s or remove it, then run again",
                  note.Files[i].LiveName, static_cast<int>(RunRecordName().size()), RunRecordName().data(),
                  note.Files[i].LiveName);
    SayWhy(StopWhy{NameOf(work.Found), words, StopLeaves::NothingChanged, "only-copy"});
  }
  if (anyThere) {
    ThisRun().Result.Heal.Outcome = HealOutcome::NoteKept;
    RunTimeError(CodeAccessDenied);
  }
  RemoveTheRecord();
  ThisRun().Result.Heal.Outcome = HealOutcome::NoteDropped;
  for (int i = 0; i < note.Count; ++i) {
    Line line;
    line << RunRecordName() << ": " << NameOf(note.Files[i].WorkName)
         << ", noted as maybe the only copy, is gone (put back or removed): the note is dropped.";
    ShowLine(line.View());
  }
}

// A torn record never reached the disk whole, so the swap it was written
// for never began: it goes, unless a set has a work file whose live file is
// missing, which may be the only copy (noted, 5).
void HealATornRecord() {
  OnlyCopies found;
  JudgeEverySet(found, false);
  if (found.Count > 0) {
    ThisRun().Result.Heal.Outcome = HealOutcome::KeptTorn;
    SayJobLine("a record cut short, beside a work file whose live file is missing.");
    NoteOnlyCopiesAndStop(found.Members, found.Works, found.Count);
  }
  ThisRun().Result.Heal.Outcome = HealOutcome::TornRecord;
  RemoveTheRecord();
}

void HealASwap(const RunRecord& record) {
  HealNote& note = ThisRun().Result.Heal;
  note.Job = record.Job;
  note.Count = record.Count;
  // The record is acted on, and a work file put in place, only from a
  // trusted owner.
  Ground ground;
  TakeGround(record, ground);
  note.Outcome = HealOutcome::Stopped;
  StopUnlessTrusted(RunRecordName(), Holds::NamesOnly, ground);
  note.Outcome = HealOutcome::NoRecord;
  bool everyNewThere = true;
  bool everyOldLive = true;
  bool onlyKnownContents = true;
  for (int i = 0; i < record.Count; ++i) {
    note.Files[i] = record.Files[i];
    note.Live[i] = LookAt(NameOf(record.Files[i].FoundName), record.Files[i]);
    note.Work[i] = LookAt(NameOf(record.Files[i].WorkName), record.Files[i]);
    if (note.Live[i] == NameHolds::Other || note.Work[i] == NameHolds::Other) onlyKnownContents = false;
    if (!HoldsNew(note.Live[i]) && !HoldsNew(note.Work[i])) everyNewThere = false;
    if (!HoldsOld(note.Live[i])) everyOldLive = false;
  }

  if (onlyKnownContents && everyNewThere) {
    note.Outcome = HealOutcome::Stopped;
    for (int i = 0; i < record.Count; ++i)
      if (!HoldsNew(note.Live[i])) StopUnlessTrusted(NameOf(record.Files[i].WorkName), Holds::Data, ground);
    note.Outcome = HealOutcome::Forward;
    // A work file takes its name with the old file's owner, group and mode,
    // as the pack's new files are made with them: each old file still there
    // is looked at before it goes. Where the old file is gone already (a
    // stop after the first deletes of the swap), its work file was made
    // with the old file as its model and carries that access already.
    ForwardMember members[RunRecordMaxFiles];
    for (int i = 0; i < record.Count; ++i) {
      members[i].LiveIsNew = HoldsNew(note.Live[i]);
      members[i].LiveThere = note.Live[i] != NameHolds::Nothing;
      members[i].WorkThere = note.Work[i] != NameHolds::Nothing;
      if (members[i].LiveIsNew || !members[i].LiveThere) continue;
      members[i].GiveAccess = IdentityAt(NameOf(record.Files[i].FoundName), members[i].Access);
    }
    FinishForward(record, members, CheckHealStep);
    Line line;
    line << "finished the " << std::string_view(&record.Job, 1) << " run that had stopped: its files are now the packed ones.";
    SayJobLine(line.View());
    return;
  }
  if (onlyKnownContents && everyOldLive) {
    note.Outcome = HealOutcome::Back;
    for (int i = 0; i < record.Count; ++i) {
      if (note.Work[i] == NameHolds::Nothing) continue;
      DeleteDataFile(View(DataFileName(NameOf(record.Files[i].WorkName))));
      CheckHealStep("delete a work file");
    }
    FlushDataDirectory(View(DataFileName(RunRecordName())));
    CheckHealStep("flush the directory");
    DeleteDataFile(View(DataFileName(RunRecordName())));
    CheckHealStep("remove the record");
    FlushDataDirectory(View(DataFileName(RunRecordName())));
    CheckHealStep("flush the directory");
    Line line;
    line << "the " << std::string_view(&record.Job, 1) << " run that had stopped had not begun its swap: its old files stay.";
    SayJobLine(line.View());
    return;
  }
  note.Outcome = HealOutcome::Stopped;
  StopForAPerson(note);
}

// The record's name itself: a folder, a link or a FIFO there stops a pack
// (5); --heal says so and goes on. False when there is no record to read.
bool ARecordToRead(bool everySet) {
  const NameLook look = LookAtDataName(RunRecordName());
  if (look.Is == NameIs::Missing) return false;
  if (look.Is == NameIs::PlainFile) return true;
  if (look.Is == NameIs::NotLooked) RunTimeError(look.Code);
  if (!everySet) StopSayingWhy(CodeAccessDenied, StopWhy{NameOf(look.Found), WordsForName(look.Is), StopLeaves::NothingChanged, "not-a-file"});
  char words[200];
  std::snprintf(words, sizeof words, "%s: a pack of M stops (5) until a person sees to it", WordsForName(look.Is));
  SayWhy(StopWhy{NameOf(look.Found), words, StopLeaves::AsSaid, "not-a-file"});
  return false;
}

}  // namespace

const char* WordsFor(NameHolds holds) {
  switch (holds) {
    case NameHolds::Nothing: return "nothing (it is not there)";
    case NameHolds::OldContent: return "the old content";
    case NameHolds::NewContent: return "the new content";
    case NameHolds::BothContents: return "the old content, which is also the new";
    case NameHolds::Other: return "neither the old nor the new content";
    case NameHolds::Unknown: return "what a look could not tell";
  }
  return "";
}

void HealStoppedRun(bool everySet) {
  ThisRun().Result.Heal = HealNote{};
  if (ARecordToRead(everySet)) {
    const PathName recordName = DataFileName(RunRecordName());
    DataFile file;
    const int16_t code = TryOpenDataFileForReading(file, View(recordName));
    if (code != 0 && !IsMissingCode(code)) RunTimeError(code);
    if (code == 0) {
      uint8_t bytes[RunRecordReadMaxBytes];
      int64_t count = 0;
      ReadRecordBytes(file, bytes, count);
      CloseDataFile(file);
      Check();
      RunRecord record;
      const RecordReading reading =
          count > RunRecordReadMaxBytes ? RecordReading::UnknownFormat : DecodeRunRecord(bytes, count, record);
      if (reading == RecordReading::Torn) {
        HealATornRecord();
      } else if (reading == RecordReading::UnknownFormat) {
        ThisRun().Result.Heal.Outcome = HealOutcome::UnknownFormat;
        StopSayingWhy(CodeAccessDenied,
                      StopWhy{RunRecordName(), "is a record this version of the program does not know",
                              StopLeaves::NothingChanged, "unknown-record"});
      } else if (record.Kind == RunRecordKind::OnlyCopies) {
        HealANote(record);
      } else {
        HealASwap(record);
      }
    }
  }
  HealGenerations();
  if (!everySet) return;
  OnlyCopies found;
  JudgeEverySet(found, true);
  if (found.Count > 0) NoteOnlyCopiesAndStop(found.Members, found.Works, found.Count);
}
