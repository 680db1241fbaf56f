// The generations a pack keeps of its set in KESTRUM.OLD: run through the
// real binary on the sample data directory (and, for a file system that keeps
// no second name of a file, on the memory volume), the kept files compared
// byte for byte with the files as they were before the pack.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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
#include "util/crc32c.h"

namespace {

// A name of the tool's own folders as a line spells it.
std::string (&Own)(std::string) = e2e::OwnFolderName;

// The same in a JSON string, where a backslash is doubled.
std::string JsonOwn(const std::string& name) {
  std::string json;
  for (char c : Own(name)) json += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return json;
}

namespace fs = std::filesystem;

using e2e::FilesOf;
using e2e::NamesIn;

class Generations : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(e2e::WriteSampleDirectory(dir_.Path()), 0);
    ASSERT_EQ(e2e::WriteSampleDirectory(sample_.Path()), 0);
  }
  fs::path Kept(const std::string& job, const std::string& number) const {
    return dir_ / "KESTRUM.OLD" / job / number;
  }
  // The BBS ran a day: the file is as the sample wrote it again, with
  // records for the next pack to drop. Written in place, as a node writes.
  void ADayOfTheBoard(const std::string& name) {
    std::ofstream out(dir_ / name, std::ios::binary | std::ios::trunc);
    out << e2e::ReadFile(sample_ / name);
  }
  e2e::ScratchDir dir_;
  e2e::ScratchDir sample_;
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
    ADayOfTheBoard("USER44.DAT");
    seen.push_back(e2e::ReadFile(dir_ / "USER44.DAT"));
    ASSERT_EQ(e2e::RunKestrum({dir_.PathParameter(), "U", "--keep=2"}).ExitCode, 0);
  }
  EXPECT_EQ(NamesIn(dir_ / "KESTRUM.OLD" / "U"), (std::vector<std::string>{"0003", "0004"}));
  EXPECT_FILE_BYTES(Kept("U", "0003") / "USER44.DAT", seen[2]);
  EXPECT_FILE_BYTES(Kept("U", "0004") / "USER44.DAT", seen[3]);
  // --keep=0 neither keeps nor prunes: what earlier runs kept stays.
  ADayOfTheBoard("USER44.DAT");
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
  ADayOfTheBoard("BLTS44.DAT");
  e2e::RunResult run = e2e::RunKestrum({dir_.PathParameter(), "B", "--keep=3"});
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_NE(run.Output.find(Own("KESTRUM.OLD\\B\\0001.NEW: a generation a stopped run was making is whole: kept")),
            std::string::npos)
      << run.Output;
  EXPECT_EQ(NamesIn(dir_ / "KESTRUM.OLD" / "B"), (std::vector<std::string>{"0001", "0002"}));
  EXPECT_FILE_BYTES(Kept("B", "0001") / "BLTS44.DAT", kept);

  // A kept file cut short: the generation is not whole.
  fs::rename(Kept("B", "0002"), Kept("B", "0002.NEW"));
  fs::resize_file(Kept("B", "0002.NEW") / "BLTS44.DAT", 10);
  ADayOfTheBoard("BLTS44.DAT");
  const std::string live = e2e::ReadFile(dir_ / "BLTS44.DAT");
  run = e2e::RunKestrum({dir_.PathParameter(), "B", "--keep=3"});
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_NE(run.Output.find(
                Own("KESTRUM.OLD\\B\\0002.NEW: a generation a stopped run was making is not whole: removed")),
            std::string::npos)
      << run.Output;
  // The number goes to this run's own generation, whole.
  EXPECT_EQ(NamesIn(dir_ / "KESTRUM.OLD" / "B"), (std::vector<std::string>{"0001", "0002"}));
  EXPECT_FILE_BYTES(Kept("B", "0002") / "BLTS44.DAT", live);
}

