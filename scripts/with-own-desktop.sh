#!/usr/bin/env bash
# Runs one test program with a desktop of its own: a D-Bus session with an
# unlocked gnome-keyring of its own, and an X server (Xvfb) with a window
# manager (openbox). Window tests each use the one credential-store entry and
# each App watches the X keyboard, so on the shared desktop of
# scripts/with-test-services.sh they could only run one at a time; each on its
# own, they run side by side. The sound server stays the shared one (tests
# that use it hold ctest locks for it).
# Usage: scripts/with-own-desktop.sh COMMAND [ARGS...]   (under with-test-services.sh)
set -euo pipefail

if [[ -z "${BATCHTOOL_OWN_DBUS:-}" ]]; then
    export BATCHTOOL_OWN_DBUS=1
    exec dbus-run-session -- "$0" "$@"
fi

D=$(mktemp -d "${BATCHTOOL_SERVICES_DIR:-/tmp}/desktop.XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$D"
}
trap cleanup EXIT

# Credential store, its files and control socket in this folder only.
source "$(dirname "${BASH_SOURCE[0]}")/private-keyring.bash"
start_private_keyring "$D"

# X server: Xvfb picks a free display itself and names it once it accepts
# clients, so several of these can start at the same moment.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$D/xvfb.log" 2>&1 3>"$D/display" &
pids+=($!)
for _ in $(seq 1 400); do [[ -s "$D/display" ]] && break; sleep 0.05; done
[[ -s "$D/display" ]] || { echo "with-own-desktop: Xvfb did not start" >&2; cat "$D/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$D/display")"

source "$(dirname "${BASH_SOURCE[0]}")/window-manager.bash"
start_window_manager "$D" || exit 1

set +e
"$@"
rc=$?
exit $rc
