# Shared by the scripts: install what is missing, then configure and build.
# Sourced, not run.
set -euo pipefail

LARKSPAN_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
LARKSPAN_BUILD="${LARKSPAN_BUILD:-$LARKSPAN_ROOT/build}"
# Parallel jobs for builds and test runs: one per core, unless LARKSPAN_JOBS says otherwise.
LARKSPAN_JOBS="${LARKSPAN_JOBS:-$(nproc 2>/dev/null || echo 2)}"
# The program's version, from project(Larkspan VERSION ...).
larkspan_version() {
  sed -n 's/^project(Larkspan VERSION \([0-9.]*\).*/\1/p' "$LARKSPAN_ROOT/CMakeLists.txt"
}

# Debian packages the build, the tests and the tools need.
LARKSPAN_PACKAGES=(
  build-essential cmake pkg-config
  qt6-base-dev libhidapi-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  fonts-b612
)
# What the other scripts need besides; .ci/run installs every list at once (larkspan_ci_packages).
LARKSPAN_SYSTEM_PACKAGES=(qemu-system-x86 linux-image-amd64 busybox-static cpio kmod)
LARKSPAN_PACKAGE_PACKAGES=(dpkg-dev file)
LARKSPAN_CHECK_PACKAGES=(dpkg-dev lintian desktop-file-utils udev)
LARKSPAN_CLANG_PACKAGES=(clang libclang-rt-14-dev)
LARKSPAN_WINDOWS_PACKAGES=(cmake ninja-build g++-mingw-w64-x86-64-posix googletest wine wine64 nsis xvfb x11-utils xdotool fonts-dejavu-core)
# Qt and hidapi for Windows from Debian's sources (./scripts/build-windows-deps): the host tools of
# the same Qt, the source unpacker, Ninja.
LARKSPAN_WINDOWS_DEPS_PACKAGES=(cmake ninja-build g++-mingw-w64-x86-64-posix qt6-base-dev qt6-base-dev-tools dpkg-dev xz-utils)
LARKSPAN_LINT_PACKAGES=(clang-format clang-tidy)
larkspan_ci_packages() {
  printf '%s\n' "${LARKSPAN_PACKAGES[@]}" "${LARKSPAN_SYSTEM_PACKAGES[@]}" "${LARKSPAN_PACKAGE_PACKAGES[@]}" \
    "${LARKSPAN_CHECK_PACKAGES[@]}" "${LARKSPAN_CLANG_PACKAGES[@]}" "${LARKSPAN_WINDOWS_PACKAGES[@]}" "${LARKSPAN_WINDOWS_DEPS_PACKAGES[@]}" \
    "${LARKSPAN_LINT_PACKAGES[@]}" | sort -u
}

larkspan_install_missing() {
  local missing=()
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  if ! command -v apt-get >/dev/null 2>&1; then
    echo "Missing packages: ${missing[*]} (install them with your package manager)" >&2
    return 1
  fi
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
  fi
  echo "Installing: ${missing[*]}"
  # The package lists once per run (.ci/run installs in two goes).
  if [ -z "${LARKSPAN_APT_UPDATED:-}" ]; then
    $sudo apt-get update -qq
    export LARKSPAN_APT_UPDATED=1
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

larkspan_build() {
  cmake -S "$LARKSPAN_ROOT" -B "$LARKSPAN_BUILD" -DLARKSPAN_WERROR=ON "$@"
  cmake --build "$LARKSPAN_BUILD" -j "$LARKSPAN_JOBS"
}

# Configures like larkspan_build but builds only the program (./scripts/run): the suites,
# benchmarks and tools wait for ./scripts/test.
larkspan_build_program() {
  cmake -S "$LARKSPAN_ROOT" -B "$LARKSPAN_BUILD" -DLARKSPAN_WERROR=ON "$@"
  cmake --build "$LARKSPAN_BUILD" -j "$LARKSPAN_JOBS" --target larkspan
}

# Configures like larkspan_build but builds only the test suites (the larkspan_suites target: every
# test_* of tests/ with what it links and starts, not the system test's programs): for the
# sanitizer builds, which run only ctest.
larkspan_build_suites() {
  cmake -S "$LARKSPAN_ROOT" -B "$LARKSPAN_BUILD" -DLARKSPAN_WERROR=ON "$@"
  cmake --build "$LARKSPAN_BUILD" -j "$LARKSPAN_JOBS" --target larkspan_suites
}

# The release build that ./scripts/system-test runs in its virtual machine and ./scripts/package
# packs: one folder and one configuration (Debian's hardening flags: fortify, stack protector,
# full RELRO with immediate binding), so whichever runs second builds only what the first did
# not. Warnings are not errors here: GCC 12 at -O3 reports array bounds it cannot prove
# (./scripts/test builds with -Werror). The suites are configured (the system test's programs
# live among them) but never built here, so installing (cpack) does not build "all" first.
# Usage: larkspan_release_build <targets...> [-- <more cmake options>]
LARKSPAN_RELEASE_BUILD="$LARKSPAN_ROOT/build-release"
larkspan_release_build() {
  local targets=() options=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do targets+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  options=("$@")
  # From the checkout, so that the flags (their -ffile-prefix-map) do not depend on where the
  # script was started.
  local cxxflags ldflags
  cxxflags="$(cd "$LARKSPAN_ROOT" && export DEB_BUILD_MAINT_OPTIONS=hardening=+all &&
    echo "$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)")"
  ldflags="$(cd "$LARKSPAN_ROOT" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get LDFLAGS)"
  cmake -S "$LARKSPAN_ROOT" -B "$LARKSPAN_RELEASE_BUILD" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
    -DLARKSPAN_WERROR=OFF -DLARKSPAN_BUILD_TESTS=ON -DLARKSPAN_BUILD_BENCH=OFF -DLARKSPAN_BUILD_TOOLS=OFF \
    "${options[@]}" >/dev/null
  cmake --build "$LARKSPAN_RELEASE_BUILD" -j "$LARKSPAN_JOBS" --target "${targets[@]}"
}

