# Runs fontgen into a scratch file and compares it with the committed font container.
# cmake -DFONTGEN=<tool> -DFONT=<otf> -DEXPECTED=<asset> -DOUTPUT=<scratch> -P check_asset.cmake
file(REMOVE "${OUTPUT}")
execute_process(COMMAND "${FONTGEN}" --font "${FONT}" --output "${OUTPUT}"
                RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "fontgen failed (${_status})")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files --ignore-eol "${OUTPUT}" "${EXPECTED}"
                RESULT_VARIABLE _different)
if(NOT _different EQUAL 0)
  message(FATAL_ERROR
          "${OUTPUT} differs from the committed ${EXPECTED}: the font generator or its input "
          "changed. Review the glyphs (fontgen --sheet) and regenerate the asset with "
          "fontgen --output assets/larkspan_mcdu_font.b64")
endif()
