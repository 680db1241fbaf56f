// The floor of bench/run: the least a crash-safe replace of a job's files
// costs, done by the shortest program that does it, so that the pack is
// measured against what no safe pack can go below.
//
// Each old file is read once and the records the job keeps are written to
// a new file beside it (write-back started per 256 KiB, on whole pages),
// which is flushed, renamed over the old one, and the folder flushed.
//   --sort=name|date-reverse   the kept file entries (170 bytes) are ordered
//                              by their file name or newest date first, in
//                              memory, before they are written (F, F D R)
//   --set                      every new file is written and flushed, then a
//                              small record of the set is written and
//                              flushed, and only then are the new files
//                              renamed over the old ones (M K)
//   --keep                     the old files are kept as a generation: links
//                              in a new folder with a small manifest
//                              (flushed), the folder flushed, renamed to its
//                              number, its parent flushed; after the swap the
//                              previous generation is removed
//   --copy                     the plain copy instead: each file copied whole
//                              into DIRECTORY/COPY and flushed, nothing else
//   --list=FOLDER              also lists FOLDER with every entry's status
//                              (F K's look at each file of its library)
// A FILE is NAME:SIZE[:RULE]: the records of SIZE bytes after a first one
// (the count) are kept unless RULE drops them; SIZE 0 copies the file whole.
//   RULE: status@OFFSET=CHARS  drops a record whose byte at OFFSET is one of CHARS
//         older@OFFSET=DAYS    and also one whose MM-DD-YY date there is more
//                              than DAYS days old (given after a status rule)
//         both@OFFSET=C+OFFSET=C  and one that holds both bytes
//         texts-of=NAME        the file holds the texts of NAME's kept
//                              records (start and end offsets at columns 83
//                              and 98 of each), and only those are written
// The bench data's layouts only: this is a yardstick, not a pack.
//
// Usage: kestrum-bench-floor [OPTIONS] DIRECTORY FILE...
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t Chunk = 256 * 1024;
constexpr size_t EntrySize = 170;

[[noreturn]] void Fail(const char* what, const std::string& name) {
  std::fprintf(stderr, "kestrum-bench-floor: %s %s: %s\n", what, name.c_str(), std::strerror(errno));
  std::exit(1);
}

struct FileShape {
  std::string Name;
  size_t Size = 0;
  size_t StatusAt = 0;
  std::string Dropped;     // status bytes that drop a record
  size_t DateAt = 0;
  int OlderThan = -1;      // days; -1: no date rule
  size_t BothAt[2] = {0, 0};  // drops a record with both bytes: BothAt[i] holding Both[i]
  char Both[2] = {0, 0};
  std::string TextsOf;     // the record file whose kept texts this file holds
};

struct Options {
  std::string Directory, Sort, List;
  bool Set = false, Keep = false, Copy = false;
  std::vector<FileShape> Files;
};

// --- Writing ---

struct Writer {
  int Fd = -1;
  std::string Name;
  uint64_t Written = 0;  // bytes handed to the file, all in whole chunks but the last
  std::vector<char> Buffer;
};

void Drain(Writer& out) {
  size_t done = 0;
  while (done < out.Buffer.size()) {
    const ssize_t put = pwrite(out.Fd, out.Buffer.data() + done, out.Buffer.size() - done,
                               static_cast<off_t>(out.Written + done));
    if (put < 0) Fail("cannot write", out.Name);
    done += static_cast<size_t>(put);
  }
  // A whole chunk from a chunk's start: whole pages only.
  if (out.Buffer.size() == Chunk)
    (void)sync_file_range(out.Fd, static_cast<off_t>(out.Written), Chunk, SYNC_FILE_RANGE_WRITE);
  out.Written += done;
  out.Buffer.clear();
}

void Put(Writer& out, const char* bytes, size_t count) {
  while (count > 0) {
    const size_t room = std::min(count, Chunk - out.Buffer.size());
    out.Buffer.insert(out.Buffer.end(), bytes, bytes + room);
    bytes += room;
    count -= room;
    if (out.Buffer.size() == Chunk) Drain(out);
  }
}

Writer Create(const std::string& path) {
  Writer out;
  out.Name = path;
  out.Fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out.Fd < 0) Fail("cannot create", path);
  out.Buffer.reserve(Chunk);
  return out;
}

void Finish(Writer& out) {
  Drain(out);
  if (fsync(out.Fd) != 0) Fail("cannot flush", out.Name);
  close(out.Fd);
}

