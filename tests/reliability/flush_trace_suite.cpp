// Flushes that reach the kernel. The durability check of the fault suite
// reads the fault host's log, above the real host: it shows that the jobs
// ask for flushes in the right order. This suite looks below the real host:
// it runs the shipped binary under strace for every job variant and reads
// the system calls on the data directory. Every file the job creates is
// fsynced after its last write and before the first unlink or rename that
// retires the old copy; every file it writes is fsynced after its last
// write; the directory itself is fsynced after the last create and before
// that unlink, and after the last rename or unlink. A rename that replaces
// its target is the one atomic step that puts a file the job made (and
// fsynced) in place; every other rename is the kernel's own no-replace
// rename (renameat2 with RENAME_NOREPLACE, or a link then the unlink of the
// old name), never a rename that would replace a file appearing after the
// look. A pack of one file flushes twice (the new file, then the
// directory), M at most eight times; and every file
// the job makes is made new (O_EXCL), open to its owner only (0600), until it
// takes the old file's access (fchmod) before its first write; the record of
// the run stays its owner's alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "reliability/trials.h"
#include "support/e2e.h"

namespace reliability {
namespace {

// strace on the PATH, or nothing.
std::optional<std::string> FindStrace() {
  const char* path = std::getenv("PATH");
  std::stringstream directories(path != nullptr ? path : "/usr/bin:/bin");
  std::string directory;
  while (std::getline(directories, directory, ':')) {
    const std::filesystem::path candidate = std::filesystem::path(directory) / "strace";
    if (!directory.empty() && std::filesystem::exists(candidate)) return candidate.string();
  }
  return std::nullopt;
}

// One system call on the data directory or a file in it. Names are the
// file's name in the directory; "" is the directory itself.
struct Call {
  enum Kind { Create, Write, Sync, Unlink, Rename, Access } What;
  std::string Name;
  std::string Target;  // Rename: the new name
  std::string Line;    // as strace showed it
  std::string Syscall = {};  // Rename: which call made it
};

// The name below the data directory of a path that lies in it ("" for the
// directory), or nothing for any other path.
std::optional<std::string> NameInData(const std::string& path) {
  static const std::regex inData(R"re(/kestrum-trial-[^/]+/data(/([^/]+))?$)re");
  std::smatch match;
  if (!std::regex_search(path, match, inData)) return std::nullopt;
  return match[2].str();
}

// The calls of a trace (strace -f -y) that touch the data directory, in order.
std::vector<Call> DataCalls(const std::string& trace) {
  static const std::regex created(R"re(openat\(.*O_CREAT.*\) = \d+<([^>]+)>)re");
  static const std::regex onDescriptor(R"re((pwrite64|write|fsync|fdatasync|fchmod)\(\d+<([^>]+)>)re");
  static const std::regex unlinked(R"re((unlink|unlinkat)\([^"]*"([^"]+)\".*\) = 0)re");
  static const std::regex moved(R"re((rename|renameat2?|link|linkat)\([^"]*"([^"]+)"[^"]*"([^"]+)\".*\) = 0)re");
  std::vector<Call> calls;
  std::istringstream lines(trace);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (std::regex_search(line, m, created)) {
      if (auto name = NameInData(m[1].str())) calls.push_back({Call::Create, *name, "", line});
    } else if (std::regex_search(line, m, onDescriptor)) {
      const bool sync = m[1].str() == "fsync" || m[1].str() == "fdatasync";
      const Call::Kind kind = m[1].str() == "fchmod" ? Call::Access : sync ? Call::Sync : Call::Write;
      if (auto name = NameInData(m[2].str())) calls.push_back({kind, *name, "", line});
    } else if (std::regex_search(line, m, unlinked)) {
      if (auto name = NameInData(m[2].str())) calls.push_back({Call::Unlink, *name, "", line});
    } else if (std::regex_search(line, m, moved)) {
      auto from = NameInData(m[2].str());
      auto to = NameInData(m[3].str());
      // A link is the first half of a rename on a file system without
      // RENAME_NOREPLACE; the unlink that follows is the second.
      if (from && to) calls.push_back({Call::Rename, *from, *to, line, m[1].str()});
    }
  }
  return calls;
}

