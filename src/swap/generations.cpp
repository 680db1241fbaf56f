#include "swap/generations.h"

#include <algorithm>
#include <functional>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "run/job_settings.h"
#include "swap/first_look.h"
#include "swap/trust.h"
#include "run/run_result.h"
#include "run/screen.h"
#include "run/stop_line.h"
#include "swap/swap.h"
#include "platform/dos/dos_names.h"
#include "records/record_file.h"
#include "stop/run_time_error.h"
#include "util/crc32c.h"

namespace {

constexpr int MostGenerationsListed = 64;
constexpr int ManifestMaxBytes = 2048;
constexpr int NameBytes = GenerationNameBytes;
constexpr std::string_view WorkEnding = ".NEW";

// A name below the data directory, as the host takes it relative to it:
// "KESTRUM.OLD\U\0007.NEW\USERS.DAT".
struct Relative {
  char Chars[NameBytes] = {};
  std::string_view View() const { return std::string_view(Chars); }
};

// The bytes appended where they fit; a name cut short names nothing there.
void Add(Relative& name, std::string_view bytes) {
  size_t length = std::strlen(name.Chars);
  for (char c : bytes)
    if (length + 1 < sizeof name.Chars) name.Chars[length++] = c;
  name.Chars[length] = '\0';
}

Relative TopFolder() {
  Relative name;
  Add(name, GenerationsFolderName);
  return name;
}

Relative SetFolder(char job) {
  Relative name = TopFolder();
  const char letter[3] = {'\\', job, '\0'};
  Add(name, letter);
  return name;
}

Relative GenerationFolder(char job, int number, bool work) {
  Relative name = SetFolder(job);
  char digits[12];
  std::snprintf(digits, sizeof digits, "\\%04d", number);
  Add(name, digits);
  if (work) Add(name, WorkEnding);
  return name;
}

Relative Inside(const Relative& folder, std::string_view file) {
  Relative name = folder;
  Add(name, "\\");
  Add(name, file);
  return name;
}

PathName Full(const Relative& name) { return DataFileName(name.View()); }

// Numbers run from 0001 on; past 9999 they take more digits (a DOS name
// holds eight), so a stray 9999 never stops the next pack.
constexpr int MostDigits = 8;
constexpr int HighestNumber = 99999999;

// The number a generation's folder name gives: "0007" 7 (work: false),
// "0007.NEW" 7 (work: true); 0 for any other name.
int NumberOf(std::string_view name, bool& work) {
  work = false;
  if (name.size() > WorkEnding.size()) {
    const std::string_view ending = name.substr(name.size() - WorkEnding.size());
    bool isWork = true;
    for (size_t i = 0; i < WorkEnding.size(); ++i)
      if ((ending[i] & ~0x20) != (WorkEnding[i] & ~0x20)) isWork = false;
    if (isWork) {
      work = true;
      name = name.substr(0, name.size() - WorkEnding.size());
    }
  }
  if (name.size() < 4 || name.size() > MostDigits || (name.size() > 4 && name[0] == '0')) return 0;
  int number = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + (c - '0');
  }
  return number;
}

// "0007.DEL": generation 7 on its way out (a prune renames it so before
// its files go, so that a prune cut short never leaves a numbered
// generation half removed); 0 for any other name.
constexpr std::string_view GoingEnding = ".DEL";

int GoingNumberOf(std::string_view name) {
  if (name.size() <= GoingEnding.size() ||
      !SameNameIgnoringCase(name.substr(name.size() - GoingEnding.size()), GoingEnding))
    return 0;
  bool work = false;
  const int number = NumberOf(name.substr(0, name.size() - GoingEnding.size()), work);
  return work ? 0 : number;
}

// --- Listing a folder ---

struct Listed {
  char Names[MostGenerationsListed][16] = {};
  bool Folder[MostGenerationsListed] = {};
  int Count = 0;
  bool Whole = true;  // false: an entry did not fit (too many, or a name too long)
};

void AddListed(void* context, std::string_view name, bool isDirectory) {
  auto& listed = *static_cast<Listed*>(context);
  if (listed.Count >= MostGenerationsListed || name.size() >= sizeof listed.Names[0]) {
    listed.Whole = false;
    return;
  }
  name.copy(listed.Names[listed.Count], name.size());
  listed.Names[listed.Count][name.size()] = '\0';
  listed.Folder[listed.Count++] = isDirectory;
}

int ListFolder(const Relative& folder, Listed& listed) {
  listed = Listed{};
  HostDirectoryInfo info;
  return HostListDirectory(View(Full(folder)), info, AddListed, &listed);
}

// The live files of the set as they stand, by their catalogue names (any
// spelling): what a folder of generations is judged against where no swap
// holds them open (the heal).
struct LiveSet {
  HostFileIdentity Files[RunRecordMaxFiles];
  bool There[RunRecordMaxFiles] = {};
  int Count = 0;  // of those there, packed at the front of Judged
  HostFileIdentity Judged[RunRecordMaxFiles];
  std::span<const HostFileIdentity> View() const { return {Judged, static_cast<size_t>(Count)}; }
};

void LookAtLiveSet(const FileSet& set, LiveSet& live) {
  live = LiveSet{};
  for (int i = 0; i < set.Count; ++i) {
    if (HostIdentityOf(View(DataFileName(set.Members[i].LiveName)), live.Files[i]) != 0) continue;
    if (live.Files[i].Kind != HostEntryKind::File) continue;
    live.There[i] = true;
    live.Judged[live.Count++] = live.Files[i];
  }
}

void LiveSetOfSwap(const SetSwap& swap, LiveSet& live) {
  live = LiveSet{};
  for (int i = 0; i < swap.Set->Count; ++i) {
    if (!swap.Old[i].Looked) continue;
    live.Files[i] = swap.Old[i].FirstLook;
    live.There[i] = true;
    live.Judged[live.Count++] = swap.Old[i].FirstLook;
  }
}

// What stands at a folder's name below KESTRUM.OLD. Only a Safe folder is
// entered, listed or changed: a real folder (a link is told as itself, never
// followed) that no account but those the trust rule names may change. Its
// read bits are the sysop's: only write bits are judged.
enum class FolderIs : uint8_t { Safe, Missing, Link, NotAFolder, Untrusted, NotLooked };

