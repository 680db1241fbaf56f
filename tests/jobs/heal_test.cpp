// The heal, on hand-made states of a data directory: a record of a stopped
// run beside old, new and missing files in every mix, records cut short, torn
// or of another version, leftovers without a record, and a record of one job
// found by a run of another. Each case runs the real binary (after the dry
// run, whose prediction must match) and compares every file byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "driver/program.h"
#include "platform/host.h"
#include "records/run_record.h"
#include "support/e2e.h"
#include "support/hosts/memory_volume.h"

namespace {

const std::string OnlyCopyLine =
    "USER44N.DAT is there but USER44.DAT is not: it may hold the only copy of USER44.DAT; noted in KESTRUM.RUN: "
    "every run stops until a person puts it back as USER44.DAT or removes it: nothing was changed\r\n";

using Tree = std::map<std::string, std::string>;

FileContent ContentOf(const std::string& bytes) {
  return {static_cast<int64_t>(bytes.size()), Crc32cEnd(Crc32cAdd(Crc32cStart(), bytes.data(), bytes.size()))};
}

// The record a run of job writes for these old and new contents, member by
// member in the set's order.
// found: each live name as the pack found it spelt (format 2), where it
// is not the catalogue's.
std::string RecordOf(char job, const std::vector<std::string>& olds, const std::vector<std::string>& news,
                     uint32_t version = RunRecordVersion, const std::vector<std::string>& found = {}) {
  const FileSet& set = *FileSetOfJob(job);
  RunRecord record;
  record.Version = version;
  record.Job = job;
  record.Count = set.Count;
  for (int i = 0; i < set.Count; ++i) {
    NameRecordFile(record.Files[i], set.Members[i]);
    record.Files[i].Old = ContentOf(olds[static_cast<size_t>(i)]);
    record.Files[i].New = ContentOf(news[static_cast<size_t>(i)]);
    if (static_cast<size_t>(i) < found.size()) {
      std::memset(record.Files[i].FoundName, 0, sizeof record.Files[i].FoundName);
      std::memcpy(record.Files[i].FoundName, found[static_cast<size_t>(i)].data(),
                  std::min(found[static_cast<size_t>(i)].size(), static_cast<size_t>(RunRecordNameBytes)));
    }
  }
  uint8_t bytes[RunRecordReadMaxBytes];
  const int count = EncodeRunRecord(record, bytes);
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
}

Tree Sample() {
  e2e::ScratchDir dir;
  EXPECT_EQ(e2e::WriteSampleDirectory(dir.Path()), 0);
  return e2e::TreeOf(dir.Path());
}

// What a clean run of the command leaves on the tree, and shows.
std::pair<Tree, std::string> CleanRunOf(const Tree& tree, const std::vector<std::string>& command) {
  e2e::ScratchDir dir;
  for (const auto& [name, bytes] : tree) e2e::WriteFile(dir / name, bytes);
  std::vector<std::string> args{dir.PathParameter()};
  args.insert(args.end(), command.begin(), command.end());
  const e2e::RunResult run = e2e::RunKestrumUnforeseen(args);
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  return {e2e::TreeOf(dir.Path()), run.Output};
}

class Heal : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = Sample();
    std::tie(packedU_, std::ignore) = CleanRunOf(old_, {"U"});
    std::tie(packedM_, std::ignore) = CleanRunOf(old_, {"M"});
  }

  // Lays out the tree, runs the command (after its dry run) and gives the result.
  e2e::RunResult RunOn(const Tree& tree, const std::vector<std::string>& command, Tree& after) {
    e2e::ScratchDir dir;
    for (const auto& [name, bytes] : tree) e2e::WriteFile(dir / name, bytes);
    std::vector<std::string> args{dir.PathParameter()};
    args.insert(args.end(), command.begin(), command.end());
    const e2e::RunResult run = e2e::RunKestrum(args);
    after = e2e::TreeOf(dir.Path());
    return run;
  }

  Tree old_;
  Tree packedU_;
  Tree packedM_;
};

// A record of U with the user file old, new or gone under each name: the
// next run finishes the swap forward, says so, and packs the packed users
// (which changes nothing more).
TEST_F(Heal, ARecordWithEveryNewContentThereIsFinishedForward) {
  const std::string oldUsers = old_.at("USER44.DAT");
  const std::string newUsers = packedU_.at("USER44.DAT");
  const std::string record = RecordOf('U', {oldUsers}, {newUsers}, RunRecordFirstVersion);
  struct Case {
    const char* Name;
    std::optional<std::string> Live;
    std::optional<std::string> Work;
  } cases[] = {
      {"old live, new under the work name", oldUsers, newUsers},
      {"live name gone, new under the work name", std::nullopt, newUsers},
      {"new live, work name gone", newUsers, std::nullopt},
      {"new live and under the work name", newUsers, newUsers},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Tree tree = old_;
    tree.erase("USER44.DAT");
    if (c.Live) tree["USER44.DAT"] = *c.Live;
    if (c.Work) tree["USER44N.DAT"] = *c.Work;
    tree["KESTRUM.RUN"] = record;
    Tree after;
    const e2e::RunResult run = RunOn(tree, {"U"}, after);
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(run.Output, e2e::HealLine('U'));
    EXPECT_EQ(after, packedU_);
  }
}

