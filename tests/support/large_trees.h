// Data directories at the largest record counts (32767), built without the
// code under test, for the tests that need more bytes than the dry run keeps
// in memory: far more than its few megabytes of blocks, as the real board's
// largest files are.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/e2e.h"

namespace large_trees {

constexpr int MostRecords = 32767;

// USER44.DAT: every user; one in ten deleted, one in seven last called long
// ago, each with a last-read number that the message pack moves.
inline std::string Users() {
  std::string bytes = e2e::CountRecord(255, std::to_string(MostRecords));
  bytes.reserve(static_cast<size_t>(MostRecords + 1) * 255);
  for (int i = 1; i <= MostRecords; ++i)
    bytes += e2e::Record(255, {{1, "USER " + std::to_string(i)},
                               {21, "SECRET"},
                               {122, i % 10 == 0 ? "D" : ""},
                               {123, e2e::DateFromToday(i % 7 == 0 ? -400 : -(i % 25))},
                               {139, std::to_string(i)}});
  return bytes;
}

// HEADER44.DAT and MSG44.DAT: every message, with texts of textBytes bytes;
// some deleted, some old, some private and flagged.
inline void Messages(int textBytes, std::string* headers, std::string* texts) {
  *headers = e2e::CountRecord(140, std::to_string(MostRecords));
  headers->reserve(static_cast<size_t>(MostRecords + 1) * 140);
  texts->clear();
  texts->reserve(static_cast<size_t>(MostRecords) * static_cast<size_t>(textBytes));
  std::string block(static_cast<size_t>(textBytes), ' ');
  for (int i = 1; i <= MostRecords; ++i) {
    for (size_t k = 0; k < block.size(); ++k) block[k] = static_cast<char>('A' + (i + k) % 26);
    const std::string start = std::to_string(texts->size());
    *texts += block;
    *headers += e2e::Record(140, {{1, i % 9 == 0 ? "D" : (i % 11 == 0 ? "P" : "")},
                                  {2, i % 2 == 0 ? "Y" : "N"},
                                  {3, "SENDER " + std::to_string(i % 300)},
                                  {23, "ALL"},
                                  {43, "SUBJECT " + std::to_string(i)},
                                  {83, start},
                                  {98, std::to_string(texts->size())},
                                  {113, e2e::DateFromToday(i % 13 == 0 ? -90 : -(i % 20))},
                                  {123, "1"}});
  }
}

// A message base and its users in directory.
inline void WriteMessageBase(const std::filesystem::path& directory, int textBytes) {
  std::string headers, texts;
  Messages(textBytes, &headers, &texts);
  e2e::WriteFile(directory / "HEADER44.DAT", headers);
  e2e::WriteFile(directory / "MSG44.DAT", texts);
  e2e::WriteFile(directory / "USER44.DAT", Users());
}

// FILES44.DAT: every entry, names in descending order, dates of a few days.
inline std::string FileDatabase() {
  std::string bytes = e2e::CountRecord(170, std::to_string(MostRecords));
  bytes.reserve(static_cast<size_t>(MostRecords + 1) * 170);
  for (int i = 1; i <= MostRecords; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "C:\\FILES\\F%05d.ZIP", MostRecords + 1 - i);
    bytes += e2e::Record(170, {{1, i % 17 == 0 ? "D" : ""},
                               {2, name},
                               {82, "A FILE OF THE LIBRARY"},
                               {123, e2e::DateFromToday(-(i % 30))},
                               {134, "UPLOADER"}});
  }
  return bytes;
}

}  // namespace large_trees
