#!/bin/sh
# The Wine prefix the tests of a build share: "setup PREFIX" creates it once (a first start
# takes a while), "cleanup PREFIX" stops its Wine server so that nothing lingers.
set -eu
export WINEPREFIX="$2" WINEDEBUG=-all
# No prompts for the .NET and HTML components on a machine without a display.
export WINEDLLOVERRIDES="mscoree,mshtml="
case "$1" in
  setup)
    # A prefix that no longer starts (made by another Wine, say, before the 32-bit half was
    # installed) is made anew: it holds nothing a test keeps.
    if ! { wineboot --init && wineserver -w; }; then
      wineserver -k 2>/dev/null || true
      rm -rf "$WINEPREFIX"
      wineboot --init
      wineserver -w
    fi
    ;;
  cleanup)
    wineserver -k || true
    ;;
esac
