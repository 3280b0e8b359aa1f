#!/usr/bin/env bash
# Runs a command in this checkout inside a root of another Debian release
# (default: Debian 13, trixie), made with mmdebstrap the first time and kept
# at $BATCHTOOL_ROOT_CACHE/RELEASE-KEY (default cache:
# /var/cache/veltaris-batch-tool/roots). KEY is taken from the packages the
# build, test and package lists name for that release, so a machine makes a
# root once per package list; a root of an older list is removed when a new
# one is made. Inside, the checkout and the compiler cache are at the same
# paths as outside; /tmp is the machine's (X servers of both sides pick
# displays apart); /proc, /sys, /dev and a fresh /run are mounted in a mount
# namespace of the command's own, so nothing stays mounted once it ends.
# Services (sound, X, keyring) are started by the command itself, e.g.
#   scripts/in-debian-root.sh scripts/test.sh build-trixie
#   scripts/in-debian-root.sh scripts/with-test-services.sh ctest ...
# Needs root. --path prints the root's folder (making it if needed); --root
# DIR enters a root made otherwise (e.g. a desktop's packages only) instead.
# Usage: scripts/in-debian-root.sh [--release CODENAME] [--root DIR] [--path] COMMAND [ARGS...]
set -euo pipefail
checkout=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
release=trixie print_path=0 root_dir=""
while [[ $# -gt 0 ]]; do
    case "$1" in
        --release) release=$2; shift 2 ;;
        --root) root_dir=$(cd "$2" && pwd); shift 2 ;;
        --path) print_path=1; shift ;;
        *) break ;;
    esac
done
[[ $print_path -eq 1 || $# -gt 0 ]] || { echo "Usage: $0 [--release CODENAME] [--path] COMMAND [ARGS...]" >&2; exit 2; }
[[ $(id -u) -eq 0 ]] || { echo "in-debian-root: needs root (mmdebstrap, mounts, chroot)" >&2; exit 1; }
cache=${BATCHTOOL_ROOT_CACHE:-/var/cache/veltaris-batch-tool/roots}
mkdir -p "$cache"

source "$checkout/scripts/debian-root.bash"

if [[ -z "$root_dir" ]]; then
debian_mirrors
# Everything the test command installs, and npm for the configure step.
packages=$("$checkout/scripts/ensure-packages.sh" --print --release "$release" build test package)
packages+=$'\nnpm\nca-certificates'
# Bumped when the way a root is made changes.
format=1
key=$(printf '%s\n' "$format" "$release" "$mirror" "$packages" | sha256sum | cut -c1-16)
root_dir=$cache/$release-$key

make_root() {
    local tmp=$cache/.making-$release-$key
    "$checkout/scripts/ensure-packages.sh" debian-root
    rm -rf "$tmp"
    echo "in-debian-root: making the $release root $root_dir (a few minutes to half an hour)" >&2
    local start=$SECONDS
    make_debian_root "$release" "$tmp" "$packages"
    mv "$tmp" "$root_dir"
    echo "in-debian-root: made in $((SECONDS - start)) s" >&2
    # Roots of older package lists.
    remove_other_roots "$cache/$release-*" "$root_dir"
}
if [[ ! -d "$root_dir" ]]; then
    exec 9>"$cache/.lock-$release"
    flock 9
    [[ -d "$root_dir" ]] || make_root
    flock -u 9
fi
fi
if [[ $print_path -eq 1 ]]; then
    echo "$root_dir"
    [[ $# -gt 0 ]] || exit 0
fi

hold_root "$root_dir"
debian_root_command "$root_dir" "$checkout" "$@"
exec "${root_command[@]}"
