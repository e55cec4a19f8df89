# Run by CPack after each generator: once the DOS zip is made, puts its
# files on a 1.44 MB FAT12 floppy image beside it, so that the zip and the
# floppy hold the same bytes.
set(zip)
foreach(file ${CPACK_PACKAGE_FILES})
  if(file MATCHES "-dos\\.zip$")
    set(zip ${file})
  endif()
endforeach()
if(NOT zip OR NOT CPACK_HEXPRY_FLOPPY)
  return()
endif()

get_filename_component(dir ${zip} DIRECTORY)
set(files ${dir}/floppy-files)
file(REMOVE_RECURSE ${files})
file(ARCHIVE_EXTRACT INPUT ${zip} DESTINATION ${files})
file(GLOB names RELATIVE ${files} ${files}/*)
list(SORT names)
set(paths)
foreach(name ${names})
  list(APPEND paths ${files}/${name})
endforeach()

# mtools without the user's configuration and its drive checks.  The same
# image from every build: the files and the volume label carry the release
# time, written as UTC (FAT holds local time, and mtools takes the zone
# from TZ), and the volume serial is made from the version.
set(ENV{MTOOLS_SKIP_CHECK} 1)
set(ENV{MTOOLSRC} /dev/null)
set(ENV{TZ} UTC)
set(ENV{SOURCE_DATE_EPOCH} ${CPACK_HEXPRY_EPOCH})
execute_process(COMMAND touch -d @${CPACK_HEXPRY_EPOCH} ${paths} RESULT_VARIABLE status)
set(image ${CPACK_HEXPRY_FLOPPY}.part)
file(REMOVE ${image})
if(status EQUAL 0)
  execute_process(
    COMMAND ${CPACK_HEXPRY_MFORMAT} -i ${image} -C -f 1440 -v HEXPRY
            -N ${CPACK_HEXPRY_FLOPPY_SERIAL} ::
    RESULT_VARIABLE status)
endif()
if(status EQUAL 0)
  execute_process(
    COMMAND ${CPACK_HEXPRY_MCOPY} -i ${image} -m ${paths} ::
    RESULT_VARIABLE status)
endif()
if(NOT status EQUAL 0)
  file(REMOVE ${image})
  message(FATAL_ERROR "Could not write the floppy image ${CPACK_HEXPRY_FLOPPY}")
endif()
file(RENAME ${image} ${CPACK_HEXPRY_FLOPPY})
message(STATUS "- floppy image: ${CPACK_HEXPRY_FLOPPY} generated.")
