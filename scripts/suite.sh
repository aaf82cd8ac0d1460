#!/usr/bin/env bash
# The suite's builds and runs (sanitizers, ThreadSanitizer, the Windows programs under Wine),
# shared by test.sh and soak.sh. Sourced, not run.

jobs=$(nproc)
build=build/test
tsan=build/tsan

build_suites() {
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDUSKMERE_SANITIZE=address,undefined
  cmake --build "$build" -j "$jobs"
  # ThreadSanitizer cannot share a binary with AddressSanitizer: a second, smaller build.
  cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDUSKMERE_SANITIZE=thread \
    -DDUSKMERE_BUILD_DESKTOP=OFF
  cmake --build "$tsan" -j "$jobs" --target threaded_tests
  # The 32-bit Windows programs and their tests, run under Wine (the first build of their
  # libraries from Debian's sources takes about 4 minutes, later ones reuse the cache).
  bash scripts/build-windows.sh
}

# Runs every test once, then the threaded ones under ThreadSanitizer; extra arguments go to both
# ctest calls. Fails when any test failed.
run_suites() {
  local status=0
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300 "$@" || status=1
  if ctest --test-dir "$tsan" -N -L threaded | grep -q 'Total Tests: [1-9]'; then
    TSAN_OPTIONS="halt_on_error=1:suppressions=$(pwd)/tests/support/tsan.supp" \
      ctest --test-dir "$tsan" --output-on-failure -L threaded -j "$jobs" --timeout 300 "$@" ||
      status=1
  fi
  local windows=passed
  ctest --test-dir build/windows --output-on-failure -j "$jobs" --timeout 300 "$@" ||
    { status=1; windows=FAILED; }
  echo "Windows suites under Wine (build/windows): $windows"
  return $status
}
