/*
 * Builds the words and key of the host's refusal to let the running account change a
 * data-directory path. It tries three causes in order: a read-only file system under the data
 * directory, then a refusal that the owner and mode do not explain, then the account simply
 * lacking write permission. In the last case it adds the path's owner, and its mode where one is
 * known.
 */
#include "swap/refusal_words.h"

#include <algorithm>
#include <cstdio>

#include "run/job_settings.h"
#include "platform/host.h"

void WordsForRefusal(std::string_view path, RefusalWords& refusal) {
  HostSpace space;
  // A failed look at the space is not taken as read-only: the run falls through to the owner
  // checks.
  if (HostSpaceOf(DataDirectory(), space) == 0 && space.ReadOnly) {
    std::snprintf(refusal.Words, sizeof refusal.Words, "is on a read-only file system");
    refusal.Key = "read-only-file-system";
    return;
  }
  const HostUser running = HostRunningUser();
  HostFileIdentity owner;
  refusal.Key = "not-permitted";
  // Where the owner and mode let the account write (root, or the owner with
  // its write bit), something else refused it: the words do not blame them.
  if (HostIdentityOf(path, owner) == 0 && owner.HasMode &&
      (running.User.Root || (SameOwner(running.User, owner.Owner) && (owner.Mode & 0200u) != 0))) {
    std::snprintf(refusal.Words, sizeof refusal.Words,
                  "was refused to user %s by the host (access denied), though its owner and mode let that user "
                  "write it: it belongs to user %s, mode %04o",
                  running.User.Name, owner.Owner.Name, static_cast<unsigned>(owner.Mode & 07777u));
    return;
  }
  const int written = std::snprintf(refusal.Words, sizeof refusal.Words, "may not be written by user %s",
                                    running.User.Name);
  // used is clamped so that rest never points past the last byte, even when the text was cut short
  // or snprintf failed; e.g. a 500-byte result gives used 399 and room 1, so the owner words fit
  // nowhere.
  const size_t used = written < 0 ? 0 : std::min(static_cast<size_t>(written), sizeof refusal.Words - 1);
  char* rest = refusal.Words + used;
  const size_t room = sizeof refusal.Words - used;
  if (HostIdentityOf(path, owner) == 0 && owner.HasMode)
    std::snprintf(rest, room, ": it belongs to user %s, mode %04o", owner.Owner.Name,
                  static_cast<unsigned>(owner.Mode & 07777u));
  else if (HostIdentityOf(path, owner) == 0)
    std::snprintf(rest, room, ": it belongs to user %s", owner.Owner.Name);
}
