#!/bin/sh
# Runs a Windows test program under Wine in the build's own prefix (made on first use, once
# even when several tests start together): "wine_run.sh PREFIX PROGRAM ARGS...". The debugger
# is turned off so that a crash ends the program with its exit code instead of waiting.
set -eu
prefix=$1
shift
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="winedbg.exe=d;mscoree,mshtml="
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    [ -f "$prefix/system.reg" ] || { wineboot --init && wineserver -w; }
  ) 9>"$prefix.lock"
fi
exec wine "$@"
