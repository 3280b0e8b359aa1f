# Sourced by the test-service scripts. start_private_keyring DIR: an unlocked
# gnome-keyring on the current D-Bus session, whose files, control socket and
# runtime folder are all below DIR, never the user's.
start_private_keyring() {
    local dir=$1
    export XDG_RUNTIME_DIR=$dir/xdg XDG_DATA_HOME=$dir/data XDG_CONFIG_HOME=$dir/config \
           XDG_CACHE_HOME=$dir/cache
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
    mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
    echo -n batchtool-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
    eval "$(gnome-keyring-daemon --start --components=secrets 2>/dev/null)"
    export GNOME_KEYRING_CONTROL
}