// Every way the calls break the order; empty when they keep it.
std::vector<std::string> CheckFlushOrder(const std::vector<Call>& calls) {
  std::vector<std::string> broken;
  std::vector<std::string> createdNames;
  for (const Call& call : calls)
    if (call.What == Call::Create) createdNames.push_back(call.Name);
  auto isCreated = [&](const std::string& name) {
    return std::find(createdNames.begin(), createdNames.end(), name) != createdNames.end();
  };
  // The old copy goes with the first unlink, or with the first rename of a
  // file created before it (a new file taking an old name; moving the old
  // file aside retires nothing).
  size_t retire = calls.size();
  std::vector<std::string> createdSoFar;
  for (size_t i = 0; i < calls.size() && retire == calls.size(); ++i) {
    if (calls[i].What == Call::Create) createdSoFar.push_back(calls[i].Name);
    const bool renamesNewFile = calls[i].What == Call::Rename &&
                                std::find(createdSoFar.begin(), createdSoFar.end(), calls[i].Name) != createdSoFar.end();
    if (calls[i].What == Call::Unlink || renamesNewFile) retire = i;
  }
  if (createdNames.empty()) broken.push_back("the job created no file");
  if (retire == calls.size()) broken.push_back("the job retired no old copy");

  std::vector<std::string> written;
  for (const Call& call : calls)
    if (call.What == Call::Write && std::find(written.begin(), written.end(), call.Name) == written.end())
      written.push_back(call.Name);
  for (const std::string& name : written) {
    size_t lastWrite = 0;
    for (size_t i = 0; i < calls.size(); ++i)
      if (calls[i].What == Call::Write && calls[i].Name == name) lastWrite = i;
    auto syncedBetween = [&](size_t after, size_t before) {
      for (size_t i = after + 1; i < before && i < calls.size(); ++i)
        if (calls[i].What == Call::Sync && calls[i].Name == name) return true;
      return false;
    };
    if (!syncedBetween(lastWrite, calls.size()))
      broken.push_back(name + " is not fsynced after its last write: " + calls[lastWrite].Line);
    if (isCreated(name)) {
      if (lastWrite > retire) broken.push_back(name + " was written after the old copy went: " + calls[lastWrite].Line);
      else if (!syncedBetween(lastWrite, retire))
        broken.push_back(name + " is not fsynced before the old copy goes: " +
                         (retire < calls.size() ? calls[retire].Line : std::string("(none)")));
    }
  }

  // The new files' names reach the disk before the old copy goes: a file
  // system that does not write its directory changes in order could keep
  // the unlink and lose the new names.
  size_t lastCreate = calls.size();
  for (size_t i = 0; i < retire && i < calls.size(); ++i)
    if (calls[i].What == Call::Create) lastCreate = i;
  if (lastCreate < calls.size() && retire < calls.size() && calls[retire].What == Call::Unlink) {
    bool namesSynced = false;
    for (size_t i = lastCreate + 1; i < retire; ++i)
      if (calls[i].What == Call::Sync && calls[i].Name.empty()) namesSynced = true;
    if (!namesSynced)
      broken.push_back("the directory is not fsynced between the last create and the old copy going: " +
                       calls[retire].Line);
  }

  size_t lastNameChange = calls.size();
  for (size_t i = 0; i < calls.size(); ++i)
    if (calls[i].What == Call::Unlink || calls[i].What == Call::Rename) lastNameChange = i;
  bool directorySynced = false;
  for (size_t i = lastNameChange + 1; i < calls.size(); ++i)
    if (calls[i].What == Call::Sync && calls[i].Name.empty()) directorySynced = true;
  if (lastNameChange < calls.size() && !directorySynced)
    broken.push_back("the directory is not fsynced after the last rename or unlink: " + calls[lastNameChange].Line);
  return broken;
}

