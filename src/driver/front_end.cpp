// The front of both programs.
#include "driver/front_end.h"

#include <cstdlib>
#include <exception>
#include <new>

#include "driver/run_log.h"
#include "run/job_settings.h"
#include "run/pack_report.h"
#include "platform/host.h"
#include "records/record_file.h"
#include "run/run.h"

namespace {

// The program that runs, and the screen it began with.
const ProgramFace* Running = nullptr;
const HostServices* StartingServices = nullptr;

// The end that was in place before ours, for every end that is not a
// shortage of memory.
std::terminate_handler OtherEnds = nullptr;

// Inside a terminate handler: true when the program ends for want of memory
// (a std::bad_alloc, or no exception at all: one that could not be made).
bool EndsForWantOfMemory() {
  const std::exception_ptr current = std::current_exception();
  if (!current) return true;
  try {
    std::rethrow_exception(current);
  } catch (const std::bad_alloc&) {
    return true;
  } catch (...) {
    return false;
  }
}

// The report in place goes, and the screen the program began with comes
// back: a --json run holds its screen back, but a shortage is told there.
void PutTheStartBack(const HostServices& services) {
  ThisRun().Report = nullptr;
  UseHostServices(services);
}

// A shortage that could not even be thrown (a heap that cannot grow at all,
// as at start-up under a tight limit) ends the program all the same, as its
// face says.
[[noreturn]] void TerminateForWantOfMemory() {
  if (EndsForWantOfMemory() && Running != nullptr) {
    if (StartingServices != nullptr) PutTheStartBack(*StartingServices);
    std::_Exit(Running->SayOutOfMemory(true));
  }
  if (OtherEnds != nullptr) OtherEnds();
  std::abort();
}

FrontDecision Refused(Refusal refusal, std::string_view program, const CommandLine& line, const DashWords& words) {
  FrontDecision decision;
  decision.Action = FrontAction::Refuse;
  decision.Refused = refusal;
  decision.RefusedLine = RefusalLine(refusal, program, words);
  decision.Line = line;
  return decision;
}

// The words that bear on one pack alone: --max-messages= (a number from 1
// to 32767, with M) and --expire-all (with U or M), never beside --heal or
// --undo. Where they stand right they go into the settings.
Refusal RefusalOfPackWords(const DashWords& words, JobChoice walked) {
  const bool pack = !words.Heal && !words.Undo;
  if (words.MaxMessagesOutOfRange) return Refusal::MaxMessagesOutOfRange;
  if (words.MaxMessages > 0 && (!pack || walked != JobChoice::Messages)) return Refusal::MaxMessagesMisplaced;
  if (words.ExpireAll && (!pack || (walked != JobChoice::Users && walked != JobChoice::Messages)))
    return Refusal::ExpireAllMisplaced;
  Settings.ExpireAll = words.ExpireAll;
  if (words.MaxMessages > 0) Settings.MaxMessages = static_cast<int16_t>(words.MaxMessages);
  return Refusal::None;
}

}  // namespace

std::string RefusalLine(Refusal refusal, std::string_view program, const DashWords& words) {
  switch (refusal) {
    case Refusal::UnknownWord: return UnknownWordLine(program, words.Unknown);
    case Refusal::HealWithJob: return HealWithJobLine(program);
    case Refusal::KeepOutOfRange: return KeepOutOfRangeLine(program);
    case Refusal::NoJobWithBlank: return NoJobWithBlankLine(program);
    case Refusal::PathNotRead: {
      const CommandLine line{static_cast<int>(words.Args.size()), words.Args.data()};
      return PathNotReadLine(program, PathWhereNoneIsRead(line));
    }
    case Refusal::PathWithoutP: {
      const CommandLine line{static_cast<int>(words.Args.size()), words.Args.data()};
      return PathWithoutPLine(program, PathWithoutItsP(line));
    }
    case Refusal::LogNamesNoFile:
    case Refusal::LogInDataSet: return LogRefusedLine(program, words.Log);
    case Refusal::LogInGenerations: return LogInGenerationsLine(program, words.Log);
    case Refusal::UndoWithoutJob: return UndoWithoutJobLine(program);
    case Refusal::UndoWithOptions: return UndoWithOptionsLine(program);
    case Refusal::UndoWithHeal: return UndoWithHealLine(program);
    case Refusal::UndoWithKeep: return UndoWithKeepLine(program);
    case Refusal::ExpireAllMisplaced: return ExpireAllMisplacedLine(program);
    case Refusal::MaxMessagesMisplaced: return MaxMessagesMisplacedLine(program);
    case Refusal::MaxMessagesOutOfRange: return MaxMessagesOutOfRangeLine(program);
    case Refusal::None: break;
  }
  return {};
}

