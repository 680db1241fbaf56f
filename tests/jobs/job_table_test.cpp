// The job table, row by row, through the real programs on the sample data
// directory: each row's letter chooses its job in either case, a parameter
// with two jobs' letters chooses the one first in walk order, a job's
// options show in its JSON "options" at their start-up values, each option's
// marker turns its own value on and no other, and the walk reads no more
// option parameters than the job takes options.
#include "jobs/job_table.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "support/e2e.h"

namespace {

using Json = nlohmann::ordered_json;

class JobTableTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(e2e::WriteSampleDirectory(dir_.Path()), 0); }

  // The "jobs" entry of the document a program gives for the job parameter
  // and the parameters after it; null when the document names no job.
  Json JobOf(bool pack, const std::vector<std::string>& parameters) const {
    std::vector<std::string> args{"--json", dir_.PathParameter()};
    args.insert(args.end(), parameters.begin(), parameters.end());
    const e2e::RunResult run = pack ? e2e::RunKestrumUnforeseen(args) : e2e::RunKestrumCheck(args);
    const Json document = Json::parse(run.Output, nullptr, false);
    EXPECT_FALSE(document.is_discarded()) << run.Output;
    if (document.is_discarded() || document["jobs"].empty()) return Json();
    return document["jobs"][0];
  }

 private:
  e2e::ScratchDir dir_;
};

std::string Letter(const JobRow& row, bool lower) {
  const char letter = JobLetter(row.Job);
  return std::string(1, lower ? static_cast<char>(letter - 'A' + 'a') : letter);
}

// An option's value in "options": at its start-up value, or turned on (a
// day count given 7 days).
Json ValueOf(const JobOption& option, bool on) {
  if (option.Kind == OptionKind::DayCount) return on ? 7 : DefaultDays;
  if (option.JsonWords[0].empty()) return on;
  return std::string(option.JsonWords[on ? 1 : 0]);
}

// The parameter that turns the option on.
std::string OnParameter(const JobOption& option) {
  return std::string(option.Marker) + (option.Kind == OptionKind::DayCount ? "7" : "");
}

// {"name": value, ...} in the row's order, the option at `on` (none: -1)
// turned on; then the "--" words of the dated jobs, not given: U's and M's
// --expire-all, M's --max-messages=.
Json OptionsOf(const JobRow& row, int on) {
  Json options = Json::object();
  for (size_t i = 0; i < row.Options.size(); ++i)
    options[std::string(row.Options[i].JsonName)] = ValueOf(row.Options[i], static_cast<int>(i) == on);
  if (row.Job == JobChoice::Users || row.Job == JobChoice::Messages) options["expire_all"] = false;
  if (row.Job == JobChoice::Messages) options["max_messages"] = nullptr;
  return options;
}

TEST_F(JobTableTest, EachLetterChoosesItsJobWithItsOptionsAtTheirStartUpValues) {
  for (const JobRow& row : JobRows()) {
    for (const bool pack : {false, true}) {
      for (const bool lower : {false, true}) {
        SCOPED_TRACE(Letter(row, lower) + (pack ? " kestrum" : " kestrum-check"));
        const Json job = JobOf(pack, {Letter(row, lower)});
        ASSERT_FALSE(job.is_null());
        EXPECT_EQ(job["job"], Letter(row, false));
        EXPECT_EQ(job["options"], OptionsOf(row, -1)) << job["options"].dump();
        EXPECT_EQ(job["cutoff"].is_null(), !CountsDays(row.Job));
      }
    }
  }
}

TEST_F(JobTableTest, TwoJobLettersChooseTheJobFirstInWalkOrder) {
  for (const JobRow& first : JobRows()) {
    for (const JobRow& second : JobRows()) {
      if (&first == &second) continue;
      const JobRow& chosen = first.WalkOrder < second.WalkOrder ? first : second;
      const std::string parameter = Letter(first, false) + Letter(second, true);
      SCOPED_TRACE(parameter);
      const Json job = JobOf(false, {parameter});
      ASSERT_FALSE(job.is_null());
      EXPECT_EQ(job["job"], Letter(chosen, false));
    }
  }
}

TEST_F(JobTableTest, EachOptionTurnsOnItsOwnValueAlone) {
  for (const JobRow& row : JobRows()) {
    for (size_t i = 0; i < row.Options.size(); ++i) {
      const JobOption& option = row.Options[i];
      for (const bool pack : {false, true}) {
        SCOPED_TRACE(Letter(row, false) + " " + OnParameter(option) + (pack ? " kestrum" : " kestrum-check"));
        const Json job = JobOf(pack, {Letter(row, false), OnParameter(option)});
        ASSERT_FALSE(job.is_null());
        EXPECT_EQ(job["options"], OptionsOf(row, static_cast<int>(i))) << job["options"].dump();
      }
    }
  }
}

// The parameter after the last one the job examines holds every option's
// marker: none of them is turned on.
TEST_F(JobTableTest, TheWalkReadsAsManyOptionParametersAsTheJobTakesOptions) {
  for (const JobRow& row : JobRows()) {
    std::vector<std::string> parameters{Letter(row, false)};
    parameters.insert(parameters.end(), row.Options.size(), "X");
    std::string every;
    for (const JobRow& any : JobRows())
      for (const JobOption& option : any.Options) every += OnParameter(option);
    parameters.push_back(every);
    SCOPED_TRACE(Letter(row, false) + " with " + std::to_string(row.Options.size()) + " parameters before " + every);
    const Json job = JobOf(false, parameters);
    ASSERT_FALSE(job.is_null());
    EXPECT_EQ(job["options"], OptionsOf(row, -1)) << job["options"].dump();
  }
}

}  // namespace
