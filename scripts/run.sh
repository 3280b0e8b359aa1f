#!/usr/bin/env bash
# Builds the program (installing missing Debian packages first) and starts it
# in the current folder, which becomes its working folder (config.txt,
# Recordings). Build settings: pass them in CMAKE_ARGS, e.g.
#   CMAKE_ARGS="-DVOICE_SERVICE_URL=https://api.example.com" scripts/run.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build-release
"$root/scripts/ensure-packages.sh"
# shellcheck disable=SC2086
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DBATCHTOOL_BUILD_TESTS=OFF -DBATCHTOOL_BUILD_BENCH=OFF ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target BatchGen
exec "$build/src/app/BatchGen"
