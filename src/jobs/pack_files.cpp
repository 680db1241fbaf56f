// F: packs and sorts the file database FILES44.DAT.
//
// The read phase keeps a short slot per surviving entry (its file name, its
// sort key and its record number), the sort orders the slots, and the write
// phase reads each entry again by its record number and writes it to
// FILES44N.DAT in slot order. Only then is the old file deleted and the new
// one renamed in its place, so a stop before that leaves FILES44.DAT as it was.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "driver/options.h"
#include "driver/run_time_error.h"
#include "driver/screen.h"
#include "jobs/jobs.h"
#include "platform/host.h"
#include "records/file_entry.h"

namespace {

constexpr int FileNameMax = 100;  // the work text that holds a data file name
constexpr int PathTextMax = 79;   // the part of FilePath that is split and searched for
constexpr int DirectoryMax = 67;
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
};

struct PathParts {
  Text Directory;  // up to and including the last "\" or ":"
  Text Name;       // up to the first "." after the directory
  Text Extension;  // from that "." on, dot included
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

// Byte by byte as unsigned values over the shorter length; on a tie the
// shorter key is the smaller. Negative, zero or positive as a is below, equal
// to or above b.
int CompareKeys(const SlotText& a, const SlotText& b) {
  const size_t shorter = a.Length < b.Length ? a.Length : b.Length;
  const int order = std::memcmp(a.Chars, b.Chars, shorter);
  if (order != 0) return order;
  return static_cast<int>(a.Length) - static_cast<int>(b.Length);
}

// The DOS path split: directory, name (8) and extension (4, dot included).
void SplitPath(std::string_view path, PathParts& parts) {
  const size_t lastSeparator = path.find_last_of("\\:");
  const size_t nameStart = lastSeparator == std::string_view::npos ? 0 : lastSeparator + 1;
  const std::string_view rest = path.substr(nameStart);
  const size_t dot = rest.find('.');
  const std::string_view name = dot == std::string_view::npos ? rest : rest.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? std::string_view() : rest.substr(dot);
  parts.Directory = MakeText(path.substr(0, nameStart), DirectoryMax);
  parts.Name = MakeText(name, NameMax);
  parts.Extension = MakeText(extension, ExtensionMax);
}

// The first 79 characters of the entry's FilePath.
std::string_view PathText(const FileEntry& entry) { return View(entry.FilePath).substr(0, PathTextMax); }

// Name followed by extension of the entry's path text.
void SetSortName(SlotText& sortName, const FileEntry& entry) {
  PathParts parts;
  SplitPath(PathText(entry), parts);
  Text nameAndExtension = parts.Name;
  AppendText(nameAndExtension, View(parts.Extension));
  SetSlotText(sortName, View(nameAndExtension));
}

bool IsDeleted(const FileEntry& entry) { return entry.Status == std::string_view("D"); }

// A directory search for the path text with every kind of entry allowed.
// The search result itself is not used, and a failed search is no file error.
bool FileIsOnDisk(const FileEntry& entry) { return HostFindFirst(PathText(entry)) == 0; }

void BuildWorkSlot(const FileEntry& entry, int16_t recordNumber) {
  SetSortName(WorkSlot.SortName, entry);
  WorkSlot.RecordNumber = recordNumber;
  if (SortByDate)
    SetSlotText(WorkSlot.SortKey, View(entry.FileDate));
  else
    WorkSlot.SortKey = WorkSlot.SortName;
}

// One slot per live entry (and, with KillMissingFiles, per entry whose file
// is found), in record order.
void ReadSlots(DataFile& oldFile, int16_t count) {
  FileEntry entry;
  SlotCount = 0;
  for (int i = 1; i <= count; ++i) {
    ReadFileEntry(oldFile, entry, static_cast<int16_t>(i));
    if (IsDeleted(entry)) continue;
    BuildWorkSlot(entry, static_cast<int16_t>(i));
    if (KillMissingFiles && !FileIsOnDisk(entry)) continue;
    ++SlotCount;
    SortTable[SlotCount] = WorkSlot;
  }
}

void SwapSlots(int16_t i, int16_t j) {
  WorkSlot = SortTable[i];
  SortTable[i] = SortTable[j];
  SortTable[j] = WorkSlot;
}

// The exchange sort: each slot in turn is compared with every later one and
// swapped with it when the two are out of order. Equal keys are never
// swapped, and the order in which equal keys end up follows from this exact
// pattern, so any replacement must give the same permutation.
void SortEntries() {
  for (int i = 1; i < SlotCount; ++i) {
    for (int j = i + 1; j <= SlotCount; ++j) {
      const int order = CompareKeys(SortTable[i].SortKey, SortTable[j].SortKey);
      if (ReverseSort ? order < 0 : order > 0) SwapSlots(static_cast<int16_t>(i), static_cast<int16_t>(j));
    }
  }
}

// The new file: the count, then each slot's entry read again from the old
// file. An entry whose name no longer matches its slot means the old file
// changed under the job; the run stops before anything is swapped.
void WriteSortedEntries(DataFile& oldFile, DataFile& newFile, const Text& newName) {
  FileEntry entry;
  SlotText sortName;
  CreateDataFile(newFile, newName);
  WriteRecordCount(newFile, SlotCount);
  for (int i = 1; i <= SlotCount; ++i) {
    ReadFileEntry(oldFile, entry, SortTable[i].RecordNumber);
    SetSortName(sortName, entry);
    if (SlotView(sortName) != SlotView(SortTable[i].SortName)) RunTimeError(CodeReadPastEnd);
    WriteFileEntry(newFile, entry, static_cast<int16_t>(i));
  }
  FlushDataFile(newFile);
  CheckIo();
}

// Puts the new file in the place of the old one. Each step that fails stops
// the run with its code, so a failed delete never goes on to the rename.
void SwapInNewFile(DataFile& oldFile, DataFile& newFile, const Text& oldName, const Text& newName) {
  CloseDataFile(oldFile);
  CheckIo();
  DeleteDataFile(oldName);
  CheckIo();
  CloseDataFile(newFile);
  CheckIo();
  RenameDataFile(newName, oldName);
  CheckIo();
  FlushDataDirectory(oldName);
  CheckIo();
}

Text FileName(std::string_view name) {
  Text fileName = DataFileName(name);
  CutText(fileName, FileNameMax);
  return fileName;
}

}  // namespace

void PackFileDatabase() {
  const Text oldName = FileName("FILES44.DAT");
  const Text newName = FileName("FILES44N.DAT");
  DataFile oldFile;
  DataFile newFile;

  OpenDataFile(oldFile, oldName);
  const int16_t count = ReadRecordCount(oldFile);
  GuardRecordCount(oldFile, FileEntrySize);

  ShowText("Reading File Database........");
  ReadSlots(oldFile, count);
  ShowLine("DONE!");

  ShowText("Sorting Files in Database....");
  SortEntries();
  ShowLine("DONE!");

  ShowText("Writing New Database.........");
  WriteSortedEntries(oldFile, newFile, newName);
  SwapInNewFile(oldFile, newFile, oldName, newName);
  ShowLine("DONE!");
}
