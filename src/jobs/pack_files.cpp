// F: packs and sorts the file database FILES44.DAT.
//
// The read phase keeps a short slot per surviving entry (its file name, its
// sort key and its record number), the sort orders the slots, and the write
// phase reads each entry again by its record number and writes it to
// FILES44N.DAT in slot order, which is then put in place with the steps
// every job shares (swap/swap.h).
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "run/job_settings.h"
#include "jobs/jobs.h"
#include "swap/space.h"
#include "run/pack_report.h"
#include "run/run.h"
#include "run/screen.h"
#include "run/stop_line.h"
#include "swap/swap.h"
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
  SlotText SortKey;      // FileDate for the date sort, else the sort name
  int16_t RecordNumber;  // the entry's record in the old file
};

// The job's working storage: fixed, nothing allocated. One space serves in
// turn the read phase's slots, the sort (below) and the write phase's
// batches of entries (below): half the entries of the largest database, so
// that a write phase reads the old file again at most twice. Only what a run
// touches is memory of the process, so a small database costs little, and
// the largest stays within the job's bound with every other table.
constexpr int32_t WorkSpaceBytes = (MaxSlots + 1) / 2 * FileEntrySize;
alignas(16) uint8_t WorkSpace[WorkSpaceBytes];
// The slots lead the work space: slots 1 to SlotCount; slot 0 is not used.
constexpr int32_t SortTableBytes = sizeof(SortSlot) * (MaxSlots + 1);
SortSlot* const SortTable = reinterpret_cast<SortSlot*>(WorkSpace);
int16_t SlotCount = 0;
// Per record of the old file, the sort name (file name followed by
// extension) its entry gave the read phase; the write phase, which goes
// through the records in order, checks each entry it reads again against it.
SlotText SortNameOfRecord[MaxSlots + 1];

void SetSlotText(SlotText& slotText, std::string_view text) {
  const size_t length = text.size() < SlotTextMax ? text.size() : SlotTextMax;
  slotText.Length = static_cast<uint8_t>(length);
  std::memset(slotText.Chars, 0, SlotTextMax);
  std::memcpy(slotText.Chars, text.data(), length);
}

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

// The first 79 characters of an entry's FilePath: the text the name is
// taken from and the search looks for. Characters 80 and 81 of a full path
// are kept with the entry, never used.
std::string_view PathText(std::string_view filePath) { return filePath.substr(0, PathTextMax); }

// Name followed by extension of a path text, as DOS splits a path: the name
// starts after the last "\" or ":" and runs to the first "." after it, cut
// to 8 characters; the extension is from that "." on, dot included, cut to
// 4. So "C:\FILES\GAME.ZIP" gives "GAME.ZIP", "C:\A.B\README" gives
// "README", "C:LONGFILENAME.TEXT" gives "LONGFILE.TEX", and a path ending in
// "\" gives the empty name.
// The path is looked at eight bytes at a time: a byte of a word that equals
// c is marked by its top bit (exactly: no borrow runs from byte to byte).
uint64_t Word8(const char* chars) {
  uint64_t word;
  std::memcpy(&word, chars, sizeof word);
  return std::endian::native == std::endian::little ? word : __builtin_bswap64(word);
}

uint64_t BytesEqualTo(uint64_t word, char c) {
  constexpr uint64_t Low7 = 0x7F7F7F7F7F7F7F7Fu;
  const uint64_t x = word ^ (0x0101010101010101u * static_cast<uint8_t>(c));
  return ~(((x & Low7) + Low7) | x | Low7);
}

// Where the name starts: after the last "\" or ":" of the path, else at 0.
size_t NameStart(std::string_view path) {
  size_t end = path.size();
  while (end >= 8) {
    const uint64_t word = Word8(path.data() + end - 8);
    const uint64_t marks = BytesEqualTo(word, '\\') | BytesEqualTo(word, ':');
    if (marks != 0) return end - 8 + static_cast<size_t>(7 - std::countl_zero(marks) / 8) + 1;
    end -= 8;
  }
  while (end > 0 && path[end - 1] != '\\' && path[end - 1] != ':') --end;
  return end;
}

uint32_t LittleEndian4(uint32_t value) {
  return std::endian::native == std::endian::little ? value : __builtin_bswap32(value);
}