// Every rename that may replace its target (a plain rename or renameat,
// renameat2 without RENAME_NOREPLACE, or a link whose old name is not
// unlinked after it) but one that puts a file the job made in place.
std::vector<std::string> CheckNoReplaceRenames(const std::vector<Call>& calls) {
  std::vector<std::string> broken;
  std::vector<std::string> created;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].What == Call::Create) created.push_back(calls[i].Name);
    if (calls[i].What != Call::Rename) continue;
    const std::string& how = calls[i].Syscall;
    if (how == "renameat2" && calls[i].Line.find("RENAME_NOREPLACE") != std::string::npos) continue;
    const bool madeHere = std::find(created.begin(), created.end(), calls[i].Name) != created.end();
    if ((how == "rename" || how == "renameat") && madeHere) continue;
    if (how == "link" || how == "linkat") {
      bool unlinked = false;
      for (size_t j = i + 1; j < calls.size() && !unlinked; ++j)
        unlinked = calls[j].What == Call::Unlink && calls[j].Name == calls[i].Name;
      if (!unlinked) broken.push_back("a link without the unlink of the old name: " + calls[i].Line);
      continue;
    }
    broken.push_back("a rename that may replace its target: " + calls[i].Line);
  }
  return broken;
}

// Every file made that could be open to others before it takes the old
// file's access: made without O_EXCL or with a mode other than 0600, or
// written before its fchmod.
std::vector<std::string> CheckNewFilesStayPrivate(const std::vector<Call>& calls) {
  std::vector<std::string> broken;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].What != Call::Create) continue;
    const std::string& line = calls[i].Line;
    if (line.find("O_EXCL") == std::string::npos || line.find(", 0600)") == std::string::npos)
      broken.push_back("a file made open to others or over an old one: " + line);
    // The record of the run stays its owner's alone: it takes no access.
    if (FileNameOf(calls[i].Name) == "KESTRUM.RUN") continue;
    for (size_t j = i + 1; j < calls.size(); ++j) {
      if (calls[j].Name != calls[i].Name) continue;
      if (calls[j].What == Call::Access) break;
      if (calls[j].What == Call::Write || j + 1 == calls.size()) {
        broken.push_back(calls[i].Name + " is written before it takes the old file's access: " + calls[j].Line);
        break;
      }
    }
  }
  return broken;
}

// Every open of a data file that the run neither makes nor empties and that
// could write to it: a file a job only reads is opened O_RDONLY. Broken too
// when no data file was opened for reading only (nothing was held).
std::vector<std::string> CheckOldFilesOpenedForReading(const std::string& trace) {
  static const std::regex opened(R"re(openat\(.*, (O_[A-Z0-9_|]+)(, 0[0-7]*)?\) = \d+<([^>]+)>)re");
  std::vector<std::string> broken;
  int forReading = 0;
  std::istringstream lines(trace);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, opened)) continue;
    const std::optional<std::string> name = NameInData(m[3].str());
    if (!name || name->empty()) continue;
    const std::string flags = m[1].str();
    if (flags.find("O_CREAT") != std::string::npos || flags.find("O_TRUNC") != std::string::npos) continue;
    if (flags.find("O_RDWR") != std::string::npos || flags.find("O_WRONLY") != std::string::npos)
      broken.push_back(*name + " is opened for writing, though the job only reads it: " + line);
    else
      ++forReading;
  }
  if (forReading == 0) broken.push_back("no data file was opened for reading only");
  return broken;
}

