#!/usr/bin/env bash
# Takes docs/window.png: the program's window, started in an empty folder
# under a private X server (no window manager, so no decorations).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
"$root/scripts/ensure-packages.sh" build test
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target BatchGen >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$root/scripts/with-test-services.sh" bash -c '
    cd "$1"
    "$2/src/app/BatchGen" >/dev/null 2>&1 &
    pid=$!
    for _ in $(seq 1 100); do
        id=$(xdotool search --name "Veltaris" 2>/dev/null | head -n 1) && [ -n "$id" ] && break
        sleep 0.1
    done
    sleep 1
    import -window "$id" "$3"
    kill $pid' _ "$work" "$build" "$root/docs/window.png"
echo "wrote docs/window.png"
