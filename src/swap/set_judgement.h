// What the names of a job's set hold, judged once: every live name and work
// name of the set, looked at as the directory shows it, and what follows
// for each member. The pack (swap/swap.h), the heal of a stopped run and
// --heal (swap/heal.h) and the dry run's advice on a leftover take it from
// here, so no two of them decide differently.
#pragma once

#include <cstdint>
#include <string_view>

#include "run/stop_line.h"
#include "records/run_record.h"

enum class NameIs : uint8_t {
  Missing,
  PlainFile,
  Folder,
  Link,          // a symbolic link (never followed)
  Special,       // a FIFO, a device or a socket
  TwoSpellings,  // the name in two spellings (USER44.DAT beside user44.dat)
  NotLooked,     // the look could not tell (Code)
};

struct NameLook {
  NameIs Is = NameIs::Missing;
  int16_t Code = 0;    // NotLooked: the look's code
  uint64_t Links = 1;  // PlainFile: the names it has (hard links)
  char Found[RunRecordNameBytes + 1] = {};  // as the directory spells it; the name itself where it is not there
};

enum class NameCall : uint8_t {
  Fine,           // the live file there (or not: the job's own rules), the work name free
  Leftover,       // a plain file at the work name beside its live file: the pack unlinks it when it makes its own
  OnlyCopy,       // a file at the work name whose live file is missing: it may be the only copy (5, noted)
  PackCannotRun,  // a folder, a link or a FIFO at a name, or a name in two spellings: a pack stops (5)
  LookFailed,     // a look could not tell: the run stops with its code
};

struct MemberJudgement {
  NameLook Live;
  NameLook Work;
  NameCall Call = NameCall::Fine;
  bool WorkAtFault = false;  // PackCannotRun, LookFailed: the work name's look (else the live name's)
};

struct SetJudgement {
  const FileSet* Set = nullptr;
  MemberJudgement Members[RunRecordMaxFiles];
};

// A name held in a zero-ended buffer (the record's names).
std::string_view NameOf(const char* name);

// Looks at one name of the data directory.
NameLook LookAtDataName(std::string_view name);

// What follows from what a member's two names hold.
NameCall CallOn(const NameLook& live, const NameLook& work, bool& workAtFault);

// Looks at every name of the set and judges each member.
void JudgeSet(const FileSet& set, SetJudgement& judgement);

// The line for a member that stops a pack (PackCannotRun, OnlyCopy),
// naming the name at fault. buffer holds the words.
StopWhy WhyOfMember(const SetMember& member, const MemberJudgement& judged, char (&buffer)[200]);

// What a kind of name is, in words ("is a folder", ...).
const char* WordsForName(NameIs is);

// What to do about a name a stopped run left, as the judgement calls it (the
// dry run's advice).
const char* AdviceOn(NameCall call);
