# Sourced by the test-service scripts: an X display and its window manager.

# start_x_server DIR: Xvfb on a free display, which it picks itself and names
# once it is listening, so that desktops started at the same moment never take
# the same one; exports DISPLAY, adds its process id to the caller's `pids`.
# Returns 1 with its log when it does not start within 20 s.
start_x_server() {
    local dir=$1
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$dir/xvfb.log" 2>&1 3>"$dir/display" &
    pids+=($!)
    for _ in $(seq 1 400); do [[ -s "$dir/display" ]] && break; sleep 0.05; done
    if [[ ! -s "$dir/display" ]]; then
        echo "start_x_server: Xvfb did not start; its log:" >&2
        cat "$dir/xvfb.log" >&2
        return 1
    fi
    export DISPLAY=":$(head -n1 "$dir/display")"
}

# start_window_manager DIR: openbox on $DISPLAY, its log in DIR, its process
# id added to the caller's `pids`. Returns once the window manager can
# activate windows (it lists _NET_ACTIVE_WINDOW among what it supports), so
# that the first test that activates a window does not race it; on a busy
# machine that can take seconds. An openbox that ends early (it found no
# display, for one) or is not ready within 20 s is ended and started again, a
# few times: once one started holding the X server grabbed and never let go,
# so every other client, this check's included, waited for ever. Each check
# is bounded for that reason too. Returns 1 with openbox's log when none gets
# ready: the window tests cannot mean anything without it.
start_window_manager() {
    local dir=$1 supported="" wm="" tries=0 started=0
    local give_up=$((SECONDS + 100))
    # An X server that has named its display may not take clients at once.
    until timeout 5 xprop -root -notype _NET_SUPPORTED >/dev/null 2>&1; do
        if ((SECONDS >= give_up)); then
            echo "start_window_manager: the X server on $DISPLAY takes no clients" >&2
            return 1
        fi
        sleep 0.05
    done
    while ((SECONDS < give_up)); do
        if [[ -n "$wm" ]] && kill -0 "$wm" 2>/dev/null && ((SECONDS - started >= 20)); then
            kill -KILL "$wm" 2>/dev/null || true
            wait "$wm" 2>/dev/null || true
        fi
        if [[ -z "$wm" ]] || ! kill -0 "$wm" 2>/dev/null; then
            if ((tries == 4)); then
                echo "start_window_manager: openbox started $tries times, never ready; its last log:" >&2
                cat "$dir/openbox.log" >&2
                return 1
            fi
            tries=$((tries + 1))
            openbox --sm-disable >"$dir/openbox.log" 2>&1 &
            wm=$!
            started=$SECONDS
            pids+=("$wm")
        fi
        supported=$(timeout 2 xprop -root -notype _NET_SUPPORTED 2>/dev/null || true)
        [[ $supported == *_NET_ACTIVE_WINDOW* ]] && return 0
        sleep 0.05
    done
    echo "start_window_manager: openbox was not ready after 100 s; its log:" >&2
    cat "$dir/openbox.log" >&2
    return 1
}
