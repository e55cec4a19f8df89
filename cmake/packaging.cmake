# Installation and release packages.
#
# `cmake --install build` installs hexpry32, its manual page and its
# documents.  `cmake --build build --target package` runs CPack, which first
# builds everything (the package target depends on all, so build/win32 and
# build/dos are up to date before they are packaged) and then writes to
# build/:
#
#   hexpry_<version>_<arch>.deb         /usr/bin/hexpry32, /usr/share/man/man1/hexpry32.1.gz
#   hexpry-<version>-linux-<cpu>.tar.gz  the same two, README.md and LICENSE
#   hexpry-<version>-win32.zip           hexpry32.exe (stripped), README.TXT, LICENSE.TXT
#   hexpry-<version>-dos.zip             HEXPRY.COM, README.TXT, LICENSE.TXT
#   hexpry-<version>-dos.img             a 1.44 MB FAT12 floppy holding the DOS zip's files
#
# A package whose program or tools are not found here is left out, saying so.
# The version is the one given to project().  Two builds of one source, in
# any folders, make the same bytes: every file time is HEXPRY_EPOCH
# (cmake/packaging/epoch.cmake), and modes and owners are fixed.

include(GNUInstallDirs)

set(HEXPRY_PKG ${CMAKE_CURRENT_LIST_DIR}/packaging)
set(HEXPRY_REL ${PROJECT_BINARY_DIR}/release)
include(${HEXPRY_PKG}/epoch.cmake)

# Whoever publishes the packages sets this to a real contact; the default is
# well formed, so that the .deb as built passes lintian.
set(HEXPRY_MAINTAINER "the hexpry authors <hexpry@example.org>" CACHE STRING
  "Maintainer of the Debian package: Name <address>")
if(NOT HEXPRY_MAINTAINER MATCHES "^[^<>]+ <[^<> @]+@[^<> @]+\\.[^<> @]+>$")
  message(FATAL_ERROR "HEXPRY_MAINTAINER \"${HEXPRY_MAINTAINER}\" is not \"Name <address>\"")
endif()
# Folders made by installing (and so in the packages) do not follow the
# builder's umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# -- hexpry32 -----------------------------------------------------------------

# The manual page, the changelog and the Debian changelog, compressed
# without names or times.  Built with hexpry32 itself, so that installing
# after building only the program finds them.
hexpry_epoch_format(HEXPRY_MAN_DATE "%Y-%m-%d")
hexpry_epoch_format(HEXPRY_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000")
configure_file(${PROJECT_SOURCE_DIR}/man/hexpry32.1 ${HEXPRY_REL}/hexpry32.1 @ONLY)
configure_file(${HEXPRY_PKG}/changelog.Debian.in ${HEXPRY_REL}/changelog.Debian @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${HEXPRY_REL}/changelog COPYONLY)
set(_docs)
foreach(_doc hexpry32.1 changelog changelog.Debian)
  add_custom_command(
    OUTPUT ${HEXPRY_REL}/${_doc}.gz
    COMMAND gzip -9 -n -f -k ${HEXPRY_REL}/${_doc}
    DEPENDS ${HEXPRY_REL}/${_doc}
    COMMENT "Compressing ${_doc}"
    VERBATIM)
  list(APPEND _docs ${HEXPRY_REL}/${_doc}.gz)
endforeach()
add_custom_target(hexpry_docs ALL DEPENDS ${_docs})
add_dependencies(hexpry32 hexpry_docs)

# The program, and where it is built the static one for the archive.  A
# stripped install (the packages, `cmake --install --strip`) also drops the
# .comment section, the compilers' names and versions, which the program
# does not need.
function(hexpry_install_program target component)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT ${component} ${ARGN})
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/hexpry32\"
        RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR \"could not remove .comment from hexpry32\")
      endif()
    endif()" COMPONENT ${component} ${ARGN})
endfunction()
hexpry_install_program(hexpry32 program)
if(HEXPRY_STATIC_EXE)
  hexpry_install_program(hexpry32_static static EXCLUDE_FROM_ALL)
