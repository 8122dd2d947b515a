# Install rules and packages (CPack) for the larkspan program. Only the program and what it needs
# at run time are installed: never tests, benchmarks or tools.
#   Linux:   bin/larkspan, desktop entry, icons, udev rule, licences, manual page and README;
#            CPack DEB and TGZ.
#   Windows: bin/larkspan.exe with Qt and hidapi DLLs, every component's licence; CPack NSIS and ZIP.
#   macOS:   Larkspan.app with Qt and hidapi inside; CPack DragNDrop.
include(GNUInstallDirs)

set(_pkg ${PROJECT_SOURCE_DIR}/packaging)
set(_icons ${PROJECT_SOURCE_DIR}/assets/icons)
set(LARKSPAN_ICON_SIZES 16 24 32 48 64 128 256)

# --- the executable: windowed on Windows, a bundle on macOS, our icon on both ----------------
if(WIN32)
  set_target_properties(larkspan PROPERTIES WIN32_EXECUTABLE ON)
  # The icon by its absolute path: rc.exe and windres resolve relative names differently.
  set(LARKSPAN_WINDOWS_ICON ${_icons}/larkspan.ico)
  # The application manifest: a resource of type RT_MANIFEST (24), id 1, for windres; MSVC's
  # linker takes it as a source file and merges it into the one it writes.
  set(_manifest ${CMAKE_CURRENT_BINARY_DIR}/packaging/larkspan.manifest)
  configure_file(${_pkg}/windows/larkspan.manifest.in ${_manifest} @ONLY)
  if(MSVC)
    set(LARKSPAN_RC_MANIFEST "")
    target_sources(larkspan PRIVATE ${_manifest})
    # Ours holds the execution level: the linker adds none of its own.
    target_link_options(larkspan PRIVATE /MANIFESTUAC:NO)
  else()
    set(LARKSPAN_RC_MANIFEST "1 24 \"${_manifest}\"")
  endif()
  configure_file(${_pkg}/windows/larkspan.rc.in ${CMAKE_CURRENT_BINARY_DIR}/packaging/larkspan.rc @ONLY)
  target_sources(larkspan PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/packaging/larkspan.rc)
  # windres does not see the manifest as a dependency of the resource script.
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/packaging/larkspan.rc PROPERTIES OBJECT_DEPENDS ${_manifest})
elseif(APPLE)
  set_source_files_properties(${_icons}/larkspan.icns PROPERTIES MACOSX_PACKAGE_LOCATION Resources)
  target_sources(larkspan PRIVATE ${_icons}/larkspan.icns)
  set_target_properties(larkspan PROPERTIES
    MACOSX_BUNDLE ON
    OUTPUT_NAME Larkspan
    MACOSX_BUNDLE_BUNDLE_NAME Larkspan
    MACOSX_BUNDLE_GUI_IDENTIFIER org.larkspan.Larkspan
    MACOSX_BUNDLE_ICON_FILE larkspan.icns
    MACOSX_BUNDLE_BUNDLE_VERSION ${PROJECT_VERSION}
    MACOSX_BUNDLE_SHORT_VERSION_STRING ${PROJECT_VERSION}
    MACOSX_BUNDLE_COPYRIGHT "Copyright (c) The Larkspan developers"
    MACOSX_BUNDLE_INFO_PLIST ${_pkg}/macos/Info.plist.in)
endif()

# --- install rules -----------------------------------------------------------------------------
if(APPLE)
  install(TARGETS larkspan BUNDLE DESTINATION . COMPONENT larkspan)
  install(FILES LICENSE assets/B612-OFL.txt DESTINATION Larkspan.app/Contents/Resources COMPONENT larkspan)
else()
  install(TARGETS larkspan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT larkspan)
endif()

