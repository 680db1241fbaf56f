// --log=FILE through the real binary: one line per run, its fields read back
// by a parser of the test's own; the quoting of awkward values; the log
// refused over a file of the data set; a log that cannot be written (a
// link, a FIFO, a folder, a folder that is not there) told in a line and
// never changing the run's outcome; kestrum-check writing nothing.
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "driver/exit_codes.h"
#include "driver/run_log.h"
#include "records/catalogue.h"
#include "records/run_record.h"
#include "util/crc32c.h"
#include "support/e2e.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;

// ---- The quoting of a value. ----

std::string Quoted(std::string_view value) {
  char out[256];
  return std::string(out, static_cast<size_t>(QuoteLogValue(value, out, sizeof out)));
}

TEST(RunLogValues, AValueIsQuotedWhereABlankQuoteBackslashOrEqualsWouldSplitIt) {
  struct Case {
    std::string Value;
    std::string Written;
  };
  const Case cases[] = {
      {"USER44.DAT", "USER44.DAT"},
      {"/srv/bbs/data/", "/srv/bbs/data/"},
      {"", "\"\""},  // nothing at all still stands as a value
      {"/srv/my bbs/", "\"/srv/my bbs/\""},
      {"a=b", "\"a=b\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\BBS\\", "\"C:\\\\BBS\\\\\""},
      {"tab\there", "tab\\x09here"},
      {std::string("\xE9t\xE9", 3), "\\xE9t\\xE9"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"new\nline", "new\\x0Aline"},
      {"a b\x7F", "\"a b\\x7F\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Quoted(c.Value), c.Written) << c.Value;
  // A value cut by the room left stops at the room.
  char small[4];
  EXPECT_EQ(QuoteLogValue("a longer value", small, sizeof small), 4);
}

TEST(RunLogValues, EveryExitCodeHasItsName) {
  EXPECT_STREQ(ExitCodeName(0), "done");
  EXPECT_STREQ(ExitCodeName(1), "refused");
  EXPECT_STREQ(ExitCodeName(75), "try-again-later");
  EXPECT_STREQ(ExitCodeName(103), "file-not-open");
  EXPECT_STREQ(ExitCodeName(5), "access-denied");
  EXPECT_STREQ(ExitCodeName(101), "disk-full");
  EXPECT_STREQ(ExitCodeName(42), "other");
}

// ---- A reader of the line, written from the format alone. ----

struct LogLine {
  std::string Time;
  std::vector<std::pair<std::string, std::string>> Fields;  // in order, values unquoted
  std::string Get(const std::string& key) const {
    for (const auto& [k, v] : Fields)
      if (k == key) return v;
    return "<none>";
  }
  bool Has(const std::string& key) const { return Get(key) != "<none>"; }
};

// One line, without its LF: the time, then key=value fields.
LogLine ParseLine(const std::string& line) {
  LogLine parsed;
  size_t at = line.find(' ');
  parsed.Time = line.substr(0, at);
  while (at != std::string::npos && at < line.size()) {
    ++at;  // the blank
    const size_t equals = line.find('=', at);
    EXPECT_NE(equals, std::string::npos) << line;
    if (equals == std::string::npos) break;
    const std::string key = line.substr(at, equals - at);
    at = equals + 1;
    std::string value;
    if (at < line.size() && line[at] == '"') {
      ++at;
      while (at < line.size() && line[at] != '"') {
        if (line[at] == '\\' && at + 1 < line.size()) ++at;
        value += line[at++];
      }
      ++at;  // the closing quote
    } else {
      while (at < line.size() && line[at] != ' ') value += line[at++];
    }
    parsed.Fields.emplace_back(key, value);
    if (at >= line.size()) break;
    EXPECT_EQ(line[at], ' ') << line;
  }
  return parsed;
}

// Every line of the log, each ending with its LF.
std::vector<LogLine> LinesOf(const fs::path& log) {
  const std::string text = e2e::ReadFile(log);
  std::vector<LogLine> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    EXPECT_NE(end, std::string::npos) << "a line without its LF";
    if (end == std::string::npos) break;
    lines.push_back(ParseLine(text.substr(start, end - start)));
    start = end + 1;
  }
  return lines;
}

[[maybe_unused]] bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class RunLog : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(e2e::WriteSampleDirectory(data_), 0);
    fs::create_directories(logs_);
  }
  e2e::ScratchDir dir_;
  const fs::path data_ = dir_ / "data";
  const fs::path logs_ = dir_ / "logs";
  const fs::path log_ = logs_ / "kestrum.log";
  const std::string path_ = "P" + data_.string() + "/";
};

