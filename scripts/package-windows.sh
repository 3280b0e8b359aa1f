#!/usr/bin/env bash
# Makes the Windows installer: builds BatchGen.exe for 64-bit Windows in
# Release inside the Windows toolchain (scripts/windows-toolchain.sh, which
# makes the toolchain the first time: about 15 minutes on 15 cores, 30 on 2),
# then the per-user installer with NSIS (packaging/windows/make-installer.sh:
# the program, the DLLs it imports and the plugins it loads, stripped, and
# their licence texts). Needs root, as scripts/test.sh does on a fresh
# Debian 12 machine (the toolchain is a Debian 13 root).
# The voice service's build settings go to CMake after `--`, e.g.
#   scripts/package-windows.sh -- -DVOICE_SERVICE_URL=https://api.example.com
# Usage: scripts/package-windows.sh [--build DIR] [--output INSTALLER.exe] [-- CMAKE_ARGS...]
#   (default build folder: build-windows-release; default installer:
#   BUILD/veltaris-batch-tool-VERSION-windows-x64-setup.exe)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build-windows-release output=""
cmake_args=()
while [[ $# -gt 0 ]]; do
    case "$1" in
        --build) build=$(realpath -m "$2"); shift 2 ;;
        --output) output=$(realpath -m "$2"); shift 2 ;;
        --) shift; cmake_args=("$@"); break ;;
        *) echo "Usage: $0 [--build DIR] [--output INSTALLER.exe] [-- CMAKE_ARGS...]" >&2; exit 2 ;;
    esac
done

if [[ -z ${BATCHTOOL_IN_WINDOWS_TOOLCHAIN:-} ]]; then
    if [[ $(id -u) -ne 0 ]]; then
        exec sudo "$0" --build "$build" ${output:+--output "$output"} -- "${cmake_args[@]}"
    fi
    # The toolchain root sees the checkout and /tmp at their own paths only.
    case "$build/" in
        "$root"/* | /tmp/*) ;;
        *) echo "package-windows: the build folder must be inside the checkout or /tmp" >&2; exit 2 ;;
    esac
    exec "$root/scripts/windows-toolchain.sh" env BATCHTOOL_IN_WINDOWS_TOOLCHAIN=1 \
        bash "$root/scripts/package-windows.sh" --build "$build" ${output:+--output "$output"} -- "${cmake_args[@]}"
fi

# Inside the toolchain's root from here on.
launcher=()
if command -v ccache >/dev/null 2>&1; then
    export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
mkdir -p "$build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/windows-mingw.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBATCHTOOL_BUILD_TESTS=OFF -DBATCHTOOL_BUILD_BENCH=OFF \
    "${launcher[@]}" "${cmake_args[@]}" >"$build/configure.log" 2>&1 ||
    { cat "$build/configure.log" >&2; exit 1; }
cmake --build "$build" --parallel "$(nproc)"

program=$(find "$build" -name BatchGen.exe -not -path '*/CMakeFiles/*' -print -quit)
[[ -n $program ]] || { echo "package-windows: the build made no BatchGen.exe" >&2; exit 1; }
# The plugins the program loads from the folder beside it.
plugins=()
for dll in "$(dirname "$program")"/plugins/*.dll; do
    [[ -f $dll ]] && plugins+=(--plugin "plugins/$(basename "$dll")=$dll")
done
version=$(sed -n 's/^project(VeltarisBatchTool VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
output=${output:-$build/veltaris-batch-tool-$version-windows-x64-setup.exe}
"$root/packaging/windows/make-installer.sh" --program "$program" --version "$version" \
    --vad-licence "$build/_deps/node-vad/package/vendor/webrtc_vad/LICENSE" \
    --output "$output" "${plugins[@]}"
echo "$output"
