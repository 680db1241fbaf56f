/*
 * Looks at each live and work name of a job's set in the data directory and turns the two looks
 * into one call per member. LookAtDataName first lists the directory through CountSpelling to
 * catch a name in two spellings or a folder, then asks the host for the name's identity. CallOn
 * weighs the live name's look before the work name's and records which side is at fault.
 * WhyOfMember and the word functions turn a judged member into a stop's subject, words and key.
 */
#include "swap/set_judgement.h"

#include <cstdio>
#include <cstring>

#include "run/job_settings.h"
#include "platform/dos/dos_names.h"
#include "platform/host.h"
#include "records/record_file.h"

namespace {

// Cuts the name at RunRecordNameBytes and zero-fills the rest, so the buffer always ends in a
// zero.
void CopyName(char (&to)[RunRecordNameBytes + 1], std::string_view name) {
  std::memset(to, 0, sizeof to);
  std::memcpy(to, name.data(), name.size() < RunRecordNameBytes ? name.size() : RunRecordNameBytes);
}

// The context HostListDirectory passes back to CountSpelling: the name sought, how many names
// matched it ignoring case, whether any match was a directory, and where the first match's
// spelling goes (the look's Found).
struct Spellings {
  std::string_view Wanted;
  int Count = 0;
  bool Folder = false;
  char* Found;
};

void CountSpelling(void* context, std::string_view name, bool isDirectory) {
  auto* spellings = static_cast<Spellings*>(context);
  if (!SameNameIgnoringCase(name, spellings->Wanted)) return;
  // Only the first match's spelling is kept, and which match is first is the listing's order.
  if (spellings->Count++ == 0) {
    const size_t length = name.size() < RunRecordNameBytes ? name.size() : RunRecordNameBytes;
    std::memcpy(spellings->Found, name.data(), length);
    spellings->Found[length] = '\0';
  }
  if (isDirectory) spellings->Folder = true;
}

bool IsPlain(const NameLook& look) { return look.Is == NameIs::PlainFile; }

// The kinds that a pack may not use as a name: anything but a plain file, a missing name or a
// failed look.
bool StopsAPack(const NameLook& look) {
  return look.Is == NameIs::Folder || look.Is == NameIs::Link || look.Is == NameIs::Special ||
         look.Is == NameIs::TwoSpellings;
}

}  // namespace

std::string_view NameOf(const char* name) { return std::string_view(name, std::strlen(name)); }

NameLook LookAtDataName(std::string_view name) {
  NameLook look;
  CopyName(look.Found, name);
  // Found starts as the name as asked, so a name the listing never shows keeps the caller's
  // spelling.
  Spellings spellings{name, 0, false, look.Found};
  HostDirectoryInfo info;
  const int listed = HostListDirectory(DataDirectory(), info, CountSpelling, &spellings);
  // When the listing fails, both spelling checks are skipped and the identity look alone decides.
  if (listed == 0 && spellings.Count > 1) {
    look.Is = NameIs::TwoSpellings;
    return look;
  }
  if (listed == 0 && spellings.Folder) {
    look.Is = NameIs::Folder;
    return look;
  }
  HostFileIdentity identity;
  const int code = HostIdentityOf(View(DataFileName(name)), identity);
  if (IsMissingCode(code)) {
    look.Is = NameIs::Missing;
    return look;
  }
  if (code != 0) {
    look.Is = NameIs::NotLooked;
    look.Code = static_cast<int16_t>(code);
    return look;
  }
  switch (identity.Kind) {
    case HostEntryKind::File: look.Is = NameIs::PlainFile; break;
    case HostEntryKind::Directory: look.Is = NameIs::Folder; break;
    case HostEntryKind::Link: look.Is = NameIs::Link; break;
    case HostEntryKind::Other: look.Is = NameIs::Special; break;
  }
  // Links is set only once the identity look succeeded; otherwise it keeps its default of 1.
  look.Links = identity.LinkCount;
  return look;
}

