# The product's sources, one list per room, for the build and for the fuzz
# build (tests/fuzz), which includes this file with KESTRUM_ROOT set to the
# top of the checkout. The programs' entries are not in the lists: each
# program names its own.
#   KESTRUM_CORE_SOURCES   stop, platform, util, records, jobs, driver
#   KESTRUM_CHECK_SOURCES  the dry run (src/check), above the driver
#   KESTRUM_MAIN_SOURCE, KESTRUM_CHECK_MAIN_SOURCE  the entries

function(kestrum_room_sources variable room)
  file(GLOB sources CONFIGURE_DEPENDS ${KESTRUM_ROOT}/src/${room}/*.cpp)
  set(${variable} ${sources} PARENT_SCOPE)
endfunction()

set(KESTRUM_MAIN_SOURCE ${KESTRUM_ROOT}/src/driver/main.cpp)
set(KESTRUM_CHECK_MAIN_SOURCE ${KESTRUM_ROOT}/src/check/check_main.cpp)

kestrum_room_sources(KESTRUM_STOP_SOURCES stop)
kestrum_room_sources(KESTRUM_PLATFORM_SOURCES platform)
kestrum_room_sources(KESTRUM_UTIL_SOURCES util)
kestrum_room_sources(KESTRUM_RECORDS_SOURCES records)
kestrum_room_sources(KESTRUM_JOBS_SOURCES jobs)
kestrum_room_sources(KESTRUM_DRIVER_SOURCES driver)
kestrum_room_sources(KESTRUM_CHECK_SOURCES check)
list(REMOVE_ITEM KESTRUM_DRIVER_SOURCES ${KESTRUM_MAIN_SOURCE})
list(REMOVE_ITEM KESTRUM_CHECK_SOURCES ${KESTRUM_CHECK_MAIN_SOURCE})
# One real host per build: the Win32 one on Windows, the POSIX one elsewhere.
if(WIN32)
  list(REMOVE_ITEM KESTRUM_PLATFORM_SOURCES ${KESTRUM_ROOT}/src/platform/posix_host.cpp)
else()
  list(REMOVE_ITEM KESTRUM_PLATFORM_SOURCES ${KESTRUM_ROOT}/src/platform/win32_host.cpp)
endif()

set(KESTRUM_CORE_SOURCES ${KESTRUM_STOP_SOURCES} ${KESTRUM_PLATFORM_SOURCES} ${KESTRUM_UTIL_SOURCES}
    ${KESTRUM_RECORDS_SOURCES} ${KESTRUM_JOBS_SOURCES} ${KESTRUM_DRIVER_SOURCES})
