# Cross-compiling for 32-bit Windows with Debian's mingw-w64 packages
# (g++-mingw-w64-i686).  Pass -DCMAKE_CXX_COMPILER=... to use another
# compiler of the same target.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

if(NOT CMAKE_CXX_COMPILER)
  # the posix thread model first: the parallel engine needs std::mutex
  find_program(HEXPRY_MINGW_TOOLCHAIN_CXX
    NAMES i686-w64-mingw32-g++-posix i686-w64-mingw32-g++)
  set(CMAKE_CXX_COMPILER ${HEXPRY_MINGW_TOOLCHAIN_CXX})
endif()
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

# Headers and libraries come from the target's own tree only.
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
