#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the demo and the benchmarks need.
# Idempotent: when everything is present it returns without touching apt.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang-format
  # the document parsers' fuzz targets (libFuzzer)
  clang libclang-rt-14-dev
  # libraries
  libcurl4-openssl-dev libssl-dev openssl zlib1g-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev libglib2.0-dev
  # desktop shell
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libnotify-dev
  # desktop tests
  xvfb xauth x11-utils dbus dbus-x11 at-spi2-core dunst libxtst-dev
  # a window manager on the virtual display, for minimising and closing like a desktop
  openbox wmctrl
  # page tests and assets
  chromium imagemagick librsvg2-bin fonts-dejavu-core woff2
  # the game under Wine, and the Windows test game
  wine wine64 gcc-mingw-w64-x86-64
  # the 32-bit Windows build and its tests under Wine; its libraries are built from Debian's
  # source packages (scripts/build-windows-deps.sh)
  wine32:i386 gcc-mingw-w64-i686-posix g++-mingw-w64-i686-posix libz-mingw-w64-dev
  dpkg-dev autoconf automake libtool file
  # fast checksums and inflate
  libisal-dev
  # delta patches (the publisher and the launcher)
  libzstd-dev zstd
  # demo service and benchmarks
  nginx curl time gzip ccache
)

# wine32 is an i386 package.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi

missing=()
# The machine may ship its own Node.js with npm; Debian's nodejs conflicts with that npm.
if ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
