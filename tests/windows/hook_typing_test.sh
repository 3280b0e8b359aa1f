#!/usr/bin/env bash
# The key watch under Wine: keys typed (XTEST, through x_keys.py) into another
# Wine window, Notepad, reach the program's hotkey route by the X hook's
# names, and Notepad still gets every one of them. Runs in the Wine session
# of scripts/test-windows.sh (DISPLAY, WINEPREFIX).
# Usage: hook_typing_test.sh HOOK_PROBE_EXE
set -euo pipefail
probe=$1
keys="$(dirname "${BASH_SOURCE[0]}")/x_keys.py"
work=$(mktemp -d "${TMPDIR:-/tmp}/hook-typing.XXXXXX")
pids=()
# shellcheck disable=SC2317  # run by the trap
cleanup() {
    touch "$work/names.stop"
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "hook_typing_test: $*" >&2; [[ -f $work/names ]] && sed 's/^/  seen: /' "$work/names" >&2; exit 1; }
# Waits (at most a minute: Wine starts slowly on a loaded machine) until the
# command succeeds.
wait_for() {
    local what=$1; shift
    local _
    for _ in $(seq 600); do
        "$@" && return 0
        sleep 0.1
    done
    fail "no $what"
}

wine "$probe" watch "Z:$work/names" &
pids+=($!)
wait_for "hook installed" grep -qx installed "$work/names"
wine notepad &
pids+=($!)
wait_for "Notepad in front" wine "$probe" focus "Untitled - Notepad"
typed() { grep -qx "$1" "$work/names"; }
# Each key after the one before has been seen, so that the order is the
# typing's own.
"$keys" f9
wait_for "f9" typed f9
"$keys" shift+1
wait_for "shift+1" typed shift+1
"$keys" ctrl+alt+r
wait_for "ctrl+alt+r" typed ctrl+alt+r
"$keys" x
wait_for "x" typed x
"$keys" Up
wait_for "up" typed up
# Passed on: Notepad has the text typed, the "!" of shift+1 among it.
has_text() { wine "$probe" text "Untitled - Notepad" "Z:$work/text" && grep -qx '!x' "$work/text"; }
wait_for "text in Notepad ($(cat "$work/text" 2>/dev/null))" has_text
# Press and release of a modifier carry its own name.
grep -qx shift_l "$work/names" || fail "no shift_l"
echo "hook_typing_test: every key seen and passed on; Notepad has: $(cat "$work/text")"
sed "s/^/  seen: /" "$work/names"
