// Small fixtures shared by the test suites (header only, so the fuzz build
// can use them too): the usage screen as it must appear, a host whose date
// is fixed, and file-database records built column by column.
#pragma once

#include <string>
#include <string_view>

#include "platform/host.h"
#include "support/e2e.h"

namespace fixtures {

// The 18 lines of the usage screen, each ended by CR LF.
inline constexpr std::string_view UsageScreen =
    "\r\n"
    "             Brax 4.4 File Compressor\r\n"
    "\r\n"
    "             Syntax: KESTRUM  /Options\r\n"
    "\r\n"
    "             P - Path to files\r\n"
    "             U - Compress User File\r\n"
    "                 D:(x) - (X) Days since last call\r\n"
    "             M - Compress Message Base\r\n"
    "                 K - Kill Private\r\n"
    "                 D:(x) - (X) Days to allow\r\n"
    "             F - Compress File Database\r\n"
    "                 D - Sort by Date\r\n"
    "                 R - Reverse Sort\r\n"
    "                 K - Kill files not found\r\n"
    "\r\n"
    "              Example: KESTRUM PC:\\MORVA\\ M K D:30\r\n"
    "\r\n";

// While it lives, the host in use answers today's date with `Date` (which a
// test may change at any time); everything else goes to the host that was
// in use before, which is put back at the end.
class FixedDateHost {
 public:
  static inline HostDate Date{2026, 1, 15};

  FixedDateHost() : previous_(&ActiveHostServices()), host_(*previous_) {
    host_.Today = [](HostDate* date) { *date = Date; };
    UseHostServices(host_);
  }
  ~FixedDateHost() { UseHostServices(*previous_); }
  FixedDateHost(const FixedDateHost&) = delete;
  FixedDateHost& operator=(const FixedDateHost&) = delete;

 private:
  const HostServices* previous_;
  HostServices host_;
};

// The fields of a file-database entry, as texts placed at their columns.
struct FileEntryFields {
  std::string Status, Path, InfoA, Date, InfoB, InfoC;
};

inline std::string FileEntryRecord(const FileEntryFields& f) {
  return e2e::Record(170, {{1, f.Status}, {2, f.Path}, {82, f.InfoA}, {123, f.Date}, {134, f.InfoB}, {155, f.InfoC}});
}

// Fills the columns of an entry that belong to no field, which every write must clear.
inline std::string WithJunkInFileEntryGaps(std::string record) {
  for (size_t column : {122, 133, 154}) record.replace(column - 1, 1, 1, '#');
  record.replace(164, 6, 6, '#');
  return record;
}

}  // namespace fixtures