FolderIs LookAtFolder(const Relative& folder, const LiveSet& live, HostFileIdentity& found) {
  const int code = HostIdentityOf(View(Full(folder)), found);
  if (IsMissingCode(code)) return FolderIs::Missing;
  if (code != 0) return FolderIs::NotLooked;
  if (found.Kind == HostEntryKind::Link) return FolderIs::Link;
  if (found.Kind != HostEntryKind::Directory) return FolderIs::NotAFolder;
  TrustGround ground;
  ground.Live = live.View();
  return TrustOf(found, ground, HostRunningUser(), Holds::NamesOnly) == TrustVerdict::Trusted ? FolderIs::Safe
                                                                                              : FolderIs::Untrusted;
}

const char* WordsForFolder(FolderIs is) {
  switch (is) {
    case FolderIs::Link: return "is a symbolic link where a folder of generations belongs: passed over, never followed";
    case FolderIs::NotAFolder: return "is not a folder where a folder of generations belongs: passed over";
    case FolderIs::Untrusted:
      return "may be changed by an account the data files are not open to: passed over, nothing in it changed";
    case FolderIs::NotLooked: return "could not be looked at: passed over";
    default: return "";
  }
}

void SayGenerationLine(const Relative& folder, std::string_view words) {
  char text[StopLineBytes];
  std::snprintf(text, sizeof text, "%s: %.*s", ShownAsOwnName(folder.View()).Text, static_cast<int>(words.size()),
                words.data());
  ShowLine(text);
}

// Whether name is one a generation of the set holds: its manifest, or a
// file of the set by its catalogue name in any spelling (never a path).
bool NameOfTheSet(const FileSet& set, std::string_view name) {
  if (SameNameIgnoringCase(name, ManifestName)) return true;
  for (int i = 0; i < set.Count; ++i)
    if (SameNameIgnoringCase(name, set.Members[i].LiveName)) return true;
  return false;
}

// The generation's folder, judged Safe by the caller, goes with its files:
// only when every entry in it is a plain file named as a generation's files
// are, so nothing else is ever deleted. True when the folder is gone.
bool RemoveGenerationFolder(const Relative& folder, const FileSet& set) {
  Listed listed;
  if (ListFolder(folder, listed) != 0 || !listed.Whole) return false;
  for (int i = 0; i < listed.Count; ++i) {
    HostFileIdentity entry;
    if (listed.Folder[i] || !NameOfTheSet(set, listed.Names[i]) ||
        HostIdentityOf(View(Full(Inside(folder, listed.Names[i]))), entry) != 0 || entry.Kind != HostEntryKind::File)
      return false;
  }
  for (int i = 0; i < listed.Count; ++i)
    if (HostDelete(View(Full(Inside(folder, listed.Names[i])))) != 0) return false;
  return HostRemoveFolder(View(Full(folder))) == 0;
}

// --- The folders ---

// The tool's own folders are named with the host's separator.
void StopOnGeneration(int code, std::string_view subject, std::string_view words, std::string_view key) {
  const OwnNameShown shown = ShownAsOwnName(subject);
  StopSayingWhy(code, StopWhy{shown.View(), words, StopLeaves::NothingChanged, key});
}

// The access of the folders a generation makes: the owner and group of the
// first old file the run looked at, and only the permission bits every old
// file of the set has, so a folder never shows more than its most private
// file (a folder's x follows its r where it is made).
bool AccessOfTheSet(const SetSwap& swap, HostFileIdentity& access) {
  bool any = false;
  for (int i = 0; i < swap.Set->Count; ++i) {
    if (!swap.Old[i].Looked) continue;
    if (!any) access = swap.Old[i].FirstLook;
    else access.Mode &= swap.Old[i].FirstLook.Mode;
    any = true;
  }
  return any;
}

// A folder of generations found there: a folder (never a link) that the
// trust rule lets the run change, else the stop with 5 naming it.
void JudgeFolder(const SetSwap& swap, const Relative& folder, const HostFileIdentity& found) {
  if (found.Kind != HostEntryKind::Directory)
    StopOnGeneration(CodeAccessDenied, folder.View(),
                     found.Kind == HostEntryKind::Link ? "is a symbolic link where the generations' folder belongs"
                                                       : "is not a folder (the generations are kept in one)",
                     "generations-folder");
  LiveSet live;
  LiveSetOfSwap(swap, live);
  TrustGround ground;
  ground.Live = live.View();
  if (const TrustVerdict verdict = TrustOf(found, ground, HostRunningUser(), Holds::NamesOnly);
      verdict != TrustVerdict::Trusted)
    StopUntrustedFile(ShownAsOwnName(folder.View()).View(), found, verdict);
}

// A folder of generations there already must be a folder (never a link)
// the run may judge as its own. Missing: made with the set's access, and
// the folder holding it flushed.
void TakeFolder(const SetSwap& swap, const Relative& folder, const HostFileIdentity& access) {
  const PathName path = Full(folder);
  HostFileIdentity found;
  const int code = HostIdentityOf(View(path), found);
  if (IsMissingCode(code)) {
    if (int made = HostMakeFolder(View(path), access); made != 0)
      StopOnGeneration(made, folder.View(), "could not be made (the folder of the generations kept)",
                       "generation-not-made");
    if (int flushed = HostFlushDirectory(View(path)); flushed != 0)
      StopOnGeneration(flushed, folder.View(), "could not be flushed to the disk", "generation-not-made");
    return;
  }
  if (code != 0) StopOnGeneration(code, folder.View(), "could not be looked at", "not-looked-at");
  JudgeFolder(swap, folder, found);
}

// The next number of the set: one past the highest any entry there is
// named for, a generation or not.
int NextNumber(const Relative& setFolder) {
  Listed listed;
  if (int code = ListFolder(setFolder, listed); code != 0)
    StopOnGeneration(code, setFolder.View(), "could not be read", "not-looked-at");
  int highest = 0;
  for (int i = 0; i < listed.Count; ++i) {
    bool work = false;
    highest = std::max({highest, NumberOf(listed.Names[i], work), GoingNumberOf(listed.Names[i])});
  }
  if (highest >= HighestNumber)
    StopOnGeneration(CodeAccessDenied, setFolder.View(), "holds the highest generation number: remove it by hand",
                     "generations-full");
  return highest + 1;
}

