/*
 * Makes a run current for a scope; a run with no Host keeps the host already in use, and the
 * destructor restores both.
 */
#include "run/run.h"

namespace {

Run OwnRun;

}  // namespace

Run* CurrentRun = &OwnRun;

RunInHand::RunInHand(Run& run) : Before(CurrentRun), HostBefore(&ActiveHostServices()) {
  if (run.Host != nullptr) UseHostServices(*run.Host);
  CurrentRun = &run;
}

RunInHand::~RunInHand() {
  CurrentRun = Before;
  UseHostServices(*HostBefore);
}