// A clean run, a stop and a heal: one line each, appended in order; the
// fields are the run's (the records as kestrum-check's JSON report
// predicts them), the time ISO 8601 with its offset from UTC.
TEST_F(RunLog, EachRunAppendsItsLine) {
  const e2e::RunResult predicted = e2e::RunKestrumCheck({path_, "U", "D:60", "--json"});
  const nlohmann::json document = nlohmann::json::parse(predicted.Output, nullptr, false);
  ASSERT_TRUE(document.is_object()) << predicted.Output;
  const nlohmann::json& records = document["jobs"][0]["records"];

  const e2e::RunResult clean = e2e::RunKestrum({path_, "U", "D:60", "--log=" + log_.string()});
  ASSERT_EQ(clean.ExitCode, 0) << clean.Output;
  const std::string typo = (dir_ / "dta").string() + "/";
  const e2e::RunResult stop = e2e::RunKestrum({"P" + typo, "M", "K", "--log=" + log_.string()});
  ASSERT_EQ(stop.ExitCode, 103) << stop.Output;
  // A stopped run of U in its swap: the record, the new file under its
  // work name, the old one live. The next run (of B) finishes it first.
  const std::string live = e2e::ReadFile(data_ / "USER44.DAT");
  const std::string packed = e2e::CountRecord(255, "0");
  const FileSet& set = *FileSetOfJob('U');
  RunRecord record;
  record.Job = 'U';
  record.Count = set.Count;
  NameRecordFile(record.Files[0], set.Members[0]);
  const auto content = [](const std::string& bytes) {
    return FileContent{static_cast<int64_t>(bytes.size()),
                       Crc32cEnd(Crc32cAdd(Crc32cStart(), bytes.data(), bytes.size()))};
  };
  record.Files[0].Old = content(live);
  record.Files[0].New = content(packed);
  uint8_t bytes[RunRecordReadMaxBytes];
  const int count = EncodeRunRecord(record, bytes);
  e2e::WriteFile(data_ / std::string(set.Members[0].WorkName), packed);
  e2e::WriteFile(data_ / std::string(RunRecordName()), std::string(reinterpret_cast<char*>(bytes), count));
  const e2e::RunResult healed = e2e::RunKestrum({path_, "B", "--log=" + log_.string()});
  ASSERT_EQ(healed.ExitCode, 0) << healed.Output;
  EXPECT_EQ(e2e::ReadFile(data_ / "USER44.DAT"), packed);

  // M tells the users whose last-read number it moved, as the dry run predicts.
  const e2e::RunResult messages = e2e::RunKestrumCheck({path_, "M", "K", "--json"});
  const nlohmann::json predictedMessages = nlohmann::json::parse(messages.Output, nullptr, false);
  ASSERT_TRUE(predictedMessages.is_object()) << messages.Output;
  ASSERT_EQ(e2e::RunKestrum({path_, "M", "K", "--log=" + log_.string()}).ExitCode, 0);

  const std::vector<LogLine> lines = LinesOf(log_);
  ASSERT_EQ(lines.size(), 4u);
  const std::regex iso(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}[+-]\d{2}:\d{2})");
  for (const LogLine& line : lines) {
    EXPECT_TRUE(std::regex_match(line.Time, iso)) << line.Time;
    EXPECT_EQ(line.Get("program"), "kestrum");
  }

  const LogLine& first = lines[0];
  EXPECT_EQ(first.Get("data_directory"), data_.string() + "/");
  EXPECT_EQ(first.Get("job"), "U");
  EXPECT_EQ(first.Get("days"), "60");
  EXPECT_EQ(first.Get("file"), "USER44.DAT");
  EXPECT_EQ(first.Get("examined"), std::to_string(records["examined"].get<int>()));
  EXPECT_EQ(first.Get("kept"), std::to_string(records["kept"].get<int>()));
  for (const char* reason : {"deleted", "expired", "private", "missing_file", "over_limit"})
    EXPECT_EQ(first.Get(reason), std::to_string(records["dropped"][reason].get<int>())) << reason;
  EXPECT_FALSE(first.Has("heal"));
  EXPECT_FALSE(first.Has("cause"));
  EXPECT_EQ(first.Get("exit"), "0");
  EXPECT_EQ(first.Get("exit_name"), "done");
  // The order: time, where, what, what became of the records, how it ended.
  std::vector<std::string> keys;
  for (const auto& field : first.Fields) keys.push_back(field.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"program", "data_directory", "job", "days", "file", "examined", "kept",
                                            "deleted", "expired", "private", "missing_file", "over_limit", "exit",
                                            "exit_name"}));

  const LogLine& second = lines[1];
  EXPECT_EQ(second.Get("data_directory"), typo);
  EXPECT_EQ(second.Get("job"), "M");
  EXPECT_EQ(second.Get("kill_private"), "true");
  EXPECT_FALSE(second.Has("file")) << "a stopped job kept and dropped nothing";
  EXPECT_EQ(second.Get("cause"), "folder-missing");
  EXPECT_EQ(second.Get("why"), typo + " is not there (is the path right?): nothing was changed");
  EXPECT_EQ(second.Get("exit"), "103");
  EXPECT_EQ(second.Get("exit_name"), "file-not-open");

  const LogLine& third = lines[2];
  EXPECT_EQ(third.Get("job"), "B");
  EXPECT_EQ(third.Get("file"), "BLTS44.DAT");
  EXPECT_EQ(third.Get("heal"), "finished");
  EXPECT_EQ(third.Get("heal_job"), "U");
  EXPECT_EQ(third.Get("exit_name"), "done");

  const LogLine& fourth = lines[3];
  EXPECT_EQ(fourth.Get("file"), "HEADER44.DAT");
  EXPECT_EQ(fourth.Get("kept"), std::to_string(predictedMessages["jobs"][0]["records"]["kept"].get<int>()));
  EXPECT_EQ(fourth.Get("last_read_moved"), std::to_string(predictedMessages["jobs"][0]["last_read_moved"].get<int>()));

