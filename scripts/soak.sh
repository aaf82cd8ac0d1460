#!/usr/bin/env bash
# Runs the whole suite N times in a row while a parallel build of the project in another folder
# keeps every core busy, and counts the failures of each test. A tool for developers: a test
# that fails here even once is a defect to find the cause of.
#
#   scripts/soak.sh N
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-}
if ! [[ "$runs" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: scripts/soak.sh N   (N runs of the whole suite under load)" >&2
  exit 2
fi

bash scripts/setup-deps.sh
source scripts/suite.sh
build_suites

work=$(mktemp -d "${TMPDIR:-/tmp}/duskmere-soak-XXXXXX")
load_pid=""
stop_load() {
  if [ -n "$load_pid" ]; then
    kill -- "-$load_pid" 2>/dev/null || true
    wait "$load_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap stop_load EXIT

# The load: the tree built over and over from nothing, without the compiler cache, in a process
# group of its own so that it ends with the soak.
git archive HEAD | tar -x -C "$work" --one-top-level=tree
cmake -S "$work/tree" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DDUSKMERE_BUILD_TESTS=OFF >"$work/load-configure.log"
set -m
(
  export CCACHE_DISABLE=1
  while :; do
    ninja -C "$work/build" -t clean >/dev/null
    ninja -C "$work/build" -j "$jobs" >/dev/null 2>&1 || true
  done
) &
load_pid=$!
set +m

declare -A failed=()
failures=0
for run in $(seq 1 "$runs"); do
  echo "=== run $run of $runs"
  log="$work/run-$run.log"
  run_suites >"$log" 2>&1 || true
  while read -r name; do
    failed[$name]=$(( ${failed[$name]:-0} + 1 ))
    failures=$((failures + 1))
    echo "failed: $name"
  done < <(awk '/The following tests FAILED:/ { listing = 1; next }
                 listing && /^[[:space:]]+[0-9]+ - / {
                   sub(/^[[:space:]]+[0-9]+ - /, ""); sub(/ \([^)]*\)$/, ""); print }' "$log")
  if ! grep -q 'tests passed' "$log"; then
    echo "run $run did not finish: see the log below" >&2
    tail -n 40 "$log" >&2
    failures=$((failures + 1))
  fi
done

echo
for name in "${!failed[@]}"; do
  echo "${failed[$name]} x $name"
done | sort -rn
echo "$runs runs, $failures failures"
[ "$failures" -eq 0 ]
