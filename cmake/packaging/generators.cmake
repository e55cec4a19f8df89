# CPack reads this once per generator: which components go into which
# package, and under what name.

# The DEB generator takes its file times from here: the time the build was
# configured with (cmake/packaging/epoch.cmake).
set(ENV{SOURCE_DATE_EPOCH} ${CPACK_HEXPRY_EPOCH})
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENTS_ALL program manual docs debian)
elseif(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENTS_ALL static manual archive)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_HEXPRY_TGZ_NAME})
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
elseif(CPACK_GENERATOR STREQUAL "ZIP")
  # One zip per platform, its files at the top (a DOS name has no room for
  # a versioned folder).
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING IGNORE)
  set(CPACK_COMPONENTS_ALL ${CPACK_HEXPRY_ZIPS})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_STRIP_FILES OFF)
  set(CPACK_ARCHIVE_WIN32_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-win32)
  set(CPACK_ARCHIVE_DOS_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-dos)
endif()
