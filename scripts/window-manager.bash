# Sourced by the test-service scripts. start_window_manager DIR: openbox on
# $DISPLAY, its log in DIR, its process id added to the caller's `pids`.
# Returns once the window manager can activate windows (it lists
# _NET_ACTIVE_WINDOW among what it supports), so that the first test that
# activates a window does not race it; on a busy machine that can take
# seconds. If it ends or is not ready within a minute, says so with its log
# and returns 1: the window tests cannot mean anything without it.
start_window_manager() {
    local dir=$1 supported=""
    openbox --sm-disable >"$dir/openbox.log" 2>&1 &
    local wm=$!
    pids+=("$wm")
    for _ in $(seq 1 1200); do
        supported=$(xprop -root -notype _NET_SUPPORTED 2>/dev/null || true)
        [[ $supported == *_NET_ACTIVE_WINDOW* ]] && return 0
        if ! kill -0 "$wm" 2>/dev/null; then
            echo "start_window_manager: openbox ended before it was ready; its log:" >&2
            cat "$dir/openbox.log" >&2
            return 1
        fi
        sleep 0.05
    done
    echo "start_window_manager: openbox was not ready after a minute; its log:" >&2
    cat "$dir/openbox.log" >&2
    return 1
}
