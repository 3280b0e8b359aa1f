#!/usr/bin/env bash
# Makes the per-user Windows installer from a built BatchGen.exe, inside the
# Windows toolchain's root (scripts/package-windows.sh runs it there):
# - the program and every DLL it needs, found by following the imports
#   (`objdump -p`) of the program and of the Qt plugins it loads
#   (platforms/qwindows.dll, styles/qmodernwindowsstyle.dll, and each
#   --plugin) through the toolchain's prefix; an import found neither there
#   nor among Windows' own DLLs fails the run, so a new dependency cannot be
#   left out unseen;
# - all of it stripped;
# - the licence texts of what is shipped (the prefix's
#   share/licenses/PACKAGE/, chosen by the DLLs shipped; a DLL of no known
#   package fails the run), the voice activity detector's licence, and which
#   Debian source packages the libraries were built from;
# - the installer, by makensis from packaging/windows/installer.nsi.
# Usage: make-installer.sh --program EXE --vad-licence FILE --output INSTALLER.exe
#            [--plugin SUBFOLDER/NAME.dll=FILE]... [--version X.Y.Z] [--prefix DIR]
#            [--manifest FILE]   (FILE: the installed files, one a line, sorted)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
prefix=/opt/windows program="" vad_licence="" output="" version=2.0.0 manifest=""
plugins=()
while [[ $# -gt 0 ]]; do
    case "$1" in
        --program) program=$2; shift 2 ;;
        --vad-licence) vad_licence=$2; shift 2 ;;
        --output) output=$2; shift 2 ;;
        --plugin) plugins+=("$2"); shift 2 ;;
        --version) version=$2; shift 2 ;;
        --prefix) prefix=$2; shift 2 ;;
        --manifest) manifest=$2; shift 2 ;;
        *) echo "make-installer: unknown argument $1" >&2; exit 2 ;;
    esac
done
fail() { echo "make-installer: $*" >&2; exit 1; }
[[ -f "$program" ]] || fail "no program (--program EXE)"
[[ -f "$vad_licence" ]] || fail "no licence file of the voice activity detector (--vad-licence FILE)"
[[ -n "$output" ]] || fail "no --output"
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "version '$version' is not X.Y.Z"
objdump=x86_64-w64-mingw32-objdump strip=x86_64-w64-mingw32-strip
# Windows' own DLLs, as Wine provides them (the same names as Windows'):
# imports of these are the system's to satisfy.
wine_dlls=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
[[ -d $wine_dlls ]] || fail "no $wine_dlls to tell Windows' own DLLs by"

stage=$(mktemp -d "${TMPDIR:-/tmp}/windows-installer.XXXXXX")
trap 'rm -rf "$stage"' EXIT
files=$stage/files
mkdir -p "$files/licenses"

# SUBFOLDER/NAME=FILE: what goes where in the install folder.
entries=("$(basename "$program")=$program"
         "platforms/qwindows.dll=$prefix/plugins/platforms/qwindows.dll")
[[ -f $prefix/plugins/styles/qmodernwindowsstyle.dll ]] &&
    entries+=("styles/qmodernwindowsstyle.dll=$prefix/plugins/styles/qmodernwindowsstyle.dll")
entries+=("${plugins[@]}")

