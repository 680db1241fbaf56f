/*
 * Turns one dry run into the text report that kestrum-check prints, and into a flat list of
 * findings. The pack's decisions reach it through the callbacks that DecisionCollector hands out.
 * Each callback tallies a record in the DryRun by reason and keeps a label for the first few
 * dropped ones. DryRunReport, HealDryRunReport and the undo branch then print parts in a fixed
 * order, each part reading only the DryRun, and every text line goes through Line, which wraps at
 * 80 columns. The findings come from small builders that both the printed parts and DryRunFindings
 * call, so the report and the list agree.
 */
#include "check/check_report.h"

#include <cstdio>
#include <optional>
#include <string_view>

#include "driver/json_report.h"
#include "swap/space.h"
#include "platform/dos/dos_names.h"
#include "platform/host.h"
#include "records/catalogue.h"
#include "records/record_file.h"
#include "records/run_record.h"
#include "util/dates.h"
#include "util/text.h"

namespace {

// Decided keeps labels for at most this many records of each reason unless every one is kept; with
// 7 dropped for one reason, 5 get a label and 2 are only counted.
constexpr size_t NamedPerReason = 5;  // dropped records named per reason without --list
// The report's width: Line breaks any longer line.
constexpr size_t Width = 80;
constexpr size_t Indent = 2;      // a part's lines under its heading
constexpr size_t KeyColumn = 18;  // where the values of the report's first part start

// The context the callbacks get back as void*: the run they tally into, and whether every dropped
// record gets a label.
struct Collector {
  DryRun* Run;
  bool KeepAll;
};

// ReasonNames is indexed by the reason's value, so its rows follow the order of PackReason.
const char* ReasonWords(PackReason reason) { return ReasonNames[static_cast<int>(reason)].Words; }

// Looks at index 6, the first year digit of an MM-DD-YY text such as 03-14-87; a text shorter than
// 8 bytes is never counted.
bool DatedEighties(std::string_view date) { return date.size() >= 8 && (date[6] == '8' || date[6] == '9'); }

// Every decision lands here. The counts go up for kept and dropped records alike, while drive
// tallies and labels are only for dropped ones; LastNumber ends as the number of the last record
// decided.
void Decided(Collector& collector, int32_t number, PackReason reason, std::string label, char drive) {
  DryRun& run = *collector.Run;
  ++run.Examined;
  ++run.ByReason[static_cast<int>(reason)];
  run.LastNumber = number;
  if (reason == PackReason::Kept) return;
  // drive is 0 or an upper-case letter from DriveOf, so the index runs from 0 to 25.
  if (reason == PackReason::FileNotFound) {
    if (drive != 0)
      ++run.MissingOnDrive[drive - 'A'];
    else
      ++run.MissingWithoutDrive;
  }
  // ByReason was raised just above, so this drops the sixth and later records of a reason: the
  // fifth makes the count 5, which is not above 5, and is kept.
  if (!collector.KeepAll && static_cast<size_t>(run.ByReason[static_cast<int>(reason)]) > NamedPerReason) return;
  run.Dropped.push_back(DroppedRecord{number, reason, std::move(label), drive});
}

// The 80-99 tally comes before the kept test, so kept and dropped users alike count toward the
// two-digit year warning.
void UserDecided(void* context, int32_t number, PackReason reason, const UserImage& user) {
  auto& collector = *static_cast<Collector*>(context);
  if (DatedEighties(View(user.LastCallDate))) ++collector.Run->DatedEighties;
  if (reason == PackReason::Kept) return Decided(collector, number, reason, {}, 0);
  // The label is a field unpacked from the user's image, then the last call date, or "(none)" when
  // that date is empty.
  std::string label(View(UnpackField(user.Image, 1, 20)));
  label += ", last call ";
  label += View(user.LastCallDate).empty() ? std::string_view("(none)") : View(user.LastCallDate);
  Decided(collector, number, reason, std::move(label), 0);
}

void MessageDecided(void* context, int32_t number, PackReason reason, const MessageHeader& header) {
  auto& collector = *static_cast<Collector*>(context);
  if (DatedEighties(View(header.MessageDate))) ++collector.Run->DatedEighties;
  if (reason == PackReason::Kept) return Decided(collector, number, reason, {}, 0);
  std::string label = "dated ";
  label += View(header.MessageDate).empty() ? std::string_view("(none)") : View(header.MessageDate);
  label += ", from ";
  label += View(header.InfoA);
  Decided(collector, number, reason, std::move(label), 0);
}

// Takes a drive only from a path like "c:\x" or "C:x", folded to upper case; a path without a
// colon in second place, or with a non-letter before it, gives 0.
char DriveOf(std::string_view path) {
  if (path.size() < 2 || path[1] != ':') return 0;
  const char letter = path[0];
  if (letter >= 'a' && letter <= 'z') return static_cast<char>(letter - 'a' + 'A');
  return letter >= 'A' && letter <= 'Z' ? letter : 0;
}

// An empty path is labelled "(no path)"; its drive is 0, so it counts as missing without a drive.
void EntryDecided(void* context, int32_t number, PackReason reason, std::string_view path) {
  auto& collector = *static_cast<Collector*>(context);
  if (reason == PackReason::Kept) return Decided(collector, number, reason, {}, 0);
  Decided(collector, number, reason, path.empty() ? std::string("(no path)") : std::string(path), DriveOf(path));
}

// A kept entry carries no label; a dropped one is labelled by its first text.
void ListEntryDecided(void* context, int32_t number, PackReason reason, const Text& firstText) {
  auto& collector = *static_cast<Collector*>(context);
  Decided(collector, number, reason, reason == PackReason::Kept ? std::string() : std::string(View(firstText)), 0);
}

// --- Text. ---

// Printable bytes of a record's text: others shown as "?".
std::string Printable(std::string_view text) {
  std::string shown;
  // Bytes 32 to 126 pass. A control byte, 127 or any byte above it (negative as a char) becomes
  // "?", so each byte takes one column.
  for (char c : text) shown += (c >= 32 && c < 127) ? c : '?';
  return shown;
}

// A line of the report; a longer one goes on at word boundaries on lines
// indented two more than its own, and a word longer than a line is cut.
void Line(std::string& out, const std::string& text) {
  // The indent is the count of leading blanks; an all-blank text counts as 0.
  const size_t indent = text.find_first_not_of(' ') == std::string::npos ? 0 : text.find_first_not_of(' ');
  std::string rest = text;
  while (rest.size() > Width) {
    size_t cut = rest.rfind(' ', Width);
    // A blank at or before indent + 2 is not used. The next line starts with indent + 2 blanks, so
    // cutting there would not shorten the rest and the loop would never end; without a usable
    // blank the text is cut hard at 80.
    const bool atBlank = cut != std::string::npos && cut > indent + 2;
    if (!atBlank) cut = Width;
    out += rest.substr(0, cut);
    out += '\n';
    // Example: a 100-byte line with indent 2 whose last blank before column 80 is at 74 gives 74
    // bytes. The next line is 4 blanks and the 25 bytes after that blank, 29 in all, which fits.
    rest = std::string(indent + 2, ' ') + rest.substr(atBlank ? cut + 1 : cut);
  }
  out += rest;
  out += '\n';
}

std::string Number(int64_t n) { return std::to_string(n); }

std::string Plural(int64_t n, const char* one, const char* many) { return Number(n) + " " + (n == 1 ? one : many); }

std::string Padded(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// A finding on the report's lines, indent blanks in (and two more for each
// step of its depth); after its break it goes on at goOnAt.
void Print(std::string& out, const Finding& finding, size_t indent, size_t goOnAt) {
  // Depth adds two blanks per step. The part after a break is set at goOnAt alone, without the
  // depth.
  const std::string in(indent + 2 * static_cast<size_t>(finding.Depth), ' ');
  // Break 0 means no break. Otherwise Break is the index of the blank that joins the two parts,
  // and that blank is printed on neither line.
  if (finding.Break == 0) return Line(out, in + finding.Text);
  Line(out, in + finding.Text.substr(0, finding.Break));
  Line(out, std::string(goOnAt, ' ') + finding.Text.substr(finding.Break + 1));
}

void Print(std::string& out, const std::vector<Finding>& findings, size_t indent, size_t goOnAt) {
  for (const Finding& finding : findings) Print(out, finding, indent, goOnAt);
}

// The text up to here and then the rest, on a line of its own in the report.
Finding Broken(FindingKind kind, const std::string& text, const std::string& rest) {
  // The break is set at text.size(), the index of the blank joined in, so Print splits the text
  // back exactly between text and rest.
  return Finding{kind, text + " " + rest, 0, text.size()};
}

// The earliest date text the job keeps (MM-DD-YY), as the run's result
// holds it by the pack's own rule; none when every dated record is before it.
std::optional<std::string> FirstDateKeptText(const DryRun& run) {
  // None is set when every dated record falls before the cutoff. The text is then absent, and
  // DatingFindings warns instead.
  const CutoffDate& cutoff = run.Result.Cutoff;
  if (cutoff.None) return std::nullopt;
  char text[16];
  // Each part takes two digits: month 3, day 7, year 26 gives 03-07-26.
  std::snprintf(text, sizeof text, "%02d-%02d-%02d", cutoff.Month, cutoff.Day, cutoff.Year);
  return std::string(text);
}

// U, M with a day count the pack takes: the records dated.
bool DatesRecords(const DryRun& run) {
  // A negative day count stops the pack before it reads a file, so the dating findings are only
  // for a day count of 0 or more.
  return (run.Job == JobChoice::Users || run.Job == JobChoice::Messages) && run.Settings.NegativeDays == 0;
}

// Each option of the job in the words of its row, in the row's order.
std::string OptionWords(const DryRun& run) {
  // A job with no row (the usage screen), or a row without options, is told so in words.
  const JobRow* row = RowOfJob(run.Job);
  if (row == nullptr || row->Options.empty()) return "none (the job takes no options)";
  std::string words;
  for (const JobOption& option : row->Options) {
    // A day-count option is written around the days kept, with Words[0] before and Words[1] after.
    // Any other option is a flag reached through a member pointer: Words[1] when it is set,
    // Words[0] when not.
    if (option.Kind == OptionKind::DayCount)
      words += std::string(option.Words[0]) + Number(DaysKept(run.Settings)) + std::string(option.Words[1]);
    else
      words += option.Words[run.Settings.*option.Flag ? 1 : 0];
  }
  // Settings from "--" words follow the job's own options, each after a semicolon.
  if (run.Settings.MaxMessages > 0)
    words += "; keep the newest " + Number(run.Settings.MaxMessages) + " messages at most (--max-messages)";
  if (run.Settings.ExpireAll) words += "; --expire-all: pack even where every dated record would expire";
  return words;
}

// What the options' walk dropped or never read, each in a warning: "D:9O
// read as 9 days", "D90 sets nothing", "D:60 not read: M reads two options".
std::vector<Finding> OptionTextFindings(const DryRun& run) {
  // Counted covers 0 to 3 options; a row with more is written with its number.
  static const char* const Counted[] = {"no options", "one option", "two options", "three options"};
  std::vector<Finding> found;
  const JobRow* row = RowOfJob(run.Job);
  for (const OptionText& told : run.OptionTexts) {
    const std::string text = Printable(told.Text);
    switch (told.Fate) {
      // A text read whole needs no warning.
      case OptionTextFate::ReadWhole: break;
      case OptionTextFate::SetNothing: found.push_back({FindingKind::Warning, text + " sets nothing"}); break;
      case OptionTextFate::NotRead: {
        const size_t reads = row != nullptr ? row->Options.size() : 0;
        found.push_back({FindingKind::Warning, text + " not read: " + JobLetter(run.Job) + " reads " +
                                                   (reads < std::size(Counted) ? Counted[reads] : Number(reads) + " options")});
        break;
      }
      case OptionTextFate::ReadInPart: {
        std::string as;
        // Each switch letter the text set, then its day count, joined with " and ": switches "K"
        // with 30 days read "K and 30 days".
        for (const char* marker = told.Switches; *marker != '\0'; ++marker) {
          as += as.empty() ? "" : " and ";
          as += *marker;
        }
        if (told.DaysSet) {
          as += as.empty() ? "" : " and ";
          as += Plural(told.Days, "day", "days");
        }
        found.push_back({FindingKind::Warning, text + " read as " + as});
        break;
      }
    }
  }
  return found;
}

// A stop without a source file is named as unknown, so no null pointer goes into the string.
std::string SourceName(const ProgramStop& stop) { return stop.Source != nullptr ? stop.Source : "an unknown source"; }

// The name of the file the job packs.
std::string JobFileName(JobChoice job) { return std::string(FileNameOf(JobLetter(job), FileRole::Data)); }

// The record size of a file the job names (1 for a stream of bytes); for
// any other, that of the file the job packs.
int RecordSizeIn(JobChoice job, const std::string& path) {
  // The name after the last slash or backslash is looked up in the job's catalogue. A name not
  // found there falls back to the record size of the job's data file.
  const size_t cut = path.find_last_of("\\/");
  const CatalogueRow* row = RowNamed(JobLetter(job), path.substr(cut == std::string::npos ? 0 : cut + 1));
  return row != nullptr ? row->RecordSize : RecordSizeOf(JobLetter(job), FileRole::Data);
}

// The record whose date stopped the run: the one read last (U reads every
// user before it moves the file, so no decision has been told yet then).
int32_t DatedRecord(const DryRun& run) {
  // A dated user number from the result wins. Otherwise the last read of the data file names the
  // record by its position: a read at byte 1280 of 128-byte records is record 10. Without such a
  // read, it is the record after the one decided last.
  if (run.Result.DatedUser > 0) return run.Result.DatedUser;
  const OverlayCall& read = run.LastTransfer;
  const int size = RecordSizeOf(JobLetter(run.Job), FileRole::Data);
  if (read.Made && read.Operation == "read" && size > 1) return static_cast<int32_t>(read.Position / size);
  return run.LastNumber + 1;
}

// U, M: a cutoff that expires every dated record, and the years that never
// expire.
std::vector<Finding> DatingFindings(const DryRun& run) {
  std::vector<Finding> found;
  if (!DatesRecords(run)) return found;
  if (!FirstDateKeptText(run))
    found.push_back({FindingKind::Warning, "cutoff:         after 12-31-99: every dated record is expired"});
  // The two-digit year warning comes with every U or M run that dates records, carrying the 80-99
  // tally from the callbacks.
  found.push_back(Broken(FindingKind::Warning,
                         "two-digit years: years 00-79 count as 1900-1979, so records dated 80-99 never",
                         "expire: " + Plural(run.DatedEighties, "record is", "records are") + " dated 80-99"));
  return found;
}

// A file the pack puts a new file in place of while other names hold the old.
std::optional<Finding> SharedFileFinding(const FileChange& change) {
  // One name, or none, gives no finding; with two or more, the swap leaves the other names on the
  // old content.
  if (change.NamesOfOldFile <= 1) return std::nullopt;
  return Finding{FindingKind::Warning, "the file has " + Number(static_cast<int64_t>(change.NamesOfOldFile)) +
                                           " names (hard links): the pack gives this name a new file and the other "
                                           "names keep the old one"};
}

// F with K: more than half of the live entries would go; the drives they
// name, the usual cause.
std::vector<Finding> DriveFindings(const DryRun& run) {
  std::vector<Finding> found;
  const int32_t missing = run.ByReason[static_cast<int>(PackReason::FileNotFound)];
  // Live entries are the ones examined, less the deleted ones.
  const int32_t live = run.Examined - run.ByReason[static_cast<int>(PackReason::Deleted)];
  // The warning is only for F with K, and only when more than half of the live entries are
  // missing: with 10 live, 6 missing warns (12 > 10), and 5 does not (10 is not above 10).
  if (run.Job != JobChoice::Files || !run.Settings.KillMissingFiles || missing <= 0 || 2 * missing <= live) return found;
  found.push_back({FindingKind::Warning, "WARNING: K would drop " + Number(missing) + " of " + Number(live) +
                                             " live entries."});
  found.push_back({FindingKind::Explanation, "A wrong or missing drive mapping is the usual cause:"});
  // One line at depth 1 for each drive letter with a missing entry, from A to Z, each naming the
  // variable that maps that drive.
  for (int d = 0; d < 26; ++d) {
    if (run.MissingOnDrive[d] == 0) continue;
    const char letter = static_cast<char>('A' + d);
    found.push_back({FindingKind::Explanation,
                     std::string("drive ") + letter + ": " + Plural(run.MissingOnDrive[d], "entry", "entries") +
                         " not found; check " + DriveVariable(letter),
                     1});
  }
  if (run.MissingWithoutDrive > 0)
    found.push_back({FindingKind::Explanation,
                     "without a drive: " + Plural(run.MissingWithoutDrive, "entry", "entries") +
                         " not found (relative to the current directory)",
                     1});
  return found;
}

// A run ends normally only when it did not stop and its exit code is 0.
bool EndsNormally(const DryRun& run) { return !run.Stopped && run.ExitCode == 0; }

// How the pack would stop, where and why.
std::vector<Finding> StopFindings(const DryRun& run) {
  std::vector<Finding> found;
  // The stop line and the meaning of the exit code always open the findings; the lines after them
  // add what is known of where and why.
  const std::string shown(RunTimeReportOf(run.Stop).Line());
  found.push_back({FindingKind::Outcome, "the pack would stop with: " + shown});
  found.push_back({FindingKind::Outcome, "exit code " + Number(run.ExitCode) + ": " + CodeMeaning(run.ExitCode)});
  if (run.Result.WhyLine[0] != '\0')
    found.push_back({FindingKind::Explanation, "the pack would say: " + Printable(run.Result.WhyLine)});
  found.push_back({FindingKind::Explanation, "stopped in " + SourceName(run.Stop) + ", line " + Number(run.Stop.Line)});
  const OverlayCall& failed = run.FirstFailure;
  if (failed.Made) {
    // Only the name after the last slash or backslash is shown. A read or a write adds its byte
    // count and position, plus a record number when the file's records are longer than one byte.
    const size_t cut = failed.Path.find_last_of("\\/");
    const std::string name = failed.Path.substr(cut == std::string::npos ? 0 : cut + 1);
    std::string call = "the call that failed first: " + failed.Operation + " of " + Printable(name);
    if (failed.Operation == "read" || failed.Operation == "write") {
      call += ", " + Number(failed.Count) + " bytes at " + Number(failed.Position);
      const int size = RecordSizeIn(run.Job, failed.Path);
      if (size > 1) call += " (record " + Number(failed.Position / size) + ")";
    }
    found.push_back({FindingKind::Explanation, call + ", code " + Number(failed.Code)});
  }
  // These branches exclude each other and are tried in order: a negative day count, then the entry
  // whose file F K looked for, then a bad count, a month out of range, or a stop without a failed
  // call.
  if (run.Settings.NegativeDays != 0) {
    found.push_back({FindingKind::Explanation,
                     "cause: the day count D:" + Number(run.Settings.NegativeDays) + " is below 0 (a count of days is 0 or more);"});
    found.push_back({FindingKind::Explanation, "nothing is read or changed"});
  } else if (run.Result.RecordDeciding > 0) {
    // F K stopped on an entry's file, outside the data directory.
    found.push_back({FindingKind::Explanation, "file: " + JobFileName(run.Job) + ", record " +
                                                   Number(run.Result.RecordDeciding) +
                                                   " (the entry whose file was looked for)"});
  } else if (run.ExitCode == CodeMonthOutOfRange || run.ExitCode == CodeBadCount || !failed.Made) {
    // Record 0 is the count itself. A month out of range points at the record from DatedRecord,
    // and any other stop without a failed call names the last record decided, if there was one.
    if (run.ExitCode == CodeBadCount)
      found.push_back({FindingKind::Explanation, "file: " + JobFileName(run.Job) + ", record 0 (the count)"});
    else if (run.ExitCode == CodeMonthOutOfRange)
      found.push_back({FindingKind::Explanation, "file: " + JobFileName(run.Job) + ", record " +
                                                     Number(DatedRecord(run)) +
                                                     " (its date is read before anything else is decided)"});
    else if (run.LastNumber > 0)
      found.push_back({FindingKind::Explanation, "file: " + JobFileName(run.Job) + ", record " +
                                                     Number(run.LastNumber) + " (the record decided last)"});
  }
  // On access denied, a name among NamesBefore that matches the job's work file, in any case, is
  // told as a leftover of a stopped run.
  const CatalogueRow* work = RowOf(JobLetter(run.Job), FileRole::Work);
  if (run.ExitCode == CodeAccessDenied && work != nullptr) {
    for (const std::string& name : run.NamesBefore) {
      if (!SameUpperCase(name, work->Name)) continue;
      found.push_back(Broken(FindingKind::Explanation,
                             Printable(name) + " is already there: a stopped run left it (kestrum-check",
                             "without a job tells what to do)"));
    }
  }
  return found;
}

// --- The report's parts, in the order they are printed. ---

// The job, its options in words, the data directory, today and the cutoff.
void WhatWouldRun(const DryRun& run, std::string& out) {
  Line(out, std::string("Dry run of ") + JobWords(run.Job));
  Line(out, "  options:        " + OptionWords(run));
  // Warnings about option texts are set at KeyColumn, under the values of the lines above.
  Print(out, OptionTextFindings(run), KeyColumn, KeyColumn);
  if (run.DataDirectory.empty())
    Line(out, "  data directory: not found (code " + Number(run.DirectoryCode) + ": " + CodeMeaning(run.DirectoryCode) +
                  ")");
  else
    Line(out, "  data directory: " + run.DataDirectory);
  // Today is shown both as the host's full date and as the pack's own text for it.
  const HostDate date = HostToday();
  const std::string today(View(TodayText()));
  char iso[32];
  std::snprintf(iso, sizeof iso, "%04d-%02d-%02d", date.Year, date.Month, date.Day);
  // Two-digit years are read in one century: told so that 26 reads as 1926
  // without alarm, the days between two such dates being what they are.
  Line(out, std::string("  today:          ") + iso + " (" + today + " to the pack: years 00-79 are read as");
  Line(out, "                  1900-1979, so ages in days count as in 2000-2079)");
  // A job that counts no days ends this part here, with no cutoff line.
  if (!CountsDays(run.Job)) return;
  // A negative day count is shown in place of a cutoff, and no dating findings follow it.
  if (run.Settings.NegativeDays != 0) {
    Line(out, "  cutoff:         none: D:" + Number(run.Settings.NegativeDays) + " is below 0 and would expire every record");
    Line(out, "                  dated; the pack stops before it reads a file");
    return;
  }
  // Without a cutoff text this line is left out; DatingFindings then says every dated record is
  // expired.
  if (const std::optional<std::string> cutoff = FirstDateKeptText(run))
    Line(out, "  cutoff:         records dated before " + *cutoff + " are expired");
  Print(out, DatingFindings(run), Indent, KeyColumn);
}

// Each file the run changed, its records and bytes before and after.
void FilesThePackChanges(const DryRun& run, std::string& out) {
  Line(out, "Files the pack changes");
  if (run.Files.empty()) Line(out, "  none");
  for (const FileChange& change : run.Files) {
    // A side that is not there prints "(none)". A negative record count leaves out the records and
    // gives bytes only.
    auto side = [](bool there, int32_t records, int64_t bytes) {
      if (!there) return std::string("(none)");
      return (records >= 0 ? Plural(records, "record", "records") + ", " : std::string()) + Plural(bytes, "byte", "bytes");
    };
    // Names are padded to 13 columns so the before and after figures line up.
    Line(out, "  " + Padded(Printable(change.Name), 13) + side(change.Before, change.RecordsBefore, change.BytesBefore) +
                  " -> " + side(change.After, change.RecordsAfter, change.BytesAfter));
    if (const std::optional<Finding> shared = SharedFileFinding(change)) Print(out, *shared, 2 * Indent, 2 * Indent);
    if (!change.GroupKept)
      Line(out, "    the new file cannot take this file's group (one you are not in, or a set-group-id directory's):"
                " its group gets no more than the others had");
  }
}

// What the space check before the swap asked for and from which figure;
// where that is more than there is, the room it found too. (The room
// changes from one moment to the next, so a report that fits leaves it
// out, and two reports of the same data read alike.)
void SpaceNeededAndRoom(const DryRun& run, std::string& out) {
  const RunResult::SpaceFigures& space = run.Result.Space;
  // Nothing is printed when the run made no space check.
  if (!space.Checked) return;
  Line(out, "  room needed:    " + Plural(space.Needed, "byte", "bytes") + " (" + SpaceFigureWords(space.FromLooks) +
                ")");
  // A negative Available is never printed, and the room is shown only when it is less than what is
  // needed.
  if (space.Available >= 0 && space.Needed > space.Available)
    Line(out, "  room there:     " + Plural(space.Available, "byte", "bytes") + " available: too little");
}

// The records examined, kept and dropped, the dropped ones by reason with
// the first few named (every one with list).
void RecordsByReason(const DryRun& run, bool list, std::string& out) {
  // Dropped counts every record examined that was not kept.
  const int32_t dropped = run.Examined - run.ByReason[static_cast<int>(PackReason::Kept)];
  // ByReason[0] is printed as the kept count and the loop starts at 1, so Kept is reason 0.
  Line(out, "Records: " + Number(run.Examined) + " examined, " + Number(run.ByReason[0]) + " kept, " +
                Number(dropped) + " dropped");
  for (int reason = 1; reason < ReasonCount; ++reason) {
    if (run.ByReason[reason] == 0) continue;
    Line(out, "  " + Padded(ReasonWords(static_cast<PackReason>(reason)), 25) + Number(run.ByReason[reason]));
    // named counts the labelled records of this reason, which Decided holds to NamedPerReason
    // unless it kept them all.
    size_t named = 0;
    for (const DroppedRecord& record : run.Dropped) {
      if (static_cast<int>(record.Reason) != reason) continue;
      ++named;
      Line(out, "    #" + Number(record.Number) + " " + Printable(record.Label));
    }
    // With 7 dropped and 5 named, the line reads "... and 2 more"; with list, this line is never
    // printed.
    if (!list && static_cast<size_t>(run.ByReason[reason]) > named)
      Line(out, "    ... and " + Number(run.ByReason[reason] - static_cast<int32_t>(named)) + " more (--list shows all)");
  }
}

// M: how many users' last-read numbers move, when that is known.
void LastReadNumbersMoved(const DryRun& run, std::string& out) {
  // A UsersMoved below 0 means the count is not known, and no line is printed.
  if (run.UsersMoved >= 0)
    Line(out, "  last-read numbers: would move for " + Plural(run.UsersMoved, "user", "users"));
}

// F: the sort order and, with K, a warning when more than half of the live
// entries would go, by drive.
void FileOrderAndDriveWarning(const DryRun& run, std::string& out) {
  // Date order compares the dates as text, month first, so 01-05-99 sorts before 02-01-80.
  Line(out, std::string("  order: by ") + (run.Settings.SortByDate ? "file date, compared as text (month first)" : "file name") +
                (run.Settings.ReverseSort ? ", descending" : ", ascending"));
  Print(out, DriveFindings(run), Indent, Indent);
}

// How the pack would end: normally, or the stop explained.
void Outcome(const DryRun& run, std::string& out) {
  Line(out, "Outcome");
  if (EndsNormally(run))
    Line(out, "  the pack would end normally (exit code 0)");
  else
    Print(out, StopFindings(run), Indent, Indent);
}

// What a look that could not see other accounts' processes missed.
std::string HoldersUnseenWords() {
  // The same words serve the report's closing note and NotSeenReport.
  return "not seen: whether another account's process holds a data file open (the open files of other "
         "accounts' processes are hidden from this one; root sees them); the prediction takes it that none "
         "does (the pack stops with 75 where one does)";
}

// What the check could not see, once, after the outcome.
void WhatWasNotSeen(std::string& out) {
  Print(out, Finding{FindingKind::Outcome, HoldersUnseenWords()}, Indent, Indent);
}

// Only name is folded to upper case; known is compared as it stands, so only an upper-case known
// can match. SameUpperCase folds both sides.
bool SameUpper(std::string_view name, std::string_view known) {
  if (name.size() != known.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != known[i]) return false;
  }
  return true;
}

// True for a failed open (operation "open") of one of the names every run
// looks at with a code that says the file is not there.
bool IsRoutineLook(std::string_view operation, std::string_view path, int code) {
  if (operation != "open" || !IsMissingCode(code)) return false;
  // A colon also ends a prefix, so "C:NAME" gives NAME.
  const size_t cut = path.find_last_of("\\/:");
  const std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  // A missing run record or work file is normal before a pack begins, so a failed open of one is
  // not the failure to tell.
  if (SameUpper(name, RunRecordName()) || SameUpper(name, OlderVersionsWorkName())) return true;
  // The work names a pack looks at before it makes anything.
  for (const CatalogueRow& row : CatalogueRows()) {
    // Only the work roles count here: New, NewText and NewUsers.
    const bool work = row.Role == FileRole::New || row.Role == FileRole::NewText || row.Role == FileRole::NewUsers;
    if (work && SameUpper(name, row.Name)) return true;
  }
  return false;
}

}  // namespace

