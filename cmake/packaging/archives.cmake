# Run by CPack after each generator: what CPack writes depends on who
# builds it and where, and is mended here so that every build of one
# source makes the same bytes.
#   .deb     written again with dpkg-deb: CPack counts its Installed-Size
#            with the sizes the file system gives its folders, and gives
#            its members the builder's modes
#   .tar.gz  written again with GNU tar, root the owner of every member
#   .zip     normalised by strip-nondeterminism: the owner fields (Unix
#            extra field 0x7875) root's, every time the release time
# Modes and times are those that stamp.cmake gave the staged files.

set(HEXPRY_STAMP_DEFINE_ONLY ON)
include(${CMAKE_CURRENT_LIST_DIR}/stamp.cmake)
set(ENV{SOURCE_DATE_EPOCH} ${CPACK_HEXPRY_EPOCH})

function(hexpry_fail what)
  message(FATAL_ERROR "archives.cmake: ${what}")
endfunction()

function(hexpry_rewrite_deb deb)
  if(NOT CPACK_HEXPRY_DPKG_DEB)
    return()
  endif()
  get_filename_component(dir ${deb} DIRECTORY)
  set(root ${dir}/deb-root)
  file(REMOVE_RECURSE ${root})
  execute_process(COMMAND ${CPACK_HEXPRY_DPKG_DEB} -R ${deb} ${root} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    hexpry_fail("dpkg-deb -R ${deb} failed")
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
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${kib}\n"
    control "${control}")
  file(WRITE ${root}/DEBIAN/control "${control}")
  hexpry_stamp(${root})
  execute_process(
    COMMAND ${CPACK_HEXPRY_DPKG_DEB} --root-owner-group -Zxz -b ${root} ${deb}.part
    OUTPUT_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    hexpry_fail("dpkg-deb -b ${root} failed")
  endif()
  file(RENAME ${deb}.part ${deb})
  file(REMOVE_RECURSE ${root})
endfunction()

function(hexpry_rewrite_tgz tgz)
  if(NOT CPACK_HEXPRY_GNU_TAR)
    return()
  endif()
  get_filename_component(dir ${tgz} DIRECTORY)
  set(root ${dir}/tgz-root)
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  file(ARCHIVE_EXTRACT INPUT ${tgz} DESTINATION ${root})
  hexpry_stamp(${root})
  file(GLOB tops RELATIVE ${root} ${root}/*)
  list(SORT tops)
  execute_process(
    COMMAND ${CPACK_HEXPRY_GNU_TAR} --sort=name --format=gnu --owner=root:0
            --group=root:0 --mtime=@${CPACK_HEXPRY_EPOCH} -C ${root} -cf - ${tops}
    COMMAND gzip -9 -n
    OUTPUT_FILE ${tgz}.part
    RESULTS_VARIABLE statuses)
  if(NOT statuses STREQUAL "0;0")
    hexpry_fail("could not write ${tgz} again with tar")
  endif()
  file(RENAME ${tgz}.part ${tgz})
  file(REMOVE_RECURSE ${root})
endfunction()

# strip-nondeterminism, made for this: the members' times become the
# release time (as UTC, whatever the builder's time zone) and the owner
# fields of their Unix extra fields (0x7875) root's.
function(hexpry_rewrite_zip zip)
  if(NOT CPACK_HEXPRY_STRIP_NONDETERMINISM)
    return()
  endif()
  execute_process(
    COMMAND ${CPACK_HEXPRY_STRIP_NONDETERMINISM} --type zip
            --timestamp ${CPACK_HEXPRY_EPOCH} ${zip}
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    hexpry_fail("strip-nondeterminism ${zip} failed")
  endif()
endfunction()

foreach(file ${CPACK_PACKAGE_FILES})
  if(file MATCHES "\\.deb$")
    hexpry_rewrite_deb(${file})
  elseif(file MATCHES "\\.tar\\.gz$")
    hexpry_rewrite_tgz(${file})
  elseif(file MATCHES "\\.zip$")
    hexpry_rewrite_zip(${file})
  endif()
endforeach()
