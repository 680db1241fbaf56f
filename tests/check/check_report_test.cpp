// The dry run's findings: made once, each whole with its kind; the text
// report prints every one in its place (wrapped, or broken where the report
// breaks it) and the JSON's warnings are the same texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/check_json.h"
#include "check/check_report.h"
#include "stop/run_time_error.h"

namespace {

// The report with each line that goes on from the one before (further in,
// after a break) joined to it by one blank.
std::string Joined(const std::string& report) {
  // Each newline that is followed by a space becomes one blank, and the spaces after it are
  // skipped. For example, "never\n                  expire" becomes "never expire". Any other
  // newline is kept, so separate lines stay separate.
  std::string flat;
  for (size_t i = 0; i < report.size(); ++i) {
    // The bound check leaves a newline at the very end of the report as it is.
    if (report[i] == '\n' && i + 1 < report.size() && report[i + 1] == ' ') {
      flat += ' ';
      while (i + 1 < report.size() && report[i + 1] == ' ') ++i;
    } else {
      flat += report[i];
    }
  }
  return flat;
}

// One finding a case expects. Cases list these in the order DryRunFindings must return them.
struct Expected {
  FindingKind Kind;
  std::string Text;
};

// Builds a run that stopped with the given exit code. It stores in *line the source line of the
// StopWithReport call, so the expected "stopped in check_report_test.cpp, line N" text can be
// built from it.
DryRun StoppedRun(JobChoice job, int code, int* line) {
  DryRun run;
  run.Job = job;
  run.ExitCode = code;
  run.Stopped = true;
  *line = __LINE__ + 1;
  // This call must stay on the line right after the one that reads __LINE__, or the expected line
  // number is off by the distance between them.
  run.Stop = StopWithReport(code);
  return run;
}

// The first line of the run-time report for the stop, which is how the "would stop with" finding
// quotes it.
std::string StopLine(const ProgramStop& stop) { return std::string(RunTimeReportOf(stop).Line()); }

TEST(DryRunFindings, EachIsMadeOnceWithItsKindAndPrintedWhereTheReportSaysIt) {
  struct Case {
    const char* Name;
    DryRun Run;
    std::vector<Expected> Findings;
  };
  std::vector<Case> cases;

  DryRun bulletins;
  bulletins.Job = JobChoice::Bulletins;
  // A bulletins run with nothing set expects no findings; the loop then checks that the report
  // says the pack ends normally.
  cases.push_back({"AnEndWithoutAWarning", bulletins, {}});

  DryRun users;
  users.Job = JobChoice::Users;
  // One record gives the singular "1 record is"; the second test uses 12 to get "12 records are".
  users.DatedEighties = 1;
  FileChange linked;
  linked.Name = "USER44.DAT";
  linked.Before = linked.After = true;
  // The file is there before and after the pack, and its old file has 3 names; that combination
  // gives the hard-link warning.
  linked.NamesOfOldFile = 3;
  users.Files.push_back(linked);
  cases.push_back({"UsersWithAFileOfThreeNames",
                   users,
                   {{FindingKind::Warning,
                     "two-digit years: years 00-79 count as 1900-1979, so records dated 80-99 never expire: 1 record is "
                     "dated 80-99"},
                    {FindingKind::Warning,
                     "the file has 3 names (hard links): the pack gives this name a new file and the other names keep "
                     "the old one"}}});

  DryRun files;
  files.Job = JobChoice::Files;
  files.Settings.KillMissingFiles = true;
  files.Examined = 5;
  // Kept 1 plus FileNotFound 4 equals the 5 examined, so the warning reads "4 of 5". The missing
  // ones split as 3 on drive Q and 1 without a drive, which are also 4 in all.
  files.ByReason[static_cast<int>(PackReason::Kept)] = 1;
  files.ByReason[static_cast<int>(PackReason::FileNotFound)] = 4;
  files.MissingOnDrive['Q' - 'A'] = 3;
  files.MissingWithoutDrive = 1;
  cases.push_back({"MostFilesMissing",
                   files,
                   {{FindingKind::Warning, "WARNING: K would drop 4 of 5 live entries."},
                    {FindingKind::Explanation, "A wrong or missing drive mapping is the usual cause:"},
                    {FindingKind::Explanation, "drive Q: 3 entries not found; check KESTRUM_DRIVE_Q"},
                    {FindingKind::Explanation,
                     "without a drive: 1 entry not found (relative to the current directory)"}}});

  int line = 0;
  DryRun left = StoppedRun(JobChoice::Bulletins, CodeAccessDenied, &line);
  // The lower-case old44.dat is named in the finding exactly as it is spelt here.
  left.NamesBefore = {"BLTS44.DAT", "old44.dat"};
  cases.push_back({"AWorkFileLeftBehind",
                   left,
                   {{FindingKind::Outcome, "the pack would stop with: " + StopLine(left.Stop)},
                    {FindingKind::Outcome, std::string("exit code 5: ") + CodeMeaning(5)},
                    {FindingKind::Explanation, "stopped in check_report_test.cpp, line " + std::to_string(line)},
                    {FindingKind::Explanation,
                     "old44.dat is already there: a stopped run left it (kestrum-check without a job tells what to "
                     "do)"}}});

  // line is reused: StoppedRun overwrites it with this call's stop line.
  DryRun negative = StoppedRun(JobChoice::Messages, CodeBadCount, &line);
  negative.Settings.NegativeDays = -3;
  cases.push_back({"ADayCountBelowZero",
                   negative,
                   {{FindingKind::Outcome, "the pack would stop with: " + StopLine(negative.Stop)},
                    {FindingKind::Outcome, std::string("exit code 106: ") + CodeMeaning(106)},
                    {FindingKind::Explanation, "stopped in check_report_test.cpp, line " + std::to_string(line)},
                    {FindingKind::Explanation, "cause: the day count D:-3 is below 0 (a count of days is 0 or more);"},
                    {FindingKind::Explanation, "nothing is read or changed"}}});

  DryRun unknown;
  unknown.Job = JobChoice::Doors;
  unknown.ExitCode = CodeTooManyOpenFiles;
  unknown.Stopped = true;
  unknown.Stop.ExitCode = CodeTooManyOpenFiles;
  unknown.Stop.Report = true;
  cases.push_back({"AStopFromNoKnownSource",
                   unknown,
                   {{FindingKind::Outcome, "the pack would stop with: Runtime error 004 at 0000:0000."},
                    {FindingKind::Outcome, std::string("exit code 4: ") + CodeMeaning(4)},
                    {FindingKind::Explanation, "stopped in an unknown source, line 0"}}});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each finding is checked three ways. It must match the expected kind and text. It must equal
    // the JSON warning at the same index. It must appear whole in the text report once broken
    // lines are joined back.
    const std::vector<Finding> findings = DryRunFindings(c.Run);
    ASSERT_EQ(findings.size(), c.Findings.size());
    const std::string report = DryRunReport(c.Run, false);
    const std::vector<std::string> warnings = ReportWarnings(c.Run);
    ASSERT_EQ(warnings.size(), findings.size());
    for (size_t i = 0; i < findings.size(); ++i) {
      EXPECT_EQ(findings[i].Kind, c.Findings[i].Kind) << findings[i].Text;
      EXPECT_EQ(findings[i].Text, c.Findings[i].Text);
      EXPECT_EQ(warnings[i], findings[i].Text);
      EXPECT_NE(Joined(report).find(findings[i].Text), std::string::npos) << findings[i].Text << "\n" << report;
    }
    if (c.Findings.empty()) {
      EXPECT_NE(report.find("  the pack would end normally (exit code 0)\n"), std::string::npos) << report;
    }
  }
}

