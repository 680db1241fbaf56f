// The DOS namespace: the name rules of host.h (drive letters, "\" and "/",
// one match without regard to ASCII case, 5 for a name in two spellings, 2/3
// for what is missing, the preconditions of open, create, delete and rename,
// the wildcard search and the whole-path walks), written once over any
// volume (platform/os/volume.h), with the directory index fed from the
// volume's directory reads. ServicesOver makes a volume into the HostServices
// table the jobs use.
#pragma once

#include <string>
#include <string_view>

#include "platform/host.h"
#include "platform/os/volume.h"

// The services of the rule Own and OwnOver (platform/primitives.h) carried
// out over volume; each procedure is the HostServices entry of the same name.
int NamespaceOpenExisting(const Volume& volume, std::string_view path, HostHandle* handle);
int NamespaceCreateEmpty(const Volume& volume, std::string_view path, HostHandle model, HostHandle* handle);
int NamespaceDelete(const Volume& volume, std::string_view path);
int NamespaceRename(const Volume& volume, std::string_view from, std::string_view to);
int NamespaceReplace(const Volume& volume, std::string_view from, std::string_view to);
int NamespaceFindFirst(const Volume& volume, std::string_view pattern);
void NamespaceCloseAll(const Volume& volume);
int NamespaceListDirectory(const Volume& volume, std::string_view path, HostDirectoryInfo* info,
                           HostEntryVisitor visit, void* context);
int NamespaceOpenReadOnly(const Volume& volume, std::string_view directory, std::string_view name,
                          HostHandle* handle);
int NamespaceOpenExistingForReading(const Volume& volume, std::string_view path, HostHandle* handle);
int NamespaceMakeFolder(const Volume& volume, std::string_view path, const HostFileIdentity* access);
int NamespaceRemoveFolder(const Volume& volume, std::string_view path);
int NamespaceRenameFolder(const Volume& volume, std::string_view from, std::string_view to);
int NamespaceLinkFile(const Volume& volume, std::string_view from, std::string_view to);

// The rules On... of platform/primitives.h: each finds the host path of
// what a DOS path names, by host.h's walk rules (15 unmapped drive, 5
// ambiguous), and gives 0 or the code the service fails with.
// OnEntry: the entry the path names, of any kind (2/3 missing; 5 for "" or
// "X:", 2 for "").
int NamespaceFindEntry(const Volume& volume, std::string_view path, std::string* host);
// OnPlainFile: the same, and 5 for anything but a plain file or a directory
// (a link, a FIFO, a device, a socket).
int NamespaceFindPlainFile(const Volume& volume, std::string_view path, std::string* host);
// OnDirectory: the directory the path names, every component of which is a
// directory ("" or "X:" alone: the current directory; 3 missing or not a
// directory).
int NamespaceFindDirectory(const Volume& volume, std::string_view path, std::string* host);
// OnParent: the directory that holds the path's last component.
int NamespaceFindParent(const Volume& volume, std::string_view path, std::string* host);
// OnLockedDirectory: the directory a lock is taken on ("" the current
// directory; 3 when the path names nothing).
int NamespaceFindLockedDirectory(const Volume& volume, std::string_view path, std::string* host);

// A service of such a rule: finds the path by Find, then calls the volume's
// entry of the same name with the host path found and the other arguments.
template <int (*Find)(const Volume&, std::string_view, std::string*), auto Entry, typename... Rest>
int NamespaceFoundThen(const Volume& volume, std::string_view path, Rest... rest) {
  std::string host;
  if (int code = Find(volume, path, &host); code != 0) return code;
  return (volume.*Entry)(host, rest...);
}

// The status of the entry a DOS path names, found by the rules above (2/3
// missing, 5 ambiguous, 15 unmapped drive): what it is, and how many names
// its file has (a dry run says when a pack would part a file's hard links).
int NamespaceStatus(const Volume& volume, std::string_view path, VolumeStatus* status);

// How the namespace carries out a primitive of each rule over the volume
// VolumeOf gives (ServicesOver below).
#define KESTRUM_OVER_Own(Name, ...) Namespace##Name(VolumeOf() __VA_OPT__(, ) __VA_ARGS__)
#define KESTRUM_OVER_OwnOver(Name, ...) Namespace##Name(VolumeOf() __VA_OPT__(, ) __VA_ARGS__)
#define KESTRUM_OVER_Straight(Name, ...) VolumeOf().Name(__VA_ARGS__)
#define KESTRUM_OVER_OnHandle(Name, ...) VolumeOf().Name(__VA_ARGS__)
#define KESTRUM_OVER_OnEntry(Name, ...) NamespaceFoundThen<NamespaceFindEntry, &Volume::Name>(VolumeOf(), __VA_ARGS__)
#define KESTRUM_OVER_OnPlainFile(Name, ...) \
  NamespaceFoundThen<NamespaceFindPlainFile, &Volume::Name>(VolumeOf(), __VA_ARGS__)
#define KESTRUM_OVER_OnDirectory(Name, ...) \
  NamespaceFoundThen<NamespaceFindDirectory, &Volume::Name>(VolumeOf(), __VA_ARGS__)
#define KESTRUM_OVER_OnParent(Name, ...) NamespaceFoundThen<NamespaceFindParent, &Volume::Name>(VolumeOf(), __VA_ARGS__)
#define KESTRUM_OVER_OnLockedDirectory(Name, ...) \
  NamespaceFoundThen<NamespaceFindLockedDirectory, &Volume::Name>(VolumeOf(), __VA_ARGS__)

// The HostServices table of the volume that VolumeOf gives (one table per
// volume, made once): every entry of the host table, carried out by its
// rule.
template <const Volume& (*VolumeOf)()>
const HostServices& ServicesOver() {
  static constexpr HostServices services{
#define PRIMITIVE(Name, Result, Parameters, Rule, ...) \
  KESTRUM_IN_HOST(Rule, .Name = [] Parameters -> Result { return KESTRUM_OVER_##Rule(Name, __VA_ARGS__); }, )
#include "platform/primitives.def"
  };
  KESTRUM_EVERY_ENTRY(services);
  return services;
}

#undef KESTRUM_OVER_Own
#undef KESTRUM_OVER_OwnOver
#undef KESTRUM_OVER_Straight
#undef KESTRUM_OVER_OnHandle
#undef KESTRUM_OVER_OnEntry
#undef KESTRUM_OVER_OnPlainFile
#undef KESTRUM_OVER_OnDirectory
#undef KESTRUM_OVER_OnParent
#undef KESTRUM_OVER_OnLockedDirectory
