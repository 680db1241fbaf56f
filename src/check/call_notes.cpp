#include "check/call_notes.h"

#include <array>
#include <new>

#include "check/overlay_volume.h"
#include "platform/dos/namespace.h"

namespace {

struct CallNotes {
  std::string Console;
  std::array<std::string, OverlayHandleCount> Labels;  // the DOS path each handle was opened under
  std::vector<OverlayCall> Failures;
  OverlayCall LastTransfer;
};

CallNotes& Notes() {
  static CallNotes notes;
  return notes;
}

const HostServices& Namespace() { return ServicesOver<OverlayVolume>(); }

// A base that has no memory for a call (8) tells of the dry run's own
// memory, not of the pack's.
int Had(int code) {
  if (code == CodeOutOfMemory) throw std::bad_alloc();
  return code;
}

int Note(const char* operation, std::string_view path, int code, int64_t position = 0, int32_t count = 0,
         bool transfer = false) {
  Had(code);
  auto fill = [&](OverlayCall& call) {
    call.Made = true;
    call.Operation = operation;
    call.Path.assign(path);
    call.Position = position;
    call.Count = count;
    call.Code = code;
  };
  if (transfer) fill(Notes().LastTransfer);
  if (code != 0) fill(Notes().Failures.emplace_back());
  return code;
}

std::string_view LabelOf(HostHandle handle) {
  const int place = OverlayHandlePlace(handle);
  return place >= 0 ? std::string_view(Notes().Labels[static_cast<size_t>(place)]) : std::string_view();
}

int Opened(const char* operation, std::string_view path, int code, const HostHandle* handle) {
  if (code == 0) Notes().Labels[static_cast<size_t>(OverlayHandlePlace(*handle))].assign(path);
  return Note(operation, path, code);
}

int NotedOpenExisting(std::string_view path, HostHandle* handle) {
  return Opened("open", path, Namespace().OpenExisting(path, handle), handle);
}
// An open for reading only is told as the open it is.
int NotedOpenExistingForReading(std::string_view path, HostHandle* handle) {
  return Opened("open", path, Namespace().OpenExistingForReading(path, handle), handle);
}
int NotedCreateEmpty(std::string_view path, HostHandle model, HostHandle* handle) {
  return Opened("create", path, Namespace().CreateEmpty(path, model, handle), handle);
}
int NotedReadAt(HostHandle handle, int64_t position, void* buffer, int32_t count, int32_t* transferred) {
  const int code = Namespace().ReadAt(handle, position, buffer, count, transferred);
  return Note("read", LabelOf(handle), code, position, count, true);
}
int NotedWriteAt(HostHandle handle, int64_t position, const void* buffer, int32_t count) {
  const int code = Namespace().WriteAt(handle, position, buffer, count);
  return Note("write", LabelOf(handle), code, position, count, true);
}
int NotedSizeOf(HostHandle handle, int64_t* size) {
  return Note("size", LabelOf(handle), Namespace().SizeOf(handle, size));
}
int NotedFlushFile(HostHandle handle) { return Note("flush", LabelOf(handle), Namespace().FlushFile(handle)); }
int NotedClose(HostHandle handle) {
  const std::string label(LabelOf(handle));
  return Note("close", label, Namespace().Close(handle));
}
int NotedDelete(std::string_view path) { return Note("delete", path, Namespace().Delete(path)); }
// A rename's failure is told of the name it concerns: the new name when the
// old one is there (the new one exists, or its directory is missing).
int NotedRename(std::string_view from, std::string_view to) {
  const int code = Namespace().Rename(from, to);
  if (code == 0) return 0;
  const bool fromThere = Namespace().FindFirst(from) == 0;
  const bool toThere = Namespace().FindFirst(to) == 0;
  const bool ofTarget = code == CodeAccessDenied ? toThere : fromThere;
  return Note("rename", ofTarget ? to : from, code);
}
int NotedReplace(std::string_view from, std::string_view to) {
  const int code = Namespace().Replace(from, to);
  if (code == 0) return 0;
  const bool fromThere = Namespace().FindFirst(from) == 0;
  return Note("replace", fromThere ? to : from, code);
}
int NotedGiveAccess(std::string_view path, const HostFileIdentity* access) {
  return Note("give access", path, Namespace().GiveAccess(path, access));
}
int NotedFlushDirectory(std::string_view path) {
  return Note("flush directory", path, Namespace().FlushDirectory(path));
}
// The base's own want of memory (8) on a call not noted is the dry run's
// too, as on the noted ones.
int NotedFindFirst(std::string_view pattern) { return Had(Namespace().FindFirst(pattern)); }
int NotedLockDirectory(std::string_view path, bool exclusive) {
  return Had(Namespace().LockDirectory(path, exclusive));
}
int NotedListDirectory(std::string_view path, HostDirectoryInfo* info, HostEntryVisitor visit, void* context) {
  return Had(Namespace().ListDirectory(path, info, visit, context));
}
int NotedOpenReadOnly(std::string_view directory, std::string_view name, HostHandle* handle) {
  return Had(Namespace().OpenReadOnly(directory, name, handle));
}

// What the run shows is kept for the report, and shown nowhere else.
void NotedConsoleWrite(std::string_view bytes) { Notes().Console.append(bytes); }

// Only the calls a report tells of are noted (and those that may say 8
// checked); the others forward.
constexpr HostServices Services = [] {
  HostServices services = ForwardingTo<Namespace>();
  services.OpenExisting = NotedOpenExisting;
  services.OpenExistingForReading = NotedOpenExistingForReading;
  services.CreateEmpty = NotedCreateEmpty;
  services.ReadAt = NotedReadAt;
  services.WriteAt = NotedWriteAt;
  services.SizeOf = NotedSizeOf;
  services.FlushFile = NotedFlushFile;
  services.Close = NotedClose;
  services.Delete = NotedDelete;
  services.Rename = NotedRename;
  services.Replace = NotedReplace;
  services.FlushDirectory = NotedFlushDirectory;
  services.GiveAccess = NotedGiveAccess;
  services.FindFirst = NotedFindFirst;
  services.LockDirectory = NotedLockDirectory;
  services.ListDirectory = NotedListDirectory;
  services.OpenReadOnly = NotedOpenReadOnly;
  services.ConsoleWrite = NotedConsoleWrite;
  return services;
}();
KESTRUM_EVERY_ENTRY(Services);

}  // namespace

const HostServices& OverlayServices() { return Services; }

void OverlayReset(const Volume& base) {
  OverlayVolumeReset(base);
  CallNotes& notes = Notes();
  notes.Console.clear();
  notes.Failures.clear();
  notes.LastTransfer = OverlayCall{};
}

const std::string& OverlayConsole() { return Notes().Console; }

const std::vector<OverlayCall>& OverlayFailedCalls() { return Notes().Failures; }
const OverlayCall& OverlayLastTransfer() { return Notes().LastTransfer; }
