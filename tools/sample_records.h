// Builders shared by the sample and benchmark data makers: records of text
// fields placed at their columns, dates relative to today, and file writing.
// They build the bytes directly, the way the BBS writes them.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

using Fields = std::vector<std::pair<int, std::string>>;

// A record of `size` zero bytes with each text at its 1-based column.
inline std::string Record(int size, const Fields& fields) {
  std::string record(static_cast<size_t>(size), '\0');
  for (const auto& [column, text] : fields) record.replace(static_cast<size_t>(column - 1), text.size(), text);
  record.resize(static_cast<size_t>(size));
  return record;
}

// The local date `days` days ago as MM-DD-YY.
inline std::string DaysAgo(int days) {
  std::time_t now = std::time(nullptr);
  std::tm local = *std::localtime(&now);
  local.tm_mday -= days;
  local.tm_hour = 12;
  std::mktime(&local);
  char text[64];
  std::snprintf(text, sizeof text, "%02d-%02d-%02d", local.tm_mon + 1, local.tm_mday, local.tm_year % 100);
  return text;
}

// Writes the bytes to path (making its directory); false when that fails.
inline bool WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}