// Where the report breaks a finding itself, and how far in it goes on.
TEST(DryRunFindings, TheReportBreaksALongFindingWhereItAlwaysHas) {
  DryRun users;
  users.Job = JobChoice::Users;
  // Twelve records make the finding long enough to be broken after "never". The rest goes on
  // further in, as Joined expects.
  users.DatedEighties = 12;
  EXPECT_NE(DryRunReport(users, false)
                .find("\n  two-digit years: years 00-79 count as 1900-1979, so records dated 80-99 never\n"
                      "                  expire: 12 records are dated 80-99\n"),
            std::string::npos)
      << DryRunReport(users, false);

  int line = 0;
  DryRun left = StoppedRun(JobChoice::Users, CodeAccessDenied, &line);
  left.NamesBefore = {"OLD44.DAT"};
  // A stopped run's work-file finding goes on at the same two-space indent; Joined still rejoins
  // it, since the next line starts with a space.
  EXPECT_NE(DryRunReport(left, false)
                .find("\n  OLD44.DAT is already there: a stopped run left it (kestrum-check\n"
                      "  without a job tells what to do)\n"),
            std::string::npos)
      << DryRunReport(left, false);

  DryRun files;
  files.Job = JobChoice::Files;
  FileChange linked;
  linked.Name = "FILES44.DAT";
  linked.Before = linked.After = true;
  linked.NamesOfOldFile = 2;
  files.Files.push_back(linked);
  // A file's own finding sits four spaces in, and its continuation sits six spaces in.
  EXPECT_NE(DryRunReport(files, false)
                .find("\n    the file has 2 names (hard links): the pack gives this name a new file and\n"
                      "      the other names keep the old one\n"),
            std::string::npos)
      << DryRunReport(files, false);
}

}  // namespace
