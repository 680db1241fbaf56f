// The sources that stop the program with a run-time error: every file of
// src/ that holds a RunTimeError or CheckIo call site. A report names the
// location "SSSS:OOOO" as file and line; the file comes from this list by
// its tag (SourceTag). A test holds the list against the source tree.
#pragma once

#include <cstddef>
#include <cstdint>

// The base names of the sources that raise a stop.
extern const char* const StopSources[];
extern const size_t StopSourceCount;

// The base name of the source whose tag is tag; nullptr for none.
const char* StopSourceName(uint16_t tag);
