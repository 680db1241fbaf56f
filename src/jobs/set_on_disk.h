// The small steps on a job's set of files that the looks before making
// (jobs/looks_before_making.h), the swap (jobs/swap.h) and the heal
// (jobs/heal.h) share: what is at a name of the data directory, the record
// of a run written and removed, and a screen line built in a fixed buffer.
// Each failing step stops the run with its code, as every step of theirs.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/host.h"
#include "records/record_file.h"
#include "records/run_record.h"

// A screen line built in a fixed buffer.
struct Line {
  char Chars[200];
  int Length = 0;
  Line& operator<<(std::string_view text) {
    for (char c : text)
      if (Length < static_cast<int>(sizeof Chars)) Chars[Length++] = c;
    return *this;
  }
  std::string_view View() const { return std::string_view(Chars, static_cast<size_t>(Length)); }
};

// A name held in a zero-ended buffer (the record's names).
std::string_view NameOf(const char* name);

// Stops the run with the pending file error, if any.
void Check();

// The record of a run written (with the access of model, the set's first
// old file, open) and flushed with the directory; removed, the removal
// flushed.
void WriteRecord(const RunRecord& record, const DataFile& model);
void RemoveRecord();
void FlushTheDirectory();

// The data directory as the host lists it.
std::string_view DataDirectory();

// 0 when the name holds a file, a missing code when nothing, else the look's code.
int16_t LookAtName(std::string_view name);

// The identity of the file at name; false when nothing is there. A look
// that can tell neither stops the run with its code.
bool IdentityAt(std::string_view name, HostFileIdentity& identity);