PackReport DecisionCollector(DryRun& run, bool keepAll) {
  // One static collector serves every report. Each call points it at the new run, so from then on
  // the callbacks of an earlier report also tally into this run, and run must outlive them.
  static Collector collector;
  collector = Collector{&run, keepAll};
  PackReport report;
  report.Context = &collector;
  report.User = UserDecided;
  report.Message = MessageDecided;
  report.Entry = EntryDecided;
  report.ListEntry = ListEntryDecided;
  return report;
}

// A job without a row is the usage screen; any other is its letter, a colon, then its row's words.
std::string JobWords(JobChoice job) {
  const JobRow* row = RowOfJob(job);
  if (row == nullptr) return "the usage screen";
  return std::string(1, JobLetter(job)) + ": " + std::string(row->Words);
}

// 0 is the code of a normal end; a code not listed reads as unknown.
const char* CodeMeaning(int code) {
  switch (code) {
    case 0: return "the pack ran to its end";
    case CodeFileNotFound: return "file not found";
    case CodePathNotFound: return "path not found (a directory of the path is missing)";
    case CodeTooManyOpenFiles: return "too many open files";
    case CodeAccessDenied: return "access denied: refused, a directory in the way, a name ambiguous in case, a rename "
                   "target that exists, or a file of a stopped run whose owner is not trusted";
    case CodeInvalidHandle: return "invalid file handle";
    case CodeOutOfMemory: return "out of memory";
    case CodeInvalidDrive: return "invalid drive: a drive letter without its KESTRUM_DRIVE_X variable";
    case CodeNotSameDevice: return "not the same device";
    case CodeTryAgainLater: return "try again later: another run held the data directory, another process held a "
                   "data file open or opened it while the pack ran, or a data file changed while the pack ran (a BBS "
                   "node wrote it); nothing was changed";
    case CodeReadPastEnd: return "a read came short: a count or a record lies beyond the end of its file, or a message "
                     "text block is out of bounds";
    case CodeDiskFull: return "a write came short, or the new files would not fit: disk full, quota or file-size limit";
    case CodeFileNotOpen: return "the file is not open (its opening failed, most often because it does not exist)";
    case CodeBadCount: return "the record count of a file that holds records is not a number, or a day count is below 0";
    case CodeWriteFault: return "write fault";
    case CodeReadFault: return "read fault";
    case CodeHardwareFailure: return "a failure the host reports";
    case CodeMonthOutOfRange: return "a date whose month is 14 or more";
    case CodeEveryRecordWouldExpire: return "every dated record of the file would expire (is the clock right?); "
                   "nothing was changed: --expire-all packs all the same";
    default: return "an unknown code";
  }
}

