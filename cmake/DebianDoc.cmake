# Files Debian's tools expect in a package: the copyright file and gzip-compressed documents.

# Writes Debian's machine-readable copyright file with the MIT and OFL texts in full.
function(larkspan_debian_copyright output)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE _mit)
  file(READ ${PROJECT_SOURCE_DIR}/assets/B612-OFL.txt _ofl)
  # Continuation lines start with a space; an empty line is written as " .".
  foreach(_name IN ITEMS _mit _ofl)
    string(REPLACE "\r" "" _text "${${_name}}")
    string(REGEX REPLACE "\n+$" "" _text "${_text}")
    string(REPLACE "\n" ";" _lines "${_text}")
    set(_out "")
    foreach(_line IN LISTS _lines)
      if(_line STREQUAL "")
        string(APPEND _out " .\n")
      else()
        string(APPEND _out " ${_line}\n")
      endif()
    endforeach()
    set(${_name} "${_out}")
  endforeach()
  file(WRITE ${output}.tmp
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: Larkspan\n"
    "\n"
    "Files: *\n"
    "Copyright: The Larkspan developers\n"
    "License: Expat\n"
    "\n"
    "Files: assets/larkspan_mcdu_font.b64\n"
    "Comment: The unit's fonts embedded in the program, generated from B612 Mono.\n"
    "Copyright: 2012 AIRBUS\n"
    "           2012-2019 Laurent Spaggiari\n"
    "           2019 Thomas Paillot\n"
    "License: OFL-1.1\n"
    "\n"
    "License: Expat\n${_mit}"
    "\n"
    "License: OFL-1.1\n${_ofl}")
  file(COPY_FILE ${output}.tmp ${output} ONLY_IF_DIFFERENT)
  file(REMOVE ${output}.tmp)
endfunction()

# Fills in @VARIABLES@ of `input` and compresses the result to `output` the way Debian wants it
# (gzip -9, no name or time stamp inside, so the package is reproducible).
function(larkspan_gzip_file input output)
  find_program(LARKSPAN_GZIP gzip REQUIRED)
  get_filename_component(_plain ${output} NAME_WLE)
  set(_plain ${CMAKE_CURRENT_BINARY_DIR}/packaging/${_plain})
  configure_file(${input} ${_plain} @ONLY)
  execute_process(COMMAND ${LARKSPAN_GZIP} -9 -n -c ${_plain} OUTPUT_FILE ${output} COMMAND_ERROR_IS_FATAL ANY)
endfunction()
