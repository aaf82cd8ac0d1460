#!/usr/bin/env bash
# Writes the demo service's launcher feeds into OUT, the folder its web host serves as
# /autopatcher/launcher: the files of feeds/ beside this script, with the season event
# starting three days from now and every address on SERVICE_HOST.
#   feeds.sh OUT [SERVICE_HOST]    SERVICE_HOST defaults to 127.0.0.1:8443
set -euo pipefail
out=${1:?usage: feeds.sh OUT [SERVICE_HOST]}
service_host=${2:-127.0.0.1:8443}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
starts=$(date -u -d '+3 days' +%Y-%m-%dT18:00:00+00:00)

mkdir -p "$out"
cp "$here/feeds/season-background.jpg" "$out/"
for feed in status news changelog season links; do
  sed -e "s|https://127\.0\.0\.1:8443|https://$service_host|g" \
      -e "s|\"startsAt\": \"[^\"]*\"|\"startsAt\": \"$starts\"|" \
      "$here/feeds/$feed.json" > "$out/$feed.json"
done
