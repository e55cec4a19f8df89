# Run by CPack after each generator: what CPack writes depends on who
# builds it and where, and is mended here so that every build of one
# source makes the same bytes.
#   .deb     written again with dpkg-deb: CPack counts its Installed-Size
#            with the sizes the file system gives its folders, and gives
#            its members the builder's modes
#   .tar.gz  written again with GNU tar, root the owner of every member
#   .zip     the owner fields (Unix extra field 0x7875) set to root's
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

# The number in SIZE little-endian bytes at OFFSET of FILE.
function(hexpry_le file offset size out)
  file(READ ${file} hex OFFSET ${offset} LIMIT ${size} HEX)
  set(value 0)
  math(EXPR at "${size} * 2 - 2")
  while(at GREATER_EQUAL 0)
    string(SUBSTRING "${hex}" ${at} 2 byte)
    math(EXPR value "${value} * 256 + 0x${byte}")
    math(EXPR at "${at} - 2")
  endwhile()
  set(${out} ${value} PARENT_SCOPE)
endfunction()

# Zero the user and group of the Unix extra fields in the LENGTH bytes of
# extra fields at OFFSET of ZIP.
function(hexpry_zip_owner zip offset length)
  math(EXPR end "${offset} + ${length}")
  set(at ${offset})
  while(at LESS end)
    hexpry_le(${zip} ${at} 2 id)
    math(EXPR sizeat "${at} + 2")
    hexpry_le(${zip} ${sizeat} 2 size)
    if(id EQUAL 30837)  # 0x7875: version, then a sized uid and gid
      math(EXPR pos "${at} + 5")
      foreach(field uid gid)
        hexpry_le(${zip} ${pos} 1 width)
        math(EXPR pos "${pos} + 1")
        if(width GREATER 0)
          execute_process(
            COMMAND dd if=/dev/zero of=${zip} bs=1 seek=${pos} count=${width} conv=notrunc
            OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE status)
          if(NOT status EQUAL 0)
            hexpry_fail("could not write ${zip}")
          endif()
        endif()
        math(EXPR pos "${pos} + ${width}")
      endforeach()
    endif()
    math(EXPR at "${at} + 4 + ${size}")
  endwhile()
endfunction()

# Every member's owner fields, in its central directory entry and in its
# local header.
function(hexpry_rewrite_zip zip)
  file(SIZE ${zip} length)
  math(EXPR eocd "${length} - 22")  # no archive comment
  hexpry_le(${zip} ${eocd} 4 signature)
  if(NOT signature EQUAL 101010256)  # 0x06054b50
    hexpry_fail("${zip}: no end of central directory where expected")
  endif()
  math(EXPR at "${eocd} + 10")
  hexpry_le(${zip} ${at} 2 count)
  math(EXPR at "${eocd} + 16")
  hexpry_le(${zip} ${at} 4 entry)
  foreach(i RANGE 1 ${count})
    # the lengths of its name, extra fields and comment, and where its
    # local header is
    math(EXPR at "${entry} + 28")
    hexpry_le(${zip} ${at} 2 name)
    math(EXPR at "${entry} + 30")
    hexpry_le(${zip} ${at} 2 extra)
    math(EXPR at "${entry} + 32")
    hexpry_le(${zip} ${at} 2 comment)
    math(EXPR at "${entry} + 42")
    hexpry_le(${zip} ${at} 4 local)
    math(EXPR at "${entry} + 46 + ${name}")
    hexpry_zip_owner(${zip} ${at} ${extra})
    math(EXPR at "${local} + 26")
    hexpry_le(${zip} ${at} 2 lname)
    math(EXPR at "${local} + 28")
    hexpry_le(${zip} ${at} 2 lextra)
    math(EXPR at "${local} + 30 + ${lname}")
    hexpry_zip_owner(${zip} ${at} ${lextra})
    math(EXPR entry "${entry} + 46 + ${name} + ${extra} + ${comment}")
  endforeach()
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
