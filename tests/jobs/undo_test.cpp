// kestrum P… <job> --undo: the last generation of the job's set put back,
// run through the real binary on the sample data directory (kestrum-check's
// prediction compared with each run by e2e::RunKestrum), every file compared
// byte for byte.
#include <gtest/gtest.h>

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

// A name of the tool's own folders as a line spells it.
std::string (&Own)(std::string) = e2e::OwnFolderName;

namespace fs = std::filesystem;

// Every entry below the directory, at any depth, by its relative path; a
// folder with an empty value, a link as what it points to.
std::map<std::string, std::string> DeepTreeOf(const fs::path& directory) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    const std::string name = fs::relative(entry.path(), directory).generic_string();
    if (entry.is_symlink())
      tree[name] = "link to " + fs::read_symlink(entry.path()).string();
    else if (entry.is_directory())
      tree[name + "/"] = "";
    else
      tree[name] = e2e::ReadFile(entry.path());
  }
  return tree;
}

using e2e::NamesIn;

void Append(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out << bytes;
}

// Each job: a pack that keeps a generation, then --undo puts the set back
// byte for byte under its names; the set it replaced becomes the next
// generation, so a second --undo gets the packed set back.
TEST(UndoOfEveryJob, PutsTheSetBackAndCanItselfBeUndone) {
  for (const e2e::JobFiles& job : e2e::EveryJobsFiles()) {
    SCOPED_TRACE(job.Job);
    e2e::ScratchDir data;
    ASSERT_EQ(e2e::WriteSampleDirectory(data.Path()), 0);
    const std::map<std::string, std::string> before = e2e::FilesOf(data.Path());
    e2e::RunResult run = e2e::RunKestrumWithDefaultKeep({data.PathParameter(), job.Job});
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    const std::map<std::string, std::string> packed = e2e::FilesOf(data.Path());
    ASSERT_NE(packed, before) << "the sample gives each job something to drop";

    run = e2e::RunKestrum({data.PathParameter(), job.Job, "--undo"});
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_NE(run.Output.find(Own(std::string("KESTRUM.OLD\\") + job.Job + "\\0001 put back")), std::string::npos)
        << run.Output;
    EXPECT_EQ(e2e::FilesOf(data.Path()), before);
    // The generation put back is used up; the set it replaced is the next one.
    const fs::path set = data / "KESTRUM.OLD" / job.Job;
    EXPECT_EQ(NamesIn(set), std::vector<std::string>{"0002"});
    for (const std::string& name : job.Files) EXPECT_FILE_BYTES(set / "0002" / name, packed.at(name));

    run = e2e::RunKestrum({data.PathParameter(), job.Job, "--undo"});
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(e2e::FilesOf(data.Path()), packed);
    EXPECT_EQ(NamesIn(set), std::vector<std::string>{"0003"});
    for (const std::string& name : job.Files) EXPECT_FILE_BYTES(set / "0003" / name, before.at(name));
  }
}

// A live file put back is a file of its own: a later write to it does not
// reach any generation (the files were moved in, never linked).
TEST(Undo, ALiveFilePutBackSharesNothingWithAGeneration) {
  e2e::ScratchDir data;
  ASSERT_EQ(e2e::WriteSampleDirectory(data.Path()), 0);
  ASSERT_EQ(e2e::RunKestrumWithDefaultKeep({data.PathParameter(), "B"}).ExitCode, 0);
  ASSERT_EQ(e2e::RunKestrum({data.PathParameter(), "B", "--undo"}).ExitCode, 0);
  const fs::path kept = data / "KESTRUM.OLD" / "B" / "0002" / "BLTS44.DAT";
  const std::string keptBytes = e2e::ReadFile(kept);
  Append(data / "BLTS44.DAT", "a node's write");
  EXPECT_FILE_BYTES(kept, keptBytes);
  EXPECT_EQ(fs::hard_link_count(data / "BLTS44.DAT"), 1u);
}