// M's set of three, each file at another step of the swap.
TEST_F(Heal, ASetMixedAcrossItsFilesIsFinishedForward) {
  const std::vector<std::string> olds{old_.at("HEADER44.DAT"), old_.at("MSG44.DAT"), old_.at("USER44.DAT")};
  const std::vector<std::string> news{packedM_.at("HEADER44.DAT"), packedM_.at("MSG44.DAT"), packedM_.at("USER44.DAT")};
  Tree tree = old_;
  tree["HEADER44.DAT"] = news[0];  // swapped
  tree.erase("MSG44.DAT");         // old one deleted, new one not renamed yet
  tree["MSG.DAT"] = news[1];
  tree["USER44N.DAT"] = news[2];   // not reached yet
  tree["KESTRUM.RUN"] = RecordOf('M', olds, news);
  const auto [twice, shown] = CleanRunOf(packedM_, {"M"});
  Tree after;
  const e2e::RunResult run = RunOn(tree, {"M"}, after);
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_EQ(run.Output, e2e::HealLine('M') + shown);
  EXPECT_EQ(after, twice);
}

// A record of M found by a run of U: the heal finishes M's swap, then U
// packs the user file M left.
TEST_F(Heal, ARecordOfAnotherJobIsFinishedBeforeTheAskedJobRuns) {
  const std::vector<std::string> olds{old_.at("HEADER44.DAT"), old_.at("MSG44.DAT"), old_.at("USER44.DAT")};
  const std::vector<std::string> news{packedM_.at("HEADER44.DAT"), packedM_.at("MSG44.DAT"), packedM_.at("USER44.DAT")};
  Tree tree = old_;
  tree["HEADER.DAT"] = news[0];
  tree["MSG.DAT"] = news[1];
  tree["USER44N.DAT"] = news[2];
  tree["KESTRUM.RUN"] = RecordOf('M', olds, news);
  const auto [expected, shown] = CleanRunOf(packedM_, {"U"});
  Tree after;
  const e2e::RunResult run = RunOn(tree, {"U"}, after);
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_EQ(run.Output, e2e::HealLine('M') + shown);
  EXPECT_EQ(after, expected);
}

// A new file removed by hand while every old file is still live: the heal
// keeps the old files, removes the rest of the run, and the job runs anew.
TEST_F(Heal, ANewFileGoneWithTheOldFilesLiveGoesBack) {
  const std::vector<std::string> olds{old_.at("HEADER44.DAT"), old_.at("MSG44.DAT"), old_.at("USER44.DAT")};
  const std::vector<std::string> news{packedM_.at("HEADER44.DAT"), packedM_.at("MSG44.DAT"), packedM_.at("USER44.DAT")};
  Tree tree = old_;
  tree["HEADER.DAT"] = news[0];
  tree["USER44N.DAT"] = news[2];  // MSG.DAT is gone
  tree["KESTRUM.RUN"] = RecordOf('M', olds, news);
  Tree after;
  const e2e::RunResult run = RunOn(tree, {"M"}, after);
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_EQ(run.Output, e2e::HealBackLine('M'));
  EXPECT_EQ(after, packedM_);
}

