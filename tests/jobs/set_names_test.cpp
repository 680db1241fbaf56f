// What the names of a job's set may hold, and what every job, --heal and the
// dry run make of it, on the real binary over a real data directory: a work
// name that is a second name of another file is never written through; a
// folder, a link or a FIFO at a name stops a pack with a line that names it
// (--heal says so and ends 0); a work file whose live file is missing is
// noted and stops every run until a person sees to it, over more than one
// night; M's pair ends under the names the BBS opens. Every run here is
// predicted by kestrum-check first (e2e::RunKestrum holds the two together).
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/types.h>
#endif

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "records/catalogue.h"
#include "records/run_record.h"
#include "support/e2e.h"

namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;

const std::string Record(RunRecordName());

#ifndef _WIN32
// Every job with the set of names it packs.
struct JobSet {
  std::string Job;
  std::vector<std::string> Live;
  std::vector<std::string> Work;
};

std::vector<JobSet> EveryJobSet() {
  std::vector<JobSet> sets;
  for (const char job : {'U', 'M', 'F', 'B', 'D'}) {
    const FileSet& set = *FileSetOfJob(job);
    JobSet names{std::string(1, job), {}, {}};
    for (int i = 0; i < set.Count; ++i) {
      names.Live.emplace_back(set.Members[i].LiveName);
      names.Work.emplace_back(set.Members[i].WorkName);
    }
    sets.push_back(names);
  }
  return sets;
}

// The tree a job leaves on the sample, run on a copy of its own.
Tree PackedSample(const std::string& job) {
  e2e::ScratchDir dir;
  EXPECT_EQ(e2e::WriteSampleDirectory(dir.Path()), 0);
  const e2e::RunResult run = e2e::RunKestrum({dir.PathParameter(), job});
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  return e2e::TreeOf(dir.Path());
}

// A work name that is a hard link to the job's own live file or to another
// job's: the pack unlinks the name and makes its file anew, so the file the
// name shared is never written; the tree ends as a run without the link
// leaves it.
TEST(SetNames, AWorkNameThatIsASecondNameOfAnotherFileIsNeverWrittenThrough) {
  for (const JobSet& set : EveryJobSet()) {
    const Tree packed = PackedSample(set.Job);
    for (const std::string& work : set.Work) {
      for (const std::string& target : {set.Live[0], std::string(set.Job == "B" ? "DOORS44.DAT" : "BLTS44.DAT"),
                                        std::string(set.Job == "M" ? "FILES44.DAT" : "MSG44.DAT")}) {
        SCOPED_TRACE(set.Job + ": " + work + " linked to " + target);
        e2e::ScratchDir dir;
        ASSERT_EQ(e2e::WriteSampleDirectory(dir.Path()), 0);
        const std::string targetBytes = e2e::ReadFile(dir / target);
        fs::create_hard_link(dir / target, dir / work);
        const e2e::RunResult run = e2e::RunKestrum({dir.PathParameter(), set.Job});
        EXPECT_EQ(run.ExitCode, 0) << run.Output;
        EXPECT_EQ(e2e::TreeOf(dir.Path()), packed);
        // A file of another set keeps every byte.
        bool ownLive = false;
        for (const std::string& live : set.Live) ownLive = ownLive || live == target;
        if (!ownLive) EXPECT_FILE_BYTES(dir / target, targetBytes);
      }
    }
  }
}

// What a name may hold that no pack may use, made at a name.
enum class Thing { Folder, Link, Fifo };

void Make(Thing thing, const fs::path& at) {
  switch (thing) {
    case Thing::Folder: fs::create_directory(at); break;
    case Thing::Link: fs::create_symlink("USER44.DAT", at); break;
    case Thing::Fifo: ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); break;
  }
}

const char* WordsFor(Thing thing) {
  switch (thing) {
    case Thing::Folder: return " is a folder, not a file";
    case Thing::Link: return " is a symbolic link, which the pack never follows";
    case Thing::Fifo: return " is a FIFO, a device or a socket, not a file";
  }
  return "";
}

