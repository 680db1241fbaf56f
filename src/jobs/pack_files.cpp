// F: packs and sorts the file database FILES44.DAT.
//
// The read phase keeps a short slot per surviving entry (its file name, its
// sort key and its record number), the sort orders the slots, and the write
// phase reads each entry again by its record number and writes it to
// FILES44N.DAT in slot order, which is then put in place with the steps
// every job shares (jobs/swap.h).
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "jobs/job_settings.h"
#include "jobs/jobs.h"
#include "jobs/looks_before_making.h"
#include "jobs/pack_report.h"
#include "jobs/screen.h"
#include "jobs/swap.h"
#include "platform/dos/dos_names.h"
#include "platform/host.h"
#include "records/catalogue.h"
#include "records/file_entry.h"
#include "stop/run_time_error.h"

namespace {

// Data file names are built whole (DataFileName); the host's own limit applies.
constexpr int PathTextMax = 79;   // the part of FilePath that is split and searched for
constexpr int NameMax = 8;
constexpr int ExtensionMax = 4;
constexpr int SlotTextMax = 12;  // name and extension, or a FileDate (10)
constexpr int MaxSlots = 32767;  // every entry a count record can announce

// A text of at most 12 characters, kept small so the whole table stays small.
struct SlotText {
  uint8_t Length;
  char Chars[SlotTextMax];
};

struct SortSlot {
  SlotText SortName;     // file name followed by extension
  SlotText SortKey;      // FileDate for the date sort, else SortName
  int16_t RecordNumber;  // the entry's record in the old file
  uint16_t HeldSize;     // the bytes its entry takes in the write phase's batch space
};

// The job's working storage: fixed, nothing allocated.
SortSlot SortTable[MaxSlots + 1];  // slots 1 to SlotCount; slot 0 is not used
SortSlot WorkSlot;
int16_t SlotCount = 0;

void SetSlotText(SlotText& slotText, std::string_view text) {
  const size_t length = text.size() < SlotTextMax ? text.size() : SlotTextMax;
  slotText.Length = static_cast<uint8_t>(length);
  std::memset(slotText.Chars, 0, SlotTextMax);
  std::memcpy(slotText.Chars, text.data(), length);
}

std::string_view SlotView(const SlotText& slotText) { return std::string_view(slotText.Chars, slotText.Length); }

uint64_t BigEndian8(const char* bytes) {
  uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  return std::endian::native == std::endian::little ? __builtin_bswap64(value) : value;
}

uint32_t BigEndian4(const char* bytes) {
  uint32_t value;
  std::memcpy(&value, bytes, sizeof value);
  return std::endian::native == std::endian::little ? __builtin_bswap32(value) : value;
}

// The first 79 characters of the FilePath of an entry in compact form
// (file_entry.h): the text the name is taken from and the search looks for.
// Characters 80 and 81 of a full path are kept with the entry, never used.
std::string_view PathText(const uint8_t* entry) { return CompactField(entry, 1).substr(0, PathTextMax); }

// Name followed by extension of the entry's path text, as DOS splits a path:
// the name starts after the last "\" or ":" and runs to the first "." after
// it, cut to 8 characters; the extension is from that "." on, dot included,
// cut to 4. So "C:\FILES\GAME.ZIP" gives "GAME.ZIP", "C:\A.B\README" gives
// "README", "C:LONGFILENAME.TEXT" gives "LONGFILE.TEX", and a path ending in
// "\" gives the empty name.
void SetSortName(SlotText& sortName, const uint8_t* entry) {
  const std::string_view path = PathText(entry);
  size_t start = path.size();
  while (start > 0 && path[start - 1] != '\\' && path[start - 1] != ':') --start;
  const size_t dot = std::min(path.find('.', start), path.size());
  const size_t nameLength = std::min<size_t>(dot - start, NameMax);
  const size_t extensionLength = std::min<size_t>(path.size() - dot, ExtensionMax);
  char chars[SlotTextMax] = {};
  std::memcpy(chars, path.data() + start, nameLength);
  std::memcpy(chars + nameLength, path.data() + dot, extensionLength);
  std::memcpy(sortName.Chars, chars, SlotTextMax);
  sortName.Length = static_cast<uint8_t>(nameLength + extensionLength);
}

// Only a Status of exactly "D" marks a deleted entry ("d" or " " do not).
PackReason DeletedOrKept(const uint8_t* entry) { return CompactField(entry, 0) == "D" ? PackReason::Deleted : PackReason::Kept; }

// A directory search for the path text with every kind of entry allowed;
// only a search that could look may drop the entry (FileFound, below). The
// host reads each directory once for all the searches of the run. A file
// not found in a folder that is missing or empty stops the run: no entry of
// that folder has its file, and a library that is not mounted looks just so
// (StopWhereTheFolderHoldsNothing, below).
bool FileFound(std::string_view path);
void StopWhereTheFolderHoldsNothing(std::string_view path);
bool FileIsOnDisk(const uint8_t* entry) {
  if (FileFound(PathText(entry))) return true;
  StopWhereTheFolderHoldsNothing(PathText(entry));
  return false;
}

// The one entry in compact form (file_entry.h), as read: the read phase takes
// its slot from it, and the write phase checks it against its slot. The
// compact form is also what an entry takes in the write phase's batch space:
// its size is the slot's HeldSize.
uint8_t Entry[FileEntryCompactMax];

void BuildWorkSlot(const uint8_t* entry, int size, int16_t recordNumber) {
  SetSortName(WorkSlot.SortName, entry);
  WorkSlot.RecordNumber = recordNumber;
  WorkSlot.HeldSize = static_cast<uint16_t>(size);
  if (Settings.SortByDate)
    SetSlotText(WorkSlot.SortKey, CompactField(entry, 3));
  else
    WorkSlot.SortKey = WorkSlot.SortName;
}

// One slot per live entry (with KillMissingFiles: whose file is found), in record order.
void ReadSlots(DataFile& oldFile, int16_t count) {
  SlotCount = 0;
  for (int i = 1; i <= count; ++i) {
    const int size = ReadCompactFileEntry(oldFile, Entry, static_cast<int16_t>(i));
    PackReason reason = DeletedOrKept(Entry);
    if (reason == PackReason::Kept) BuildWorkSlot(Entry, size, static_cast<int16_t>(i));
    if (reason == PackReason::Kept && Settings.KillMissingFiles && !FileIsOnDisk(Entry)) reason = PackReason::FileNotFound;
    if (Reported(i, reason, CompactField(Entry, 1)) != PackReason::Kept) continue;
    ++SlotCount;
    SortTable[SlotCount] = WorkSlot;
  }
}

// ---------------------------------------------------------------------------
// The sort.
//
// The order is that of an exchange sort: for each slot i in turn, every later
// slot j whose key belongs before slot i's is swapped with it; equal keys
// are never swapped. Its result is sorted by key, and within a run of equal
// keys it leaves a particular order that the output must keep. That order
// can be had without the n * n / 2 comparisons: for the run of key k, walk
// the slots of key k or "before k" (in the sort's direction) in table order
// with a queue, initially empty; a slot of key k joins the back of the queue,
// and a slot whose key comes before k moves the queue's front to its back.
// At the end the queue holds the run in its output order.
//
// So the slots are ordered by key once (stably), and each run of equal keys
// needs only, between each of its slots and the next (and after its last),
// the number of slots whose key comes before it: a Fenwick tree over table
// positions, filled run by run in key order, counts those. The queue itself
// is followed as a head index into the list of slots in the order they were
// inserted, and the list is laid out at the end from the insertion points.

// One fixed space serves the sort (its keyed slots and tables) and then the
// write phase (its batch of entries, below). The sort takes 512 KiB of keyed
// slots and seven tables of 64 KiB; the batch may take all of it. Only what
// a run touches is memory of the process, so a small database costs little,
// and the largest stays within the job's bound with every other table.
constexpr int32_t WorkSpaceBytes = 5 * 512 * 1024;
alignas(16) uint8_t WorkSpace[WorkSpaceBytes];

// A slot's key as two numbers that order as the keys do in the sort's
// direction, with the slot number last, so that equal keys keep table order.
// Keys compare byte by byte as unsigned values over the shorter length, and
// on a tie the shorter is the smaller. Slot texts are kept with zero bytes
// after their characters, so the twelve bytes compare as big-endian numbers:
// where two keys first differ inside the shorter one, that byte decides;
// where they differ only beyond it, the shorter one has a zero byte there and
// is the smaller; where the twelve bytes are equal, the lengths decide.
struct KeyedSlot {
  uint64_t High;  // key bytes 1-8
  uint64_t Low;   // key bytes 9-12, the key's length, the slot number
};
constexpr int32_t KeyedBytes = sizeof(KeyedSlot) * (MaxSlots + 1), TableBytes = 2 * (MaxSlots + 1);
static_assert(KeyedBytes + 7 * TableBytes <= WorkSpaceBytes);
KeyedSlot* KeyedSlots() { return reinterpret_cast<KeyedSlot*>(WorkSpace); }
// The sort's tables follow the keyed slots: table k of the seven below.
int16_t* SortTableAt(int k) { return reinterpret_cast<int16_t*>(WorkSpace + KeyedBytes + k * TableBytes); }
KeyedSlot KeyedSlotOf(int slot) {
  const SlotText& key = SortTable[slot].SortKey;
  uint64_t high = BigEndian8(key.Chars);
  uint64_t low = uint64_t{BigEndian4(key.Chars + 8)} << 8 | key.Length;
  if (Settings.ReverseSort) {
    high = ~high;
    low = ~low & 0xFFFFFFFFFFu;
  }
  return KeyedSlot{high, low << 16 | static_cast<uint64_t>(slot)};
}

bool KeyedBefore(const KeyedSlot& a, const KeyedSlot& b) { return a.High != b.High ? a.High < b.High : a.Low < b.Low; }

bool SameKey(const KeyedSlot& a, const KeyedSlot& b) { return a.High == b.High && a.Low >> 16 == b.Low >> 16; }

int16_t* const KeyOrder = SortTableAt(0);     // slot numbers ordered by key, stably
int16_t* const RunList = SortTableAt(1);      // a run's slots in list order
int16_t* const SortedOrder = SortTableAt(2);  // slot numbers in output order
int16_t* const Earlier = SortTableAt(3);      // Fenwick tree over slots of the runs placed so far
int16_t* const InsertedAt = SortTableAt(4);   // per slot of a run: where it joined the list
int16_t* const FreePlaces = SortTableAt(5);   // Fenwick tree of the list places not yet taken
bool* const Placed = reinterpret_cast<bool*>(SortTableAt(6));  // slots already moved when the order is applied

// KeyedSlots()[1..SlotCount] and KeyOrder[1..SlotCount]: the slots by key,
// equal keys in table order.
void OrderSlotsByKey() {
  KeyedSlot* keyed = KeyedSlots();
  for (int i = 1; i <= SlotCount; ++i) keyed[i] = KeyedSlotOf(i);
  std::sort(keyed + 1, keyed + SlotCount + 1, [](const KeyedSlot& a, const KeyedSlot& b) { return KeyedBefore(a, b); });
  for (int i = 1; i <= SlotCount; ++i) KeyOrder[i] = static_cast<int16_t>(keyed[i].Low & 0xFFFF);
}

void AddEarlier(int position) {
  for (int i = position; i <= SlotCount; i += i & -i) ++Earlier[i];
}

// The number of slots of earlier runs at positions 1 to position.
int EarlierUpTo(int position) {
  int sum = 0;
  for (int i = position; i > 0; i -= i & -i) sum += Earlier[i];
  return sum;
}

// Takes the k-th (1-based) list place not yet taken among the first size.
int TakeFreePlace(int k, int size) {
  int step = 1;
  while (step * 2 <= size) step *= 2;
  int place = 0;
  for (; step > 0; step /= 2) {
    if (place + step <= size && FreePlaces[place + step] < k) {
      place += step;
      k -= FreePlaces[place];
    }
  }
  ++place;
  for (int i = place; i <= size; i += i & -i) --FreePlaces[i];
  return place;
}

// Appends the run KeyOrder[first..last] (equal keys, ascending slots) to
// SortedOrder from position out on, in the order the exchange pattern leaves
// it. earlierCount is the number of slots of earlier runs.
void PlaceRun(int first, int last, int earlierCount, int out) {
  const int size = last - first + 1;
  // The queue: the list of slots in insertion order, read from index head.
  int length = 0;
  int head = 0;
  int upTo = EarlierUpTo(KeyOrder[first]);
  for (int j = first; j <= last; ++j) {
    InsertedAt[j - first] = static_cast<int16_t>(length == 0 ? 0 : head);
    head = length == 0 ? 0 : head + 1;  // joins before the front, at the back
    ++length;
    const int upToNext = j < last ? EarlierUpTo(KeyOrder[j + 1]) : earlierCount;
    head = (head + upToNext - upTo) % length;
    upTo = upToNext;
  }
  // Lay the list out: the last slot to join took its place among all, each
  // earlier one among the places the later ones left.
  for (int i = 1; i <= size; ++i) FreePlaces[i] = static_cast<int16_t>(i & -i);
  for (int j = last; j >= first; --j) {
    const int place = TakeFreePlace(InsertedAt[j - first] + 1, size);
    RunList[place - 1] = KeyOrder[j];
  }
  for (int k = 0; k < size; ++k) SortedOrder[out + k] = RunList[(head + k) % size];
}

// Moves the slots so that slot i holds what SortedOrder[i] names.
void ApplySortedOrder() {
  for (int i = 1; i <= SlotCount; ++i) Placed[i] = false;
  for (int i = 1; i <= SlotCount; ++i) {
    if (Placed[i]) continue;
    WorkSlot = SortTable[i];
    int j = i;
    for (;;) {
      Placed[j] = true;
      const int from = SortedOrder[j];
      if (from == i) {
        SortTable[j] = WorkSlot;
        break;
      }
      SortTable[j] = SortTable[from];
      j = from;
    }
  }
}

void SortEntries() {
  if (SlotCount < 2) return;
  OrderSlotsByKey();
  for (int i = 1; i <= SlotCount; ++i) Earlier[i] = 0;
  int first = 1;
  while (first <= SlotCount) {
    int last = first;
    while (last < SlotCount && SameKey(KeyedSlots()[last + 1], KeyedSlots()[first])) ++last;
    if (last == first)
      SortedOrder[first] = KeyOrder[first];
    else
      PlaceRun(first, last, first - 1, first);
    for (int j = first; j <= last; ++j) AddEarlier(KeyOrder[j]);
    first = last + 1;
  }
  ApplySortedOrder();
}

// ---------------------------------------------------------------------------
// The write phase.
//
// Entries go to the new file in slot order, but are read again from the old
// file in record order, a batch of slots at a time: each batch reads the
// entries of its slots in ascending record number into the batch space, then
// writes them out in slot order. The old file is thus read forwards, as the
// host's read-ahead wants, and the new file is written front to back.
// Holding every entry from the read phase on would take up to 5.5 MB for a
// full database of full fields; the job keeps within its memory bound by
// reading each entry once more instead, which costs a second pass over the
// old file and the unpacking of its fields.

// The batch space is the work space: some fifteen thousand entries of full
// fields, and all of a full database whose entries take 80 bytes or less in
// compact form (texts of common lengths), so that such a database is read
// only once more. The entries of a batch lie back to back, each in compact form
// (file_entry.h), so an entry goes from the old file to the new one without
// being taken apart into fields and put together again on the way.
// HeldAt[slot] is where the slot's entry starts.
constexpr int32_t BatchBytes = WorkSpaceBytes;
uint8_t* const Batch = WorkSpace;
int32_t HeldAt[MaxSlots + 1];
int16_t SlotOfRecord[MaxSlots + 1];  // record number -> slot, 0 for a record in no slot

// Compact entries are read into Entry, which each read overwrites; a held
// entry lies in the batch space until its slot is written. Its size, as a
// slot's HeldSize, is what the read phase found; the write phase holds an
// entry only when it reads the same size again, so that no entry spills
// into the room of the next. The check of its name against the slot comes
// first: an entry read for the write phase is always the one its slot was
// made from, or the run stops.
static_assert(FileEntryCompactMax <= 255, "a compact entry's size fits a slot's HeldSize");

// Reads the entry of a slot from the old file into Entry and returns its
// size. An entry that no longer matches its slot means the old file changed
// under the job; the run stops before anything is swapped.
int ReadSlotEntry(DataFile& oldFile, int slot);

// The entry of a slot for the new file: the one held in the batch space, or,
// when it no longer took the room the read phase found (the old file changed
// under the job), the entry as it is now, read once more.
const uint8_t* SlotEntry(DataFile& oldFile, int slot) {
  if (HeldAt[slot] >= 0) return Batch + HeldAt[slot];
  ReadSlotEntry(oldFile, slot);
  return Entry;
}

int ReadSlotEntry(DataFile& oldFile, int slot) {
  SlotText sortName;
  const int size = ReadCompactFileEntry(oldFile, Entry, SortTable[slot].RecordNumber);
  SetSortName(sortName, Entry);
  if (SlotView(sortName) != SlotView(SortTable[slot].SortName)) RunTimeError(CodeReadPastEnd);
  return size;
}

void WriteBatch(DataFile& oldFile, DataFile& newFile, int first, int last, int16_t recordCount) {
  for (int record = 1; record <= recordCount; ++record) {
    const int slot = SlotOfRecord[record];
    // Slots are met in record order, not in table order: the slot of a few
    // records ahead is asked for early, so that it is at hand when its turn comes.
    if (record + 8 <= recordCount) __builtin_prefetch(&SortTable[SlotOfRecord[record + 8]]);
    if (slot < first || slot > last) continue;
    // An entry that no longer takes the room the read phase found (the old
    // file changed under the job) is read once more when its turn comes.
    if (ReadSlotEntry(oldFile, slot) == SortTable[slot].HeldSize)
      CopyShortBytes(Batch + HeldAt[slot], Entry, SortTable[slot].HeldSize);
    else
      HeldAt[slot] = -1;
  }
  for (int slot = first; slot <= last; ++slot) {
    WriteCompactFileEntry(newFile, SlotEntry(oldFile, slot), static_cast<int16_t>(slot));
  }
}

// The last slot of the batch that starts at first: as many as the batch
// space holds. Sets where each of them goes in it: the compact entries of a
// batch lie back to back in slot order.
int LastSlotOfBatch(int first) {
  int32_t used = 0;
  int last = first - 1;
  while (last < SlotCount && used + SortTable[last + 1].HeldSize <= BatchBytes) {
    ++last;
    HeldAt[last] = used;
    used += SortTable[last].HeldSize;
  }
  return last;
}

// The new file: the count, then each slot's entry read again from the old
// file, a batch at a time.
void WriteSortedEntries(DataFile& oldFile, DataFile& newFile, std::string_view newName, int16_t recordCount) {
  CreateDataFile(newFile, newName, oldFile);
  WriteRecordCount(newFile, SlotCount);
  for (int record = 1; record <= recordCount; ++record) SlotOfRecord[record] = 0;
  for (int slot = 1; slot <= SlotCount; ++slot) SlotOfRecord[SortTable[slot].RecordNumber] = static_cast<int16_t>(slot);
  for (int first = 1; first <= SlotCount;) {
    const int last = LastSlotOfBatch(first);
    WriteBatch(oldFile, newFile, first, last, recordCount);
    first = last + 1;
  }
}

// The directory a path's drive stands for: "X:" for a path that starts with
// a drive (a letter and ":", as the namespace reads it), otherwise "" (the
// current directory).
std::string_view DrivePart(std::string_view path) {
  return StartsWithDrive(path) ? path.substr(0, 2) : std::string_view();
}

// True when an entry matches the path. The search result itself is not used.
// An entry is dropped only on an answer: no entry matches, or a directory the
// path names is missing while the directory its drive stands for is there. A
// search that could not look (an unmapped drive, a drive whose directory is
// missing, a refused or failing directory read) stops the run with its code
// during the read phase, before the new file is made.
bool FileFound(std::string_view path) {
  const int code = HostFindFirst(path);
  if (code == 0) return true;
  if (code == CodeNoMoreFiles || code == CodeFileNotFound) return false;
  if (code != CodePathNotFound) RunTimeError(code);
  HostDirectoryInfo drive;
  const int driveCode = HostListDirectory(DrivePart(path), drive, nullptr, nullptr);
  if (driveCode != 0) RunTimeError(driveCode);
  return false;
}

// The folder of a path: up to its last separator or drive's ":", which it
// keeps (C:\FILES\ of C:\FILES\GAME.ZIP; nothing for a name alone).
std::string_view FolderOf(std::string_view path) {
  const size_t cut = path.find_last_of("\\/:");
  return cut == std::string_view::npos ? std::string_view() : path.substr(0, cut + 1);
}

// The last folder seen to hold something: the entries of one folder
// mostly follow each other, and it is looked at once for them all.
bool FolderSeenHolding = false;
char FolderHeld[PathTextMax + 1];
size_t FolderHeldLength = 0;

// Where the folder of a file not found is missing or empty, the files of
// every live entry under it are missing: the library is not there to look
// in (a disk not mounted), not a file area whose files were removed, which
// still holds other files. The run stops with 3 before it makes anything,
// after a line naming the folder as the entry gives it. A folder that holds
// something lets the entry go.
void StopWhereTheFolderHoldsNothing(std::string_view path) {
  const std::string_view folder = FolderOf(path);
  if (FolderSeenHolding && folder == std::string_view(FolderHeld, FolderHeldLength)) return;
  char pattern[PathTextMax + 2];
  folder.copy(pattern, folder.size());
  pattern[folder.size()] = '*';
  const int code = HostFindFirst(std::string_view(pattern, folder.size() + 1));
  if (code == 0) {
    FolderHeldLength = folder.copy(FolderHeld, folder.size());
    FolderSeenHolding = true;
    return;
  }
  if (code != CodeNoMoreFiles && code != CodeFileNotFound && code != CodePathNotFound) RunTimeError(code);
  char line[4 * PathTextMax + 64];
  int length = 0;
  // A name alone is looked for in the current directory.
  for (const char c : folder.empty() ? std::string_view("The current directory") : folder) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= ' ' && byte < 127)
      line[length++] = c;
    else
      length += std::snprintf(line + length, 5, "\\x%02X", byte);
  }
  length += std::snprintf(line + length, sizeof line - static_cast<size_t>(length), "%s: is the library mounted?",
                          code == CodePathNotFound ? " is not there" : " is empty");
  ShowLine("");
  ShowStopLine(std::string_view(line, static_cast<size_t>(length)));
  RunTimeError(CodePathNotFound);
}

}  // namespace