// Nothing the heal cannot verify is deleted or put back: a user file that
// matches neither content (the BBS ran since, or a hand changed it), or a
// record of an unknown version, stops the run with 5 and changes nothing.
TEST_F(Heal, WhatTheHealCannotVerifyStopsWith5AndChangesNothing) {
  const std::string oldUsers = old_.at("USER44.DAT");
  const std::string newUsers = packedU_.at("USER44.DAT");
  std::string changed = newUsers;
  changed[300] = 'X';
  struct Case {
    const char* Name;
    Tree Files;
    std::string Says;
  };
  Tree neither = old_;
  neither.erase("USER44.DAT");
  neither["USER44.DAT"] = changed;
  neither["USER44N.DAT"] = newUsers;
  neither["KESTRUM.RUN"] = RecordOf('U', {oldUsers}, {newUsers});
  Tree gone = old_;  // both gone: neither content is there
  gone.erase("USER44.DAT");
  gone["KESTRUM.RUN"] = RecordOf('U', {oldUsers}, {newUsers});
  Tree unknown = old_;
  unknown["USER44N.DAT"] = newUsers;
  unknown["KESTRUM.RUN"] = RecordOf('U', {oldUsers}, {newUsers}, RunRecordVersion + 1);
  const Case cases[] = {
      {"a live file that matches neither", neither,
       "KESTRUM.RUN holds a run of U that stopped in its swap and can be neither finished nor undone: nothing was "
       "changed\r\n"
       "  USER44.DAT holds neither the old nor the new content, USER44N.DAT holds the new content\r\n"},
      {"every content gone", gone,
       "KESTRUM.RUN holds a run of U that stopped in its swap and can be neither finished nor undone: nothing was "
       "changed\r\n"
       "  USER44.DAT holds nothing (it is not there), USER44N.DAT holds nothing (it is not there)\r\n"},
      {"a record of another version", unknown,
       "KESTRUM.RUN is a record this version of the program does not know: nothing was changed\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const char* job : {"U", "B"}) {
      Tree after;
      const e2e::RunResult run = RunOn(c.Files, {job}, after);
      EXPECT_EQ(run.ExitCode, 5);
      ASSERT_GE(run.Output.size(), c.Says.size());
      EXPECT_EQ(run.Output.substr(0, c.Says.size()), c.Says);
      EXPECT_TRUE(e2e::IsRunTimeReport(run.Output.substr(c.Says.size()), 5)) << run.Output;
      EXPECT_EQ(after, c.Files);
    }
  }
}

