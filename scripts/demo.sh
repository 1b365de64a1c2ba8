#!/usr/bin/env bash
# Installs what is missing, builds tessivane and runs the demo app bundle once, with a
# fresh home, while the demo's feeds are served on 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target tessivane

# The web-app tab runs its page in the web engine, which needs an X display.
source scripts/xvfb.sh
start_xvfb

port=8731
home=$(mktemp -d)
server_log=$(mktemp)
/usr/bin/python3 -m http.server "$port" --bind 127.0.0.1 --directory examples/demo \
  >"$server_log" 2>&1 &
server=$!
trap 'kill "$server" "$XVFB_PID" 2>/dev/null || true; rm -rf "$home" "$server_log"' EXIT

# Wait until the feed server answers (it is local, so this takes a moment at most).
for _ in $(seq 1 50); do
  if /usr/bin/python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', $port), 0.2)" 2>/dev/null; then
    break
  fi
  if ! kill -0 "$server" 2>/dev/null; then
    echo "demo: the feed server could not start on 127.0.0.1:$port:" >&2
    cat "$server_log" >&2
    exit 1
  fi
  sleep 0.1
done

# The feeds are on this machine, so the demo says the network is there even when the
# machine is offline. The machine has no positioning or geocoding either: the Places tab
# is given a position on the harbour and its place name.
build/app/tessivane --bundle examples/demo --home "$home" --set reachability=wifi \
  --set location=54.3200,-2.7480 --set "reverse_geocoder=Harbour Town,Cumbria" --once --dump \
  --story 1
echo
echo "demo: files the app wrote under its home ($home):"
find "$home" -type f | sed "s|$home/|  |"