// --- The files ---

uint8_t CopyBuffer[65536];

// A copy of the old file open as from, read at its positions (the run's own
// handle: no second open), with from's access; its size and CRC-32C.
int CopyOldFile(HostHandle from, std::string_view to, FileContent& content) {
  HostHandle made = NoHostHandle;
  if (int code = HostCreateEmpty(to, from, made); code != 0) return code;
  int64_t size = 0;
  int code = HostSizeOf(from, size);
  uint32_t crc = Crc32cStart();
  for (int64_t at = 0; code == 0 && at < size;) {
    const auto count = static_cast<int32_t>(std::min<int64_t>(sizeof CopyBuffer, size - at));
    int32_t got = 0;
    code = HostReadAt(from, at, CopyBuffer, count, got);
    if (code == 0) code = HostWriteAt(made, at, CopyBuffer, count);
    crc = Crc32cAdd(crc, CopyBuffer, static_cast<size_t>(count));
    at += count;
  }
  if (code == 0) code = HostFlushFile(made);
  const int closed = HostClose(made);
  if (code == 0) code = closed;
  content = FileContent{size, Crc32cEnd(crc)};
  return code;
}

// The size and CRC-32C of the open file, read whole.
int ContentOfHandle(HostHandle handle, FileContent& content) {
  int64_t size = 0;
  int code = HostSizeOf(handle, size);
  uint32_t crc = Crc32cStart();
  for (int64_t at = 0; code == 0 && at < size;) {
    const auto count = static_cast<int32_t>(std::min<int64_t>(sizeof CopyBuffer, size - at));
    int32_t got = 0;
    code = HostReadAt(handle, at, CopyBuffer, count, got);
    crc = Crc32cAdd(crc, CopyBuffer, static_cast<size_t>(count));
    at += count;
  }
  content = FileContent{size, Crc32cEnd(crc)};
  return code;
}

// The size and CRC-32C of a file of a generation, read whole.
int ContentAt(std::string_view path, FileContent& content) {
  HostHandle handle = NoHostHandle;
  if (int code = HostOpenExistingForReading(path, handle); code != 0) return code;
  const int code = ContentOfHandle(handle, content);
  static_cast<void>(HostClose(handle));
  return code;
}

bool SameFile(const HostFileIdentity& one, const HostFileIdentity& other) {
  return one.Device == other.Device && one.Index == other.Index && one.IndexHigh == other.IndexHigh;
}

// --- The manifest ---

struct Manifest {
  char Bytes[ManifestMaxBytes] = {};
  int Length = 0;
};

void Append(Manifest& manifest, const char* format, auto... values) {
  const int room = ManifestMaxBytes - manifest.Length;
  const int put = std::snprintf(manifest.Bytes + manifest.Length, static_cast<size_t>(room), format, values...);
  if (put > 0) manifest.Length += std::min(put, room - 1);
}

void AppendCheck(Manifest& manifest) {
  const uint32_t crc = Crc32cEnd(Crc32cAdd(Crc32cStart(), manifest.Bytes, static_cast<size_t>(manifest.Length)));
  Append(manifest, "CHECK %08" PRIX32 "\r\n", crc);
}

int WriteManifest(const Manifest& manifest, std::string_view path, HostHandle model) {
  HostHandle made = NoHostHandle;
  if (int code = HostCreateEmpty(path, model, made); code != 0) return code;
  int code = HostWriteAt(made, 0, manifest.Bytes, manifest.Length);
  if (code == 0) code = HostFlushFile(made);
  const int closed = HostClose(made);
  return code != 0 ? code : closed;
}

// The manifest of the folder, when its check line holds: its bytes.
bool ReadManifest(const Relative& folder, Manifest& manifest) {
  HostHandle handle = NoHostHandle;
  if (HostOpenExistingForReading(View(Full(Inside(folder, ManifestName))), handle) != 0) return false;
  int64_t size = 0;
  int32_t got = 0;
  bool read = HostSizeOf(handle, size) == 0 && size > 0 && size < ManifestMaxBytes &&
              HostReadAt(handle, 0, manifest.Bytes, static_cast<int32_t>(size), got) == 0;
  static_cast<void>(HostClose(handle));
  if (!read) return false;
  manifest.Length = static_cast<int>(size);
  manifest.Bytes[manifest.Length] = '\0';
  const char* check = std::strstr(manifest.Bytes, "CHECK ");
  if (check == nullptr) return false;
  unsigned crc = 0;
  if (std::sscanf(check, "CHECK %8X", &crc) != 1) return false;
  const auto before = static_cast<size_t>(check - manifest.Bytes);
  return Crc32cEnd(Crc32cAdd(Crc32cStart(), manifest.Bytes, before)) == crc;
}

// A kept file as the manifest's OLD line gives it.
struct KeptLine {
  char Name[RunRecordNameBytes + 1] = {};
  FileContent Old;
  FileContent New;  // from the NEW line of the same name
  bool Linked = false;
  unsigned long long Device = 0, Index = 0;
  HostStamp Modified;
};

// What a generation's folder holds, judged against its manifest.
enum class GenerationIs : uint8_t { Whole, WrittenSince, Damaged };

struct GenerationLook {
  GenerationIs Is = GenerationIs::Damaged;
  const char* Why = "";  // the words for a damaged one
  KeptLine Kept[RunRecordMaxFiles];
  int KeptCount = 0;
  char Written[RunRecordNameBytes + 1] = {};  // a kept file written since its pack
};

// The set member a name of a manifest line names (any spelling); -1 none.
int MemberNamed(const FileSet& set, std::string_view name) {
  for (int i = 0; i < set.Count; ++i)
    if (SameNameIgnoringCase(name, set.Members[i].LiveName)) return i;
  return -1;
}

