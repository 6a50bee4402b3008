# Shared by test.sh and run.sh: install what is missing, configure, build.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${TELVO_BUILD_DIR:-$ROOT/build}"
JOBS="${TELVO_JOBS:-$(nproc)}"

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# install_packages <list>...: every package named in the given lists (files
# under scripts/packages.d), installed only when missing.
install_packages() {
  local wanted=() missing=() pkg
  while read -r pkg; do
    [ -n "$pkg" ] && wanted+=("$pkg")
  done < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$@" | sort -u)
  for pkg in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "installing: ${missing[*]}"
    # tshark asks whether non-root users may capture; they may not.
    echo "wireshark-common wireshark-common/install-setuid boolean false" | as_root debconf-set-selections
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# Test-only npm packages, installed locally under tests/node; no browser downloads.
install_npm_packages() {
  local dir="$ROOT/tests/node"
  mkdir -p "$dir"
  local pkgs
  pkgs=$(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$ROOT/scripts/npm-packages.txt" | tr '\n' ' ')
  local pkg
  for pkg in $pkgs; do
    local name="${pkg%@*}"
    if [ ! -d "$dir/node_modules/$name" ]; then
      (cd "$dir" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm install --no-audit --no-fund --silent "$pkg")
    fi
  done
}

# configure <build dir> [cmake args...]
configure() {
  local dir="$1"
  shift
  cmake -S "$ROOT" -B "$dir" -G Ninja "$@"
}

# configure_and_build <build dir> [cmake args...]: configures, then builds every target.
configure_and_build() {
  configure "$@"
  cmake --build "$1" -j "$JOBS"
}
