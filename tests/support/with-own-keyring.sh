#!/usr/bin/env bash
# Runs a command in a D-Bus session of its own with an unlocked gnome-keyring
# of its own, so that a test may lock the keyring without touching the one
# the other tests share. An unlock prompt that the keyring asks for shows on
# an X server of its own that nobody answers, as a prompt left unanswered on
# a desktop: the call that caused it waits.
# Usage: tests/support/with-own-keyring.sh COMMAND [ARGS...]
set -euo pipefail

if [[ -z "${BATCHTOOL_OWN_KEYRING:-}" ]]; then
    export BATCHTOOL_OWN_KEYRING=1
    exec dbus-run-session -- "$0" "$@"
fi

D=$(mktemp -d /tmp/batchtool-keyring.XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$D"
}
trap cleanup EXIT

# The prompt's display, on a number the X server picks itself.
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$D/display" >"$D/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do [[ -s "$D/display" ]] && break; sleep 0.05; done
prompt_display=":$(head -n 1 "$D/display")"
# Services the bus starts (the keyring's prompter) get the prompt's display.
dbus-update-activation-environment "DISPLAY=$prompt_display" "XDG_RUNTIME_DIR=$D/xdg"

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/private-keyring.bash"
start_private_keyring "$D"

set +e
"$@"
exit $?
