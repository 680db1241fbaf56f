// The handle table of the real volume and its file cache, the same over every
// operating system: the volume in the build opens and closes its own files
// and moves their bytes (the Native* procedures below, which it defines, and
// knows nothing of handles or windows); this table numbers the files, gathers
// the jobs' small transfers into few large ones, and makes the real volume
// (RealVolume, volume.h) of the two.
//
// Handles are slots of a fixed table (handle = slot + 5, as the first DOS
// user handle is 5); a handle that names no open slot gives 103, so a stale
// handle can never reach a file that was reused for another open.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/host.h"
#include "platform/os/volume.h"

// The host's own open file: a descriptor, or a Win32 HANDLE as an integer.
using NativeFile = intptr_t;
constexpr NativeFile NoNativeFile = -1;
// As a model: the file made is open to its owner alone (OwnerOnlyHostHandle).
constexpr NativeFile OwnerOnlyNativeFile = -2;

// What tells two opens of one file apart from opens of two files.
struct FileIdentity {
  uint64_t Volume = 0;
  uint64_t Index = 0;
};

// --- Defined by the volume in the build ---

// One read of at most count bytes at position, as the system gives it:
// *got is what was read, 0 at the end of the file. 0, or the failure's code.
int NativeReadSome(NativeFile file, int64_t position, char* bytes, int32_t count, int32_t* got);
// One write of at most count bytes at position: *put is what was written
// (0 when there was no room for any). 0, or the failure's code.
int NativeWriteSome(NativeFile file, int64_t position, const char* bytes, int32_t count, int32_t* put);
// Has the disk start on bytes just written, without waiting (may do nothing).
void NativeStartWriting(NativeFile file, int64_t position, int32_t count);
// Bytes the file's volume has free for this file, or -1 when a write may fail
// for any cause but room (a file-size limit, or the room cannot be asked).
int64_t NativeRoomFor(NativeFile file);
// Closes the file; it is closed afterwards even on failure.
int NativeClose(NativeFile file);
// The file's size in bytes, as the file system has it.
int NativeSize(NativeFile file, int64_t* size);
// Has the file's data reach stable storage; any failure gives 101.
int NativeFlush(NativeFile file);
// The file's identity (host.h's HostFileIdentity), as the file system has it.
int NativeIdentify(NativeFile file, HostFileIdentity* identity);

// The file held off others as the host's HoldOff says (primitives.def),
// and whether another process's open of the leased file was heard since.
int NativeHoldOff(NativeFile file, bool lease, HostHold* hold);
bool NativeOpenedElsewhere(NativeFile file);

// What NativeOpen gives: the file, and its identity and size when the file
// system told them (otherwise the file goes uncached).
struct NativeOpened {
  NativeFile File = NoNativeFile;
  bool Known = false;
  FileIdentity Identity;
  int64_t Size = 0;
};

// Opens the file at host as Volume::Open says, but for the handle (the
// table's slots, and its 4, are the table's): a file that is made or emptied
// takes the access of model's file (NoNativeFile for none).
int NativeOpen(std::string_view host, OpenMode mode, NativeFile model, NativeOpened* opened);

// Every other primitive of the operating system's volume, as volume.h says:
// its StartUp sets up the process and its CloseAll lets go of the directory
// locks. RealVolume is this table with the handle table's entries beside
// it.
const NativeVolumeTable& NativeVolume();
