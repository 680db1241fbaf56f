// The job table.
#include "jobs/job_table.h"

#include "run/screen.h"

#include "swap/generations.h"
#include "jobs/jobs.h"
#include "run/run_result.h"
#include "swap/swap.h"
#include "run/run.h"
#include "run/job_settings.h"
#include "stop/run_time_error.h"

namespace {

constexpr JobOption UserOptions[] = {
    {OptionKind::DayCount, "D:", nullptr, "days", {}, {"keep users who called in the last ", " days"}, "D:(x)",
     "(X) Days since last call"},
};

constexpr JobOption MessageOptions[] = {
    {OptionKind::DayCount, "D:", nullptr, "days", {}, {"drop messages older than ", " days"}, "D:(x)",
     "(X) Days to allow"},
    {OptionKind::Switch, "K", &JobSettings::KillPrivate, "kill_private", {},
     {"", "; K: drop private messages flagged Y"}, "K", "Kill Private"},
};

constexpr JobOption FileOptions[] = {
    {OptionKind::Switch, "D", &JobSettings::SortByDate, "sort", {"name", "date"},
     {"sort by file name", "sort by file date (as text, month first)"}, "D", "Sort by Date"},
    {OptionKind::Switch, "R", &JobSettings::ReverseSort, "reverse", {}, {", ascending", ", descending"}, "R",
     "Reverse Sort"},
    {OptionKind::Switch, "K", &JobSettings::KillMissingFiles, "kill_missing", {},
     {"", "; K: drop entries whose file is not found"}, "K", "Kill files not found"},
};

// Walk orders are F 1, U 2, B 3, D 4, M 5. B and D take no options and have empty usage words, so
// the usage screen leaves them out.
constexpr JobRow Rows[] = {
    {JobChoice::Users, 2, "pack the user file", "Compress User File", UserOptions, LookAtUserFile, PackUserFile, nullptr},
    {JobChoice::Messages, 5, "pack the message base", "Compress Message Base", MessageOptions, LookAtMessageBase,
     PackMessageBase, nullptr},
    {JobChoice::Files, 1, "pack and sort the file database", "Compress File Database", FileOptions,
     LookAtFileDatabase, PackFileDatabase, SayFileDatabaseWritten},
    {JobChoice::Bulletins, 3, "pack the bulletin list", "", {}, LookAtBulletins, PackBulletins, nullptr},
    {JobChoice::Doors, 4, "pack the door list", "", {}, LookAtDoors, PackDoors, nullptr},
};

// Each job once, each walk order once.
constexpr bool EachJobAndOrderOnce() {
  // Compares every pair of rows at compile time. A repeated job or walk order fails the build,
  // since JobChosenBy could not then pick one row.
  for (size_t i = 0; i < std::size(Rows); ++i)
    for (size_t j = i + 1; j < std::size(Rows); ++j)
      if (Rows[i].Job == Rows[j].Job || Rows[i].WalkOrder == Rows[j].WalkOrder) return false;
  return true;
}
static_assert(EachJobAndOrderOnce(), "a job has one row, and a place in the walk of its own");

// A switch sets a flag and a day count none; every option has its key.
constexpr bool EveryOptionIsWhole() {
  // A Switch must carry a Flag and a DayCount must carry none, because a day count sets CutoffDay
  // instead.
  for (const JobRow& row : Rows)
    for (const JobOption& option : row.Options)
      if ((option.Kind == OptionKind::Switch) != (option.Flag != nullptr) || option.Marker.empty() ||
          option.JsonName.empty())
        return false;
  return true;
}
static_assert(EveryOptionIsWhole(), "a switch names its flag, a day count none, and each its marker and key");

}  // namespace

std::span<const JobRow> JobRows() { return Rows; }

const JobRow* RowOfJob(JobChoice job) {
  for (const JobRow& row : Rows)
    if (row.Job == job) return &row;
  return nullptr;
}

// Each letter is searched for anywhere in the parameter, and the lowest walk order wins. For
// "MUF", U (2) and F (1) both beat M (5), and F (1) beats U, so F is chosen.
JobChoice JobChosenBy(std::string_view parameter) {
  const JobRow* chosen = nullptr;
  for (const JobRow& row : Rows)
    if (parameter.find(JobLetter(row.Job)) != std::string_view::npos &&
        (chosen == nullptr || row.WalkOrder < chosen->WalkOrder))
      chosen = &row;
  return chosen != nullptr ? chosen->Job : JobChoice::Usage;
}

namespace {

// The generation the set's old (or, for --undo, live) files were kept as, for the reports.
void NoteTheGenerationKept(const SetSwap& swap) {
  if (swap.Generation.Added) NoteGenerationKept(swap.Generation.Number);
}

}  // namespace

// The swap is static because ThisRun().Swap keeps pointing at it after this call returns or
// throws, so the line that says why a run stopped can still read it. Each call starts it over
// through BeginSwap.
void RunJobRow(const JobRow& row) {
  // The swap's state, handed to every step and kept in the run (as a stop
  // leaves it, for the line that says why).
  static SetSwap swap;
  ThisRun().Swap = &swap;
  const char job = JobLetter(row.Job);
  try {
    BeginSwap(swap, job);
    if (Settings.Undo) {
      // --undo: the set's last generation in place of the live set, no pack.
      static GenerationInHand hand;
      // The hand is static and so outlives the call; it is reset here so nothing from an earlier
      // run carries over.
      hand = GenerationInHand{};
      TakeUpTheLastGeneration(swap, hand);
      // If putting the kept files back stops, the taken-up generation is handed back first. The
      // outer catch then undoes the swap.
      try {
        PutKeptFilesBack(swap, hand.Live, hand.Kept, hand.KeptPaths, hand.KeptNames);
      } catch (const ProgramStop&) {
        GiveTheGenerationBack(swap, hand);
        throw;
      }
      // The generation is dropped only once its files are back in place. This path returns before
      // Ended and the nothing-replaced line.
      DropTheUsedUpGeneration(swap, hand);
      NoteTheGenerationKept(swap);
      return;
    }
    row.Look(swap);
    CheckSpaceForSwap(swap);
    row.Pack(swap);
    CommitSwap(swap);
    NoteTheGenerationKept(swap);
  } catch (...) {
    // Whether the stop came while swapping is read before UndoStoppedSwap runs. The stop is then
    // rethrown unchanged.
    ThisRun().Result.StoppedSwapping = swap.Phase == SwapPhase::Swapping;
    UndoStoppedSwap(swap);
    throw;
  }
  // Reached only when the pack committed. A stop anywhere above skips both lines.
  if (row.Ended != nullptr) row.Ended();
  if (ThisRun().Result.ReplacedNothing) ShowLine(NothingReplacedLine);
}

// This is true when any option of the row is a DayCount, as for U and M. It is false for F, B, D
// and Usage, which has no row.
bool CountsDays(JobChoice job) {
  if (const JobRow* row = RowOfJob(job); row != nullptr)
    for (const JobOption& option : row->Options)
      if (option.Kind == OptionKind::DayCount) return true;
  return false;
}
