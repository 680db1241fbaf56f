# The sources of the product and of the test doubles, one list per room,
# shared by the main build and the fuzz build (tests/fuzz).
#
# kestrum_core_sources(<root> <variable>): every source of src/ but the
# programs' entries, with the one volume of the operating system built for.
function(kestrum_core_sources root variable)
  set(rooms util records jobs stop platform platform/dos driver)
  set(sources)
  foreach(room ${rooms})
    file(GLOB room_sources CONFIGURE_DEPENDS ${root}/src/${room}/*.cpp)
    list(APPEND sources ${room_sources})
  endforeach()
  list(FILTER sources EXCLUDE REGEX ".*/src/driver/(check_)?main\\.cpp$")
  # The volume: the shared handle table and the one file of OS calls.
  if(WIN32)
    set(volume win32_volume.cpp)
  else()
    set(volume posix_volume.cpp)
  endif()
  list(APPEND sources ${root}/src/platform/os/open_files.cpp ${root}/src/platform/os/${volume})
  set(${variable} ${sources} PARENT_SCOPE)
endfunction()

# kestrum_test_host_sources(<root> <variable>): the test doubles (the memory
# volume and the fault host) that tests, fuzzers and the faulty binary use.
function(kestrum_test_host_sources root variable)
  file(GLOB sources CONFIGURE_DEPENDS ${root}/tests/support/hosts/*.cpp)
  list(FILTER sources EXCLUDE REGEX ".*_test\\.cpp$")
  set(${variable} ${sources} PARENT_SCOPE)
endfunction()
