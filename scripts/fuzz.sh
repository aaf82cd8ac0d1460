#!/usr/bin/env bash
# Runs the libFuzzer targets of the document parsers (the version record, the file list) for
# longer than the test suite does: SECONDS each (default 600), from the corpus in the repository.
# Inputs it finds go to build/fuzz/found/<target>; a crash leaves its input in build/fuzz.
#
#   bash scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
build=build/fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DDUSKMERE_FUZZ=ON -DDUSKMERE_SANITIZE=address,undefined \
  -DDUSKMERE_BUILD_TESTS=OFF -DDUSKMERE_BUILD_DESKTOP=OFF
cmake --build "$build" --target version_record_fuzz file_list_fuzz
for target in version_record file_list; do
  mkdir -p "$build/found/$target"
  (cd "$build" && "./tests/update/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 \
    "found/$target" "../../tests/update/fuzz/corpus/$target")
done