// A folder, a symbolic link or a FIFO at a work name stops every job of
// that set with 5 after a line naming it, the tree as it was; --heal says
// the same and ends 0 (only a pack cannot run). At the record's name it
// stops every job.
TEST(SetNames, AFolderALinkOrAFifoAtAWorkNameStopsThePackWithALine) {
  for (const Thing thing : {Thing::Folder, Thing::Link, Thing::Fifo}) {
    for (const JobSet& set : EveryJobSet()) {
      for (const std::string& work : set.Work) {
        SCOPED_TRACE(set.Job + ": " + work + WordsFor(thing));
        e2e::ScratchDir dir;
        ASSERT_EQ(e2e::WriteSampleDirectory(dir.Path()), 0);
        Make(thing, dir / work);
        const Tree before = e2e::TreeOf(dir.Path());
        const std::string line = work + WordsFor(thing) + ": nothing was changed\r\n";
        const e2e::RunResult run = e2e::RunKestrum({dir.PathParameter(), set.Job});
        EXPECT_EQ(run.ExitCode, 5) << run.Output;
        EXPECT_EQ(run.Output.substr(0, line.size()), line);
        EXPECT_TRUE(e2e::IsRunTimeReport(run.Output.substr(std::min(line.size(), run.Output.size())), 5))
            << run.Output;
        EXPECT_EQ(e2e::TreeOf(dir.Path()), before);
        const e2e::RunResult heal = e2e::RunKestrum({dir.PathParameter(), "--heal"});
        EXPECT_EQ(heal.ExitCode, 0) << heal.Output;
        EXPECT_NE(heal.Output.find(work + WordsFor(thing) + ": a pack of "), std::string::npos) << heal.Output;
        EXPECT_EQ(e2e::TreeOf(dir.Path()), before);
      }
    }
    SCOPED_TRACE(Record + WordsFor(thing));
    e2e::ScratchDir dir;
    ASSERT_EQ(e2e::WriteSampleDirectory(dir.Path()), 0);
    Make(thing, dir / Record);
    const Tree before = e2e::TreeOf(dir.Path());
    for (const JobSet& set : EveryJobSet()) {
      const e2e::RunResult run = e2e::RunKestrum({dir.PathParameter(), set.Job});
      EXPECT_EQ(run.ExitCode, 5) << set.Job << run.Output;
      EXPECT_EQ(run.Output.rfind(Record + WordsFor(thing) + ": nothing was changed\r\n", 0), 0u) << run.Output;
    }
    EXPECT_EQ(e2e::TreeOf(dir.Path()), before);
  }
}

// The user file in two spellings: a pack of U (or M) cannot tell which is
// the BBS's, stops with 5 naming it; --heal says so and ends 0.
TEST(SetNames, ALiveNameInTwoSpellingsIsNamedInALine) {
  e2e::ScratchDir dir;
  ASSERT_EQ(e2e::WriteSampleDirectory(dir.Path()), 0);
  fs::copy_file(dir / "USER44.DAT", dir / "user44.dat");
  if (dir.Names().size() < 2) GTEST_SKIP() << "a file system that folds case";
  const Tree before = e2e::TreeOf(dir.Path());
  const std::string line = "USER44.DAT is in the data directory in two spellings (only one may be there)";
  for (const char* job : {"U", "M"}) {
    const e2e::RunResult run = e2e::RunKestrum({dir.PathParameter(), job});
    EXPECT_EQ(run.ExitCode, 5) << run.Output;
    EXPECT_EQ(run.Output.rfind(line + ": nothing was changed\r\n", 0), 0u) << run.Output;
  }
  const e2e::RunResult heal = e2e::RunKestrum({dir.PathParameter(), "--heal"});
  EXPECT_EQ(heal.ExitCode, 0) << heal.Output;
  EXPECT_NE(heal.Output.find(line + ": a pack of U stops (5) until a person sees to it"), std::string::npos)
      << heal.Output;
  EXPECT_EQ(e2e::TreeOf(dir.Path()), before);
}
#endif