uint64_t LittleEndian8(uint64_t value) {
  return std::endian::native == std::endian::little ? value : __builtin_bswap64(value);
}

// Up to 8 bytes as a number, the first byte the lowest, in at most two
// loads. The sort name is put together in registers, never in memory: bytes
// stored a few at a time and read back at once as a word make the read wait
// until the stores have landed, which on this path costs more than the rest.
uint64_t LoadUpTo8(const char* chars, size_t count) {
  if (count >= 4) {
    uint32_t low, high;
    std::memcpy(&low, chars, 4);
    std::memcpy(&high, chars + count - 4, 4);
    return LittleEndian4(low) | uint64_t{LittleEndian4(high)} << (8 * (count - 4));
  }
  uint64_t value = 0;
  for (size_t i = 0; i < count; ++i) value |= uint64_t{static_cast<uint8_t>(chars[i])} << (8 * i);
  return value;
}

// A sort name's twelve characters as two numbers, the first character the
// lowest, zero bytes after the name, and its length.
struct SortName {
  uint64_t Low;   // characters 1-8
  uint32_t High;  // characters 9-12
  uint8_t Length;
};

SortName SortNameOf(std::string_view path) {
  const size_t start = NameStart(path);
  const size_t dot = std::min(path.find('.', start), path.size());
  const size_t nameLength = std::min<size_t>(dot - start, NameMax);
  const size_t extensionLength = std::min<size_t>(path.size() - dot, ExtensionMax);
  const uint64_t name = LoadUpTo8(path.data() + start, nameLength);
  const uint64_t extension = LoadUpTo8(path.data() + dot, extensionLength);
  SortName sortName;
  sortName.Low = name | (nameLength < 8 ? extension << (8 * nameLength) : 0);
  sortName.High = nameLength == 0 ? 0 : static_cast<uint32_t>(extension >> (8 * (8 - nameLength)));
  sortName.Length = static_cast<uint8_t>(nameLength + extensionLength);
  return sortName;
}

void PutSortName(SlotText& slotText, const SortName& sortName) {
  const uint64_t low = LittleEndian8(sortName.Low);
  const uint32_t high = LittleEndian4(sortName.High);
  std::memcpy(slotText.Chars, &low, 8);
  std::memcpy(slotText.Chars + 8, &high, 4);
  slotText.Length = sortName.Length;
}

// True when a slot text set by PutSortName holds the sort name.
bool HoldsSortName(const SlotText& slotText, const SortName& sortName) {
  uint64_t low;
  uint32_t high;
  std::memcpy(&low, slotText.Chars, 8);
  std::memcpy(&high, slotText.Chars + 8, 4);
  return LittleEndian8(low) == sortName.Low && LittleEndian4(high) == sortName.High &&
         slotText.Length == sortName.Length;
}

// Only a Status of exactly "D" marks a deleted entry ("d" or " " do not).
PackReason DeletedOrKept(const RecordImage& entry) {
  return FileStatusOf(entry) == "D" ? PackReason::Deleted : PackReason::Kept;
}

// A directory search for the path text with every kind of entry allowed;
// only a search that could look may drop the entry (FileFound, below). The
// host reads each directory once for all the searches of the run. A file
// not found in a folder that is missing or empty stops the run: no entry of
// that folder has its file, and a library that is not mounted looks just so
// (StopWhereTheFolderHoldsNothing, below).
// The record being decided is the run's while the search looks outside the
// data directory: a stop there names it.
bool FileFound(std::string_view path, int record);
void StopWhereTheFolderHoldsNothing(std::string_view path);
bool FileIsOnDisk(std::string_view filePath, int record) {
  ThisRun().Result.RecordDeciding = record;
  const bool found = FileFound(PathText(filePath), record);
  if (!found) StopWhereTheFolderHoldsNothing(PathText(filePath));
  ThisRun().Result.RecordDeciding = 0;
  return found;
}

// An entry as read (file_entry.h) is looked at where it was read to: in the
// run it came in (records/record_file.h), or in Entry, an entry read alone
// or one that has to be rewritten. Only the texts a decision needs are taken
// out of it, with room for them where a field's zero bytes have to go:
// Status, FilePath, and FileDate for the date sort.
RecordImage Entry;
Text PathSpare;
Text DateSpare;

