#!/usr/bin/env bash
# Builds the program and every test, then runs them all with the services they
# need. Installs missing Debian packages first (as root, or through sudo).
# Usage: scripts/test.sh [BUILD_DIR]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
"$root/scripts/ensure-packages.sh"
launcher=()
# A compiler cache, where the machine has one, makes rebuilds of other
# checkouts of the same tree cheap; the build is the same without it.
if command -v ccache >/dev/null 2>&1; then
    export CCACHE_BASEDIR=$root
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
cmake --build "$build" --parallel "$(nproc)"
cd "$build"
exec "$root/scripts/with-test-services.sh" ctest --output-on-failure --timeout 600 --parallel 2
