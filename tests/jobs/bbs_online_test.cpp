// A pack beside a running BBS, on the real binary: the BBS shim
// (support/bbs_shim.cpp) writes a data file at a chosen moment of the run, as
// a node would. A write before the pack's first look is packed with the rest;
// a write after it is never swapped away: the run stops with 75, names the
// file, and leaves the tree as the BBS left it (no work file, no record).
// The run holds a lease on its old files (the files are its own): the node's
// open waits for the run to let go, which it does once it has undone itself.
// (Without a lease the check before the swap sees the write:
// jobs/held_open_test.cpp.)
#include <gtest/gtest.h>

#include <string>

#include "records/catalogue.h"
#include "records/run_record.h"
#include "support/e2e.h"
#include "support/process.h"

namespace {

// The file the BBS writes, and the job that runs.
struct Trial {
  char Job;
  FileRole Role;
};

constexpr Trial Trials[] = {
    {'U', FileRole::Data}, {'B', FileRole::Data},     {'D', FileRole::Data},  {'F', FileRole::Data},
    {'M', FileRole::Data}, {'M', FileRole::DataText}, {'M', FileRole::Users},
};

// In place, appended, or in place with the file's modification time put
// back after (utimensat, as a tool that keeps times does): the size and the
// modification time are then as the pack first saw them; the change time is
// not.
enum class Write { InPlace, Appended, InPlaceTimePutBack };

std::string NameOf(const Trial& trial) { return std::string(FileNameOf(trial.Job, trial.Role)); }

// The file as the BBS leaves it: bytes changed in its last record, or one
// record more (a copy of its last) with the count in record 0 raised; a
// stream of bytes (the message texts) grows by a block.
std::string Written(const std::string& original, const Trial& trial, Write write) {
  const int size = RecordSizeOf(trial.Job, trial.Role);
  std::string bytes = original;
  if (write != Write::Appended) {
    const size_t at = bytes.size() - (size > 1 ? static_cast<size_t>(size) / 2 : 16);
    bytes.replace(at, 8, "BBSWROTE");
    return bytes;
  }
  if (size <= 1) return bytes + std::string(128, 'Z');
  bytes += original.substr(original.size() - static_cast<size_t>(size));
  std::string count;
  for (int i = 0; i < 6; ++i)
    if (original[static_cast<size_t>(i)] != '\0') count += original[static_cast<size_t>(i)];
  std::string raised = std::to_string(std::stoi(count) + 1);
  raised.resize(6, '\0');
  bytes.replace(0, 6, raised);
  return bytes;
}

// The run of "kestrum <dir> <job>" with the shim watching file at moment;
// its command writes the prepared bytes over the data file in place. For
// Write::InPlaceTimePutBack it keeps the file's times first and puts them
// back after (touch -r), and notes the modification time before and after
// (in "<prepared>.before" and "<prepared>.after").
e2e::ProcessResult RunBesideTheBbs(const e2e::ScratchDir& data, char job, const std::string& moment,
                                   const std::string& watched, const std::string& target,
                                   const std::filesystem::path& prepared, Write write) {
  const std::string file = "'" + (data / target).string() + "'";
  auto beside = [&](const std::string& suffix) { return "'" + prepared.string() + suffix + "'"; };
  std::string command = "dd if=" + beside("") + " of=" + file + " conv=notrunc status=none";
  if (write == Write::InPlaceTimePutBack)
    command = "stat -c %y " + file + " > " + beside(".before") + " && touch -r " + file + " " + beside(".times") +
              " && " + command + " && touch -r " + beside(".times") + " " + file + " && stat -c %y " + file + " > " +
              beside(".after");
  e2e::ProcessRequest request;
  request.Argv = {KESTRUM_BINARY, data.PathParameter(), std::string(1, job)};
  request.Environment = {
      {"LD_PRELOAD", KESTRUM_BBS_SHIM},
      {"KESTRUM_BBS_FILE", watched},
      {"KESTRUM_BBS_MOMENT", moment},
      {"KESTRUM_BBS_COMMAND", command + " && echo fired >> " + beside(".fired")},
      {"KESTRUM_BBS_BESIDE", moment == "open" ? "" : "1"},
      {"ASAN_OPTIONS", "verify_asan_link_order=0"},
  };
  return e2e::RunProcess(request);
}

std::string Describe(const Trial& trial, const std::string& moment, Write write) {
  const char* how = write == Write::InPlace    ? ", in place"
                    : write == Write::Appended ? ", appended"
                                               : ", in place, its time put back";
  return std::string(1, trial.Job) + " " + NameOf(trial) + " at " + moment + how;
}

// After the first look: just after the pack's first read of the file, and
// just before the check ahead of the swap (the flush of the last file the
// run writes: the work file of U, B, D and F, M's record). A write that
// puts the modification time back is seen all the same, by its change time.
TEST(BbsOnline, AWriteAfterTheFirstLookStopsTheRunWith75AndIsKept) {
  for (const Trial& trial : Trials) {
    const std::string lastFlushed =
        trial.Job == 'M' ? std::string(RunRecordName()) : std::string(FileNameOf(trial.Job, FileRole::New));
    for (const auto& [moment, watched] : {std::pair{std::string("read"), NameOf(trial)},
                                          std::pair{std::string("flush"), lastFlushed}}) {
      for (Write write : {Write::InPlace, Write::Appended, Write::InPlaceTimePutBack}) {
        const std::string what = Describe(trial, moment, write);
        e2e::ScratchDir data;
        e2e::ScratchDir side;
        ASSERT_EQ(e2e::WriteSampleDirectory(data.Path()), 0);
        const std::string original = e2e::ReadFile(data / NameOf(trial));
        const std::string written = Written(original, trial, write);
        e2e::WriteFile(side / "prepared", written);
        std::map<std::string, std::string> expected = e2e::TreeOf(data.Path());
        expected[NameOf(trial)] = written;

        const e2e::ProcessResult run = RunBesideTheBbs(data, trial.Job, moment, watched, NameOf(trial),
                                                       side / "prepared", write);
        EXPECT_EQ(e2e::ReadFile(side / "prepared.fired"), "fired\n") << what;
        if (write == Write::InPlaceTimePutBack) {
          EXPECT_EQ(e2e::ReadFile(side / "prepared.after"), e2e::ReadFile(side / "prepared.before"))
              << what << ": the write did not put the modification time back";
        }
        EXPECT_EQ(run.ExitCode, 75) << what << "\n" << run.Output << run.Errors;
        EXPECT_NE(run.Output.find(NameOf(trial) +
                                  " was opened by another process while the pack ran: is the BBS online? nothing was "
                                  "changed"),
                  std::string::npos)
            << what << "\n" << run.Output;
        EXPECT_NE(run.Output.find("Runtime error 075 at "), std::string::npos) << what;
        EXPECT_EQ(e2e::TreeOf(data.Path()), expected) << what;
      }
    }
  }
}

// Before the first look (the pack's first open of the file): the write is
// the file the pack packs, as a run on the written tree packs it.
TEST(BbsOnline, AWriteBeforeTheFirstLookIsPackedWithTheRest) {
  for (const Trial& trial : Trials) {
    for (Write write : {Write::InPlace, Write::Appended}) {
      const std::string what = Describe(trial, "open", write);
      e2e::ScratchDir data;
      e2e::ScratchDir side;
      e2e::ScratchDir plain;
      ASSERT_EQ(e2e::WriteSampleDirectory(data.Path()), 0);
      ASSERT_EQ(e2e::WriteSampleDirectory(plain.Path()), 0);
      const std::string written = Written(e2e::ReadFile(data / NameOf(trial)), trial, write);
      e2e::WriteFile(side / "prepared", written);
      e2e::WriteFile(plain / NameOf(trial), written);
      e2e::ProcessRequest request;
      request.Argv = {KESTRUM_BINARY, plain.PathParameter(), std::string(1, trial.Job)};
      const e2e::ProcessResult without = e2e::RunProcess(request);

      const e2e::ProcessResult run =
          RunBesideTheBbs(data, trial.Job, "open", NameOf(trial), NameOf(trial), side / "prepared", write);
      EXPECT_EQ(e2e::ReadFile(side / "prepared.fired"), "fired\n") << what;
      EXPECT_EQ(run.ExitCode, without.ExitCode) << what << "\n" << run.Output << run.Errors;
      EXPECT_EQ(e2e::TreeOf(data.Path()), e2e::TreeOf(plain.Path())) << what;
    }
  }
}

}  // namespace