// What the pack does first about a record of a stopped run (nothing
// printed when there is none).
void StoppedRunAndItsHeal(const HealNote& heal, std::string& out) {
  // The heading is printed for every outcome but NoRecord, which returns below with nothing
  // printed, not even the closing blank line.
  if (heal.Outcome != HealOutcome::NoRecord) Line(out, "A stopped run");
  const std::string record(RunRecordName());
  const std::string job(1, heal.Job);
  // Each of the Count files gives two lines: what its live name holds, then what its work name
  // holds.
  auto holdings = [&] {
    for (int i = 0; i < heal.Count; ++i) {
      Line(out, "    " + Padded(Printable(heal.Files[i].FoundName), 13) + "holds " + WordsFor(heal.Live[i]));
      Line(out, "    " + Padded(Printable(heal.Files[i].WorkName), 13) + "holds " + WordsFor(heal.Work[i]));
    }
  };
  switch (heal.Outcome) {
    case HealOutcome::NoRecord: return;
    case HealOutcome::TornRecord:
      Line(out, "  " + record + " is a record cut short: that run stopped before its swap began. The pack");
      Line(out, "  removes it; its work files are leftovers that the pack empties.");
      break;
    case HealOutcome::Forward:
      Line(out, "  " + record + ": a run of " + job + " stopped in its swap. The pack finishes it first");
      Line(out, "  (each new file checked against the record), removes the record and says so:");
      holdings();
      break;
    case HealOutcome::Back:
      Line(out, "  " + record + ": a run of " + job + " stopped before its swap began, and a new file is");
      Line(out, "  gone. The pack keeps the old files, removes the work files and the record:");
      holdings();
      break;
    case HealOutcome::Stopped:
      Line(out, "  " + record + ": a run of " + job + " stopped in its swap, and a file holds neither its");
      Line(out, "  old nor its new content. The pack can neither finish nor undo it: it changes");
      Line(out, "  nothing and stops with 5. Put each file back as it should be, then delete");
      Line(out, "  " + record + ". What each name holds:");
      holdings();
      break;
    case HealOutcome::UnknownFormat:
      Line(out, "  " + record + " is a record this version does not know (another version wrote it).");
      Line(out, "  The pack changes nothing and stops with 5; finish it with the version that wrote it.");
      break;
    case HealOutcome::KeptTorn:
      Line(out, "  " + record + " is a record cut short, and a file of the set it names is gone while its");
      Line(out, "  work file is there: that work file may be the only copy. The pack notes it in the");
      Line(out, "  record's place, changes no data file and stops with 5.");
      break;
    case HealOutcome::OnlyCopyNoted:
      Line(out, "  A work file is there while its live file is not: it may hold the only copy. The");
      Line(out, "  pack notes it in " + record + ", changes no data file and stops with 5; every run");
      Line(out, "  stops until a person puts it back under its live name or removes it.");
      break;
    case HealOutcome::NoteKept:
      Line(out, "  " + record + " notes a work file that may hold the only copy of a live file, and it is");
      Line(out, "  still there. The pack changes nothing and stops with 5 until a person puts it back");
      Line(out, "  under its live name or removes it.");
      break;
    case HealOutcome::NoteDropped:
      Line(out, "  " + record + " noted a work file that may have held the only copy; it is gone now");
      Line(out, "  (put back or removed). The pack removes the note and goes on.");
      break;
    case HealOutcome::StoppedPartWay:
      Line(out, "  " + record + ": a run of " + job + " stopped in its swap; finishing it failed at the step");
      Line(out, "  \"" + std::string(heal.Step) + "\". The record stays. What each name holds:");
      holdings();
      break;
  }
  out += '\n';
}

