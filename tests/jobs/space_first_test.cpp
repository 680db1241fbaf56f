// Space first, on the real binary in a small file system of its own (a
// tmpfs, mounted by root): each job with one block less than its new files
// take stops with 101 and its line before a byte is written, as the dry run
// said first (with the need, the figure it came from and the room); with
// just that much it packs as it does anywhere else. F and M ask for what
// their new files will take, U, B and D for what the old ones do.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>

#include <nlohmann/json.hpp>

#include "swap/space.h"
#include "records/run_record.h"
#include "support/e2e.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;

// A tmpfs of its own under a scratch directory, unmounted at the end.
class SmallDisk {
 public:
  explicit SmallDisk(const fs::path& where) : path_(where) {
    mounted_ = mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=4m") == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount(path_.c_str());
  }
  bool Mounted() const { return mounted_; }
  // Bytes an unprivileged user may still write, and the block.
  int64_t Available() const {
    struct statvfs room {};
    EXPECT_EQ(statvfs(path_.c_str(), &room), 0);
    return static_cast<int64_t>(room.f_bavail) * static_cast<int64_t>(room.f_frsize);
  }
  int64_t Block() const {
    struct statvfs room {};
    EXPECT_EQ(statvfs(path_.c_str(), &room), 0);
    return static_cast<int64_t>(room.f_frsize);
  }

 private:
  fs::path path_;
  bool mounted_ = false;
};

int64_t RoundedUp(int64_t size, int64_t block) { return (size + block - 1) / block * block; }

// What the job's new files take, rounded up to the block, M's record, and
// the margin: for U, B and D each at its old file's size (their new size is
// not known before the pack); for F and M at the size of the files a pack
// of the same data writes (packed), which the looks reckon from the
// records they read: the count and the entries or headers kept, the blocks
// kept, M's user file as it is. The count record alone takes a whole record.
struct Need {
  int64_t Bytes = 0;
  bool FromLooks = false;
};

Need Needed(char job, const fs::path& data, const fs::path& packed, int64_t block) {
  const FileSet& set = *FileSetOfJob(job);
  Need need;
  need.Bytes = RoundedUp(SpaceMarginBytes, block);
  need.FromLooks = job == 'F' || job == 'M';
  for (int i = 0; i < set.Count; ++i) {
    const std::string name(set.Members[i].LiveName);
    int64_t size = static_cast<int64_t>(fs::file_size((need.FromLooks ? packed : data) / name));
    const int record = name == "FILES44.DAT" ? 170 : name == "HEADER44.DAT" ? 140 : 0;
    if (record > 0 && size < record) size = record;
    need.Bytes += RoundedUp(size, block);
  }
  if (set.Count > 1) need.Bytes += RoundedUp(RunRecordMaxBytes, block);
  return need;
}

std::string Figure(const Need& need) {
  return need.FromLooks ? "their size from the records it read"
                        : "as much as the old files take";
}

TEST(SpaceFirst, EachJobStopsWith101BeforeAnyByteWhenItsFilesDoNotFitAndPacksWhenTheyJustDo) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a file system takes root";
  for (char job : {'U', 'M', 'F', 'B', 'D'}) {
    for (const bool fits : {false, true}) {
      const std::string what = std::string(1, job) + (fits ? ", just enough room" : ", a block too little");
      e2e::ScratchDir mountPoint;
      SmallDisk disk(mountPoint.Path());
      if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs could be mounted";
      const fs::path data = mountPoint.Path() / "DATA";
      fs::create_directory(data);
      ASSERT_EQ(e2e::WriteSampleDirectory(data), 0);
      e2e::ScratchDir plain;
      ASSERT_EQ(e2e::WriteSampleDirectory(plain.Path()), 0);
      // The files a pack of the same data writes, for the figure of F and M.
      e2e::ScratchDir packed;
      ASSERT_EQ(e2e::WriteSampleDirectory(packed.Path()), 0);
      e2e::ProcessRequest pack;
      pack.Argv = {KESTRUM_BINARY, packed.PathParameter(), std::string(1, job), "--keep=0"};
      ASSERT_EQ(e2e::RunProcess(pack).ExitCode, 0) << what;
      // A filler file outside the data directory leaves the room wanted.
      const int64_t block = disk.Block();
      const Need need = Needed(job, data, packed.Path(), block);
      const int64_t wanted = need.Bytes - (fits ? 0 : block);
      const int64_t filler = disk.Available() - wanted;
      ASSERT_GT(filler, 0) << what;
      e2e::WriteFile(mountPoint.Path() / "FILLER", std::string(static_cast<size_t>(filler), 'x'));
      ASSERT_EQ(disk.Available(), wanted) << what;
      const auto before = e2e::TreeOf(data);

      // RunKestrum runs kestrum-check first and holds the real run to its
      // prediction.
      const std::string parameter = "P" + data.string() + "/";
      const e2e::RunResult run = e2e::RunKestrum({parameter, std::string(1, job)});
      if (fits) {
        e2e::ProcessRequest request;
        request.Argv = {KESTRUM_BINARY, plain.PathParameter(), std::string(1, job)};
        const e2e::ProcessResult plainRun = e2e::RunProcess(request);
        EXPECT_EQ(run.ExitCode, plainRun.ExitCode) << what << "\n" << run.Output;
        EXPECT_EQ(e2e::TreeOf(data), e2e::TreeOf(plain.Path())) << what;
        continue;
      }
      EXPECT_EQ(run.ExitCode, 101) << what << "\n" << run.Output;
      const std::string line = "Not enough disk space: the pack needs " + std::to_string(wanted + block) +
                               " bytes for its new files (" + Figure(need) + "), " + std::to_string(wanted) +
                               " available: nothing was changed";
      EXPECT_NE(run.Output.find(line), std::string::npos) << what << "\n" << run.Output;
      // The dry run shows the need, the figure it came from and the room.
      const e2e::RunResult check = e2e::RunKestrumCheck({parameter, std::string(1, job)});
      EXPECT_NE(check.Output.find("  room needed:    " + std::to_string(wanted + block) + " bytes (" + Figure(need) +
                                  ")\n  room there:     " + std::to_string(wanted) + " bytes available: too little\n"),
                std::string::npos)
          << what << "\n" << check.Output;
      const nlohmann::json document =
          nlohmann::json::parse(e2e::RunKestrumCheck({parameter, std::string(1, job), "--json"}).Output, nullptr, false);
      ASSERT_TRUE(document.is_object()) << what;
      EXPECT_EQ(document["jobs"][0]["space"],
                (nlohmann::json{{"needed", wanted + block}, {"available", wanted},
                                {"figure", need.FromLooks ? "new-files" : "old-files"}}))
          << what;
      EXPECT_TRUE(e2e::IsRunTimeReport(run.Output, 101)) << what << "\n" << run.Output;
      EXPECT_EQ(e2e::TreeOf(data), before) << what;
      EXPECT_EQ(disk.Available(), wanted) << what;
    }
  }
}

}  // namespace