void PackFileDatabase() {
  const PathName oldName = DataFileName(FileNameOf('F', FileRole::Data));
  const PathName newName = DataFileName(FileNameOf('F', FileRole::New));
  DataFile oldFile;
  DataFile newFile;
  static ContentTally oldRead;
  oldRead = ContentTally{};
  oldFile.Tally = &oldRead;

  LookBeforeMaking('F');
  OpenDataFileForReading(oldFile, View(oldName));
  // A refused open (a link, a FIFO, a name in two spellings) is the run's
  // stop, before anything is made; a missing file goes on to its 103.
  if (PendingIoError == CodeAccessDenied) RunTimeError(CodeAccessDenied);
  TakeFirstLookAtOldFile(FileRole::Data, oldFile);
  const int16_t count = ReadRecordCount(oldFile);
  GuardRecordCount(oldFile, FileEntrySize);

  ShowText("Reading File Database........");
  FolderSeenHolding = false;
  ReadSlots(oldFile, count);
  ShowLine("DONE!");

  ShowText("Sorting Files in Database....");
  SortEntries();
  ShowLine("DONE!");

  CheckSpaceBeforeMaking('F');
  ShowText("Writing New Database.........");
  WriteSortedEntries(oldFile, newFile, View(newName), count);
  NewFileInHand database{FileRole::Data, &oldFile, &newFile};
  PutNewFilesInPlace('F', &database, 1);
  ShowLine("DONE!");
}
