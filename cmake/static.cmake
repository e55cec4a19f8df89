# hexpry32_static: build/static/hexpry32, the program linked with the C
# library and the C++ run time inside it.  Sets HEXPRY_STATIC_EXE to its
# path when it is built, and HEXPRY_STATIC_MISSING to the reason otherwise.
# Included by the top CMakeLists.txt once hexpry_core and the entry sources
# are known.

set(HEXPRY_STATIC_EXE)
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(HEXPRY_STATIC_MISSING "a static program is made on Linux only")
elseif(HEXPRY_SANITIZE OR HEXPRY_FUZZ OR HEXPRY_TSAN)
  set(HEXPRY_STATIC_MISSING "the checked builds keep the shared run times")
elseif(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set(HEXPRY_STATIC_MISSING "${CMAKE_CXX_COMPILER_ID} is not known to link statically")
else()
  if(CMAKE_POSITION_INDEPENDENT_CODE)
    set(_flag -static-pie)
  else()
    set(_flag -static)
  endif()
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_LINK_OPTIONS ${_flag} -pthread)
  set(CMAKE_REQUIRED_FLAGS -pthread)
  set(CMAKE_REQUIRED_QUIET ON)
  string(MAKE_C_IDENTIFIER "HEXPRY_LINKS${_flag}" _var)
  check_cxx_source_compiles("
#include <thread>
int main() { std::thread t([] {}); t.join(); return 0; }" ${_var})
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_QUIET)
  if(${_var})
    add_executable(hexpry32_static ${HEXPRY_ENTRY_SOURCES})
    # among the libraries, so that it comes after the -pie that a position-
    # independent build puts on the link line, and wins
    target_link_libraries(hexpry32_static PRIVATE hexpry_core ${_flag})
    set_target_properties(hexpry32_static PROPERTIES
      OUTPUT_NAME hexpry32 RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/static)
    set(HEXPRY_STATIC_EXE ${PROJECT_BINARY_DIR}/static/hexpry32)
    set(HEXPRY_STATIC_MISSING)
  else()
    set(HEXPRY_STATIC_MISSING "cannot link ${_flag} (Debian: the static C library is in libc6-dev)")
  endif()
  unset(_flag)
  unset(_var)
endif()