std::vector<Finding> DryRunFindings(const DryRun& run) {
  // The findings in the order DryRunReport prints them; the stop findings come only when the run
  // did not end normally.
  std::vector<Finding> found = OptionTextFindings(run);
  for (Finding& finding : DatingFindings(run)) found.push_back(std::move(finding));
  for (const FileChange& change : run.Files)
    if (const std::optional<Finding> shared = SharedFileFinding(change)) found.push_back(*shared);
  for (Finding& finding : DriveFindings(run)) found.push_back(std::move(finding));
  if (!EndsNormally(run))
    for (Finding& finding : StopFindings(run)) found.push_back(std::move(finding));
  return found;
}

// The note on unseen holders is due only when the result says holders were hidden and others could
// hold the files.
bool HoldersUnseen(const DryRun& run) { return run.Result.HoldersHidden && run.OthersCouldHold; }

std::string NotSeenReport() {
  std::string out;
  WhatWasNotSeen(out);
  return out;
}

std::string DryRunReport(const DryRun& run, bool list, bool tellUnseen) {
  std::string out;
  // An undo run has no options, cutoff, space or records parts: only the directory, the generation
  // it puts back, the heal note, the file changes and the outcome.
  if (run.Settings.Undo) {
    // --undo packs nothing: what it would put back and change.
    const char letter = JobLetter(run.Job);
    Line(out, std::string("Dry run of ") + letter + " --undo: put the last generation of " + letter + " back");
    if (run.DataDirectory.empty())
      Line(out, "  data directory: not found (code " + Number(run.DirectoryCode) + ": " +
                    CodeMeaning(run.DirectoryCode) + ")");
    else
      Line(out, "  data directory: " + run.DataDirectory);
    // A generation of 0 or below is not shown.
    if (run.Result.GenerationPutBack > 0)
      Line(out, "  generation:     " + GenerationFolderShown(letter, run.Result.GenerationPutBack));
    out += '\n';
    StoppedRunAndItsHeal(run.Heal, out);
    FilesThePackChanges(run, out);
    out += '\n';
    Outcome(run, out);
    if (tellUnseen && HoldersUnseen(run)) WhatWasNotSeen(out);
    return out;
  }
  // The parts in print order, with blank lines between groups; the heal note ends with its own
  // blank line.
  WhatWouldRun(run, out);
  out += '\n';

  StoppedRunAndItsHeal(run.Heal, out);
  FilesThePackChanges(run, out);
  SpaceNeededAndRoom(run, out);
  out += '\n';
  RecordsByReason(run, list, out);
  // Last-read numbers belong to M alone, and the sort order and drive warning to F alone.
  if (run.Job == JobChoice::Messages) LastReadNumbersMoved(run, out);
  if (run.Job == JobChoice::Files) FileOrderAndDriveWarning(run, out);
  out += '\n';
  Outcome(run, out);
  if (tellUnseen && HoldersUnseen(run)) WhatWasNotSeen(out);
  return out;
}

