# HEXPRY_EPOCH: the one time the release files carry (the packages' file
# times, the manual page's date, the Debian changelog's), in seconds since
# 1970 UTC, so that two builds of one source make the same bytes.  Taken
# from, in turn:
#   - SOURCE_DATE_EPOCH in the environment, as distributions set it;
#   - the date of the commit the source is checked out at (git), and the
#     build configures itself again when that commit changes;
#   - HEXPRY_VERSION_DATE (YYYY-MM-DD, beside the version in
#     CMakeLists.txt) at midnight UTC, for a source without its history,
#     as in a source tarball.
# HEXPRY_EPOCH_FROM says which.

set(HEXPRY_EPOCH)
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  set(HEXPRY_EPOCH $ENV{SOURCE_DATE_EPOCH})
  set(HEXPRY_EPOCH_FROM "SOURCE_DATE_EPOCH")
elseif(EXISTS ${PROJECT_SOURCE_DIR}/.git)
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(
      COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct HEAD
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE _out RESULT_VARIABLE _status
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(_status EQUAL 0 AND _out MATCHES "^[0-9]+$")
      set(HEXPRY_EPOCH ${_out})
      set(HEXPRY_EPOCH_FROM "the commit's date")
      # HEAD's log changes with every commit, checkout and reset
      execute_process(
        COMMAND ${GIT_EXECUTABLE} rev-parse --absolute-git-dir
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE _gitdir RESULT_VARIABLE _status
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(_status EQUAL 0 AND EXISTS ${_gitdir}/logs/HEAD)
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_gitdir}/logs/HEAD)
      endif()
    endif()
  endif()
endif()
if(NOT HEXPRY_EPOCH)
  if(NOT HEXPRY_VERSION_DATE MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
    message(FATAL_ERROR "HEXPRY_VERSION_DATE \"${HEXPRY_VERSION_DATE}\" is not YYYY-MM-DD")
  endif()
  # days since 1970-01-01 of a day of the proleptic Gregorian calendar,
  # counted from a year that starts in March
  math(EXPR _y "${CMAKE_MATCH_1}")
  math(EXPR _m "${CMAKE_MATCH_2}")
  math(EXPR _d "${CMAKE_MATCH_3}")
  if(_m LESS_EQUAL 2)
    math(EXPR _y "${_y} - 1")
    math(EXPR _m "${_m} + 9")
  else()
    math(EXPR _m "${_m} - 3")
  endif()
  math(EXPR _era "${_y} / 400")
  math(EXPR _yoe "${_y} - ${_era} * 400")
  math(EXPR _doy "(153 * ${_m} + 2) / 5 + ${_d} - 1")
  math(EXPR _doe "${_yoe} * 365 + ${_yoe} / 4 - ${_yoe} / 100 + ${_doy}")
  math(EXPR HEXPRY_EPOCH "(${_era} * 146097 + ${_doe} - 719468) * 86400")
  set(HEXPRY_EPOCH_FROM "HEXPRY_VERSION_DATE")
endif()

# hexpry_epoch_format(VAR FORMAT): HEXPRY_EPOCH as string(TIMESTAMP) writes
# it, in UTC.
function(hexpry_epoch_format var format)
  set(_saved "$ENV{SOURCE_DATE_EPOCH}")
  set(ENV{SOURCE_DATE_EPOCH} ${HEXPRY_EPOCH})
  string(TIMESTAMP _text "${format}" UTC)
  if(_saved STREQUAL "")
    unset(ENV{SOURCE_DATE_EPOCH})
  else()
    set(ENV{SOURCE_DATE_EPOCH} "${_saved}")
  endif()
  set(${var} "${_text}" PARENT_SCOPE)
endfunction()

hexpry_epoch_format(_when "%Y-%m-%d %H:%M:%S UTC")
message(STATUS "Release file times: ${_when} (from ${HEXPRY_EPOCH_FROM})")
unset(_when)
unset(_out)
unset(_status)
unset(_gitdir)