// The checker itself, on traces written by hand.
TEST(FlushTrace, TheCheckCatchesAnOldFileOpenedForWriting) {
  const std::string dir = "/tmp/kestrum-trial-ab12/data";
  auto open = [&](const std::string& name, const std::string& flags) {
    return "77 openat(AT_FDCWD</tmp>, \"" + dir + "/" + name + "\", " + flags + ") = 5<" + dir + "/" + name + ">\n";
  };
  const std::string readOld = open("OLD.DAT", "O_RDONLY|O_NONBLOCK|O_NOCTTY|O_NOFOLLOW|O_CLOEXEC");
  const std::string made = open("NEW.DAT", "O_RDWR|O_CREAT|O_EXCL|O_CLOEXEC, 0600");
  const std::string emptied = open("LEFT.DAT", "O_RDWR|O_TRUNC|O_NOFOLLOW|O_CLOEXEC");
  struct Case {
    const char* Name;
    std::string Trace;
    bool Kept;
  };
  const Case cases[] = {
      {"old file read only, new file made, leftover emptied", readOld + made + emptied, true},
      {"old file opened for reading and writing", readOld + open("USER.DAT", "O_RDWR|O_NOFOLLOW|O_CLOEXEC"), false},
      {"old file opened for writing only", open("USER.DAT", "O_WRONLY|O_CLOEXEC") + readOld, false},
      {"no file opened for reading only", made, false},
      {"a file outside the data directory does not count",
       "77 openat(AT_FDCWD</tmp>, \"/etc/x\", O_RDONLY) = 5</etc/x>\n" + made, false},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckOldFilesOpenedForReading(c.Trace).empty(), c.Kept) << c.Name;
}

TEST(FlushTrace, TheCheckCatchesAMissingOrLateFsync) {
  const std::string dir = "/tmp/kestrum-trial-ab12/data";
  auto line = [&](const std::string& text) { return "77 " + text + "\n"; };
  const std::string create = line("openat(AT_FDCWD</tmp>, \"" + dir + "/NEW.DAT\", O_RDWR|O_CREAT|O_TRUNC, 0666) = 5<" +
                                  dir + "/NEW.DAT>");
  const std::string write = line("pwrite64(5<" + dir + "/NEW.DAT>, \"x\", 1, 0) = 1");
  const std::string sync = line("fsync(5<" + dir + "/NEW.DAT>) = 0");
  const std::string unlink = line("unlink(\"" + dir + "/OLD.DAT\") = 0");
  const std::string rename = line("renameat2(AT_FDCWD</tmp>, \"" + dir + "/NEW.DAT\", AT_FDCWD</tmp>, \"" + dir +
                                  "/OLD.DAT\", RENAME_NOREPLACE) = 0");
  const std::string syncDirectory = line("fsync(4<" + dir + ">) = 0");
  const std::string other = line("pwrite64(6</tmp/elsewhere/X.DAT>, \"x\", 1, 0) = 1");

  const std::string kept = create + write + sync + syncDirectory + unlink + rename + syncDirectory + other;
  EXPECT_EQ(CheckFlushOrder(DataCalls(kept)).size(), 0u);
  struct Case {
    const char* Fault;
    std::string Trace;
  };
  const Case cases[] = {
      {"no fsync of the new file", create + write + syncDirectory + unlink + rename + syncDirectory},
      {"the fsync after the old copy went", create + write + syncDirectory + unlink + sync + rename + syncDirectory},
      {"a write after the fsync", create + write + sync + syncDirectory + write + unlink + rename + syncDirectory},
      {"no fsync of the directory", create + write + sync + unlink + rename},
      {"the directory fsynced before the last rename",
       create + write + sync + syncDirectory + unlink + syncDirectory + rename},
      {"the directory not fsynced before the old copy went", create + write + sync + unlink + rename + syncDirectory},
      {"the directory fsynced before the create only",
       syncDirectory + create + write + sync + unlink + rename + syncDirectory},
  };
  for (const Case& c : cases) EXPECT_FALSE(CheckFlushOrder(DataCalls(c.Trace)).empty()) << c.Fault;
}

