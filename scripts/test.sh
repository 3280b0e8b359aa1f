#!/usr/bin/env bash
# Builds the program and every test, then runs them all with the services they
# need. Installs missing Debian packages first (as root, or through sudo).
# Usage: scripts/test.sh [BUILD_DIR]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
"$root/scripts/ensure-packages.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel "$(nproc)"
cd "$build"
exec "$root/scripts/with-test-services.sh" ctest --output-on-failure --timeout 600 --parallel 2
