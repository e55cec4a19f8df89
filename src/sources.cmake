# hexpry_sources(VAR GROUP...): the modules that src/sources.txt lists in
# the named groups, as full paths, in the list's order.  Included by the
# main project and by the Win32 one.
set(HEXPRY_SOURCES_LIST ${CMAKE_CURRENT_LIST_DIR}/sources.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${HEXPRY_SOURCES_LIST})

function(hexpry_sources Var)
  get_filename_component(Dir ${HEXPRY_SOURCES_LIST} DIRECTORY)
  file(STRINGS ${HEXPRY_SOURCES_LIST} Lines REGEX "^[a-z]")
  set(Found)
  foreach(Line IN LISTS Lines)
    if(Line MATCHES "^([a-z0-9]+)[ \t]+([^ \t]+)")
      if(CMAKE_MATCH_1 IN_LIST ARGN)
        list(APPEND Found ${Dir}/${CMAKE_MATCH_2})
      endif()
    endif()
  endforeach()
  set(${Var} ${Found} PARENT_SCOPE)
endfunction()