# The Windows build (mingw-w64) of the whole program, its window and its suites, against Qt and
# hidapi built for Windows by ./scripts/build-windows-deps (into a cache outside the checkout).
# Release with the debugging symbols a crash is read with (-g1: functions, inlined calls and
# source lines, no variables; the packages hold the program stripped, the symbols go to a file of
# their own, see cmake/Packaging.cmake), warnings as errors. Tests run under Wine through ctest (the wine command as the
# emulator, in a Wine configuration of the build folder's own).
LARKSPAN_WINDOWS_BUILD="${LARKSPAN_WINDOWS_BUILD:-$LARKSPAN_ROOT/build-windows}"
# The folders of mingw-w64's run-time DLLs (libstdc++, libgcc, winpthread), as its compiler finds them.
larkspan_windows_runtime_dirs() {
  local dll dirs=()
  for dll in libstdc++-6.dll libwinpthread-1.dll; do
    dirs+=("$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name="$dll")")")
  done
  (IFS=';'; echo "${dirs[*]}")
}
# Writes $LARKSPAN_WINDOWS_BUILD/wine-run, which runs a Windows program under Wine as the
# Windows scripts and ctest (the build's emulator) do: in a quiet Wine configuration of the
# build folder's own, without the .NET and HTML engine installers a first start would offer,
# with the mingw run-time and Qt's DLLs on the program's search path.
larkspan_write_wine_run() {
  local deps="$1"
  mkdir -p "$LARKSPAN_WINDOWS_BUILD"
  cat >"$LARKSPAN_WINDOWS_BUILD/wine-run" <<EOS
#!/bin/sh
export WINEPREFIX="$LARKSPAN_WINDOWS_BUILD/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPATH="$(larkspan_windows_runtime_dirs);$deps/qt/bin;$deps/hidapi/bin"
export QT_PLUGIN_PATH="$deps/qt/plugins"
# wineserver is a program of the host; everything else runs under the loader.
if [ "\${1:-}" = wineserver ]; then shift; exec wineserver "\$@"; fi
exec wine "\$@"
EOS
  chmod +x "$LARKSPAN_WINDOWS_BUILD/wine-run"
  # ctest runs each test through wine-test: a test whose Wine client lost its server ("wine client
  # error", Wine's own fault: the test never ran) runs once more; any other failure stands.
  cat >"$LARKSPAN_WINDOWS_BUILD/wine-test" <<EOS
#!/bin/sh
errors="\$(mktemp)"
"$LARKSPAN_WINDOWS_BUILD/wine-run" "\$@" 2>"\$errors"
status=\$?
cat "\$errors" >&2
if [ "\$status" -ne 0 ] && grep -q '^wine client error' "\$errors"; then
  echo "wine-test: Wine's client lost its server; running the test once more" >&2
  "$LARKSPAN_WINDOWS_BUILD/wine-run" "\$@"
  status=\$?
fi
rm -f "\$errors"
exit "\$status"
EOS
  chmod +x "$LARKSPAN_WINDOWS_BUILD/wine-test"
}
# Configures build-windows against the Windows dependencies, built first if the cache lacks them.
larkspan_windows_configure() {
  local deps sources
  deps="$("$LARKSPAN_ROOT/scripts/build-windows-deps" | tail -1)"
  larkspan_write_wine_run "$deps"
  # The Debian source packages of the DLLs the packages bundle, for their notices: Qt's and
  # hidapi's from the cache, the mingw-w64 run-time's from the installed compiler.
  sources="$(tr '\n' ';' <"$deps/sources" 2>/dev/null || true)$(dpkg-query -W \
    -f='${source:Package}=${source:Version};' gcc-mingw-w64-x86-64-posix-runtime mingw-w64-x86-64-dev 2>/dev/null || true)"
  cmake -S "$LARKSPAN_ROOT" -B "$LARKSPAN_WINDOWS_BUILD" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$LARKSPAN_ROOT/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_FIND_ROOT_PATH="$deps/qt;$deps/hidapi" -DCMAKE_PREFIX_PATH="$deps/qt;$deps/hidapi" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DLARKSPAN_GTEST_SOURCE_DIR=/usr/src/googletest -DCMAKE_CROSSCOMPILING_EMULATOR="$LARKSPAN_WINDOWS_BUILD/wine-test" \
    -DCMAKE_CXX_FLAGS_RELEASE="-O3 -DNDEBUG -g1" \
    -DLARKSPAN_WERROR=ON -DLARKSPAN_BUILD_BENCH=OFF -DLARKSPAN_BUILD_TOOLS=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
    -DLARKSPAN_SOURCE_PACKAGES="${sources%;}" "$@"
}
