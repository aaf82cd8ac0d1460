#!/usr/bin/env bash
# The player's first run on this desktop (started by "scripts/demo.sh --desktop"): publishes
# the demo game and starts the whole service side from this demo's own build (the web host
# of scripts/demo-service: the update host on 127.0.0.1:8080, the service host with the demo
# feeds and sign-in on https://127.0.0.1:8443), prints a demo account, copies the launcher into
# an empty download folder and starts it. The install screen proposes a folder (any other
# will do); Install makes it the launcher's home and restarts the launcher there, which
# installs the game; Play starts the demo game's window under Wine. "Exit" in the tray menu
# ends the demo: the services stop once the last of its launchers has ended.
#
# Everything the launcher writes (its data, the proposed install folder, the Wine prefix, the
# desktop and menu entries) and the web host's state stay under build/demo-desktop/demo-data.
set -euo pipefail
cd "$(dirname "$0")/.."

say() { printf '\n== %s\n' "$*"; }

build=build/demo-desktop
say "Building the launcher and the operator tools in $build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDUSKMERE_BUILD_TESTS=OFF \
  >/dev/null
cmake --build "$build" --target DuskmereAutopatcher duskmere-publish duskmere-demo-game \
  duskmere-demo-service

launcher=$(find "$build/src" -type f -name DuskmereAutopatcher -perm -u+x | head -n 1)
publish_tool=$(find "$build/tools" -type f -name duskmere-publish -perm -u+x | head -n 1)
game_tool=$(find "$build/tools" -type f -name duskmere-demo-game -perm -u+x | head -n 1)
key="$build/keys/dev_private.pem"
work="$(pwd)/$build/demo-data"
root="$work/autopatcher"

say "Making the demo game (version 50, with its Windows program) and publishing it"
rm -rf "$work"
mkdir -p "$work"
"$game_tool" --out "$work/game-50" --version 50 --base-version 50 --files 60 --total-mb 40
"$publish_tool" files --key "$key" --source "$work/game-50" --out "$root" --version 50 --base
"$publish_tool" files --key "$key" --source "$work/game-50" --out "$root" --version 50
"$publish_tool" latest --key "$key" --out "$root" --game-version 50 --base-version 50

# The launcher's folders for this demo only: its data, the default install folder and the
# menu entry under data, the desktop entry in a desktop folder of the demo's own.
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$work/Desktop"
printf 'XDG_DESKTOP_DIR="%s"\n' "$work/Desktop" > "$XDG_CONFIG_HOME/user-dirs.dirs"
# The game's Wine prefix is made on the first Play (that takes a little while); no prompts
# for components that would need a download.
export WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all
unset WINEPREFIX

# Every launcher of this demo, wherever the player installs it and whatever it is started
# by (the install and a self-update start copies that are not our children), carries this.
export DUSKMERE_DEMO_SESSION="$work:$$"
demo_launchers() {
  local process exe
  for process in /proc/[0-9]*; do
    exe=$(readlink "$process/exe" 2>/dev/null) || continue
    case "${exe##*/}" in
      DuskmereAutopatcher | "DuskmereAutopatcher (deleted)") ;;
      *) continue ;;
    esac
    if tr '\0' '\n' < "$process/environ" 2>/dev/null |
        grep -qxF "DUSKMERE_DEMO_SESSION=$DUSKMERE_DEMO_SESSION"; then
      echo "${process#/proc/}"
    fi
  done
}
web_host() {
  bash scripts/demo-service/web-host.sh "$1" --build "$build" --state "$work/web-host" \
    --update-root "$root"
}
stop_all() {
  local pid
  for pid in $(demo_launchers); do kill "$pid" 2>/dev/null || true; done
  WINEPREFIX="$XDG_DATA_HOME/DuskmereLauncher/wine" wineserver -k 2>/dev/null || true
  web_host stop
}
trap stop_all EXIT
say "Starting the update host and the service host"
web_host start
# A throwaway account on this machine's own demo service: shown here so the player can type it.
echo "Sign in with the demo account: ana / $(cat "$work/web-host/demo-password")"

download="$work/Downloads"
mkdir -p "$download"
cp "$launcher" "$download/DuskmereAutopatcher"
say "Starting the launcher from $download"
echo "Press Install on the install screen, then Play once the game is ready."
echo "The launcher ends with \"Exit\" in its tray menu (or Ctrl+C here)."
"$download/DuskmereAutopatcher" || true

# The installed copy runs on by itself until the player chooses Exit.
while [ -n "$(demo_launchers)" ]; do sleep 1; done
say "Demo finished. What it wrote is under $work"