TEST(FlushTrace, TheCheckAcceptsOnlyNewFilesThatStayPrivateUntilTheyTakeTheOldAccess) {
  const std::string dir = "/tmp/kestrum-trial-ab12/data";
  auto line = [&](const std::string& text) { return "77 " + text + "\n"; };
  auto create = [&](const std::string& flags, const std::string& mode) {
    return line("openat(AT_FDCWD</tmp>, \"" + dir + "/NEW.DAT\", O_RDWR|" + flags + "|O_CLOEXEC, " + mode + ") = 5<" +
                dir + "/NEW.DAT>");
  };
  const std::string access = line("fchmod(5<" + dir + "/NEW.DAT>, 0640) = 0");
  const std::string write = line("pwrite64(5<" + dir + "/NEW.DAT>, \"x\", 1, 0) = 1");
  struct Case {
    const char* Name;
    std::string Trace;
    bool Kept;
  };
  const Case cases[] = {
      {"made private, access taken, then written", create("O_CREAT|O_EXCL", "0600") + access + write, true},
      {"made open to others", create("O_CREAT|O_EXCL", "0666") + access + write, false},
      {"made over an old file", create("O_CREAT|O_TRUNC", "0600") + access + write, false},
      {"written before its access", create("O_CREAT|O_EXCL", "0600") + write + access, false},
      {"never given access", create("O_CREAT|O_EXCL", "0600") + write, false},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckNewFilesStayPrivate(DataCalls(c.Trace)).empty(), c.Kept) << c.Name;
}

TEST(FlushTrace, TheCheckAcceptsOnlyRenamesThatNeverReplace) {
  const std::string dir = "/tmp/kestrum-trial-ab12/data";
  auto line = [&](const std::string& text) { return "77 " + text + "\n"; };
  const std::string from = "\"" + dir + "/NEW.DAT\"";
  const std::string to = "\"" + dir + "/OLD.DAT\"";
  const std::string unlinkNew = line("unlink(" + from + ") = 0");
  const std::string unlinkOther = line("unlink(\"" + dir + "/OTHER.DAT\") = 0");
  struct Case {
    const char* Name;
    std::string Trace;
    bool Kept;
  };
  const Case cases[] = {
      {"renameat2 with the flag", line("renameat2(AT_FDCWD</tmp>, " + from + ", AT_FDCWD</tmp>, " + to +
                                       ", RENAME_NOREPLACE) = 0"), true},
      {"link, then the unlink of the old name", line("link(" + from + ", " + to + ") = 0") + unlinkNew, true},
      {"linkat, then the unlink of the old name",
       line("linkat(AT_FDCWD</tmp>, " + from + ", AT_FDCWD</tmp>, " + to + ", 0) = 0") + unlinkNew, true},
      {"renameat2 without the flag", line("renameat2(AT_FDCWD</tmp>, " + from + ", AT_FDCWD</tmp>, " + to + ", 0) = 0"),
       false},
      {"rename", line("rename(" + from + ", " + to + ") = 0"), false},
      {"renameat", line("renameat(AT_FDCWD</tmp>, " + from + ", AT_FDCWD</tmp>, " + to + ") = 0"), false},
      {"rename of a file the job made over the old one",
       line("openat(AT_FDCWD</tmp>, " + from + ", O_RDWR|O_CREAT|O_EXCL, 0600) = 5<" + dir + "/NEW.DAT>") +
           line("rename(" + from + ", " + to + ") = 0"),
       true},
      {"a link whose old name stays", line("link(" + from + ", " + to + ") = 0") + unlinkOther, false},
      {"the unlink before the link", unlinkNew + line("link(" + from + ", " + to + ") = 0"), false},
  };
  for (const Case& c : cases) {
    const std::vector<Call> calls = DataCalls(c.Trace);
    ASSERT_FALSE(calls.empty()) << c.Name;
    EXPECT_EQ(CheckNoReplaceRenames(calls).empty(), c.Kept) << c.Name;
  }
}

class FlushTraceSuite : public testing::TestWithParam<JobVariant> {};

// The job variant run on a copy of its data under strace, the calls named
// in calls written to traceFile (extra: words after the job's own).
TrialRun RunTraced(const JobVariant& variant, const std::string& strace, const std::string& calls,
                   const std::string& traceFile, const std::vector<std::string>& extra = {}) {
  RunRequest request;
  request.Wrapper = {strace, "-f", "-y", "-qq", "-o", traceFile, "-e", "trace=" + calls};
  request.Binary = KESTRUM_BINARY;
  request.Arguments = CommandOf(variant);
  request.Arguments.insert(request.Arguments.end(), extra.begin(), extra.end());
  // The leak checker of a sanitized build cannot run under ptrace.
  request.Environment = {{"ASAN_OPTIONS", "detect_leaks=0"}};
  return RunOnCopyOf(DataOf(variant), request);
}