#ifndef _WIN32
  struct stat status {};
  ASSERT_EQ(stat(log_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u) << "the log is made open to its owner alone";
#endif
}

// A pack names the generation it kept its old files as, and an undo says it
// was one: the generation it put back and the one it kept the replaced set
// as, without the options and records of a pack, in the log and in --json.
// The tool's own folders are spelt with the host's separator.
TEST_F(RunLog, APackNamesTheGenerationItKeptAndAnUndoWhatItPutBack) {
  const std::string log = "--log=" + log_.string();
  ASSERT_EQ(e2e::RunKestrumWithDefaultKeep({path_, "U", "D:60", log}).ExitCode, 0);
  ASSERT_EQ(e2e::RunKestrumWithDefaultKeep({path_, "U", "--undo", log}).ExitCode, 0);
  // The documents straight from kestrum, its number of generations kept as it is.
  auto document = [&](std::vector<std::string> args) {
    e2e::ProcessRequest request;
    request.Argv = {KESTRUM_BINARY};
    request.Argv.insert(request.Argv.end(), args.begin(), args.end());
    e2e::KeepDefaultInRuns(true);
    const e2e::ProcessResult run = e2e::RunProcess(request);
    e2e::KeepDefaultInRuns(false);
    return run;
  };
  const e2e::ProcessResult packed = document({path_, "U", "--json"});
  const e2e::ProcessResult undone = document({path_, "U", "--undo", "--json"});

  const char separator = fs::path::preferred_separator == '\\' ? '\\' : '/';
  auto folder = [&](int number) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04d", number);
    return std::string("KESTRUM.OLD") + separator + "U" + separator + digits;
  };
  const std::vector<LogLine> lines = LinesOf(log_);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].Get("generation"), folder(1));
  EXPECT_EQ(lines[0].Get("examined"), "8");
  std::vector<std::string> keys;
  for (const auto& field : lines[1].Fields) keys.push_back(field.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"program", "data_directory", "job", "undo", "put_back", "generation", "exit",
                                            "exit_name"}));
  EXPECT_EQ(lines[1].Get("undo"), "true");
  EXPECT_EQ(lines[1].Get("put_back"), folder(1));
  EXPECT_EQ(lines[1].Get("generation"), folder(2));

  const nlohmann::json pack = nlohmann::json::parse(packed.Output, nullptr, false);
  ASSERT_TRUE(pack.is_object()) << packed.Output;
  EXPECT_EQ(packed.ExitCode, 0) << packed.Output;
  EXPECT_EQ(pack["jobs"][0]["generation_kept"], (nlohmann::json{{"number", 3}, {"folder", folder(3)}}));
  EXPECT_EQ(pack["jobs"][0]["undo"], nullptr);
  const nlohmann::json undo = nlohmann::json::parse(undone.Output, nullptr, false);
  ASSERT_TRUE(undo.is_object()) << undone.Output;
  EXPECT_EQ(undo["jobs"][0]["undo"], (nlohmann::json{{"generation", 3}, {"folder", folder(3)}}));
  EXPECT_EQ(undo["jobs"][0]["generation_kept"], (nlohmann::json{{"number", 4}, {"folder", folder(4)}}));
  // A pack that keeps none names none.
  const nlohmann::json none = nlohmann::json::parse(document({path_, "B", "--keep=0", "--json"}).Output, nullptr, false);
  EXPECT_EQ(none["jobs"][0]["generation_kept"], nullptr);
}

