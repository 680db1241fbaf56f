# The sources of the product and of the test doubles, one list per room,
# shared by the main build and the fuzz build (tests/fuzz). The programs'
# entries are named by the programs themselves: src/driver/main.cpp
# (kestrum) and src/check/check_main.cpp (kestrum-check).
#
# kestrum_core_sources(<root> <variable>): every source of src/ below the dry
# run but kestrum's entry, with the one volume of the operating system built
# for.
function(kestrum_core_sources root variable)
  set(rooms util records run swap jobs stop platform platform/dos driver)
  set(sources)
  foreach(room ${rooms})
    file(GLOB room_sources CONFIGURE_DEPENDS ${root}/src/${room}/*.cpp)
    list(APPEND sources ${room_sources})
  endforeach()
  list(REMOVE_ITEM sources ${root}/src/driver/main.cpp)
  # The volume: the shared handle table and the OS calls of the one system
  # built for (its volume's files, posix_*.cpp or win32_*.cpp).
  if(WIN32)
    set(system win32)
  else()
    set(system posix)
  endif()
  file(GLOB volume CONFIGURE_DEPENDS ${root}/src/platform/os/${system}_*.cpp)
  list(APPEND sources ${root}/src/platform/os/open_files.cpp ${volume})
  set(${variable} ${sources} PARENT_SCOPE)
endfunction()

# kestrum_check_sources(<root> <variable>): the dry run (src/check), on top
# of the core, but its entry.
function(kestrum_check_sources root variable)
  file(GLOB sources CONFIGURE_DEPENDS ${root}/src/check/*.cpp)
  list(REMOVE_ITEM sources ${root}/src/check/check_main.cpp)
  set(${variable} ${sources} PARENT_SCOPE)
endfunction()

# kestrum_test_host_sources(<root> <variable>): the test doubles (the memory
# volume and the fault host) that tests, fuzzers and the faulty binary use.
function(kestrum_test_host_sources root variable)
  file(GLOB sources CONFIGURE_DEPENDS ${root}/tests/support/hosts/*.cpp)
  list(FILTER sources EXCLUDE REGEX ".*_test\\.cpp$")
  set(${variable} ${sources} PARENT_SCOPE)
endfunction()
