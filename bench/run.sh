#!/usr/bin/env bash
# Benchmarks the headless patcher against what a player could run by hand on the same update
# host: nginx on loopback serving a synthetic game.
#
#   bash bench/run.sh [--quick] [--runs N] [--port P] [--total-mb N] [--files N]
#                     [--small-files N] [--small-mb N] [--keep]
#                     [--latency-only] [--rtt-ms MS] [--latency-runs N] [--sweep "4 8"]
#
# (a) full install into an empty folder   vs  one curl over one connection + sha256sum -c + gzip -d
# (b) --repair of an intact folder        vs  cat of the listed files, and cksum of them
# (c) install of many small files         vs  one curl over one connection
# (d) peak resident memory of (a)
# (e) update of an installed game that changes 5 % of its files  vs  cksum of every file, then
#     curl + sha256sum -c + gzip -d of the changed packages
# (f) install of many small files, (g) full install, both behind a link of --rtt-ms (50 ms)
#     round-trip time (bench/delay_proxy.cpp), by patchers built with one transfer at a time
#     and with the default number (and each number of --sweep), vs curl --parallel with as
#     many connections through the same link (--latency-runs runs each, default 1)
# Every figure is the median of --runs timed runs made in this invocation (warm page cache).
set -euo pipefail
# Read whole before it runs, so that editing the file cannot change a run in progress.
{
cd "$(dirname "$0")/.."
repo=$(pwd)
source scripts/nginx/nginx.sh

runs=3
port=18080
total_mb=200
files=300
small_files=3000
small_mb=12
keep=0
latency_only=0
rtt_ms=50
latency_runs=1
sweep=""
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) total_mb=40 files=120 small_files=1000 small_mb=4 runs=1 ;;
    --runs) runs=$2; shift ;;
    --port) port=$2; shift ;;
    --total-mb) total_mb=$2; shift ;;
    --files) files=$2; shift ;;
    --small-files) small_files=$2; shift ;;
    --small-mb) small_mb=$2; shift ;;
    --keep) keep=1 ;;
    --latency-only) latency_only=1 ;;
    --rtt-ms) rtt_ms=$2; shift ;;
    --latency-runs) latency_runs=$2; shift ;;
    --sweep) sweep=$2; shift ;;
    --help | -h) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done

say() { printf '\n== [%ss] %s\n' "$SECONDS" "$*" >&2; }

say "Dependencies"
bash scripts/setup-deps.sh

build="$repo/build/bench"
say "Building the patcher and the operator tools (Release) in build/bench"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDUSKMERE_BUILD_TESTS=OFF \
  -DDUSKMERE_BUILD_DESKTOP=OFF >/dev/null
cmake --build "$build" -j2 --target duskmere-patch duskmere-publish duskmere-demo-game \
  duskmere-delay-proxy >&2
patch_tool=$(find "$build/tools" -type f -name duskmere-patch -perm -u+x | head -n 1)
publish_tool=$(find "$build/tools" -type f -name duskmere-publish -perm -u+x | head -n 1)
game_tool=$(find "$build/tools" -type f -name duskmere-demo-game -perm -u+x | head -n 1)
proxy_tool=$(find "$build/bench" -type f -name duskmere-delay-proxy -perm -u+x | head -n 1)
key="$build/keys/dev_private.pem"
for needed in "$patch_tool" "$publish_tool" "$game_tool" "$proxy_tool" "$key"; do
  [ -n "$needed" ] && [ -e "$needed" ] || { echo "run.sh: build output missing" >&2; exit 1; }
done

default_transfers=$(awk -F= '/^DUSKMERE_PARALLEL_TRANSFERS:/ { print $2 }' "$build/CMakeCache.txt")
# A patcher built with another number of transfers at once: only the engine's fetch differs.
patch_with_transfers() {
  local transfers=$1 tree="$repo/build/bench-transfers-$1"
  if [ "$transfers" = "$default_transfers" ]; then
    echo "$patch_tool"
    return
  fi
  # The same development key, so that it trusts what the host here is signed with.
  mkdir -p "$tree/keys"
  cp "$build/keys/dev_private.pem" "$build/keys/dev_public.pem" "$tree/keys/"
  cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDUSKMERE_BUILD_TESTS=OFF \
    -DDUSKMERE_BUILD_DESKTOP=OFF -DDUSKMERE_PARALLEL_TRANSFERS="$transfers" >/dev/null
  cmake --build "$tree" -j2 --target duskmere-patch >&2
  find "$tree/tools" -type f -name duskmere-patch -perm -u+x | head -n 1
}

