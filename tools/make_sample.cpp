// Writes a small sample data directory: a user file, a message base, a file
// database, a bulletin list and a door list, with live, deleted, expired and
// private records mixed, dated relative to today so that a pack always has
// something to drop. Usage: kestrum-sample DIRECTORY
// A directory that already holds a data file (in any case) is left alone:
// a board's own data is never written over with the sample.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "sample_records.h"

#include "command_words.h"

namespace {

// A record file: record 0 holds the count text, then the records.
std::string RecordFile(int size, int countWidth, const std::vector<std::string>& records) {
  // The count is cut to countWidth characters: eight users give "8", and with a width of 3 a count
  // above 999 would lose its last digits. Record 0 is built with the same size as the data
  // records.
  std::string count = std::to_string(records.size()).substr(0, static_cast<size_t>(countWidth));
  std::string bytes = Record(size, {{1, count}});
  for (const std::string& record : records) bytes += record;
  return bytes;
}

std::string Users() {
  struct Sample {
    const char* Name;
    const char* Status;
    std::string LastCall;
    const char* LastRead;
  };
  // The ages 29 and 31 fall on either side of 30 days, and 0 and 400 lie far apart. GRACE SLICK is
  // deleted and has never called.
  const Sample samples[] = {
      {"SYSOP", "", "00-00-00", "9"},          {"ALICE COOPER", "", DaysAgo(2), "4"},
      {"BOB MARLEY", "D", DaysAgo(5), "2"},    {"CAROL KING", "", DaysAgo(400), "1"},
      {"DAVE BRUBECK", "", DaysAgo(29), "6"},  {"EVE ARDEN", "", DaysAgo(31), "3"},
      {"FRANK ZAPPA", "", DaysAgo(0), "7"},    {"GRACE SLICK", "D", "00-00-00", "0"},
  };
  std::vector<std::string> records;
  for (const Sample& user : samples)
    records.push_back(Record(255, {{1, user.Name}, {21, "PASSWORD"}, {52, "SPRINGFIELD, USA"},
                                   {122, user.Status}, {123, user.LastCall}, {139, user.LastRead}}));
  return RecordFile(255, 6, records);
}

// Builds headers and texts in one pass, because each header holds the start and end offsets of its
// body within texts. Clearing texts first makes those offsets count from 0.
void Messages(std::string& headers, std::string& texts) {
  struct Sample {
    const char* Status;
    const char* Flag;
    const char* From;
    const char* To;
    const char* Subject;
    int Age;
    const char* Body;
  };
  const Sample samples[] = {
      {"", "N", "SYSOP", "ALL", "WELCOME TO THE BOARD", 60, "Welcome, callers. Please read the bulletins.\r\n"},
      {"", "N", "ALICE COOPER", "ALL", "NEW GAMES UPLOADED", 10, "Three new games in the file area.\r\n"},
      {"D", "N", "BOB MARLEY", "ALL", "TEST", 9, "test test\r\n"},
      {"P", "Y", "DAVE BRUBECK", "EVE ARDEN", "LUNCH?", 8, "Lunch on Friday?\r\n"},
      {"", "N", "FRANK ZAPPA", "ALL", "MEETING SATURDAY", 3, "The user meeting is on Saturday at noon.\r\n"},
      {"P", "N", "EVE ARDEN", "DAVE BRUBECK", "RE: LUNCH?", 2, "Friday works.\r\n"},
      {"", "N", "SYSOP", "ALL", "DOWNTIME TONIGHT", 1, "The board goes down at midnight for a pack.\r\n"},
  };
  std::vector<std::string> records;
  texts.clear();
  for (const Sample& message : samples) {
    texts += "\x1a";  // a stray byte no header points at
    // The start is taken after the stray byte and the end just past the body's CRLF. The first
    // body is 46 bytes, so its header holds start "1" and end "47", and the next body starts at
    // 48.
    std::string start = std::to_string(texts.size());
    texts += message.Body;
    std::string end = std::to_string(texts.size());
    records.push_back(Record(140, {{1, message.Status}, {2, message.Flag}, {3, message.From}, {23, message.To},
                                   {43, message.Subject}, {83, start}, {98, end}, {113, DaysAgo(message.Age)}}));
  }
  headers = RecordFile(140, 6, records);
}

std::string FileDatabase() {
  struct Sample {
    const char* Status;
    const char* Path;
    const char* Description;
    const char* Date;
  };
  // These dates are fixed rather than relative to today; one record is marked deleted.
  const Sample samples[] = {
      {"", "C:\\FILES\\GAMES\\TETRIS.ZIP", "Falling blocks", "03-14-94"},
      {"", "C:\\FILES\\UTIL\\PKZIP204.EXE", "Archiver", "02-01-93"},
      {"D", "C:\\FILES\\UTIL\\VIRUS.COM", "Removed upload", "05-05-95"},
      {"", "C:\\FILES\\GAMES\\ADVENTURELAND.ZIP", "Text adventure", "11-30-92"},
      {"", "C:\\FILES\\TEXT\\BBSLIST.TXT", "Local boards", "06-01-95"},
      {"", "D:\\UPLOADS\\ANSIART.ZIP", "Art pack", "01-15-95"},
  };
  std::vector<std::string> records;
  for (const Sample& file : samples)
    records.push_back(Record(170, {{1, file.Status}, {2, file.Path}, {82, file.Description}, {123, file.Date},
                                   {134, "SYSOP"}, {155, "12345"}}));
  return RecordFile(170, 6, records);
}

std::string Bulletins() {
  // Bulletins and doors use a count width of 3, so record 0 holds "3" here.
  return RecordFile(115, 3, {Record(115, {{2, "BULLETIN.1"}, {66, "System rules"}}),
                             Record(115, {{1, "D"}, {2, "BULLETIN.2"}, {66, "Old news"}}),
                             Record(115, {{2, "BULLETIN.3"}, {66, "New files this week"}})});
}

std::string Doors() {
  return RecordFile(185, 3, {Record(185, {{1, "D"}, {2, "TRADEWAR"}, {66, "Space trading"}}),
                             Record(185, {{2, "LORD"}, {66, "Red dragon"}, {111, "C:\\DOORS\\LORD.BAT"}, {175, "10"}}),
                             Record(185, {{2, "CHESS"}, {66, "Play the sysop"}, {111, "C:\\DOORS\\CHESS.BAT"}})});
}

// The same names main writes. DataFileIn refuses a directory only when it holds one of these.
const char* const SampleFiles[] = {"USER44.DAT", "HEADER44.DAT", "MSG44.DAT", "FILES44.DAT", "BLTS44.DAT", "DOORS44.DAT"};

// The first data file of the sample that the directory already holds, in
// any case; empty for none.
std::string DataFileIn(const std::filesystem::path& directory) {
  std::error_code error;
  // With the error_code form, a missing or unreadable directory gives no entries instead of
  // throwing. DataFileIn then returns empty, and main goes on to make the directory.
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    std::string name = entry.path().filename().string();
    // Upper-cases ASCII only, so "user44.dat" matches. The name is returned as found on disk, for
    // the message.
    for (char& c : name)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (const char* file : SampleFiles)
      if (name == file) return entry.path().filename().string();
  }
  return {};
}

