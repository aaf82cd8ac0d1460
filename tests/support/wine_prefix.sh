#!/bin/sh
# The Wine prefix the tests of a build share: "setup PREFIX" creates it once (a first start
# takes a while), "cleanup PREFIX" stops its Wine server so that nothing lingers.
set -eu
export WINEPREFIX="$2" WINEDEBUG=-all
# No prompts for the .NET and HTML components on a machine without a display.
export WINEDLLOVERRIDES="mscoree,mshtml="
case "$1" in
  setup)
    wineboot --init
    wineserver -w
    ;;
  cleanup)
    wineserver -k || true
    ;;
esac
