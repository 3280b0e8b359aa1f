# Sourced inside the Windows toolchain's root: a Wine session of a run's own.
#   wine_session_start DIR   Xvfb on a display of its own, a sound server of
#                            its own (below), a Wine prefix in DIR/wine made
#                            with wineboot, its sound driver set to it, and
#                            DISPLAY, WINEPREFIX, WINEDEBUG, WINEPATH,
#                            PULSE_SERVER and BATCHTOOL_MIC_FIFO exported
#   wine_session_end         ends the wineserver, the sound server and Xvfb
# One X server for every Wine process of the session: a prefix made without a
# display keeps a desktop without one for as long as its wineserver lives,
# and a window made then is never exposed.

wine_session_pids=()

# PulseAudio from the root's own packages, as the Linux tests run theirs
# (scripts/with-test-services.sh): a null sink "spk" whose monitor the tests
# record and a pipe source "mic" that they feed (BATCHTOOL_MIC_FIFO, 16 kHz
# mono 16-bit), both the defaults. Wine's PulseAudio driver reaches it
# through PULSE_SERVER; Windows programs see them as "spk" and "mic".
wine_sound_start() {
    local dir=$1 _
    export PULSE_SERVER=unix:$dir/pulse-native BATCHTOOL_MIC_FIFO=$dir/mic.fifo
    # PulseAudio keeps its runtime files (its lock and pid file) under these.
    export PULSE_RUNTIME_PATH=$dir/pulse-runtime PULSE_STATE_PATH=$dir/pulse-state
    mkdir -m 700 "$PULSE_RUNTIME_PATH" "$PULSE_STATE_PATH"
    cat >"$dir/pa.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/pulse-native
load-module module-null-sink sink_name=spk rate=44100 channels=2 format=s16le norewinds=1 sink_properties=device.description=spk
load-module module-pipe-source source_name=mic file=$dir/mic.fifo format=s16le rate=16000 channels=1 source_properties=device.description=mic
set-default-sink spk
set-default-source mic
PA
    pulseaudio --daemonize=no -n -F "$dir/pa.pa" --exit-idle-time=-1 --disallow-exit \
        --log-target=file:"$dir/pulse.log" >/dev/null 2>&1 &
    wine_session_pids+=($!)
    for _ in $(seq 200); do
        pactl info >/dev/null 2>&1 && return 0
        sleep 0.05
    done
    echo "wine: the sound server did not start; its log:" >&2
    cat "$dir/pulse.log" >&2
    return 1
}

wine_session_start() {
    local dir=$1
    mkdir -p "$dir"
    Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$dir/display" 2>"$dir/xvfb.log" &
    wine_session_pids+=($!)
    local _
    for _ in $(seq 100); do
        [[ -s "$dir/display" ]] && break
        sleep 0.1
    done
    if [[ ! -s "$dir/display" ]]; then
        echo "wine: Xvfb did not start" >&2
        cat "$dir/xvfb.log" >&2
        return 1
    fi
    DISPLAY=:$(cat "$dir/display")
    export DISPLAY
    wine_sound_start "$dir" || return 1
    export WINEPREFIX=$dir/wine WINEDEBUG=-all WINEPATH="Z:${BATCHTOOL_WINDOWS_PREFIX:-/opt/windows}/bin"
    # Wine's own dialogs (the Mono and Gecko installers) stay away.
    export WINEDLLOVERRIDES="mscoree,mshtml="
    if ! wineboot -i >"$dir/wineboot.log" 2>&1; then
        cat "$dir/wineboot.log" >&2
        return 1
    fi
    # Wine's PulseAudio driver and no other: a prefix that fell back to
    # another driver would play nowhere the tests listen.
    wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /d pulse /f >"$dir/reg.log" 2>&1 ||
        { cat "$dir/reg.log" >&2; return 1; }
}

wine_session_end() {
    if [[ -n ${WINEPREFIX:-} ]]; then wineserver -k 2>/dev/null || true; fi
    local pid
    for pid in "${wine_session_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wine_session_pids=()
}