endif()
install(FILES ${HEXPRY_REL}/hexpry32.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  COMPONENT manual)
# Debian keeps a package's licence as /usr/share/doc/<package>/copyright.
install(FILES README.md ${HEXPRY_REL}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
  COMPONENT docs)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright
  COMPONENT docs)
install(FILES ${HEXPRY_REL}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
  COMPONENT debian EXCLUDE_FROM_ALL)
# The archive holds them at its top, beside bin/ and share/.
install(FILES README.md LICENSE DESTINATION . COMPONENT archive EXCLUDE_FROM_ALL)

# -- the Windows and DOS packages ----------------------------------------------

# README.TXT and LICENSE.TXT of one platform, with CR LF line ends, made in
# build/release/<platform>/.
function(hexpry_texts platform section program)
  set(dir ${HEXPRY_REL}/${platform})
  set(script ${HEXPRY_PKG}/texts.cmake)
  set(template ${HEXPRY_PKG}/readme-${platform}.txt.in)
  add_custom_command(
    OUTPUT ${dir}/README.TXT ${dir}/LICENSE.TXT
    COMMAND ${CMAKE_COMMAND} -DOUT=${dir}/README.TXT
            -DREADME=${PROJECT_SOURCE_DIR}/README.md -DTEMPLATE=${template}
            -DSECTION=${section} -DPROGRAM=${program}
            -DVERSION=${PROJECT_VERSION} -P ${script}
    COMMAND ${CMAKE_COMMAND} -DOUT=${dir}/LICENSE.TXT
            -DIN=${PROJECT_SOURCE_DIR}/LICENSE -P ${script}
    DEPENDS ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
            ${template} ${script}
    COMMENT "Writing the ${section} package's README.TXT and LICENSE.TXT"
    VERBATIM)
  add_custom_target(hexpry_texts_${platform} ALL
    DEPENDS ${dir}/README.TXT ${dir}/LICENSE.TXT)
  install(FILES ${dir}/README.TXT ${dir}/LICENSE.TXT DESTINATION .
    COMPONENT ${platform} EXCLUDE_FROM_ALL)
endfunction()

set(HEXPRY_ZIPS)
set(HEXPRY_LEFT_OUT)

if(HEXPRY_WIN32_EXE)
  get_filename_component(_dir ${HEXPRY_MINGW_CXX} DIRECTORY)
  find_program(HEXPRY_MINGW_STRIP i686-w64-mingw32-strip HINTS ${_dir})
  if(HEXPRY_MINGW_STRIP)
    # Stripped on every build: the Win32 project rebuilds on every build too.
    # strip writes a time stamp into the PE header: the release time.
    add_custom_target(hexpry_strip_win32 ALL
      COMMAND ${CMAKE_COMMAND} -E make_directory ${HEXPRY_REL}/win32
      COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${HEXPRY_EPOCH}
              ${HEXPRY_MINGW_STRIP} -o ${HEXPRY_REL}/win32/hexpry32.exe
              ${HEXPRY_WIN32_EXE}
      DEPENDS hexpry32_win32
      VERBATIM)
    hexpry_texts(win32 Win32 hexpry32)
    install(PROGRAMS ${HEXPRY_REL}/win32/hexpry32.exe DESTINATION .
      COMPONENT win32 EXCLUDE_FROM_ALL)
    list(APPEND HEXPRY_ZIPS win32)
  else()
    list(APPEND HEXPRY_LEFT_OUT "win32 zip (i686-w64-mingw32-strip not found)")
  endif()
else()
  list(APPEND HEXPRY_LEFT_OUT "win32 zip (${HEXPRY_WIN32_MISSING})")
endif()