// Writes the file whole; empty when it was, else why not as the host says it.
std::string WrittenOrWhyNot(const std::filesystem::path& path, const std::string& bytes) {
  // Cleared so that an errno left by an earlier call is not reported. If fopen fails without
  // setting errno, EIO stands in.
  errno = 0;
  std::FILE* file = std::fopen(path.string().c_str(), "wb");
  if (file == nullptr) return std::strerror(errno != 0 ? errno : EIO);
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Saved before fclose, which may change errno.
  const int writeError = errno;
  const bool closed = std::fclose(file) == 0;
  if (written && closed) return {};
  // A short write reports its own errno; otherwise close's errno is used, and EIO when neither is
  // set.
  return std::strerror(!written && writeError != 0 ? writeError : errno != 0 ? errno : EIO);
}

}  // namespace

constexpr char Usage[] =
    "usage: kestrum-sample DIRECTORY\n"
    "Writes a small sample data directory into DIRECTORY (made when missing);\n"
    "a directory that already holds a data file is left alone.\n";

int main(int argc, char** argv) {
  // Runs before the argument count check, so "kestrum-sample --help" shows the usage with exit 0
  // even though argc is 2.
  if (const int code = ExitForCommandWords(argc, argv, "kestrum-sample", Usage); code >= 0) return code;
  if (argc != 2) {
    std::fputs(Usage, stderr);
    return 2;
  }
  std::filesystem::path directory = argv[1];
  std::error_code error;
  if (const std::string there = DataFileIn(directory); !there.empty()) {
    std::fprintf(stderr, "kestrum-sample: %s already holds %s: the sample goes only where no data file is\n", argv[1],
                 there.c_str());
    return 1;
  }
  // create_directories returns false without an error when the directory already exists; only a
  // set error stops here.
  if (!std::filesystem::create_directories(directory, error) && error) {
    std::fprintf(stderr, "kestrum-sample: cannot make the folder %s: %s\n", argv[1], error.message().c_str());
    return 1;
  }
  std::string headers, texts;
  Messages(headers, texts);
  // Every file's bytes are built before any write. A failed write stops at that file and leaves
  // the earlier ones written.
  const std::pair<const char*, std::string> files[] = {
      {"USER44.DAT", Users()},         {"HEADER44.DAT", headers},    {"MSG44.DAT", texts},
      {"FILES44.DAT", FileDatabase()}, {"BLTS44.DAT", Bulletins()}, {"DOORS44.DAT", Doors()}};
  for (const auto& [name, bytes] : files) {
    const std::filesystem::path path = directory / name;
    if (const std::string why = WrittenOrWhyNot(path, bytes); !why.empty()) {
      std::fprintf(stderr, "kestrum-sample: cannot write %s: %s\n", path.string().c_str(), why.c_str());
      return 1;
    }
  }
  return 0;
}
