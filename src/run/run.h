// One run of either program as one value: what it did, where its decisions
// are told, whether its screen is held back, the set it is swapping and the
// host it calls. The front end makes one for each run, and the dry run one
// of its own for the pack it runs against its overlay; the jobs, the swap
// and the renderers reach the run under way through ThisRun(). Beside it
// stand only the settings of the command line (run/job_settings.h), the
// pending file error (records/record_file.h) and each job's own working
// storage.
#pragma once

#include "platform/host.h"
#include "run/pack_report.h"
#include "run/run_result.h"

struct SetSwap;  // swap/swap.h: the frame that runs a job makes it and puts it here

struct Run {
  RunResult Result;                    // what the run did, as a report tells it
  const PackReport* Report = nullptr;  // told each decision of the pack; none when the run is not reported
  bool ScreenHeldBack = false;         // --json: the screen's lines wait for the document
  bool MidLine = false;                // the last text shown did not end its line
  bool WhyUnsaid = false;              // a best-effort step under way: a stop inside it says no line of why
  SetSwap* Swap = nullptr;             // the set of the job, as it stands or as a stop left it; none before a job began
  const HostServices* Host = nullptr;  // the host it calls; none: the one in use when it was made current
};

// The run under way: the one made current last, or outside any the
// process's own (tests that call a job directly).
extern Run* CurrentRun;
inline Run& ThisRun() { return *CurrentRun; }

// Makes a run current, and its host the one in use, for as long as this
// lives; the run and the host before it come back at its end.
class RunInHand {
 public:
  explicit RunInHand(Run& run);
  ~RunInHand();
  RunInHand(const RunInHand&) = delete;
  RunInHand& operator=(const RunInHand&) = delete;

 private:
  Run* Before;
  const HostServices* HostBefore;
};

// True when the run's report takes list entries: only then is the text
// it names an entry by worth taking out of the entry.
inline bool ListEntriesAreReported() {
  const PackReport* report = ThisRun().Report;
  return report != nullptr && report->ListEntry != nullptr;
}

// Each tells the run's report of record number's fate and gives back the
// reason, so that the job decides on what it told.
inline PackReason Reported(int32_t number, PackReason reason, const UserImage& user) {
  NoteDecision(reason);
  if (const PackReport* report = ThisRun().Report; report != nullptr && report->User != nullptr)
    report->User(report->Context, number, reason, user);
  return reason;
}

inline PackReason Reported(int32_t number, PackReason reason, const MessageHeader& header) {
  NoteDecision(reason);
  if (const PackReport* report = ThisRun().Report; report != nullptr && report->Message != nullptr)
    report->Message(report->Context, number, reason, header);
  return reason;
}

inline PackReason Reported(int32_t number, PackReason reason, std::string_view filePath) {
  NoteDecision(reason);
  if (const PackReport* report = ThisRun().Report; report != nullptr && report->Entry != nullptr)
    report->Entry(report->Context, number, reason, filePath);
  return reason;
}

inline PackReason Reported(int32_t number, PackReason reason, const Text& firstText) {
  NoteDecision(reason);
  if (const PackReport* report = ThisRun().Report; report != nullptr && report->ListEntry != nullptr)
    report->ListEntry(report->Context, number, reason, firstText);
  return reason;
}
