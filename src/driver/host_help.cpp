/*
 * Builds the text that --help adds after a program's own usage: the common "--" words and then the
 * program's own, each job from the job table with its options, the exit-code table, and a fixed
 * closing paragraph on the log and the generations. Every row goes through PutItem, which indents
 * two blanks and pads the left column to a given width so that the right column lines up. A left
 * part already as wide as the width or wider gets no padding, only the single blank before the
 * right part.
 */
#include "driver/host_help.h"

#include <string_view>

#include "driver/dash_words.h"
#include "driver/exit_codes.h"
#include "driver/front_end.h"
#include "jobs/job_table.h"
#include "run/job_settings.h"

namespace {

// "  <left padded to width> <right>"
void PutItem(std::string& text, std::string_view left, size_t width, std::string_view right) {
  text += "  ";
  text += left;
  // No padding once left reaches width: "--json" at width 11 gets 5 blanks plus the separating
  // one, so the right part starts at column 14.
  text.append(left.size() < width ? width - left.size() : 0, ' ');
  text += ' ';
  text += right;
  text += '\n';
}

void PutWords(std::string& text, std::span<const DashWordRow> rows) {
  for (const DashWordRow& row : rows) {
    // A row with no description is left out of the help.
    if (row.Says.empty()) continue;
    std::string word(row.Word);
    word += row.Value;
    PutItem(text, word, 11, row.Says);
  }
}

// "  U  pack the user file", then its options: "     D:n  keep users who
// called in the last n days (30 when not given)".
void PutJob(std::string& text, const JobRow& job) {
  const char letter = JobLetter(job.Job);
  // A job letter is one character, so a width of 1 means no padding.
  PutItem(text, std::string_view(&letter, 1), 1, job.Words);
  for (const JobOption& option : job.Options) {
    std::string typed = "   ";
    typed += option.Marker;
    std::string says(option.UsageWords);
    // A day count is shown typed as its marker and "n", and its words become Words[0], "n",
    // Words[1] followed by the default from DefaultDays.
    if (option.Kind == OptionKind::DayCount) {
      typed += 'n';
      says = std::string(option.Words[0]) + "n" + std::string(option.Words[1]) + " (" +
             std::to_string(DefaultDays) + " when not given)";
    }
    PutItem(text, typed, 7, says);
  }
}

void PutExitCodes(std::string& text) {
  for (const ExitCodeRow& row : ExitCodeRows()) {
    std::string code = std::to_string(row.Code);
    // The code is padded to 4 characters before the name: code 75 becomes "75  " and then the
    // name, the whole then padded to 23.
    code.append(code.size() < 4 ? 4 - code.size() : 0, ' ');
    code += row.Name;
    PutItem(text, code, 23, row.Meaning);
  }
}

}  // namespace

std::string HostHelpText(const ProgramFace& face) {
  std::string text = "\n";
  text += face.Name;
  text += " ";
  text += KESTRUM_VERSION;
  text += ": the \"--\" words (anywhere on the line, alike in both):\n";
  PutWords(text, CommonDashWords());
  PutWords(text, face.OwnWords);
  text += "\nJobs (the first of F, U, B, D, M the job parameter holds) and their options:\n";
  for (const JobRow& job : JobRows()) PutJob(text, job);
  text += "\nExit codes (kestrum-check ends with the code kestrum would end with):\n";
  PutExitCodes(text);
  text += "\nThe log: one line per run appended to the FILE of --log=FILE (kestrum only).\n"
          "The generations: KESTRUM.OLD in the data directory, a folder per job (U, M,\n"
          "  F, B, D), in it one folder per generation (0001, 0002, ...), made before a\n"
          "  pack's swap.\n"
          "More: man kestrum, man kestrum-check, and the README.\n";
  return text;
}
