// The stop: the report's exact form and what RunTimeError carries to the
// program entry.
#include "stop/run_time_error.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(RunTimeReport, IsOneLineInTheFixedForm) {
  struct Case {
    int Code;
    uint16_t Segment, Offset;
    const char* Line;
  };
  const Case cases[] = {
      {2, 0x0000, 0x0001, "Runtime error 002 at 0000:0001.\r\n"},
      {103, 0x1A2B, 0x0045, "Runtime error 103 at 1A2B:0045.\r\n"},
      {201, 0xFFFF, 0xFFFF, "Runtime error 201 at FFFF:FFFF.\r\n"},
      {1106, 0xABCD, 0x00EF, "Runtime error 106 at ABCD:00EF.\r\n"},  // three digits at most
  };
  for (const Case& k : cases) {
    ProgramStop stop{k.Code, true, k.Segment, k.Offset};
    const RunTimeReport report = RunTimeReportOf(stop);
    EXPECT_EQ(report.Shown(), k.Line);
    // Quoted, the same line without its CR LF.
    EXPECT_EQ(std::string(report.Line()) + "\r\n", k.Line);
  }
}

int LineOfTheStop(int code, ProgramStop& caught) {
  const int line = __LINE__ + 2;
  try {
    RunTimeError(code);
  } catch (const ProgramStop& stop) {
    caught = stop;
  }
  return line;
}

TEST(RunTimeError, CarriesTheCodeAndTheCallSite) {
  ProgramStop first, second;
  const int line = LineOfTheStop(CodeBadCount, first);
  EXPECT_EQ(first.ExitCode, 106);
  EXPECT_TRUE(first.Report);
  EXPECT_EQ(first.Offset, line);
  LineOfTheStop(CodeMonthOutOfRange, second);
  EXPECT_EQ(second.ExitCode, 201);
  EXPECT_EQ(second.Segment, first.Segment);  // the same source file, the same tag
  // The stop names the file it came from, this one, and its line; the report's
  // location is the tag of that name.
  ASSERT_NE(first.Source, nullptr);
  EXPECT_STREQ(first.Source, "run_time_error_test.cpp");
  EXPECT_EQ(first.Line, static_cast<uint_least32_t>(line));
  EXPECT_EQ(first.Segment, SourceTag(first.Source));
}

TEST(RunTimeError, AStopMadeWithoutAThrowNamesItsPlaceToo) {
  const int line = __LINE__ + 1;
  const ProgramStop stop = StopWithReport(CodeChangedWhileRunning);
  EXPECT_EQ(stop.ExitCode, 75);
  EXPECT_TRUE(stop.Report);
  ASSERT_NE(stop.Source, nullptr);
  EXPECT_STREQ(stop.Source, "run_time_error_test.cpp");
  EXPECT_EQ(stop.Line, static_cast<uint_least32_t>(line));
  EXPECT_EQ(stop.Offset, line);
}

// A build names its sources with '/' or, for Windows, '\\' or both; the base
// name is what follows the last of either, and the tag is that name's.
TEST(SourceName, IsTheNameAfterTheLastSlashOfEitherKind) {
  struct Case {
    const char* Path;
    const char* Name;
  };
  const Case cases[] = {
      {"pack_users.cpp", "pack_users.cpp"},
      {"/home/build/src/jobs/pack_users.cpp", "pack_users.cpp"},
      {"../src/jobs/pack_users.cpp", "pack_users.cpp"},
      {"C:\\build\\src\\jobs\\pack_users.cpp", "pack_users.cpp"},
      {"C:/build/src\\jobs/pack_users.cpp", "pack_users.cpp"},
      {"Z:\\home/build/src/records\\record_file.cpp", "record_file.cpp"},
      {"src/records/", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(BaseName(c.Path), c.Name) << c.Path;
    EXPECT_EQ(SourceTag(c.Path), SourceTag(c.Name)) << c.Path;
  }
  EXPECT_NE(SourceTag("pack_users.cpp"), SourceTag("pack_lists.cpp"));
}

TEST(EndProgram, StopsWithoutAReport) {
  try {
    EndProgram();
    FAIL() << "EndProgram returned";
  } catch (const ProgramStop& stop) {
    EXPECT_EQ(stop.ExitCode, 0);
    EXPECT_FALSE(stop.Report);
  }
}

}  // namespace
