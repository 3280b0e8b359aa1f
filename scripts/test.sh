#!/usr/bin/env bash
# Builds the program and every test, then runs them all with the services they
# need: first built with AddressSanitizer and UndefinedBehaviorSanitizer (in
# BUILD_DIR-asan, Debug), then the normal build, whose ctest summary is the
# last output. Fails when either run fails. The normal build also compiles the
# benchmarks, and the fuzz targets are compiled in BUILD_DIR-fuzz, so that
# scripts/bench.sh and scripts/fuzz.sh keep building; neither is run here.
# Installs missing Debian packages first (as root, or through sudo).
# Usage: scripts/test.sh [BUILD_DIR]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
asan_build=$build-asan
# Seconds taken by each step, printed as one line at the end.
times=()
step_start=$SECONDS
step_done() { times+=("$1 $((SECONDS - step_start))s"); step_start=$SECONDS; }

"$root/scripts/ensure-packages.sh" build test package
step_done packages
# The sources' layout against the checked-in .clang-format; a difference fails
# the command at its end, after the tests have run.
format_status=0
"$root/scripts/check-format.sh" || format_status=$?
launcher=()
# A compiler cache, where the machine has one, makes rebuilds of other
# checkouts of the same tree cheap; the build is the same without it.
if command -v ccache >/dev/null 2>&1; then
    export CCACHE_BASEDIR=$root
    # The window tests share a precompiled header, which ccache caches only
    # when it may ignore what it cannot see through one (its manual's
    # "precompiled headers"); the header is made in this build, so it is
    # always newer than the cache's record of it.
    export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
    # The debug information's build folder differs between checkouts; the
    # binaries' other content does not.
    export CCACHE_NOHASHDIR=1
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# mold links the test programs several times faster than the default linker.
if command -v mold >/dev/null 2>&1; then
    launcher+=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=mold -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=mold)
fi
# The benchmarks are compiled in the normal build only (they run from
# scripts/bench.sh's Release build).
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBATCHTOOL_BUILD_BENCH=ON "${launcher[@]}" >/dev/null
# The sanitizer build also sends the key under another header name, so that a
# client ignoring the build's VOICE_SERVICE_KEY_HEADER fails its tests.
cmake -S "$root" -B "$asan_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBATCHTOOL_SANITIZE=ON \
      -DBATCHTOOL_BUILD_BENCH=OFF -DVOICE_SERVICE_KEY_HEADER=X-Batch-Test-Key "${launcher[@]}" >/dev/null
cmake --build "$build" --parallel "$(nproc)"
step_done build
cmake --build "$asan_build" --parallel "$(nproc)"
step_done "sanitizer build"
"$root/scripts/fuzz.sh" --build "$build-fuzz"
step_done "fuzz targets"

# Leak checking stays on except for the window tests (see tests/app). A
# report in a system library gets a named, commented suppression in
# scripts/sanitizers/.
export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1"
export LSAN_OPTIONS="suppressions=$root/scripts/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$root/scripts/sanitizers/ubsan.supp"
# Most tests spend their time waiting (on sound devices, child programs and
# their own services) rather than computing: one more than the cores keeps
# both busy.
jobs=$(($(nproc) + 1))
# PipeWire's ALSA plugin keeps its client state for the life of the process
# and is unloaded when PortAudio ends (Pa_Terminate, which the tests reach and
# the program never does); LeakSanitizer, which looks for pointers to that state
# only in what is still loaded, then reports all of it, with no names. Kept
# loaded in the tests' processes, it is seen for what it is and nothing of the
# program's own is hidden.
preload=()
source "$root/scripts/packages.bash"
if [[ "$(sound_server)" == pipewire ]]; then
    plugin=$(find /usr/lib -name libasound_module_pcm_pipewire.so -print -quit 2>/dev/null || true)
    if [[ -n "$plugin" ]]; then
        preload=(env "LD_PRELOAD=$plugin")
        ASAN_OPTIONS+=":verify_asan_link_order=0"
    fi
fi
echo "== Tests built with AddressSanitizer and UndefinedBehaviorSanitizer ($asan_build)"
asan_status=0
(cd "$asan_build" && "$root/scripts/with-test-services.sh" "${preload[@]}" \
    ctest --output-on-failure --timeout 1200 --parallel "$jobs") || asan_status=$?
step_done "sanitizer tests"
unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS

echo "== Tests ($build)"
status=0
ctest_log=$(mktemp)
trap 'rm -f "$ctest_log"' EXIT
set +e
(cd "$build" && "$root/scripts/with-test-services.sh" \
    ctest --output-on-failure --timeout 600 --parallel "$jobs") 2>&1 | tee "$ctest_log"
status=${PIPESTATUS[0]}
set -e
step_done tests
# The breakdown, then the normal run's summary again, so that the summary
# stays the last output; a failed sanitizer run still fails the command.
echo "== Times: $(IFS=,; echo "${times[*]}" | sed 's/,/, /g'); total $((SECONDS))s"
sed -n '/tests passed, .* tests failed out of/,$p' "$ctest_log"
[[ $asan_status -eq 0 ]] || exit "$asan_status"
[[ $format_status -eq 0 ]] || exit "$format_status"
exit "$status"