// A data directory given with a blank and an equals sign (and, where the
// host allows it in a name, a quote): the value comes back whole through
// the quoting.
TEST_F(RunLog, AnAwkwardDataDirectoryComesBackWhole) {
#ifdef _WIN32
  const fs::path awkward = dir_ / "my bbs=data";
#else
  const fs::path awkward = dir_ / "my \"bbs\"=data";
#endif
  ASSERT_EQ(e2e::WriteSampleDirectory(awkward), 0);
  const e2e::RunResult run = e2e::RunKestrum({"P" + awkward.string() + "/", "D", "--log=" + log_.string()});
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  const std::vector<LogLine> lines = LinesOf(log_);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Get("data_directory"), awkward.string() + "/");
  EXPECT_EQ(lines[0].Get("file"), "DOORS44.DAT");
}

// A log named as a file of the data set in the data directory, in any
// case: refused with 1 before anything is read, nothing written anywhere.
// The same name in another folder is a log like any other.
TEST_F(RunLog, ALogOverAFileOfTheDataSetIsRefused) {
  const std::map<std::string, std::string> before = e2e::TreeOf(dir_.Path());
  for (const std::string& name : {std::string("USER44.DAT"), std::string("user44.dat"), std::string("KESTRUM.RUN"),
                                  std::string("Kestrum.Old"), std::string("OLD44.DAT"), std::string("MSG.DAT"),
                                  std::string("FILES44N.DAT")}) {
    SCOPED_TRACE(name);
    const std::string log = (data_ / name).string();
    for (const char* program : {"kestrum", "kestrum-check"}) {
      const e2e::RunResult run = std::string(program) == "kestrum"
                                     ? e2e::RunKestrumUnforeseen({path_, "U", "--log=" + log})
                                     : e2e::RunKestrumCheck({path_, "U", "--log=" + log});
      EXPECT_EQ(run.ExitCode, 1) << run.Output;
      // kestrum-check's text ends its lines with LF alone.
      EXPECT_EQ(run.Output, std::string(program) + ": --log=" + log +
                                " names a file of the data set in the data directory (the log goes beside it): "
                                "nothing done" + (std::string(program) == "kestrum" ? "\r\n" : "\n"));
    }
    EXPECT_TRUE(e2e::TreeOf(dir_.Path()) == before) << "the tree changed";
  }
  const e2e::RunResult empty = e2e::RunKestrumUnforeseen({path_, "U", "--log="});
  EXPECT_EQ(empty.ExitCode, 1);
  EXPECT_EQ(empty.Output, "kestrum: --log= names no file: nothing done\r\n");
  EXPECT_TRUE(e2e::TreeOf(dir_.Path()) == before) << "the tree changed";

  const e2e::RunResult elsewhere = e2e::RunKestrum({path_, "U", "--log=" + (logs_ / "USER44.DAT").string()});
  EXPECT_EQ(elsewhere.ExitCode, 0) << elsewhere.Output;
  EXPECT_EQ(LinesOf(logs_ / "USER44.DAT").size(), 1u);
}

