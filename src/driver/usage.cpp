/*
 * Writes the usage screen to the console and ends the program: the fixed head lines, then a line
 * for each job row with usage words, followed by its options, then the fixed tail lines. When a
 * program's face is given, the host's help text comes last. Every line goes out through
 * ShowUsageLine, which ends it with CR LF.
 */
#include "driver/usage.h"

#include <string_view>

#include "run/job_settings.h"
#include "driver/host_help.h"
#include "run/screen.h"
#include "jobs/job_table.h"
#include "stop/run_time_error.h"
#include "util/text.h"

namespace {

constexpr std::string_view HeadLines[] = {
    "",
    "             Brax 4.4 File Compressor",
    "",
    "             Syntax: KESTRUM  /Options",
    "",
    "             P - Path to files",
};

constexpr std::string_view TailLines[] = {
    "",
    "              Example: KESTRUM PC:\\MORVA\\ M K D:30",
    "",
};

constexpr std::string_view JobIndent = "             ";
constexpr std::string_view OptionIndent = "                 ";

void ShowUsageLine(std::string_view line) {
  ShowOnScreen(line);
  ShowOnScreen("\r\n");
}

// "<indent><typed> - <words>", made without asking for memory.
void ShowItem(std::string_view indent, std::string_view typed, std::string_view words) {
  Text line = MakeText(indent);
  AppendText(line, typed);
  AppendText(line, " - ");
  AppendText(line, words);
  ShowUsageLine(View(line));
}

void ShowOption(const JobOption& option) { ShowItem(OptionIndent, option.UsageTyped, option.UsageWords); }

// A job's line, then its switches and then its day count.
void ShowJob(const JobRow& job) {
  const char letter = JobLetter(job.Job);
  ShowItem(JobIndent, std::string_view(&letter, 1), job.UsageWords);
  // Two passes put a job's switches before every other option, whatever their order in Options; a
  // row holding a day count and then a switch shows the switch first.
  for (const JobOption& option : job.Options)
    if (option.Kind == OptionKind::Switch) ShowOption(option);
  for (const JobOption& option : job.Options)
    if (option.Kind != OptionKind::Switch) ShowOption(option);
}

// Lines ended by CR LF, as the screen's.
void ShowHostPart(const ProgramFace& face) {
  const std::string text = HostHelpText(face);
  std::string_view rest = text;
  while (!rest.empty()) {
    // With no newline left, find gives npos, substr takes the whole rest and rest turns empty. So
    // "a\nb" shows two lines, and a trailing newline adds no empty line.
    const size_t end = rest.find('\n');
    ShowUsageLine(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }
}

}  // namespace

void ShowUsage(const ProgramFace* hostPartOf) {
  // Plain console output: no file error can be pending this early.
  for (std::string_view line : HeadLines) ShowUsageLine(line);
  for (const JobRow& job : JobRows())
    if (!job.UsageWords.empty()) ShowJob(job);
  for (std::string_view line : TailLines) ShowUsageLine(line);
  if (hostPartOf != nullptr) ShowHostPart(*hostPartOf);
  EndProgram();
}
