#include "stop/run_time_error.h"

#include <cstdio>
#include <new>

const char* BaseName(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

// A stable four-digit tag for a source file: a hash of its base name, so the
// location reads the same whatever directory the build ran in.
uint16_t SourceTag(const char* path) {
  const char* name = BaseName(path);
  uint32_t hash = 2166136261u;
  for (const char* p = name; *p != '\0'; ++p) hash = (hash ^ static_cast<uint8_t>(*p)) * 16777619u;
  return static_cast<uint16_t>(hash ^ (hash >> 16));
}

ProgramStop StopWithReport(int code, std::source_location where) {
  ProgramStop stop;
  stop.ExitCode = code;
  stop.Report = true;
  stop.Segment = SourceTag(where.file_name());
  stop.Offset = static_cast<uint16_t>(where.line());
  stop.Source = BaseName(where.file_name());
  stop.Line = where.line();
  return stop;
}

void RunTimeError(int code, std::source_location where) { throw StopWithReport(code, where); }

void RunTimeError(int code, StopCause cause, std::source_location where) {
  ProgramStop stop = StopWithReport(code, where);
  stop.Cause = cause;
  throw stop;
}

const char* StopCauseKey(StopCause cause) {
  switch (cause) {
    case StopCause::LockHeld: return "lock-held";
    case StopCause::Unset: break;
  }
  return nullptr;
}

namespace {

char* RoomForAStop = nullptr;

void LetGoOfTheRoomForAStop() {
  delete[] RoomForAStop;
  RoomForAStop = nullptr;
  std::set_new_handler(nullptr);
  throw std::bad_alloc();
}

}  // namespace

void KeepRoomForAStop() {
  if (RoomForAStop == nullptr) RoomForAStop = new char[16 * 1024];
  std::set_new_handler(LetGoOfTheRoomForAStop);
}

void EndProgram() { throw ProgramStop{}; }

RunTimeReport RunTimeReportOf(const ProgramStop& stop) {
  RunTimeReport report;
  const int length = std::snprintf(report.Text, sizeof report.Text, "Runtime error %03d at %04X:%04X.\r\n",
                                   stop.ExitCode % 1000, static_cast<unsigned>(stop.Segment),
                                   static_cast<unsigned>(stop.Offset));
  // A line cut short keeps what fits; one that could not be made is empty.
  constexpr int Most = static_cast<int>(sizeof report.Text) - 1;
  report.Length = length < 0 ? 0 : length > Most ? Most : length;
  return report;
}
