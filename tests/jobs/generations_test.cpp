// The generations a pack keeps of its set in KESTRUM.OLD: run through the
// real binary on the sample data directory (and, for a file system that keeps
// no second name of a file, on the memory volume), the kept files compared
// byte for byte with the files as they were before the pack.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "driver/program.h"
#include "platform/host.h"
#include "support/e2e.h"
#include "support/hosts/fault_host.h"
#include "support/hosts/memory_volume.h"

namespace {

namespace fs = std::filesystem;

using e2e::FilesOf;
using e2e::NamesIn;

class Generations : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(e2e::WriteSampleDirectory(dir_.Path()), 0); }
  fs::path Kept(const std::string& job, const std::string& number) const {
    return dir_ / "KESTRUM.OLD" / job / number;
  }
  e2e::ScratchDir dir_;
};

// Each job keeps its old set whole as generation 0001: every old file byte
// for byte under its name as found, and the manifest naming each with its
// size; the live files are what a pack that keeps nothing leaves.
TEST(GenerationsOfEveryJob, EachJobKeepsItsOldSetAsAGeneration) {
  for (const e2e::JobFiles& job : e2e::EveryJobsFiles()) {
    SCOPED_TRACE(job.Job);
    e2e::ScratchDir plain, data;
    ASSERT_EQ(e2e::WriteSampleDirectory(plain.Path()), 0);
    ASSERT_EQ(e2e::WriteSampleDirectory(data.Path()), 0);
    ASSERT_EQ(e2e::RunKestrum({plain.PathParameter(), job.Job, "--keep=0"}).ExitCode, 0);
    EXPECT_FALSE(fs::exists(plain / "KESTRUM.OLD")) << "--keep=0 keeps nothing";

    const std::map<std::string, std::string> before = FilesOf(data.Path());
    const e2e::RunResult run = e2e::RunKestrumWithDefaultKeep({data.PathParameter(), job.Job});
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(NamesIn(data / "KESTRUM.OLD"), std::vector<std::string>{job.Job});
    const fs::path kept = data / "KESTRUM.OLD" / job.Job / "0001";
    std::vector<std::string> expected = job.Files;
    expected.push_back("MANIFEST.TXT");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(NamesIn(kept), expected);
    const std::string manifest = e2e::ReadFile(kept / "MANIFEST.TXT");
    for (const std::string& name : job.Files) {
      EXPECT_FILE_BYTES(kept / name, before.at(name));
      EXPECT_NE(manifest.find("OLD " + name + " SIZE " + std::to_string(before.at(name).size()) + " "),
                std::string::npos)
          << manifest;
    }
    // The live files are what a pack that keeps nothing leaves.
    EXPECT_EQ(FilesOf(data.Path()), FilesOf(plain.Path()));
  }
}

// The oldest generations beyond the number kept go, after the pack; each
// kept generation holds the file as the pack of its number found it.
TEST_F(Generations, TheOldestBeyondTheNumberKeptArePruned) {
  std::vector<std::string> seen;
  for (int night = 1; night <= 4; ++night) {
    seen.push_back(e2e::ReadFile(dir_ / "USER44.DAT"));
    ASSERT_EQ(e2e::RunKestrum({dir_.PathParameter(), "U", "--keep=2"}).ExitCode, 0);
  }
  EXPECT_EQ(NamesIn(dir_ / "KESTRUM.OLD" / "U"), (std::vector<std::string>{"0003", "0004"}));
  EXPECT_FILE_BYTES(Kept("U", "0003") / "USER44.DAT", seen[2]);
  EXPECT_FILE_BYTES(Kept("U", "0004") / "USER44.DAT", seen[3]);
  // --keep=0 neither keeps nor prunes: what earlier runs kept stays.
  ASSERT_EQ(e2e::RunKestrum({dir_.PathParameter(), "U", "--keep=0"}).ExitCode, 0);
  EXPECT_EQ(NamesIn(dir_ / "KESTRUM.OLD" / "U"), (std::vector<std::string>{"0003", "0004"}));
}