// The OLD and NEW lines of a manifest whose check holds: each must name a
// file of the set (its catalogue name, no path), once; false otherwise.
bool ReadKeptLines(const Manifest& manifest, const FileSet& set, GenerationLook& look) {
  char jobLine[8];
  std::snprintf(jobLine, sizeof jobLine, "JOB %c\r\n", set.Job);
  if (std::strstr(manifest.Bytes, jobLine) == nullptr) return false;
  for (const char* line = manifest.Bytes; line != nullptr && *line != '\0';) {
    char name[RunRecordNameBytes + 2] = {};
    char how[8] = {};
    long long size = 0, seconds = 0, changed = 0;
    unsigned crc = 0;
    int nanoseconds = 0, changedNanoseconds = 0;
    unsigned long long device = 0, index = 0;
    if (std::strncmp(line, "OLD ", 4) == 0) {
      if (std::sscanf(line, "OLD %13s SIZE %lld CRC %8X %7s DEVICE %llu INDEX %llu MODIFIED %lld.%d CHANGED %lld.%d",
                      name, &size, &crc, how, &device, &index, &seconds, &nanoseconds, &changed,
                      &changedNanoseconds) != 10 ||
          MemberNamed(set, name) < 0 || look.KeptCount >= set.Count)
        return false;
      for (int k = 0; k < look.KeptCount; ++k)
        if (SameNameIgnoringCase(look.Kept[k].Name, name)) return false;
      KeptLine& kept = look.Kept[look.KeptCount++];
      std::memcpy(kept.Name, name, sizeof kept.Name);
      kept.Old = FileContent{size, crc};
      kept.Linked = std::strcmp(how, "LINKED") == 0;
      kept.Device = device;
      kept.Index = index;
      kept.Modified = HostStamp{seconds, nanoseconds};
    } else if (std::strncmp(line, "NEW ", 4) == 0) {
      if (std::sscanf(line, "NEW %13s SIZE %lld CRC %8X", name, &size, &crc) != 3 || MemberNamed(set, name) < 0)
        return false;
    }
    line = std::strchr(line, '\n');
    if (line != nullptr) ++line;
  }
  for (const char* line = std::strstr(manifest.Bytes, "NEW "); line != nullptr;
       line = std::strstr(line + 1, "\nNEW ")) {
    char name[RunRecordNameBytes + 2] = {};
    long long size = 0;
    unsigned crc = 0;
    if (std::sscanf(*line == '\n' ? line + 1 : line, "NEW %13s SIZE %lld CRC %8X", name, &size, &crc) != 3) continue;
    for (int k = 0; k < look.KeptCount; ++k)
      if (SameNameIgnoringCase(look.Kept[k].Name, name)) look.Kept[k].New = FileContent{size, crc};
  }
  return look.KeptCount > 0;
}

// A kept file against its line: there as a plain file (else the generation
// is damaged), and as its pack left it (identity, size and last change;
// content where the stamps are coarse), else written since.
GenerationIs KeptFileIs(const Relative& folder, const KeptLine& kept) {
  const Relative path = Inside(folder, kept.Name);
  HostFileIdentity now;
  if (HostIdentityOf(View(Full(path)), now) != 0 || now.Kind != HostEntryKind::File) return GenerationIs::Damaged;
  if (now.Size != kept.Old.Size) return GenerationIs::WrittenSince;
  if (!now.CoarseStamps && now.Index == kept.Index && now.Modified == kept.Modified) return GenerationIs::Whole;
  // Coarse stamps, or another identity (the data directory copied or put
  // back from a backup): the content decides.
  FileContent content;
  if (ContentAt(View(Full(path)), content) != 0) return GenerationIs::Damaged;
  return content == kept.Old ? GenerationIs::Whole : GenerationIs::WrittenSince;
}

// Looks at the generation in folder (a Safe folder) of set: whole, written
// since its pack, or damaged (a manifest that does not verify or names
// anything but the set's own files, a kept file missing or no plain file).
void LookAtGeneration(const Relative& folder, const FileSet& set, GenerationLook& look) {
  look = GenerationLook{};
  Manifest manifest;
  if (!ReadManifest(folder, manifest)) {
    look.Why = "its MANIFEST.TXT is missing or does not verify";
    return;
  }
  if (!ReadKeptLines(manifest, set, look)) {
    look.Why = "its MANIFEST.TXT names something other than the files of its set";
    return;
  }
  look.Is = GenerationIs::Whole;
  for (int k = 0; k < look.KeptCount; ++k) {
    const GenerationIs is = KeptFileIs(folder, look.Kept[k]);
    if (is == GenerationIs::Damaged) {
      look.Is = GenerationIs::Damaged;
      look.Why = "a file its MANIFEST.TXT names is missing or no plain file";
      return;
    }
    if (is == GenerationIs::WrittenSince && look.Is == GenerationIs::Whole) {
      look.Is = GenerationIs::WrittenSince;
      std::memcpy(look.Written, look.Kept[k].Name, sizeof look.Written);
    }
  }
}

// Whether every file the generation in folder keeps is the live file of
// its name still (a second name of the same file now, or for a copy the
// same content): then the swap it was kept for never happened, and the
// live set holds what it keeps.
bool KeptFilesAreLive(const Relative& folder, const GenerationLook& look, const FileSet& set, const LiveSet& live) {
  for (int k = 0; k < look.KeptCount; ++k) {
    const KeptLine& kept = look.Kept[k];
    const int member = MemberNamed(set, kept.Name);
    if (member < 0 || !live.There[member]) return false;
    const HostFileIdentity& file = live.Files[member];
    if (kept.Linked) {
      HostFileIdentity now;
      if (HostIdentityOf(View(Full(Inside(folder, kept.Name))), now) != 0 || !SameFile(now, file)) return false;
      continue;
    }
    if (file.Size != kept.Old.Size) return false;
    FileContent content;
    if (ContentAt(View(DataFileName(set.Members[member].LiveName)), content) != 0 || !(content == kept.Old))
      return false;
  }
  return true;
}