// A work file whose live file is missing may be the only copy of it. The
// first night's pack (or --heal) notes it in the record's place and stops
// with 5; the BBS, started anyway, makes a new live file; the next night
// every run and --heal still stop with 5 naming the noted file, which
// keeps every byte. Once a person has put it back, the next run drops the
// note, says so and packs.
TEST(SetNames, AnOnlyCopyIsNotedAndOutlivesTheNextNights) {
  struct Case {
    std::string Job;   // a job whose set has the work name
    std::string Work;
    std::string Live;
    bool HealFirst;    // the first night's start-up runs --heal before any pack
  };
  const Case cases[] = {
      {"U", "USER44N.DAT", "USER44.DAT", false}, {"M", "USER44N.DAT", "USER44.DAT", true},
      {"M", "HEADER.DAT", "HEADER44.DAT", false}, {"M", "MSG.DAT", "MSG44.DAT", true},
      {"F", "FILES44N.DAT", "FILES44.DAT", false}, {"B", "BLTS44N.DAT", "BLTS44.DAT", true},
      {"D", "DOORS44N.DAT", "DOORS44.DAT", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Job + ": " + c.Work + " without " + c.Live);
    e2e::ScratchDir dir;
    ASSERT_EQ(e2e::WriteSampleDirectory(dir.Path()), 0);
    const std::string only = e2e::ReadFile(dir / c.Live);
    fs::rename(dir / c.Live, dir / c.Work);
    const std::string line = c.Work + " is there but " + c.Live + " is not: it may hold the only copy of " + c.Live;

    // The first night.
    const e2e::RunResult first = e2e::RunKestrum({dir.PathParameter(), c.HealFirst ? "--heal" : c.Job});
    EXPECT_EQ(first.ExitCode, 5) << first.Output;
    EXPECT_NE(first.Output.find(line + "; noted in " + Record), std::string::npos) << first.Output;
    EXPECT_TRUE(fs::exists(dir / Record));
    EXPECT_FILE_BYTES(dir / c.Work, only);
    const e2e::RunResult again = e2e::RunKestrum({dir.PathParameter(), c.HealFirst ? c.Job : "--heal"});
    EXPECT_EQ(again.ExitCode, 5) << again.Output;

    // The BBS starts all the same and makes a new, empty live file.
    const std::string made = c.Live == "MSG44.DAT" ? std::string() : e2e::CountRecord(1, "0");
    e2e::WriteFile(dir / c.Live, made);
    const Tree beside = e2e::TreeOf(dir.Path());
    for (const char* run : {"U", "M", "F", "B", "D", "--heal"}) {
      SCOPED_TRACE(std::string("the next night: ") + run);
      const e2e::RunResult next = e2e::RunKestrum({dir.PathParameter(), run});
      EXPECT_EQ(next.ExitCode, 5) << next.Output;
      EXPECT_EQ(next.Output.rfind(c.Work + " may hold the only copy of " + c.Live + " (noted in " + Record + ")", 0),
                0u)
          << next.Output;
      EXPECT_EQ(e2e::TreeOf(dir.Path()), beside);
    }

    // A person puts the copy back; the next run drops the note and packs.
    fs::remove(dir / c.Live);
    fs::rename(dir / c.Work, dir / c.Live);
    const e2e::RunResult settled = e2e::RunKestrum({dir.PathParameter(), c.Job});
    EXPECT_EQ(settled.ExitCode, 0) << settled.Output;
    EXPECT_EQ(settled.Output.rfind(Record + ": " + c.Work + ", noted as maybe the only copy, is gone", 0), 0u)
        << settled.Output;
    EXPECT_FALSE(fs::exists(dir / Record));
  }
}

#ifndef _WIN32
// M's new header and text files take the names the BBS opens, whatever
// spelling the old pair had; the user file keeps its own (a file system
// that keeps case).
TEST(SetNames, MsPackedPairEndsUnderItsOwnNames) {
  e2e::ScratchDir dir;
  ASSERT_EQ(e2e::WriteSampleDirectory(dir.Path()), 0);
  fs::rename(dir / "HEADER44.DAT", dir / "header44.dat");
  fs::rename(dir / "MSG44.DAT", dir / "Msg44.Dat");
  fs::rename(dir / "USER44.DAT", dir / "user44.dat");
  Tree packed = PackedSample("M");
  packed["user44.dat"] = packed.at("USER44.DAT");
  packed.erase("USER44.DAT");
  const e2e::RunResult run = e2e::RunKestrum({dir.PathParameter(), "M"});
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_EQ(e2e::TreeOf(dir.Path()), packed);
}
#endif

}  // namespace