// A node that kept an old file open writes into the file that is now a
// generation: every later run of the set names it, --json lists it, the
// run goes on, and no prune ever takes it (it counts outside --keep).
TEST_F(Generations, AWriteThatLandedInAGenerationIsToldAndNeverPruned) {
  ASSERT_EQ(e2e::RunKestrum({dir_.PathParameter(), "B", "--keep=2"}).ExitCode, 0);
  ADayOfTheBoard("BLTS44.DAT");
  e2e::RunResult run = e2e::RunKestrum({dir_.PathParameter(), "B", "--keep=2"});
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_EQ(run.Output.find("was written since"), std::string::npos) << "nothing was written: " << run.Output;
  {
    std::ofstream kept(Kept("B", "0002") / "BLTS44.DAT", std::ios::binary | std::ios::app);
    kept << "a node's late write";
  }
  const std::string written = e2e::ReadFile(Kept("B", "0002") / "BLTS44.DAT");
  run = e2e::RunKestrumUnforeseen({dir_.PathParameter(), "B", "--keep=2", "--json"});
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  const size_t listed = run.Output.find("\"written_into_generations\"");
  ASSERT_NE(listed, std::string::npos) << run.Output;
  EXPECT_NE(run.Output.find("\"" + JsonOwn("KESTRUM.OLD\\B\\0002\\BLTS44.DAT") + "\"", listed), std::string::npos)
      << run.Output;
  // A write of the same size, the stamps alone showing it.
  {
    std::fstream kept(Kept("B", "0001") / "BLTS44.DAT", std::ios::binary | std::ios::in | std::ios::out);
    kept << "x";
  }
  // Three more nights with --keep=2: both written generations stay beside
  // the two newest whole ones, and are told on every run.
  for (int night = 0; night < 3; ++night) {
    ADayOfTheBoard("BLTS44.DAT");
    run = e2e::RunKestrum({dir_.PathParameter(), "B", "--keep=2"});
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_NE(run.Output.find(Own("KESTRUM.OLD\\B\\0001\\BLTS44.DAT: was written since the pack of B kept it")),
              std::string::npos)
        << run.Output;
    EXPECT_NE(run.Output.find(Own("KESTRUM.OLD\\B\\0002\\BLTS44.DAT: was written since")), std::string::npos)
        << run.Output;
  }
  EXPECT_EQ(NamesIn(dir_ / "KESTRUM.OLD" / "B"), (std::vector<std::string>{"0001", "0002", "0004", "0005"}));
  EXPECT_FILE_BYTES(Kept("B", "0002") / "BLTS44.DAT", written);
}

// A night run again (after a 75, or by hand) over files already packed
// changes no byte: nothing is swapped in, no generation is made, none is
// pruned, so --undo still brings back the set from before the first pack.
TEST_F(Generations, ANightRunAgainReplacesNothingAndKeepsTheRealGeneration) {
  const std::string before = e2e::ReadFile(dir_ / "USER44.DAT");
  ASSERT_EQ(e2e::RunKestrum({dir_.PathParameter(), "U", "--keep=1"}).ExitCode, 0);
  const std::map<std::string, std::string> packed = e2e::TreeOf(dir_.Path());
  for (const char* again : {"first", "second"}) {
    SCOPED_TRACE(again);
    const e2e::RunResult run = e2e::RunKestrum({dir_.PathParameter(), "U", "--keep=1"});
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_NE(run.Output.find("The pack changes no byte: no file was replaced and no generation kept."),
              std::string::npos)
        << run.Output;
    EXPECT_TRUE(e2e::TreeOf(dir_.Path()) == packed) << "the tree is as the first pack left it";
  }
  const e2e::RunResult check = e2e::RunKestrumCheck({dir_.PathParameter(), "U", "--keep=1"});
  EXPECT_EQ(check.ExitCode, 0) << check.Output;
  const e2e::RunResult json = e2e::RunKestrumUnforeseen({dir_.PathParameter(), "U", "--keep=1", "--json"});
  EXPECT_NE(json.Output.find("\"replaced_nothing\":true"), std::string::npos) << json.Output;
  ASSERT_EQ(e2e::RunKestrum({dir_.PathParameter(), "U", "--undo"}).ExitCode, 0);
  EXPECT_FILE_BYTES(dir_ / "USER44.DAT", before);
}

