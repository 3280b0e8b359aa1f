#!/usr/bin/env bash
# Runs a command with the services the tests need, all private to this run:
# a D-Bus session with an unlocked gnome-keyring, an X server (Xvfb) with a
# window manager (openbox), and a sound server (PulseAudio, or PipeWire where
# the machine runs it) with a null sink "spk" and a pipe source "mic" that ALSA
# (and so PortAudio) reaches as its default device.
# Usage: scripts/with-test-services.sh COMMAND [ARGS...]
set -euo pipefail

if [[ -z "${BATCHTOOL_IN_DBUS:-}" ]]; then
    export BATCHTOOL_IN_DBUS=1
    exec dbus-run-session -- "$0" "$@"
fi

D=$(mktemp -d /tmp/batchtool-services.XXXXXX)
export BATCHTOOL_SERVICES_DIR=$D
export XDG_RUNTIME_DIR=$D/xdg
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
pids=()
# What the session bus started on demand for this run (the desktop portal's
# document store, with a file system mounted in the runtime folder; GVfs and
# the like) would outlive this script until the bus ends, keeping the folder
# and talking after the last output: it ends first.
end_bus_services() {
    local pid doc=$XDG_RUNTIME_DIR/doc
    # Unmounted first, while its daemon still serves it: a mount whose daemon
    # has gone can no longer be looked at, only found in the mount table.
    if grep -qF " $doc fuse" /proc/self/mounts 2>/dev/null; then
        fusermount3 -u -z "$doc" 2>/dev/null || fusermount -u -z "$doc" 2>/dev/null ||
            umount -l "$doc" 2>/dev/null || true
    fi
    for pid in $(pgrep -f . 2>/dev/null || true); do
        [[ $pid == "$$" || $pid == "$BASHPID" ]] && continue
        if { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null |
            grep -qxF "DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS"; then
            kill "$pid" 2>/dev/null || true
        fi
    done
}
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    end_bus_services
    rm -rf "$D"
}
trap cleanup EXIT

# Credential store. Its keyring files go to this run's own folder, never to
# the user's: concurrent runs and the user's real keys stay apart.
source "$(dirname "${BASH_SOURCE[0]}")/private-keyring.bash"
start_private_keyring "$D"

# An X server and a window manager (scripts/x-desktop.bash), so that windows
# are managed and activated as on a desktop: some widget behaviour (completion
# in drop-downs, focus) only shows in an active window.
source "$(dirname "${BASH_SOURCE[0]}")/x-desktop.bash"
start_x_server "$D" || exit 1
start_window_manager "$D" || exit 1

# Sound server: the one the machine runs (scripts/packages.bash), private to
# this run, with a null sink "spk" whose monitor the tests record and a pipe
# source "mic" that the tests feed, both the defaults. ALSA (so PortAudio)
# reaches it through that server's own route, as the program does on a desktop.
source "$(dirname "${BASH_SOURCE[0]}")/packages.bash"
export BATCHTOOL_MIC_FIFO=$D/mic.fifo ALSA_CONFIG_PATH=$D/asound.conf
wait_for_pulse_service() {
    for _ in $(seq 1 200); do pactl info >/dev/null 2>&1 && return 0; sleep 0.05; done
    echo "with-test-services: the sound server did not start; its log:" >&2
    cat "$@" >&2
    exit 1
}
case "$(sound_server)" in
pulseaudio)
    export PULSE_SERVER=unix:$D/native
    printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' >"$D/asound.conf"
    cat >"$D/pa.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$D/native
load-module module-null-sink sink_name=spk rate=44100 channels=2 format=s16le norewinds=1
load-module module-pipe-source source_name=mic file=$D/mic.fifo format=s16le rate=16000 channels=1
set-default-sink spk
set-default-source mic
PA
    pulseaudio --daemonize=no -n -F "$D/pa.pa" --exit-idle-time=-1 --disallow-exit \
        --log-target=file:"$D/pulse.log" >/dev/null 2>&1 &
    pids+=($!)
    wait_for_pulse_service "$D/pulse.log"
    ;;
pipewire)
    # PipeWire, its session manager and its PulseAudio service, each found by
    # its clients in this run's runtime folder, which stays theirs when a test
    # gives itself another XDG_RUNTIME_DIR. The session manager keeps its
    # state (default devices, volumes) in this run's folder too.
    export PIPEWIRE_RUNTIME_DIR=$XDG_RUNTIME_DIR XDG_STATE_HOME=$D/state
    export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/pulse/native
    mkdir -p "$XDG_STATE_HOME"
    printf 'pcm.!default { type pipewire }\nctl.!default { type pipewire }\n' >"$D/asound.conf"
    pipewire >"$D/pipewire.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 1 200); do [[ -S "$XDG_RUNTIME_DIR/pipewire-0" ]] && break; sleep 0.05; done
    wireplumber >"$D/wireplumber.log" 2>&1 &
    pids+=($!)
    pipewire-pulse >"$D/pipewire-pulse.log" 2>&1 &
    pids+=($!)
    wait_for_pulse_service "$D/pipewire.log" "$D/wireplumber.log" "$D/pipewire-pulse.log"
    # Each runs at its own rate, as on PulseAudio: what the tests play at
    # 44.1 kHz and record at 16 kHz reaches them bit for bit, not through the
    # resampler of a graph at 48 kHz.
    pw-metadata -n settings 0 clock.allowed-rates "[ 16000 44100 48000 ]" >/dev/null
    pactl load-module module-null-sink sink_name=spk rate=44100 channels=2 format=s16le \
        sink_properties=node.force-rate=44100 >/dev/null
    pactl load-module module-pipe-source source_name=mic file="$D/mic.fifo" \
        format=s16le rate=16000 channels=1 source_properties=node.force-rate=16000 >/dev/null
    pactl set-default-sink spk
    pactl set-default-source mic
    # Ready once the session manager has made them the defaults.
    for _ in $(seq 1 200); do
        [[ "$(pactl get-default-sink 2>/dev/null)" == spk &&
           "$(pactl get-default-source 2>/dev/null)" == mic ]] && break
        sleep 0.05
    done
    # PipeWire's pipe source reads its pipe only while something records
    # from it; a microphone is live all the time, and what nobody records is
    # gone: a recorder that throws it away keeps it so. (The source still
    # keeps a buffer of its own of up to half a second.)
    parec -d mic --raw --format=s16le --rate=16000 --channels=1 >/dev/null 2>&1 &
    pids+=($!)
    ;;
esac

set +e
"$@"
rc=$?
exit $rc
