# Run by CPack after each generator, last: writes SHA256SUMS beside the
# packages, in the form `sha256sum -c SHA256SUMS` reads, over every package
# of this configuration already made.  The last generator's run leaves it
# complete.  This generator's own packages are still in CPack's staging
# folder (CPACK_PACKAGE_FILES) and are moved beside the others afterwards.
set(text "")
set(names ${CPACK_HEXPRY_PACKAGES})
list(SORT names)
foreach(name ${names})
  set(path ${CPACK_PACKAGE_DIRECTORY}/${name})
  foreach(file ${CPACK_PACKAGE_FILES})
    get_filename_component(made ${file} NAME)
    if(made STREQUAL name)
      set(path ${file})
    endif()
  endforeach()
  if(EXISTS ${path})
    file(SHA256 ${path} sum)
    string(APPEND text "${sum}  ${name}\n")
  endif()
endforeach()
file(WRITE ${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS.part "${text}")
file(RENAME ${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS.part ${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS)
