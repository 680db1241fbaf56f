/*
 * Keeps past generations of a job's file set in numbered folders below the data directory, heals
 * generations a stopped run left half made, and takes the newest generation up to be put back.
 * KeepGeneration, just before the swap, links each old file into a folder under its work name
 * ("0007.NEW"), or copies it when the link crosses devices, then writes a manifest of OLD and NEW
 * lines closed by a CHECK line, and renames the folder to its bare number. PruneGenerations then
 * removes the oldest folders beyond Settings.GenerationsKept. HealGenerations judges each work
 * folder a stopped run left by its manifest, and either gives it its number or removes it.
 * TakeUpTheLastGeneration verifies the newest finished generation against the live set and renames
 * it back to its work name; GiveTheGenerationBack undoes that rename, and DropTheUsedUpGeneration
 * removes the folder once its files are moved out.
 */
#include "jobs/generations.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "run/job_settings.h"
#include "jobs/not_alone.h"
#include "run/run_result.h"
#include "run/screen.h"
#include "jobs/stop_line.h"
#include "jobs/swap.h"
#include "records/record_file.h"
#include "stop/run_time_error.h"
#include "util/crc32c.h"

namespace {

// AddListed drops entries beyond the 64th and names of 16 bytes or more, so every count, highest
// number and prune below is taken over at most this many entries.
constexpr int MostGenerationsListed = 64;
// Append cuts text at this size, and ReadManifest refuses a file of this size or more, since a
// terminating zero must still fit after the bytes read.
constexpr int ManifestMaxBytes = 2048;
constexpr int NameBytes = GenerationNameBytes;
// Marks a generation that is being made or has been taken up; NumberOf matches it in either letter
// case.
constexpr std::string_view WorkEnding = ".NEW";

// A name below the data directory, as the host takes it relative to it:
// "KESTRUM.OLD\U\0007.NEW\USERS.DAT".
struct Relative {
  // Zero-filled, so strlen works on a fresh name; the last byte is always kept for the terminator.
  char Chars[NameBytes] = {};
  std::string_view View() const { return std::string_view(Chars); }
};

// The bytes appended where they fit; a name cut short names nothing there.
void Add(Relative& name, std::string_view bytes) {
  // One byte is always left for the zero: with 8 bytes of room and a length of 5, adding "ABCD"
  // takes only "AB", which leaves a length of 7.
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
  // Adds the job letter as one more folder level: the top folder, then "\U".
  const char letter[3] = {'\\', job, '\0'};
  Add(name, letter);
  return name;
}

Relative GenerationFolder(char job, int number, bool work) {
  Relative name = SetFolder(job);
  char digits[8];
  // Gives four digits: 7 becomes "\0007". NextNumber never returns more than 9999, so the modulo
  // does not wrap the numbers it gives.
  std::snprintf(digits, sizeof digits, "\\%04d", number % 10000);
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

// Joins the relative name to the data directory through DataFileName; each host call takes the
// full name.
PathName Full(const Relative& name) { return DataFileName(name.View()); }

// The number a generation's folder name gives: "0007" 7 (work: false),
// "0007.NEW" 7 (work: true); 0 for any other name.
int NumberOf(std::string_view name, bool& work) {
  work = false;
  if (name.size() == 4 + WorkEnding.size()) {
    for (size_t i = 0; i < WorkEnding.size(); ++i)
      if ((name[4 + i] & ~0x20) != (WorkEnding[i] & ~0x20)) return 0;
    work = true;
    name = name.substr(0, 4);
  }
  if (name.size() != 4) return 0;
  int number = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + (c - '0');
  }
  return number;
}

// --- Listing a folder ---

struct Listed {
  char Names[MostGenerationsListed][16] = {};
  bool Folder[MostGenerationsListed] = {};
  int Count = 0;
};

void AddListed(void* context, std::string_view name, bool isDirectory) {
  auto& listed = *static_cast<Listed*>(context);
  // An entry that does not fit is dropped silently, not reported.
  if (listed.Count >= MostGenerationsListed || name.size() >= sizeof listed.Names[0]) return;
  name.copy(listed.Names[listed.Count], name.size());
  listed.Names[listed.Count][name.size()] = '\0';
  listed.Folder[listed.Count++] = isDirectory;
}

int ListFolder(const Relative& folder, Listed& listed) {
  // Reset first, so a listing that fails leaves a count of 0.
  listed = Listed{};
  HostDirectoryInfo info;
  return HostListDirectory(View(Full(folder)), info, AddListed, &listed);
}

// Every file of the folder goes, then the folder. Best effort; true when
// the folder is gone.
bool RemoveGenerationFolder(const Relative& folder) {
  // Only the plain files directly in the folder are deleted and their failures are ignored; a
  // folder that still holds a subfolder or an undeleted file fails at HostRemoveFolder, and the
  // result is false.
  Listed listed;
  if (ListFolder(folder, listed) != 0) return false;
  for (int i = 0; i < listed.Count; ++i)
    if (!listed.Folder[i]) static_cast<void>(HostDelete(View(Full(Inside(folder, listed.Names[i])))));
  return HostRemoveFolder(View(Full(folder))) == 0;
}

// --- The folders ---

void StopOnGeneration(int code, std::string_view subject, std::string_view words, std::string_view key) {
  // Every stop on a generation reports the live set as unchanged; the key names the kind of stop.
  StopSayingWhy(code, StopWhy{subject, words, StopLeaves::NothingChanged, key});
}

// The first old file the run looked at: whose access the folders take.
const HostFileIdentity* AccessOfTheSet(const SetSwap& swap) {
  // Null when the run looked at no old file; KeepGeneration then keeps nothing.
  for (int i = 0; i < swap.Set->Count; ++i)
    if (swap.Old[i].Looked) return &swap.Old[i].FirstLook;
  return nullptr;
}

void JudgeFolder(const SetSwap& swap, const Relative& folder, const HostFileIdentity& found);

// A folder of generations there already must be a folder (never a link),
// owned and moded as a work file of the set would have to be. Missing: made
// with the set's access, and the folder holding it flushed.
void TakeFolder(const SetSwap& swap, const Relative& folder, const HostFileIdentity& access) {
  // An existing folder is judged as it is; only a missing one is made, with the first old file's
  // access, and then flushed.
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
  // Any look that fails for a reason other than missing stops with its own code.
  if (code != 0) StopOnGeneration(code, folder.View(), "could not be looked at", "not-looked-at");
  JudgeFolder(swap, folder, found);
}

// A folder of generations found there: a folder (never a link) that the
// trust rule lets the run act on, else the stop with 5 naming it.
void JudgeFolder(const SetSwap& swap, const Relative& folder, const HostFileIdentity& found) {
  // Anything but a folder stops with CodeAccessDenied; a link is named as a link.
  if (found.Kind != HostEntryKind::Directory)
    StopOnGeneration(CodeAccessDenied, folder.View(),
                     found.Kind == HostEntryKind::Link ? "is a symbolic link where the generations' folder belongs"
                                                       : "is not a folder (the generations are kept in one)",
                     "generations-folder");
  HostFileIdentity live[RunRecordMaxFiles];
  int liveCount = 0;
  // The first looks of the old files form the trust ground that the folder is judged against.
  for (int i = 0; i < swap.Set->Count; ++i)
    if (swap.Old[i].Looked) live[liveCount++] = swap.Old[i].FirstLook;
  // A folder's x follows its r: only the rest is judged as a file's mode.
  HostFileIdentity judged = found;
  // Clears the execute bits, so a folder of mode 0755 is judged as a file of mode 0644.
  judged.Mode &= ~0111u;
  TrustGround ground;
  ground.Live = std::span<const HostFileIdentity>(live, static_cast<size_t>(liveCount));
  // Every verdict other than Trusted stops the run through StopUntrustedFile.
  if (const TrustVerdict verdict = TrustOf(judged, ground, HostRunningUser(), Holds::Data);
      verdict != TrustVerdict::Trusted)
    StopUntrustedFile(folder.View(), found, verdict);
}

// The next number of the set: one past the highest there, finished or not.
int NextNumber(const Relative& setFolder) {
  // Counts work folders as well as finished ones, and even numbered files: with "0003" and
  // "0005.NEW" present the next number is 6, so a folder a stopped run left is never reused.
  Listed listed;
  if (int code = ListFolder(setFolder, listed); code != 0)
    StopOnGeneration(code, setFolder.View(), "could not be read", "not-looked-at");
  int highest = 0;
  for (int i = 0; i < listed.Count; ++i) {
    bool work = false;
    highest = std::max(highest, NumberOf(listed.Names[i], work));
  }
  // At 9999 the run stops instead of making a number the four-digit name cannot hold.
  if (highest >= 9999)
    StopOnGeneration(CodeAccessDenied, setFolder.View(), "holds generation 9999: remove the oldest by hand",
                     "generations-full");
  return highest + 1;
}

// --- The files ---

uint8_t CopyBuffer[65536];

// A copy of the old file open as from, read at its positions (the run's own
// handle: no second open), with from's access; its size and CRC-32C.
int CopyOldFile(HostHandle from, std::string_view to, FileContent& content) {
  HostHandle made = NoHostHandle;
  // The copy is created with the access of the file it copies.
  if (int code = HostCreateEmpty(to, from, made); code != 0) return code;
  int64_t size = 0;
  int code = HostSizeOf(from, size);
  uint32_t crc = Crc32cStart();
  // Reads by position until the first failure: a 150000-byte file goes in chunks of 65536, 65536
  // and 18928 bytes, and the CRC-32C covers each chunk.
  for (int64_t at = 0; code == 0 && at < size;) {
    const auto count = static_cast<int32_t>(std::min<int64_t>(sizeof CopyBuffer, size - at));
    int32_t got = 0;
    code = HostReadAt(from, at, CopyBuffer, count, got);
    if (code == 0) code = HostWriteAt(made, at, CopyBuffer, count);
    crc = Crc32cAdd(crc, CopyBuffer, static_cast<size_t>(count));
    at += count;
  }
  // The copy is flushed only when every chunk was copied; it is always closed, and the first
  // failure is the one returned.
  if (code == 0) code = HostFlushFile(made);
  const int closed = HostClose(made);
  if (code == 0) code = closed;
  // The content is filled in even on failure; the caller compares it only when the code is 0.
  content = FileContent{size, Crc32cEnd(crc)};
  return code;
}

// The size and CRC-32C of the open file, read whole.
int ContentOfHandle(HostHandle handle, FileContent& content) {
  int64_t size = 0;
  int code = HostSizeOf(handle, size);
  uint32_t crc = Crc32cStart();
  // The same chunked read as CopyOldFile, without writing.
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
  // The close result is ignored; the code of the read is returned.
  static_cast<void>(HostClose(handle));
  return code;
}

bool SameFile(const HostFileIdentity& one, const HostFileIdentity& other) {
  // Two identities are one file when device and index match, whatever their names.
  return one.Device == other.Device && one.Index == other.Index && one.IndexHigh == other.IndexHigh;
}

// --- The manifest ---

struct Manifest {
  char Bytes[ManifestMaxBytes] = {};
  int Length = 0;
};

// snprintf reports the full length even when it cuts, so Length grows by at most room minus one:
// with 10 bytes of room and 25 wanted, Length grows by 9 and the terminator stays.
void Append(Manifest& manifest, const char* format, auto... values) {
  const int room = ManifestMaxBytes - manifest.Length;
  const int put = std::snprintf(manifest.Bytes + manifest.Length, static_cast<size_t>(room), format, values...);
  if (put > 0) manifest.Length += std::min(put, room - 1);
}

void AppendCheck(Manifest& manifest) {
  // The CRC-32C covers every byte before the CHECK line; ReadManifest recomputes it over the bytes
  // before "CHECK ".
  const uint32_t crc = Crc32cEnd(Crc32cAdd(Crc32cStart(), manifest.Bytes, static_cast<size_t>(manifest.Length)));
  Append(manifest, "CHECK %08" PRIX32 "\r\n", crc);
}

int WriteManifest(const Manifest& manifest, std::string_view path, HostHandle model) {
  HostHandle made = NoHostHandle;
  // Created with the model handle's access, then written, flushed and closed; the first failure is
  // returned.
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
  // The size must lie between 1 and 2047, so Bytes[size] can take the terminating zero.
  bool read = HostSizeOf(handle, size) == 0 && size > 0 && size < ManifestMaxBytes &&
              HostReadAt(handle, 0, manifest.Bytes, static_cast<int32_t>(size), got) == 0;
  static_cast<void>(HostClose(handle));
  if (!read) return false;
  manifest.Length = static_cast<int>(size);
  manifest.Bytes[manifest.Length] = '\0';
  // The first "CHECK " found decides: a manifest with none, or with one whose hex value differs
  // from the recomputed CRC-32C, is refused.
  const char* check = std::strstr(manifest.Bytes, "CHECK ");
  if (check == nullptr) return false;
  unsigned crc = 0;
  if (std::sscanf(check, "CHECK %8X", &crc) != 1) return false;
  const auto before = static_cast<size_t>(check - manifest.Bytes);
  return Crc32cEnd(Crc32cAdd(Crc32cStart(), manifest.Bytes, before)) == crc;
}

// Every old file the manifest names is in the folder with the size and
// CRC-32C it gives.
bool FilesMatchManifest(const Relative& folder, const Manifest& manifest) {
  // Lines that are not OLD lines are passed over; a manifest with no OLD line at all gives false,
  // as does any named file that is missing or differs.
  bool any = false;
  for (const char* line = manifest.Bytes; line != nullptr && *line != '\0';) {
    char name[RunRecordNameBytes + 1] = {};
    long long size = 0;
    unsigned crc = 0;
    if (std::sscanf(line, "OLD %12s SIZE %lld CRC %8X", name, &size, &crc) == 3) {
      FileContent content;
      if (ContentAt(View(Full(Inside(folder, name))), content) != 0) return false;
      if (content.Size != size || content.Crc != crc) return false;
      any = true;
    }
    line = std::strchr(line, '\n');
    if (line != nullptr) ++line;
  }
  return any;
}

void SayGenerationLine(const Relative& folder, std::string_view words) {
  // The line is cut to 200 bytes.
  char text[200];
  std::snprintf(text, sizeof text, "%s: %.*s", folder.Chars, static_cast<int>(words.size()), words.data());
  ShowLine(text);
}

// For each numbered work folder: when its manifest verifies, every OLD file in it matches, and the
// rename to its bare number succeeds, the generation is kept. A folder that
// TakeUpTheLastGeneration renamed while its files were all still there is taken back in the same
// way. Otherwise the folder is removed.
void HealSetFolder(char job) {
  const Relative setFolder = SetFolder(job);
  Listed listed;
  // A set folder that cannot be listed is left as it is.
  if (ListFolder(setFolder, listed) != 0) return;
  for (int i = 0; i < listed.Count; ++i) {
    bool work = false;
    const int number = NumberOf(listed.Names[i], work);
    // Files, finished folders and unnumbered names are left alone.
    if (number == 0 || !work || !listed.Folder[i]) continue;
    const Relative folder = GenerationFolder(job, number, true);
    Manifest manifest;
    if (ReadManifest(folder, manifest) && FilesMatchManifest(folder, manifest) &&
        HostRenameFolder(View(Full(folder)), View(Full(GenerationFolder(job, number, false)))) == 0 &&
        HostFlushDirectory(View(Full(folder))) == 0) {
      SayGenerationLine(folder, "a generation a stopped run was making is whole: kept");
      continue;
    }
    if (RemoveGenerationFolder(folder))
      SayGenerationLine(folder, "a generation a stopped run was making is not whole: removed (the live files are whole)");
    else
      SayGenerationLine(folder, "a generation a stopped run was making could not be finished or removed");
  }
}

// The highest number of a finished generation of the set; 0 for none.
int LastNumber(char job) {
  // Only finished folders count; a listing that fails gives 0, as if there were no generation.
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

// Whether the kept file still is what the manifest's line says it was: its
// identity, size and last change; its content where the stamps are coarse.
bool KeptAsWritten(const Relative& kept, long long size, unsigned crc, unsigned long long index, long long seconds,
                   int nanoseconds) {
  // Compares the kind, size and index (not the device); with fine stamps the last change must
  // match exactly, and only with coarse stamps is the content read and its CRC-32C compared.
  HostFileIdentity now;
  if (HostIdentityOf(View(Full(kept)), now) != 0) return false;
  if (now.Kind != HostEntryKind::File || now.Size != size || now.Index != index) return false;
  if (!now.CoarseStamps) return now.Modified == HostStamp{seconds, nanoseconds};
  FileContent content;
  return ContentAt(View(Full(kept)), content) == 0 && content.Size == size && content.Crc == crc;
}


// --- Putting a generation back ---

// A file of the set as a generation's manifest tells it: the file the
// generation keeps (Old) and what the pack put in its place (New).
struct KeptEntry {
  // Filled from the manifest's NEW and OLD lines of one name.
  char Name[RunRecordNameBytes + 1] = {};
  FileContent Old;
  FileContent New;
  bool HasOld = false;
};

// The manifest's files in the set's order (the NEW lines are written in
// it); false where the manifest does not name every file of the set as kept.
bool ReadKeptEntries(const Manifest& manifest, int count, KeptEntry* entries) {
  // The first pass fills the entries in the order of the NEW lines and needs exactly count of
  // them; the second matches OLD lines by name, a later duplicate overwriting an earlier one.
  // Every entry must have an OLD line: a set of 3 with only 2 OLD lines gives false.
  int news = 0;
  for (const char* line = manifest.Bytes; line != nullptr && *line != '\0';) {
    char name[RunRecordNameBytes + 1] = {};
    long long size = 0;
    unsigned crc = 0;
    if (std::sscanf(line, "NEW %12s SIZE %lld CRC %8X", name, &size, &crc) == 3) {
      // A surplus NEW line gives false before it could write past the entries.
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
  // Reported with CodeFileNotFound, where the other generation stops use CodeAccessDenied.
  StopSayingWhy(CodeFileNotFound, StopWhy{setFolder.View(), "holds no generation to put back",
                                          StopLeaves::NothingChanged, "no-generation"});
}

// A folder on the way to the generation: there, a folder, trusted.
void LookAtGenerationFolder(const SetSwap& swap, const Relative& folder, const Relative& setFolder) {
  HostFileIdentity found;
  // A missing folder at any level is reported as the set having no generation, always naming the
  // set folder.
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
  // A look that fails for a reason other than missing stops with its own code; a missing file is
  // damage and stops with CodeAccessDenied.
  if (code != 0 && !IsMissingCode(code)) StopOnGeneration(code, file.View(), "could not be looked at", "not-looked-at");
  if (code != 0 || found.Kind != HostEntryKind::File)
    StopOnGeneration(CodeAccessDenied, file.View(),
                     code != 0 ? "is missing from its generation: it cannot be put back"
                     : found.Kind == HostEntryKind::Link
                         ? "is a symbolic link: a generation is never put back through one"
                         : "is not a plain file: the generation cannot be put back",
                     "generation-damaged");
  // The kept file is judged against the same trust ground as the folders.
  HostFileIdentity live[RunRecordMaxFiles];
  int liveCount = 0;
  for (int i = 0; i < swap.Set->Count; ++i)
    if (swap.Old[i].Looked) live[liveCount++] = swap.Old[i].FirstLook;
  TrustGround ground;
  ground.Live = std::span<const HostFileIdentity>(live, static_cast<size_t>(liveCount));
  if (const TrustVerdict verdict = TrustOf(found, ground, HostRunningUser(), Holds::Data);
      verdict != TrustVerdict::Trusted)
    StopUntrustedFile(file.View(), found, verdict);
  FileContent content;
  // The file is read whole, and its size and CRC-32C must equal the manifest's OLD line.
  if (int read = ContentAt(View(Full(file)), content); read != 0)
    StopOnGeneration(read, file.View(), "could not be read", "not-looked-at");
  if (!(content == expected))
    StopOnGeneration(CodeAccessDenied, file.View(),
                     "no longer holds what its manifest says (size or CRC-32C): the generation is not put back",
                     "generation-damaged");
}

// The date of the pack that made the generation, as its manifest gives it.
void WhenOf(const Manifest& manifest, char (&when)[16]) {
  // The first "WHEN " gives up to 15 characters; with none, the words "an unknown day" stand in.
  when[0] = '\0';
  if (const char* line = std::strstr(manifest.Bytes, "WHEN "); line != nullptr)
    static_cast<void>(std::sscanf(line, "WHEN %15s", when));
  if (when[0] == '\0') std::snprintf(when, sizeof when, "%s", "an unknown day");
}

}  // namespace

// Before the swap, keeps each old file of the set in a new numbered generation and writes its
// manifest. Any failure stops the run, and DropGenerationUnderWay then removes what was made.
void KeepGeneration(SetSwap& swap, const RunRecord& record) {
  // With GenerationsKept at 0 or below, no generation is kept.
  if (Settings.GenerationsKept <= 0) return;
  const HostFileIdentity* access = AccessOfTheSet(swap);
  if (access == nullptr) return;  // no old file: nothing is replaced
  const char job = swap.Set->Job;
  const Relative top = TopFolder();
  // The top folder and the set folder are taken, or judged, before the number is chosen.
  TakeFolder(swap, top, *access);
  const Relative setFolder = SetFolder(job);
  TakeFolder(swap, setFolder, *access);
  GenerationUnderWay& made = swap.Generation;
  made.Number = NextNumber(setFolder);
  const Relative folder = GenerationFolder(job, made.Number, true);
  // Begun is set before the folder is made, so any stop from here on lets DropGenerationUnderWay
  // remove the work folder.
  made.Begun = true;
  if (int code = HostMakeFolder(View(Full(folder)), *access); code != 0)
    StopOnGeneration(code, folder.View(), "could not be made (the generation of the old files)", "generation-not-made");
  Manifest manifest;
  HostDate today = HostToday();
  Append(manifest, "KESTRUM GENERATION 1\r\nJOB %c\r\nWHEN %04d-%02d-%02d\r\n", job, today.Year, today.Month,
         today.Day);
  HostHandle model = NoHostHandle;
  for (int i = 0; i < swap.Set->Count; ++i) {
    OldFileOfSet& old = swap.Old[i];
    if (!old.Looked) continue;
    // The first old file that was looked at lends its access to the manifest.
    if (model == NoHostHandle) model = old.File.Handle;
    const std::string_view found = NameOf(swap.FoundNames[i]);
    const PathName kept = Full(Inside(folder, found));
    const FileContent& read = record.Files[i].Old;
    // A hard link keeps the old file without copying its bytes. Across devices the run's own
    // handle is copied, and the copy's CRC-32C must equal what the pack read, or the file changed
    // while the run was going.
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
    // A link must reach the file that was looked at first, at the size the pack read; otherwise
    // the live name changed hands.
    HostFileIdentity identity;
    if (code = HostIdentityOf(View(kept), identity); code != 0)
      StopOnGeneration(code, Inside(folder, found).View(), "could not be looked at", "not-looked-at");
    // A second name of another file: the live name changed hands since the check.
    if (linked && (!SameFile(identity, old.FirstLook) || identity.Size != read.Size)) StopChangedWhileRunning(found);
    // Each OLD line also records how the file was kept and its device, index and stamps, which
    // TellWritesIntoTheLastGeneration later compares.
    Append(manifest,
           "OLD %s SIZE %" PRId64 " CRC %08" PRIX32 " %s DEVICE %" PRIu64 " INDEX %" PRIu64 " MODIFIED %" PRId64
           ".%09d CHANGED %" PRId64 ".%09d\r\n",
           swap.FoundNames[i], read.Size, read.Crc, linked ? "LINKED" : "COPIED", identity.Device, identity.Index,
           identity.Modified.Seconds, identity.Modified.Nanoseconds, identity.Changed.Seconds,
           identity.Changed.Nanoseconds);
  }
  // NEW lines are written for every member, in the set's order, whether or not it was looked at;
  // ReadKeptEntries depends on that order and count.
  for (int i = 0; i < swap.Set->Count; ++i)
    Append(manifest, "NEW %s SIZE %" PRId64 " CRC %08" PRIX32 "\r\n", swap.FoundNames[i], record.Files[i].New.Size,
           record.Files[i].New.Crc);
  AppendCheck(manifest);
  const Relative manifestName = Inside(folder, ManifestName);
  if (int code = WriteManifest(manifest, View(Full(manifestName)), model); code != 0)
    StopOnGeneration(code, manifestName.View(), "could not be written", "generation-not-made");
  // Only once the manifest is on the disk does the folder take its bare number. Added is set right
  // after, so DropGenerationUnderWay then removes the folder under that name.
  const Relative finished = GenerationFolder(job, made.Number, false);
  if (int code = HostRenameFolder(View(Full(folder)), View(Full(finished))); code != 0)
    StopOnGeneration(code, folder.View(), "could not take its number", "generation-not-made");
  made.Added = true;
  if (int code = HostFlushDirectory(View(Full(finished))); code != 0)
    StopOnGeneration(code, setFolder.View(), "could not be flushed to the disk", "generation-not-made");
}

// Removes the oldest finished generations beyond GenerationsKept, and only after this run added
// one. The numbers are sorted ascending, so with 7 there and 5 kept, the first two are removed.
// Every stop inside is swallowed.
void PruneGenerations(const SetSwap& swap) noexcept {
  if (Settings.GenerationsKept <= 0 || !swap.Generation.Added) return;
  try {
    const char job = swap.Set->Job;
    Listed listed;
    if (ListFolder(SetFolder(job), listed) != 0) return;
    int numbers[MostGenerationsListed];
    int count = 0;
    for (int i = 0; i < listed.Count; ++i) {
      bool work = false;
      const int number = NumberOf(listed.Names[i], work);
      if (number != 0 && !work && listed.Folder[i]) numbers[count++] = number;
    }
    std::sort(numbers, numbers + count);
    for (int i = 0; i + Settings.GenerationsKept < count; ++i) {
      const Relative folder = GenerationFolder(job, numbers[i], false);
      HostFileIdentity found;
      // Never through a link, nor a folder the run may not judge as its own.
      if (HostIdentityOf(View(Full(folder)), found) != 0 || found.Kind != HostEntryKind::Directory) continue;
      static_cast<void>(RemoveGenerationFolder(folder));
    }
  } catch (const ProgramStop&) {
  }
}

// Removes this run's generation under the name it has: its work name until Added, its number
// after. PendingIoError is saved and restored, so the cleanup does not change the run's error.
void DropGenerationUnderWay(SetSwap& swap) noexcept {
  GenerationUnderWay& made = swap.Generation;
  if (!made.Begun || swap.Set == nullptr) return;
  const int16_t pending = PendingIoError;
  try {
    static_cast<void>(RemoveGenerationFolder(GenerationFolder(swap.Set->Job, made.Number, !made.Added)));
  } catch (const ProgramStop&) {
  }
  PendingIoError = pending;
  made = GenerationUnderWay{};
}

// Heals only one-letter folders that name a job with a file set and are real folders; any failure
// just ends the heal.
void HealGenerations() noexcept {
  // --keep=0: the run is as it was before generations were kept.
  if (Settings.GenerationsKept <= 0) return;
  try {
    const Relative top = TopFolder();
    HostFileIdentity found;
    if (HostIdentityOf(View(Full(top)), found) != 0 || found.Kind != HostEntryKind::Directory) return;
    Listed listed;
    if (ListFolder(top, listed) != 0) return;
    for (int i = 0; i < listed.Count; ++i) {
      if (!listed.Folder[i] || std::strlen(listed.Names[i]) != 1) continue;
      const char job = listed.Names[i][0];
      if (FileSetOfJob(job) == nullptr) continue;
      HostFileIdentity set;
      if (HostIdentityOf(View(Full(SetFolder(job))), set) != 0 || set.Kind != HostEntryKind::Directory) continue;
      HealSetFolder(job);
    }
  } catch (const ProgramStop&) {
  }
}

// Reads each full OLD line of the newest finished generation and checks the kept file with
// KeptAsWritten. A file written since is reported and noted, not removed.
void TellWritesIntoTheLastGeneration(char job) noexcept {
  if (Settings.GenerationsKept <= 0) return;
  try {
    const int number = LastNumber(job);
    if (number == 0) return;
    const Relative folder = GenerationFolder(job, number, false);
    Manifest manifest;
    if (!ReadManifest(folder, manifest)) return;
    for (const char* line = manifest.Bytes; line != nullptr && *line != '\0';) {
      char name[RunRecordNameBytes + 1] = {};
      char how[8] = {};
      long long size = 0, seconds = 0, changedSeconds = 0;
      unsigned crc = 0;
      unsigned long long device = 0, index = 0;
      int nanoseconds = 0, changedNanoseconds = 0;
      // Only lines with all ten fields are checked; the kind of keeping is read into 7 characters.
      if (std::sscanf(line, "OLD %12s SIZE %lld CRC %8X %7s DEVICE %llu INDEX %llu MODIFIED %lld.%d CHANGED %lld.%d",
                      name, &size, &crc, how, &device, &index, &seconds, &nanoseconds, &changedSeconds,
                      &changedNanoseconds) == 10) {
        const Relative kept = Inside(folder, name);
        if (!KeptAsWritten(kept, size, crc, index, seconds, nanoseconds)) {
          char words[StopLineBytes];
          std::snprintf(words, sizeof words,
                        "was written since the pack of %c kept it (a node had it open): it no longer holds what "
                        "that pack replaced",
                        job);
          SayGenerationLine(kept, words);
          NoteWriteIntoAGeneration(kept.View());
        }
      }
      line = std::strchr(line, '\n');
      if (line != nullptr) ++line;
    }
  } catch (const ProgramStop&) {
  }
}

// Checks in order: the folders at each level, the manifest's CRC-32C, its JOB line, a NEW and an
// OLD line for every member, each kept file's content, and each live file read through the run's
// handle against its NEW content. Only then is the folder renamed to its work name and the hand
// filled.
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
  // For job U the line sought is "JOB U" ending in CR LF, so a generation of another set is
  // refused.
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
                  when, folder.Chars);
    // A member the run never looked at has no live content to compare, so the set counts as
    // changed.
    if (!old.Looked) StopOnGeneration(CodeAccessDenied, name, words, "set-changed-since");
    if (int code = ContentOfHandle(old.File.Handle, live[i]); code != 0)
      StopOnGeneration(code, name, "could not be read", "not-looked-at");
    if (!(live[i] == entries[i].New)) StopOnGeneration(CodeAccessDenied, name, words, "set-changed-since");
    // The kept content goes to the caller with the hand.
    kept[i] = entries[i].Old;
  }
  // The generation is used up from here: under its work name a power cut
  // leaves it to the heal, which takes it back while its files are all
  // there and removes it once they were moved out.
  const Relative usedUp = GenerationFolder(job, number, true);
  // From this rename on, the heal finds the generation under its work name.
  if (int code = HostRenameFolder(View(Full(folder)), View(Full(usedUp))); code != 0)
    StopOnGeneration(code, folder.View(), "could not be taken up to be put back", "generation-not-put-back");
  NoteGenerationPutBack(number);
  std::memcpy(hand.Folder, folder.Chars, sizeof hand.Folder);
  std::memcpy(hand.UsedUp, usedUp.Chars, sizeof hand.UsedUp);
  for (int i = 0; i < count; ++i) {
    hand.KeptPaths[i] = Full(Inside(usedUp, entries[i].Name));
    std::memcpy(hand.KeptNames[i], entries[i].Name, sizeof hand.KeptNames[i]);
  }
  // When the flush fails, the folder is renamed back before the run stops.
  if (int code = HostFlushDirectory(View(Full(usedUp))); code != 0) {
    GiveTheGenerationBack(swap, hand);
    StopOnGeneration(code, setFolder.View(), "could not be flushed to the disk", "generation-not-put-back");
  }
}

