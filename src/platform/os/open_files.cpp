// The handle table and the file cache of the real hosts (open_files.h).
#include "platform/os/open_files.h"

#include <cstring>

namespace {

// An open file of the table.
struct FileSlot {
  NativeFile Native = NoNativeFile;
  FileIdentity Identity;
  bool Shared = false;   // another handle has the same file open
  int WindowIndex = -1;  // -1: no window, every transfer goes to the file
  int64_t Base = 0;
  int32_t Valid = 0;
  int32_t DirtyStart = 0;  // DirtyStart == DirtyEnd: nothing to write back
  int32_t DirtyEnd = 0;
  bool SizeKnown = false;  // Size is the file's size as this handle made it
  int64_t Size = 0;
  int LateError = 0;     // a failed write-back not yet reported on this handle
  int64_t RoomLeft = 0;  // bytes that may still be held back without asking for room
};

constexpr int HandleBase = 5;
constexpr int SlotCount = 250;

// The file cache. The jobs move their data files in records of 6 to 4005
// bytes, one positioned transfer each; the cache gathers those transfers into
// few large ones, as a disk cache would. Each open file may hold one window:
// a run of the file's bytes at Base, of which the first Valid are what the
// file holds (or will hold once the window is written back). Reads inside the
// window are served from it; a read outside it refills the window from the
// read's position on. Writes that continue the window are kept in it, and the
// bytes DirtyStart to DirtyEnd go to the file when the window moves on, and
// before the file is flushed or closed, before any rename, delete, open or
// create, and when every handle is closed at exit (after a run-time error
// too). So whenever the program lets go of a file, or stops, the file holds
// exactly what an uncached run would have written. (A process killed from
// outside loses what is held: at most one window per file, of files that are
// not yet flushed, as if it had been killed a moment earlier.)
//
// Writes are held back only while they cannot fail later: when no file-size
// limit is in force and the file system has ample room. Otherwise every write
// goes to the file at once and fails where it is made. A write that is held
// back and then fails all the same (the disk filled in between) is reported
// by the operation that wrote the window back, or else by the next operation
// on that handle, always with its own code (101 for a full disk).
//
// The cache is on once HostStartUp has run (the program's own start-up);
// without it every transfer goes straight to the file, byte for byte as asked.
// A file opened through two handles at once is not cached on either.
constexpr int32_t WindowSize = 256 * 1024;
constexpr int WindowCount = 8;  // files cached at once; further ones go uncached
// Room on the file system below which every write goes straight through.
constexpr int64_t AmpleRoom = int64_t{64} * 1024 * 1024;

struct Window {
  unsigned char Bytes[WindowSize];
};
Window Windows[WindowCount];
bool WindowInUse[WindowCount];

FileSlot Slots[SlotCount];
bool CacheOn = false;

// Reads count bytes at position; *transferred is what was read; fewer than
// count (the end of the file) gives 100.
int NativeRead(NativeFile file, int64_t position, char* bytes, int32_t count, int32_t* transferred) {
  int32_t done = 0;
  while (done < count) {
    int32_t got = 0;
    if (int code = NativeReadSome(file, position + done, bytes + done, count - done, &got); code != 0) {
      *transferred = done;
      return code;
    }
    if (got == 0) break;
    done += got;
  }
  *transferred = done;
  return done == count ? 0 : CodeReadPastEnd;
}

// Writes count bytes at position; a write that finds no room gives 101.
int NativeWrite(NativeFile file, int64_t position, const char* bytes, int32_t count) {
  int32_t done = 0;
  while (done < count) {
    int32_t put = 0;
    if (int code = NativeWriteSome(file, position + done, bytes + done, count - done, &put); code != 0) return code;
    if (put == 0) return CodeDiskFull;
    done += put;
  }
  return 0;
}

bool Cached(const FileSlot& file) { return file.WindowIndex >= 0; }
unsigned char* WindowBytes(const FileSlot& file) { return Windows[file.WindowIndex].Bytes; }
bool Dirty(const FileSlot& file) { return file.DirtyEnd > file.DirtyStart; }

// --- The window ---

void ForgetWindow(FileSlot& file) {
  file.Valid = 0;
  file.DirtyStart = file.DirtyEnd = 0;
}

// Writes the window's dirty bytes to the file. On a failure the bytes are
// dropped and the size is asked of the file again, as after a failed write.
//
// A window written back in full also has the disk start on it at once, as a
// disk cache writes behind: the flush that makes the file durable then has
// little left to wait for.
int WriteBack(FileSlot& file) {
  if (!Dirty(file)) return 0;
  const char* bytes = reinterpret_cast<const char*>(WindowBytes(file));
  const int64_t position = file.Base + file.DirtyStart;
  const int32_t count = file.DirtyEnd - file.DirtyStart;
  int code = NativeWrite(file.Native, position, bytes + file.DirtyStart, count);
  file.DirtyStart = file.DirtyEnd = 0;
  if (code != 0) {
    ForgetWindow(file);
    file.SizeKnown = false;
    return code;
  }
  if (count >= WindowSize / 2) NativeStartWriting(file.Native, position, count);
  return 0;
}

// Whether a write may be held back: it could only fail for want of room,
// and no file-size limit can stop it.
//
// Asked once per window; the answer holds for a quarter of the room found,
// so the file system is not asked again for every window.
bool MayHoldWrites(FileSlot& file) {
  if (file.RoomLeft >= WindowSize) {
    file.RoomLeft -= WindowSize;
    return true;
  }
  file.RoomLeft = 0;
  const int64_t free = NativeRoomFor(file.Native);
  if (free < AmpleRoom) return false;
  file.RoomLeft = free / 4 - WindowSize;
  return true;
}

// Refills the window with the file's bytes from position on. Returns 0 with
// the window covering as much as the file holds there (possibly nothing), or
// the read's failure code when even the first count bytes could not be had.
int Refill(FileSlot& file, int64_t position, int32_t count) {
  ForgetWindow(file);
  file.Base = position;
  int32_t got = 0;
  int code = NativeRead(file.Native, position, reinterpret_cast<char*>(WindowBytes(file)), WindowSize, &got);
  if (code != 0 && code != CodeReadPastEnd && got < count) return code;
  file.Valid = got;
  // A read that stopped short inside the file found its end.
  if (code == CodeReadPastEnd && got > 0) {
    file.Size = position + got;
    file.SizeKnown = true;
  }
  return 0;
}

bool InsideWindow(const FileSlot& file, int64_t position, int32_t count) {
  return position >= file.Base && position + count <= file.Base + file.Valid;
}

// A write can join the window when it starts inside the window's valid bytes
// or right after them and ends within the window.
bool JoinsWindow(const FileSlot& file, int64_t position, int32_t count) {
  return position >= file.Base && position <= file.Base + file.Valid &&
         position + count <= file.Base + WindowSize;
}

void PutInWindow(FileSlot& file, int64_t position, const void* buffer, int32_t count) {
  int32_t at = static_cast<int32_t>(position - file.Base);
  std::memcpy(WindowBytes(file) + at, buffer, static_cast<size_t>(count));
  if (at + count > file.Valid) file.Valid = at + count;
  if (!Dirty(file)) {
    file.DirtyStart = at;
    file.DirtyEnd = at + count;
  } else {
    if (at < file.DirtyStart) file.DirtyStart = at;
    if (at + count > file.DirtyEnd) file.DirtyEnd = at + count;
  }
}

void NoteWritten(FileSlot& file, int64_t end) {
  if (file.SizeKnown && end > file.Size) file.Size = end;
}

int CachedRead(FileSlot& file, int64_t position, char* bytes, int32_t count, int32_t* transferred) {
  if (InsideWindow(file, position, count)) {
    std::memcpy(bytes, WindowBytes(file) + (position - file.Base), static_cast<size_t>(count));
    *transferred = count;
    return 0;
  }
  if (int code = WriteBack(file); code != 0) return code;
  if (count > WindowSize / 2) return NativeRead(file.Native, position, bytes, count, transferred);
  if (int code = Refill(file, position, count); code != 0) {
    ForgetWindow(file);
    return NativeRead(file.Native, position, bytes, count, transferred);
  }
  int32_t got = file.Valid < count ? file.Valid : count;
  std::memcpy(bytes, WindowBytes(file), static_cast<size_t>(got));
  *transferred = got;
  return got == count ? 0 : CodeReadPastEnd;
}

int CachedWrite(FileSlot& file, int64_t position, const char* bytes, int32_t count) {
  if (count == 0) return 0;
  if (JoinsWindow(file, position, count) && (Dirty(file) || MayHoldWrites(file))) {
    PutInWindow(file, position, bytes, count);
    NoteWritten(file, position + count);
    return 0;
  }
  if (int code = WriteBack(file); code != 0) return code;
  if (count <= WindowSize / 2 && MayHoldWrites(file)) {
    ForgetWindow(file);
    file.Base = position;
    PutInWindow(file, position, bytes, count);
    NoteWritten(file, position + count);
    return 0;
  }
  // Straight to the file; the window must not keep older copies of the bytes.
  if (position < file.Base + file.Valid && position + count > file.Base) ForgetWindow(file);
  int code = NativeWrite(file.Native, position, bytes, count);
  if (code != 0) {
    file.SizeKnown = false;
    return code;
  }
  NoteWritten(file, position + count);
  return 0;
}

// --- Opening and closing ---

int TakeWindow() {
  if (!CacheOn) return -1;
  for (int i = 0; i < WindowCount; ++i) {
    if (!WindowInUse[i]) {
      WindowInUse[i] = true;
      return i;
    }
  }
  return -1;
}

void ReleaseWindow(FileSlot& file) {
  if (file.WindowIndex >= 0) WindowInUse[file.WindowIndex] = false;
  file.WindowIndex = -1;
  ForgetWindow(file);
}

// A file open through two handles goes uncached on both, so that each sees
// at once what the other writes.
void ShareWithOtherHandles(FileSlot& opened) {
  for (FileSlot& other : Slots) {
    if (&other == &opened || other.Native == NoNativeFile) continue;
    if (other.Identity.Volume != opened.Identity.Volume || other.Identity.Index != opened.Identity.Index) continue;
    opened.Shared = other.Shared = true;
    ReleaseWindow(other);
    other.SizeKnown = false;
  }
  if (opened.Shared) {
    ReleaseWindow(opened);
    opened.SizeKnown = false;
  }
}

// Gives (and clears) a failed write-back that no operation reported yet.
int TakeLateError(FileSlot& file) {
  int code = file.LateError;
  file.LateError = 0;
  return code;
}

// The open file behind a handle, or nullptr when the handle names none.
FileSlot* OpenFileOf(HostHandle handle) {
  if (handle < HandleBase || handle >= HandleBase + SlotCount) return nullptr;
  FileSlot* file = &Slots[handle - HandleBase];
  return file->Native == NoNativeFile ? nullptr : file;
}

// The index of a free slot, or -1 when the table is full.
int FreeFileSlot() {
  for (int i = 0; i < SlotCount; ++i) {
    if (Slots[i].Native == NoNativeFile) return i;
  }
  return -1;
}

// Puts an opened file into the free slot and gives its handle. known: the
// identity and size were had from the file (otherwise it goes uncached).
HostHandle TakeFileSlot(int slot, NativeFile native, bool known, FileIdentity identity, int64_t size) {
  FileSlot& file = Slots[slot];
  file = FileSlot{};
  file.Native = native;
  if (known) {
    file.Identity = identity;
    file.Size = size;
    file.SizeKnown = true;
    file.WindowIndex = TakeWindow();
    ShareWithOtherHandles(file);
  }
  return HandleBase + slot;
}

// Writes back the slot's window and closes its file; the slot is free after.
// The write-back's failure comes first, then the close's.
int CloseFileSlot(FileSlot& file) {
  int code = TakeLateError(file);
  int written = WriteBack(file);
  if (code == 0) code = written;
  NativeFile native = file.Native;
  ReleaseWindow(file);
  file = FileSlot{};
  int closed = NativeClose(native);
  return code != 0 ? code : closed;
}

// Writes back and closes every open file, as the operating system does at exit.
void CloseEveryFile() {
  for (FileSlot& file : Slots) {
    if (file.Native == NoNativeFile) continue;
    (void)WriteBack(file);
    NativeFile native = file.Native;
    ReleaseWindow(file);
    file = FileSlot{};
    (void)NativeClose(native);
  }
}

// Writes back every window, before a name changes or a file is opened; a
// failure waits on its handle for the next operation there.
void WriteBackEveryWindow() {
  for (FileSlot& file : Slots) {
    if (file.Native == NoNativeFile || !Dirty(file)) continue;
    int code = WriteBack(file);
    if (code != 0 && file.LateError == 0) file.LateError = code;
  }
}

int ReadOpenFile(FileSlot& file, int64_t position, char* bytes, int32_t count, int32_t* transferred) {
  if (Cached(file)) return CachedRead(file, position, bytes, count, transferred);
  return NativeRead(file.Native, position, bytes, count, transferred);
}

int WriteOpenFile(FileSlot& file, int64_t position, const char* bytes, int32_t count) {
  if (Cached(file)) return CachedWrite(file, position, bytes, count);
  return NativeWrite(file.Native, position, bytes, count);
}

bool SizeFromWindow(const FileSlot& file, int64_t* size) {
  if (!Cached(file) || !file.SizeKnown) return false;
  *size = file.Size;
  return true;
}

void KnowSize(FileSlot& file, int64_t size) {
  if (!Cached(file)) return;
  file.Size = size;
  file.SizeKnown = true;
}

// The host services on an open handle: 103 for a handle that names no open
// file, a failed write-back not yet reported on the handle first, then the
// transfer, size, flush or close through the file's window (host.h says
// what each gives).
int OpenFileReadAt(HostHandle handle, int64_t position, void* buffer, int32_t count, int32_t* transferred) {
  *transferred = 0;
  FileSlot* file = OpenFileOf(handle);
  if (file == nullptr) return CodeFileNotOpen;
  if (count < 0 || position < 0) return CodeHardwareFailure;
  if (int code = TakeLateError(*file); code != 0) return code;
  return ReadOpenFile(*file, position, static_cast<char*>(buffer), count, transferred);
}

int OpenFileWriteAt(HostHandle handle, int64_t position, const void* buffer, int32_t count) {
  FileSlot* file = OpenFileOf(handle);
  if (file == nullptr) return CodeFileNotOpen;
  if (count < 0 || position < 0) return CodeHardwareFailure;
  if (int code = TakeLateError(*file); code != 0) return code;
  return WriteOpenFile(*file, position, static_cast<const char*>(buffer), count);
}

int OpenFileSizeOf(HostHandle handle, int64_t* size) {
  *size = 0;
  FileSlot* file = OpenFileOf(handle);
  if (file == nullptr) return CodeFileNotOpen;
  if (int code = TakeLateError(*file); code != 0) return code;
  if (SizeFromWindow(*file, size)) return 0;
  if (int code = NativeSize(file->Native, size); code != 0) return code;
  KnowSize(*file, *size);
  return 0;
}

int OpenFileFlushFile(HostHandle handle) {
  FileSlot* file = OpenFileOf(handle);
  if (file == nullptr) return CodeFileNotOpen;
  if (int code = TakeLateError(*file); code != 0) return code;
  if (int code = WriteBack(*file); code != 0) return code;
  return NativeFlush(file->Native);
}

// A write-back that fails is the close's failure; the handle is gone all the
// same.
int OpenFileClose(HostHandle handle) {
  FileSlot* file = OpenFileOf(handle);
  if (file == nullptr) return CodeFileNotOpen;
  return CloseFileSlot(*file);
}

// Held writes reach the file first, so that its size and stamps are the
// ones those writes give.
int OpenFileIdentityOfHandle(HostHandle handle, HostFileIdentity* identity) {
  FileSlot* file = OpenFileOf(handle);
  if (file == nullptr) return CodeFileNotOpen;
  if (int code = TakeLateError(*file); code != 0) return code;
  if (int code = WriteBack(*file); code != 0) return code;
  return NativeIdentify(file->Native, identity);
}

int OpenFileHoldOff(HostHandle handle, bool lease, HostHold* hold) {
  FileSlot* file = OpenFileOf(handle);
  if (file == nullptr) return CodeFileNotOpen;
  return NativeHoldOff(file->Native, lease, hold);
}

bool OpenFileOpenedElsewhere(HostHandle handle) {
  const FileSlot* file = OpenFileOf(handle);
  return file != nullptr && NativeOpenedElsewhere(file->Native);
}

// The descriptor or HANDLE behind a handle, NoNativeFile for none.
NativeFile NativeOf(HostHandle handle) {
  if (handle == OwnerOnlyHostHandle) return OwnerOnlyNativeFile;
  const FileSlot* file = handle == NoHostHandle ? nullptr : OpenFileOf(handle);
  return file != nullptr ? file->Native : NoNativeFile;
}

// The process set-up of the system, and the windows on for files opened
// from now on.
void StartUpWithCache() {
  NativeVolume().StartUp();
  CacheOn = true;
}

// A free slot is looked for first, so that a full table (4) creates and
// empties nothing.
int OpenFileOpen(std::string_view host, OpenMode mode, HostHandle model, HostHandle* handle) {
  WriteBackEveryWindow();
  const int slot = FreeFileSlot();
  if (slot < 0) return CodeTooManyOpenFiles;
  NativeOpened opened;
  if (int code = NativeOpen(host, mode, NativeOf(model), &opened); code != 0) return code;
  *handle = TakeFileSlot(slot, opened.File, opened.Known, opened.Identity, opened.Size);
  return 0;
}

int RemoveAfterWriteBack(std::string_view host) {
  WriteBackEveryWindow();
  return NativeVolume().Remove(host);
}

int RenameAfterWriteBack(std::string_view from, std::string_view to) {
  WriteBackEveryWindow();
  return NativeVolume().Rename(from, to);
}

int ReplaceAfterWriteBack(std::string_view from, std::string_view to) {
  WriteBackEveryWindow();
  return NativeVolume().Replace(from, to);
}

// Every window is written back (a failure here has no one left to tell)
// and every file closed, as the operating system does at exit; the
// directory locks go with them.
void CloseEverything() {
  CloseEveryFile();
  NativeVolume().CloseAll();
}

// The real volume: the handle table's entries (OpenFile<Name> above), and
// every other primitive the operating system's own, the cache's rules put
// before those that need them.
constexpr Volume Real = [] {
  Volume volume{
#define PRIMITIVE(Name, Result, Parameters, Rule, ...)                                                 \
  KESTRUM_IN_NATIVE(Rule, .Name = [] Parameters -> Result { return NativeVolume().Name(__VA_ARGS__); }, ) \
  KESTRUM_IN_HANDLE_TABLE(Rule, .Name = OpenFile##Name, )
#include "platform/primitives.def"
  };
  volume.StartUp = StartUpWithCache;
  volume.Remove = RemoveAfterWriteBack;
  volume.Rename = RenameAfterWriteBack;
  volume.Replace = ReplaceAfterWriteBack;
  volume.CloseAll = CloseEverything;
  return volume;
}();
KESTRUM_EVERY_ENTRY(Real);

}  // namespace

const Volume& RealVolume() { return Real; }
