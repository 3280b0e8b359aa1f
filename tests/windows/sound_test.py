#!/usr/bin/env python3
"""The program's sound parts under Wine, against the Wine session's own sound
server (scripts/windows-wine.bash: a null sink "spk", a pipe microphone "mic"
at BATCHTOOL_MIC_FIFO, Wine's PulseAudio driver):

- PortAudio lists WASAPI's and MME's devices, and the program's choice
  (WASAPI's defaults) is the server's microphone and sink;
- speech from espeak-ng played through the program's playback reaches the
  sink whole: its monitor, recorded until a marker tone played after the
  playback has returned, holds the speech's energy over the speech's length,
  for each of the file formats in the table;
- speech fed into the microphone while the program's microphone stream
  records is in what it recorded.

Usage: sound_test.py SOUND_PROBE_EXE
"""
import array
import math
import os
import subprocess
import sys
import tempfile
import time

probe = sys.argv[1]
work = tempfile.mkdtemp(prefix="batchtool-sound.")
failures = []


def fail(text):
    failures.append(text)
    print("FAIL:", text, flush=True)


def run(args, **kw):
    return subprocess.run(args, check=True, **kw)


def wine_probe(*args, timeout=120):
    """Runs the probe under Wine; its output through a file (a pipe stays
    open for as long as the Wine services it started)."""
    out = os.path.join(work, "probe.out")
    with open(out, "w") as f:
        rc = subprocess.run(["wine", probe, *args], stdout=f, stderr=subprocess.DEVNULL,
                            timeout=timeout).returncode
    with open(out) as f:
        return rc, f.read()


def windows_path(path):
    return "Z:" + path