// A generation a stopped run was making (under its work name): it takes
// its number where it is whole and its swap happened; it goes where the
// live set holds what it keeps or it is not whole (its files are plain
// files of the set's names, else it stays and is told).
void HealWorkFolder(const Relative& folder, int number, const FileSet& set, const LiveSet& live) {
  GenerationLook look;
  LookAtGeneration(folder, set, look);
  if (look.Is == GenerationIs::Whole && !KeptFilesAreLive(folder, look, set, live)) {
    if (HostRenameFolder(View(Full(folder)), View(Full(GenerationFolder(set.Job, number, false)))) == 0 &&
        HostFlushDirectory(View(Full(folder))) == 0)
      SayGenerationLine(folder, "a generation a stopped run was making is whole: kept");
    else
      SayGenerationLine(folder, "a generation a stopped run was making is whole but could not take its number: "
                                "kept as it is");
    return;
  }
  if (RemoveGenerationFolder(folder, set) && HostFlushDirectory(View(Full(folder))) == 0)
    SayGenerationLine(folder, look.Is == GenerationIs::Whole
                                  ? "a generation a stopped run was making holds the live files: removed"
                                  : "a generation a stopped run was making is not whole: removed (the live files "
                                    "are whole)");
  else
    SayGenerationLine(folder, "a generation a stopped run was making could not be finished or removed");
}

// The last generation, when the run that kept it stopped before its swap:
// its files are the live files, so it keeps nothing the set does not hold,
// and it goes (it would otherwise take the place of the real last one).
void HealLastGeneration(const Relative& setFolder, int number, const FileSet& set, const LiveSet& live) {
  if (number == 0) return;
  const Relative folder = GenerationFolder(set.Job, number, false);
  GenerationLook look;
  LookAtGeneration(folder, set, look);
  if (look.Is != GenerationIs::Whole || !KeptFilesAreLive(folder, look, set, live)) return;
  if (RemoveGenerationFolder(folder, set) && HostFlushDirectory(View(Full(folder))) == 0)
    SayGenerationLine(folder, "was kept by a run that stopped before its swap and holds the live files: removed");
  static_cast<void>(setFolder);
}

// A generation a prune that stopped was removing goes the rest of the way.
void FinishRemoving(const Relative& folder, const FileSet& set) {
  if (RemoveGenerationFolder(folder, set) && HostFlushDirectory(View(Full(folder))) == 0)
    SayGenerationLine(folder, "a generation a stopped run was pruning: removed");
  else
    SayGenerationLine(folder, "a generation a stopped run was pruning could not be removed");
}

// A generation beyond those kept goes: renamed on its way out first, then
// its files and its folder.
void Prune(const Relative& folder, int number, const FileSet& set) {
  Relative going = SetFolder(set.Job);
  char digits[16];
  std::snprintf(digits, sizeof digits, "\\%04d%.*s", number, static_cast<int>(GoingEnding.size()), GoingEnding.data());
  Add(going, digits);
  // No flush: the promise needs none once the swap is done, and a prune a
  // power cut undid is made again by the next run (or the heal finishes
  // the folder on its way out).
  if (HostRenameFolder(View(Full(folder)), View(Full(going))) != 0) return;
  static_cast<void>(RemoveGenerationFolder(going, set));
}

void HealSetFolder(const FileSet& set) {
  const Relative setFolder = SetFolder(set.Job);
  LiveSet live;
  LookAtLiveSet(set, live);
  HostFileIdentity found;
  // The folder above is judged too: one another account may change could
  // have the set's folder swapped for a link while the heal works in it.
  for (const Relative& folder : {TopFolder(), setFolder})
    if (const FolderIs is = LookAtFolder(folder, live, found); is != FolderIs::Safe) {
      if (is != FolderIs::Missing) SayGenerationLine(folder, WordsForFolder(is));
      return;
    }
  Listed listed;
  if (ListFolder(setFolder, listed) != 0) return;
  int last = 0;
  for (int i = 0; i < listed.Count; ++i) {
    bool work = false;
    const int number = NumberOf(listed.Names[i], work);
    const Relative folder = Inside(setFolder, listed.Names[i]);
    const int going = GoingNumberOf(listed.Names[i]);
    if (number == 0 && going == 0) {
      SayGenerationLine(folder, "is no generation: passed over");
      continue;
    }
    if (const FolderIs is = LookAtFolder(folder, live, found); is != FolderIs::Safe) {
      SayGenerationLine(folder, WordsForFolder(is));
      continue;
    }
    if (going != 0) FinishRemoving(folder, set);
    else if (work) HealWorkFolder(folder, number, set, live);
    else last = std::max(last, number);
  }
  HealLastGeneration(setFolder, last, set, live);
}

// The highest number of a finished generation of the set; 0 for none.
int LastNumber(char job) {
  Listed listed;
  if (ListFolder(SetFolder(job), listed) != 0) return 0;
  int highest = 0;
  for (int i = 0; i < listed.Count; ++i) {
    bool work = false;
    const int number = NumberOf(listed.Names[i], work);
    if (!work && listed.Folder[i]) highest = std::max(highest, number);
  }
  return highest;
}

// --- Putting a generation back ---

// A file of the set as a generation's manifest tells it: the file the
// generation keeps (Old) and what the pack put in its place (New).
struct KeptEntry {
  char Name[RunRecordNameBytes + 1] = {};
  FileContent Old;
  FileContent New;
  bool HasOld = false;
};

// The manifest's files in the set's order (the NEW lines are written in
// it); false where the manifest does not name every file of the set as kept.
bool ReadKeptEntries(const Manifest& manifest, int count, KeptEntry* entries) {
  int news = 0;
  for (const char* line = manifest.Bytes; line != nullptr && *line != '\0';) {
    char name[RunRecordNameBytes + 1] = {};
    long long size = 0;
    unsigned crc = 0;
    if (std::sscanf(line, "NEW %12s SIZE %lld CRC %8X", name, &size, &crc) == 3) {
      if (news >= count) return false;
      std::memcpy(entries[news].Name, name, sizeof name);
      entries[news++].New = FileContent{size, crc};
    }
    line = std::strchr(line, '\n');
    if (line != nullptr) ++line;
  }
  if (news != count) return false;
  for (const char* line = manifest.Bytes; line != nullptr && *line != '\0';) {
    char name[RunRecordNameBytes + 1] = {};
    long long size = 0;
    unsigned crc = 0;
    if (std::sscanf(line, "OLD %12s SIZE %lld CRC %8X", name, &size, &crc) == 3)
      for (int i = 0; i < count; ++i)
        if (std::strcmp(entries[i].Name, name) == 0) {
          entries[i].Old = FileContent{size, crc};
          entries[i].HasOld = true;
        }
    line = std::strchr(line, '\n');
    if (line != nullptr) ++line;
  }
  for (int i = 0; i < count; ++i)
    if (!entries[i].HasOld) return false;
  return true;
}

