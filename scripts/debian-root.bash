# Sourced by scripts/in-debian-root.sh and scripts/windows-toolchain.sh:
# making a root of a Debian release with mmdebstrap from this machine's
# mirror, removing the roots an older key made, and entering a root with the
# checkout, the compiler cache and /tmp mounted at their own paths.

# Sets `mirror` and `security` to this machine's Debian mirrors (they serve
# every release).
debian_mirrors() {
    mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | grep -v security | head -n 1)
    security=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | grep security | head -n 1)
    mirror=${mirror:-http://deb.debian.org/debian}
    security=${security:-http://deb.debian.org/debian-security}
}

# Makes a root of RELEASE in DIR (which must not exist) with the packages
# PACKAGES names, one a line, without recommended packages. With
# --with-sources, its apt also has deb-src lines for `apt-get source`.
# Needs debian_mirrors' variables and mmdebstrap.
make_debian_root() {
    local with_sources=0
    [[ "$1" == --with-sources ]] && { with_sources=1; shift; }
    local release=$1 dir=$2 packages=$3
    local lines=("deb $mirror $release main" "deb $mirror $release-updates main"
                 "deb $security $release-security main")
    [[ $with_sources -eq 0 ]] ||
        lines+=("deb-src $mirror $release main" "deb-src $mirror $release-updates main"
                "deb-src $security $release-security main")
    nice -n 10 mmdebstrap --variant=apt --quiet \
        --include="$(echo "$packages" | paste -sd, -)" \
        --aptopt='APT::Install-Recommends "false"' \
        "$release" "$dir" "${lines[@]}" >&2
}

# Removes the folders matching GLOB other than KEEP, unless a command still
# runs in one (it holds its lock file shared). Their mounts live in the
# commands' own namespaces, so a removal never reaches through one.
remove_other_roots() {
    local glob=$1 keep=$2 old
    for old in $glob; do
        [[ "$old" == *.lock ]] && continue
        [[ "$old" == "$keep" || ! -d "$old" ]] && continue
        ( flock -n -x 8 && rm -rf "$old" ) 8>"$old.lock" || continue
        rm -f "$old.lock"
    done
}

# Holds ROOT's lock file shared on descriptor 8 for as long as this shell and
# what it starts run, so that the root is not removed under them.
hold_root() {
    exec 8>"$1.lock"
    flock -s 8
}

# Sets the array `root_command` to a command that runs COMMAND [ARGS...] in
# ROOT with the checkout CHECKOUT as its working folder: in a mount namespace
# of its own, with /proc, /sys, /dev, a fresh /dev/shm and /run, the machine's
# /tmp, the checkout (and its repository, for a worktree) and the compiler
# cache mounted, so that nothing stays mounted once it ends.
debian_root_command() {
    local root=$1 checkout=$2 ccache_dir=""
    shift 2
    command -v ccache >/dev/null 2>&1 && ccache_dir=$(ccache -k cache_dir 2>/dev/null || true)
    # shellcheck disable=SC2016,SC2034  # single quotes on purpose; the caller runs it
    root_command=(unshare --mount --propagation private -- bash -c '
    set -euo pipefail
    r=$1 checkout=$2 ccache_dir=$3; shift 3
    mount -t proc proc "$r/proc"
    mount --rbind /sys "$r/sys"
    mount --rbind /dev "$r/dev"
    # Shared memory of its own: programs of the two releases keep files there
    # that the other cannot read (JACK'"'"'s Berkeley DB environment, whose build
    # signature differs between releases, fails to open and leaks).
    mount -t tmpfs -o mode=1777 tmpfs "$r/dev/shm"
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
' in-debian-root "$root" "$checkout" "$ccache_dir" "$@")
}
