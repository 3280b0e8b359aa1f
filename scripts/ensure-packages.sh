#!/usr/bin/env bash
# Installs the Debian packages of the named lists in scripts/packages/ that are
# missing (as root, or through sudo):
#   build     building and running the program
#   route     the ALSA plugin that carries the program's sound to the sound
#             server the machine runs (pipewire-alsa, or the pulse plugin),
#             only when installing it removes nothing
#   test      the tests' tools, services and private sound server
#   package   making and checking the Debian package
#   debian-root  making a root of another release (scripts/in-debian-root.sh)
#   windows-toolchain  the Windows toolchain's root (scripts/windows-toolchain.sh;
#             --print only)
# Usage: scripts/ensure-packages.sh LIST...
#        scripts/ensure-packages.sh --print [--release CODENAME] [--sound SERVER] LIST...
# --print only prints the packages the lists name for that release and sound
# server (default: this machine's), one a line, installed or not.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/packages.bash"

print=0 release="" server=""
lists=()
while [[ $# -gt 0 ]]; do
    case "$1" in
        --print) print=1 ;;
        --release) release=$2; shift ;;
        --sound) server=$2; shift ;;
        -*) echo "ensure-packages: unknown option $1" >&2; exit 2 ;;
        *) lists+=("$1") ;;
    esac
    shift
done
[[ ${#lists[@]} -gt 0 ]] || { echo "Usage: $0 [--print] LIST..." >&2; exit 2; }
[[ -n "$release" ]] || release=$(release_codename)
if [[ -z "$server" ]]; then
    if [[ $print -eq 1 && "$release" != "$(release_codename)" ]]; then
        server=$(default_sound_server "$release")
    else
        server=$(sound_server)
    fi
fi

files=() route=0
for list in "${lists[@]}"; do
    case "$list" in
        route) route=1; continue ;;
        build | package | debian-root) ;;
        windows-toolchain)
            [[ $print -eq 1 ]] || { echo "ensure-packages: $list is for its root: --print only" >&2; exit 2; } ;;
        test) files+=("$here/packages/sound-$server.txt") ;;
        *) echo "ensure-packages: no list $list" >&2; exit 2 ;;
    esac
    files+=("$here/packages/$list.txt")
    [[ -e "$here/packages/$list-$release.txt" ]] && files+=("$here/packages/$list-$release.txt")
done
mapfile -t wanted < <(cat "${files[@]}" | sed 's/#.*//; s/[[:space:]]//g' | grep -v '^$' | sort -u)

if [[ $print -eq 1 ]]; then
    printf '%s\n' "${wanted[@]}"
    [[ $route -eq 0 ]] || alsa_route_package "$server"
    exit 0
fi

read_installed_packages
missing=()
for pkg in "${wanted[@]}"; do
    [[ -n "${installed[$pkg]:-}" ]] || missing+=("$pkg")
done
# npm fetches the voice activity detector's sources at configure time; a
# machine may already have it from outside Debian, whose npm would conflict.
if [[ " ${lists[*]} " == *" build "* ]] && ! command -v npm >/dev/null 2>&1; then
    missing+=(npm)
fi
route_pkg=""
if [[ $route -eq 1 ]]; then
    route_pkg=$(alsa_route_package "$server")
    [[ -z "${installed[$route_pkg]:-}" ]] || route_pkg=""
fi
[[ ${#missing[@]} -gt 0 || -n "$route_pkg" ]] || exit 0

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q >/dev/null
if [[ -n "$route_pkg" ]]; then
    # The desktop's sound set-up is left as it is: a route package that would
    # replace or remove anything is named, not installed.
    removed=$(apt-get -s install --no-install-recommends "$route_pkg" "${missing[@]}" 2>/dev/null |
              sed -n 's/^Remv \([^ ]*\).*/\1/p' | tr '\n' ' ')
    if [[ -n "$removed" ]]; then
        echo "Not installing $route_pkg (the ALSA route to $server): it would remove $removed" >&2
    else
        missing+=("$route_pkg")
    fi
fi
[[ ${#missing[@]} -gt 0 ]] || exit 0
echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get install -y -q -o DPkg::Lock::Timeout=600 --no-install-recommends "${missing[@]}" >/dev/null
