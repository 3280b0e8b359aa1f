# Sourced inside the Windows toolchain's root: a Wine session of a run's own.
#   wine_session_start DIR   Xvfb on a display of its own, a Wine prefix in
#                            DIR/wine made with wineboot, DISPLAY, WINEPREFIX,
#                            WINEDEBUG and WINEPATH exported
#   wine_session_end         ends the wineserver and Xvfb again
# One X server for every Wine process of the session: a prefix made without a
# display keeps a desktop without one for as long as its wineserver lives,
# and a window made then is never exposed.

wine_session_pids=()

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
    export WINEPREFIX=$dir/wine WINEDEBUG=-all WINEPATH="Z:${BATCHTOOL_WINDOWS_PREFIX:-/opt/windows}/bin"
    # Wine's own dialogs (the Mono and Gecko installers) stay away.
    export WINEDLLOVERRIDES="mscoree,mshtml="
    if ! wineboot -i >"$dir/wineboot.log" 2>&1; then
        cat "$dir/wineboot.log" >&2
        return 1
    fi
}

wine_session_end() {
    if [[ -n ${WINEPREFIX:-} ]]; then wineserver -k 2>/dev/null || true; fi
    local pid
    for pid in "${wine_session_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wine_session_pids=()
}
