// The DOS namespace: the name rules of host.h (drive letters, "\" and "/",
// one match without regard to ASCII case, 5 for a name in two spellings, 2/3
// for what is missing, the preconditions of open, create, delete and rename,
// the wildcard search and the whole-path walks), written once over any
// volume (platform/os/volume.h), with the directory index fed from the
// volume's directory reads. ServicesOver makes a volume into the HostServices
// table the jobs use.
#pragma once

#include <string_view>

#include "platform/host.h"
#include "platform/os/volume.h"

// The services of host.h carried out over volume; each procedure is the
// HostServices entry of the same name.
int NamespaceOpenExisting(const Volume& volume, std::string_view path, HostHandle* handle);
int NamespaceCreateEmpty(const Volume& volume, std::string_view path, HostHandle model, HostHandle* handle);
int NamespaceDelete(const Volume& volume, std::string_view path);
int NamespaceGiveAccess(const Volume& volume, std::string_view path, const HostFileIdentity* access);
int NamespaceRename(const Volume& volume, std::string_view from, std::string_view to);
int NamespaceReplace(const Volume& volume, std::string_view from, std::string_view to);
int NamespaceFlushDirectory(const Volume& volume, std::string_view path);
int NamespaceFindFirst(const Volume& volume, std::string_view pattern);
void NamespaceCloseAll(const Volume& volume);
int NamespaceLockDirectory(const Volume& volume, std::string_view path, bool exclusive);
int NamespaceLockHolder(const Volume& volume, std::string_view path, HostLockHolder* holder);
int NamespaceListDirectory(const Volume& volume, std::string_view path, HostDirectoryInfo* info,
                           HostEntryVisitor visit, void* context);
int NamespaceOpenReadOnly(const Volume& volume, std::string_view directory, std::string_view name,
                          HostHandle* handle);
int NamespaceOpenExistingForReading(const Volume& volume, std::string_view path, HostHandle* handle);
int NamespaceIdentityOf(const Volume& volume, std::string_view path, HostFileIdentity* identity);
int NamespaceSpaceOf(const Volume& volume, std::string_view directory, HostSpace* space);

// The status of the entry a DOS path names, found by the rules above (2/3
// missing, 5 ambiguous, 15 unmapped drive): what it is, and how many names
// its file has (a dry run says when a pack would part a file's hard links).
int NamespaceStatus(const Volume& volume, std::string_view path, VolumeStatus* status);

// The HostServices table of the volume that VolumeOf gives (one table per
// volume, made once).
template <const Volume& (*VolumeOf)()>
const HostServices& ServicesOver() {
  static constexpr HostServices services{
      .OpenExisting = [](std::string_view path, HostHandle* handle) {
        return NamespaceOpenExisting(VolumeOf(), path, handle);
      },
      .CreateEmpty = [](std::string_view path, HostHandle model, HostHandle* handle) {
        return NamespaceCreateEmpty(VolumeOf(), path, model, handle);
      },
      .ReadAt = [](HostHandle handle, int64_t position, void* buffer, int32_t count, int32_t* transferred) {
        return VolumeOf().ReadAt(handle, position, buffer, count, transferred);
      },
      .WriteAt = [](HostHandle handle, int64_t position, const void* buffer, int32_t count) {
        return VolumeOf().WriteAt(handle, position, buffer, count);
      },
      .SizeOf = [](HostHandle handle, int64_t* size) { return VolumeOf().SizeOf(handle, size); },
      .FlushFile = [](HostHandle handle) { return VolumeOf().FlushFile(handle); },
      .Close = [](HostHandle handle) { return VolumeOf().Close(handle); },
      .Delete = [](std::string_view path) { return NamespaceDelete(VolumeOf(), path); },
      .Rename = [](std::string_view from, std::string_view to) { return NamespaceRename(VolumeOf(), from, to); },
      .Replace = [](std::string_view from, std::string_view to) { return NamespaceReplace(VolumeOf(), from, to); },
      .FlushDirectory = [](std::string_view path) { return NamespaceFlushDirectory(VolumeOf(), path); },
      .FindFirst = [](std::string_view pattern) { return NamespaceFindFirst(VolumeOf(), pattern); },
      .CloseAll = [] { NamespaceCloseAll(VolumeOf()); },
      .Today = [](HostDate* date) { VolumeOf().Today(date); },
      .ConsoleWrite = [](std::string_view bytes) { VolumeOf().ConsoleWrite(bytes); },
      .LockDirectory = [](std::string_view path, bool exclusive) {
        return NamespaceLockDirectory(VolumeOf(), path, exclusive);
      },
      .ListDirectory = [](std::string_view path, HostDirectoryInfo* info, HostEntryVisitor visit, void* context) {
        return NamespaceListDirectory(VolumeOf(), path, info, visit, context);
      },
      .OpenReadOnly = [](std::string_view directory, std::string_view name, HostHandle* handle) {
        return NamespaceOpenReadOnly(VolumeOf(), directory, name, handle);
      },
      .OpenExistingForReading = [](std::string_view path, HostHandle* handle) {
        return NamespaceOpenExistingForReading(VolumeOf(), path, handle);
      },
      .LockHolder = [](std::string_view path, HostLockHolder* holder) {
        return NamespaceLockHolder(VolumeOf(), path, holder);
      },
      .IdentityOf = [](std::string_view path, HostFileIdentity* identity) {
        return NamespaceIdentityOf(VolumeOf(), path, identity);
      },
      .IdentityOfHandle = [](HostHandle handle, HostFileIdentity* identity) {
        return VolumeOf().IdentifyOpen(handle, identity);
      },
      .SpaceOf = [](std::string_view directory, HostSpace* space) {
        return NamespaceSpaceOf(VolumeOf(), directory, space);
      },
      .RunningUser = [](HostUser* user) { VolumeOf().RunningUser(user); },
      .GiveAccess = [](std::string_view path, const HostFileIdentity* access) {
        return NamespaceGiveAccess(VolumeOf(), path, access);
      },
  };
  return services;
}
