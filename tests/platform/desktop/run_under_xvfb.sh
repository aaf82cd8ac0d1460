#!/usr/bin/env bash
# Runs a test program on a virtual X display of its own and a session bus of its own, with
# the user's folders in a temporary folder, and removes all of it afterwards.
set -uo pipefail

# Listing the tests needs no display.
if [ "${2:-}" = "--gtest_list_tests" ]; then
  exec "$@"
fi

here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/duskmere-desktop-XXXXXX")
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/home" "$work/cache" "$work/config" "$work/data"
mkdir -m 700 "$work/runtime"
export HOME="$work/home" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
export XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime"
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY
export GDK_BACKEND=x11 NO_AT_BRIDGE=1

# The server picks a free display itself, so parallel runs never collide. It writes the
# number once it serves, the digits and the line's end apart. -noreset: by default the server
# starts afresh each time its last client goes, and closes every connection that arrives
# meanwhile; a test's launchers and xwininfo calls come and go one after another, and the one
# that met a reset found no display.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$work/display" \
  2>"$work/xvfb.log" &
xvfb_pid=$!
# Only a broken server takes two minutes, however loaded the machine.
deadline=$((SECONDS + 120))
until grep -qx '[0-9][0-9]*' "$work/display" 2>/dev/null && [ "$(tail -c1 "$work/display")" = "" ]; do
  if ! kill -0 "$xvfb_pid" 2>/dev/null || [ $SECONDS -ge $deadline ]; then
    echo "Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
  fi
  sleep 0.05
done
export DISPLAY=":$(head -n1 "$work/display")"

export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
dbus-run-session -- "$@"
