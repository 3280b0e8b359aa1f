#!/usr/bin/env bash
# Builds the program (installing missing Debian packages first: only what
# building and running need, never a sound server, desktop or keyring) and
# starts it in the current folder, which becomes its working folder
# (config.txt, Recordings). Build settings: pass them in CMAKE_ARGS, e.g.
#   CMAKE_ARGS="-DVOICE_SERVICE_URL=https://api.example.com" scripts/run.sh
# The build also makes what `cmake --install build-release` installs beside
# the program (the manual page, the change log).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build-release
"$root/scripts/ensure-packages.sh" build route
# shellcheck disable=SC2086
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DBATCHTOOL_BUILD_TESTS=OFF -DBATCHTOOL_BUILD_BENCH=OFF ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build" --parallel "$(nproc)"
exec "$build/src/app/BatchGen"