// The next slot is made in its place in the table, and counts once the
// entry is kept.
void BuildNextSlot(const RecordImage& entry, std::string_view filePath, int16_t recordNumber) {
  SortSlot& slot = SortTable[SlotCount + 1];
  const SortName sortName = SortNameOf(PathText(filePath));
  PutSortName(SortNameOfRecord[recordNumber], sortName);
  slot.RecordNumber = recordNumber;
  if (Settings.SortByDate)
    SetSlotText(slot.SortKey, FileDateOf(entry, DateSpare));
  else
    PutSortName(slot.SortKey, sortName);
}

// Entries are read a run at a time, in one transfer, into RunBuffer, and
// looked at there in turn.
constexpr int16_t RunEntries = RecordRunBytes / FileEntrySize;
uint8_t RunBuffer[RecordRunRoom];

// Decides on record i and gives it a slot when it is kept.
void DecideOnEntry(int i, const RecordImage& entry) {
  const std::string_view filePath = FilePathOf(entry, PathSpare);
  PackReason reason = DeletedOrKept(entry);
  if (reason == PackReason::Kept) BuildNextSlot(entry, filePath, static_cast<int16_t>(i));
  if (reason == PackReason::Kept && Settings.KillMissingFiles && !FileIsOnDisk(filePath, i))
    reason = PackReason::FileNotFound;
  if (Reported(i, reason, filePath) != PackReason::Kept) return;
  ++SlotCount;
}