// The manifest of a generation with its check line made anew over bytes
// (as a sysop with an editor, or a neighbour, could).
void WriteManifestWithCheck(const fs::path& path, std::string bytes) {
  const uint32_t crc = Crc32cEnd(Crc32cAdd(Crc32cStart(), bytes.data(), bytes.size()));
  char check[24];
  std::snprintf(check, sizeof check, "CHECK %08X\r\n", crc);
  e2e::WriteFile(path, bytes + check);
}

std::string WithoutCheck(const std::string& manifest) { return manifest.substr(0, manifest.find("CHECK ")); }

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

// A manifest edited (its check made anew) to name another set's file, a
// path out of the data directory or a file twice: the generation is
// damaged. --undo of it stops with 5 and changes nothing, anywhere; a pack
// tells it and never prunes it nor counts it among those kept.
TEST_F(Generations, AManifestNamingAnythingButItsSetsFilesIsDamaged) {
  const struct {
    const char* Name;
    const char* From;
    const char* To;
  } cases[] = {
      {"another set's file", "OLD USER44.DAT", "OLD FILES44.DAT"},
      {"a path above the data directory", "OLD USER44.DAT", "OLD ..\\..\\ZZ.DAT"},
      {"a new file of another set", "NEW USER44.DAT", "NEW FILES44.DAT"},
  };
  const std::map<std::string, std::string> start = e2e::TreeOf(dir_.Path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(dir_ / "KESTRUM.OLD");
    for (const auto& [name, bytes] : start)
      if (name.find('/') == std::string::npos) e2e::WriteFile(dir_ / name, bytes);
    ASSERT_EQ(e2e::RunKestrum({dir_.PathParameter(), "U", "--keep=1"}).ExitCode, 0);
    const fs::path manifest = Kept("U", "0001") / "MANIFEST.TXT";
    std::string forged = WithoutCheck(e2e::ReadFile(manifest));
    ReplaceAll(forged, c.From, c.To);
    WriteManifestWithCheck(manifest, forged);
    // The file the forged line names is there, as a neighbour would see to.
    e2e::WriteFile(Kept("U", "0001") / "FILES44.DAT", e2e::ReadFile(dir_ / "FILES44.DAT"));
    const std::map<std::string, std::string> before = e2e::TreeOf(dir_.Path());
    e2e::RunResult run = e2e::RunKestrum({dir_.PathParameter(), "U", "--undo"});
    EXPECT_EQ(run.ExitCode, 5) << run.Output;
    EXPECT_NE(run.Output.find("MANIFEST.TXT"), std::string::npos) << run.Output;
    EXPECT_TRUE(e2e::TreeOf(dir_.Path()) == before) << "the undo changed nothing";
    for (const fs::path& at : {dir_.Path().parent_path(), dir_.Path().parent_path().parent_path()})
      EXPECT_FALSE(fs::exists(at / "ZZ.DAT")) << at;
    EXPECT_EQ(e2e::RunKestrumCheck({dir_.PathParameter(), "U", "--undo"}).ExitCode, 5);
    // Two packs with --keep=1: the damaged generation is told and stays.
    for (int night = 0; night < 2; ++night) {
      ADayOfTheBoard("USER44.DAT");
      run = e2e::RunKestrum({dir_.PathParameter(), "U", "--keep=1"});
      EXPECT_EQ(run.ExitCode, 0) << run.Output;
      EXPECT_NE(run.Output.find(Own("KESTRUM.OLD\\U\\0001: is damaged")), std::string::npos) << run.Output;
    }
    EXPECT_EQ(NamesIn(dir_ / "KESTRUM.OLD" / "U"), (std::vector<std::string>{"0001", "0003"}));
  }
}

