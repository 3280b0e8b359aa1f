# Sourced by scripts/ensure-packages.sh and the test-service scripts: which
# Debian release this is, which packages are installed (a virtual package
# counts when a provider is), and which sound server the machine runs.

# The release's code name (bookworm, trixie, noble, ...).
release_codename() {
    local VERSION_CODENAME=""
    # shellcheck disable=SC1091
    [[ -r /etc/os-release ]] && . /etc/os-release
    echo "${VERSION_CODENAME:-unknown}"
}

# Fills the associative array `installed` with every installed package's name
# and every name such a package provides ("libqt6opengl6-dev" is one that
# qt6-base-dev provides on Debian 13).
declare -gA installed=()
read_installed_packages() {
    installed=()
    local name status provides item
    while IFS=$'\t' read -r name status provides; do
        [[ "$status" == "install ok installed" ]] || continue
        installed[$name]=1
        IFS=',' read -ra items <<<"$provides"
        for item in "${items[@]}"; do
            item=${item%%(*}
            item=${item// /}
            [[ -n "$item" ]] && installed[$item]=1
        done
    done < <(dpkg-query -W -f='${Package}\t${Status}\t${Provides}\n' 2>/dev/null)
}

# pipewire or pulseaudio: the server the desktop runs, told by its PulseAudio
# service's package (pipewire-pulse, or PulseAudio itself); on a machine with
# neither, the release's default. BATCHTOOL_SOUND_SERVER overrides. The
# tests' private server is this one, so that nothing the desktop uses is
# replaced; the program reaches it through that server's ALSA route.
sound_server() {
    if [[ -n "${BATCHTOOL_SOUND_SERVER:-}" ]]; then
        echo "$BATCHTOOL_SOUND_SERVER"
        return
    fi
    local status
    status=$(dpkg-query -W -f='${Status}' pipewire-pulse 2>/dev/null || true)
    if [[ "$status" == "install ok installed" ]]; then echo pipewire; return; fi
    status=$(dpkg-query -W -f='${Status}' pulseaudio 2>/dev/null || true)
    if [[ "$status" == "install ok installed" ]]; then echo pulseaudio; return; fi
    default_sound_server "$(release_codename)"
}

# The sound server a desktop of the release CODENAME runs by default.
default_sound_server() {
    case "$1" in
        buster | bullseye | bookworm | focal | jammy) echo pulseaudio ;;
        *) echo pipewire ;;
    esac
}

# The package that carries ALSA's default device (so PortAudio's) to the
# sound server SERVER.
alsa_route_package() {
    case "$1" in
        pipewire) echo pipewire-alsa ;;
        pulseaudio) echo libasound2-plugins ;;
    esac
}
