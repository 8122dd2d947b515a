# The Windows packages hold Qt, hidapi and (with mingw-w64) GCC's and winpthreads' run-time DLLs
# beside larkspan.exe. Writes what they need beside our own licence:
#   THIRD-PARTY-NOTICES.txt  each component: its files, copyright, licence and where its source is
#   licenses/                the licence texts (packaging/windows/licenses)
#   installer-licence.txt    the installer's licence page: the components named, then our MIT text
# LARKSPAN_SOURCE_PACKAGES (from scripts/common.sh) names the Debian source packages the DLLs
# were built from ("qt6-base=6.4.2+dfsg-10;hidapi=0.13.1-1;gcc-mingw-w64=25.2;mingw-w64=10.0.0-3");
# without it the notices point to each project's own releases.
set(LARKSPAN_SOURCE_PACKAGES "" CACHE STRING "Debian source packages of the bundled DLLs, as name=version;...")
# The version of qtbase whose third-party notices packaging/windows/licenses/Qt-third-party.txt holds.
set(LARKSPAN_QT_NOTICES_VERSION 6.4.2)

set(_notices_dir ${CMAKE_CURRENT_BINARY_DIR}/packaging/notices)
set(_licenses ${PROJECT_SOURCE_DIR}/packaging/windows/licenses)

