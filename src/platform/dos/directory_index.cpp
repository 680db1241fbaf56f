#include "platform/dos/directory_index.h"

#include <cstring>

#include "platform/dos/dos_names.h"

namespace {

// The names of every directory held lie in Names, one directory after
// another: the directory's key (its host path), then each entry as a length
// byte and its characters. Entries of one directory are consecutive in
// NameAt, and each directory has its own run of hash buckets: a bucket holds
// the first entry of its chain, NextInChain the next one (-1 ends a chain).
constexpr int32_t BucketRoom = 2 * IndexEntryRoom + IndexDirectoryRoom;
constexpr size_t KeyMax = 1024;
constexpr size_t NameMax = 255;
constexpr int LeftOutRoom = 256;
static_assert(IndexEntryRoom <= 32768, "entry numbers are kept in 16 bits");

struct Directory {
  int32_t KeyAt = 0;
  int32_t KeyLength = 0;
  int32_t FirstEntry = 0;
  int32_t EntryCount = 0;
  int32_t FirstBucket = 0;
  int32_t BucketCount = 0;
  uint64_t Identity = 0;  // 0: not told
};

char Names[IndexNameRoom];
int32_t NameAt[IndexEntryRoom];
int16_t NextInChain[IndexEntryRoom];
int16_t Buckets[BucketRoom];
Directory Directories[IndexDirectoryRoom];
int DirectoryCount = 0;
int32_t NamesUsed = 0;
int32_t EntriesUsed = 0;
int32_t BucketsUsed = 0;
int32_t EntryLimit = IndexEntryRoom;
int32_t NameLimit = IndexNameRoom;
bool IndexOn = false;
bool RoomForgotten = false;  // directories were forgotten one by one, their room not given back

Directory Current;  // the directory being read in
bool Building = false;

// Directories left out, by the hash of their key. When this list is full, a
// directory left out is tried again (and left out again) at its next use.
uint32_t LeftOut[LeftOutRoom];
int LeftOutCount = 0;

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// FNV-1a over the name with ASCII letters folded, so that names that match
// without regard to case share a bucket.
uint32_t FoldedHash(std::string_view name) {
  uint32_t hash = 2166136261u;
  for (char c : name) {
    hash ^= static_cast<unsigned char>(LowerAscii(c));
    hash *= 16777619u;
  }
  return hash;
}

uint32_t KeyHash(std::string_view key) {
  uint32_t hash = 2166136261u;
  for (char c : key) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

std::string_view KeyOf(const Directory& directory) {
  return std::string_view(Names + directory.KeyAt, static_cast<size_t>(directory.KeyLength));
}

std::string_view NameOf(int32_t entry) {
  const char* at = Names + NameAt[entry];
  return std::string_view(at + 1, static_cast<unsigned char>(*at));
}

void DropDirectories() {
  DirectoryCount = 0;
  NamesUsed = 0;
  EntriesUsed = 0;
  BucketsUsed = 0;
  RoomForgotten = false;
}

// Whether the room left is short enough that the room of directories
// forgotten one by one is better given back first.
bool RoomIsShort() {
  return DirectoryCount == IndexDirectoryRoom || EntriesUsed > EntryLimit / 2 || NamesUsed > NameLimit / 2;
}

// Gives back the room of the directory being read in.
void AbandonDirectory() {
  Building = false;
  NamesUsed = Current.KeyAt;
  EntriesUsed = Current.FirstEntry;
}

void LeaveOut(std::string_view key) {
  if (LeftOutCount < LeftOutRoom) LeftOut[LeftOutCount++] = KeyHash(key);
}

bool HasWildcard(std::string_view pattern) { return pattern.find_first_of("*?") != std::string_view::npos; }

}  // namespace

void SwitchDirectoryIndex(bool on) {
  IndexOn = on;
  ForgetIndexedDirectories();
}

bool DirectoryIndexIsOn() { return IndexOn; }

void ForgetIndexedDirectories() {
  DropDirectories();
  Building = false;
  LeftOutCount = 0;
}

void NoteIndexedIdentity(int directory, uint64_t identity) {
  if (directory >= 0 && directory < DirectoryCount) Directories[directory].Identity = identity;
}

void ForgetIndexedDirectoriesOf(uint64_t identity) {
  bool everyIdentityKnown = identity != 0;
  for (int i = 0; i < DirectoryCount && everyIdentityKnown; ++i) everyIdentityKnown = Directories[i].Identity != 0;
  if (!everyIdentityKnown) {
    ForgetIndexedDirectories();
    return;
  }
  int kept = 0;
  for (int i = 0; i < DirectoryCount; ++i) {
    if (Directories[i].Identity == identity) continue;
    Directories[kept++] = Directories[i];
  }
  if (kept < DirectoryCount) RoomForgotten = true;
  DirectoryCount = kept;
}

int FindIndexedDirectory(std::string_view directory) {
  for (int i = 0; i < DirectoryCount; ++i) {
    if (KeyOf(Directories[i]) == directory) return i;
  }
  return -1;
}

bool IsDirectoryLeftOut(std::string_view directory) {
  const uint32_t hash = KeyHash(directory);
  for (int i = 0; i < LeftOutCount; ++i) {
    if (LeftOut[i] == hash) return true;
  }
  return false;
}

bool BeginIndexedDirectory(std::string_view directory) {
  Building = false;
  if (directory.size() > KeyMax) return false;
  if (RoomForgotten && RoomIsShort()) ForgetIndexedDirectories();
  if (IsDirectoryLeftOut(directory)) return false;
  if (DirectoryCount == IndexDirectoryRoom || NamesUsed + static_cast<int32_t>(directory.size()) > NameLimit) {
    LeaveOut(directory);
    return false;
  }
  Current = Directory{};
  Current.KeyAt = NamesUsed;
  Current.KeyLength = static_cast<int32_t>(directory.size());
  Current.FirstEntry = EntriesUsed;
  std::memcpy(Names + NamesUsed, directory.data(), directory.size());
  NamesUsed += Current.KeyLength;
  Building = true;
  return true;
}

bool AddIndexedName(std::string_view name) {
  if (!Building) return false;
  const int32_t need = 1 + static_cast<int32_t>(name.size());
  if (name.size() > NameMax || EntriesUsed >= EntryLimit || NamesUsed + need > NameLimit) {
    LeaveOut(KeyOf(Current));
    return false;
  }
  Names[NamesUsed] = static_cast<char>(name.size());
  std::memcpy(Names + NamesUsed + 1, name.data(), name.size());
  NameAt[EntriesUsed++] = NamesUsed;
  NamesUsed += need;
  ++Current.EntryCount;
  return true;
}

int EndIndexedDirectory() {
  if (!Building) return -1;
  int32_t buckets = 1;
  while (buckets < Current.EntryCount) buckets *= 2;
  // A power of two at least the entry count is below twice it (or 1), so the
  // buckets of all directories fit whenever their entries do; this is a guard.
  if (BucketsUsed + buckets > BucketRoom) {
    LeaveOut(KeyOf(Current));
    AbandonDirectory();
    return -1;
  }
  Current.FirstBucket = BucketsUsed;
  Current.BucketCount = buckets;
  BucketsUsed += buckets;
  int16_t* bucket = Buckets + Current.FirstBucket;
  for (int32_t i = 0; i < buckets; ++i) bucket[i] = -1;
  // Chained front to back in reverse, so each chain lists its entries in
  // directory order.
  for (int32_t entry = Current.FirstEntry + Current.EntryCount - 1; entry >= Current.FirstEntry; --entry) {
    int16_t& head = bucket[FoldedHash(NameOf(entry)) & static_cast<uint32_t>(buckets - 1)];
    NextInChain[entry] = head;
    head = static_cast<int16_t>(entry);
  }
  Directories[DirectoryCount] = Current;
  Building = false;
  return DirectoryCount++;
}

void AbandonIndexedDirectory() {
  if (Building) AbandonDirectory();
}

int CountIndexedMatches(int directory, std::string_view name, std::string_view* spelling) {
  const Directory& held = Directories[directory];
  int matches = 0;
  int16_t entry = Buckets[held.FirstBucket + (FoldedHash(name) & static_cast<uint32_t>(held.BucketCount - 1))];
  for (; entry >= 0; entry = NextInChain[entry]) {
    if (!SameNameIgnoringCase(NameOf(entry), name)) continue;
    if (++matches == 1) *spelling = NameOf(entry);
  }
  return matches;
}

bool AnyIndexedMatch(int directory, std::string_view pattern) {
  if (!HasWildcard(pattern)) {
    std::string_view spelling;
    return CountIndexedMatches(directory, pattern, &spelling) > 0;
  }
  const Directory& held = Directories[directory];
  for (int32_t entry = held.FirstEntry; entry < held.FirstEntry + held.EntryCount; ++entry) {
    if (WildcardMatch(pattern, NameOf(entry))) return true;
  }
  return false;
}

void SetIndexRoom(int32_t entries, int32_t nameBytes) {
  EntryLimit = entries < IndexEntryRoom ? entries : IndexEntryRoom;
  NameLimit = nameBytes < IndexNameRoom ? nameBytes : IndexNameRoom;
  ForgetIndexedDirectories();
}