// The set's folder holds no generation: a line and 2.
[[noreturn]] void StopWithNoGeneration(const Relative& setFolder) {
  const OwnNameShown shown = ShownAsOwnName(setFolder.View());
  StopSayingWhy(CodeFileNotFound, StopWhy{shown.View(), "holds no generation to put back",
                                          StopLeaves::NothingChanged, "no-generation"});
}

// A folder on the way to the generation: there, a folder, trusted.
void LookAtGenerationFolder(const SetSwap& swap, const Relative& folder, const Relative& setFolder) {
  HostFileIdentity found;
  const int code = HostIdentityOf(View(Full(folder)), found);
  if (IsMissingCode(code)) StopWithNoGeneration(setFolder);
  if (code != 0) StopOnGeneration(code, folder.View(), "could not be looked at", "not-looked-at");
  JudgeFolder(swap, folder, found);
}

// A file of the generation: a plain file (never a link) the trust rule
// lets the run act on, holding what the manifest says.
void VerifyKeptFile(const SetSwap& swap, const Relative& file, const FileContent& expected) {
  HostFileIdentity found;
  const int code = HostIdentityOf(View(Full(file)), found);
  if (code != 0 && !IsMissingCode(code)) StopOnGeneration(code, file.View(), "could not be looked at", "not-looked-at");
  if (code != 0 || found.Kind != HostEntryKind::File)
    StopOnGeneration(CodeAccessDenied, file.View(),
                     code != 0 ? "is missing from its generation: it cannot be put back"
                     : found.Kind == HostEntryKind::Link
                         ? "is a symbolic link: a generation is never put back through one"
                         : "is not a plain file: the generation cannot be put back",
                     "generation-damaged");
  HostFileIdentity live[RunRecordMaxFiles];
  int liveCount = 0;
  for (int i = 0; i < swap.Set->Count; ++i)
    if (swap.Old[i].Looked) live[liveCount++] = swap.Old[i].FirstLook;
  TrustGround ground;
  ground.Live = std::span<const HostFileIdentity>(live, static_cast<size_t>(liveCount));
  if (const TrustVerdict verdict = TrustOf(found, ground, HostRunningUser(), Holds::Data);
      verdict != TrustVerdict::Trusted)
    StopUntrustedFile(ShownAsOwnName(file.View()).View(), found, verdict);
  // A kept file that is a live file still (a second name of it) is read
  // through the run's own handle: a second open would break the run's
  // own lease on it.
  HostHandle through = NoHostHandle;
  for (int i = 0; i < swap.Set->Count; ++i)
    if (swap.Old[i].Looked && SameFile(found, swap.Old[i].FirstLook)) through = swap.Old[i].File.Handle;
  FileContent content;
  if (int read = through != NoHostHandle ? ContentOfHandle(through, content) : ContentAt(View(Full(file)), content);
      read != 0)
    StopOnGeneration(read, file.View(), "could not be read", "not-looked-at");
  if (!(content == expected))
    StopOnGeneration(CodeAccessDenied, file.View(),
                     "no longer holds what its manifest says (size or CRC-32C): the generation is not put back",
                     "generation-damaged");
}

// The date of the pack that made the generation, as its manifest gives it.
void WhenOf(const Manifest& manifest, char (&when)[16]) {
  when[0] = '\0';
  if (const char* line = std::strstr(manifest.Bytes, "WHEN "); line != nullptr)
    static_cast<void>(std::sscanf(line, "WHEN %15s", when));
  if (when[0] == '\0') std::snprintf(when, sizeof when, "%s", "an unknown day");
}

}  // namespace

