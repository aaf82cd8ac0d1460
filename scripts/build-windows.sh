#!/usr/bin/env bash
# Builds the Windows programs (32-bit, i686-w64-mingw32) into build/windows/: the libraries
# Debian has no Windows packages of come from scripts/build-windows-deps.sh (built once and
# cached), then the tree is configured with the mingw-w64 toolchain file and built.
# Extra arguments go to the configure step (for example -DDUSKMERE_BUILD_TESTS=OFF).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${DUSKMERE_WINDOWS_BUILD:-build/windows}
# The dependency builds only take idle CPU; a cached run costs nothing.
deps=$(nice -n 19 bash scripts/build-windows-deps.sh | tail -n 1)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$(pwd)/cmake/toolchain-mingw-i686.cmake" \
  -DDUSKMERE_WINDOWS_DEPS="$deps" -DDUSKMERE_BUILD_DESKTOP=OFF "$@"
cmake --build "$build" -j "$(nproc)"
