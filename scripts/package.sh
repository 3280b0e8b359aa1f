#!/usr/bin/env bash
# Builds the Debian package of the program (installing missing Debian
# packages first) in build-package/, for the service given in CMAKE_ARGS, as
# scripts/run.sh takes them, e.g.
#   CMAKE_ARGS="-DVOICE_SERVICE_URL=https://api.example.com" scripts/package.sh
# and prints the path of the .deb it made. The package's maintainer is
# DEBFULLNAME <DEBEMAIL> when DEBEMAIL is set (as for Debian's own tools),
# unless CMAKE_ARGS sets BATCHTOOL_PACKAGE_MAINTAINER.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build-package
"$root/scripts/ensure-packages.sh" build package
maintainer=()
if [[ -n "${DEBEMAIL:-}" && "${CMAKE_ARGS:-}" != *BATCHTOOL_PACKAGE_MAINTAINER* ]]; then
    if [[ "$DEBEMAIL" == *"<"* ]]; then
        maintainer=("-DBATCHTOOL_PACKAGE_MAINTAINER=$DEBEMAIL")
    else
        maintainer=("-DBATCHTOOL_PACKAGE_MAINTAINER=${DEBFULLNAME:-$(id -un)} <$DEBEMAIL>")
    fi
fi
# shellcheck disable=SC2086
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DBATCHTOOL_BUILD_TESTS=OFF -DBATCHTOOL_BUILD_BENCH=OFF "${maintainer[@]}" ${CMAKE_ARGS:-} >/dev/null
setting() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
[[ -n "$(setting VOICE_SERVICE_URL)" ]] ||
    echo "Warning: VOICE_SERVICE_URL is not set: the packaged program can reach no service" >&2
[[ "$(setting BATCHTOOL_PACKAGE_MAINTAINER)" != *@*.invalid">" ]] ||
    echo "Warning: the maintainer is a placeholder; set DEBEMAIL or BATCHTOOL_PACKAGE_MAINTAINER" >&2
[[ "$(setting BATCHTOOL_HOMEPAGE_URL)" != *.invalid/* ]] ||
    echo "Warning: the home page is a placeholder; set BATCHTOOL_HOMEPAGE_URL in CMAKE_ARGS" >&2
cmake --build "$build" --parallel "$(nproc)"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/*.deb
