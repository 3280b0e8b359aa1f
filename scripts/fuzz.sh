#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang 19 (AddressSanitizer and
# UndefinedBehaviorSanitizer; fuzz/CMakeLists.txt) and runs each for SECONDS,
# one after the other. With --build it only builds them, in BUILD_DIR
# (scripts/test.sh does so, so that they keep compiling).
# Usage: scripts/fuzz.sh SECONDS [TARGET...]   (default: every target)
#        scripts/fuzz.sh --build [BUILD_DIR]   (default: build-fuzz)
# Targets: csv_reader config_file catalogue utf8 normalize_name
# The seed corpus in fuzz/corpus/<target>/ is read, never written; new inputs
# and any crash go to build-fuzz/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$root/build-fuzz
build_only=0
if [[ "${1:-}" == "--build" ]]; then
    build_only=1
    out=${2:-$out}
else
    seconds=${1:?usage: scripts/fuzz.sh SECONDS [TARGET...] | --build [BUILD_DIR]}
    shift
    targets=("$@")
    [[ ${#targets[@]} -gt 0 ]] || targets=(csv_reader config_file catalogue utf8 normalize_name)
fi

# clang 14, Debian's default, cannot compile libstdc++ 12's <expected>.
if ! command -v clang++-19 >/dev/null 2>&1 || ! dpkg-query -W libclang-rt-19-dev >/dev/null 2>&1; then
    sudo_cmd=()
    [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get install -y -q -o DPkg::Lock::Timeout=600 --no-install-recommends \
        clang-19 libclang-rt-19-dev >/dev/null
fi

launcher=()
# A compiler cache, where the machine has one, as in scripts/test.sh.
if command -v ccache >/dev/null 2>&1; then
    export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=1
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root/fuzz" -B "$out" -G Ninja -DCMAKE_CXX_COMPILER=clang++-19 "${launcher[@]}" >/dev/null
cmake --build "$out"
[[ $build_only -eq 0 ]] || exit 0

for target in "${targets[@]}"; do
    [[ -x "$out/${target}_fuzz" ]] || { echo "unknown fuzz target: $target" >&2; exit 1; }
    mkdir -p "$out/corpus/$target" "$out/crashes/$target"
    echo "== $target: ${seconds} s"
    (cd "$out/crashes/$target" && "$out/${target}_fuzz" -max_total_time="$seconds" \
        -max_len=65536 -rss_limit_mb=2048 -print_final_stats=1 \
        "$out/corpus/$target" "$root/fuzz/corpus/$target")
done
