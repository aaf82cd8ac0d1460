#!/usr/bin/env bash
# The demo web host: everything the launcher talks to, on this machine, as an operator would
# run it.
#
#   scripts/demo-service/web-host.sh start [options]   starts nginx and the demo API service
#   scripts/demo-service/web-host.sh stop  [options]   stops both
#
# nginx serves the update host on http://127.0.0.1:8080/autopatcher/ and the service host on
# https://127.0.0.1:8443 with the build's development certificate: the demo feeds (written by
# feeds.sh beside this script) as /autopatcher/launcher/, and /api/launcher/ passed to the demo
# API service on 127.0.0.1:8444. Ports: DUSKMERE_DEMO_UPDATE_PORT, DUSKMERE_DEMO_SERVICE_PORT,
# DUSKMERE_DEMO_API_PORT.
#
# Options:
#   --build DIR        the development build whose certificate and service tool to use
#                      (default: build; configured and the tool built when missing)
#   --state DIR        logs, pid files, accounts and reports (default: DIR/demo-web-host)
#   --update-root DIR  the folder served as /autopatcher (default: the one the demo of the
#                      build folder published, DIR/demo-data/autopatcher, else the patcher
#                      demo's, else an empty folder in the state folder)
#   --accounts FILE    the accounts file (default: STATE/accounts.json; when missing, one
#                      account "ana" is made with a random password kept in
#                      STATE/demo-password, readable by this user only)
#   --feeds DIR        serve this feed folder as it is (default: STATE/feeds, written afresh
#                      by feeds.sh at every start)
# The usage reports land in STATE/reports.jsonl, one JSON object a line.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
source "$repo/scripts/nginx/nginx.sh"

command=${1:-}
shift || true
build="$repo/build"
state=""
update_root=""
accounts=""
feeds=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$(realpath -m "$2"); shift 2 ;;
    --state) state=$(realpath -m "$2"); shift 2 ;;
    --update-root) update_root=$(realpath -m "$2"); shift 2 ;;
    --accounts) accounts=$(realpath -m "$2"); shift 2 ;;
    --feeds) feeds=$(realpath -m "$2"); shift 2 ;;
    *) echo "web-host: unknown option $1" >&2; exit 2 ;;
  esac
done
state=${state:-$build/demo-web-host}
accounts=${accounts:-$state/accounts.json}
own_feeds=${feeds:-}
feeds=${feeds:-$state/feeds}
update_port=${DUSKMERE_DEMO_UPDATE_PORT:-8080}
service_port=${DUSKMERE_DEMO_SERVICE_PORT:-8443}
api_port=${DUSKMERE_DEMO_API_PORT:-8444}
tool="$build/tools/duskmere-demo-service/duskmere-demo-service"

stop_api() {
  if [ -f "$state/api.pid" ]; then
    local pid
    pid=$(cat "$state/api.pid")
    kill "$pid" 2>/dev/null || true
    while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
    rm -f "$state/api.pid"
  fi
}

stop_all() {
  nginx_stop "$state/nginx"
  stop_api
}

wait_until() {
  local what=$1 log=$2
  shift 2
  local tries=0
  until "$@" >/dev/null 2>&1; do
    tries=$((tries + 1))
    if [ $tries -gt 100 ]; then
      echo "web-host: $what did not start; see $log" >&2
      return 1
    fi
    sleep 0.1
  done
}

start_all() {
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$repo" -B "$build" -G Ninja >/dev/null
  fi
  [ -x "$tool" ] || cmake --build "$build" --target duskmere-demo-service >/dev/null
  local certificate="$build/keys/dev_service_cert.pem" key="$build/keys/dev_service_key.pem"
  local ca="$build/keys/dev_service_ca.pem"
  if [ ! -f "$certificate" ] || [ ! -f "$key" ]; then
    echo "web-host: $build has no development certificate (a release build?)" >&2
    exit 1
  fi
  if [ -z "$update_root" ]; then
    # The launcher of a build checks the signatures with that build's key: its own demo's
    # update folder is the one it can use.
    for update_root in "$build/demo-data/autopatcher" "$repo/build/demo/demo-data/autopatcher" \
        "$state/autopatcher"; do
      [ -d "$update_root" ] && break
    done
  fi
  mkdir -p "$state/nginx" "$update_root"
  stop_all
  if [ -z "$own_feeds" ]; then
    bash "$repo/scripts/demo-service/feeds.sh" "$feeds" "127.0.0.1:$service_port"
  fi

  if [ ! -f "$accounts" ]; then
    # The password goes to a file only this user reads, never to the output, which ends up
    # in logs.
    local password_file="$state/demo-password"
    rm -f "$password_file"
    (umask 077 && openssl rand -base64 12 | tr -d '/+=\n' > "$password_file" &&
      echo >> "$password_file")
    "$tool" add-account --accounts "$accounts" --user ana --name Ana --coins 1250 \
      < "$password_file"
    echo "Demo account: ana, its password in $password_file (add others with"
    echo "  $tool add-account --accounts $accounts --user NAME)"
  fi

  setsid "$tool" serve --accounts "$accounts" --reports "$state/reports.jsonl" \
    --port "$api_port" >"$state/api.log" 2>&1 < /dev/null &
  echo $! > "$state/api.pid"
  wait_until "the API service" "$state/api.log" \
    curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$api_port/"

  local user_line=""
  if [ "$(id -u)" -eq 0 ]; then user_line="user $(id -un) $(id -gn);"; fi
  sed -e "s|@PREFIX@|$state/nginx|g" -e "s|@USER_LINE@|$user_line|" \
      -e "s|@UPDATE_PORT@|$update_port|g" -e "s|@UPDATE_ROOT@|$update_root|g" \
      -e "s|@SERVICE_PORT@|$service_port|g" -e "s|@API_PORT@|$api_port|g" \
      -e "s|@CERTIFICATE@|$certificate|g" -e "s|@CERTIFICATE_KEY@|$key|g" \
      -e "s|@FEEDS@|$feeds|g" \
      "$repo/scripts/demo-service/web-host.conf.in" > "$state/nginx/nginx.conf"
  # Its own output goes to a file, so that whoever started this script is not left holding a pipe.
  /usr/sbin/nginx -p "$state/nginx" -c "$state/nginx/nginx.conf" -e "$state/nginx/error.log" \
    >"$state/nginx/output.log" 2>&1 </dev/null &
  if ! wait_until "nginx" "$state/nginx/error.log" \
      curl -s -o /dev/null --max-time 2 --cacert "$ca" "https://127.0.0.1:$service_port/"; then
    stop_all
    exit 1
  fi
  echo "Update host  http://127.0.0.1:$update_port/autopatcher/ ($update_root)"
  echo "Service host https://127.0.0.1:$service_port/ (feeds: $feeds)"
  echo "API service  127.0.0.1:$api_port, reports in $state/reports.jsonl"
}

case "$command" in
  start) start_all ;;
  stop) stop_all ;;
  *) sed -n '2,25p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
esac
