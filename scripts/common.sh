# Shared by scripts/run and scripts/test: install what is missing, then configure and build.
# Sourced, not run.
set -euo pipefail

LARKSPAN_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
LARKSPAN_BUILD="${LARKSPAN_BUILD:-$LARKSPAN_ROOT/build}"

# Debian packages the build, the tests and the tools need.
LARKSPAN_PACKAGES=(
  build-essential cmake pkg-config
  qt6-base-dev libhidapi-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  fonts-b612
)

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
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

larkspan_build() {
  local jobs
  jobs="$(nproc 2>/dev/null || echo 2)"
  cmake -S "$LARKSPAN_ROOT" -B "$LARKSPAN_BUILD" -DLARKSPAN_WERROR=ON "$@"
  cmake --build "$LARKSPAN_BUILD" -j "$jobs"
}
