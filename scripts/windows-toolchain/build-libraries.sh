#!/usr/bin/env bash
# Builds the program's libraries for 64-bit Windows into PREFIX from Debian's
# own source packages (apt-get source, through the root's deb-src lines),
# with Debian's MinGW-w64 (posix threads). Runs inside the toolchain's root
# (scripts/windows-toolchain.sh); WORK holds the sources and build trees and
# can be removed afterwards. Writes what it built, from which source package
# version, and how long each step took, into PREFIX/share/windows-toolchain/.
# Usage: build-libraries.sh PREFIX WORK
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
[[ $# -eq 2 ]] || { echo "Usage: $0 PREFIX WORK" >&2; exit 2; }
prefix=$1 work=$2
triple=x86_64-w64-mingw32
jobs=$(nproc)
notes=$prefix/share/windows-toolchain
mkdir -p "$prefix" "$work/src" "$work/build" "$work/logs" "$notes"
# Every library and anything built against them use the same toolchain file.
cp "$here/mingw-w64.cmake" "$prefix/toolchain.cmake"
toolchain=$prefix/toolchain.cmake
# libtool asks Wine (winepath) for Windows paths while it links PortAudio's
# example programs: a Wine prefix of the build's own, gone with it.
export WINEPREFIX=$work/wine WINEDEBUG=-all
: >"$notes/sources.txt"
printf '%-14s %8s %8s\n' step wall-s cpu-s >"$notes/build-times.txt"

# Runs one step with its output in WORK/logs/NAME.log, which is shown in part
# when the step fails, and notes its wall and CPU time (the user and system
# time of the children this shell has waited for).
child_ticks() {
    local stat fields
    stat=$(</proc/$$/stat)
    read -ra fields <<<"${stat##*) }"
    echo $((fields[13] + fields[14]))
}
step() {
    local name=$1; shift
    local log=$work/logs/$name.log start=$SECONDS ticks rc
    ticks=$(child_ticks)
    echo "windows-toolchain: $name" >&2
    # A subshell outside any condition, so that the step's first failing
    # command ends it.
    set +e
    (set -e; "$@") >"$log" 2>&1
    rc=$?
    set -e
    if [[ $rc -ne 0 ]]; then
        echo "windows-toolchain: $name failed; the end of $log:" >&2
        tail -n 40 "$log" | cut -c1-400 >&2
        exit 1
    fi
    printf '%-14s %8d %8d\n' "$name" $((SECONDS - start)) \
        $((($(child_ticks) - ticks) / $(getconf CLK_TCK))) >>"$notes/build-times.txt"
}

# The unpacked folder of source package PKG.
src_dir() {
    local dsc version upstream
    dsc=$(ls "$work/src/${1}_"*.dsc)
    version=$(sed -n 's/^Version: //p' "$dsc")
    upstream=${version#*:}
    upstream=${upstream%-*}
    echo "$work/src/$1-$upstream"
}
# Fetches and unpacks the source packages, notes their versions in
# sources.txt and keeps each package's copyright file for an installer.
fetch_sources() {
    cd "$work/src"
    apt-get update -q
    # As root apt cannot hand the download to its sandbox user; nothing else
    # runs in this root.
    apt-get source -q -o APT::Sandbox::User=root "$@"
    local pkg dir
    for pkg in "$@"; do
        dir=$(src_dir "$pkg")
        [[ -d "$dir" ]] || { echo "no folder $dir" >&2; return 1; }
        printf '%s %s\n' "$pkg" "$(sed -n 's/^Version: //p' "$work/src/${pkg}_"*.dsc)" >>"$notes/sources.txt"
        mkdir -p "$prefix/share/licenses/$pkg"
        cp "$dir/debian/copyright" "$prefix/share/licenses/$pkg/"
    done
}
# Keeps upstream licence files of PKG beside its copyright file.
keep_licences() {
    local pkg=$1 dir file; shift
    dir=$(src_dir "$pkg")
    for file in "$@"; do cp "$dir/$file" "$prefix/share/licenses/$pkg/"; done
}

# A CMake project: configured with the toolchain file, built with Ninja,
# installed into the prefix.
cmake_build() {
    local name=$1 src=$2; shift 2
    local build=$work/build/$name
    cmake -S "$src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=ON "$@"
    cmake --build "$build" --parallel "$jobs"
    cmake --install "$build"
}
# An Autotools project, built outside its source folder. No C++ compiler
# is named unless ARGS name one: libtool would set up C++ linking too, names
# for the import library then taken from the C++ compiler's checks, which a
# C project does not run (PortAudio's import library then overwrote its DLL).
autotools_build() {
    local name=$1 src=$2; shift 2
    local build=$work/build/$name
    mkdir -p "$build"
    (
        cd "$build"
        export PKG_CONFIG=/usr/bin/pkgconf PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig:$prefix/share/pkgconfig
        unset PKG_CONFIG_PATH
        "$src/configure" --host="$triple" --prefix="$prefix" --enable-shared --disable-static \
            CC="$triple-gcc-posix" "$@"
        make -j"$jobs"
        make install
    )
}

# Fails unless HEADER (a generated config.h) sets every NAME to 1.
require_defines() {
    local header=$1; shift
    local name
    for name in "$@"; do
        grep -Eq "^#define $name 1\$" "$header" || { echo "$header: $name is not set" >&2; return 1; }
    done
}

build_ogg() {
    # Its CMake files name the DLL libogg.dll but its import library ogg.dll
    # (the name in its .def file); the Autotools build agrees with itself.
    autotools_build libogg "$(src_dir libogg)"
}
build_vorbis() {
    # Its CMake files hand GNU ld Visual Studio's .def files, which ld
    # rejects; its Autotools build exports the same functions.
    autotools_build libvorbis "$(src_dir libvorbis)" --disable-docs --disable-examples
}
build_flac() {
    # The library only (no C++ wrapper, no programs); Ogg FLAC too.
    cmake_build flac "$(src_dir flac)" -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF \
        -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF -DWITH_OGG=ON
}
build_opus() {
    cmake_build opus "$(src_dir opus)" -DOPUS_BUILD_SHARED_LIBRARY=ON \
        -DOPUS_BUILD_TESTING=OFF -DOPUS_BUILD_PROGRAMS=OFF
}
build_mpg123() {
    # The decoding library only: no output library, no programs.
    cmake_build mpg123 "$(src_dir mpg123)/ports/cmake" -DBUILD_PROGRAMS=OFF -DBUILD_LIBOUT123=OFF
}
build_lame() {
    # libsndfile takes MP3 support only with both the decoder and the encoder.
    # The export list names lame_init_old, which lame 3.100 no longer defines:
    # GNU ld refuses to export a symbol that does not exist.
    sed -i '/^lame_init_old$/d' "$(src_dir lame)/include/libmp3lame.sym"
    autotools_build lame "$(src_dir lame)" --disable-frontend --disable-gtktest
}
build_sndfile() {
    cmake_build libsndfile "$(src_dir libsndfile)" -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF \
        -DBUILD_TESTING=OFF -DBUILD_REGTEST=OFF -DENABLE_CPACK=OFF -DINSTALL_MANPAGES=OFF \
        -DENABLE_EXTERNAL_LIBS=ON -DENABLE_MPEG=ON
    # Its configure quietly drops a codec it cannot find.
    require_defines "$work/build/libsndfile/src/config.h" HAVE_EXTERNAL_XIPH_LIBS HAVE_MPEG
}
build_portaudio() {
    # Debian's PortAudio builds WASAPI only with Visual Studio's headers: the
    # patch takes MinGW-w64's, and the old copies the source carries for
    # MinGW are set aside.
    local src
    src=$(src_dir portaudio19)
    patch -d "$src" -p1 <"$here/portaudio19-wasapi-mingw.patch"
    rm -rf "$src/src/hostapi/wasapi/mingw-include"
    autotools_build portaudio "$src" --with-winapi=wasapi,wmme
    grep -q 'PA_USE_WASAPI=1' "$work/build/portaudio/Makefile"
    grep -q 'PA_USE_WMME=1' "$work/build/portaudio/Makefile"
}
build_curl() {
    # HTTP and HTTPS only, TLS through Windows' Schannel and its trust store,
    # names through Windows' own IDN calls, file names taken as UTF-8.
    cmake_build curl "$(src_dir curl)" -DBUILD_STATIC_LIBS=OFF -DBUILD_CURL_EXE=OFF \
        -DBUILD_TESTING=OFF -DBUILD_EXAMPLES=OFF -DBUILD_LIBCURL_DOCS=OFF -DBUILD_MISC_DOCS=OFF \
        -DENABLE_CURL_MANUAL=OFF -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
        -DENABLE_UNICODE=ON -DUSE_WIN32_IDN=ON -DUSE_LIBIDN2=OFF -DCURL_USE_LIBPSL=OFF \
        -DCURL_USE_LIBSSH2=OFF -DUSE_NGHTTP2=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
        -DCURL_USE_PKGCONFIG=OFF
}
build_icu() {
    # A cross build of ICU takes its data tools from a native build of the
    # same source.
    local src native=$work/build/icu-native
    src=$(src_dir icu)/source
    mkdir -p "$native"
    (cd "$native" && "$src/configure" --disable-tests --disable-samples --disable-extras && make -j"$jobs")
    autotools_build icu "$src" CXX="$triple-g++-posix" --with-cross-build="$native" \
        --disable-tests --disable-samples --disable-extras
}
build_googletest() {
    # Static, as test programs link it.
    cmake_build googletest "$(src_dir googletest)" -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=ON
}
install_json() {
    # Header-only: Debian's package, with its CMake and pkg-config files.
    local version
    version=$(dpkg-query -W -f='${Version}' nlohmann-json3-dev)
    printf '%s %s (binary package nlohmann-json3-dev)\n' nlohmann-json3 "$version" >>"$notes/sources.txt"
    mkdir -p "$prefix/include" "$prefix/share/cmake" "$prefix/share/pkgconfig" \
        "$prefix/share/licenses/nlohmann-json3"
    cp -r /usr/include/nlohmann "$prefix/include/"
    cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
    sed "s|^prefix=.*|prefix=$prefix|" /usr/share/pkgconfig/nlohmann_json.pc >"$prefix/share/pkgconfig/nlohmann_json.pc"
    cp /usr/share/doc/nlohmann-json3-dev/copyright "$prefix/share/licenses/nlohmann-json3/"
}
build_qt() {
    # Core, Gui, Widgets and Test as shared libraries (Qt is kept under the
    # LGPL that way), with Qt's bundled image, font and regular-expression
    # code; what the program does not use is left out. Debian's source has
    # no Wintab, and MinGW no wintab.h, hence no tablet events.
    local build=$work/build/qtbase
    mkdir -p "$build"
    (
        cd "$build"
        "$(src_dir qt6-base)/configure" -prefix "$prefix" -xplatform win32-g++ -qt-host-path /usr \
            -release -shared -nomake tests -nomake examples \
            -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz \
            -no-icu -no-opengl -no-dbus -no-sbom -no-pkg-config \
            -no-feature-sql -no-feature-network -no-feature-xml -no-feature-printsupport \
            -no-feature-concurrent -no-feature-tabletevent \
            -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
            -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
        cmake --build . --parallel "$jobs"
        cmake --install .
    )
}
install_runtime() {
    # MinGW's own DLLs beside the libraries', so one folder serves WINEPATH
    # and an installer.
    local dll path
    # libssp for Opus, whose build links it on MinGW for its stack checks.
    for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll libssp-0.dll; do
        path=$("$triple-g++-posix" -print-file-name="$dll")
        [[ "$path" == /* ]] || { echo "MinGW has no $dll" >&2; return 1; }
        cp "$path" "$prefix/bin/"
    done
    mkdir -p "$prefix/share/licenses/mingw-w64"
    cp /usr/share/doc/gcc-mingw-w64-base/copyright "$prefix/share/licenses/mingw-w64/gcc-copyright"
    cp /usr/share/doc/mingw-w64-common/copyright "$prefix/share/licenses/mingw-w64/mingw-w64-copyright"
}
# Every DLL the prefix holds finds each DLL it imports in the prefix or among
# Windows' own (those Wine provides, and the API sets, api-ms-win-*, which
# Windows' loader maps to them).
check_imports() {
    local -A have=()
    local dll name missing=0
    while IFS= read -r dll; do have[${dll,,}]=1; done < <(
        find "$prefix/bin" /usr/lib/x86_64-linux-gnu/wine/x86_64-windows -maxdepth 1 -iname '*.dll' -printf '%f\n')
    while IFS= read -r dll; do
        while IFS= read -r name; do
            [[ "${name,,}" == api-ms-win-* ]] && continue
            if [[ -z "${have[${name,,}]:-}" ]]; then
                echo "$dll imports $name, found nowhere" >&2
                missing=1
            fi
        done < <("$triple-objdump" -p "$dll" | sed -n 's/^\s*DLL Name: //p')
    done < <(find "$prefix" -iname '*.dll')
    return $missing
}

sources=(libogg libvorbis flac opus mpg123 lame libsndfile portaudio19 curl icu googletest qt6-base)
step sources fetch_sources "${sources[@]}"
keep_licences libogg COPYING
keep_licences libvorbis COPYING
keep_licences flac COPYING.Xiph
keep_licences opus COPYING
keep_licences mpg123 COPYING
keep_licences lame COPYING LICENSE
keep_licences libsndfile COPYING
keep_licences portaudio19 LICENSE.txt
keep_licences curl COPYING
keep_licences icu LICENSE
keep_licences googletest LICENSE
keep_licences qt6-base LICENSES/LGPL-3.0-only.txt LICENSES/GPL-2.0-only.txt LICENSES/GPL-3.0-only.txt
step libogg build_ogg
step libvorbis build_vorbis
step flac build_flac
step opus build_opus
step mpg123 build_mpg123
step lame build_lame
step libsndfile build_sndfile
step portaudio build_portaudio
step curl build_curl
step icu build_icu
step googletest build_googletest
step nlohmann-json install_json
step qtbase build_qt
step runtime install_runtime
step imports check_imports
