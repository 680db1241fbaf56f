/*
 * Takes the directory lock through host. Only when the lock is refused with CodeAccessDenied does
 * it list the directory and ask who holds the lock, so the refusal can tell an unreadable
 * directory from a held one and name the holder.
 */
#include "driver/data_directory_lock.h"

namespace {

// The count is never read afterwards; the listing serves only to fill ReadCode and Directory.
void CountEntry(void* context, std::string_view, bool) { ++*static_cast<int*>(context); }

}  // namespace

DataDirectoryHold HoldDataDirectory(const HostServices& host, std::string_view path, bool exclusive) {
  DataDirectoryHold hold;
  hold.Code = host.LockDirectory(path, exclusive);
  if (hold.Code != CodeAccessDenied) return hold;
  int entries = 0;
  hold.ReadCode = host.ListDirectory(path, &hold.Directory, CountEntry, &entries);
  if (hold.ReadCode == 0 && host.LockHolder(path, &hold.Holder) != 0) hold.Holder = HostLockHolder{};
  return hold;
}

std::string HolderWords(const HostLockHolder& holder) {
  if (holder.Process <= 0) return "its process cannot be told";
  std::string words = "process " + std::to_string(holder.Process);
  std::string command;
  // The loop is bounded by the size of Command as well as by a terminator, and any byte outside
  // printable ASCII becomes '?'.
  for (const char* c = holder.Command; c < holder.Command + sizeof holder.Command && *c != '\0'; ++c)
    command += *c > ' ' && *c < 127 ? *c : '?';
  if (!command.empty()) words += ", " + command;
  return words;
}

std::string HeldDirectoryLine(const HostLockHolder& holder, std::string_view notDone) {
  return "The data directory is held by another run (" + HolderWords(holder) + "): " + std::string(notDone);
}
