# Writes the plain-text files of the Windows and DOS packages, with CR LF
# line ends, in script mode:
#
#   cmake -DOUT=LICENSE.TXT -DIN=LICENSE -P texts.cmake
#       a copy of IN with CR LF line ends
#   cmake -DOUT=README.TXT -DREADME=README.md -DTEMPLATE=readme-win32.txt.in
#         -DSECTION=Win32 -DVERSION=1.0.0 -DPROGRAM=hexpry32 -P texts.cmake
#       the template filled from README.md: @HEXPRY_USAGE@ is the Usage
#       section's synopsis (with PROGRAM as the program's name),
#       @HEXPRY_EXAMPLES@ the section's command-prompt examples (the block
#       fenced as ```bat) and @HEXPRY_NOTES@ the list of notes of the
#       section whose heading starts with SECTION.
#
# The README is the one place where the usage and the platform notes are
# written; the packages carry them as plain text.

function(crlf_write path text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${path}" "${text}")
endfunction()

# The body of the level-two section whose heading starts with `heading`.
function(readme_section readme heading out)
  string(FIND "${readme}" "\n## ${heading}" start)
  if(start EQUAL -1)
    # a warning, not a failed build: the package check finds the gap
    message(WARNING "README.md has no section \"## ${heading}...\"")
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  string(SUBSTRING "${readme}" ${start} -1 rest)
  string(SUBSTRING "${rest}" 1 -1 rest)
  string(FIND "${rest}" "\n" eol)
  math(EXPR eol "${eol} + 1")
  string(SUBSTRING "${rest}" ${eol} -1 rest)
  string(FIND "${rest}" "\n## " end)
  if(NOT end EQUAL -1)
    string(SUBSTRING "${rest}" 0 ${end} rest)
  endif()
  set(${out} "${rest}\n" PARENT_SCOPE)
endfunction()

# The lines of the first block fenced as ```<tag> in `text` (empty when
# there is none).
function(fenced_block text tag out)
  set(${out} "" PARENT_SCOPE)
  string(FIND "${text}" "```${tag}\n" open)
  if(open EQUAL -1)
    return()
  endif()
  string(LENGTH "```${tag}\n" fence)
  math(EXPR open "${open} + ${fence}")
  string(SUBSTRING "${text}" ${open} -1 text)
  string(FIND "${text}" "```" close)
  string(SUBSTRING "${text}" 0 ${close} text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# From the first list item to the end of the section, as plain text.
function(notes_list text out)
  string(FIND "${text}" "\n- " first)
  if(first EQUAL -1)
    message(WARNING "README.md: no list of notes under \"## ${SECTION}...\"")
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  math(EXPR first "${first} + 1")
  string(SUBSTRING "${text}" ${first} -1 text)
  # bold as plain text; `/` reads as "/", a longer code span as its bare text
  string(REPLACE "**" "" text "${text}")
  string(REGEX REPLACE "`([^`])`" "\"\\1\"" text "${text}")
  string(REPLACE "`" "" text "${text}")
  string(STRIP "${text}" text)
  set(${out} "${text}\n" PARENT_SCOPE)
endfunction()

# Four blanks before every line, as the examples stand in the text.
function(indent text out)
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE "\n" "\n    " text "    ${text}")
  set(${out} "${text}\n" PARENT_SCOPE)
endfunction()

if(NOT DEFINED OUT)
  message(FATAL_ERROR "texts.cmake: OUT is not set")
endif()

if(DEFINED IN)
  file(READ "${IN}" text)
  crlf_write("${OUT}" "${text}")
  return()
endif()

file(READ "${README}" readme)
readme_section("${readme}" "Usage" usage)
fenced_block("${usage}" "" usage)
string(REPLACE "hexpry32 [" "${PROGRAM} [" usage "${usage}")
indent("${usage}" HEXPRY_USAGE)

readme_section("${readme}" "${SECTION}" section)
fenced_block("${section}" bat examples)
indent("${examples}" HEXPRY_EXAMPLES)
notes_list("${section}" HEXPRY_NOTES)

set(HEXPRY_VERSION "${VERSION}")
file(READ "${TEMPLATE}" text)
string(CONFIGURE "${text}" text @ONLY)
crlf_write("${OUT}" "${text}")