set(HEXPRY_FLOPPY)
if(HEXPRY_DOS_COM)
  hexpry_texts(dos DOS HEXPRY)
  install(PROGRAMS ${HEXPRY_DOS_COM} DESTINATION . COMPONENT dos EXCLUDE_FROM_ALL)
  list(APPEND HEXPRY_ZIPS dos)
  find_program(HEXPRY_MFORMAT mformat)
  find_program(HEXPRY_MCOPY mcopy)
  if(CMAKE_VERSION VERSION_LESS 3.19)
    list(APPEND HEXPRY_LEFT_OUT "dos floppy image (needs CMake 3.19)")
  elseif(NOT HEXPRY_MFORMAT OR NOT HEXPRY_MCOPY)
    list(APPEND HEXPRY_LEFT_OUT "dos floppy image (mtools not found)")
  else()
    set(HEXPRY_FLOPPY ${PROJECT_BINARY_DIR}/${PROJECT_NAME}-${PROJECT_VERSION}-dos.img)
    # the volume serial, made from the version in place of a random one
    string(SHA1 _serial "${PROJECT_NAME} ${PROJECT_VERSION}")
    string(SUBSTRING ${_serial} 0 8 HEXPRY_FLOPPY_SERIAL)
  endif()
else()
  list(APPEND HEXPRY_LEFT_OUT "dos zip and floppy image (bcc not found)")
endif()

# -- CPack ----------------------------------------------------------------------

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "the hexpry authors")
set(CPACK_PACKAGE_CONTACT "${HEXPRY_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${HEXPRY_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find a byte string in files")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "hexpry32 searches files for a byte string given in hexadecimal and\n"
  "prints the offset of every occurrence, overlapping ones included.\n"
  "File arguments may hold the wildcards * and ?, and -d searches every\n"
  "subdirectory below them.  Trees are searched by one thread per CPU,\n"
  "and the output is that of a search of one file at a time.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})