void KeepGeneration(SetSwap& swap, const RunRecord& record) {
  if (Settings.GenerationsKept <= 0) return;
  HostFileIdentity access;
  if (!AccessOfTheSet(swap, access)) return;  // no old file: nothing is replaced
  const char job = swap.Set->Job;
  const Relative top = TopFolder();
  TakeFolder(swap, top, access);
  const Relative setFolder = SetFolder(job);
  TakeFolder(swap, setFolder, access);
  GenerationUnderWay& made = swap.Generation;
  made.Number = NextNumber(setFolder);
  const Relative folder = GenerationFolder(job, made.Number, true);
  made.Begun = true;
  if (int code = HostMakeFolder(View(Full(folder)), access); code != 0)
    StopOnGeneration(code, folder.View(), "could not be made (the generation of the old files)", "generation-not-made");
  Manifest manifest;
  HostDate today = HostToday();
  Append(manifest, "KESTRUM GENERATION 1\r\nJOB %c\r\nWHEN %04d-%02d-%02d\r\n", job, today.Year, today.Month,
         today.Day);
  HostHandle model = NoHostHandle;
  for (int i = 0; i < swap.Set->Count; ++i) {
    OldFileOfSet& old = swap.Old[i];
    if (!old.Looked) continue;
    if (model == NoHostHandle) model = old.File.Handle;
    const std::string_view found = NameOf(swap.FoundNames[i]);
    const PathName kept = Full(Inside(folder, found));
    const FileContent& read = record.Files[i].Old;
    int code = HostLinkFile(View(DataFileName(found)), View(kept));
    bool linked = code == 0;
    if (code == CodeNotSameDevice) {
      FileContent copied;
      code = CopyOldFile(old.File.Handle, View(kept), copied);
      if (code == 0 && !(copied == read)) StopChangedWhileRunning(found);
    }
    if (code != 0)
      StopOnGeneration(code, Inside(folder, found).View(), "could not be kept (the generation of the old files)",
                       "generation-not-made");
    HostFileIdentity identity;
    if (code = HostIdentityOf(View(kept), identity); code != 0)
      StopOnGeneration(code, Inside(folder, found).View(), "could not be looked at", "not-looked-at");
    // A second name of another file: the live name changed hands since the check.
    if (linked && (!SameFile(identity, old.FirstLook) || identity.Size != read.Size)) StopChangedWhileRunning(found);
    Append(manifest,
           "OLD %s SIZE %" PRId64 " CRC %08" PRIX32 " %s DEVICE %" PRIu64 " INDEX %" PRIu64 " MODIFIED %" PRId64
           ".%09d CHANGED %" PRId64 ".%09d\r\n",
           swap.FoundNames[i], read.Size, read.Crc, linked ? "LINKED" : "COPIED", identity.Device, identity.Index,
           identity.Modified.Seconds, identity.Modified.Nanoseconds, identity.Changed.Seconds,
           identity.Changed.Nanoseconds);
  }
  for (int i = 0; i < swap.Set->Count; ++i)
    Append(manifest, "NEW %s SIZE %" PRId64 " CRC %08" PRIX32 "\r\n", swap.FoundNames[i], record.Files[i].New.Size,
           record.Files[i].New.Crc);
  AppendCheck(manifest);
  const Relative manifestName = Inside(folder, ManifestName);
  if (int code = WriteManifest(manifest, View(Full(manifestName)), model); code != 0)
    StopOnGeneration(code, manifestName.View(), "could not be written", "generation-not-made");
  // Its entries (the kept files' names, the manifest) reach the disk before
  // its number does: a file system that orders nothing between flushes
  // could otherwise show the number over an empty folder after a power cut.
  if (int code = HostFlushDirectory(View(Full(manifestName))); code != 0)
    StopOnGeneration(code, folder.View(), "could not be flushed to the disk", "generation-not-made");
  const Relative finished = GenerationFolder(job, made.Number, false);
  if (int code = HostRenameFolder(View(Full(folder)), View(Full(finished))); code != 0)
    StopOnGeneration(code, folder.View(), "could not take its number", "generation-not-made");
  made.Added = true;
  if (int code = HostFlushDirectory(View(Full(finished))); code != 0)
    StopOnGeneration(code, setFolder.View(), "could not be flushed to the disk", "generation-not-made");
}

void PruneGenerations(const SetSwap& swap) noexcept {
  if (Settings.GenerationsKept <= 0 || !swap.Generation.Added) return;
  try {
    const FileSet& set = *swap.Set;
    LiveSet live;
    LiveSetOfSwap(swap, live);
    Listed listed;
    if (ListFolder(SetFolder(set.Job), listed) != 0) return;
    int numbers[MostGenerationsListed];
    int count = 0;
    for (int i = 0; i < listed.Count; ++i) {
      bool work = false;
      const int number = NumberOf(listed.Names[i], work);
      if (number != 0 && !work && listed.Folder[i]) numbers[count++] = number;
    }
    std::sort(numbers, numbers + count, std::greater<>());
    // Newest first: only whole generations count towards those kept, and
    // only they go; one written since its pack or damaged stays for a
    // person (told at the start of every run of the set).
    int kept = 0;
    for (int i = 0; i < count; ++i) {
      const Relative folder = GenerationFolder(set.Job, numbers[i], false);
      HostFileIdentity found;
      if (LookAtFolder(folder, live, found) != FolderIs::Safe) continue;
      if (numbers[i] == swap.Generation.Number) {
        ++kept;
        continue;
      }
      GenerationLook look;
      LookAtGeneration(folder, set, look);
      if (look.Is != GenerationIs::Whole) continue;
      if (kept < Settings.GenerationsKept) {
        ++kept;
        continue;
      }
      Prune(folder, numbers[i], set);
    }
  } catch (const ProgramStop&) {
  }
}

void DropGenerationUnderWay(SetSwap& swap) noexcept {
  GenerationUnderWay& made = swap.Generation;
  if (!made.Begun || swap.Set == nullptr) return;
  const int16_t pending = PendingIoError;
  try {
    static_cast<void>(RemoveGenerationFolder(GenerationFolder(swap.Set->Job, made.Number, !made.Added), *swap.Set));
  } catch (const ProgramStop&) {
  }
  PendingIoError = pending;
  made = GenerationUnderWay{};
}

void HealGenerations() noexcept {
  // --keep=0: the run is as it was before generations were kept.
  if (Settings.GenerationsKept <= 0) return;
  try {
    const Relative top = TopFolder();
    HostFileIdentity found;
    const int code = HostIdentityOf(View(Full(top)), found);
    if (IsMissingCode(code)) return;
    // Each set's folder is judged against its own live files; the top
    // folder here is only never a link nor anything but a folder.
    if (code != 0 || found.Kind != HostEntryKind::Directory) {
      SayGenerationLine(top, WordsForFolder(code != 0                              ? FolderIs::NotLooked
                                            : found.Kind == HostEntryKind::Link ? FolderIs::Link
                                                                                : FolderIs::NotAFolder));
      return;
    }
    Listed listed;
    if (ListFolder(top, listed) != 0) return;
    for (int i = 0; i < listed.Count; ++i) {
      if (std::strlen(listed.Names[i]) != 1) continue;
      const FileSet* set = FileSetOfJob(listed.Names[i][0]);
      if (set != nullptr) HealSetFolder(*set);
    }
  } catch (const ProgramStop&) {
  }
}

void TellTheGenerations(const SetSwap& swap) noexcept {
  if (Settings.GenerationsKept <= 0) return;
  try {
    const FileSet& set = *swap.Set;
    LiveSet live;
    LiveSetOfSwap(swap, live);
    const Relative setFolder = SetFolder(set.Job);
    HostFileIdentity found;
    if (LookAtFolder(TopFolder(), live, found) != FolderIs::Safe ||
        LookAtFolder(setFolder, live, found) != FolderIs::Safe)
      return;
    Listed listed;
    if (ListFolder(setFolder, listed) != 0) return;
    for (int i = 0; i < listed.Count; ++i) {
      bool work = false;
      const int number = NumberOf(listed.Names[i], work);
      if (number == 0 || work) continue;
      const Relative folder = GenerationFolder(set.Job, number, false);
      if (LookAtFolder(folder, live, found) != FolderIs::Safe) continue;
      GenerationLook look;
      LookAtGeneration(folder, set, look);
      char words[StopLineBytes];
      if (look.Is == GenerationIs::Damaged) {
        std::snprintf(words, sizeof words, "is damaged (%s): it is never put back or pruned; remove it by hand",
                      look.Why);
        SayGenerationLine(folder, words);
      } else if (look.Is == GenerationIs::WrittenSince) {
        std::snprintf(words, sizeof words,
                      "was written since the pack of %c kept it (a node had it open): it no longer holds what that "
                      "pack replaced, and is kept until a person removes it",
                      set.Job);
        const Relative kept = Inside(folder, look.Written);
        SayGenerationLine(kept, words);
        NoteWriteIntoAGeneration(ShownAsOwnName(kept.View()).View());
      }
    }
  } catch (const ProgramStop&) {
  }
}