void FlushFolder(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0) Fail("cannot flush the folder", path);
  close(fd);
}

// --- Reading ---

int OpenOld(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("cannot open", path);
  return fd;
}

// Reads up to count bytes at position; fewer only at the end of the file.
size_t ReadAt(int fd, const std::string& name, char* bytes, size_t count, uint64_t position) {
  size_t done = 0;
  while (done < count) {
    const ssize_t got = pread(fd, bytes + done, count - done, static_cast<off_t>(position + done));
    if (got < 0) Fail("cannot read", name);
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

// --- What is kept ---

int DayNumber(const char* date) {  // MM-DD-YY, 19YY; only differences matter
  static constexpr int Before[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  auto two = [](const char* p) { return (p[0] - '0') * 10 + (p[1] - '0'); };
  const int month = std::clamp(two(date), 1, 12), year = two(date + 6);
  return year * 365 + year / 4 + Before[month] + two(date + 3);
}

int Today() {
  const std::time_t now = std::time(nullptr);
  const std::tm local = *std::localtime(&now);
  char text[32];
  std::snprintf(text, sizeof text, "%02d-%02d-%02d", local.tm_mon + 1, local.tm_mday, local.tm_year % 100);
  return DayNumber(text);
}

bool Kept(const FileShape& shape, const char* record, int today) {
  if (!shape.Dropped.empty() && shape.Dropped.find(record[shape.StatusAt]) != std::string::npos) return false;
  if (shape.Both[0] != 0 && record[shape.BothAt[0]] == shape.Both[0] && record[shape.BothAt[1]] == shape.Both[1]) return false;
  return shape.OlderThan < 0 || today - DayNumber(record + shape.DateAt) <= shape.OlderThan;
}

struct Range {
  uint64_t Start, End;
};

uint64_t NumberAt(const char* field, size_t width) {
  uint64_t n = 0;
  for (size_t i = 0; i < width && field[i] >= '0' && field[i] <= '9'; ++i) n = n * 10 + static_cast<uint64_t>(field[i] - '0');
  return n;
}

// --- The new files ---

// Streams a record file's kept records (or the whole file) into out.
void CopyRecords(const FileShape& shape, const std::string& old, Writer& out, std::vector<Range>* texts) {
  const int fd = OpenOld(old);
  const size_t size = shape.Size == 0 ? Chunk : shape.Size;
  std::vector<char> bytes(size * std::max<size_t>(1, Chunk / size));
  const int today = Today();
  uint64_t position = 0;
  bool first = true;
  for (size_t got; (got = ReadAt(fd, old, bytes.data(), bytes.size(), position)) > 0; position += got) {
    if (shape.Size == 0) {
      Put(out, bytes.data(), got);
      continue;
    }
    for (size_t at = 0; at + size <= got; at += size, first = false) {
      const char* record = bytes.data() + at;
      if (!first && !Kept(shape, record, today)) continue;
      Put(out, record, size);
      if (!first && texts != nullptr) texts->push_back({NumberAt(record + 82, 15), NumberAt(record + 97, 15)});
    }
  }
  close(fd);
}

// Streams the bytes of the kept texts (in the order of the file) into out.
void CopyTexts(const std::string& old, std::vector<Range> texts, Writer& out) {
  std::sort(texts.begin(), texts.end(), [](const Range& a, const Range& b) { return a.Start < b.Start; });
  const int fd = OpenOld(old);
  std::vector<char> bytes(Chunk);
  size_t next = 0;
  uint64_t position = 0;
  for (size_t got; next < texts.size() && (got = ReadAt(fd, old, bytes.data(), Chunk, position)) > 0; position += got) {
    const uint64_t end = position + got;
    for (; next < texts.size() && texts[next].Start < end; ++next) {
      const uint64_t from = std::max(texts[next].Start, position), to = std::min(texts[next].End, end);
      if (to > from) Put(out, bytes.data() + (from - position), to - from);
      if (texts[next].End > end) break;  // the rest of it in the next chunk
    }
  }
  close(fd);
}

struct SortKey {
  char Bytes[12];
  uint32_t Index;
};

SortKey KeyOf(const char* entry, uint32_t index, bool byDate) {
  SortKey key{};
  key.Index = index;
  if (byDate) {  // YYMMDD, newest first
    const char* date = entry + 122;
    const char ordered[6] = {date[6], date[7], date[0], date[1], date[3], date[4]};
    for (size_t i = 0; i < 6; ++i) key.Bytes[i] = static_cast<char>(0x7f - ordered[i]);
    return key;
  }
  const char* path = entry + 1;
  const char* end = static_cast<const char*>(std::memchr(path, '\0', 80));
  if (end == nullptr) end = path + 80;
  const char* name = path;
  for (const char* p = path; p < end; ++p)
    if (*p == '\\') name = p + 1;
  std::memcpy(key.Bytes, name, std::min<size_t>(static_cast<size_t>(end - name), sizeof key.Bytes));
  return key;
}

// The whole file read once into memory, the kept entries' keys sorted, the
// entries written in that order.
void SortEntries(const FileShape& shape, const std::string& old, Writer& out, bool byDate) {
  const int fd = OpenOld(old);
  struct stat info;
  if (fstat(fd, &info) != 0) Fail("cannot look at", old);
  std::vector<char> bytes(static_cast<size_t>(info.st_size));
  const size_t got = ReadAt(fd, old, bytes.data(), bytes.size(), 0);
  close(fd);
  std::vector<SortKey> keys;
  keys.reserve(got / EntrySize);
  const int today = Today();
  for (size_t at = EntrySize; at + EntrySize <= got; at += EntrySize)
    if (Kept(shape, bytes.data() + at, today)) keys.push_back(KeyOf(bytes.data() + at, static_cast<uint32_t>(at / EntrySize), byDate));
  std::stable_sort(keys.begin(), keys.end(),
                   [](const SortKey& a, const SortKey& b) { return std::memcmp(a.Bytes, b.Bytes, sizeof a.Bytes) < 0; });
  Put(out, bytes.data(), EntrySize);
  for (const SortKey& key : keys) Put(out, bytes.data() + static_cast<size_t>(key.Index) * EntrySize, EntrySize);
}

// --- The generation ---

std::string Number(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d", n);
  return text;
}

// The numbers of the generations there are, lowest first.
std::vector<int> Generations(const std::string& folder) {
  std::vector<int> numbers;
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) return numbers;
  while (const dirent* entry = readdir(listing))
    if (std::strlen(entry->d_name) == 4 && std::strspn(entry->d_name, "0123456789") == 4) numbers.push_back(std::atoi(entry->d_name));
  closedir(listing);
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

void KeepGeneration(const Options& options, const std::string& folder, int number) {
  if (mkdir(folder.c_str(), 0755) == 0) FlushFolder(options.Directory);
  const std::string made = folder + "/" + Number(number) + ".NEW";
  if (mkdir(made.c_str(), 0700) != 0) Fail("cannot make", made);
  std::string manifest;
  for (const FileShape& shape : options.Files) {
    const std::string old = options.Directory + "/" + shape.Name;
    if (link(old.c_str(), (made + "/" + shape.Name).c_str()) != 0) Fail("cannot link", old);
    manifest += shape.Name + "\n";
  }
  Writer out = Create(made + "/MANIFEST.TXT");
  Put(out, manifest.data(), manifest.size());
  Finish(out);
  FlushFolder(made);
  if (rename(made.c_str(), (folder + "/" + Number(number)).c_str()) != 0) Fail("cannot rename", made);
  FlushFolder(folder);
}

void RemoveGeneration(const std::string& folder) {
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) Fail("cannot list", folder);
  while (const dirent* entry = readdir(listing))
    if (entry->d_name[0] != '.' && unlink((folder + "/" + entry->d_name).c_str()) != 0) Fail("cannot remove", entry->d_name);
  closedir(listing);
  if (rmdir(folder.c_str()) != 0) Fail("cannot remove", folder);
}

// --- The runs ---

std::string NewName(const Options& options, const FileShape& shape) { return options.Directory + "/" + shape.Name + ".NEW"; }

void WriteNew(const Options& options, const FileShape& shape, std::vector<Range>& texts) {
  const std::string old = options.Directory + "/" + shape.Name;
  Writer out = Create(NewName(options, shape));
  if (!shape.TextsOf.empty())
    CopyTexts(old, texts, out);
  else if (!options.Sort.empty() && shape.Size == EntrySize)
    SortEntries(shape, old, out, options.Sort == "date-reverse");
  else {
    texts.clear();
    CopyRecords(shape, old, out, &texts);
  }
  Finish(out);
}

void PutInPlace(const Options& options, const FileShape& shape) {
  const std::string old = options.Directory + "/" + shape.Name;
  if (rename(NewName(options, shape).c_str(), old.c_str()) != 0) Fail("cannot rename over", old);
}

void ListWithStatus(const std::string& folder) {
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) Fail("cannot list", folder);
  struct stat info;
  while (const dirent* entry = readdir(listing)) (void)fstatat(dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW);
  closedir(listing);
}

void PlainCopy(const Options& options) {
  const std::string copies = options.Directory + "/COPY";
  if (mkdir(copies.c_str(), 0755) != 0 && errno != EEXIST) Fail("cannot make", copies);
  for (const FileShape& shape : options.Files) {
    Writer out = Create(copies + "/" + shape.Name);
    FileShape whole;
    whole.Name = shape.Name;
    CopyRecords(whole, options.Directory + "/" + shape.Name, out, nullptr);
    Finish(out);
  }
}

void SafeReplace(const Options& options) {
  const std::string folder = options.Directory + "/FLOOR.OLD";
  const std::vector<int> before = options.Keep ? Generations(folder) : std::vector<int>{};
  std::vector<Range> texts;
  for (const FileShape& shape : options.Files) {
    WriteNew(options, shape, texts);
    if (!options.Set && !options.Keep) {
      PutInPlace(options, shape);
      FlushFolder(options.Directory);
    }
  }
  const std::string record = options.Directory + "/FLOOR.RUN";
  if (options.Set) {
    Writer out = Create(record);
    for (const FileShape& shape : options.Files) Put(out, shape.Name.data(), shape.Name.size());
    Finish(out);
    FlushFolder(options.Directory);
  }
  if (options.Keep) KeepGeneration(options, folder, before.empty() ? 1 : before.back() + 1);
  if (options.Set || options.Keep) {
    for (const FileShape& shape : options.Files) PutInPlace(options, shape);
    FlushFolder(options.Directory);
  }
  if (options.Set && unlink(record.c_str()) != 0) Fail("cannot remove", record);
  for (int number : before) RemoveGeneration(folder + "/" + Number(number));
}

// --- The command line ---

FileShape ParseSpec(std::string_view text) {
  FileShape shape;
  const size_t colon = text.find(':');
  shape.Name = std::string(text.substr(0, colon));
  if (colon == std::string_view::npos) return shape;
  text.remove_prefix(colon + 1);
  shape.Size = std::strtoul(std::string(text).c_str(), nullptr, 10);
  for (size_t at = text.find(':'); at != std::string_view::npos; at = text.find(':')) {
    text.remove_prefix(at + 1);
    const std::string rule(text.substr(0, text.find(':')));
    const size_t equals = rule.find('=');
    const std::string value = equals == std::string::npos ? "" : rule.substr(equals + 1);
    const size_t offset = std::strtoul(rule.c_str() + std::min(rule.find('@') + 1, rule.size()), nullptr, 10);
    if (rule.starts_with("status@")) shape.StatusAt = offset, shape.Dropped = value;
    else if (rule.starts_with("older@")) shape.DateAt = offset, shape.OlderThan = std::atoi(value.c_str());
    else if (rule.starts_with("texts-of=")) shape.TextsOf = value;
    else if (rule.starts_with("both@")) {  // both@OFFSET=C+OFFSET=C
      const size_t plus = rule.find('+');
      shape.BothAt[0] = offset, shape.Both[0] = value.empty() ? 0 : value[0];
      if (plus != std::string::npos && rule.find('=', plus) != std::string::npos) {
        shape.BothAt[1] = std::strtoul(rule.c_str() + plus + 1, nullptr, 10);
        shape.Both[1] = rule[rule.find('=', plus) + 1];
      }
    }
  }
  return shape;
}

constexpr char Usage[] =
    "usage: kestrum-bench-floor [--sort=name|date-reverse] [--set] [--keep] [--copy] [--list=FOLDER]\n"
    "                           DIRECTORY NAME:SIZE[:RULE]...\n";

Options Parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word.starts_with("--sort=")) options.Sort = word.substr(7);
    else if (word == "--set") options.Set = true;
    else if (word == "--keep") options.Keep = true;
    else if (word == "--copy") options.Copy = true;
    else if (word.starts_with("--list=")) options.List = word.substr(7);
    else if (word.starts_with("--")) std::fputs(Usage, stderr), std::exit(2);
    else if (options.Directory.empty()) options.Directory = word;
    else options.Files.push_back(ParseSpec(word));
  }
  if (options.Files.empty()) std::fputs(Usage, stderr), std::exit(2);
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = Parse(argc, argv);
  if (options.Copy)
    PlainCopy(options);
  else
    SafeReplace(options);
  if (!options.List.empty()) ListWithStatus(options.List);
  return 0;
}