def samples(raw_path, channels):
    data = array.array("h")
    with open(raw_path, "rb") as f:
        data.frombytes(f.read()[: os.path.getsize(raw_path) // (2 * channels) * 2 * channels])
    return data[::channels]  # the first channel


def envelope(data, block):
    """The RMS of each block of `block` samples."""
    return [math.sqrt(sum(x * x for x in data[i:i + block]) / block)
            for i in range(0, len(data) - block + 1, block)]


def active_span(env, floor):
    loud = [i for i, e in enumerate(env) if e > floor]
    return (loud[0], loud[-1] + 1) if loud else (0, 0)


def best_match(expected, got):
    """The lag of `got` where `expected` fits best, and the correlation there."""
    best = (0, -1.0)
    ne = math.sqrt(sum(e * e for e in expected)) or 1.0
    for lag in range(0, max(1, len(got) - len(expected) + 1)):
        window = got[lag:lag + len(expected)]
        if len(window) < len(expected):
            break
        nw = math.sqrt(sum(w * w for w in window)) or 1.0
        c = sum(a * b for a, b in zip(expected, window)) / (ne * nw)
        if c > best[1]:
            best = (lag, c)
    return best


def speech(path, rate, channels, text):
    spoken = path + ".espeak.wav"
    run(["espeak-ng", "-w", spoken, text])
    # Quieter than the marker tone, so the two are told apart by level.
    run(["sox", "-V1", spoken, "-r", str(rate), "-c", str(channels), "-b", "16",
         "-e", "signed-integer", path, "vol", "0.3"])


# --- the devices and the program's choice ----------------------------------
rc, out = wine_probe("devices")
print(out, end="")
lines = [line.split("\t") for line in out.splitlines()]
apis = {f[1]: int(f[2]) for f in lines if f[0] == "api"}
for api in ("Windows WASAPI", "MME"):
    if apis.get(api, 0) < 2:
        fail(f"{api} lists {apis.get(api, 0)} devices, not the server's microphone and sink")
chosen = {f[0]: f[1:] for f in lines if f[0] in ("input", "output")}
# Wine's PulseAudio driver offers the server's own default as a device of its
# own ("PulseAudio Input", "PulseAudio Output"), WASAPI's default, which
# follows the server's default as Windows' default device follows the
# user's choice; or the source or sink itself. That it is the server's
# microphone and sink the playback and the recording below show.
for kind, name in (("input", "mic"), ("output", "spk")):
    got = chosen.get(kind, ["none"])
    wine_default = "PulseAudio " + kind.capitalize()
    if got[0] != "Windows WASAPI" or len(got) < 2 or got[1] not in (name, wine_default):
        fail(f"the program's {kind} device is {got}, not WASAPI's default {name!r}")

# --- playback through the program's own, recorded at the sink's monitor -----
marker = os.path.join(work, "marker.wav")
run(["sox", "-V1", "-n", "-r", "44100", "-c", "2", "-b", "16", marker,
     "synth", "0.3", "sine", "1000", "vol", "0.9"])
MARKER_FLOOR = 0.5 * 32768

for rate, channels in ((44100, 2), (22050, 1), (44100, 1), (22050, 2)):
    name = f"{rate} Hz, {channels} channel(s)"
    played = os.path.join(work, f"play-{rate}-{channels}.wav")
    speech(played, rate, channels, "The quick brown fox jumps over the lazy dog.")
    recording = os.path.join(work, f"monitor-{rate}-{channels}.raw")
    before = subprocess.run(["pactl", "list", "short", "source-outputs"], capture_output=True,
                            text=True).stdout.count("\n")
    with open(recording, "wb") as f:
        parec = subprocess.Popen(["parec", "-d", "spk.monitor", "--raw", "--format=s16le",
                                  "--rate=44100", "--channels=2", "--latency-msec=20"], stdout=f)
    try:
        # Recording once the server lists its stream.
        for _ in range(400):
            now = subprocess.run(["pactl", "list", "short", "source-outputs"],
                                 capture_output=True, text=True).stdout.count("\n")
            if now > before:
                break
            time.sleep(0.05)
        rc, out = wine_probe("play", windows_path(played))
        if rc != 0 or "played" not in out:
            fail(f"{name}: the playback failed: {out.strip()}")
            continue
        run(["paplay", "-d", "spk", marker])
        # Whatever was played before the marker is in the monitor once the
        # marker is.
        got = []
        for _ in range(600):
            got = envelope(samples(recording, 2), 441)
            if any(e > MARKER_FLOOR for e in got):
                break
            time.sleep(0.05)
        else:
            fail(f"{name}: the marker never reached the monitor")
            continue
    finally:
        parec.terminate()
        parec.wait()
    marker_at = next(i for i, e in enumerate(got) if e > MARKER_FLOOR)
    # The block where the marker starts holds some of it.
    got = got[:max(0, marker_at - 1)]
    raw = played + ".raw"
    run(["sox", "-V1", played, "-r", "44100", "-c", "2", "-t", "raw", "-e", "signed-integer",
         "-b", "16", raw])
    expected = envelope(samples(raw, 2), 441)
    floor = 0.02 * max(expected)
    e0, e1 = active_span(expected, floor)
    g0, g1 = active_span(got, floor)
    energy_expected = sum(e * e for e in expected)
    energy_got = sum(e * e for e in got)
    lag, corr = best_match(expected[e0:e1], got)
    print(f"{name}: speech {e1 - e0} blocks of 10 ms, heard {g1 - g0}; energy heard/played "
          f"{energy_got / energy_expected:.3f}; envelope correlation {corr:.3f}", flush=True)
    if abs((g1 - g0) - (e1 - e0)) > 3:
        fail(f"{name}: {e1 - e0} blocks of speech played, {g1 - g0} heard")
    if not 0.9 <= energy_got / energy_expected <= 1.1:
        fail(f"{name}: the sink heard {energy_got / energy_expected:.3f} of the speech's energy")
    if corr < 0.95:
        fail(f"{name}: what the sink heard is not the speech (correlation {corr:.3f})")

# --- capture through the program's microphone stream -----------------------
fed = os.path.join(work, "fed.wav")
speech(fed, 16000, 1, "Testing the microphone, one two three.")
fed_raw = fed + ".raw"
run(["sox", "-V1", fed, "-t", "raw", fed_raw])
with open(fed_raw, "rb") as f:
    fed_bytes = f.read()
lead = bytes(2 * 8000)  # half a second of silence before the speech
frames = (len(lead) + len(fed_bytes)) // 2 + 16000
ready = os.path.join(work, "recording")
captured = os.path.join(work, "captured.raw")
recorder = subprocess.Popen(["wine", probe, "record", windows_path(captured), str(frames),
                             windows_path(ready)], stdout=open(os.path.join(work, "rec.out"), "w"),
                            stderr=subprocess.DEVNULL)
fifo = os.environ["BATCHTOOL_MIC_FIFO"]
# A microphone's pace: 20 ms at a time, silence before the program records
# and after the speech, so the stream never waits on an empty pipe.
chunk = 2 * 320
with open(fifo, "wb", buffering=0) as mic:
    queue = b""
    fed_speech = False
    start = time.monotonic()
    sent = 0
    while recorder.poll() is None:
        if not fed_speech and os.path.exists(ready):
            queue = lead + fed_bytes
            fed_speech = True
        piece, queue = queue[:chunk], queue[chunk:]
        mic.write(piece + bytes(chunk - len(piece)))
        sent += 1
        delay = start + sent * 0.02 - time.monotonic()
        if delay > 0:
            time.sleep(delay)
rec_out = open(os.path.join(work, "rec.out")).read()
print(rec_out, end="")
if recorder.returncode != 0 or not fed_speech:
    fail(f"the program's microphone stream failed: {rec_out.strip()}")
else:
    expected = envelope(samples(fed_raw, 1), 160)
    got = envelope(samples(captured, 1), 160)
    floor = 0.02 * max(expected)
    e0, e1 = active_span(expected, floor)
    g0, g1 = active_span(got, floor)
    lag, corr = best_match(expected[e0:e1], got)
    window = got[lag:lag + (e1 - e0)]
    ratio = sum(w * w for w in window) / sum(e * e for e in expected[e0:e1])
    print(f"capture: speech {e1 - e0} blocks of 10 ms, recorded {g1 - g0}; energy {ratio:.3f}; "
          f"envelope correlation {corr:.3f}", flush=True)
    if abs((g1 - g0) - (e1 - e0)) > 3 or corr < 0.95 or not 0.9 <= ratio <= 1.1:
        fail("the recording does not hold the speech fed into the microphone whole")

subprocess.run(["rm", "-rf", work])
sys.exit(1 if failures else 0)
