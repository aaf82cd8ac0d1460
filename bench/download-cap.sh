#!/usr/bin/env bash
# Measures the download cap: files of mixed sizes, fetched one after the other from nginx on
# loopback as an update run fetches them, under a cap of 1 and of 5 MiB/s; prints the rate over
# the worst 10-second window.
#
#   bash bench/download-cap.sh [--seconds S] [--port P]
set -euo pipefail
{
cd "$(dirname "$0")/.."
repo=$(pwd)
source scripts/nginx/nginx.sh

seconds=60
port=18081
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift ;;
    --port) port=$2; shift ;;
    --help | -h) sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "download-cap.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done

bash scripts/setup-deps.sh >/dev/null

build="$repo/build/bench"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDUSKMERE_BUILD_TESTS=OFF \
  -DDUSKMERE_BUILD_DESKTOP=OFF >/dev/null
cmake --build "$build" -j2 --target duskmere-download-cap-bench >&2
bench="$build/bench/duskmere-download-cap-bench"

work="$build/download-cap"
prefix="$work/nginx"
rm -rf "$work"
mkdir -p "$work/host/files" "$work/out"
cleanup() {
  nginx_stop "$prefix"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# 140 files, 74 MB: tiny ones, ones around libcurl's 16 KiB block, and ones of megabytes.
sizes=(200 1024 16385 40960 3145728 700000 5000 1048576 12 250000 65536 2097152 90000 333)
for ((i = 0; i < 140; i++)); do
  name="file-$i.bin"
  head -c "${sizes[i % ${#sizes[@]}]}" /dev/urandom >"$work/host/files/$name"
  echo "$name" >>"$work/list.txt"
done

nginx_start "$prefix" "$work/host" "$port"
for cap in 1 5; do
  "$bench" --base "127.0.0.1:$port/autopatcher/files" --list "$work/list.txt" \
    --cap-mib "$cap" --seconds "$seconds" --out "$work/out"
done
exit 0
}
