// A scratch file: room on disk for bytes a program puts aside for a while and
// reads back itself, such as the dry run's copies of the files a job writes.
// It is made in the system's directory for temporary files (never in a data
// directory), readable and writable by its owner alone, and it has no name
// another process could open: it goes when it is closed or the process ends,
// however the process ends. It is no handle of the table (open_files.h) and
// no volume's file: no cache, no lock, no model.
#pragma once

#include <cstdint>

#include "platform/os/open_files.h"

// Defined by the volume in the build. 0, or the failure's code.
int NativeOpenScratch(NativeFile* file);

// Writes all count bytes at position; 0, or the failure's code (101 when the
// disk takes no more).
inline int ScratchWrite(NativeFile file, int64_t position, const char* bytes, int32_t count) {
  while (count > 0) {
    int32_t put = 0;
    if (int code = NativeWriteSome(file, position, bytes, count, &put); code != 0) return code;
    if (put <= 0) return CodeDiskFull;
    position += put;
    bytes += put;
    count -= put;
  }
  return 0;
}

// Reads up to count bytes at position, fewer where the file ends; *got says
// how many. 0, or the failure's code.
inline int ScratchRead(NativeFile file, int64_t position, char* bytes, int32_t count, int32_t* got) {
  *got = 0;
  while (*got < count) {
    int32_t read = 0;
    if (int code = NativeReadSome(file, position + *got, bytes + *got, count - *got, &read); code != 0) return code;
    if (read <= 0) break;
    *got += read;
  }
  return 0;
}

inline void CloseScratch(NativeFile file) { (void)NativeClose(file); }