TEST_F(Generations, ANumberOutOfRangeIsRefusedBeforeAnythingIsRead) {
  const std::map<std::string, std::string> before = e2e::TreeOf(dir_.Path());
  for (const char* word : {"--keep=10", "--keep=-1", "--keep=", "--keep=x", "--keep=1x"}) {
    SCOPED_TRACE(word);
    const e2e::RunResult run = e2e::RunKestrum({dir_.PathParameter(), "U", word});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Output.find("--keep= takes a number from 0 to 9"), std::string::npos) << run.Output;
    EXPECT_TRUE(e2e::TreeOf(dir_.Path()) == before);
  }
}

// A generation left under its work name by a run that stopped: finished
// when its manifest and files verify, removed when a file does not; either
// way with a line, and the pack goes on (exit 0).
TEST_F(Generations, TheHealFinishesAWholeGenerationAndDropsOneThatIsNot) {
  ASSERT_EQ(e2e::RunKestrum({dir_.PathParameter(), "B", "--keep=3"}).ExitCode, 0);
  const std::string kept = e2e::ReadFile(Kept("B", "0001") / "BLTS44.DAT");
  fs::rename(Kept("B", "0001"), Kept("B", "0001.NEW"));
  e2e::RunResult run = e2e::RunKestrum({dir_.PathParameter(), "B", "--keep=3"});
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_NE(run.Output.find("KESTRUM.OLD\\B\\0001.NEW: a generation a stopped run was making is whole: kept"),
            std::string::npos)
      << run.Output;
  EXPECT_EQ(NamesIn(dir_ / "KESTRUM.OLD" / "B"), (std::vector<std::string>{"0001", "0002"}));
  EXPECT_FILE_BYTES(Kept("B", "0001") / "BLTS44.DAT", kept);

  // A kept file cut short: the generation is not whole.
  fs::rename(Kept("B", "0002"), Kept("B", "0002.NEW"));
  fs::resize_file(Kept("B", "0002.NEW") / "BLTS44.DAT", 10);
  const std::string live = e2e::ReadFile(dir_ / "BLTS44.DAT");
  run = e2e::RunKestrum({dir_.PathParameter(), "B", "--keep=3"});
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_NE(run.Output.find("KESTRUM.OLD\\B\\0002.NEW: a generation a stopped run was making is not whole: removed"),
            std::string::npos)
      << run.Output;
  // The number goes to this run's own generation, whole.
  EXPECT_EQ(NamesIn(dir_ / "KESTRUM.OLD" / "B"), (std::vector<std::string>{"0001", "0002"}));
  EXPECT_FILE_BYTES(Kept("B", "0002") / "BLTS44.DAT", live);
}

// A node that kept an old file open writes into the file that is now a
// generation: the next run of the set names it, --json lists it, and the
// run goes on.
TEST_F(Generations, AWriteThatLandedInTheLastGenerationIsTold) {
  ASSERT_EQ(e2e::RunKestrum({dir_.PathParameter(), "B", "--keep=2"}).ExitCode, 0);
  e2e::RunResult run = e2e::RunKestrum({dir_.PathParameter(), "B", "--keep=2"});
  EXPECT_EQ(run.Output.find("was written since"), std::string::npos) << "nothing was written: " << run.Output;
  {
    std::ofstream kept(Kept("B", "0002") / "BLTS44.DAT", std::ios::binary | std::ios::app);
    kept << "a node's late write";
  }
  run = e2e::RunKestrumUnforeseen({dir_.PathParameter(), "B", "--keep=2", "--json"});
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  const size_t listed = run.Output.find("\"written_into_generations\"");
  ASSERT_NE(listed, std::string::npos) << run.Output;
  EXPECT_NE(run.Output.find("\"KESTRUM.OLD\\\\B\\\\0002\\\\BLTS44.DAT\"", listed), std::string::npos) << run.Output;
  // A write of the same size, the stamps alone showing it.
  {
    std::fstream kept(Kept("B", "0003") / "BLTS44.DAT", std::ios::binary | std::ios::in | std::ios::out);
    kept << "x";
  }
  run = e2e::RunKestrum({dir_.PathParameter(), "B", "--keep=2"});
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_NE(run.Output.find("KESTRUM.OLD\\B\\0003\\BLTS44.DAT: was written since the pack of B kept it"),
            std::string::npos)
      << run.Output;
}

