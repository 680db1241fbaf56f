// The BBS shim (bbs_shim.cpp) on the real binary: at each moment of a U run
// its command runs once, sees the data file as it is at that moment, and a
// write it makes before the read is what the pack reads.
#include <gtest/gtest.h>

#include <string>

#include "support/e2e.h"
#include "support/process.h"

namespace {

// A run of "kestrum <dir> U" with the shim at moment, running command.
e2e::ProcessResult RunWithTheBbs(const e2e::ScratchDir& data, const std::string& moment, const std::string& command,
                                 const std::string& file = "USER44.DAT", bool beside = false) {
  e2e::ProcessRequest request;
  request.Argv = {KESTRUM_BINARY, data.PathParameter(), "U"};
  request.Environment = {
      {"LD_PRELOAD", KESTRUM_BBS_SHIM},
      {"KESTRUM_BBS_FILE", file},
      {"KESTRUM_BBS_MOMENT", moment},
      {"KESTRUM_BBS_COMMAND", command},
      {"KESTRUM_BBS_BESIDE", beside ? "1" : ""},
      // A sanitized build wants its runtime first; the shim comes before it.
      {"ASAN_OPTIONS", "verify_asan_link_order=0"},
  };
  return e2e::RunProcess(request);
}

class BbsShim : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(e2e::WriteSampleDirectory(data_.Path()), 0);
    original_ = e2e::ReadFile(data_ / "USER44.DAT");
    sysop_ = original_.find("SYSOP");
    ASSERT_NE(sysop_, std::string::npos);
  }
  // The marker: one line per time the command ran, naming the moment.
  std::string Marker() const { return std::filesystem::exists(side_ / "marker") ? e2e::ReadFile(side_ / "marker") : ""; }
  std::string Mark(const std::string& moment) const {
    return "echo " + moment + " \"$KESTRUM_BBS_PATH\" >> '" + (side_ / "marker").string() + "'";
  }
  std::string Seen() const { return (side_ / "seen").string(); }
  e2e::ScratchDir data_;
  e2e::ScratchDir side_;
  std::string original_;
  size_t sysop_ = 0;
};

// Just after the open, before any read: what the command writes in place is
// what the pack reads, so the packed file holds it.
TEST_F(BbsShim, AtTheOpenAWriteInPlaceIsReadByThePack) {
  const std::string command = "printf HACKR | dd of=\"$KESTRUM_BBS_PATH\" bs=1 seek=" + std::to_string(sysop_) +
                              " conv=notrunc status=none && " + Mark("open");
  const e2e::ProcessResult run = RunWithTheBbs(data_, "open", command, "user44.dat");
  EXPECT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
  EXPECT_EQ(Marker(), "open " + (data_ / "USER44.DAT").string() + "\n");
  const std::string packed = e2e::ReadFile(data_ / "USER44.DAT");
  EXPECT_NE(packed.find("HACKR"), std::string::npos);
  EXPECT_EQ(packed.find("SYSOP"), std::string::npos);
}

// Just after the first read: the command finds the file as the pack read it,
// and no work file yet. It runs beside the run, as another process: its
// open waits on the run's lease, and the run, hearing it, undoes itself and
// stops with 75.
TEST_F(BbsShim, AtTheReadTheFileIsAsThePackReadIt) {
  const std::string command = "cp \"$KESTRUM_BBS_PATH\" '" + Seen() + "' && ls '" + data_.Path().string() +
                              "' > '" + (side_ / "listing").string() + "' && " + Mark("read");
  const e2e::ProcessResult run = RunWithTheBbs(data_, "read", command, "USER44.DAT", true);
  EXPECT_EQ(run.ExitCode, 75) << run.Output << run.Errors;
  EXPECT_EQ(Marker(), "read " + (data_ / "USER44.DAT").string() + "\n");
  EXPECT_EQ(e2e::ReadFile(Seen()), original_);
  EXPECT_EQ(e2e::ReadFile(side_ / "listing"),
            "BLTS44.DAT\nDOORS44.DAT\nFILES44.DAT\nHEADER44.DAT\nMSG44.DAT\nUSER44.DAT\n");
}

// Just before the swap: the rename's source is the new file, whole, byte for
// byte what then stands under the live name.
TEST_F(BbsShim, BeforeTheSwapTheNewFileIsWhole) {
  const std::string command = "cp \"$KESTRUM_BBS_SOURCE\" '" + Seen() + "' && " + Mark("swap");
  const e2e::ProcessResult run = RunWithTheBbs(data_, "swap", command);
  EXPECT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
  EXPECT_EQ(Marker(), "swap " + (data_ / "USER44.DAT").string() + "\n");
  const std::string packed = e2e::ReadFile(data_ / "USER44.DAT");
  EXPECT_NE(packed, original_);
  EXPECT_EQ(e2e::ReadFile(Seen()), packed);
}

// Another file's name, or no moment: the command never runs, and the run is
// the run without the shim.
TEST_F(BbsShim, NothingRunsForAnotherFileOrWithoutAMoment) {
  e2e::ScratchDir plain;
  ASSERT_EQ(e2e::WriteSampleDirectory(plain.Path()), 0);
  e2e::ProcessRequest request;
  request.Argv = {KESTRUM_BINARY, plain.PathParameter(), "U"};
  const e2e::ProcessResult without = e2e::RunProcess(request);
  for (const auto& [moment, file] : {std::pair{"open", "MSG44.DAT"}, std::pair{"", "USER44.DAT"},
                                     std::pair{"later", "USER44.DAT"}}) {
    e2e::ScratchDir data;
    ASSERT_EQ(e2e::WriteSampleDirectory(data.Path()), 0);
    const e2e::ProcessResult run = RunWithTheBbs(data, moment, Mark("any"), file);
    EXPECT_EQ(run.ExitCode, without.ExitCode) << moment << " " << file;
    EXPECT_EQ(e2e::TreeOf(data.Path()), e2e::TreeOf(plain.Path())) << moment << " " << file;
    EXPECT_EQ(Marker(), "") << moment << " " << file;
  }
}

}  // namespace