// A name of the record's set that the heal cannot read (a folder there, two
// spellings of it) stops the run with 5 before anything changes, and the
// line before the report names it and what stands there.
TEST_F(Heal, ANameTheHealCannotReadIsNamedInItsLine) {
  const std::string oldUsers = old_.at("USER44.DAT");
  const std::string newUsers = packedU_.at("USER44.DAT");
  struct Case {
    const char* Name;
    bool Folder;  // else a second spelling beside the live file
    std::string Says;
  } cases[] = {
      {"a folder under the live name", true,
       "USER44.DAT is a folder, not a file, so what it holds is not known: nothing was changed\r\n"},
#ifndef _WIN32  // a Windows folder keeps one spelling of a name
      {"the live name in two spellings", false,
       "USER44.DAT is in the data directory in two spellings (only one may be there), so what it holds is not "
       "known: nothing was changed\r\n"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    e2e::ScratchDir dir;
    Tree tree = old_;
    tree.erase("USER44.DAT");
    tree["USER44N.DAT"] = newUsers;
    tree["KESTRUM.RUN"] = RecordOf('U', {oldUsers}, {newUsers});
    if (!c.Folder) {
      tree["USER44.DAT"] = oldUsers;
      tree["user44.dat"] = oldUsers;
    }
    for (const auto& [name, bytes] : tree) e2e::WriteFile(dir / name, bytes);
    if (c.Folder) std::filesystem::create_directory(dir / "USER44.DAT");
    const e2e::RunResult run = e2e::RunKestrum({dir.PathParameter(), "U"});
    EXPECT_EQ(run.ExitCode, 5);
    ASSERT_GE(run.Output.size(), c.Says.size()) << run.Output;
    EXPECT_EQ(run.Output.substr(0, c.Says.size()), c.Says);
    EXPECT_TRUE(e2e::IsRunTimeReport(run.Output.substr(c.Says.size()), 5)) << run.Output;
    if (c.Folder) tree["USER44.DAT/"] = "";  // as a listing of the tree names a folder
    EXPECT_EQ(e2e::TreeOf(dir.Path()), tree);
  }
}

// A record cut short or torn never reached the disk whole: the swap never
// began. It is removed without a word, its work files are leftovers, and
// the job runs as on a clean tree. So do leftovers with no record; an older
// version's OLD44.DAT still stops U, B and D with 5, as before.
TEST_F(Heal, ARecordCutShortOrTornAndLeftoversWithoutARecordAreTakenAsToday) {
  const std::string oldUsers = old_.at("USER44.DAT");
  const std::string newUsers = packedU_.at("USER44.DAT");
  const std::string record = RecordOf('U', {oldUsers}, {newUsers});
  std::string torn = record;
  torn[20] = static_cast<char>(torn[20] ^ 0x40);
  struct Case {
    const char* Name;
    std::optional<std::string> Record;
    std::string Work;
  } cases[] = {
      {"record cut short", record.substr(0, record.size() - 7), newUsers.substr(0, 512)},
      {"record torn", torn, newUsers},
      {"record empty", std::string(), std::string()},
      {"no record, a partial work file", std::nullopt, newUsers.substr(0, 300)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Tree tree = old_;
    if (c.Record) tree["KESTRUM.RUN"] = *c.Record;
    tree["USER44N.DAT"] = c.Work;
    Tree after;
    const e2e::RunResult run = RunOn(tree, {"U"}, after);
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(run.Output, "");
    EXPECT_EQ(after, packedU_);
  }
  Tree older = old_;
  older["OLD44.DAT"] = oldUsers;
  for (const char* job : {"U", "B", "D"}) {
    SCOPED_TRACE(job);
    Tree after;
    const e2e::RunResult run = RunOn(older, {job}, after);
    EXPECT_EQ(run.ExitCode, 5);
    EXPECT_TRUE(e2e::IsRunTimeReport(run.Output, 5)) << run.Output;
    EXPECT_EQ(after, older);
  }
}

// A record cut short or torn beside a live file that is missing while its
// work file is there: that work file may be the only copy, so it is noted
// in the record's place, no data file is changed, and the run says why and
// stops with 5; the same work file without any record stops the run the
// same way.
TEST_F(Heal, ATornRecordBesideAMissingLiveFileIsKept) {
  const std::string oldUsers = old_.at("USER44.DAT");
  const std::string newUsers = packedU_.at("USER44.DAT");
  std::string torn = RecordOf('U', {oldUsers}, {newUsers}, RunRecordFirstVersion);
  torn[20] = static_cast<char>(torn[20] ^ 0x40);
  struct Case {
    const char* Name;
    std::optional<std::string> Record;
    std::string Says;
  } cases[] = {
      {"a torn record", torn,
       "KESTRUM.RUN: a record cut short, beside a work file whose live file is missing.\r\n" + OnlyCopyLine},
      {"no record", std::nullopt, OnlyCopyLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Tree tree = old_;
    tree.erase("USER44.DAT");
    tree["USER44N.DAT"] = newUsers;
    if (c.Record) tree["KESTRUM.RUN"] = *c.Record;
    Tree after;
    const e2e::RunResult run = RunOn(tree, {"U"}, after);
    EXPECT_EQ(run.ExitCode, 5) << run.Output;
    EXPECT_EQ(run.Output.substr(0, c.Says.size()), c.Says);
    EXPECT_TRUE(e2e::IsRunTimeReport(run.Output.substr(std::min(c.Says.size(), run.Output.size())), 5)) << run.Output;
    // Every data file as it was; the record's name holds the note now.
    ASSERT_EQ(after.count("KESTRUM.RUN"), 1u);
    after.erase("KESTRUM.RUN");
    tree.erase("KESTRUM.RUN");
    EXPECT_EQ(after, tree);
  }
}

// The dry run tells what the heal will do, in the job form and in the form
// that runs every job and lists what stopped runs left.
TEST_F(Heal, TheDryRunTellsWhatTheHealWillDo) {
  const std::string oldUsers = old_.at("USER44.DAT");
  const std::string newUsers = packedU_.at("USER44.DAT");
  std::string changed = oldUsers;
  changed[300] = 'X';
  struct Case {
    const char* Name;
    std::string Live;
    const char* Says;
    int Code;
  } cases[] = {
      {"finished forward", oldUsers, "KESTRUM.RUN: a run of U stopped in its swap. The pack finishes it first", 0},
      {"stopped", changed, "old nor its new content. The pack can neither finish nor undo it: it changes", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    e2e::ScratchDir dir;
    Tree tree = old_;
    tree["USER44.DAT"] = c.Live;
    tree["USER44N.DAT"] = newUsers;
    tree["KESTRUM.RUN"] = RecordOf('U', {oldUsers}, {newUsers});
    for (const auto& [name, bytes] : tree) e2e::WriteFile(dir / name, bytes);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{dir.PathParameter(), "U"}, std::vector<std::string>{dir.PathParameter()}}) {
      const e2e::RunResult check = e2e::RunKestrumCheck(args);
      EXPECT_EQ(check.ExitCode, c.Code) << check.Output;
      EXPECT_NE(check.Output.find("A stopped run\n"), std::string::npos) << check.Output;
      EXPECT_NE(check.Output.find(c.Says), std::string::npos) << check.Output;
      EXPECT_NE(check.Output.find("USER44N.DAT  holds the new content"), std::string::npos) << check.Output;
      if (args.size() == 1) {
        EXPECT_NE(check.Output.find("KESTRUM.RUN: the record of a run that stopped in its swap"), std::string::npos)
            << check.Output;
      }
      EXPECT_EQ(e2e::TreeOf(dir.Path()), tree);
    }
  }
}

// --heal alone: the heal of a stopped run under the lock and no job. The
// dry run (kestrum-check --heal) predicts each outcome first, screen and
// files, and changes nothing; the heal leaves the tree a clean run of the
// stopped job leaves, or the old files, or (5) the tree as it was.
TEST_F(Heal, HealAloneFinishesOrUndoesAStoppedRunAndRunsNoJob) {
  const std::string oldUsers = old_.at("USER44.DAT");
  const std::string newUsers = packedU_.at("USER44.DAT");
  const std::vector<std::string> oldM{old_.at("HEADER44.DAT"), old_.at("MSG44.DAT"), old_.at("USER44.DAT")};
  const std::vector<std::string> newM{packedM_.at("HEADER44.DAT"), packedM_.at("MSG44.DAT"),
                                      packedM_.at("USER44.DAT")};
  std::string changed = newUsers;
  changed[300] = 'X';

  Tree finishU = old_;
  finishU["USER44N.DAT"] = newUsers;
  finishU["KESTRUM.RUN"] = RecordOf('U', {oldUsers}, {newUsers});
  Tree finishM = old_;  // the set caught across its swap
  finishM["HEADER44.DAT"] = newM[0];
  finishM.erase("MSG44.DAT");
  finishM["MSG.DAT"] = newM[1];
  finishM["USER44N.DAT"] = newM[2];
  finishM["KESTRUM.RUN"] = RecordOf('M', oldM, newM);
  Tree undoM = old_;  // MSG.DAT gone before the swap began
  undoM["HEADER.DAT"] = newM[0];
  undoM["USER44N.DAT"] = newM[2];
  undoM["KESTRUM.RUN"] = RecordOf('M', oldM, newM);
  Tree neither = old_;
  neither["USER44.DAT"] = changed;
  neither["USER44N.DAT"] = newUsers;
  neither["KESTRUM.RUN"] = RecordOf('U', {oldUsers}, {newUsers});
  Tree torn = finishU;
  torn["KESTRUM.RUN"][20] ^= 0x40;
  Tree tornAfter = torn;  // the record goes; its work file is a leftover for the next job
  tornAfter.erase("KESTRUM.RUN");

  struct Case {
    const char* Name;
    const Tree& Before;
    int Code;
    std::string Shown;  // before the report of a stop
    const Tree& After;
  };
  const Case cases[] = {
      {"nothing left", old_, 0, "", old_},
      {"a record of U to finish", finishU, 0, e2e::HealLine('U'), packedU_},
      {"a record of M to finish", finishM, 0, e2e::HealLine('M'), packedM_},
      {"a record of M to undo", undoM, 0, e2e::HealBackLine('M'), old_},
      {"a torn record", torn, 0, "", tornAfter},
      {"a user file that matches neither content", neither, 5,
       "KESTRUM.RUN holds a run of U that stopped in its swap and can be neither finished nor undone: nothing was "
       "changed\r\n"
       "  USER44.DAT holds neither the old nor the new content, USER44N.DAT holds the new content\r\n",
       neither},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    {
      e2e::ScratchDir dir;
      for (const auto& [name, bytes] : c.Before) e2e::WriteFile(dir / name, bytes);
      const e2e::RunResult check = e2e::RunKestrumCheck({dir.PathParameter(), "--heal"});
      EXPECT_EQ(check.ExitCode, c.Code) << check.Output;
      EXPECT_EQ(check.Output.rfind("Dry run of kestrum --heal", 0), 0u) << check.Output;
      EXPECT_EQ(e2e::TreeOf(dir.Path()), c.Before) << "the dry run changed the tree";
    }
    Tree after;
    const e2e::RunResult run = RunOn(c.Before, {"--heal"}, after);
    EXPECT_EQ(run.ExitCode, c.Code) << run.Output;
    if (c.Code == 0) {
      EXPECT_EQ(run.Output, c.Shown);
    } else {
      ASSERT_GE(run.Output.size(), c.Shown.size());
      EXPECT_EQ(run.Output.substr(0, c.Shown.size()), c.Shown);
      EXPECT_TRUE(e2e::IsRunTimeReport(run.Output.substr(c.Shown.size()), c.Code)) << run.Output;
    }
    EXPECT_EQ(after, c.After);
  }
}

// A job beside --heal is refused (1) in both programs before anything is
// read: a stopped run stays as it was. --help beside it still shows help.
TEST_F(Heal, AJobBesideHealIsRefusedAndNothingIsRead) {
  Tree tree = old_;
  tree["USER44N.DAT"] = packedU_.at("USER44.DAT");
  tree["KESTRUM.RUN"] = RecordOf('U', {old_.at("USER44.DAT")}, {packedU_.at("USER44.DAT")});
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"--heal", "U"}, std::vector<std::string>{"M", "K", "--heal"},
        std::vector<std::string>{"X", "--heal"}}) {
    SCOPED_TRACE(command.front() + " " + command.back());
    Tree after;
    const e2e::RunResult run = RunOn(tree, command, after);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Output, "kestrum: --heal runs no job: give it without a job: nothing done\r\n");
    EXPECT_EQ(after, tree);
    e2e::ScratchDir dir;
    for (const auto& [name, bytes] : tree) e2e::WriteFile(dir / name, bytes);
    std::vector<std::string> args{dir.PathParameter()};
    args.insert(args.end(), command.begin(), command.end());
    const e2e::RunResult check = e2e::RunKestrumCheck(args);
    EXPECT_EQ(check.ExitCode, 1);
    EXPECT_EQ(check.Output, "kestrum-check: --heal runs no job: give it without a job: nothing done\n");
    EXPECT_EQ(e2e::TreeOf(dir.Path()), tree);
  }
}

}  // namespace