# The DLL closure: each shipped file's imports, found case-insensitively
# (Windows' names are) in the prefix's bin folder.
declare -A shipped=() own=()
own[$(basename "$program")]=1
for entry in "${plugins[@]}"; do own[${entry%%=*}]=1; done
queue=()
for entry in "${entries[@]}"; do
    [[ -f ${entry#*=} ]] || fail "no ${entry#*=} for ${entry%%=*}"
    shipped[${entry%%=*}]=${entry#*=}
    queue+=("${entry#*=}")
done
find_in() { find "$1" -maxdepth 1 -iname "$2" -print -quit 2>/dev/null; }
while [[ ${#queue[@]} -gt 0 ]]; do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    imports=$("$objdump" -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr -d '\r')
    [[ -n $imports ]] || fail "$file imports nothing: not a Windows program or DLL?"
    while read -r dll; do
        [[ -z $dll ]] && continue
        found=$(find_in "$prefix/bin" "$dll")
        if [[ -n $found ]]; then
            name=$(basename "$found")
            if [[ -z ${shipped[$name]:-} ]]; then
                shipped[$name]=$found
                queue+=("$found")
            fi
        elif [[ ${dll,,} == api-ms-win-* || ${dll,,} == ext-ms-win-* || -n $(find_in "$wine_dlls" "$dll") ]]; then
            continue
        else
            fail "$(basename "$file") imports $dll, which is neither in $prefix/bin nor one of Windows' own DLLs"
        fi
    done <<<"$imports"
done

# Which package's licence each shipped DLL carries. The program itself has
# nlohmann-json compiled in (its headers) and MinGW's startup code.
declare -A licences=([nlohmann-json3]=1 [mingw-w64]=1)
for name in "${!shipped[@]}"; do
    [[ -n ${own[$name]:-} ]] && continue
    case "$(basename "${name,,}")" in
        qt6*.dll | qwindows.dll | qmodernwindowsstyle.dll) licences[qt6-base]=1 ;;
        libstdc++-6.dll | libgcc_s_seh-1.dll | libwinpthread-1.dll | libssp-0.dll) licences[mingw-w64]=1 ;;
        libcurl.dll) licences[curl]=1 ;;
        libsndfile.dll) licences[libsndfile]=1 ;;
        libflac.dll) licences[flac]=1 ;;
        libogg-0.dll) licences[libogg]=1 ;;
        libvorbis-0.dll | libvorbisenc-2.dll | libvorbisfile-3.dll) licences[libvorbis]=1 ;;
        libopus.dll) licences[opus]=1 ;;
        libmpg123.dll | libsyn123.dll) licences[mpg123]=1 ;;
        libmp3lame-0.dll) licences[lame]=1 ;;
        libportaudio-2.dll) licences[portaudio19]=1 ;;
        icu*.dll) licences[icu]=1 ;;
        *) fail "no licence is known for $name: add its package to make-installer.sh" ;;
    esac
done

for entry in "${!shipped[@]}"; do
    mkdir -p "$(dirname "$files/$entry")"
    "$strip" --strip-unneeded -o "$files/$entry" "${shipped[$entry]}"
done
for package in "${!licences[@]}"; do
    [[ -d $prefix/share/licenses/$package ]] || fail "no licence texts in $prefix/share/licenses/$package"
    cp -r "$prefix/share/licenses/$package" "$files/licenses/"
done
mkdir -p "$files/licenses/webrtc_vad"
cp "$vad_licence" "$files/licenses/webrtc_vad/LICENSE"
sources=$prefix/share/windows-toolchain/sources.txt
{
    echo "Veltaris' Batch Tool V2.0 ($version) for 64-bit Windows"
    echo
    echo "The program is built with MinGW-w64 and uses these libraries as DLLs"
    echo "beside it, each built from the Debian source package named below; the"
    echo "folders here hold each one's Debian copyright file and licence texts."
    echo "Qt is used under the GNU LGPL version 3 (qt6-base/LGPL-3.0-only.txt,"
    echo "which adds to qt6-base/GPL-3.0-only.txt) as shared libraries: a Qt6*.dll"
    echo "may be replaced by a compatible build of the same Qt version; its source"
    echo "is Debian's qt6-base source package of the version below."
    echo "The WebRTC voice activity detector is compiled into the program"
    echo "(webrtc_vad/LICENSE, BSD-3-Clause)."
    echo
    if [[ -f $sources ]]; then
        echo "Debian source packages:"
        sed 's/^/  /' "$sources"
    fi
} >"$files/licenses/README.txt"
sed -i 's/$/\r/' "$files/licenses/README.txt"

# The uninstaller's list: every file, then every folder deepest first.
list=$stage/uninstall.nsh
# shellcheck disable=SC2016  # $INSTDIR is NSIS's, not the shell's
(
    cd "$files"
    find . -type f | sed 's|^\./||' | LC_ALL=C sort | while read -r path; do
        printf 'Delete "$INSTDIR\\%s"\n' "${path//\//\\}"
    done
    find . -mindepth 1 -type d | sed 's|^\./||' | LC_ALL=C sort -r | while read -r path; do
        printf 'RMDir "$INSTDIR\\%s"\n' "${path//\//\\}"
    done
) >"$list"

[[ -z $manifest ]] || (cd "$files" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) >"$manifest"
size_kb=$(du -sk "$files" | cut -f1)
mkdir -p "$(dirname "$output")"
makensis -V2 -NOCD -DSTAGE="$files" -DUNINSTALL_LIST="$list" -DOUTFILE="$(realpath -m "$output")" \
    -DVERSION="$version" -DSIZE_KB="$size_kb" "$here/installer.nsi" >"$stage/makensis.log" 2>&1 ||
    { cat "$stage/makensis.log" >&2; fail "makensis failed"; }
echo "make-installer: $output ($(du -h "$output" | cut -f1); ${#shipped[@]} files, $((size_kb / 1024)) MB installed)" >&2