const char* RefusalKey(Refusal refusal) {
  switch (refusal) {
    case Refusal::UnknownWord: return "unknown-option";
    case Refusal::HealWithJob: return "heal-with-job";
    case Refusal::KeepOutOfRange: return "keep-out-of-range";
    case Refusal::NoJobWithBlank: return "no-job-with-blank";
    case Refusal::PathNotRead: return "path-not-read";
    case Refusal::PathWithoutP: return "path-without-p";
    case Refusal::LogNamesNoFile: return "log-names-no-file";
    case Refusal::LogInDataSet: return "log-in-data-set";
    case Refusal::LogInGenerations: return "log-in-generations";
    case Refusal::UndoWithoutJob: return "undo-without-job";
    case Refusal::UndoWithOptions: return "undo-with-options";
    case Refusal::UndoWithHeal: return "undo-with-heal";
    case Refusal::UndoWithKeep: return "undo-with-keep";
    case Refusal::ExpireAllMisplaced: return "expire-all-misplaced";
    case Refusal::MaxMessagesMisplaced: return "max-messages-misplaced";
    case Refusal::MaxMessagesOutOfRange: return "max-messages-out-of-range";
    case Refusal::None: break;
  }
  return nullptr;
}

FrontDecision DecideCommandLine(const ProgramFace& face, const DashWords& words) {
  const CommandLine line{static_cast<int>(words.Args.size()), words.Args.data()};
  HostStartUp();
  PendingIoError = 0;
  SetStartUpDefaults();
  FrontDecision decision;
  const JobChoice walked = WalkParameters(line, &decision.OptionTexts);
  decision.Line = line;
  if (!words.Unknown.empty()) return Refused(Refusal::UnknownWord, face.Name, line, words);
  if (words.Keep >= 0) Settings.GenerationsKept = words.Keep;
  if (words.Help) {
    Settings.Help = true;
    decision.Action = FrontAction::Usage;
    return decision;
  }
  if (words.Version) {
    decision.Action = FrontAction::Version;
    return decision;
  }
  // A path without its P, or one where none is read, would pack another
  // directory than the one it names.
  if (!PathWithoutItsP(line).empty()) return Refused(Refusal::PathWithoutP, face.Name, line, words);
  if (!PathWhereNoneIsRead(line).empty()) return Refused(Refusal::PathNotRead, face.Name, line, words);
  // The log goes beside the data set, never over a file of it.
  if (words.LogGiven && words.Log.empty()) return Refused(Refusal::LogNamesNoFile, face.Name, line, words);
  if (words.LogGiven && LogNamesADataSetFile(words.Log)) return Refused(Refusal::LogInDataSet, face.Name, line, words);
  if (words.LogGiven && LogInTheGenerationsFolder(words.Log))
    return Refused(Refusal::LogInGenerations, face.Name, line, words);
  if (words.Undo) {
    // The undo takes the job letter alone: the pack's options, the heal and
    // the number kept belong to other runs.
    if (words.Heal) return Refused(Refusal::UndoWithHeal, face.Name, line, words);
    if (words.Keep >= 0 || words.KeepOutOfRange) return Refused(Refusal::UndoWithKeep, face.Name, line, words);
    if (walked == JobChoice::Usage) return Refused(Refusal::UndoWithoutJob, face.Name, line, words);
    if (!JobLetterAlone(line)) return Refused(Refusal::UndoWithOptions, face.Name, line, words);
    Settings.Undo = true;
  }
  if (const Refusal refusal = RefusalOfPackWords(words, walked); refusal != Refusal::None)
    return Refused(refusal, face.Name, line, words);
  if (words.KeepOutOfRange) return Refused(Refusal::KeepOutOfRange, face.Name, line, words);
  if (words.Heal) {
    // The heal alone: a job beside it is a mistake, refused before anything is read.
    if (HasJobParameter(line)) return Refused(Refusal::HealWithJob, face.Name, line, words);
    decision.Action = FrontAction::Heal;
    return decision;
  }
  if (walked == JobChoice::Usage && PathHoldsBlank(line))
    return Refused(Refusal::NoJobWithBlank, face.Name, line, words);
  decision.Job = walked;
  return decision;
}

int RunFrontEnd(const ProgramFace& face, int argc, const char* const* argv, ProgramBody body) {
  const HostServices& services = ActiveHostServices();
  // The run: what it does is kept in this one value, current until it ends.
  static Run run;
  run = Run{};
  try {
    const RunInHand inHand(run);
    Running = &face;
    StartingServices = &services;
    const std::terminate_handler previous = std::set_terminate(TerminateForWantOfMemory);
    if (OtherEnds == nullptr && previous != TerminateForWantOfMemory) OtherEnds = previous;
    KeepRoomForAStop();
    const DashWords words = TakeDashWords(argc, argv, face.OwnWords);
    return body(words);
  } catch (const std::bad_alloc&) {
    // Whatever wanted the memory, the program ends as on any other
    // shortage, on the screen it began with.
    PutTheStartBack(services);
    return face.SayOutOfMemory(false);
  }
}

// Made without a throw: it must be had when not even an exception can be.
// Every shortage is told at this one place, wherever it struck.
ProgramStop OutOfMemoryStop() { return StopWithReport(CodeOutOfMemory); }
