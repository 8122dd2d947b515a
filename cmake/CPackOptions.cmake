# Read by cpack once per generator (CPACK_PROJECT_CONFIG_FILE).
if(CPACK_GENERATOR STREQUAL "DEB")
  # The .deb: the program and Debian's own files (changelog, lintian overrides). Its copyright
  # file holds both licences, so the plain texts of the archive's share/licenses stay out.
  set(CPACK_INSTALL_CMAKE_PROJECTS
      "${CPACK_LARKSPAN_BINARY_DIR};Larkspan;larkspan;/"
      "${CPACK_LARKSPAN_BINARY_DIR};Larkspan;debian;/")
endif()
