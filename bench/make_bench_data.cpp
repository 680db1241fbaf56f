// Writes the largest legal inputs of every job, deterministically, into one
// directory per case:
//   users/     USER44.DAT with 32767 users
//   messages/  HEADER44.DAT with 32767 headers and 4005-byte texts, USER44.DAT with 32767 users
//   files-worst/      FILES44.DAT, 32767 entries in descending name order (most exchanges)
//   files-realistic/  FILES44.DAT, 32767 entries, names and dates drawn from small sets (many equal keys)
//   files-full/       FILES44.DAT, 32767 entries with every field full (the most memory the pack needs)
//   files-library/    FILES44.DAT, 32767 entries C:\FILES\F0000000.ZIP to C:\FILES\F0032766.ZIP
//   library/files/    two in three of those files (21844, empty), named in lower case; drive C is library/
//   areas/files/      the file areas area0 to area39 of files-realistic, one other file each (for F K)
//   lists/     BLTS44.DAT and DOORS44.DAT with 999 entries each
// Usage: kestrum-bench-data DIRECTORY
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "../tools/sample_records.h"

#include "command_words.h"

namespace {

constexpr int MaxRecords = 32767;

// A small deterministic generator, the same on every machine.
uint32_t Next(uint32_t& state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

void Write(const std::filesystem::path& path, const std::string& bytes) {
  if (!WriteBytes(path, bytes)) {
    std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
    std::exit(1);
  }
}

std::string Users() {
  std::string bytes = Record(255, {{1, std::to_string(MaxRecords)}});
  bytes.reserve(static_cast<size_t>(MaxRecords + 1) * 255);
  for (int i = 1; i <= MaxRecords; ++i) {
    std::string status = i % 10 == 0 ? "D" : "";
    std::string lastCall = i % 7 == 0 ? DaysAgo(400) : DaysAgo(i % 25);
    bytes += Record(255, {{1, "USER " + std::to_string(i)}, {21, "SECRET"}, {52, "SOMEWHERE, USA"},
                          {122, status}, {123, lastCall}, {139, std::to_string(i)}, {162, "COMMENT"}});
  }
  return bytes;
}

void Messages(std::string& headers, std::string& texts) {
  headers = Record(140, {{1, std::to_string(MaxRecords)}});
  headers.reserve(static_cast<size_t>(MaxRecords + 1) * 140);
  texts.clear();
  texts.reserve(static_cast<size_t>(MaxRecords) * 4005);
  std::string block(4005, ' ');
  for (int i = 1; i <= MaxRecords; ++i) {
    for (int k = 0; k < 4005; ++k) block[static_cast<size_t>(k)] = static_cast<char>('A' + (i + k) % 26);
    std::string start = std::to_string(texts.size());
    texts += block;
    std::string end = std::to_string(texts.size());
    std::string status = i % 9 == 0 ? "D" : (i % 11 == 0 ? "P" : "");
    std::string flag = i % 2 == 0 ? "Y" : "N";
    int age = i % 13 == 0 ? 90 : i % 20;
    headers += Record(140, {{1, status}, {2, flag}, {3, "SENDER " + std::to_string(i % 300)}, {23, "ALL"},
                            {43, "SUBJECT " + std::to_string(i)}, {83, start}, {98, end}, {113, DaysAgo(age)},
                            {123, "1"}});
  }
}

std::string FileEntry(const std::string& status, const std::string& path, const std::string& date) {
  return Record(170, {{1, status}, {2, path}, {82, "A FILE OF THE LIBRARY"}, {123, date}, {134, "UPLOADER"},
                      {155, "123456"}});
}

std::string FilesWorst() {
  std::string bytes = Record(170, {{1, std::to_string(MaxRecords)}});
  for (int i = 1; i <= MaxRecords; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "F%05d.ZIP", MaxRecords + 1 - i);
    bytes += FileEntry("", std::string("C:\\FILES\\") + name, "01-01-95");
  }
  return bytes;
}

std::string FilesRealistic() {
  std::string bytes = Record(170, {{1, std::to_string(MaxRecords)}});
  uint32_t state = 2463534242u;
  for (int i = 1; i <= MaxRecords; ++i) {
    char name[32], date[16];
    std::snprintf(name, sizeof name, "GAME%03u.ZIP", Next(state) % 500);
    std::snprintf(date, sizeof date, "%02u-%02u-%02u", 1 + Next(state) % 12, 1 + Next(state) % 28, 90 + Next(state) % 6);
    std::string status = Next(state) % 20 == 0 ? "D" : "";
    bytes += FileEntry(status, std::string("C:\\FILES\\AREA") + std::to_string(i % 40) + "\\" + name, date);
  }
  return bytes;
}

// Every field full to its last column, names from a small set: the most
// room the write phase can need per entry.
std::string FilesFull() {
  std::string bytes = Record(170, {{1, std::to_string(MaxRecords)}});
  uint32_t state = 88172645u;
  for (int i = 1; i <= MaxRecords; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "N%07u.ZIP", Next(state) % 5000);
    std::string path = "C:\\" + std::string(79 - 3 - 1 - std::string(name).size(), 'D') + "\\" + name + "X";
    bytes += Record(170, {{2, path}, {82, std::string(40, 'I')}, {123, "01-01-95XX"}, {134, std::string(20, 'B')},
                          {155, std::string(10, 'C')}});
  }
  return bytes;
}