// A user file spelt otherwise (a copy from a disk that folds case) keeps its
// name through M, whether M runs whole or stops after its record and the
// next run finishes it: the record carries the name as found.
TEST_F(Heal, TheUserFileKeepsItsSpellingThroughMAndItsHeal) {
  const std::string spelt = "uSeR44.daT";
  Tree tree = old_;
  tree.erase("USER44.DAT");
  tree[spelt] = old_.at("USER44.DAT");
  Tree expected = packedM_;
  expected.erase("USER44.DAT");
  expected[spelt] = packedM_.at("USER44.DAT");
  {
    SCOPED_TRACE("a whole run");
    Tree after;
    const e2e::RunResult run = RunOn(tree, {"M"}, after);
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(after, expected);
  }
  const std::vector<std::string> olds{old_.at("HEADER44.DAT"), old_.at("MSG44.DAT"), old_.at("USER44.DAT")};
  const std::vector<std::string> news{packedM_.at("HEADER44.DAT"), packedM_.at("MSG44.DAT"), packedM_.at("USER44.DAT")};
  const std::string record = RecordOf('M', olds, news, RunRecordVersion, {"HEADER44.DAT", "MSG44.DAT", spelt});
  const auto [twice, shown] = CleanRunOf(expected, {"M"});
  struct Case {
    const char* Name;
    bool OldFilesGone;  // the deletes were all made
  } cases[] = {{"stopped before the deletes", false}, {"stopped after the deletes", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Tree stopped = c.OldFilesGone ? Tree{} : tree;
    for (const auto& [name, bytes] : tree)
      if (name != "HEADER44.DAT" && name != "MSG44.DAT" && name != spelt) stopped[name] = bytes;
    stopped["HEADER.DAT"] = news[0];
    stopped["MSG.DAT"] = news[1];
    stopped["USER44N.DAT"] = news[2];
    stopped["KESTRUM.RUN"] = record;
    Tree after;
    const e2e::RunResult run = RunOn(stopped, {"M"}, after);
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(run.Output, e2e::HealLine('M') + shown);
    EXPECT_EQ(after, twice);
  }
}

// A record whose checksum holds but which names a file outside its job's
// set (another job's file, a path that leaves the data directory, a work
// name where a live name belongs) is no record this version wrote: the run
// stops with 5 and changes nothing.
TEST_F(Heal, ARecordNamingFilesOutsideItsSetIsRefused) {
  const std::vector<std::string> olds{old_.at("HEADER44.DAT"), old_.at("MSG44.DAT"), old_.at("USER44.DAT")};
  const std::vector<std::string> news{packedM_.at("HEADER44.DAT"), packedM_.at("MSG44.DAT"), packedM_.at("USER44.DAT")};
  struct Case {
    const char* Name;
    int Member;
    const char* Found;
  } cases[] = {
      {"another job's file", 0, "BLTS44.DAT"},
      {"a path out of the data directory", 1, "..\\X.DAT"},
      {"a path into a folder", 2, "A\\USER44.DAT"},
      {"another member of the set", 2, "HEADER44.DAT"},
      {"a work name", 0, "HEADER.DAT"},
  };
  const std::string says = "KESTRUM.RUN is a record this version of the program does not know: nothing was changed\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> found{"HEADER44.DAT", "MSG44.DAT", "USER44.DAT"};
    found[static_cast<size_t>(c.Member)] = c.Found;
    Tree tree = old_;
    tree.erase("HEADER44.DAT");  // the swap was under way
    tree["HEADER.DAT"] = news[0];
    tree["MSG.DAT"] = news[1];
    tree["USER44N.DAT"] = news[2];
    tree["KESTRUM.RUN"] = RecordOf('M', olds, news, RunRecordVersion, found);
    for (const char* job : {"M", "U"}) {
      Tree after;
      const e2e::RunResult run = RunOn(tree, {job}, after);
      EXPECT_EQ(run.ExitCode, 5) << run.Output;
      EXPECT_EQ(run.Output.substr(0, says.size()), says);
      EXPECT_TRUE(e2e::IsRunTimeReport(run.Output.substr(std::min(says.size(), run.Output.size())), 5)) << run.Output;
      EXPECT_EQ(after, tree);
    }
  }
}