// What stands where the folder belongs and is no folder of the run's own
// stops the pack with 5 before anything is replaced.
TEST_F(Generations, AFolderThatIsNoFolderOrALinkStopsThePack) {
  e2e::ScratchDir elsewhere;
  struct Case {
    const char* Name;
    void (*Make)(const fs::path& at, const fs::path& elsewhere);
  };
  const Case cases[] = {
      {"a file", [](const fs::path& at, const fs::path&) { e2e::WriteFile(at, "x"); }},
#ifndef _WIN32  // symbolic links need a privilege there
      {"a link to a folder", [](const fs::path& at, const fs::path& other) { fs::create_directory_symlink(other, at); }},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    e2e::ScratchDir data;
    ASSERT_EQ(e2e::WriteSampleDirectory(data.Path()), 0);
    c.Make(data / "KESTRUM.OLD", elsewhere.Path());
    const std::map<std::string, std::string> before = e2e::TreeOf(data.Path());
    const e2e::RunResult run = e2e::RunKestrum({data.PathParameter(), "D", "--keep=1"});
    EXPECT_EQ(run.ExitCode, 5) << run.Output;
    EXPECT_NE(run.Output.find("KESTRUM.OLD"), std::string::npos) << run.Output;
    EXPECT_TRUE(e2e::TreeOf(data.Path()) == before) << "the pack changed nothing";
    EXPECT_TRUE(fs::is_empty(elsewhere.Path())) << "nothing was made through the link";
  }
}

// Where the file system keeps no second name of a file, each old file is
// copied through the run's own handle: the copy holds the old bytes and is
// a file of its own.
TEST(GenerationsWithoutLinks, EachOldFileIsCopied) {
  e2e::ScratchDir sample;
  ASSERT_EQ(e2e::WriteSampleDirectory(sample.Path()), 0);
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "links refused" : "links kept");
    MemoryVolumeReset();
    MemoryVolumeRefuseLinks(refused);
    const std::map<std::string, std::string> before = FilesOf(sample.Path());
    for (const auto& [name, bytes] : before) ASSERT_TRUE(MemoryVolumePutFile("BBS/" + name, bytes));
    UseHostServices(MemoryVolumeServices());
    const char* const argv[] = {"kestrum", "P\\BBS\\", "M"};
    EXPECT_EQ(RunProgram(3, argv), 0) << MemoryVolumeConsole();
    UseHostServices(RealHostServices());
    for (const std::string name : {"HEADER44.DAT", "MSG44.DAT", "USER44.DAT"})
      EXPECT_EQ(MemoryVolumeFileBytes("BBS/KESTRUM.OLD/M/0001/" + name), before.at(name)) << name;
    const std::string manifest = MemoryVolumeFileBytes("BBS/KESTRUM.OLD/M/0001/MANIFEST.TXT").value_or("");
    EXPECT_NE(manifest.find(refused ? " COPIED " : " LINKED "), std::string::npos) << manifest;
    EXPECT_EQ(manifest.find(refused ? " LINKED " : " COPIED "), std::string::npos) << manifest;
  }
  MemoryVolumeReset();
}