std::string HealDryRunReport(const DryRun& run) {
  std::string out;
  Line(out, "Dry run of kestrum --heal: finish or undo a stopped run, and run no job");
  if (run.DataDirectory.empty())
    Line(out, "  data directory: not found (code " + Number(run.DirectoryCode) + ": " + CodeMeaning(run.DirectoryCode) +
                  ")");
  else
    Line(out, "  data directory: " + run.DataDirectory);
  out += '\n';
  // The "No stopped run" line needs both no record and no stop; a run that stopped without a
  // record gets no such line.
  if (run.Heal.Outcome == HealOutcome::NoRecord && !run.Stopped) {
    Line(out, "No stopped run: " + std::string(RunRecordName()) + " is not there. The heal changes nothing.");
    out += '\n';
  }
  StoppedRunAndItsHeal(run.Heal, out);
  Line(out, "Outcome");
  if (EndsNormally(run))
    Line(out, "  kestrum --heal would end normally (exit code 0)");
  else
    Print(out, StopFindings(run), Indent, Indent);
  return out;
}

// Folds both sides, unlike SameUpper, which folds only its first.
bool SameUpperCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// Failures are taken in the order they were made. The first that is not a routine look for a
// missing run record or work file is returned; when every one is routine, a default-built call
// comes back.
OverlayCall FirstFailureToTell(const std::vector<OverlayCall>& failed) {
  for (const OverlayCall& call : failed)
    if (!IsRoutineLook(call.Operation, call.Path, call.Code)) return call;
  return OverlayCall{};
}
