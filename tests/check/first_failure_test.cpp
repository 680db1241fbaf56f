// The call the dry run's report names as the one that failed first: the
// overlay notes every failed call, and the report passes over the looks that
// every run makes and that find nothing (the record of a stopped run, an
// older version's work file, the work names of a job's set).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/check_report.h"

namespace {

OverlayCall Failed(const std::string& operation, const std::string& path, int code) {
  OverlayCall call;
  call.Made = true;
  call.Operation = operation;
  call.Path = path;
  call.Code = code;
  return call;
}

TEST(FirstFailureToTell, PassesOverTheRoutineLooksOnly) {
  const OverlayCall recordLook = Failed("open", "C:\\BBS\\KESTRUM.RUN", 2);
  const OverlayCall olderWork = Failed("open", "C:\\BBS\\old44.dat", 2);
  const OverlayCall workName = Failed("open", "T:/DATA/Files44n.Dat", 3);
  const OverlayCall bulletinWork = Failed("open", "BLTS44N.DAT", 2);
  const OverlayCall headerWork = Failed("open", "C:\\BBS\\HEADER.DAT", 15);
  const OverlayCall refusedRecord = Failed("open", "C:\\BBS\\KESTRUM.RUN", 5);
  const OverlayCall deleteOfRecord = Failed("delete", "C:\\BBS\\KESTRUM.RUN", 2);
  const OverlayCall liveFile = Failed("open", "C:\\BBS\\USER44.DAT", 2);
  const OverlayCall read = Failed("read", "C:\\BBS\\USER44.DAT", 100);

  struct Case {
    const char* Name;
    std::vector<OverlayCall> Failed;
    bool Told;
    OverlayCall Expected;
  };
  const Case cases[] = {
      {"no failure", {}, false, {}},
      {"routine looks alone, any case, either separator", {recordLook, olderWork, workName, bulletinWork, headerWork},
       false, {}},
      {"a look at the record refused", {recordLook, refusedRecord}, true, refusedRecord},
      {"the record deleted, not looked at", {deleteOfRecord}, true, deleteOfRecord},
      {"a live file missing", {recordLook, liveFile}, true, liveFile},
      {"the first of two that tell", {workName, read, liveFile}, true, read},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const OverlayCall told = FirstFailureToTell(c.Failed);
    EXPECT_EQ(told.Made, c.Told);
    EXPECT_EQ(told.Operation, c.Expected.Operation);
    EXPECT_EQ(told.Path, c.Expected.Path);
    EXPECT_EQ(told.Code, c.Expected.Code);
  }
}

}  // namespace