// A record whose checksum holds but which gives a member of its set another
// set's work name (a finish forward would put that job's file in place of
// this one's live file, or remove it): the run of the record's job, of
// another job, and --heal stop with 5 and change nothing, in either format.
TEST_F(Heal, ARecordNamingAnotherSetsWorkNameIsRefused) {
  struct Case {
    const char* Name;
    char Job;
    uint32_t Version;
    int Member;
    const char* WorkName;  // another set's
    const char* OtherJob;  // a job that does not use the record's files
  } cases[] = {
      {"U's user file under B's work name", 'U', RunRecordVersion, 0, "BLTS44N.DAT", "B"},
      {"U's user file under D's work name, format 1", 'U', RunRecordFirstVersion, 0, "DOORS44N.DAT", "B"},
      {"M's header under F's work name", 'M', RunRecordVersion, 0, "FILES44N.DAT", "D"},
      {"M's user file under B's work name", 'M', RunRecordVersion, 2, "BLTS44N.DAT", "F"},
      {"F's file under U's work name", 'F', RunRecordVersion, 0, "USER44N.DAT", "B"},
      {"B's list under D's work name", 'B', RunRecordVersion, 0, "DOORS44N.DAT", "U"},
  };
  const std::string says = "KESTRUM.RUN is a record this version of the program does not know: nothing was changed\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const FileSet& set = *FileSetOfJob(c.Job);
    // The record a run of the job writes, with the files' new contents
    // under their work names (the named one under the other set's), as a
    // stop before the swap's first delete leaves them.
    Tree tree = old_;
    std::vector<std::string> olds, news;
    for (int i = 0; i < set.Count; ++i) {
      olds.push_back(old_.at(std::string(set.Members[i].LiveName)));
      news.push_back(olds.back().substr(0, olds.back().size() - 1));
      tree[i == c.Member ? std::string(c.WorkName) : std::string(set.Members[i].WorkName)] = news.back();
    }
    std::string record = RecordOf(c.Job, olds, news, c.Version);
    const int fileBytes = c.Version == RunRecordFirstVersion ? RunRecordFirstFileBytes : RunRecordFileBytes;
    const size_t workAt = static_cast<size_t>(RunRecordHeaderBytes + c.Member * fileBytes +
                                              run_record_layout::WorkName.At);
    record.replace(workAt, RunRecordNameBytes, std::string(c.WorkName).append(
                                                   RunRecordNameBytes - std::strlen(c.WorkName), '\0'));
    const size_t body = record.size() - run_record_layout::CheckBytes;
    uint32_t check = Crc32cEnd(Crc32cAdd(Crc32cStart(), record.data(), body));
    for (int i = 0; i < run_record_layout::CheckBytes; ++i, check >>= 8)
      record[body + static_cast<size_t>(i)] = static_cast<char>(check & 0xFF);
    tree["KESTRUM.RUN"] = record;
    for (const std::string& job : {std::string(1, c.Job), std::string(c.OtherJob), std::string("--heal")}) {
      SCOPED_TRACE(job);
      Tree after;
      const e2e::RunResult run = RunOn(tree, {job}, after);
      EXPECT_EQ(run.ExitCode, 5) << run.Output;
      EXPECT_EQ(run.Output.substr(0, says.size()), says);
      EXPECT_TRUE(e2e::IsRunTimeReport(run.Output.substr(std::min(says.size(), run.Output.size())), 5)) << run.Output;
      EXPECT_EQ(after, tree);
    }
  }
}

