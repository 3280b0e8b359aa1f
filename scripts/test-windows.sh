#!/usr/bin/env bash
# Builds the program and its Windows tests for 64-bit Windows in BUILD_DIR
# (default build-windows), inside the Windows toolchain, and runs the tests
# there under Wine with ctest: Xvfb on a display of the run's own, a Wine
# prefix of the run's own (removed afterwards). Prints ctest's summary last;
# fails when a test fails. Needs root (the toolchain's root, see
# docs/windows.md), which makes the toolchain first if this machine has none.
# The HTTPS stand-in the service tests reach runs beside Wine as a Linux
# process, built in the Linux build folder (BATCHTOOL_LINUX_BUILD, default
# build, configured here if it is not yet).
# Usage: scripts/test-windows.sh [BUILD_DIR] [CTEST ARGS...]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

launcher=()
if command -v ccache >/dev/null 2>&1; then
    export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

if [[ ${1:-} != --inside ]]; then
    linux_build=${BATCHTOOL_LINUX_BUILD:-$root/build}
    if [[ ! -f $linux_build/CMakeCache.txt ]]; then
        cmake -S "$root" -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DBATCHTOOL_BUILD_BENCH=ON "${launcher[@]}" >/dev/null
    fi
    cmake --build "$linux_build" --target batchtool_stand_in_server >/dev/null
    work=$(mktemp -d "${TMPDIR:-/tmp}/batchtool-stand-in.XXXXXX")
    mkfifo "$work/input"
    # Serves until its input closes, when this script ends.
    "$linux_build/tests/support/batchtool_stand_in_server" "$work/info" <"$work/input" &
    server=$!
    exec 8>"$work/input"
    # shellcheck disable=SC2317  # run by the trap
    stop() {
        exec 8>&-
        wait "$server" 2>/dev/null || true
        rm -rf "$work"
    }
    trap stop EXIT
    for _ in $(seq 100); do
        [[ -s $work/info ]] && break
        kill -0 "$server" 2>/dev/null || { echo "test-windows: the stand-in did not start" >&2; exit 1; }
        sleep 0.1
    done
    status=0
    "$root/scripts/windows-toolchain.sh" "$root/scripts/test-windows.sh" --inside "$work/info" "$@" ||
        status=$?
    exit "$status"
fi
shift
export BATCHTOOL_STAND_IN_INFO=$1
shift
build=${1:-$root/build-windows}
[[ $# -gt 0 ]] && shift
[[ $build = /* ]] || build=$root/$build

# The program's service address and CA file, fixed at build time: the
# program test (tests/windows/program_test.sh) forwards that port to the
# stand-in and puts the stand-in's certificate there.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/windows-mingw.cmake" -DBATCHTOOL_BUILD_BENCH=OFF \
    -DVOICE_SERVICE_URL=https://127.0.0.1:47913 \
    -DVOICE_SERVICE_CA_FILE=Z:/tmp/batchtool-windows-service/ca.pem \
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
