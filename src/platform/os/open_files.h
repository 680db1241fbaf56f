// The handle table of the real volumes and its file cache, the same over every
// operating system: a volume opens and closes its own files and moves their
// bytes (the Native* procedures below, which the volume in the build defines);
// this table numbers them, and gathers the jobs' small transfers into few
// large ones.
//
// Handles are slots of a fixed table (handle = slot + 5, as the first DOS
// user handle is 5); a handle that names no open slot gives 103, so a stale
// handle can never reach a file that was reused for another open.
#pragma once

#include <cstdint>

#include "platform/host.h"

// The host's own open file: a descriptor, or a Win32 HANDLE as an integer.
using NativeFile = intptr_t;
constexpr NativeFile NoNativeFile = -1;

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

// --- The table ---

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

// The open file behind a handle, or nullptr when the handle names none.
FileSlot* OpenFileOf(HostHandle handle);
// The index of a free slot, or -1 when the table is full (the volume looks
// first, so that a full table (4) creates and empties nothing).
int FreeFileSlot();
// Puts an opened file into the free slot and gives its handle. known: the
// identity and size were had from the file (otherwise it goes uncached).
HostHandle TakeFileSlot(int slot, NativeFile native, bool known, FileIdentity identity, int64_t size);
// Writes back the slot's window and closes its file; the slot is free after.
// The write-back's failure comes first, then the close's.
int CloseFileSlot(FileSlot& file);
// Writes back and closes every open file, as the operating system does at exit.
void CloseEveryFile();

// Writes back every window, before a name changes or a file is opened; a
// failure waits on its handle for the next operation there.
void WriteBackEveryWindow();

// The host services on an open handle, the same for every real volume: 103 for
// a handle that names no open file, a failed write-back not yet reported on
// the handle first, then the transfer, size, flush or close through the
// file's window (host.h says what each gives).
int OpenFileReadAt(HostHandle handle, int64_t position, void* buffer, int32_t count, int32_t* transferred);
int OpenFileWriteAt(HostHandle handle, int64_t position, const void* buffer, int32_t count);
int OpenFileSizeOf(HostHandle handle, int64_t* size);
int OpenFileFlush(HostHandle handle);
// A write-back that fails is the close's failure; the handle is gone all the
// same.
int OpenFileClose(HostHandle handle);

// Switches the windows on for files opened from now on (HostStartUp).
void SwitchOnFileCache();
