// The lock on the data directory, taken alike by both programs: kestrum
// holds the directory alone (exclusive) for its whole run, kestrum-check
// shares it with other readers for the whole check. Either way another run
// that holds a conflicting lock refuses it (5) before anything of the
// directory is read, and the program says so in the one line below, naming
// the holder so that a stale run can be told from a live one. A directory
// whose entries cannot be read refuses the lock too; that is told apart.
#pragma once

#include <string>
#include <string_view>

#include "platform/host.h"

// What taking the lock found.
struct DataDirectoryHold {
  int Code = 0;  // what LockDirectory gave: 0 held, 5 refused, else the walk's code
  // When refused (5): what reading the directory's entries gave, the
  // directory as ListDirectory told it, and when the entries could be read,
  // who holds the lock (Process 0 when that cannot be told).
  int ReadCode = 0;
  HostDirectoryInfo Directory;
  HostLockHolder Holder;
};

// Takes the lock on the directory that path names through host (the host in
// use, or the namespace over the volume a check reads).
DataDirectoryHold HoldDataDirectory(const HostServices& host, std::string_view path, bool exclusive);

// Who holds the data directory, in words, ASCII: "process 1234, kestrum",
// "process 1234" where its command cannot be told, or "its process cannot be
// told".
std::string HolderWords(const HostLockHolder& holder);

// The line a program shows when another run holds the data directory,
// without its line end: "The data directory is held by another run
// (process 1234, kestrum): " and then what the program did not do (kestrum:
// "nothing was changed").
std::string HeldDirectoryLine(const HostLockHolder& holder, std::string_view notDone);
