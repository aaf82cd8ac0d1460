#!/usr/bin/env bash
# Installs what is needed, builds with AddressSanitizer and UndefinedBehaviorSanitizer, runs
# the whole test suite once, then runs the threaded update-engine tests under ThreadSanitizer
# and the Windows build's tests under Wine.
# A test that fails fails the suite: nothing is run again.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-deps.sh
source scripts/suite.sh
build_suites
run_suites
