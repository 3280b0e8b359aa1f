#!/usr/bin/env bash
# Builds the program and its Windows tests for 64-bit Windows in BUILD_DIR
# (default build-windows), inside the Windows toolchain, and runs the tests
# there under Wine with ctest: Xvfb on a display of the run's own, a Wine
# prefix of the run's own (removed afterwards). Prints ctest's summary last;
# fails when a test fails. Needs root (the toolchain's root, see
# docs/windows.md), which makes the toolchain first if this machine has none.
# Usage: scripts/test-windows.sh [BUILD_DIR] [CTEST ARGS...]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [[ ${1:-} != --inside ]]; then
    exec "$root/scripts/windows-toolchain.sh" "$root/scripts/test-windows.sh" --inside "$@"
fi
shift
build=${1:-$root/build-windows}
[[ $# -gt 0 ]] && shift
[[ $build = /* ]] || build=$root/$build

launcher=()
if command -v ccache >/dev/null 2>&1; then
    export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/windows-mingw.cmake" -DBATCHTOOL_BUILD_BENCH=OFF \
    "${launcher[@]}" >/dev/null
cmake --build "$build" --parallel "$(nproc)"

session=$(mktemp -d "${TMPDIR:-/tmp}/batchtool-wine.XXXXXX")
source "$root/scripts/windows-wine.bash"
# shellcheck disable=SC2317  # run by the trap
end() {
    wine_session_end
    rm -rf "$session"
}
trap end EXIT
wine_session_start "$session"
cd "$build"
ctest --output-on-failure --timeout 300 "$@"