// A failed live look, or a live name that stops a pack, decides the call with workAtFault false.
// From here on workAtFault is true, so every early return blames the work name, and it is cleared
// only for Leftover and Fine. E.g. live missing and work a plain file gives OnlyCopy with the work
// at fault; live missing and work a folder gives PackCannotRun, again with the work at fault.
NameCall CallOn(const NameLook& live, const NameLook& work, bool& workAtFault) {
  workAtFault = false;
  if (live.Is == NameIs::NotLooked) return NameCall::LookFailed;
  if (StopsAPack(live)) return NameCall::PackCannotRun;
  workAtFault = true;
  if (work.Is == NameIs::NotLooked) return NameCall::LookFailed;
  // A work file whose live file is gone may hold the only copy of its data:
  // a person decides.
  if (live.Is == NameIs::Missing && IsPlain(work)) return NameCall::OnlyCopy;
  if (StopsAPack(work)) return NameCall::PackCannotRun;
  workAtFault = false;
  return IsPlain(work) ? NameCall::Leftover : NameCall::Fine;
}

void JudgeSet(const FileSet& set, SetJudgement& judgement) {
  // The judgement is reset first, so members past set.Count keep their defaults.
  judgement = SetJudgement{};
  judgement.Set = &set;
  for (int i = 0; i < set.Count; ++i) {
    MemberJudgement& member = judgement.Members[i];
    member.Live = LookAtDataName(set.Members[i].LiveName);
    member.Work = LookAtDataName(set.Members[i].WorkName);
    member.Call = CallOn(member.Live, member.Work, member.WorkAtFault);
  }
}

const char* WordsForName(NameIs is) {
  switch (is) {
    case NameIs::Missing: return "is not there";
    case NameIs::PlainFile: return "is a file";
    case NameIs::Folder: return "is a folder, not a file";
    case NameIs::Link: return "is a symbolic link, which the pack never follows";
    case NameIs::Special: return "is a FIFO, a device or a socket, not a file";
    case NameIs::TwoSpellings: return "is in the data directory in two spellings (only one may be there)";
    case NameIs::NotLooked: return "could not be looked at";
  }
  return "";
}

StopWhy WhyOfMember(const SetMember& member, const MemberJudgement& judged, char (&buffer)[200]) {
  StopWhy why;
  why.Leaves = StopLeaves::NothingChanged;
  // For OnlyCopy the subject is the work file as the directory spells it, and the words name the
  // live name twice.
  if (judged.Call == NameCall::OnlyCopy) {
    why.Subject = NameOf(judged.Work.Found);
    std::snprintf(buffer, sizeof buffer, "is there but %.*s is not: it may hold the only copy of %.*s",
                  static_cast<int>(member.LiveName.size()), member.LiveName.data(),
                  static_cast<int>(member.LiveName.size()), member.LiveName.data());
    why.Cause = buffer;
    why.Key = "only-copy";
    return why;
  }
  const NameLook& look = judged.WorkAtFault ? judged.Work : judged.Live;
  // Two spellings are named as the catalogue spells the name: which of them
  // a listing gives first is the directory's order.
  why.Subject = look.Is == NameIs::TwoSpellings ? (judged.WorkAtFault ? member.WorkName : member.LiveName)
                                                : NameOf(look.Found);
  std::snprintf(buffer, sizeof buffer, "%s", WordsForName(look.Is));
  why.Cause = buffer;
  // Every kind but two spellings, a link or a special file included, gets the not-a-file key.
  why.Key = look.Is == NameIs::TwoSpellings ? "two-spellings" : "not-a-file";
  return why;
}

const char* AdviceOn(NameCall call) {
  switch (call) {
    case NameCall::Fine: return "nothing";
    case NameCall::Leftover:
      return "nothing: the next pack of its job removes it and makes its own file anew";
    case NameCall::OnlyCopy:
      return "its live file is missing, so it may hold the only copy: every run stops (5) until a person puts it "
             "back under its live name or removes it (see the README's recovery)";
    case NameCall::PackCannotRun:
      return "a pack of its job stops (5) until it is moved away; --heal says so and goes on";
    case NameCall::LookFailed: return "it could not be looked at: the run stops with the look's code";
  }
  return "";
}