# The published host is kept between invocations for the same sizes and tool builds: making
# and compressing a 200 MB game takes minutes on a small machine, measuring it does not.
stamp=$(cat "$game_tool" "$publish_tool" "$key" "$repo/bench/run.sh" | sha256sum | cut -c1-16)
cache="$build/bench-host-$total_mb-$files-$small_files-$small_mb"
work="$build/bench-data"
root="$cache/autopatcher"
prefix="$work/nginx"
host="127.0.0.1:$port"
base_url="http://$host/autopatcher"
rm -rf "$work"
mkdir -p "$work"
proxy_pid=""
cleanup() {
  if [ -n "$proxy_pid" ]; then kill "$proxy_pid" 2>/dev/null || true; fi
  nginx_stop "$prefix"
  if [ "$keep" -eq 0 ]; then rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Two games on one host: the full one as version 50 and the small-file one as version 60. Each
# is published as a base package (what an install fetches); the same signed list also serves
# as its version's list (what a repair checks). The version record is rewritten to point at
# the game being measured.
version_full=50
version_update=51
version_small=60
if [ "$(cat "$cache/stamp" 2>/dev/null)" != "$stamp" ]; then
  say "Making the games (${total_mb} MB in ${files} files; ${small_mb} MB in ${small_files} files) and publishing them"
  rm -rf "$cache"
  mkdir -p "$cache"
  "$game_tool" --out "$cache/game-full" --version $version_full --base-version $version_full \
    --files "$files" --total-mb "$total_mb" >&2
  "$game_tool" --out "$cache/game-small" --version $version_small \
    --base-version $version_small --files "$small_files" --total-mb "$small_mb" >&2
  for pair in "full $version_full" "small $version_small"; do
    read -r name version <<<"$pair"
    "$publish_tool" files --key "$key" --source "$cache/game-$name" --out "$root" \
      --version "$version" --base >&2
    cp -al "$root/base/$version" "$root/$version"
  done
  # One file in twenty changes from the full game to the update.
  "$game_tool" --out "$cache/game-update" --version $version_update --base-version $version_full \
    --files "$files" --total-mb "$total_mb" --change-one-in 20 >&2
  "$publish_tool" files --key "$key" --source "$cache/game-update" --out "$root" \
    --version $version_update >&2
  echo "$stamp" >"$cache/stamp"
else
  say "Reusing the games published in $cache"
fi
publish_latest() {
  "$publish_tool" latest --key "$key" --out "$root" --game-version "$1" --base-version "$1" >&2
}

say "Serving $root as $base_url"
nginx_start "$prefix" "$root" "$port"

# --- measuring helpers -------------------------------------------------------------------

now() { date +%s.%N; }
# Writes back what the previous command (or the removal of its folders) left dirty, so that no
# timed command pays for another's writes.
settle() { sync; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
# timed VAR COMMAND...: runs COMMAND and appends its wall-clock seconds to the list in VAR.
timed() {
  local into=$1 start stop
  shift
  settle
  start=$(now)
  "$@"
  stop=$(now)
  printf -v "$into" '%s %s' "${!into}" "$(elapsed "$start" "$stop")"
}
median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END {
  if (NR % 2) printf "%.3f", v[(NR + 1) / 2]; else printf "%.3f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The listed files of a published list: "path<TAB>...<TAB>sha256" lines.
list_paths() { awk -F'\t+' 'NF >= 5 { print $1 }' "$1"; }

# A curl config that fetches every package of LIST_DIR into OUT over one connection.
curl_config() {
  local list_dir=$1 out=$2 url_base=$3
  awk -F'\t+' -v url="$url_base" -v out="$out" 'NF >= 5 {
    printf "url = \"%s/files/%s.gz\"\noutput = \"%s/%s.gz\"\n", url, $1, out, $1 }' \
    "$list_dir/checksums.txt"
}

# The package digests in sha256sum's format, relative to the install folder.
sha_list() {
  awk -F'\t+' 'NF >= 5 { printf "%s  %s.gz\n", substr($5, 1, 64), $1 }' "$1/checksums.txt"
}

# Runs curl on a config; fails unless every transfer succeeded over a single connection.
fetch_with_curl() {
  local config=$1 connections
  connections=$(curl --silent --show-error --fail --create-dirs --config "$config" \
    --write-out '%{num_connects}\n' | awk '{ s += $1 } END { print s + 0 }')
  if [ "$connections" -ne 1 ]; then
    echo "run.sh: curl opened $connections connections, expected 1" >&2
    return 1
  fi
}

reference_install() {
  local out=$1 list_dir=$2 url_base=$3
  mkdir -p "$out"
  curl_config "$list_dir" "$out" "$url_base" >"$work/curl.cfg"
  sha_list "$list_dir" >"$work/sha256.txt"
  fetch_with_curl "$work/curl.cfg"
  (cd "$out" && sha256sum --check --quiet --strict "$work/sha256.txt")
  (cd "$out" && find . -type f -name '*.gz' -print0 | xargs -0 gzip -d)
}

quietly() { "$@" >>"$work/patch.log" 2>&1; }
patch_install() {
  "$patch_tool" --game-path "$1" --update-host "$host" >>"$work/patch.log" 2>&1
}

# Both ways must produce exactly the published game (the patcher adds its own files beside it).
same_as_source() {
  local folder=$1 source=$2 problems
  problems=$(diff --recursive --brief "$source" "$folder" | grep -v "^Only in $folder" || true)
  if [ -n "$problems" ]; then
    echo "run.sh: $folder is not the published game:" >&2
    echo "$problems" | head -n 5 >&2
    return 1
  fi
}

# Peak resident set size in KiB of a command and its children (GNU time).
peak_kib() {
  local report="$work/time.txt"
  /usr/bin/time -v -o "$report" "$@" >/dev/null 2>>"$work/patch.log"
  awk -F': ' '/Maximum resident set size/ { print $2 }' "$report"
}

results=()
add_result() { results+=("$1|$2|$3|$4"); }

if [ "$latency_only" -eq 0 ]; then

# --- (a) full install --------------------------------------------------------------------

publish_latest $version_full
full_list="$root/base/$version_full"
say "(a) full install, $runs run(s) each"
patch_times="" reference_times=""
for ((run = 1; run <= runs; run++)); do
  rm -rf "$work/patched" "$work/reference"
  timed patch_times patch_install "$work/patched"
  timed reference_times reference_install "$work/reference" "$full_list" \
    "$base_url/base/$version_full"
  echo "  run $run: duskmere-patch ${patch_times##* } s, reference ${reference_times##* } s" >&2
done
same_as_source "$work/patched" "$cache/game-full"
same_as_source "$work/reference" "$cache/game-full"
add_result "(a) full install, ${total_mb} MB / ${files} files (s)" \
  "$(median <<<"$patch_times")" "$(median <<<"$reference_times")" "curl+sha256sum+gzip"

# --- (b) verify-only ---------------------------------------------------------------------

say "(b) verify an intact folder, $runs run(s) each"
list_paths "$root/$version_full/checksums.txt" | tr '\n' '\0' >"$work/paths.bin"
patch_repair() {
  "$patch_tool" --repair --game-path "$1" --update-host "$host" >>"$work/patch.log" 2>&1
}
# Reads (cat) or checksums (cksum) every listed file of the full game in FOLDER.
over_listed_files() { (cd "$2" && xargs -0 "$1" <"$work/paths.bin" >/dev/null); }
patch_times="" cat_times="" cksum_times=""
for ((run = 1; run <= runs; run++)); do
  timed patch_times patch_repair "$work/patched"
  timed cat_times over_listed_files cat "$work/patched"
  timed cksum_times over_listed_files cksum "$work/patched"
done
patch_verify=$(median <<<"$patch_times")
add_result "(b) --repair of intact folder (s)" "$patch_verify" "$(median <<<"$cat_times")" "cat"
add_result "(b) --repair of intact folder (s)" "$patch_verify" "$(median <<<"$cksum_times")" "cksum"

# --- (d) peak memory of (a) --------------------------------------------------------------

say "(d) peak memory of the full install"
rm -rf "$work/patched" "$work/reference"
patch_kib=$(peak_kib "$patch_tool" --game-path "$work/patched" --update-host "$host")
mkdir -p "$work/reference"
curl_config "$full_list" "$work/reference" "$base_url/base/$version_full" >"$work/curl.cfg"
sha_list "$full_list" >"$work/sha256.txt"
curl_kib=$(peak_kib curl --silent --show-error --fail --create-dirs --config "$work/curl.cfg")
sha_kib=$(cd "$work/reference" && peak_kib sha256sum --check --quiet --strict "$work/sha256.txt")
gzip_kib=$(cd "$work/reference" && peak_kib bash -c \
  "find . -type f -name '*.gz' -print0 | xargs -0 gzip -d")
reference_kib=$(printf '%s\n' "$curl_kib" "$sha_kib" "$gzip_kib" | sort -n | tail -n 1)
add_result "(d) peak RSS of (a) (MiB)" "$(awk -v k="$patch_kib" 'BEGIN { printf "%.1f", k / 1024 }')" \
  "$(awk -v k="$reference_kib" 'BEGIN { printf "%.1f", k / 1024 }')" \
  "largest of curl $((curl_kib / 1024)), sha256sum $((sha_kib / 1024)), gzip $((gzip_kib / 1024)) MiB"

# --- (e) update changing 5 % of the files ---------------------------------------------------

"$publish_tool" latest --key "$key" --out "$root" --game-version $version_update \
  --base-version $version_full >&2
say "(e) update of 5 % of the files, $runs run(s) each"
# What a player could do by hand: checksum every file to find what changed, then fetch, check
# and unpack only those packages. Which ones changed is taken from the lists, untimed.
mkdir -p "$work/changed"
awk -F'\t+' 'NR == FNR { old[$0] = 1; next } NF >= 5 && !($0 in old)' \
  "$root/$version_full/checksums.txt" "$root/$version_update/checksums.txt" \
  >"$work/changed/checksums.txt"
changed_files=$(wc -l <"$work/changed/checksums.txt")
reference_update() {
  over_listed_files cksum "$work/patched"
  reference_install "$1" "$work/changed" "$base_url/$version_update"
}
patch_times="" reference_times=""
for ((run = 1; run <= runs; run++)); do
  rm -rf "$work/patched-update" "$work/reference-update"
  cp -a "$work/patched" "$work/patched-update"
  timed patch_times patch_install "$work/patched-update"
  timed reference_times reference_update "$work/reference-update"
  echo "  run $run: duskmere-patch ${patch_times##* } s, reference ${reference_times##* } s" >&2
done
same_as_source "$work/patched-update" "$cache/game-update"
add_result "(e) update, $changed_files of ${files} files changed (s)" \
  "$(median <<<"$patch_times")" "$(median <<<"$reference_times")" "cksum+curl+sha256sum+gzip"

# --- (c) many small files ----------------------------------------------------------------

publish_latest $version_small
small_list="$root/base/$version_small"
say "(c) install of ${small_files} small files, $runs run(s) each"
curl_config "$small_list" "$work/fetched" "$base_url/base/$version_small" >"$work/curl-small.cfg"
patch_times="" curl_times=""
for ((run = 1; run <= runs; run++)); do
  rm -rf "$work/patched-small" "$work/fetched"
  timed patch_times patch_install "$work/patched-small"
  timed curl_times fetch_with_curl "$work/curl-small.cfg"
  echo "  run $run: duskmere-patch ${patch_times##* } s, curl ${curl_times##* } s" >&2
done
same_as_source "$work/patched-small" "$cache/game-small"
add_result "(c) install, ${small_files} small files / ${small_mb} MB (s)" \
  "$(median <<<"$patch_times")" "$(median <<<"$curl_times")" "curl"

fi

# --- (f), (g) behind a link with latency ----------------------------------------------------

say "Starting the delaying proxy: ${rtt_ms} ms round-trip time in front of $host"
"$proxy_tool" --upstream "$host" --rtt-ms "$rtt_ms" >"$work/proxy.out" 2>"$work/proxy.log" &
proxy_pid=$!
for ((wait = 0; wait < 100; wait++)); do
  grep -q '^listening on' "$work/proxy.out" 2>/dev/null && break
  sleep 0.1
done
proxy_host=$(awk '/^listening on/ { print $3 }' "$work/proxy.out")
[ -n "$proxy_host" ] || { echo "run.sh: the proxy did not start" >&2; exit 1; }

# Runs curl on a config with up to P transfers at once; fails unless every transfer succeeded
# over at most P connections.
fetch_with_curl_parallel() {
  local config=$1 parallel=$2 connections
  connections=$(curl --silent --show-error --fail --create-dirs --parallel \
    --parallel-max "$parallel" --config "$config" --write-out '%{num_connects}\n' |
    awk '{ s += $1 } END { print s + 0 }')
  if [ "$connections" -gt "$parallel" ]; then
    echo "run.sh: curl opened $connections connections, expected at most $parallel" >&2
    return 1
  fi
}

transfer_counts="1 $default_transfers $sweep"
declare -A patch_tools
for transfers in $transfer_counts; do
  [ -n "${patch_tools[$transfers]:-}" ] && continue
  say "Patcher with $transfers transfer(s) at once"
  patch_tools[$transfers]=$(patch_with_transfers "$transfers")
done

# latency_install LABEL VERSION SOURCE: first installs of VERSION's game through the proxy.
latency_install() {
  local label=$1 version=$2 source=$3 list_dir="$root/base/$2" transfers tool run
  publish_latest "$version"
  for transfers in $transfer_counts; do
    tool=${patch_tools[$transfers]}
    curl_config "$list_dir" "$work/fetched" "http://$proxy_host/autopatcher/base/$version" \
      >"$work/curl-latency.cfg"
    say "$label with $transfers transfer(s) at once, $latency_runs run(s) each"
    local patch_times="" curl_times=""
    for ((run = 1; run <= latency_runs; run++)); do
      rm -rf "$work/patched-latency" "$work/fetched"
      timed patch_times quietly "$tool" --game-path "$work/patched-latency" \
        --update-host "$proxy_host"
      timed curl_times fetch_with_curl_parallel "$work/curl-latency.cfg" "$transfers"
      echo "  run $run: duskmere-patch ${patch_times##* } s, curl ${curl_times##* } s" >&2
    done
    same_as_source "$work/patched-latency" "$source"
    add_result "$label, $transfers at once (s)" "$(median <<<"$patch_times")" \
      "$(median <<<"$curl_times")" "curl --parallel-max $transfers"
  done
}
latency_install "(f) ${small_files} small files at ${rtt_ms} ms" $version_small "$cache/game-small"
latency_install "(g) ${total_mb} MB at ${rtt_ms} ms" $version_full "$cache/game-full"
kill "$proxy_pid"
wait "$proxy_pid" 2>/dev/null || true
proxy_pid=""

# --- report ------------------------------------------------------------------------------

say "Results (median of $runs run(s), of $latency_runs for (f) and (g); ratio = duskmere-patch / reference)"
printf '%-44s %14s %12s %7s  %s\n' "benchmark" "duskmere-patch" "reference" "ratio" "reference is"
while IFS='|' read -r name patch reference what; do
  ratio=$(awk -v p="$patch" -v r="$reference" 'BEGIN { if (r > 0) printf "%.2f", p / r; else print "-" }')
  printf '%-44s %14s %12s %7s  %s\n' "$name" "$patch" "$reference" "$ratio" "$what"
done < <(printf '%s\n' "${results[@]}" | sort -s -t'|' -k1,1)
printf '\nmachine: %s cores, %s, %s memory\n' "$(nproc)" \
  "$(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)" \
  "$(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)"
exit
}
