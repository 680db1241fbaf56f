// Every catalogued file with a count, in every form a count may take: the
// dry run's count and size of the file equal what the real pack reads and
// writes (real binaries, the sample data directory).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "records/catalogue.h"
#include "support/e2e.h"

namespace {

// One side of a line of "Files the pack changes".
struct Side {
  bool There = false;
  long Records = -1;  // -1: no count told
  long Bytes = -1;
};

struct FileLine {
  bool Found = false;
  Side Before, After;
};

Side SideOf(const std::string& text) {
  Side side;
  static const std::regex Counted(R"((?:(\d+) records?, )?(\d+) bytes?)");
  std::smatch match;
  if (!std::regex_match(text, match, Counted)) return side;
  side.There = true;
  if (match[1].matched) side.Records = std::stol(match[1].str());
  side.Bytes = std::stol(match[2].str());
  return side;
}

FileLine FileLineOf(const std::string& report, const std::string& name) {
  FileLine line;
  const std::regex pattern("\n  " + name + R"( +(.*) -> (.*)\n)");
  std::smatch match;
  if (!std::regex_search(report, match, pattern)) return line;
  line.Found = true;
  line.Before = SideOf(match[1].str());
  line.After = SideOf(match[2].str());
  return line;
}

long NumberAfter(const std::string& report, const std::string& words) {
  const size_t at = report.find(words);
  return at == std::string::npos ? -1 : std::stol(report.substr(at + words.size()));
}

// The count a pack wrote: decimal digits in the first width bytes.
long WrittenCount(const std::string& bytes, int width) {
  std::string digits;
  for (size_t i = 0; i < bytes.size() && i < static_cast<size_t>(width); ++i)
    if (bytes[i] != '\0') digits += bytes[i];
  return std::stol(digits);
}

// The count forms for a count of value n in a field of width columns, and
// the number each stands for.
struct CountForm {
  std::string Text;
  long Value;
};

std::vector<CountForm> FormsOf(long n, int width) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "$%lX", n);
  std::string padded = std::to_string(n);
  padded.insert(0, static_cast<size_t>(width) - padded.size(), '0');
  return {{std::to_string(n), n}, {"+" + std::to_string(n), n}, {hex, n}, {padded, n}, {"-0", 0}};
}

std::string WithCount(const std::string& file, int width, const std::string& text) {
  std::string bytes = file;
  for (int i = 0; i < width; ++i) bytes[static_cast<size_t>(i)] = i < static_cast<int>(text.size()) ? text[i] : '\0';
  return bytes;
}

std::string JobParameter(const CatalogueRow& row) { return std::string(1, row.Job); }

class CatalogueCounts : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(e2e::WriteSampleDirectory(dir_.Path()), 0); }
  std::string Read(std::string_view name) { return e2e::ReadFile(dir_ / std::string(name)); }
  e2e::ScratchDir dir_;
};

// The file the job packs, and its work file (the pack reads the count there
// after the move): the dry run's count before is the count the job decides
// records by, and its count and size after are what the pack writes.
void ExpectPackedFileTold(const CatalogueRow& row, const CountForm& form,
                          const std::string& original, const e2e::ScratchDir& dir) {
  const CatalogueRow& data = *RowOf(row.Job, FileRole::Data);
  const std::string name(data.Name);
  const std::string bytes = WithCount(original, data.CountWidth, form.Text);
  e2e::WriteFile(dir / name, bytes);
  EXPECT_EQ(CountIn(row, bytes.substr(0, static_cast<size_t>(row.CountWidth))), form.Value);
  const e2e::RunResult check = e2e::RunKestrumCheck({dir.PathParameter(), JobParameter(row), "--list"});
  ASSERT_EQ(check.ExitCode, 0) << check.Output;
  const FileLine line = FileLineOf(check.Output, name);
  ASSERT_TRUE(line.Found) << check.Output;
  EXPECT_EQ(line.Before.Records, form.Value) << check.Output;
  EXPECT_EQ(line.Before.Bytes, static_cast<long>(bytes.size()));
  EXPECT_EQ(NumberAfter(check.Output, "Records: "), form.Value) << "the records the job decided\n" << check.Output;

  ASSERT_EQ(e2e::RunKestrum({dir.PathParameter(), JobParameter(row)}).ExitCode, 0);
  const std::string packed = e2e::ReadFile(dir / name);
  EXPECT_EQ(line.After.Records, WrittenCount(packed, data.CountWidth)) << check.Output;
  EXPECT_EQ(line.After.Bytes, static_cast<long>(packed.size())) << check.Output;
}