void TakeUpTheLastGeneration(SetSwap& swap, GenerationInHand& hand) {
  const char job = swap.Set->Job;
  const int count = swap.Set->Count;
  const Relative setFolder = SetFolder(job);
  LookAtGenerationFolder(swap, TopFolder(), setFolder);
  LookAtGenerationFolder(swap, setFolder, setFolder);
  const int number = LastNumber(job);
  if (number == 0) StopWithNoGeneration(setFolder);
  const Relative folder = GenerationFolder(job, number, false);
  LookAtGenerationFolder(swap, folder, setFolder);
  const Relative manifestName = Inside(folder, ManifestName);
  Manifest manifest;
  if (!ReadManifest(folder, manifest))
    StopOnGeneration(CodeAccessDenied, manifestName.View(),
                     "is missing or does not verify: the generation is not put back", "generation-damaged");
  KeptEntry entries[RunRecordMaxFiles];
  char jobLine[8];
  std::snprintf(jobLine, sizeof jobLine, "JOB %c\r\n", job);
  if (std::strstr(manifest.Bytes, jobLine) == nullptr || !ReadKeptEntries(manifest, count, entries))
    StopOnGeneration(CodeAccessDenied, manifestName.View(),
                     "does not name every file of the set: the generation is not put back", "generation-damaged");
  char (&when)[16] = hand.When;
  WhenOf(manifest, when);
  for (int i = 0; i < count; ++i) VerifyKeptFile(swap, Inside(folder, entries[i].Name), entries[i].Old);
  // The live set must still be what that pack wrote: a write since would be lost.
  FileContent* const live = hand.Live;
  FileContent* const kept = hand.Kept;
  for (int i = 0; i < count; ++i) {
    const OldFileOfSet& old = swap.Old[i];
    const std::string_view name = NameOf(swap.FoundNames[i]);
    char words[StopLineBytes];
    std::snprintf(words, sizeof words,
                  "no longer holds what the pack of %s wrote (written since, or renumbered by another pack): "
                  "%s is not put back",
                  when, ShownAsOwnName(folder.View()).Text);
    if (!old.Looked) StopOnGeneration(CodeAccessDenied, name, words, "set-changed-since");
    if (int code = ContentOfHandle(old.File.Handle, live[i]); code != 0)
      StopOnGeneration(code, name, "could not be read", "not-looked-at");
    if (!(live[i] == entries[i].New)) StopOnGeneration(CodeAccessDenied, name, words, "set-changed-since");
    kept[i] = entries[i].Old;
  }
  // The generation is used up from here: under its work name a power cut
  // leaves it to the heal, which takes it back while its files are all
  // there and removes it once they were moved out.
  const Relative usedUp = GenerationFolder(job, number, true);
  if (int code = HostRenameFolder(View(Full(folder)), View(Full(usedUp))); code != 0)
    StopOnGeneration(code, folder.View(), "could not be taken up to be put back", "generation-not-put-back");
  NoteGenerationPutBack(number);
  std::memcpy(hand.Folder, folder.Chars, sizeof hand.Folder);
  std::memcpy(hand.UsedUp, usedUp.Chars, sizeof hand.UsedUp);
  for (int i = 0; i < count; ++i) {
    hand.KeptPaths[i] = Full(Inside(usedUp, entries[i].Name));
    std::memcpy(hand.KeptNames[i], entries[i].Name, sizeof hand.KeptNames[i]);
  }
  if (int code = HostFlushDirectory(View(Full(usedUp))); code != 0) {
    GiveTheGenerationBack(swap, hand);
    StopOnGeneration(code, setFolder.View(), "could not be flushed to the disk", "generation-not-put-back");
  }
}

void GiveTheGenerationBack(const SetSwap& swap, const GenerationInHand& hand) {
  // Only while every kept file is still in it (none moved out): then the
  // generation is as it was, and takes its number back.
  for (int i = 0; i < swap.Set->Count; ++i) {
    HostFileIdentity kept;
    if (HostIdentityOf(View(hand.KeptPaths[i]), kept) != 0 || kept.Kind != HostEntryKind::File) return;
  }
  Relative folder, usedUp;
  std::memcpy(folder.Chars, hand.Folder, sizeof folder.Chars);
  std::memcpy(usedUp.Chars, hand.UsedUp, sizeof usedUp.Chars);
  const int16_t pending = PendingIoError;
  if (HostRenameFolder(View(Full(usedUp)), View(Full(folder))) == 0)
    static_cast<void>(HostFlushDirectory(View(Full(folder))));
  PendingIoError = pending;
}

void DropTheUsedUpGeneration(const SetSwap& swap, const GenerationInHand& hand) {
  Relative usedUp;
  std::memcpy(usedUp.Chars, hand.UsedUp, sizeof usedUp.Chars);
  const bool removed = RemoveGenerationFolder(usedUp, *swap.Set) && HostFlushDirectory(View(Full(usedUp))) == 0;
  char text[300];
  std::snprintf(text, sizeof text, "%s put back: the set as it was before the pack of %s%s",
                ShownAsOwnName(hand.Folder).Text, hand.When,
                swap.Generation.Added ? "; the set it replaced is kept as the next generation" : "");
  ShowLine(text);
  if (!removed) SayGenerationLine(usedUp, "could not be removed once put back (the live files are whole)");
}
