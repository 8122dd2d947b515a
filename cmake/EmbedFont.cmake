# Turns the base64 font container into a C++ source defining EMBEDDED_PFP_FONT_PAYLOAD_B64.
# Run as: cmake -DINPUT=<file.b64> -DOUTPUT=<file.cpp> -P EmbedFont.cmake
file(READ "${INPUT}" _text)
string(REGEX REPLACE "[\r\n]+$" "" _text "${_text}")
string(REPLACE "\r" "" _text "${_text}")
# One string literal per line keeps every literal well below compiler limits.
string(REPLACE "\n" "\\n\"\n    \"" _body "${_text}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from assets/larkspan_mcdu_font.b64 at build time. Do not edit.\n"
  "#include \"cdu/embedded_font.h\"\n\n"
  "namespace larkspan {\n\n"
  "const char* const EMBEDDED_PFP_FONT_PAYLOAD_B64 =\n    \"${_body}\\n\";\n\n"
  "}  // namespace larkspan\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
