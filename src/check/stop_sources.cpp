/*
 * Maps a two-byte tag back to a source's base name by tagging each listed name with SourceTag and
 * returning the first match in list order; a tag no listed name gives returns nullptr.
 */
#include "check/stop_sources.h"

#include "stop/run_time_error.h"

const char* const StopSources[] = {"pack_users.cpp", "pack_messages.cpp", "pack_files.cpp", "pack_lists.cpp",
                                   "record_file.cpp", "message.cpp", "dates.cpp", "program.cpp",
                                   "job_settings.cpp", "set_on_disk.cpp", "looks_before_making.cpp",
                                   "swap.cpp", "heal.cpp"};
const size_t StopSourceCount = sizeof StopSources / sizeof StopSources[0];

const char* StopSourceName(uint16_t tag) {
  for (size_t i = 0; i < StopSourceCount; ++i)
    if (SourceTag(StopSources[i]) == tag) return StopSources[i];
  return nullptr;
}