// One slot per live entry (with KillMissingFiles: whose file is found), in
// record order.
void ReadSlots(DataFile& oldFile, int16_t count) {
  SlotCount = 0;
  WalkAnnouncedRecords(oldFile, count, FileEntrySize, RunBuffer, [&oldFile](int16_t n, const uint8_t* bytes) {
    if (bytes == nullptr) ReadFileEntryImage(oldFile, Entry, n);
    DecideOnEntry(n, bytes != nullptr ? RecordInRun(bytes) : Entry);
  });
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

// The sort takes the work space after the slots: two rooms of 512 KiB of
// keyed slots and six tables of 64 KiB.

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
static_assert(SortTableBytes + 2 * KeyedBytes + 6 * TableBytes <= WorkSpaceBytes);
uint8_t* const SortSpace = WorkSpace + SortTableBytes;
KeyedSlot* KeyedSlots() { return reinterpret_cast<KeyedSlot*>(SortSpace); }
// The sort's tables follow the keyed slots: table k of the six below.
int16_t* SortTableAt(int k) { return reinterpret_cast<int16_t*>(SortSpace + KeyedBytes + k * TableBytes); }
// The keyed slots' second room, which the sort's passes move them through, follows the tables.
KeyedSlot* SpareKeyedSlots() { return reinterpret_cast<KeyedSlot*>(SortSpace + KeyedBytes + 6 * TableBytes); }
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

// The thirteen bytes of a keyed slot's key, the least significant first:
// the length and key bytes 12 to 9 in Low, above the slot number, then key
// bytes 8 to 1 in High.
constexpr int KeyBytes = 13;
uint8_t KeyByte(const KeyedSlot& slot, int byte) {
  return static_cast<uint8_t>(byte < 5 ? slot.Low >> (16 + 8 * byte) : slot.High >> (8 * (byte - 5)));
}

bool SameKey(const KeyedSlot& a, const KeyedSlot& b) { return a.High == b.High && a.Low >> 16 == b.Low >> 16; }

int16_t* const KeyOrder = SortTableAt(0);     // slot numbers ordered by key, stably
int16_t* const RunList = SortTableAt(1);      // a run's slots in list order
int16_t* const SortedOrder = SortTableAt(2);  // slot numbers in output order
int16_t* const Earlier = SortTableAt(3);      // Fenwick tree over slots of the runs placed so far
int16_t* const InsertedAt = SortTableAt(4);   // per slot of a run: where it joined the list
int16_t* const FreePlaces = SortTableAt(5);   // Fenwick tree of the list places not yet taken

// How many keys hold each value of each key byte; then, for a byte the
// sort passes over, where the first slot of each value goes.
int32_t ByteCounts[KeyBytes][256];

// KeyedSlots()[1..SlotCount] and KeyOrder[1..SlotCount]: the slots by key,
// equal keys in table order. The slots start in table order and are moved
// once for each byte of the key, the least significant first, each move
// keeping the order of the one before among equal bytes; a byte that every
// key holds alike needs no move.
void OrderSlotsByKey() {
  const int count = SlotCount;
  KeyedSlot* from = KeyedSlots() + 1;
  KeyedSlot* to = SpareKeyedSlots() + 1;
  std::memset(ByteCounts, 0, sizeof ByteCounts);
  for (int i = 0; i < count; ++i) {
    from[i] = KeyedSlotOf(i + 1);
    for (int byte = 0; byte < KeyBytes; ++byte) ++ByteCounts[byte][KeyByte(from[i], byte)];
  }
  for (int byte = 0; byte < KeyBytes; ++byte) {
    int32_t* starts = ByteCounts[byte];
    if (starts[KeyByte(from[0], byte)] == count) continue;
    int32_t at = 0;
    for (int value = 0; value < 256; ++value) {
      const int32_t keys = starts[value];
      starts[value] = at;
      at += keys;
    }
    for (int i = 0; i < count; ++i) to[starts[KeyByte(from[i], byte)]++] = from[i];
    std::swap(from, to);
  }
  if (from != KeyedSlots() + 1) std::memcpy(KeyedSlots() + 1, from, sizeof(KeyedSlot) * static_cast<size_t>(count));
  for (int i = 1; i <= count; ++i) KeyOrder[i] = static_cast<int16_t>(KeyedSlots()[i].Low & 0xFFFF);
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
  // Each step goes on or not by the count it reads, without a branch: which
  // way it goes is as good as random, and a guessed branch mostly guesses wrong.
  for (; step > 0; step /= 2) {
    const int next = place + step;
    const int free = next <= size ? FreePlaces[next] : k;
    const bool on = free < k;
    place = on ? next : place;
    k -= on ? free : 0;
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

// SortedOrder[1..SlotCount]: the slot that goes out first, second, and so on.
void SortEntries() {
  if (SlotCount < 2) {
    SortedOrder[1] = 1;
    return;
  }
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
// full database; the job keeps within its memory bound by reading each entry
// once more instead, which costs one or two more passes over the old file.

// The batch space is the whole work space (the slots and the sort are done
// with once the order is taken out of them): 16,384 entries, each as it goes
// out (file_entry.h), so that an entry goes from the old file to the
// new one without being taken apart into fields and put together again
// wherever its bytes are already the written form. The batch's slot k lies
// at entry k - first of the space.
constexpr int32_t BatchEntries = WorkSpaceBytes / FileEntrySize;
uint8_t* const Batch = WorkSpace;
int16_t SlotOfRecord[MaxSlots + 1];  // record number -> slot, 0 for a record in no slot

// Puts the entry of a record in the batch space as it goes out. An entry
// that no longer gives the sort name it gave the read phase means the old
// file changed under the job; the run stops before anything is swapped.
void HoldRecordEntry(int record, const RecordImage& entry, uint8_t* held) {
  if (!HoldsSortName(SortNameOfRecord[record], SortNameOf(PathText(FilePathOf(entry, PathSpare)))))
    RunTimeError(CodeReadPastEnd);
  if (FileEntryIsInWrittenForm(entry)) {
    std::memcpy(held, entry.Bytes, FileEntrySize);
    return;
  }
  // Rewritten in an image of its own, zero bytes past the record.
  ClearImage(Entry);
  std::memcpy(Entry.Bytes, entry.Bytes, FileEntrySize);
  PutFileEntryInWrittenForm(Entry);
  std::memcpy(held, Entry.Bytes, FileEntrySize);
}

// The batch's entries are read in runs from the first record of the batch
// the run reaches (every one of them was read whole in the read phase), and
// written out in runs.
void WriteBatch(DataFile& oldFile, DataFile& newFile, int first, int last, int16_t recordCount) {
  int runFirst = 0;
  int runEnd = 0;  // records runFirst .. runEnd - 1 are in RunBuffer
  for (int record = 1; record <= recordCount; ++record) {
    const int slot = SlotOfRecord[record];
    if (slot < first || slot > last) continue;
    if (record >= runEnd) {
      runFirst = record;
      runEnd = std::min<int>(record + RunEntries, recordCount + 1);
      ReadRecordRun(oldFile, static_cast<int16_t>(runFirst), static_cast<int16_t>(runEnd - runFirst), FileEntrySize,
                    RunBuffer);
    }
    HoldRecordEntry(record, RecordInRun(RunBuffer + (record - runFirst) * FileEntrySize),
                    Batch + static_cast<int32_t>(slot - first) * FileEntrySize);
  }
  for (int slot = first; slot <= last; slot += RunEntries) {
    const int inRun = std::min<int>(RunEntries, last - slot + 1);
    WriteRecordRun(newFile, static_cast<int16_t>(slot), static_cast<int16_t>(inRun), FileEntrySize,
                   Batch + static_cast<int32_t>(slot - first) * FileEntrySize);
  }
}

// The new file: the count, then each slot's entry read again from the old
// file, a batch at a time.
void WriteSortedEntries(DataFile& oldFile, DataFile& newFile, int16_t recordCount) {
  WriteRecordCount(newFile, SlotCount);
  for (int record = 1; record <= recordCount; ++record) SlotOfRecord[record] = 0;
  // The sort's order, read before the batches take its space.
  for (int slot = 1; slot <= SlotCount; ++slot)
    SlotOfRecord[SortTable[SortedOrder[slot]].RecordNumber] = static_cast<int16_t>(slot);
  for (int first = 1; first <= SlotCount; first += BatchEntries) {
    const int last = std::min<int>(first + BatchEntries - 1, SlotCount);
    WriteBatch(oldFile, newFile, first, last, recordCount);
  }
}

// The directory a path's drive stands for: "X:" for a path that starts with
// a drive (a letter and ":", as the namespace reads it), otherwise "" (the
// current directory).
std::string_view DrivePart(std::string_view path) {
  return StartsWithDrive(path) ? path.substr(0, 2) : std::string_view();
}

// The drive letter of a path that starts with one, in capitals.
char UpperDrive(std::string_view path) {
  const char letter = path[0];
  return letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 'a' + 'A') : letter;
}

// The search for record's file could not look where its drive stands: no
// KESTRUM_DRIVE_ variable maps the drive (15), or the folder the variable
// names is not there (3) or cannot be read. The run stops with that code
// after a line naming the drive, the record and its path as the entry gives it.
[[noreturn]] void StopOnTheDrive(int code, std::string_view path, int record) {
  const char drive = UpperDrive(path);
  const std::string_view database = RowOf('F', FileRole::Data)->Name;
  char words[240];
  const int told = std::snprintf(words, sizeof words, "(record %d of %.*s) is on drive %c:, ", record,
                                 static_cast<int>(database.size()), database.data(), drive);
  const size_t room = sizeof words - static_cast<size_t>(told);
  std::string_view key;
  if (code == CodeInvalidDrive) {
    std::snprintf(words + told, room, "which no KESTRUM_DRIVE_%c variable maps (set it to the folder that stands for %c:)",
                  drive, drive);
    key = "drive-unmapped";
  } else if (IsMissingCode(code)) {
    std::snprintf(words + told, room, "and the folder that KESTRUM_DRIVE_%c names is not there (is the library mounted?)",
                  drive);
    key = "drive-folder-missing";
  } else {
    std::snprintf(words + told, room, "and the folder that KESTRUM_DRIVE_%c names could not be read (the host gave error %d)",
                  drive, code);
    key = "drive-folder-unreadable";
  }
  ShowLine("");
  StopSayingWhy(code, StopWhy{path, words, StopLeaves::NothingChanged, key});
}

// True when an entry matches the path. The search result itself is not used.
// An entry is dropped only on an answer: no entry matches, or a directory the
// path names is missing while the directory its drive stands for is there. A
// search that could not look (an unmapped drive, a drive whose directory is
// missing, a refused or failing directory read) stops the run with its code
// during the read phase, before the new file is made.
bool FileFound(std::string_view path, int record) {
  const int code = HostFindFirst(path);
  if (code == 0) return true;
  if (code == CodeNoMoreFiles || code == CodeFileNotFound) return false;
  if (code == CodeInvalidDrive) StopOnTheDrive(code, path, record);
  if (code != CodePathNotFound) RunTimeError(code);
  HostDirectoryInfo drive;
  const int driveCode = HostListDirectory(DrivePart(path), drive, nullptr, nullptr);
  if (driveCode != 0 && !DrivePart(path).empty()) StopOnTheDrive(driveCode, path, record);
  if (driveCode != 0) RunTimeError(driveCode);
  return false;
}

// The folder of a path, as a path is read: up to its last separator, which
// it keeps (C:\FILES\ of C:\FILES\GAME.ZIP), else its drive (C: of C:GAME.ZIP),
// else nothing (a name alone). A drive is only a leading "X:"; a ":"
// further on belongs to a name (FILES\ of FILES\A:B.ZIP).
std::string_view FolderOf(std::string_view path) {
  const size_t cut = path.find_last_of("\\/");
  if (cut != std::string_view::npos) return path.substr(0, cut + 1);
  return DrivePart(path);
}

// The last folder seen to hold something: the entries of one folder
// mostly follow each other, and it is looked at once for them all.
bool FolderSeenHolding = false;
char FolderHeld[PathTextMax + 1];
size_t FolderHeldLength = 0;

// Counts the entries of a folder that are not folders: a folder that holds
// only folders (a fresh file system's lost+found) holds no file of the library.
void CountFiles(void* context, std::string_view, bool isDirectory) {
  if (!isDirectory) ++*static_cast<int*>(context);
}

// Where the folder of a file not found is missing or empty, the files of
// every live entry under it are missing: the library is not there to look
// in (a disk not mounted), not a file area whose files were removed, which
// still holds other files. The run stops with 3 before it makes anything,
// after a line naming the folder as the entry gives it. A folder that holds
// a file lets the entry go; one that holds only folders is empty.
void StopWhereTheFolderHoldsNothing(std::string_view path) {
  const std::string_view folder = FolderOf(path);
  if (FolderSeenHolding && folder == std::string_view(FolderHeld, FolderHeldLength)) return;
  int files = 0;
  HostDirectoryInfo info;
  const int code = HostListDirectory(folder, info, CountFiles, &files);
  if (code == 0 && files > 0) {
    FolderHeldLength = folder.copy(FolderHeld, folder.size());
    FolderSeenHolding = true;
    return;
  }
  if (code != 0 && !IsMissingCode(code)) RunTimeError(code);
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
                          code != 0 ? " is not there" : " is empty");
  ShowLine("");
  ShowStopLine(std::string_view(line, static_cast<size_t>(length)));
  RunTimeError(CodePathNotFound);
}
// The entries read and sorted by the job's looks, before anything is made.
int16_t EntryCount = 0;

}  // namespace

void LookAtFileDatabase(SetSwap& swap) {
  DataFile& oldFile = TakeOldFile(swap, FileRole::Data);
  // A refused open (a link, a FIFO, a name in two spellings) is the run's
  // stop, before anything is made; a missing file goes on to its 103.
  if (PendingIoError == CodeAccessDenied) StopForRefusedOpen(swap, FileRole::Data);
  EntryCount = ReadRecordCount(oldFile);
  GuardRecordCount(oldFile, FileEntrySize);

  ShowText("Reading File Database........");
  FolderSeenHolding = false;
  ReadSlots(oldFile, EntryCount);
  // The new file: the count and the kept entries, for the space check.
  NoteNewSizeFromLooks(FileRole::Data, (static_cast<int64_t>(SlotCount) + 1) * FileEntrySize);
  ShowLine("DONE!");

  ShowText("Sorting Files in Database....");
  SortEntries();
  ShowLine("DONE!");
}

void PackFileDatabase(SetSwap& swap) {
  DataFile& oldFile = OldFileOf(swap, FileRole::Data);
  ShowText("Writing New Database.........");
  DataFile& newFile = MakeNewFile(swap, FileRole::Data);
  WriteSortedEntries(oldFile, newFile, EntryCount);
}

void SayFileDatabaseWritten() { ShowLine("DONE!"); }
