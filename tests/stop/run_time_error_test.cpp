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
    char line[40];
    int length = 0;
    FormatRunTimeReport(stop, line, length);
    EXPECT_EQ(std::string(line, static_cast<size_t>(length)), k.Line);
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