foreach(_entry IN LISTS LARKSPAN_SOURCE_PACKAGES)
  if(_entry MATCHES "^([^=]+)=(.+)$")
    set(_source_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
  endif()
endforeach()

# Where a component's source is: Debian's package when the DLLs came from one, else upstream.
function(_larkspan_source_text out package upstream)
  if(DEFINED _source_${package})
    set(_version ${_source_${package}})
    set(${out}
        "Built from Debian's source package ${package} ${_version} (the project's source with\n             Debian's patches): https://sources.debian.org/src/${package}/${_version}/ and\n             https://snapshot.debian.org/package/${package}/${_version}/\n             Upstream: ${upstream}"
        PARENT_SCOPE)
  else()
    set(${out} "${upstream}" PARENT_SCOPE)
  endif()
endfunction()

if(Qt6_VERSION AND NOT Qt6_VERSION VERSION_EQUAL LARKSPAN_QT_NOTICES_VERSION)
  message(WARNING "packaging/windows/licenses/Qt-third-party.txt holds the notices of qtbase "
                  "${LARKSPAN_QT_NOTICES_VERSION}, not ${Qt6_VERSION}: take them again from that version's "
                  "qt_attribution.json files")
endif()

_larkspan_source_text(_qt_source qt6-base "https://download.qt.io/archive/qt/ (qtbase ${Qt6_VERSION})")
if(DEFINED _source_qt6-base)
  string(APPEND _qt_source "\n             The configuration (Qt's configure options) is in scripts/build-windows-deps of\n             Larkspan's source, which builds these DLLs.")
endif()
set(_hidapi_version ${hidapi_VERSION})
if(NOT _hidapi_version AND DEFINED _source_hidapi)
  string(REGEX REPLACE "-[^-]*$" "" _hidapi_version ${_source_hidapi})
endif()
_larkspan_source_text(_hidapi_source hidapi "https://github.com/libusb/hidapi")

# The DLLs as each build names them (MSVC: hidapi as vcpkg builds it, and whatever else
# windeployqt copies of Qt's).
if(MINGW)
  set(_hidapi_dll libhidapi.dll)
  set(_qt_more "")
else()
  set(_hidapi_dll hidapi.dll)
  set(_qt_more ",\n             and the other Qt files windeployqt puts under bin")
endif()

set(_text "Larkspan ${PROJECT_VERSION} for Windows: the components its packages hold
============================================================

Larkspan is under the MIT License (LICENSE.txt). Its Windows packages (the installer and the
ZIP) also hold the components below, each under its own licence. The licence texts are in the
licenses folder beside this file.

Qt ${Qt6_VERSION} (qtbase)
  Files:     bin\\Qt6Core.dll, bin\\Qt6Gui.dll, bin\\Qt6Widgets.dll, bin\\platforms\\qwindows.dll,
             bin\\styles\\qwindowsvistastyle.dll${_qt_more}
  Copyright: (C) The Qt Company Ltd. and other contributors
  Licence:   GNU Lesser General Public License version 3 (licenses\\LGPL-3.0.txt), which adds
             permissions to the GNU General Public License version 3 (licenses\\GPL-3.0.txt).
             Qt holds third-party code under notices and licences of its own, all listed in
             licenses\\Qt-third-party.txt. Among them, FreeType's: Portions of this software
             are copyright (C) 2022 The FreeType Project (www.freetype.org). All rights
             reserved.
  Source:    ${_qt_source}
  Larkspan loads Qt's DLLs at run time: a build of your own of the same Qt version, put in
  place of these files, is used instead.

hidapi ${_hidapi_version}
  Files:     bin\\${_hidapi_dll}
  Copyright: (c) 2010 Alan Ott, Signal 11 Software; the libusb/hidapi team and contributors
  Licence:   hidapi may be used under one of three licences (licenses\\hidapi-LICENSE.txt);
             Larkspan uses it under the BSD-style licence, licenses\\hidapi-LICENSE-bsd.txt.
  Source:    ${_hidapi_source}
")

if(MINGW)
  # (Debian's mingw-w64 compiler says 12.0.0 for GCC 12.2: the major version alone.)
  string(REGEX MATCH "^[0-9]+" _gcc_major "${CMAKE_CXX_COMPILER_VERSION}")
  _larkspan_source_text(_gcc_source gcc-mingw-w64 "https://gcc.gnu.org/ (GCC ${_gcc_major})")
  if(DEFINED _source_gcc-mingw-w64)
    string(APPEND _gcc_source "\n             (gcc-mingw-w64 builds GCC from Debian's gcc-${_gcc_major} source package.)")
  endif()
  _larkspan_source_text(_mingw_source mingw-w64 "https://www.mingw-w64.org/")
  string(APPEND _text "
GCC ${_gcc_major} run-time libraries, as MinGW-w64 builds them
  Files:     bin\\libstdc++-6.dll, bin\\libgcc_s_seh-1.dll
  Copyright: (C) Free Software Foundation, Inc.
  Licence:   GNU General Public License version 3 (licenses\\GPL-3.0.txt) with the GCC Runtime
             Library Exception version 3.1 (licenses\\GCC-exception-3.1.txt).
  Source:    ${_gcc_source}

winpthreads (MinGW-w64)
  Files:     bin\\libwinpthread-1.dll
  Copyright: (c) 2011 mingw-w64 project; parts (C) 2010 Lockless Inc.
  Licence:   an MIT-style licence, with a BSD-style licence for the parts from Lockless Inc.:
             licenses\\winpthreads-COPYING.txt
  Source:    ${_mingw_source}
")
endif()

string(APPEND _text "
The Larkspan MCDU font
  Glyphs drawn after B612 Mono, under the SIL Open Font License 1.1 (B612-OFL.txt).
")
file(WRITE ${_notices_dir}/THIRD-PARTY-NOTICES.txt "${_text}")

# The installer's licence page: what installing agrees to, then our own licence in full.
set(_page "Larkspan is under the MIT License, in full below. The package also
holds these components, each under its own licence:

  Qt ${Qt6_VERSION}: GNU Lesser General Public License version 3
  hidapi ${_hidapi_version}: its BSD-style licence
")
if(MINGW)
  string(APPEND _page "  GCC's run-time libraries: GNU General Public License version 3 with the
    GCC Runtime Library Exception 3.1
  winpthreads: an MIT-style licence
")
endif()
file(READ ${PROJECT_SOURCE_DIR}/LICENSE _mit)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
string(APPEND _page "  the Larkspan MCDU font (after B612 Mono): SIL Open Font License 1.1

Their notices, where their source is to be had, and every licence text
in full are installed beside the program: THIRD-PARTY-NOTICES.txt and
the licenses folder.

----------------------------------------------------------------------

${_mit}")
set(LARKSPAN_INSTALLER_LICENCE ${_notices_dir}/installer-licence.txt)
file(WRITE ${LARKSPAN_INSTALLER_LICENCE} "${_page}")

install(FILES ${_notices_dir}/THIRD-PARTY-NOTICES.txt DESTINATION . COMPONENT larkspan)
set(_texts GPL-3.0.txt LGPL-3.0.txt Qt-third-party.txt hidapi-LICENSE.txt hidapi-LICENSE-bsd.txt)
if(MINGW)
  list(APPEND _texts GCC-exception-3.1.txt winpthreads-COPYING.txt)
endif()
list(TRANSFORM _texts PREPEND ${_licenses}/)
install(FILES ${_texts} DESTINATION licenses COMPONENT larkspan)
