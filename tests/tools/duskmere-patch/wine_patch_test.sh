#!/usr/bin/env bash
# The Windows patcher and publisher under Wine against nginx on loopback: a game published by
# duskmere-publish.exe installs, updates, is repaired, a missing package ends the run with its
# cause, and the exit codes are the documented ones. The publisher refuses names Windows
# cannot hold.
#   wine_patch_test.sh WINE_RUN PREFIX PATCH_EXE PUBLISH_EXE KEY WORK
set -euo pipefail
wine_run=$1 prefix=$2 patch_exe=$3 publish_exe=$4 key=$5 work=$6
source "$(dirname "$0")/../../../scripts/nginx/nginx.sh"

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
win() { "$wine_run" "$prefix" "$@"; }

rm -rf "$work"
mkdir -p "$work/game-50/data" "$work/game-57/data" "$work/bad"
head -c 300000 /dev/urandom >"$work/game-50/data/a.pak"
echo "version 50" >"$work/game-50/readme.txt"
cp -r "$work/game-50/." "$work/game-57/"
head -c 100000 /dev/urandom >"$work/game-57/data/b.pak"
echo "version 57" >"$work/game-57/readme.txt"

root=$work/root
win "$publish_exe" files --key "$key" --source "$work/game-50" --out "$root" --version 50 --base
win "$publish_exe" files --key "$key" --source "$work/game-57" --out "$root" --version 57
win "$publish_exe" latest --key "$key" --out "$root" --game-version 57 --base-version 50

# One line and a failure for each name Windows cannot hold, nothing published.
for name in CON.txt "name." a.txt; do
  rm -rf "$work/bad" && mkdir -p "$work/bad"
  echo x >"$work/bad/$name"
  [ "$name" = a.txt ] && echo y >"$work/bad/A.txt"
  status=0
  win "$publish_exe" files --key "$key" --source "$work/bad" --out "$work/bad-out" \
    --version 57 >"$work/out.txt" 2>"$work/err.txt" || status=$?
  [ $status -ne 0 ] || fail "the publisher took $name"
  [ "$(wc -l <"$work/err.txt")" -eq 1 ] || fail "the publisher's refusal of $name: $(cat "$work/err.txt")"
  [ ! -e "$work/bad-out" ] || fail "the publisher wrote $work/bad-out for $name"
done

# A port of our own; the host is ours when it serves our list.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
trap 'nginx_stop "$work/nginx"' EXIT
nginx_start "$work/nginx" "$root" "$port"
cmp -s <(curl -s "http://127.0.0.1:$port/autopatcher/latest.txt") "$root/latest.txt" ||
  { echo "port $port is not our nginx" >&2; exit 1; }

player=$work/player
patch() {
  status=0
  win "$patch_exe" --update-host "127.0.0.1:$port" "$@" >"$work/out.txt" 2>&1 || status=$?
}
same_as_57() {
  local file
  for file in data/a.pak data/b.pak readme.txt; do
    cmp -s "$player/$file" "$work/game-57/$file" || return 1
  done
}

patch --game-path "$player"
[ $status -eq 0 ] || fail "install exited $status: $(cat "$work/out.txt")"
same_as_57 || fail "the installed folder differs from version 57"

patch --game-path "$player"
[ $status -eq 0 ] || fail "a run with nothing to do exited $status"

printf 'damaged' | dd of="$player/data/a.pak" bs=1 seek=100 conv=notrunc status=none
patch --repair --game-path "$player"
[ $status -eq 0 ] || fail "repair exited $status: $(cat "$work/out.txt")"
same_as_57 || fail "repair left a damaged file"

mv "$root/57/files/data/b.pak.gz" "$work/b.pak.gz"
rm "$player/data/b.pak"
patch --repair --game-path "$player"
[ $status -eq 1 ] || fail "a missing package exited $status"
grep -qx "cause: http://127.0.0.1:$port/autopatcher/57/files/data/b.pak.gz: HTTP status 404" \
  <(tr -d '\r' <"$work/out.txt") || fail "no 404 cause line: $(cat "$work/out.txt")"
mv "$work/b.pak.gz" "$root/57/files/data/b.pak.gz"
patch --repair --game-path "$player"
[ $status -eq 0 ] && same_as_57 || fail "the run after the package came back exited $status"

patch --bogus
[ $status -eq 2 ] || fail "an unknown option exited $status"
patch --update-host "http://127.0.0.1:$port"
[ $status -eq 2 ] || fail "a host with a scheme exited $status"

[ $failures -eq 0 ]