// Whether strace was refused the trace here (no ptrace in the sandbox).
bool TraceRefused(const TrialRun& run) {
  return run.Errors.find("strace: ") != std::string::npos && run.Errors.find("not permitted") != std::string::npos;
}


TEST_P(FlushTraceSuite, NewFilesAreFsyncedBeforeTheOldCopyGoesAndTheDirectoryAfter) {
  const std::optional<std::string> strace = FindStrace();
  if (!strace) GTEST_SKIP() << "strace is not installed";
  e2e::ScratchDir scratch;
  const std::string traceFile = (scratch / "trace").string();
  const TrialRun run = RunTraced(
      GetParam(), *strace,
      "openat,write,pwrite64,fsync,fdatasync,fchmod,rename,renameat,renameat2,unlink,unlinkat,link,linkat", traceFile);
  if (TraceRefused(run)) GTEST_SKIP() << "strace may not trace here: " << run.Errors;
  ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
  const std::vector<Call> calls = DataCalls(e2e::ReadFile(traceFile));
  ASSERT_FALSE(calls.empty()) << "no call on the data directory was traced";
  for (const std::string& broken : CheckFlushOrder(calls)) ADD_FAILURE() << GetParam().Name << ": " << broken;
  for (const std::string& broken : CheckNoReplaceRenames(calls)) ADD_FAILURE() << GetParam().Name << ": " << broken;
  for (const std::string& broken : CheckNewFilesStayPrivate(calls)) ADD_FAILURE() << GetParam().Name << ": " << broken;
  for (const std::string& broken : CheckOldFilesOpenedForReading(e2e::ReadFile(traceFile)))
    ADD_FAILURE() << GetParam().Name << ": " << broken;
  const auto flushes = std::count_if(calls.begin(), calls.end(), [](const Call& c) { return c.What == Call::Sync; });
  if (GetParam().Name[0] == 'M') EXPECT_LE(flushes, 8) << GetParam().Name;
  else EXPECT_EQ(flushes, 2) << GetParam().Name;
}

// A pack that keeps a generation, on its first night (the folders made):
// the data directory and KESTRUM.OLD after the folders are made in them,
// the generation's manifest, the generation's own folder before its rename
// and the set's folder after it add at most five flushes to the pack's
// own, and its old files are kept by hard links (no byte read for them).
TEST_P(FlushTraceSuite, AGenerationOnItsFirstNightAddsAtMostFiveFlushes) {
  const std::optional<std::string> strace = FindStrace();
  if (!strace) GTEST_SKIP() << "strace is not installed";
  e2e::ScratchDir scratch;
  const std::string traceFile = (scratch / "trace").string();
  const TrialRun run = RunTraced(GetParam(), *strace, "fsync,fdatasync,link,linkat", traceFile, {"--keep=1"});
  if (TraceRefused(run)) GTEST_SKIP() << "strace may not trace here: " << run.Errors;
  ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
  ASSERT_EQ(run.After.count("KESTRUM.OLD/"), 1u);
  const std::string trace = e2e::ReadFile(traceFile);
  std::istringstream lines(trace);
  std::string line;
  int flushes = 0, links = 0;
  while (std::getline(lines, line)) {
    if (line.find("/kestrum-trial-") == std::string::npos) continue;
    if (line.find("fsync(") != std::string::npos || line.find("fdatasync(") != std::string::npos) ++flushes;
    if (line.find("link") != std::string::npos && line.find("= 0") != std::string::npos) ++links;
  }
  EXPECT_LE(flushes, GetParam().Name[0] == 'M' ? 13 : 7) << trace;
  EXPECT_EQ(links, GetParam().Name[0] == 'M' ? 3 : 1) << trace;
}

