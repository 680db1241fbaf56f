/*
 * Gives the jobs one front function per host service, each forwarding to the active table: the one
 * given to UseHostServices, or RealHostServices when none was given. Each function that fills a
 * handle, size, info, identity, space or hold first resets it to its empty value, so a failing
 * service never leaves stale data behind. Each function that takes a handle refuses NoHostHandle
 * with CodeFileNotOpen and never reaches the table. Only the table's address is kept, so the table
 * must stay alive while it is active.
 */
#include "platform/host.h"

namespace {

// Null until UseHostServices is called; Services falls back to the real host while it stays null.
const HostServices* Active = nullptr;

const HostServices& Services() { return Active != nullptr ? *Active : RealHostServices(); }

}  // namespace

const HostServices& ActiveHostServices() { return Services(); }
// Stores the address only; a later call replaces the table for every function below.
void UseHostServices(const HostServices& services) { Active = &services; }

int HostOpenExisting(std::string_view path, HostHandle& handle) {
  // Reset first, so a failed open leaves NoHostHandle rather than the caller's old value.
  handle = NoHostHandle;
  return Services().OpenExisting(path, &handle);
}

// The form without a model passes NoHostHandle as the model.
int HostCreateEmpty(std::string_view path, HostHandle& handle) { return HostCreateEmpty(path, NoHostHandle, handle); }

int HostCreateEmpty(std::string_view path, HostHandle model, HostHandle& handle) {
  handle = NoHostHandle;
  return Services().CreateEmpty(path, model, &handle);
}

int HostReadAt(HostHandle handle, int64_t position, void* buffer, int32_t count, int32_t& transferred) {
  // Zeroed before the handle check, so even CodeFileNotOpen reports 0 bytes transferred.
  transferred = 0;
  if (handle == NoHostHandle) return CodeFileNotOpen;
  return Services().ReadAt(handle, position, buffer, count, &transferred);
}

int HostWriteAt(HostHandle handle, int64_t position, const void* buffer, int32_t count) {
  if (handle == NoHostHandle) return CodeFileNotOpen;
  return Services().WriteAt(handle, position, buffer, count);
}

int HostSizeOf(HostHandle handle, int64_t& size) {
  size = 0;
  if (handle == NoHostHandle) return CodeFileNotOpen;
  return Services().SizeOf(handle, &size);
}

int HostFlushFile(HostHandle handle) {
  if (handle == NoHostHandle) return CodeFileNotOpen;
  return Services().FlushFile(handle);
}

int HostClose(HostHandle handle) {
  if (handle == NoHostHandle) return CodeFileNotOpen;
  return Services().Close(handle);
}

int HostDelete(std::string_view path) { return Services().Delete(path); }
int HostRename(std::string_view from, std::string_view to) { return Services().Rename(from, to); }
int HostReplace(std::string_view from, std::string_view to) { return Services().Replace(from, to); }
int HostFlushDirectory(std::string_view path) { return Services().FlushDirectory(path); }
int HostFindFirst(std::string_view pattern) { return Services().FindFirst(pattern); }
void HostCloseAll() { Services().CloseAll(); }

// The date starts default-constructed and the service fills it in place.
HostDate HostToday() {
  HostDate date;
  Services().Today(&date);
  return date;
}

void HostConsoleWrite(std::string_view bytes) { Services().ConsoleWrite(bytes); }

int HostAppendToLog(std::string_view host, std::string_view line) { return Services().AppendToLog(host, line); }

int HostLockDirectory(std::string_view path, bool exclusive) { return Services().LockDirectory(path, exclusive); }

int HostListDirectory(std::string_view path, HostDirectoryInfo& info, HostEntryVisitor visit, void* context) {
  // Cleared so fields the service does not set stay at their defaults.
  info = HostDirectoryInfo{};
  return Services().ListDirectory(path, &info, visit, context);
}

int HostOpenReadOnly(std::string_view directory, std::string_view name, HostHandle& handle) {
  handle = NoHostHandle;
  return Services().OpenReadOnly(directory, name, &handle);
}

int HostOpenExistingForReading(std::string_view path, HostHandle& handle) {
  handle = NoHostHandle;
  return Services().OpenExistingForReading(path, &handle);
}

int HostIdentityOf(std::string_view path, HostFileIdentity& identity) {
  identity = HostFileIdentity{};
  return Services().IdentityOf(path, &identity);
}

int HostIdentityOfHandle(HostHandle handle, HostFileIdentity& identity) {
  identity = HostFileIdentity{};
  if (handle == NoHostHandle) return CodeFileNotOpen;
  return Services().IdentityOfHandle(handle, &identity);
}

int HostSpaceOf(std::string_view directory, HostSpace& space) {
  space = HostSpace{};
  return Services().SpaceOf(directory, &space);
}

HostUser HostRunningUser() {
  HostUser user;
  Services().RunningUser(&user);
  return user;
}

int HostGiveAccess(std::string_view path, const HostFileIdentity& access) {
  // The service receives a pointer to the caller's access, which it cannot change.
  return Services().GiveAccess(path, &access);
}

int HostMakeFolder(std::string_view path, const HostFileIdentity& access) {
  return Services().MakeFolder(path, &access);
}
int HostRemoveFolder(std::string_view path) { return Services().RemoveFolder(path); }
int HostRenameFolder(std::string_view from, std::string_view to) { return Services().RenameFolder(from, to); }
int HostLinkFile(std::string_view from, std::string_view to) { return Services().LinkFile(from, to); }
int HostHoldOff(HostHandle handle, bool lease, HostHold& hold) {
  // Reset before the handle check, so a refused handle still returns an empty hold.
  hold = HostHold{};
  if (handle == NoHostHandle) return CodeFileNotOpen;
  return Services().HoldOff(handle, lease, &hold);
}

bool HostOpenedElsewhere(HostHandle handle) {
  // NoHostHandle gives false at once, without asking the service.
  return handle != NoHostHandle && Services().OpenedElsewhere(handle);
}

bool SameOwner(const HostOwner& one, const HostOwner& other) {
  // Id and SidLength must match before any byte is compared. After that, only the first SidLength
  // bytes of Sid count: two owners with equal Id and length 12 that differ only at byte 15 are the
  // same owner.
  if (one.Id != other.Id || one.SidLength != other.SidLength) return false;
  for (int i = 0; i < one.SidLength; ++i)
    if (one.Sid[i] != other.Sid[i]) return false;
  return true;
}
