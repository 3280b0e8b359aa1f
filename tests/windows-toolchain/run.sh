#!/usr/bin/env bash
# The Windows toolchain's smoke test, run inside the toolchain's root (by
# scripts/windows-toolchain.sh when it makes the toolchain, and by
# `scripts/windows-toolchain.sh --check`). Builds two small Windows programs
# with cmake/windows-mingw.cmake and runs them under Wine in a Wine prefix of
# their own:
# - toolchain_smoke.exe: HTTPS GETs through Schannel to servers on 127.0.0.1
#   whose certificates are made here (taken when the CA file vouches for the
#   certificate; refused when it vouches for another one only, and when the
#   certificate names another host), decoding of MP3, FLAC, Ogg Vorbis and Opus files made by Debian's
#   own encoders, PortAudio's host APIs (WASAPI and MME), ICU, the voice
#   activity detector (its sources fetched with npm, as the program's build
#   does) and JSON;
# - qt_smoke.exe, in Xvfb: a Qt window through the Windows platform plugin
#   that takes typed text.
# Exits non-zero when anything fails.
# Usage: tests/windows-toolchain/run.sh [PREFIX]   (default /opt/windows)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
checkout=$(cd "$here/../.." && pwd)
prefix=${1:-/opt/windows}

tmp=$(mktemp -d "${TMPDIR:-/tmp}/windows-toolchain-smoke.XXXXXX")
pids=()
# shellcheck disable=SC2317  # run by the trap
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    WINEPREFIX=$tmp/wine wineserver -k 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT

echo "smoke: building" >&2
cmake -S "$here" -B "$tmp/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$checkout/cmake/windows-mingw.cmake" -DBATCHTOOL_WINDOWS_PREFIX="$prefix" \
    >"$tmp/configure.log" 2>&1 || { cat "$tmp/configure.log" >&2; exit 1; }
cmake --build "$tmp/build" >"$tmp/build.log" 2>&1 || { cat "$tmp/build.log" >&2; exit 1; }

# Certificates made as the tests' HTTPS stand-in makes them: one naming
# 127.0.0.1 and localhost, one naming another host.
make_certificate() {
    local dir=$tmp/$1 names=$2
    mkdir -p "$dir"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$dir/key.pem" -out "$dir/cert.pem" \
        -subj "/CN=${names%%,*}" -addext "subjectAltName=${names#*,}" -days 1 >/dev/null 2>&1
}
make_certificate matching "localhost,DNS:localhost,IP:127.0.0.1"
make_certificate other "elsewhere.invalid,DNS:elsewhere.invalid"

body="hello from 127.0.0.1"
start_server() {
    python3 "$here/https_server.py" "$tmp/$1/cert.pem" "$tmp/$1/key.pem" "$body" "$tmp/$1/port" &
    pids+=($!)
}
start_server matching
start_server other
for name in matching other; do
    for _ in $(seq 100); do
        [[ -s "$tmp/$name/port" ]] && break
        sleep 0.1
    done
    [[ -s "$tmp/$name/port" ]] || { echo "smoke: the $name HTTPS server did not start" >&2; exit 1; }
done

# A 1.5 s sweep from 200 Hz to 6 kHz (mono, 48 kHz, 16-bit): its correlation
# with a decoded copy is high only at the right alignment.
python3 - "$tmp/sweep.wav" <<'EOF'
import math, struct, sys, wave
rate, seconds, f0, f1 = 48000, 1.5, 200.0, 6000.0
k = (f1 - f0) / seconds
frames = b"".join(
    struct.pack("<h", int(12000 * math.sin(2 * math.pi * (f0 * t + k * t * t / 2))))
    for t in (i / rate for i in range(int(rate * seconds))))
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(rate); w.writeframes(frames)
EOF
lame --quiet -b 128 "$tmp/sweep.wav" "$tmp/sweep.mp3"
flac --silent -o "$tmp/sweep.flac" "$tmp/sweep.wav"
oggenc --quiet -o "$tmp/sweep.ogg" "$tmp/sweep.wav"
opusenc --quiet "$tmp/sweep.wav" "$tmp/sweep.opus"

# One X server for every Wine process of the run: a Wine prefix made without
# a display keeps a desktop without one for as long as its wineserver runs,
# and a window made then is never exposed.
Xvfb -displayfd 3 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do
    [[ -s "$tmp/display" ]] && break
    sleep 0.1
done
[[ -s "$tmp/display" ]] || { echo "smoke: Xvfb did not start" >&2; cat "$tmp/xvfb.log" >&2; exit 1; }
display=$(cat "$tmp/display")
export DISPLAY=:$display

export WINEPREFIX=$tmp/wine WINEDEBUG=-all WINEPATH="Z:$prefix/bin"
echo "smoke: making a Wine prefix" >&2
wineboot -i >"$tmp/wineboot.log" 2>&1 || { cat "$tmp/wineboot.log" >&2; exit 1; }
url() { echo "https://127.0.0.1:$(cat "$tmp/$1/port")/"; }
# Wine takes a Unix path as one on its drive Z:.
win() { echo "Z:$1"; }

# A limit for a program that hangs rather than fails: Qt without its
# platform plugin, say, waits for a click on its message box.
run_wine() { timeout --kill-after=10 300 wine "$@"; }
status=0
echo "smoke: toolchain_smoke.exe" >&2
run_wine "$tmp/build/toolchain_smoke.exe" \
    https-trusted "$(url matching)" "$(win "$tmp/matching/cert.pem")" "$body" \
    https-refused "$(url matching)" "$(win "$tmp/other/cert.pem")" "trusting another certificate only" \
    https-refused "$(url other)" "$(win "$tmp/other/cert.pem")" "whose certificate names another host" \
    https-without-ca-file "$(url matching)" \
    decode-lossless "$(win "$tmp/sweep.flac")" "$(win "$tmp/sweep.wav")" \
    decode-lossy "$(win "$tmp/sweep.mp3")" "$(win "$tmp/sweep.wav")" \
    decode-lossy "$(win "$tmp/sweep.ogg")" "$(win "$tmp/sweep.wav")" \
    decode-lossy "$(win "$tmp/sweep.opus")" "$(win "$tmp/sweep.wav")" \
    portaudio icu vad json || status=1
echo "smoke: qt_smoke.exe" >&2
# Qt Test writes nothing into a pipe under Wine: its report goes to a file.
run_wine "$tmp/build/qt_smoke.exe" -o "$(win "$tmp/qt_smoke.txt"),txt" || status=1
cat "$tmp/qt_smoke.txt" 2>/dev/null || { echo "smoke: qt_smoke.exe wrote no report" >&2; status=1; }
if [[ $status -eq 0 ]]; then echo "smoke: passed" >&2; else echo "smoke: FAILED" >&2; fi
exit $status
