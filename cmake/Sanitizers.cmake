# LARKSPAN_SANITIZE="address;undefined" or "thread": applied to every target of the build.
if(LARKSPAN_SANITIZE)
  string(REPLACE ";" "," _larkspan_san "${LARKSPAN_SANITIZE}")
  add_compile_options(-fsanitize=${_larkspan_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_larkspan_san})
endif()