// Where the live set no longer holds what the pack wrote, or the generation
// no longer matches its manifest, --undo stops with 5 naming the file and
// changes nothing.
TEST(Undo, IsRefusedWhereTheSetOrTheGenerationChanged) {
  struct Case {
    const char* What;
    const char* Job;
    void (*Change)(const fs::path& data);
    std::string Named;  // in the line
    const char* Key;
  };
  const Case cases[] = {
      {"a caller wrote since", "U", [](const fs::path& d) { Append(d / "USER44.DAT", std::string(255, 'x')); },
       "USER44.DAT no longer holds what the pack of", "set-changed-since"},
      {"M's user file changed since", "M",
       [](const fs::path& d) {
         std::fstream f(d / "USER44.DAT", std::ios::binary | std::ios::in | std::ios::out);
         f.seekp(300);
         f << "Z";
       },
       "USER44.DAT no longer holds what the pack of", "set-changed-since"},
      {"a message written since", "M", [](const fs::path& d) { Append(d / "MSG44.DAT", "late text"); },
       "MSG44.DAT no longer holds what the pack of", "set-changed-since"},
      {"the live file is gone", "D", [](const fs::path& d) { fs::remove(d / "DOORS44.DAT"); },
       "DOORS44.DAT", nullptr},
      {"a kept file changed", "B",
       [](const fs::path& d) { Append(d / "KESTRUM.OLD" / "B" / "0001" / "BLTS44.DAT", "x"); },
       Own("KESTRUM.OLD\\B\\0001\\BLTS44.DAT no longer holds what its manifest says"), "generation-damaged"},
      {"a kept file gone", "M", [](const fs::path& d) { fs::remove(d / "KESTRUM.OLD" / "M" / "0001" / "MSG44.DAT"); },
       Own("KESTRUM.OLD\\M\\0001\\MSG44.DAT is missing from its generation"), "generation-damaged"},
#ifndef _WIN32  // symbolic links need a privilege there
      {"a kept file made a link", "F",
       [](const fs::path& d) {
         const fs::path kept = d / "KESTRUM.OLD" / "F" / "0001" / "FILES44.DAT";
         fs::rename(kept, d / "KESTRUM.OLD" / "F" / "0001" / "ELSEWHERE");
         fs::create_symlink("ELSEWHERE", kept);
       },
       Own("KESTRUM.OLD\\F\\0001\\FILES44.DAT is a symbolic link"), "generation-damaged"},
#endif
      {"the manifest edited", "U",
       [](const fs::path& d) {
         const fs::path manifest = d / "KESTRUM.OLD" / "U" / "0001" / "MANIFEST.TXT";
         std::string text = e2e::ReadFile(manifest);
         text[text.find("SIZE ") + 5] ^= 1;
         e2e::WriteFile(manifest, text);
       },
       Own("KESTRUM.OLD\\U\\0001\\MANIFEST.TXT is missing or does not verify"), "generation-damaged"},
#ifndef _WIN32  // symbolic links need a privilege there
      {"the set's folder a link", "U",
       [](const fs::path& d) {
         fs::rename(d / "KESTRUM.OLD" / "U", d / "KESTRUM.OLD" / "ELSEWHERE");
         fs::create_directory_symlink("ELSEWHERE", d / "KESTRUM.OLD" / "U");
       },
       Own("KESTRUM.OLD\\U is a symbolic link"), "generations-folder"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    e2e::ScratchDir data;
    ASSERT_EQ(e2e::WriteSampleDirectory(data.Path()), 0);
    ASSERT_EQ(e2e::RunKestrumWithDefaultKeep({data.PathParameter(), c.Job}).ExitCode, 0);
    c.Change(data.Path());
    const std::map<std::string, std::string> before = DeepTreeOf(data.Path());
    const e2e::RunResult run = e2e::RunKestrum({data.PathParameter(), c.Job, "--undo"});
    EXPECT_NE(run.ExitCode, 0) << run.Output;
    if (c.Key != nullptr) {
      EXPECT_EQ(run.ExitCode, 5) << run.Output;
    }
    EXPECT_NE(run.Output.find(c.Named), std::string::npos) << run.Output;
    EXPECT_TRUE(DeepTreeOf(data.Path()) == before) << "nothing was changed";
    if (c.Key == nullptr) continue;
    const e2e::RunResult json = e2e::RunKestrumUnforeseen({data.PathParameter(), c.Job, "--undo", "--json"});
    EXPECT_NE(json.Output.find(std::string("\"cause\":\"") + c.Key + "\""), std::string::npos) << json.Output;
  }
}

// No generation of the set (none kept yet, or only another set's): 2 and a
// line, nothing changed.
TEST(Undo, WithoutAGenerationStopsWithTwo) {
  e2e::ScratchDir data;
  ASSERT_EQ(e2e::WriteSampleDirectory(data.Path()), 0);
  for (const char* before : {"", "B", "U0"}) {
    SCOPED_TRACE(before);
    if (std::string(before) == "B") {
      ASSERT_EQ(e2e::RunKestrumWithDefaultKeep({data.PathParameter(), "B"}).ExitCode, 0);
    }
    if (std::string(before) == "U0") {
      ASSERT_EQ(e2e::RunKestrum({data.PathParameter(), "U", "--keep=0"}).ExitCode, 0);
    }
    const std::map<std::string, std::string> tree = DeepTreeOf(data.Path());
    const e2e::RunResult run = e2e::RunKestrum({data.PathParameter(), "U", "--undo"});
    EXPECT_EQ(run.ExitCode, 2) << run.Output;
    EXPECT_NE(run.Output.find(Own("KESTRUM.OLD\\U holds no generation to put back: nothing was changed")),
              std::string::npos)
        << run.Output;
    EXPECT_TRUE(DeepTreeOf(data.Path()) == tree);
  }
}

// The word's refusals, before anything is read: 1 and a line, in both
// programs alike (RunKestrum compares kestrum-check's prediction).
TEST(Undo, TheWordsRefusalsChangeNothing) {
  e2e::ScratchDir data;
  ASSERT_EQ(e2e::WriteSampleDirectory(data.Path()), 0);
  ASSERT_EQ(e2e::RunKestrumWithDefaultKeep({data.PathParameter(), "M"}).ExitCode, 0);
  const std::map<std::string, std::string> tree = DeepTreeOf(data.Path());
  struct Case {
    std::vector<std::string> Args;
    const char* Line;
  };
  const Case cases[] = {
      {{"--undo"}, "--undo puts a job's last generation back: give the job"},
      {{"U", "D:30", "--undo"}, "--undo takes the job letter alone"},
      {{"M", "K", "--undo"}, "--undo takes the job letter alone"},
      {{"F", "K", "--undo"}, "--undo takes the job letter alone"},
      {{"M", "--undo", "--heal"}, "--undo and --heal are two runs"},
      {{"M", "--undo", "--keep=2"}, "--undo keeps the set it replaces"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{data.PathParameter()};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    SCOPED_TRACE(c.Line);
    const e2e::RunResult run = e2e::RunKestrum(args);
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    EXPECT_NE(run.Output.find(std::string("kestrum: ") + c.Line), std::string::npos) << run.Output;
    EXPECT_TRUE(DeepTreeOf(data.Path()) == tree);
  }
}

// --json names the generation put back; kestrum-check --json predicts it.
TEST(Undo, TheJsonDocumentNamesTheGeneration) {
  e2e::ScratchDir data;
  ASSERT_EQ(e2e::WriteSampleDirectory(data.Path()), 0);
  e2e::ScratchDir day;
  ASSERT_EQ(e2e::WriteSampleDirectory(day.Path()), 0);
  ASSERT_EQ(e2e::RunKestrumWithDefaultKeep({data.PathParameter(), "D"}).ExitCode, 0);
  // A day of the board: a door to drop again, so the next pack keeps a generation.
  e2e::WriteFile(data / "DOORS44.DAT", e2e::ReadFile(day / "DOORS44.DAT"));
  ASSERT_EQ(e2e::RunKestrumWithDefaultKeep({data.PathParameter(), "D"}).ExitCode, 0);
  const e2e::RunResult check = e2e::RunKestrumCheck({data.PathParameter(), "D", "--undo", "--json"});
  EXPECT_EQ(check.ExitCode, 0) << check.Output;
  EXPECT_NE(check.Output.find("\"undo\":{\"generation\":2,\"folder\":"), std::string::npos) << check.Output;
  const e2e::RunResult run = e2e::RunKestrumUnforeseen({data.PathParameter(), "D", "--undo", "--json"});
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_NE(run.Output.find("\"undo\":{\"generation\":2,\"folder\":"), std::string::npos) << run.Output;
  const e2e::RunResult pack = e2e::RunKestrumUnforeseen({data.PathParameter(), "D", "--json"});
  EXPECT_NE(pack.Output.find("\"undo\":null"), std::string::npos) << pack.Output;
}

// An undo stopped at any call (each counted host call failing in turn,
// once) loses no set: after the next run's heal the live set is the packed
// one or the one put back, whole, and a further --undo gets the other one.
TEST(UndoThroughAStop, EveryFailedCallLeavesBothSetsToBeHad) {
  e2e::ScratchDir sample;
  ASSERT_EQ(e2e::WriteSampleDirectory(sample.Path()), 0);
  const std::map<std::string, std::string> old = e2e::FilesOf(sample.Path());
  for (const e2e::JobFiles& job : e2e::EveryJobsFiles()) {
    if (std::string(job.Job) != "U" && std::string(job.Job) != "M") continue;
    SCOPED_TRACE(job.Job);
    const char* const pack[] = {"kestrum", "P\\BBS\\", job.Job};
    const char* const undo[] = {"kestrum", "P\\BBS\\", job.Job, "--undo"};
    const char* const heal[] = {"kestrum", "P\\BBS\\", "--heal"};
    auto live = [&] {
      std::map<std::string, std::string> files;
      for (const std::string& name : job.Files) files[name] = MemoryVolumeFileBytes("BBS/" + name).value_or("(missing)");
      return files;
    };
    std::map<std::string, std::string> asFound;
    for (const std::string& name : job.Files) asFound[name] = old.at(name);
    std::map<std::string, std::string> packed;
    // The sample packed with a generation kept, then the host that fails.
    auto load = [&] {
      MemoryVolumeReset();
      for (const auto& [name, bytes] : old) ASSERT_TRUE(MemoryVolumePutFile("BBS/" + name, bytes));
      UseHostServices(MemoryVolumeServices());
      ASSERT_EQ(RunProgram(3, pack), 0) << MemoryVolumeConsole();
      packed = live();
      FaultHostReset(MemoryVolumeServices());
      UseHostServices(FaultHostServices());
    };
    load();
    ASSERT_EQ(RunProgram(4, undo), 0) << MemoryVolumeConsole();
    const int64_t calls = FaultHostCallCount();
    ASSERT_TRUE(live() == asFound);
    UseHostServices(RealHostServices());
    for (int64_t n = 1; n <= calls; ++n) {
      const std::string when = "call " + std::to_string(n) + " of " + std::to_string(calls) + " failed";
      load();
      FaultHostFailCall(n, CodeAccessDenied, FaultMode::Once);
      const int first = RunProgram(4, undo);
      UseHostServices(MemoryVolumeServices());
      EXPECT_EQ(RunProgram(3, heal), 0) << when << ": " << MemoryVolumeConsole();
      const std::map<std::string, std::string> after = live();
      const bool putBack = after == asFound;
      EXPECT_TRUE(putBack || after == packed) << when << " (exit " << first << ")";
      EXPECT_TRUE(putBack || first != 0) << when << ": a run that ended 0 put the set back";
      EXPECT_EQ(RunProgram(4, undo), 0) << when << ": " << MemoryVolumeConsole();
      EXPECT_TRUE(live() == (putBack ? packed : asFound)) << when << ": the other set is had back";
      UseHostServices(RealHostServices());
    }
  }
  MemoryVolumeReset();
}

}  // namespace
