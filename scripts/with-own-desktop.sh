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

# X server and window manager (scripts/x-desktop.bash).
source "$(dirname "${BASH_SOURCE[0]}")/x-desktop.bash"
start_x_server "$D" || exit 1
start_window_manager "$D" || exit 1

set +e
"$@"
rc=$?
exit $rc