# Qt's own deployment where Qt has it: windeployqt / macdeployqt copy Qt's libraries and plugins
# beside the program (macdeployqt also copies hidapi's dylib into the bundle).
if(APPLE OR (WIN32 AND TARGET Qt6::windeployqt))
  if(Qt6_VERSION VERSION_LESS 6.5)
    qt_generate_deploy_app_script(TARGET larkspan FILENAME_VARIABLE _larkspan_deploy NO_UNSUPPORTED_PLATFORM_ERROR)
  else()
    qt_generate_deploy_app_script(TARGET larkspan OUTPUT_SCRIPT _larkspan_deploy NO_UNSUPPORTED_PLATFORM_ERROR)
  endif()
  install(SCRIPT ${_larkspan_deploy} COMPONENT larkspan)
  if(APPLE)
    # After deployment changed the bundle: an ad-hoc signature over all of it, which Apple
    # silicon needs to run the app at all. A release signs it again with a Developer ID (README).
    install(CODE "execute_process(COMMAND codesign --force --deep --sign - \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/Larkspan.app\" RESULT_VARIABLE _status)
                  if(NOT _status EQUAL 0)
                    message(FATAL_ERROR \"codesign failed\")
                  endif()" COMPONENT larkspan)
  endif()
elseif(WIN32)
  # No deploy tool (a Qt before 6.5 built with mingw-w64): what the program loads, by hand. Qt
  # finds its plugins in platforms/ and styles/ beside the executable.
  install(FILES $<TARGET_FILE:Qt6::Core> $<TARGET_FILE:Qt6::Gui> $<TARGET_FILE:Qt6::Widgets>
          DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT larkspan)
  install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION ${CMAKE_INSTALL_BINDIR}/platforms
          COMPONENT larkspan)
  if(TARGET Qt6::QWindowsVistaStylePlugin)
    install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> DESTINATION ${CMAKE_INSTALL_BINDIR}/styles
            COMPONENT larkspan)
  endif()
endif()

