# Run by CPack after each generator.  The .deb is written once more with
# dpkg-deb, so that it is the same whatever the builder's file system and
# umask: CPack counts its Installed-Size with the sizes the file system
# gives its folders, and gives its members the builder's modes.
set(deb)
foreach(file ${CPACK_PACKAGE_FILES})
  if(file MATCHES "\\.deb$")
    set(deb ${file})
  endif()
endforeach()
if(NOT deb OR NOT CPACK_HEXPRY_DPKG_DEB)
  return()
endif()

set(HEXPRY_STAMP_DEFINE_ONLY ON)
include(${CMAKE_CURRENT_LIST_DIR}/stamp.cmake)

get_filename_component(dir ${deb} DIRECTORY)
set(root ${dir}/deb-root)
file(REMOVE_RECURSE ${root})
execute_process(COMMAND ${CPACK_HEXPRY_DPKG_DEB} -R ${deb} ${root} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "archives.cmake: dpkg-deb -R ${deb} failed")
endif()

# Installed-Size as dpkg-gencontrol counts it: KiB, each file rounded up,
# each folder one
file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE ${root} "${root}/*")
set(kib 0)
foreach(entry ${entries})
  if(entry MATCHES "^DEBIAN(/|$)")
    continue()
  elseif(IS_DIRECTORY ${root}/${entry})
    math(EXPR kib "${kib} + 1")
  else()
    file(SIZE ${root}/${entry} size)
    math(EXPR kib "${kib} + (${size} + 1023) / 1024")
  endif()
endforeach()
file(READ ${root}/DEBIAN/control control)
string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${kib}\n" control "${control}")
file(WRITE ${root}/DEBIAN/control "${control}")

hexpry_stamp(${root})
set(ENV{SOURCE_DATE_EPOCH} ${CPACK_HEXPRY_EPOCH})
execute_process(
  COMMAND ${CPACK_HEXPRY_DPKG_DEB} --root-owner-group -Zxz -b ${root} ${deb}.part
  OUTPUT_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "archives.cmake: dpkg-deb -b ${root} failed")
endif()
file(RENAME ${deb}.part ${deb})
file(REMOVE_RECURSE ${root})