#ifndef _WIN32  // symbolic links need a privilege there
// Links and strays planted under KESTRUM.OLD, at every place: the heal,
// the pack, its dry run and --undo never follow one nor act on what is no
// generation; each is told and passed over, and every data file of the
// board and everything a link points at stays as it was.
TEST_F(Generations, LinksAndStraysUnderTheGenerationsFolderAreNeverFollowed) {
  e2e::ScratchDir elsewhere;
  e2e::WriteFile(elsewhere / "USER44.DAT", "not the board's");
  struct Case {
    const char* Name;
    void (*Plant)(const fs::path& old, const fs::path& elsewhere);
  };
  const Case cases[] = {
      {"a work-named generation linked to the data directory",
       [](const fs::path& old, const fs::path&) { fs::create_directory_symlink("../..", old / "U" / "0002.NEW"); }},
      {"a numbered generation linked to the data directory",
       [](const fs::path& old, const fs::path&) { fs::create_directory_symlink("../..", old / "U" / "0002"); }},
      {"a numbered generation linked elsewhere",
       [](const fs::path& old, const fs::path& other) { fs::create_directory_symlink(other, old / "U" / "0002"); }},
      {"another set's folder linked to the data directory",
       [](const fs::path& old, const fs::path&) { fs::create_directory_symlink("..", old / "B"); }},
      {"a kept file linked to the live file",
       [](const fs::path& old, const fs::path&) {
         fs::create_directory(old / "U" / "0002.NEW");
         fs::create_symlink("../../../USER44.DAT", old / "U" / "0002.NEW" / "USER44.DAT");
       }},
      {"strays: 9999, 9999.NEW and a name of no generation",
       [](const fs::path& old, const fs::path&) {
         e2e::WriteFile(old / "U" / "9999", "stray");
         e2e::WriteFile(old / "U" / "9999.NEW", "stray");
         e2e::WriteFile(old / "U" / "NOTES.TXT", "the sysop's");
       }},
  };
  e2e::ScratchDir packedAlone;
  ASSERT_EQ(e2e::WriteSampleDirectory(packedAlone.Path()), 0);
  ASSERT_EQ(e2e::RunKestrum({packedAlone.PathParameter(), "U", "--keep=0"}).ExitCode, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    e2e::ScratchDir data;
    ASSERT_EQ(e2e::WriteSampleDirectory(data.Path()), 0);
    const std::map<std::string, std::string> sample = FilesOf(data.Path());
    ASSERT_EQ(e2e::RunKestrum({data.PathParameter(), "U", "--keep=1"}).ExitCode, 0);
    c.Plant(data / "KESTRUM.OLD", elsewhere.Path());
    const std::map<std::string, std::string> elsewhereBefore = e2e::TreeOf(elsewhere.Path());
    std::map<std::string, std::string> board = FilesOf(data.Path());
    e2e::RunResult run = e2e::RunKestrum({data.PathParameter(), "--heal"});
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_TRUE(FilesOf(data.Path()) == board) << "the heal changed no data file: " << run.Output;
    EXPECT_EQ(e2e::RunKestrumCheck({data.PathParameter(), "U"}).ExitCode, 0);
    // A day of the board, then the night's pack and its undo.
    e2e::WriteFile(data / "USER44.DAT", sample.at("USER44.DAT"));
    board = FilesOf(data.Path());
    run = e2e::RunKestrum({data.PathParameter(), "U", "--keep=1"});
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    std::map<std::string, std::string> expected = board;
    expected["USER44.DAT"] = FilesOf(packedAlone.Path()).at("USER44.DAT");
    EXPECT_TRUE(FilesOf(data.Path()) == expected) << "only the pack's own file changed: " << run.Output;
    run = e2e::RunKestrum({data.PathParameter(), "U", "--undo"});
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_TRUE(FilesOf(data.Path()) == board) << "the undo put the day's file back: " << run.Output;
    EXPECT_TRUE(e2e::TreeOf(elsewhere.Path()) == elsewhereBefore) << "nothing changed through a link";
  }
}
#endif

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