// --- A heal whose step fails, on the memory volume ---

int DeletesToPass = -1;  // -1: no delete fails
int DeleteFailingAfter(std::string_view path) {
  if (DeletesToPass == 0) return 5;
  if (DeletesToPass > 0) --DeletesToPass;
  return MemoryVolumeServices().Delete(path);
}

// The heal of M's record fails at its second delete: the record stays, the
// screen says which step failed and what each name holds (before the
// report), --json says "stopped" with the step and the names, and the next
// run finishes the swap.
TEST(HealPartWay, AHealThatFailsPartWaySaysHowFarItGot) {
  const Tree old = Sample();
  MemoryVolumeReset();
  for (const auto& [name, bytes] : old) ASSERT_TRUE(MemoryVolumePutFile("/DATA/" + name, bytes));
  HostServices host = MemoryVolumeServices();
  host.Delete = DeleteFailingAfter;
  UseHostServices(host);
  auto run = [](std::vector<const char*> args) {
    MemoryVolumeClearConsole();
    args.insert(args.begin(), "kestrum");
    args.push_back("--keep=0");
    return RunProgram(static_cast<int>(args.size()), args.data());
  };
  DeletesToPass = -1;
  ASSERT_EQ(run({"P\\DATA\\", "M"}), 0) << MemoryVolumeConsole();
  std::vector<std::string> news;
  for (const char* name : {"HEADER44.DAT", "MSG44.DAT", "USER44.DAT"})
    news.push_back(*MemoryVolumeFileBytes(std::string("/DATA/") + name));
  const std::vector<std::string> olds{old.at("HEADER44.DAT"), old.at("MSG44.DAT"), old.at("USER44.DAT")};
  const auto layStopped = [&] {
    MemoryVolumeReset();
    for (const auto& [name, bytes] : old) ASSERT_TRUE(MemoryVolumePutFile("/DATA/" + name, bytes));
    ASSERT_TRUE(MemoryVolumePutFile("/DATA/HEADER.DAT", news[0]));
    ASSERT_TRUE(MemoryVolumePutFile("/DATA/MSG.DAT", news[1]));
    ASSERT_TRUE(MemoryVolumePutFile("/DATA/USER44N.DAT", news[2]));
    ASSERT_TRUE(MemoryVolumePutFile("/DATA/KESTRUM.RUN", RecordOf('M', olds, news)));
  };
  const std::string lines =
      "KESTRUM.RUN: the heal of a stopped run of M failed at its step \"delete an old file\"; the record stays:\r\n"
      "  HEADER44.DAT holds nothing (it is not there), HEADER.DAT holds the new content\r\n"
      "  MSG44.DAT holds the old content, MSG.DAT holds the new content\r\n"
      "  USER44.DAT holds the old content, USER44N.DAT holds the new content\r\n";

  layStopped();
  DeletesToPass = 1;
  EXPECT_EQ(run({"P\\DATA\\", "M"}), 5);
  const std::string screen = MemoryVolumeConsole();
  EXPECT_EQ(screen.substr(0, lines.size()), lines);
  EXPECT_TRUE(e2e::IsRunTimeReport(screen.substr(std::min(lines.size(), screen.size())), 5)) << screen;
  EXPECT_TRUE(MemoryVolumeFileBytes("/DATA/KESTRUM.RUN").has_value());

  layStopped();
  DeletesToPass = 1;
  ::testing::internal::CaptureStdout();  // the document goes to standard output
  EXPECT_EQ(run({"--json", "P\\DATA\\", "M"}), 5);
  const std::string text = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(MemoryVolumeConsole(), "");
  const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  ASSERT_FALSE(document.is_discarded()) << text;
  const nlohmann::json& healed = document["jobs"][0]["healed"];
  EXPECT_EQ(healed["outcome"], "stopped");
  EXPECT_EQ(healed["job"], "M");
  EXPECT_EQ(healed["step"], "delete an old file");
  const nlohmann::json names = nlohmann::json::parse(R"j([
      {"name": "HEADER44.DAT", "holds": "nothing (it is not there)"},
      {"name": "HEADER.DAT", "holds": "the new content"},
      {"name": "MSG44.DAT", "holds": "the old content"},
      {"name": "MSG.DAT", "holds": "the new content"},
      {"name": "USER44.DAT", "holds": "the old content"},
      {"name": "USER44N.DAT", "holds": "the new content"}])j");
  EXPECT_EQ(healed["names"], names);
  EXPECT_EQ(document["jobs"][0]["error"]["code"], 5);

  // The next run, with nothing failing, finishes what the heal began.
  DeletesToPass = -1;
  EXPECT_EQ(run({"P\\DATA\\", "M"}), 0);
  EXPECT_EQ(MemoryVolumeConsole().substr(0, e2e::HealLine('M').size()), e2e::HealLine('M'));
  EXPECT_EQ(MemoryVolumeList("/DATA"), (std::vector<std::string>{"BLTS44.DAT", "DOORS44.DAT", "FILES44.DAT",
                                                                   "HEADER44.DAT", "MSG44.DAT", "USER44.DAT"}));
  EXPECT_EQ(MemoryVolumeFileBytes("/DATA/HEADER44.DAT"), news[0]);
  EXPECT_EQ(MemoryVolumeFileBytes("/DATA/MSG44.DAT"), news[1]);
  EXPECT_EQ(MemoryVolumeFileBytes("/DATA/USER44.DAT"), news[2]);
  UseHostServices(RealHostServices());
}