TEST_F(CatalogueCounts, TheDryRunCountsAndSizesEveryCountedFileAsThePackReadsAndWritesIt) {
  std::map<std::string, std::string> original;
  for (const CatalogueRow& row : CatalogueRows())
    if (row.Role == FileRole::Data) original[std::string(row.Name)] = Read(row.Name);
  for (const CatalogueRow& row : CatalogueRows()) {
    if (row.CountWidth == 0) continue;
    const CatalogueRow& data = *RowOf(row.Job, FileRole::Data);
    const long sampleCount = WrittenCount(original[std::string(data.Name)], data.CountWidth);
    for (const CountForm& form : FormsOf(sampleCount, row.CountWidth)) {
      SCOPED_TRACE(std::string(1, row.Job) + " " + std::string(row.Name) + " count \"" + form.Text + "\"");
      e2e::ScratchDir dir;
      ASSERT_EQ(e2e::WriteSampleDirectory(dir.Path()), 0);
      switch (row.Role) {
        case FileRole::Data:
        case FileRole::Work:
          ExpectPackedFileTold(row, form, original[std::string(data.Name)], dir);
          break;
        case FileRole::Users: {
          // Written anew and swapped in with the message base: the same
          // count and size before and after, and the users whose last-read
          // number moves are those the pack rewrites with a new one.
          const std::string name(row.Name);
          const std::string users = WithCount(e2e::ReadFile(dir / name), row.CountWidth, form.Text);
          e2e::WriteFile(dir / name, users);
          const e2e::RunResult check = e2e::RunKestrumCheck({dir.PathParameter(), "M"});
          ASSERT_EQ(check.ExitCode, 0) << check.Output;
          ASSERT_EQ(e2e::RunKestrum({dir.PathParameter(), "M"}).ExitCode, 0);
          const std::string rewritten = e2e::ReadFile(dir / name);
          // A count of 0 names no user to rewrite: the new file holds the
          // same bytes.
          const FileLine line = FileLineOf(check.Output, name);
          EXPECT_TRUE(line.Found) << check.Output;
          EXPECT_EQ(form.Value > 0, rewritten != users);
          if (line.Found) {
            EXPECT_EQ(line.Before.Records, form.Value) << check.Output;
            EXPECT_EQ(line.After.Records, form.Value) << check.Output;
            EXPECT_EQ(line.Before.Bytes, static_cast<long>(users.size()));
            EXPECT_EQ(line.After.Bytes, static_cast<long>(rewritten.size()));
          }
          long moved = 0;
          for (size_t at = static_cast<size_t>(row.RecordSize); at + row.RecordSize <= users.size(); at += row.RecordSize)
            if (users.compare(at + 138, 5, rewritten, at + 138, 5) != 0) ++moved;
          EXPECT_EQ(NumberAfter(check.Output, "would move for "), moved) << check.Output;
          if (form.Value > 0) {
            EXPECT_GT(moved, 0) << "the sample's users should move";
          }
          break;
        }
        default: {
          // A file a stopped run left, which the pack empties and takes
          // over: told with the count the pack reads from the same bytes in
          // the data file's place (the case above shows that count).
          const std::string name(row.Name);
          const std::string bytes = WithCount(original[std::string(data.Name)], row.CountWidth, form.Text);
          e2e::WriteFile(dir / name, bytes);
          const e2e::RunResult check = e2e::RunKestrumCheck({dir.PathParameter(), JobParameter(row)});
          ASSERT_EQ(check.ExitCode, 0) << check.Output;
          const FileLine line = FileLineOf(check.Output, name);
          ASSERT_TRUE(line.Found) << check.Output;
          EXPECT_EQ(line.Before.Records, form.Value) << check.Output;
          EXPECT_EQ(line.Before.Bytes, static_cast<long>(bytes.size()));
          EXPECT_FALSE(line.After.There) << check.Output;
          ASSERT_EQ(e2e::RunKestrum({dir.PathParameter(), JobParameter(row)}).ExitCode, 0);
          EXPECT_FALSE(std::filesystem::exists(dir / name));
          break;
        }
      }
    }
  }
}

}  // namespace
