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

if [[ -z "$root_dir" ]]; then
# The machine's own mirror serves every release.
mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | grep -v security | head -n 1)
security=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | grep security | head -n 1)
mirror=${mirror:-http://deb.debian.org/debian}
security=${security:-http://deb.debian.org/debian-security}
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
    nice -n 10 mmdebstrap --variant=apt --quiet \
        --include="$(echo "$packages" | paste -sd, -)" \
        --aptopt='APT::Install-Recommends "false"' \
        "$release" "$tmp" \
        "deb $mirror $release main" "deb $mirror $release-updates main" \
        "deb $security $release-security main" >&2
    mv "$tmp" "$root_dir"
    echo "in-debian-root: made in $((SECONDS - start)) s" >&2
    # Roots of older package lists, unless a command still runs in one (it
    # holds its lock file shared). Their mounts live in the commands' own
    # namespaces, so a removal never reaches through one.
    local old
    for old in "$cache/$release"-*; do
        [[ "$old" == *.lock ]] && continue
        [[ "$old" == "$root_dir" || ! -d "$old" ]] && continue
        ( flock -n -x 8 && rm -rf "$old" ) 8>"$old.lock" || continue
        rm -f "$old.lock"
    done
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

ccache_dir=""
command -v ccache >/dev/null 2>&1 && ccache_dir=$(ccache -k cache_dir 2>/dev/null || true)

# Held (shared) while the command runs, so that the root is not removed under it.
exec 8>"$root_dir.lock"
flock -s 8
# shellcheck disable=SC2016
exec unshare --mount --propagation private -- bash -c '
    set -euo pipefail
    r=$1 checkout=$2 ccache_dir=$3; shift 3
    mount -t proc proc "$r/proc"
    mount --rbind /sys "$r/sys"
    mount --rbind /dev "$r/dev"
    mount -t tmpfs -o mode=755 tmpfs "$r/run"
    mkdir -m 1777 "$r/run/lock"
    mount --bind /tmp "$r/tmp"
    mkdir -p "$r$checkout"
    mount --bind "$checkout" "$r$checkout"
    # A checkout made by "git worktree" keeps its repository elsewhere.
    if [[ -f "$checkout/.git" ]]; then
        common=$(git -C "$checkout" rev-parse --git-common-dir 2>/dev/null || true)
        if [[ -n "$common" && -d "$common" ]]; then
            mkdir -p "$r$common"
            mount --bind "$common" "$r$common"
        fi
    fi
    if [[ -n "$ccache_dir" ]]; then
        mkdir -p "$ccache_dir" "$r$ccache_dir"
        mount --bind "$ccache_dir" "$r$ccache_dir"
    fi
    # Name resolution, and this machine'\''s trusted certificates (npm reaches
    # its registry only through them where a proxy signs the connections).
    cp -L /etc/resolv.conf "$r/etc/resolv.conf"
    cp -L /etc/ssl/certs/ca-certificates.crt "$r/etc/ssl/certs/ca-certificates.crt"
    exec chroot "$r" /usr/bin/env -i HOME=/root USER=root LOGNAME=root LANG=C.UTF-8 \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        TERM="${TERM:-dumb}" CI="${CI:-}" ${ccache_dir:+CCACHE_DIR=$ccache_dir} \
        /bin/bash -c "cd \"\$0\" && exec \"\$@\"" "$checkout" "$@"
' in-debian-root "$root_dir" "$checkout" "$ccache_dir" "$@"
