#!/usr/bin/env bash
# Builds the benchmarks in an optimised build of their own and runs every
# bench_* program inside the private test services (the stand-in needs none of
# them, but the real program's start-up opens the audio system and the X
# display like any other start). Prints what each program reports.
# Usage: scripts/bench.sh
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build-bench-release

if [[ "${1:-}" == "--run" ]]; then
    status=0
    while IFS= read -r program; do
        [[ -n "$program" ]] || continue
        echo "== $(basename "$program")"
        if ! "$program"; then
            echo "!! $(basename "$program") failed" >&2
            status=1
        fi
        echo
    done <"$build/bench/bench_programs.txt"
    exit $status
fi

"$root/scripts/ensure-packages.sh" build test
launcher=()
# A compiler cache, where the machine has one, as in scripts/test.sh.
if command -v ccache >/dev/null 2>&1; then
    export CCACHE_BASEDIR=$root
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}"
cmake --build "$build" --target benchmarks
exec "$root/scripts/with-test-services.sh" "$root/scripts/bench.sh" --run