if(WIN32)
  # hidapi's DLL: from hidapi's CMake package, or found beside its import library (pkg-config).
  # (hidapi's package names its library by backend, hidapi::winapi, behind hidapi::hidapi.)
  foreach(_target hidapi::winapi hidapi::hidapi)
    if(TARGET ${_target} AND NOT LARKSPAN_HIDAPI_DLL)
      get_target_property(_type ${_target} TYPE)
      if(_type STREQUAL "SHARED_LIBRARY")
        set(LARKSPAN_HIDAPI_DLL $<TARGET_FILE:${_target}>)
      endif()
    endif()
  endforeach()
  find_file(LARKSPAN_HIDAPI_DLL NAMES hidapi.dll libhidapi-0.dll libhidapi.dll
            HINTS ${HIDAPI_PREFIX}/bin ${HIDAPI_LIBDIR}/../bin ${HIDAPI_LIBDIR}
            DOC "hidapi's DLL, shipped beside larkspan.exe")
  if(NOT LARKSPAN_HIDAPI_DLL)
    message(FATAL_ERROR "hidapi's DLL not found; pass -DLARKSPAN_HIDAPI_DLL=<path to hidapi.dll>")
  endif()
  install(FILES ${LARKSPAN_HIDAPI_DLL} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT larkspan)
  # The compiler's run-time DLLs: MSVC's redistributable files, or mingw-w64's C++ run-time,
  # which the program shares with Qt's DLLs.
  if(MINGW)
    foreach(_dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_dll} OUTPUT_VARIABLE _found
                      OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(NOT IS_ABSOLUTE "${_found}" OR NOT EXISTS "${_found}")
        message(FATAL_ERROR "mingw-w64's ${_dll} not found by ${CMAKE_CXX_COMPILER}")
      endif()
      install(FILES ${_found} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT larkspan)
    endforeach()
  else()
    set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION ${CMAKE_INSTALL_BINDIR})
    set(CMAKE_INSTALL_SYSTEM_RUNTIME_COMPONENT larkspan)
    include(InstallRequiredSystemLibraries)
  endif()
  # A stripped install (cpack, cmake --install --strip) strips the copied DLLs too, not only the
  # program: 55 MB become 23 MB with mingw-w64.
  if(CMAKE_STRIP AND NOT MSVC)
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        file(GLOB_RECURSE _dlls \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/*.dll\")
        foreach(_dll IN LISTS _dlls)
          execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\${_dll}\" RESULT_VARIABLE _status)
          if(NOT _status EQUAL 0)
            message(FATAL_ERROR \"stripping \${_dll} failed\")
          endif()
        endforeach()
      endif()" COMPONENT larkspan)
  endif()
  configure_file(LICENSE ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt COPYONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt assets/B612-OFL.txt DESTINATION . COMPONENT larkspan)
  # The bundled components' notices and licence texts, and the installer's licence page.
  include(${PROJECT_SOURCE_DIR}/cmake/WindowsNotices.cmake)
endif()

if(UNIX AND NOT APPLE)
  install(FILES ${_pkg}/linux/larkspan.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT larkspan)
  foreach(_size IN LISTS LARKSPAN_ICON_SIZES)
    install(FILES ${_icons}/larkspan-${_size}.png RENAME larkspan.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps COMPONENT larkspan)
  endforeach()
  install(FILES ${_icons}/larkspan.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
          COMPONENT larkspan)

  # udev reads its rules from /usr/lib/udev/rules.d and /usr/local/lib/udev/rules.d (on Debian 12
  # /lib is a link to /usr/lib, so /lib/udev/rules.d is the same folder). Relative, so that the
  # packages and a DESTDIR install never write outside their own tree.
  set(LARKSPAN_UDEV_RULES_DIR lib/udev/rules.d CACHE STRING "Where the udev rule is installed, under the prefix")
  install(FILES ${_pkg}/linux/70-larkspan.rules DESTINATION ${LARKSPAN_UDEV_RULES_DIR} COMPONENT larkspan)

  # The licences: Debian's copyright file (both licences in full) and the two plain texts.
  set(LARKSPAN_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/larkspan)
  set(_copyright ${CMAKE_CURRENT_BINARY_DIR}/packaging/copyright)
  include(${PROJECT_SOURCE_DIR}/cmake/DebianDoc.cmake)
  larkspan_debian_copyright(${_copyright})
  install(FILES ${_copyright} DESTINATION ${LARKSPAN_DOCDIR} COMPONENT larkspan)
  # The plain texts for the archive; the .deb has them in its copyright file (cmake/CPackOptions.cmake).
  install(FILES LICENSE assets/B612-OFL.txt DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/licenses/larkspan
          COMPONENT licenses)
  # AppStream: names the hardware the udev rule serves, so software centres can offer Larkspan
  # for the unit.
  install(FILES ${_pkg}/linux/org.larkspan.Larkspan.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo
          COMPONENT larkspan)
  # Lintian findings that do not apply to a package built outside Debian, each with its reason.
  install(FILES ${_pkg}/linux/lintian-overrides RENAME larkspan DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
          COMPONENT debian EXCLUDE_FROM_ALL)
  # Debian's changelog (only in the .deb) and the manual page, compressed as Debian's tools expect.
  larkspan_gzip_file(${_pkg}/linux/changelog.Debian.in ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.Debian.gz)
  larkspan_gzip_file(${_pkg}/linux/larkspan.1.in ${CMAKE_CURRENT_BINARY_DIR}/packaging/larkspan.1.gz)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.Debian.gz DESTINATION ${LARKSPAN_DOCDIR}
          COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/larkspan.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT larkspan)
  # The README, which the manual page names, beside the copyright file.
  larkspan_gzip_file(${PROJECT_SOURCE_DIR}/README.md ${CMAKE_CURRENT_BINARY_DIR}/packaging/README.md.gz)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/README.md.gz DESTINATION ${LARKSPAN_DOCDIR} COMPONENT larkspan)
endif()

# --- CPack -------------------------------------------------------------------------------------
set(CPACK_PACKAGE_NAME larkspan)
set(CPACK_PACKAGE_VENDOR "The Larkspan developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bridge between the PSX simulator and a PFPx CDU")
set(CPACK_PACKAGE_INSTALL_DIRECTORY Larkspan)
set(CPACK_PACKAGE_EXECUTABLES larkspan Larkspan)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
# Only the program's components, never anything else a subproject might install.
set(CPACK_LARKSPAN_BINARY_DIR ${CMAKE_BINARY_DIR})
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};larkspan;/")
if(UNIX AND NOT APPLE)
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};licenses;/")
endif()
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/CPackOptions.cmake)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_SOURCE_DIR}/dist)

if(WIN32)
  set(CPACK_GENERATOR NSIS ZIP)
  set(CPACK_PACKAGE_FILE_NAME larkspan-${PROJECT_VERSION}-windows-x64)
  set(CPACK_RESOURCE_FILE_LICENSE ${LARKSPAN_INSTALLER_LICENCE})
  # Our own NSIS script (packaging/windows/NSIS.template.in): a 64-bit installer that installs
  # for the current user without administrator rights, under the user's programs folder.
  list(PREPEND CMAKE_MODULE_PATH ${_pkg}/windows)
  set(CPACK_NSIS_PACKAGE_NAME Larkspan)
  set(CPACK_NSIS_DISPLAY_NAME "Larkspan ${PROJECT_VERSION}")
  set(CPACK_NSIS_MUI_ICON ${_icons}/larkspan.ico)
  set(CPACK_NSIS_MUI_UNIICON ${_icons}/larkspan.ico)
  set(CPACK_NSIS_INSTALLED_ICON_NAME bin\\\\larkspan.exe)
  set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
elseif(APPLE)
  set(CPACK_GENERATOR DragNDrop)
  set(CPACK_PACKAGE_FILE_NAME larkspan-${PROJECT_VERSION}-macos)
else()
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_PACKAGE_FILE_NAME larkspan-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Larkspan developers <larkspan@users.noreply.github.com>")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Dependencies from dpkg-shlibdeps: Qt and hidapi come from the distribution.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The extended description (CPack puts the summary above it as the synopsis); lines under 80.
  string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
         "Larkspan turns a WINCTRL PFPx control and display unit on USB into one of\n"
         "the three CDUs of the PSX 747-400 simulator: keys, screen, annunciators and\n"
         "brightness. It connects to PSX's network server and shows a small status\n"
         "window. A udev rule gives the logged-in user access to the unit.")
  # The archive mirrors the install tree: bin/, share/ and the udev rule's folder.
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
endif()

# --- debugging symbols ---------------------------------------------------------------------
# A stripped install (cpack) keeps the program's debugging symbols in a file of their own beside
# the build, <package file name>.debug, which the packaging scripts publish beside the packages;
# the installed program names that file (and its checksum) in its .gnu_debuglink, where gdb
# looks for it. Never installed.
if(CMAKE_OBJCOPY AND NOT MSVC AND NOT APPLE)
  set(LARKSPAN_DEBUG_FILE ${CMAKE_BINARY_DIR}/${CPACK_PACKAGE_FILE_NAME}.debug)
  # ELF's debugging sections compressed (gdb reads them so); PE has no such form.
  set(_compress "")
  if(NOT WIN32)
    set(_compress --compress-debug-sections=zlib)
  endif()
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      set(_program \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:larkspan>\")
      # Once per build of the program: every package of it then names the same file.
      set(_status 0)
      if(NOT EXISTS \"${LARKSPAN_DEBUG_FILE}\" OR \"$<TARGET_FILE:larkspan>\" IS_NEWER_THAN \"${LARKSPAN_DEBUG_FILE}\")
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --only-keep-debug ${_compress} \"$<TARGET_FILE:larkspan>\" \"${LARKSPAN_DEBUG_FILE}\"
                        RESULT_VARIABLE _status)
      endif()
      if(_status EQUAL 0)
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" \"--add-gnu-debuglink=${LARKSPAN_DEBUG_FILE}\" \"\${_program}\"
                        RESULT_VARIABLE _status)
      endif()
      if(NOT _status EQUAL 0)
        message(FATAL_ERROR \"the debugging symbols of \${_program} failed\")
      endif()
    endif()" COMPONENT larkspan)
endif()

include(CPack)
