# Run by CPack after it has installed a package's files into its staging
# folder and before it writes the package: every file and folder there gets
# the release time (CPACK_HEXPRY_EPOCH) and a mode that does not depend on
# the builder's umask, so that the archives hold the same bytes wherever
# they are built.  archives.cmake includes it for hexpry_stamp() alone.

# hexpry_stamp(DIR): folders and programs below DIR 0755, other files 0644,
# all of them stamped with the release time.
function(hexpry_stamp dir)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true "${dir}/*")
  set(mode_0755)
  set(mode_0644)
  foreach(entry ${entries})
    if(IS_DIRECTORY ${entry})
      list(APPEND mode_0755 ${entry})
    else()
      # what install() made executable stays so
      execute_process(COMMAND test -x ${entry} RESULT_VARIABLE status)
      if(status EQUAL 0)
        list(APPEND mode_0755 ${entry})
      else()
        list(APPEND mode_0644 ${entry})
      endif()
    endif()
  endforeach()
  foreach(mode 0755 0644)
    if(NOT mode_${mode})
      continue()
    endif()
    execute_process(COMMAND chmod ${mode} ${mode_${mode}} RESULT_VARIABLE status)
    if(status EQUAL 0)
      execute_process(COMMAND touch -h -d @${CPACK_HEXPRY_EPOCH} ${mode_${mode}}
        RESULT_VARIABLE status)
    endif()
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "stamp.cmake: could not set the modes and times in ${dir}")
    endif()
  endforeach()
endfunction()

if(HEXPRY_STAMP_DEFINE_ONLY)
  return()
endif()
if(NOT CPACK_TEMPORARY_DIRECTORY OR NOT IS_DIRECTORY "${CPACK_TEMPORARY_DIRECTORY}")
  message(FATAL_ERROR "stamp.cmake: no staging folder (${CPACK_TEMPORARY_DIRECTORY})")
endif()
hexpry_stamp(${CPACK_TEMPORARY_DIRECTORY})
