#!/usr/bin/env bash
# Installs every system package the build, the app and the tests need (Debian 12), then the
# front end's and the end-to-end suite's npm packages from their lock files.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  nlohmann-json3-dev libbrotli-dev brotli libpcre2-dev libicu-dev
  libvips-dev libvips-tools libglib2.0-dev libsecret-1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-16 libclang-rt-16-dev
  libimage-exiftool-perl
  libcpp-httplib-dev libssl-dev openssl curl
  gnome-keyring dbus libsecret-tools
  xvfb xauth openbox xdotool wmctrl x11-utils x11-apps imagemagick dbus-x11
  nodejs npm
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# nodejs/npm may come from elsewhere on a developer machine; only ask apt when no node is on PATH.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The front end's tools (Vite 8, webdriverio 9) need Node.js 20.19 or newer; Debian 12's own
# nodejs package is older, so a newer node must already be on the machine.
if ! node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)'; then
  echo "Node.js 20.19 or newer is needed (found $(node --version 2>/dev/null || echo none))" >&2
  exit 1
fi

for dir in frontend e2e; do
  if [ -f "$dir/package-lock.json" ]; then
    if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
      (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    fi
  fi
done