// The folders of a generation reach the disk before the swap that needs
// them: the generation's own folder (its links and manifest) is fsynced
// before its rename to its number, the set's folder after that rename, and
// on a first night each folder made (KESTRUM.OLD in the data directory, the
// set's folder in KESTRUM.OLD) is fsynced in its parent; all before the
// swap's first replace or unlink of a live file. On a file system that
// orders nothing between flushes a cut after the swap could otherwise keep
// the new set and lose the generation of the old one.
TEST_P(FlushTraceSuite, TheGenerationsFoldersAreFsyncedBeforeTheSwap) {
  const std::optional<std::string> strace = FindStrace();
  if (!strace) GTEST_SKIP() << "strace is not installed";
  e2e::ScratchDir scratch;
  const std::string traceFile = (scratch / "trace").string();
  const TrialRun run = RunTraced(GetParam(), *strace,
                                 "fsync,fdatasync,mkdir,mkdirat,rename,renameat,renameat2,unlink,unlinkat", traceFile,
                                 {"--keep=1"});
  if (TraceRefused(run)) GTEST_SKIP() << "strace may not trace here: " << run.Errors;
  ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
  const std::string trace = e2e::ReadFile(traceFile);
  static const std::regex generationRename(
      R"re(rename(at2?)?\(.*"([^"]*/data/KESTRUM\.OLD/[A-Z])/([0-9]{4})\.NEW".*"[^"]*/KESTRUM\.OLD/[A-Z]/[0-9]{4}".*\) = 0)re");
  static const std::regex fsyncOf(R"re(f(data)?sync\(\d+<([^>]+)>\) = 0)re");
  static const std::regex swapStep(R"re((rename(at2?)?|unlink(at)?)\(.*"[^"]*/data/[^/"]+"(, .*)?\) = 0)re");
  std::vector<std::string> lines;
  {
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  size_t renamed = lines.size();
  std::string setFolder;
  std::string workFolder;
  for (size_t i = 0; i < lines.size() && renamed == lines.size(); ++i) {
    std::smatch m;
    if (std::regex_search(lines[i], m, generationRename)) {
      renamed = i;
      setFolder = m[2].str();
      workFolder = setFolder + "/" + m[3].str() + ".NEW";
    }
  }
  ASSERT_LT(renamed, lines.size()) << "no rename of a generation to its number:\n" << trace;
  size_t swap = lines.size();
  for (size_t i = renamed + 1; i < lines.size() && swap == lines.size(); ++i)
    if (std::regex_search(lines[i], swapStep) && lines[i].find("/KESTRUM.OLD") == std::string::npos) swap = i;
  ASSERT_LT(swap, lines.size()) << "no swap after the generation's rename:\n" << trace;
  const std::string data = setFolder.substr(0, setFolder.size() - std::string("/KESTRUM.OLD/X").size());
  // The fsyncs of a folder between two lines of the trace.
  const auto fsynced = [&](const std::string& folder, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      std::smatch m;
      if (std::regex_search(lines[i], m, fsyncOf) && m[2].str() == folder) return true;
    }
    return false;
  };
  EXPECT_TRUE(fsynced(workFolder, 0, renamed)) << workFolder << " is not fsynced before its rename:\n" << trace;
  EXPECT_TRUE(fsynced(setFolder, renamed + 1, swap))
      << setFolder << " is not fsynced between the generation's rename and the swap:\n" << trace;
  EXPECT_TRUE(fsynced(data + "/KESTRUM.OLD", 0, swap))
      << "KESTRUM.OLD, made on this first night, is not fsynced before the swap:\n" << trace;
  EXPECT_TRUE(fsynced(data, 0, swap))
      << "the data directory is not fsynced after KESTRUM.OLD was made, before the swap:\n" << trace;
}

std::string VariantName(const testing::TestParamInfo<JobVariant>& info) {
  std::string name;
  for (char c : info.param.Name) name += c == ' ' ? '_' : c;
  return name;
}

INSTANTIATE_TEST_SUITE_P(Jobs, FlushTraceSuite, testing::ValuesIn(AllVariants()), VariantName);

}  // namespace
}  // namespace reliability