// A run stopped at any call (each counted host call failing in turn, once)
// leaves each generation whole or absent: no folder under a work name, and
// a numbered one holding every old file of the set byte for byte; the live
// set is the old one or the packed one; and the next run packs and keeps a
// whole generation.
TEST(GenerationsThroughAStop, EveryFailedCallLeavesEachGenerationWholeOrAbsent) {
  e2e::ScratchDir sample;
  ASSERT_EQ(e2e::WriteSampleDirectory(sample.Path()), 0);
  const std::map<std::string, std::string> old = FilesOf(sample.Path());
  for (const e2e::JobFiles& job : e2e::EveryJobsFiles()) {
    if (std::string(job.Job) != "U" && std::string(job.Job) != "M") continue;
    SCOPED_TRACE(job.Job);
    const char* const argv[] = {"kestrum", "P\\BBS\\", job.Job, "--keep=2"};
    auto load = [&] {
      MemoryVolumeReset();
      for (const auto& [name, bytes] : old) ASSERT_TRUE(MemoryVolumePutFile("BBS/" + name, bytes));
      FaultHostReset(MemoryVolumeServices());
      UseHostServices(FaultHostServices());
    };
    auto live = [&] {
      std::map<std::string, std::string> files;
      for (const std::string& name : job.Files) files[name] = MemoryVolumeFileBytes("BBS/" + name).value_or("");
      return files;
    };
    // Each generation there is whole: its number's folder holds every file
    // of one set as it was (the old set, or the packed one a later run kept).
    auto expectWholeOrAbsent = [&](const std::string& when, const std::map<std::string, std::string>& later) {
      const std::string folder = std::string("BBS/KESTRUM.OLD/") + job.Job;
      for (const std::string& number : MemoryVolumeList(folder)) {
        EXPECT_EQ(number.size(), 4u) << when << ": " << number << " is under a work name";
        std::map<std::string, std::string> kept;
        for (const std::string& name : job.Files)
          kept[name] = MemoryVolumeFileBytes(folder + "/" + number + "/" + name).value_or("(missing)");
        std::map<std::string, std::string> asFound;
        for (const std::string& name : job.Files) asFound[name] = old.at(name);
        EXPECT_TRUE(kept == asFound || kept == later) << when << ": " << number << " is not a whole set";
        EXPECT_TRUE(MemoryVolumeFileBytes(folder + "/" + number + "/MANIFEST.TXT").has_value()) << when;
      }
    };
    load();
    ASSERT_EQ(RunProgram(4, argv), 0) << MemoryVolumeConsole();
    const int64_t calls = FaultHostCallCount();
    const std::map<std::string, std::string> packed = live();
    UseHostServices(RealHostServices());
    for (int64_t n = 1; n <= calls; ++n) {
      const std::string when = "call " + std::to_string(n) + " of " + std::to_string(calls) + " failed";
      load();
      FaultHostFailCall(n, CodeAccessDenied, FaultMode::Once);
      const int first = RunProgram(4, argv);
      UseHostServices(MemoryVolumeServices());
      std::map<std::string, std::string> asFound;
      for (const std::string& name : job.Files) asFound[name] = old.at(name);
      // A stop in M's swap leaves its record, and the next run's heal finishes it.
      if (!MemoryVolumeFileBytes("BBS/KESTRUM.RUN").has_value()) {
        EXPECT_TRUE(live() == asFound || live() == packed) << when << " (exit " << first << ")";
      }
      expectWholeOrAbsent(when, asFound);
      FaultHostReset(MemoryVolumeServices());
      UseHostServices(FaultHostServices());
      const int second = RunProgram(4, argv);
      UseHostServices(MemoryVolumeServices());
      EXPECT_EQ(second, 0) << when << ": " << MemoryVolumeConsole();
      EXPECT_FALSE(MemoryVolumeList(std::string("BBS/KESTRUM.OLD/") + job.Job).empty()) << when;
      expectWholeOrAbsent(when + ", then run again", packed);
      UseHostServices(RealHostServices());
    }
  }
  MemoryVolumeReset();
}

}  // namespace
