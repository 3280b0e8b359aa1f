#!/usr/bin/env bash
# BatchGen.exe under Wine: started in a working folder of its own, its window
# shows and it makes "Recordings" there; asked to close, it ends and has
# written its settings file, config.txt, there too. Runs in the Wine session
# of scripts/test-windows.sh.
# Usage: batchgen_start_test.sh BATCHGEN_EXE HOOK_PROBE_EXE
set -euo pipefail
program=$1 probe=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/batchgen-start.XXXXXX")
pid=
# shellcheck disable=SC2317  # run by the trap
cleanup() {
    [[ -n $pid ]] && kill "$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "batchgen_start_test: $*" >&2; ls -la "$work" >&2; exit 1; }
wait_for() {
    local what=$1; shift
    local _
    for _ in $(seq 600); do
        "$@" && return 0
        sleep 0.1
    done
    fail "no $what"
}
title="Veltaris' Batch Tool V2.0"

(cd "$work" && exec wine "$program") &
pid=$!
wait_for "window" wine "$probe" focus "$title"
[[ -d $work/Recordings ]] || fail "no Recordings folder in the working folder"
wine "$probe" close "$title"
ended() { ! kill -0 "$pid" 2>/dev/null; }
wait_for "end after the close" ended
wait "$pid" || fail "BatchGen.exe ended with status $?"
pid=
[[ -f $work/config.txt ]] || fail "no config.txt in the working folder"
echo "batchgen_start_test: the window showed; Recordings and config.txt are in the working folder"