// A log in the folder of kept generations or below it, however spelt (a
// link to it on the way included): refused with 1, nothing written, and
// the generation it would have landed in can still be put back.
TEST_F(RunLog, ALogInTheGenerationsFolderIsRefused) {
  ASSERT_EQ(e2e::RunKestrumWithDefaultKeep({path_, "U"}).ExitCode, 0);
  std::vector<std::string> logs{(data_ / "KESTRUM.OLD" / "U.LOG").string(),
                                (data_ / "KESTRUM.OLD" / "U" / "0001" / "NIGHT.LOG").string(),
                                (data_ / "kestrum.old" / "U" / "NIGHT.LOG").string()};
#ifndef _WIN32  // symbolic links need a privilege there
  fs::create_directory_symlink(data_ / "KESTRUM.OLD" / "U", logs_ / "kept");
  logs.push_back((logs_ / "kept" / "0001" / "NIGHT.LOG").string());
#endif
  const std::map<std::string, std::string> before = e2e::TreeOf(dir_.Path());
  for (const std::string& log : logs) {
    SCOPED_TRACE(log);
    for (const char* program : {"kestrum", "kestrum-check"}) {
      const e2e::RunResult run = std::string(program) == "kestrum"
                                     ? e2e::RunKestrumUnforeseen({path_, "U", "--log=" + log})
                                     : e2e::RunKestrumCheck({path_, "U", "--log=" + log});
      EXPECT_EQ(run.ExitCode, 1) << run.Output;
      EXPECT_NE(run.Output.find(" is in the folder of kept generations"), std::string::npos) << run.Output;
    }
    EXPECT_TRUE(e2e::TreeOf(dir_.Path()) == before) << "the tree changed";
  }
  EXPECT_EQ(e2e::RunKestrumWithDefaultKeep({path_, "U", "--undo"}).ExitCode, 0);
}

// kestrum-check takes the word and writes nothing to the log.
TEST_F(RunLog, TheDryRunWritesNoLog) {
  const e2e::RunResult check = e2e::RunKestrumCheck({path_, "U", "--log=" + log_.string()});
  EXPECT_EQ(check.ExitCode, 0) << check.Output;
  EXPECT_FALSE(fs::exists(log_));
}

#ifndef _WIN32
// A log that cannot be written: a symbolic link (to a file beside it), a
// FIFO (never waited on), a folder, a folder that is not there. Each is
// told in a line before the report (or as the run's last line), and in the
// JSON document; the run's exit code and files are what they are without a
// log; nothing is written through the link.
TEST_F(RunLog, ALogThatCannotBeWrittenChangesNoOutcome) {
  const fs::path target = logs_ / "target.log";
  e2e::WriteFile(target, "kept\n");
  const fs::path link = logs_ / "link.log";
  fs::create_symlink(target, link);
  const fs::path fifo = logs_ / "fifo.log";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = logs_ / "folder.log";
  fs::create_directories(folder);
  const fs::path nowhere = dir_ / "no" / "such" / "kestrum.log";
  struct Case {
    fs::path Log;
    std::string Words;
  };
  const Case cases[] = {
      {link, "it is a link, a folder, a FIFO or a device, or the account may not write it"},
      {fifo, "it is a link, a folder, a FIFO or a device, or the account may not write it"},
      {folder, "it is a link, a folder, a FIFO or a device, or the account may not write it"},
      {nowhere, "its folder is not there"},
  };
  const std::string typo = "P" + (dir_ / "dta").string() + "/";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Log.string());
    const std::string told = "The log " + c.Log.string() + " could not be written (" + c.Words + "): the run went on without it\r\n";
    // A run that ends well (B says nothing then): the line alone; 0.
    const e2e::RunResult run = e2e::RunKestrumUnforeseen({path_, "B", "--log=" + c.Log.string()});
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Output, told);
    // A stop: its line of why, the log's line, the report; its code.
    const e2e::RunResult stopped = e2e::RunKestrumUnforeseen({typo, "U", "--log=" + c.Log.string()});
    EXPECT_EQ(stopped.ExitCode, 103);
    const size_t at = stopped.Output.find(told);
    ASSERT_NE(at, std::string::npos) << stopped.Output;
    EXPECT_TRUE(Holds(stopped.Output.substr(0, at), "is not there (is the path right?)")) << stopped.Output;
    EXPECT_TRUE(e2e::IsRunTimeReport(stopped.Output.substr(at + told.size()), 103)) << stopped.Output;
    // --json: the document tells it.
    const e2e::RunResult json = e2e::RunKestrumUnforeseen({path_, "B", "--json", "--log=" + c.Log.string()});
    EXPECT_EQ(json.ExitCode, 0);
    const nlohmann::json document = nlohmann::json::parse(json.Output, nullptr, false);
    ASSERT_TRUE(document.is_object()) << json.Output;
    EXPECT_EQ(document["log"]["written"], false);
    EXPECT_EQ(document["log"]["why"], told.substr(0, told.size() - 2));
    EXPECT_EQ(document["exit_code"], 0);
  }
  EXPECT_EQ(e2e::ReadFile(target), "kept\n") << "written through the link";
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
  EXPECT_FALSE(fs::exists(dir_ / "no"));
}
#endif

}  // namespace