// Undoes the rename of TakeUpTheLastGeneration; once the swap is Swapping or Done, files may
// already be moved out, so nothing is done. The rename back is best effort, and PendingIoError is
// restored.
void GiveTheGenerationBack(const SetSwap& swap, const GenerationInHand& hand) {
  // Nothing moved: the generation stays as it was.
  if (swap.Phase == SwapPhase::Swapping || swap.Phase == SwapPhase::Done) return;
  Relative folder, usedUp;
  std::memcpy(folder.Chars, hand.Folder, sizeof folder.Chars);
  std::memcpy(usedUp.Chars, hand.UsedUp, sizeof usedUp.Chars);
  const int16_t pending = PendingIoError;
  if (HostRenameFolder(View(Full(usedUp)), View(Full(folder))) == 0)
    static_cast<void>(HostFlushDirectory(View(Full(folder))));
  PendingIoError = pending;
}

// Removes the used-up folder, reports the put-back and, when this run added a generation, that the
// replaced set is kept as the next one. A failed removal only adds a line.
void DropTheUsedUpGeneration(const SetSwap& swap, const GenerationInHand& hand) {
  Relative usedUp;
  std::memcpy(usedUp.Chars, hand.UsedUp, sizeof usedUp.Chars);
  const bool removed = RemoveGenerationFolder(usedUp) && HostFlushDirectory(View(Full(usedUp))) == 0;
  char text[300];
  std::snprintf(text, sizeof text, "%s put back: the set as it was before the pack of %s%s", hand.Folder, hand.When,
                swap.Generation.Added ? "; the set it replaced is kept as the next generation" : "");
  ShowLine(text);
  if (!removed) SayGenerationLine(usedUp, "could not be removed once put back (the live files are whole)");
}