# The architecture as dpkg names it, so that the .deb's name is known here
# (SHA256SUMS lists it).
find_program(HEXPRY_DPKG dpkg)
set(HEXPRY_DEB_ARCH)
if(HEXPRY_DPKG)
  execute_process(COMMAND ${HEXPRY_DPKG} --print-architecture
    OUTPUT_VARIABLE HEXPRY_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT HEXPRY_DEB_ARCH)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    set(HEXPRY_DEB_ARCH amd64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(HEXPRY_DEB_ARCH arm64)
  else()
    string(TOLOWER ${CMAKE_SYSTEM_PROCESSOR} HEXPRY_DEB_ARCH)
  endif()
endif()
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${HEXPRY_DEB_ARCH})
set(CPACK_DEBIAN_FILE_NAME ${PROJECT_NAME}_${PROJECT_VERSION}_${HEXPRY_DEB_ARCH}.deb)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
find_program(HEXPRY_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(HEXPRY_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  # Without dpkg-dev the libraries are named without versions.
  if(HEXPRY_STATIC_CXX)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
  endif()
  message(STATUS "dpkg-shlibdeps not found: the .deb names its libraries without versions")
endif()

string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" _system)
set(CPACK_HEXPRY_TGZ_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${_system})
set(CPACK_HEXPRY_ZIPS ${HEXPRY_ZIPS})
set(CPACK_HEXPRY_FLOPPY ${HEXPRY_FLOPPY})
set(CPACK_HEXPRY_MFORMAT ${HEXPRY_MFORMAT})
set(CPACK_HEXPRY_MCOPY ${HEXPRY_MCOPY})
set(CPACK_HEXPRY_FLOPPY_SERIAL ${HEXPRY_FLOPPY_SERIAL})
set(CPACK_HEXPRY_EPOCH ${HEXPRY_EPOCH})
find_program(HEXPRY_DPKG_DEB dpkg-deb)
set(CPACK_HEXPRY_DPKG_DEB ${HEXPRY_DPKG_DEB})
if(NOT HEXPRY_DPKG_DEB)
  message(STATUS "dpkg-deb not found: the .deb's Installed-Size and modes follow this file system and umask")
endif()
# GNU tar (--sort) writes the .tar.gz again with root as every owner
find_program(HEXPRY_TAR NAMES gtar tar)
set(CPACK_HEXPRY_GNU_TAR)
if(HEXPRY_TAR)
  execute_process(COMMAND ${HEXPRY_TAR} --version OUTPUT_VARIABLE _out ERROR_QUIET)
  if(_out MATCHES "GNU tar")
    set(CPACK_HEXPRY_GNU_TAR ${HEXPRY_TAR})
  endif()
endif()
if(NOT CPACK_HEXPRY_GNU_TAR)
  message(STATUS "GNU tar not found: the .tar.gz names the builder as its files' owner")
endif()
# strip-nondeterminism gives the zips' members root as owner and the
# release time, whoever builds them and in whatever time zone
find_program(HEXPRY_STRIP_NONDETERMINISM strip-nondeterminism)
set(CPACK_HEXPRY_STRIP_NONDETERMINISM ${HEXPRY_STRIP_NONDETERMINISM})
if(HEXPRY_ZIPS AND NOT HEXPRY_STRIP_NONDETERMINISM)
  message(STATUS "strip-nondeterminism not found: the zips name the builder as their files' owner")
endif()
set(CPACK_HEXPRY_EPOCH_FROM ${HEXPRY_EPOCH_FROM})
set(CPACK_PROJECT_CONFIG_FILE ${HEXPRY_PKG}/generators.cmake)
set(CPACK_GENERATOR DEB)
if(HEXPRY_STATIC_EXE)
  list(APPEND CPACK_GENERATOR TGZ)
else()
  list(APPEND HEXPRY_LEFT_OUT "linux .tar.gz (${HEXPRY_STATIC_MISSING})")
endif()
if(HEXPRY_ZIPS)
  list(APPEND CPACK_GENERATOR ZIP)
endif()
# Every package this configuration makes, for SHA256SUMS beside them.
set(CPACK_HEXPRY_PACKAGES ${CPACK_DEBIAN_FILE_NAME})
if(HEXPRY_STATIC_EXE)
  list(APPEND CPACK_HEXPRY_PACKAGES ${CPACK_HEXPRY_TGZ_NAME}.tar.gz)
endif()
foreach(_zip ${HEXPRY_ZIPS})
  list(APPEND CPACK_HEXPRY_PACKAGES ${PROJECT_NAME}-${PROJECT_VERSION}-${_zip}.zip)
endforeach()
if(HEXPRY_FLOPPY)
  get_filename_component(_zip ${HEXPRY_FLOPPY} NAME)
  list(APPEND CPACK_HEXPRY_PACKAGES ${_zip})
endif()
# Each package's files are stamped with the epoch before it is written.
set(CPACK_PRE_BUILD_SCRIPTS ${HEXPRY_PKG}/stamp.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${HEXPRY_PKG}/archives.cmake)
if(HEXPRY_FLOPPY)
  list(APPEND CPACK_POST_BUILD_SCRIPTS ${HEXPRY_PKG}/floppy.cmake)
endif()
list(APPEND CPACK_POST_BUILD_SCRIPTS ${HEXPRY_PKG}/checksums.cmake)

include(CPack)
cpack_add_component(program DISPLAY_NAME "hexpry32")
cpack_add_component(docs DISPLAY_NAME "README and licence")
cpack_add_component(archive DISPLAY_NAME "README and licence at the archive's top")
cpack_add_component(debian DISPLAY_NAME "Debian changelog")
foreach(_zip ${HEXPRY_ZIPS})
  cpack_add_component(${_zip})
endforeach()

set(_made ".deb")
if(HEXPRY_STATIC_EXE)
  string(APPEND _made ", .tar.gz")
endif()
foreach(_zip ${HEXPRY_ZIPS})
  string(APPEND _made ", ${_zip} zip")
endforeach()
if(HEXPRY_FLOPPY)
  string(APPEND _made ", dos floppy image")
endif()
string(APPEND _made ", SHA256SUMS")
message(STATUS "Packages (--target package): ${_made}")
foreach(_out ${HEXPRY_LEFT_OUT})
  message(STATUS "Package left out: ${_out}")
endforeach()
unset(_made)
unset(_out)
unset(_zip)
unset(_dir)
unset(_system)
unset(_doc)
unset(_docs)
unset(_serial)
unset(_out)
