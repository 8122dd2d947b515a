# Read by cpack once per generator (CPACK_PROJECT_CONFIG_FILE).
if(CPACK_GENERATOR STREQUAL "DEB")
  # Debian keeps both licences in /usr/share/doc/larkspan/copyright; the plain texts in
  # share/licenses (the archive's) would only repeat them.
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_LARKSPAN_BINARY_DIR};Larkspan;larkspan;/")
endif()
