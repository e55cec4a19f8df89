# The 16-bit DOS program dos/HEXPRY.COM, built with bcc when it is
# installed (Debian: bcc bin86 elks-libc).  Sets HEXPRY_DOS_COM to its path
# when it is built.
find_program(HEXPRY_BCC bcc)
if(HEXPRY_BCC)
  set(HEXPRY_DOS_COM ${CMAKE_BINARY_DIR}/dos/HEXPRY.COM)
  set(_src ${CMAKE_CURRENT_SOURCE_DIR}/src)
  # what build.sh builds from: the modules of src/sources.txt and the
  # headers beside them
  hexpry_sources(_modules entry shared sequential dos)
  file(GLOB _headers ${_src}/*.h ${_src}/platform/*.h)
  add_custom_command(
    OUTPUT ${HEXPRY_DOS_COM}
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/build.sh ${_src} ${CMAKE_BINARY_DIR}/dos
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/build.sh
            ${_src}/sources.txt ${_modules} ${_headers}
            ${PROJECT_SOURCE_DIR}/CMakeLists.txt
    COMMENT "Building the DOS program dos/HEXPRY.COM with bcc"
    VERBATIM)
  add_custom_target(hexpry_dos ALL DEPENDS ${HEXPRY_DOS_COM})
  unset(_src)
  unset(_modules)
  unset(_headers)
else()
  message(STATUS "bcc not found: the DOS program HEXPRY.COM is not built")
endif()
