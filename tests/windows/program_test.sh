#!/usr/bin/env bash
# The real BatchGen.exe under Wine, driven as a user drives it, through the
# widgets that UI Automation shows of its window (win_probe's ui-* commands):
# the window shows with its widgets; a typed key fetches both lists from the
# HTTPS stand-in; a text becomes a 16-bit WAV; the key saved with
# "Save/Load API Key" is in the Credential Manager (the box says so) and in
# no file of the run (working folder, home, Wine prefix) as text. At the next
# start in the same folder and prefix: the stored key fetches both lists; the
# hotkey typed into Notepad reaches the program's toggle.
# Runs inside the Windows toolchain's root, in an X server and a Wine prefix
# of its own (the Credential Manager is the prefix's).
# Usage: program_test.sh PROGRAM_EXE WIN_PROBE_EXE
set -euo pipefail
program=${1:?usage: $0 PROGRAM_EXE WIN_PROBE_EXE}
probe=${2:?usage: $0 PROGRAM_EXE WIN_PROBE_EXE}
title="Veltaris' Batch Tool V2.0"
fail() { echo "FAILED: $*" >&2; exit 1; }
step() { echo "== $* (at ${SECONDS}s)"; }
for tool in wine wineboot wineserver Xvfb; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing: run inside scripts/windows-toolchain.sh"
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/windows-program-test.XXXXXX")
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/windows-wine.bash"
forward_pid=""
cleanup() {
    local rc=$?
    [[ -z $forward_pid ]] || kill "$forward_pid" 2>/dev/null || true
    wine_session_end
    wait 2>/dev/null || true
    rm -rf "$tmp"
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A home of the run's own (Wine links the prefix's Documents to $HOME's),
# and an X server, a sound server and a Wine prefix of its own.
export HOME=$tmp/home
mkdir -p "$HOME" "$tmp/work"
step "Making a Wine prefix"
wine_session_start "$tmp" || fail "the Wine session did not start"

run_wine() { timeout --kill-after=10 300 wine "$@"; }
# Output through a file: Wine services started with a program would keep a
# pipe open (see installer_test.sh).
probe() {
    local rc=0
    run_wine "$probe" "$@" >"$tmp/output" 2>&1 || rc=$?
    tr -d '\r' <"$tmp/output"
    return $rc
}
start_program() {
    (cd "$tmp/work" && exec timeout --kill-after=10 600 wine "$program" >>"$tmp/program.log" 2>&1) &
    probe wait-window "$title" >/dev/null || { cat "$tmp/program.log" >&2; fail "the window did not show"; }
}
close_program() {
    probe close "$title" >/dev/null || fail "could not ask the window to close"
    probe wait-programs-end || fail "the program did not end when its window was closed"
}

step "The window and its widgets"
start_program
probe ui-list "$title" >"$tmp/widgets" || { cat "$tmp/widgets" >&2; fail "UI Automation shows no widgets"; }
while IFS= read -r widget; do
    grep -qxF "$widget" "$tmp/widgets" || { cat "$tmp/widgets" >&2; fail "no widget '$widget' in the window"; }
done <<'WIDGETS'
edit	Enter API Key:
edit	Enter Text:
combo	Select Voice:
combo	Select Model:
edit	Output Path:
edit	Output Filename:
combo	Select Hotkey:
button	Save/Load API Key
button	Get Available Voices
button	Get Available Models
button	Select Output Path
button	Generate Audio
button	Start Listening
button	CSV Batch Generate
button	Pause CSV Gen
progress	Batch progress
list	Output log
edit	Target Directory:
edit	Naming CSV:
button	Select Directory
button	Select CSV File
button	RESPONSE Names
button	FILE Names
WIDGETS
echo "$(wc -l <"$tmp/widgets") widgets, the expected ones among them"

step "The lists from the HTTPS stand-in, with a typed key"
# The build's service address (scripts/test-windows.sh) is a fixed port,
# forwarded to the stand-in, and its CA file a fixed path: one such test at
# a time on the machine.
info=${BATCHTOOL_STAND_IN_INFO:-}
[[ -f $info ]] || fail "no stand-in: run by scripts/test-windows.sh"
stand_in() { sed -n "s/^$1=//p" "$info"; }
stand_in_url=$(stand_in url)
stand_in_port=${stand_in_url##*:}
stand_in_port=${stand_in_port%%/*}
exec 9>/tmp/batchtool-windows-service.lock
flock -w 300 9 || fail "another program test held /tmp/batchtool-windows-service.lock for 300 s"
mkdir -p /tmp/batchtool-windows-service
cp "$(stand_in ca)" /tmp/batchtool-windows-service/ca.pem
python3 "$(dirname "${BASH_SOURCE[0]}")/tcp_forward.py" 47913 127.0.0.1 "$stand_in_port" "$tmp/forward-ready" &
forward_pid=$!
for _ in $(seq 100); do [[ -s $tmp/forward-ready ]] && break; sleep 0.1; done
[[ -s $tmp/forward-ready ]] || fail "could not listen on 127.0.0.1:47913"
key=$(stand_in key)
probe ui-click "$title" edit "Enter API Key:" || fail "could not click \"Enter API Key:\""
probe type "$key" || fail "could not type the key"
# The result line, a text of the window, says how the last fetch ended.
wait_for_line() { probe wait-text "$title" "$1" || fail "the result line never said \"$1\""; }
for list in voices models; do
    probe ui-click "$title" button "Get Available ${list^}" || fail "could not press \"Get Available ${list^}\""
    wait_for_line "Available $list loaded successfully."
done

step "A text to a 16-bit WAV"
# The chosen voice and model typed into their drop-downs, as a user may.
probe ui-click "$title" combo "Select Voice:" || fail "could not click \"Select Voice:\""
probe type "Bob" || fail "could not type the voice"
probe ui-click "$title" combo "Select Model:" || fail "could not click \"Select Model:\""
probe type "m-one" || fail "could not type the model"
probe ui-click "$title" edit "Enter Text:" || fail "could not click \"Enter Text:\""
probe type "Hello from Wine" || fail "could not type the text"
output_folder=$(winepath -w "$tmp/work" 2>/dev/null | tr -d '\r')
probe ui-click "$title" edit "Output Path:" || fail "could not click \"Output Path:\""
probe type "$output_folder" || fail "could not type the output path"
probe ui-click "$title" edit "Output Filename:" || fail "could not click \"Output Filename:\""
probe type "hello" || fail "could not type the file name"
probe ui-click "$title" button "Generate Audio" || fail "could not press \"Generate Audio\""
wait_for_line "Audio file saved successfully!"
python3 - "$tmp/work/hello.wav" <<'PY' || fail "hello.wav is not a 16-bit PCM WAV with sound"
import sys, wave
with wave.open(sys.argv[1]) as w:
    assert w.getsampwidth() == 2 and w.getcomptype() == "NONE" and w.getnframes() > 0, w.getparams()
    print(f"hello.wav: {w.getnchannels()} channel(s), {w.getframerate()} Hz, 16-bit, {w.getnframes()} frames")
PY

step "Saving the typed key to the Credential Manager"
probe ui-click "$title" button "Save/Load API Key" || fail "could not press \"Save/Load API Key\""
probe wait-window Success >/dev/null || fail "no \"Success\" box after the save"
probe close Success >/dev/null
stored=$(probe credential-read "Veltaris Batch Tool/api_key") || fail "no Credential Manager entry after the save"
[[ $stored == "$key" ]] || fail "the Credential Manager holds '$stored', not the key typed"
close_program
# The key as text in no file: what the program wrote in its working folder
# (config.txt), the home, and the prefix (Wine keeps credentials encrypted).
if grep -rlaF "$key" "$tmp/work" "$HOME" "$WINEPREFIX" >"$tmp/found" 2>/dev/null; then
    fail "the key is in a file: $(cat "$tmp/found")"
fi
[[ -f $tmp/work/config.txt ]] || fail "the program wrote no config.txt in its working folder"

step "The key read from the Credential Manager at the next start"
# The same working folder and prefix. The key is in no file (above), and the
# stand-in answers only that key: both lists fetched at start-up, the models'
# outcome shown last, mean the key came from the Credential Manager.
start_program
probe wait-text "$title" "Available models loaded successfully." ||
    fail "the start-up's list fetches did not load with the stored key"

step "The hotkey typed into another Wine window"
# The hotkey is the first choice, "up". Pressed (XTEST) while Notepad is in
# front, it reaches the program's hook and its toggle, which asks for a
# model with 'sts' first (the model typed above has none): that box shows
# only when the toggle ran.
(exec timeout --kill-after=10 300 wine notepad >"$tmp/notepad.log" 2>&1) &
probe wait-window "Untitled - Notepad" >/dev/null || fail "Notepad did not show"
keys=$(dirname "${BASH_SOURCE[0]}")/x_keys.py
# The program's hook is installed by a thread of its own, which may not have
# run yet on a loaded machine, and nothing outside shows when it has: the key
# is pressed again until the box shows (Notepad in front each time), each
# press past the half-second rule after the one before. Once the box is open
# the program drops further presses, so one box shows at most.
warning_shown() { probe windows | grep -qx Warning; }
# Wine may take a moment to make the window the foreground one.
notepad_in_front() {
    local _
    for _ in $(seq 50); do
        probe focus "Untitled - Notepad" >/dev/null && return 0
        sleep 0.1
    done
    return 1
}
presses=0
until warning_shown; do
    ((presses < 60)) || fail "no \"Warning\" box after $presses presses of the hotkey into Notepad"
    notepad_in_front || fail "could not bring Notepad to the front"
    python3 "$keys" Up || fail "could not press the hotkey through XTEST"
    presses=$((presses + 1))
    sleep 0.6
done
probe wait-text Warning "Please select a language model that contains 'sts' before recording audio." ||
    fail "the \"Warning\" box is not the toggle's"
echo "the toggle ran after $presses press(es) of the hotkey into Notepad"
probe close Warning >/dev/null
probe close "Untitled - Notepad" >/dev/null
gone() { ! probe windows | grep -qxF "$1"; }
for _ in $(seq 300); do gone Warning && gone "Untitled - Notepad" && break; sleep 0.2; done
gone Warning || fail "the \"Warning\" box did not close"

close_program

echo "program test passed"
