# The builder's compile flags against this project's defaults.
#
# CMAKE_CXX_FLAGS holds what the builder gave (CXXFLAGS on the first
# configure, or -DCMAKE_CXX_FLAGS=...); a distribution passes its whole
# policy there.  The project's own choices come after those flags on every
# compile line, where the compiler lets the last word win, so each choice
# below is made only where the builder's flags are silent on it.

include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)

# True (in OUT) when the builder's flags mention REGEX as a whole option.
function(hexpry_builder_has regex out)
  set(found OFF)
  separate_arguments(words UNIX_COMMAND "${CMAKE_CXX_FLAGS}")
  foreach(word IN LISTS words)
    if(word MATCHES "^(${regex})$")
      set(found ON)
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# A builder who picks an optimisation level keeps it: the build types'
# own levels (Release's -O3, MinSizeRel's -Os, ...) would come after it,
# so they are dropped from this configuration.  A macro, as the flags are
# set in the caller's scope.
macro(hexpry_builder_flags_keep_optimisation)
  hexpry_builder_has("-O([0-9sgz]|fast)?" _hexpry_own_o)
  if(_hexpry_own_o)
    foreach(_config RELEASE RELWITHDEBINFO MINSIZEREL DEBUG)
      string(REGEX REPLACE "(^| )-O([0-9sgz]|fast)?( |$)" " "
        CMAKE_CXX_FLAGS_${_config} "${CMAKE_CXX_FLAGS_${_config}}")
      string(STRIP "${CMAKE_CXX_FLAGS_${_config}}" CMAKE_CXX_FLAGS_${_config})
    endforeach()
    message(STATUS "Optimisation: the builder's (${CMAKE_CXX_FLAGS})")
  endif()
  unset(_hexpry_own_o)
  unset(_config)
endmacro()

# FLAG on every compile line, unless the builder's flags already say
# something that matches BUILDER_REGEX (for or against it) or the compiler
# does not take it.
function(hexpry_harden_option flag builder_regex)
  hexpry_builder_has("${builder_regex}" own)
  if(own)
    message(STATUS "Hardening: ${flag} left to the builder's flags")
    return()
  endif()
  string(MAKE_C_IDENTIFIER "HEXPRY_CXX_HAS${flag}" var)
  check_cxx_compiler_flag(${flag} ${var})
  if(${var})
    add_compile_options(${flag})
  endif()
endfunction()

# The checked string and memory functions, level 2, outside debug builds
# (they need the optimiser).  Left alone when the builder's flags set or
# unset _FORTIFY_SOURCE, and when the compiler already defines a level of
# 2 or more by itself (as some distributions' compilers do): a lower level
# is the one choice made here over the compiler's own, since level 1
# leaves out most of the checks.
function(hexpry_harden_fortify)
  hexpry_builder_has("(-Wp,)?-[DU]_FORTIFY_SOURCE([=,].*)?" own)
  if(own)
    message(STATUS "Hardening: _FORTIFY_SOURCE left to the builder's flags")
    return()
  endif()
  set(CMAKE_REQUIRED_FLAGS -O2)
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles("
#include <string.h>
#if !defined(_FORTIFY_SOURCE) || _FORTIFY_SOURCE < 2
#error not fortified
#endif
int main() { return 0; }" HEXPRY_CXX_FORTIFIES)
  if(HEXPRY_CXX_FORTIFIES)
    message(STATUS "Hardening: the compiler's own _FORTIFY_SOURCE")
    return()
  endif()
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endfunction()
