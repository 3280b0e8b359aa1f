#!/usr/bin/env bash
# Makes the Windows toolchain the first time and keeps it, then runs a command
# in it. The toolchain is a Debian 13 root (made with mmdebstrap, as
# scripts/in-debian-root.sh makes its root) holding Debian's MinGW-w64 (posix
# threads), CMake, Ninja, Qt's host tools, Wine, Xvfb and NSIS, and in
# /opt/windows the program's libraries built for 64-bit Windows from Debian's
# own source packages (scripts/windows-toolchain/build-libraries.sh): Qt
# (qtbase), libcurl with Schannel, libsndfile with FLAC, Ogg Vorbis, Opus and
# MP3, PortAudio with WASAPI and MME, ICU, GoogleTest, and nlohmann-json.
# It is kept at $BATCHTOOL_WINDOWS_CACHE/trixie-KEY (default cache:
# /var/cache/veltaris-batch-tool/windows), KEY being taken from the package
# list, the build script, its toolchain file and patch and the mirror, so a
# machine makes it once per such set; it is made in a temporary folder, kept
# only once the smoke test (tests/windows-toolchain/run.sh) has passed in it,
# and an older one is removed then. Commands run as in scripts/in-debian-root.sh:
# the checkout, the compiler cache and /tmp mounted at their own paths, in a
# mount namespace of the command's own. Needs root.
#   scripts/windows-toolchain.sh                  make it if needed
#   scripts/windows-toolchain.sh --path           print its folder
#   scripts/windows-toolchain.sh --check          run the smoke test in it
#   scripts/windows-toolchain.sh COMMAND [ARGS...]  run COMMAND in it, e.g.
#     scripts/windows-toolchain.sh cmake -S . -B build-windows -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/windows-mingw.cmake
set -euo pipefail
checkout=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$checkout/scripts/debian-root.bash"
print_path=0 check=0
while [[ $# -gt 0 ]]; do
    case "$1" in
        --path) print_path=1; shift ;;
        --check) check=1; shift ;;
        -*) echo "Usage: $0 [--path] [--check] [COMMAND [ARGS...]]" >&2; exit 2 ;;
        *) break ;;
    esac
done
[[ $(id -u) -eq 0 ]] || { echo "windows-toolchain: needs root (mmdebstrap, mounts, chroot)" >&2; exit 1; }
cache=${BATCHTOOL_WINDOWS_CACHE:-/var/cache/veltaris-batch-tool/windows}
mkdir -p "$cache"

release=trixie
prefix=/opt/windows
build=/var/tmp/windows-toolchain
debian_mirrors
packages=$("$checkout/scripts/ensure-packages.sh" --print --release "$release" windows-toolchain)
# Bumped when the way the toolchain is made changes outside the files below.
format=1
key=$({
    printf '%s\n' "$format" "$release" "$mirror" "$security" "$packages"
    cat "$checkout"/scripts/windows-toolchain/build-libraries.sh \
        "$checkout"/scripts/windows-toolchain/mingw-w64.cmake \
        "$checkout"/scripts/windows-toolchain/*.patch
} | sha256sum | cut -c1-16)
dir=$cache/$release-$key

# Runs COMMAND [ARGS...] in the root ROOT at the lowest priority but one.
in_root() {
    local root=$1; shift
    debian_root_command "$root" "$checkout" nice -n 10 "$@"
    "${root_command[@]}"
}

make_toolchain() {
    local tmp=$cache/.making-$release-$key start took_root took_build took_check
    "$checkout/scripts/ensure-packages.sh" debian-root
    # What an earlier attempt left, of this key or another.
    rm -rf "$cache/.making-$release-"*
    start=$SECONDS
    echo "windows-toolchain: making $dir (about 15 minutes on 15 cores, 30 on 2)" >&2
    make_debian_root --with-sources "$release" "$tmp" "$packages"
    took_root=$((SECONDS - start))
    in_root "$tmp" scripts/windows-toolchain/build-libraries.sh "$prefix" "$build" ||
        { echo "windows-toolchain: the build failed; $tmp is kept to look at (the next run removes it)" >&2; exit 1; }
    took_build=$((SECONDS - start - took_root))
    in_root "$tmp" tests/windows-toolchain/run.sh "$prefix" ||
        { echo "windows-toolchain: the smoke test failed; $tmp is kept to look at (the next run removes it)" >&2; exit 1; }
    took_check=$((SECONDS - start - took_root - took_build))
    # The sources and build trees, and apt's lists and caches of packages
    # and sources.
    rm -rf "${tmp:?}$build" "$tmp"/var/lib/apt/lists/* "$tmp"/var/cache/apt/*.bin
    {
        echo "made $(date -u +%Y-%m-%dT%H:%M:%SZ) on $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)"
        echo "root ${took_root} s, libraries ${took_build} s, smoke test ${took_check} s, total $((SECONDS - start)) s"
        echo "kept: root $(du -sm "$tmp" | cut -f1) MB, of it the prefix $(du -sm "$tmp$prefix" | cut -f1) MB"
    } | tee "$tmp$prefix/share/windows-toolchain/made.txt" >&2
    mv "$tmp" "$dir"
    remove_other_roots "$cache/$release-*" "$dir"
}
if [[ ! -d "$dir" ]]; then
    exec 9>"$cache/.lock-$release"
    flock 9
    [[ -d "$dir" ]] || make_toolchain
    flock -u 9
fi

[[ $print_path -eq 0 ]] || echo "$dir"
hold_root "$dir"
if [[ $check -eq 1 ]]; then
    in_root "$dir" tests/windows-toolchain/run.sh "$prefix"
fi
[[ $# -gt 0 ]] || exit 0
debian_root_command "$dir" "$checkout" "$@"
exec "${root_command[@]}"
