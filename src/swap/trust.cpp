#include "swap/trust.h"

#include <cstdio>

#include "run/stop_line.h"
#include "stop/run_time_error.h"

namespace {

bool OwnerTrusted(const HostFileIdentity& file, const TrustGround& ground, const HostUser& running) {
  if (file.Owner.Root || SameOwner(file.Owner, running.User)) return true;
  if (ground.Directory != nullptr && SameOwner(file.Owner, ground.Directory->Owner)) return true;
  if (ground.Live.empty()) return false;
  for (const HostFileIdentity& one : ground.Live)
    if (!SameOwner(file.Owner, one.Owner)) return false;
  return true;
}

// Whether the file gives no one more of the mask's bits than the live file
// does. Where the groups differ, a member of the file's group may be in the
// live file's group or not: the file's group bits may then give only what
// the live file gives its group and everyone else alike.
bool ModeWithin(const HostFileIdentity& file, const HostFileIdentity& live, Holds holds) {
  if (!file.HasMode || !live.HasMode) return true;
  const uint32_t mask = holds == Holds::Data ? 07u : 02u;
  const uint32_t fileGroup = (file.Mode >> 3) & mask;
  const uint32_t fileOthers = file.Mode & mask;
  const uint32_t liveGroup = (live.Mode >> 3) & mask;
  const uint32_t liveOthers = live.Mode & mask;
  if ((file.Mode & 07000u & ~live.Mode) != 0) return false;
  if (file.Group == live.Group) return (fileGroup & ~liveGroup) == 0 && (fileOthers & ~liveOthers) == 0;
  const uint32_t everyone = liveGroup & liveOthers;
  return (fileGroup & ~everyone) == 0 && (fileOthers & ~everyone) == 0;
}

}  // namespace

TrustVerdict TrustOf(const HostFileIdentity& file, const TrustGround& ground, const HostUser& running, Holds holds) {
  if (!OwnerTrusted(file, ground, running)) return TrustVerdict::Owner;
  if (file.HasMode && (file.Mode & 02u) != 0) return TrustVerdict::Mode;
  if (!ground.Live.empty()) {
    for (const HostFileIdentity& one : ground.Live)
      if (!ModeWithin(file, one, holds)) return TrustVerdict::Mode;
    return TrustVerdict::Trusted;
  }
  // No live file left: what the set's files gave (format 3), or where the
  // record does not tell it, group write only as the directory allows it.
  if (!file.HasMode) return TrustVerdict::Trusted;
  if (ground.SetModeKnown) {
    HostFileIdentity reference;
    reference.HasMode = true;
    reference.Group = file.Group;
    reference.Mode = ground.SetMode;
    return ModeWithin(file, reference, holds) ? TrustVerdict::Trusted : TrustVerdict::Mode;
  }
  const bool directoryGroupWrites =
      ground.Directory == nullptr || !ground.Directory->HasMode || (ground.Directory->Mode & 020u) != 0;
  if ((file.Mode & 020u) != 0 && !directoryGroupWrites) return TrustVerdict::Mode;
  return TrustVerdict::Trusted;
}

bool TrustedFile(const HostFileIdentity& file, std::span<const HostFileIdentity> live, const HostUser& running,
                 Holds holds) {
  TrustGround ground;
  ground.Live = live;
  return TrustOf(file, ground, running, holds) == TrustVerdict::Trusted;
}

void StopUntrustedFile(std::string_view name, const HostFileIdentity& file, TrustVerdict verdict,
                       std::source_location where) {
  char words[240];
  if (verdict == TrustVerdict::Mode)
    std::snprintf(words, sizeof words, "gives others more than the set's files do (mode %04o)",
                  static_cast<unsigned>(file.Mode & 07777u));
  else
    std::snprintf(words, sizeof words,
                  "belongs to user %s, not to root, the user running, the files' owner or the data directory's owner",
                  file.Owner.Name);
  StopSayingWhy(CodeAccessDenied,
                StopWhy{name, words, StopLeaves::NothingChanged, verdict == TrustVerdict::Mode ? "untrusted-mode" : "untrusted-owner"},
                where);
}