// The entries of a file library in one directory, and the files of two in
// three of them, named in lower case as an unzip on Linux leaves them.
std::string FilesLibrary(const std::filesystem::path& library) {
  std::string bytes = Record(170, {{1, std::to_string(MaxRecords)}});
  std::filesystem::create_directories(library);
  for (int i = 0; i < MaxRecords; ++i) {
    char name[32], lower[32];
    std::snprintf(name, sizeof name, "F%07d.ZIP", i);
    std::snprintf(lower, sizeof lower, "f%07d.zip", i);
    bytes += FileEntry("", std::string("C:\\FILES\\") + name, "01-01-95");
    if (i % 3 != 0) Write(library / lower, "");
  }
  return bytes;
}

// The file areas the realistic entries name (C:\\FILES\\AREA0 to AREA39),
// each holding one file of no entry, so that K drops every entry whose file
// is missing from an area that is there.
void FileAreas(const std::filesystem::path& library) {
  for (int area = 0; area < 40; ++area)
    Write(library / "files" / ("area" + std::to_string(area)) / "readme.txt", "");
}

std::string List(int size, bool doors) {
  std::string bytes = Record(size, {{1, "999"}});
  for (int i = 1; i <= 999; ++i) {
    Fields fields = {{1, i % 5 == 0 ? "D" : ""}, {2, "ENTRY " + std::to_string(i)}, {66, "DESCRIPTION"}};
    if (doors) {
      fields.push_back({111, "C:\\DOORS\\DOOR" + std::to_string(i) + ".BAT"});
      fields.push_back({175, "10"});
    }
    bytes += Record(size, fields);
  }
  return bytes;
}

}  // namespace

constexpr char Usage[] =
    "usage: kestrum-bench-data DIRECTORY\n"
    "Writes the largest legal inputs of every job into DIRECTORY, one directory per case.\n";

int main(int argc, char** argv) {
  if (const int code = ExitForCommandWords(argc, argv, "kestrum-bench-data", Usage); code >= 0) return code;
  if (argc != 2) {
    std::fputs(Usage, stderr);
    return 2;
  }
  std::filesystem::path root = argv[1];
  Write(root / "users" / "USER44.DAT", Users());
  std::string headers, texts;
  Messages(headers, texts);
  Write(root / "messages" / "HEADER44.DAT", headers);
  Write(root / "messages" / "MSG44.DAT", texts);
  Write(root / "messages" / "USER44.DAT", Users());
  Write(root / "files-worst" / "FILES44.DAT", FilesWorst());
  Write(root / "files-realistic" / "FILES44.DAT", FilesRealistic());
  Write(root / "files-full" / "FILES44.DAT", FilesFull());
  Write(root / "files-library" / "FILES44.DAT", FilesLibrary(root / "library" / "files"));
  FileAreas(root / "areas");
  Write(root / "lists" / "BLTS44.DAT", List(115, false));
  Write(root / "lists" / "DOORS44.DAT", List(185, true));
  return 0;
}
