#!/usr/bin/env bash
# Makes the Debian package from a build tree (already built), checks it with
# lintian and the desktop validators, installs it into this machine with
# apt-get, starts the installed program from its menu entry until its window
# shows, closes it, and removes the package again, checking that every path
# it installed is gone. Runs inside scripts/with-test-services.sh (X server,
# window manager, D-Bus, keyring, sound server), as root.
#
# The machine is left as it was, also when a step fails: the package is only
# installed when nothing else would come with it, and is removed on any exit.
# Exit status 77 (skipped) where dpkg or root is not to be had.
# Usage: tests/packaging/package_test.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
package=veltaris-batch-tool
title="Veltaris' Batch Tool V2.0"

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*" >&2; exit 1; }
step() { echo "== $* (at ${SECONDS}s)"; }

command -v dpkg >/dev/null 2>&1 && command -v apt-get >/dev/null 2>&1 ||
    skip "no dpkg and apt-get here: the package is a Debian package"
[[ $(id -u) -eq 0 ]] || skip "installing a package into the machine needs root"
[[ -n "${DISPLAY:-}" ]] || skip "no X server: run inside scripts/with-test-services.sh"
for tool in cpack lintian desktop-file-validate appstreamcli dpkg-shlibdeps readelf wmctrl xdotool; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing (scripts/packages/package.txt or test.txt lists its package)"
done

# One package test at a time on this machine, whichever checkout runs it. The
# wait ends well inside the test's time limit (cmake/Packaging.cmake), so a
# lock held too long fails here, by name, not as a bare time-out.
lock_wait=600
exec 9>/run/lock/batchtool-package-test.lock
flock -w "$lock_wait" 9 ||
    fail "another package test held /run/lock/batchtool-package-test.lock for ${lock_wait}s"
step "package lock taken"

status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null || true)
[[ -z "$status" || "$status" == "un "* || "$status" == "pn "* ]] ||
    fail "$package is already on this machine (dpkg status '$status'); the test would replace it: remove it with 'apt-get purge $package'"

tmp=$(mktemp -d /tmp/batchtool-package.XXXXXX)
installed=0
program_pid=
cleanup() {
    local rc=$?
    if [[ -n "$program_pid" ]]; then
        kill -- "-$program_pid" 2>/dev/null || true
        wait "$program_pid" 2>/dev/null || true
    fi
    if [[ $installed -eq 1 ]]; then
        echo "Removing $package after a failed step"
        DEBIAN_FRONTEND=noninteractive apt-get purge -y -q -o DPkg::Lock::Timeout=600 "$package" \
            >"$tmp/cleanup.log" 2>&1 || cat "$tmp/cleanup.log" >&2
    fi
    rm -rf "$tmp"
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

step "Making the package from $build"
cpack --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1 ||
    { cat "$tmp/cpack.log"; fail "cpack failed"; }
debs=("$tmp"/out/*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "cpack made no single .deb: ${debs[*]}"
deb=${debs[0]}
echo "$(basename "$deb"): $(du -h "$deb" | cut -f1)"
dpkg-deb --field "$deb" Package Version Section Maintainer Depends Recommends | tee "$tmp/fields"

field() { dpkg-deb --field "$deb" "$1"; }
# The package's name for a relation: without version and alternatives.
has_relation() {
    tr ',|' '\n\n' <<<"$1" | sed -E 's/^ *([^ (]+).*/\1/' | grep -qx -- "$2"
}
[[ $(field Package) == "$package" ]] || fail "package name is '$(field Package)'"
[[ $(field Version) =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "version '$(field Version)' is not the program's"
[[ -n $(field Section) && $(field Maintainer) == *"<"*"@"*">" ]] || fail "no section or no maintainer address"
depends=$(field Depends)
# The binary's own libraries, found by dpkg-shlibdeps.
has_relation "$depends" libqt6widgets6 || fail "Depends lacks the linked Qt Widgets library: $depends"
# The libraries the program calls (sound files, sound, the credential store)
# are linked, so the dynamic linker loads them and dpkg-shlibdeps names their
# packages; the program opens none itself. libcurl is linked by the HTTPS
# plugin alone, which Qt's plugin loader opens at the first request: the
# program's start does not load it, and dpkg-shlibdeps reads it from the
# plugin.
dpkg-deb -x "$deb" "$tmp/tree"
binary=$tmp/tree/usr/bin/BatchGen
needed_by() { readelf --dynamic "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
mapfile -t plugins < <(cd "$tmp/tree" && find . -name 'batchtool_https*' -type f | sed 's|^\.||')
[[ ${#plugins[@]} -eq 1 ]] || fail "the package holds no single HTTPS plugin: ${plugins[*]}"
plugin=${plugins[0]}
[[ $plugin == /usr/lib/*/$package/* ]] ||
    fail "the HTTPS plugin is at $plugin, not in the package's private library folder"
for pair in BatchGen:libsndfile.so.1 BatchGen:libportaudio.so.2 BatchGen:libasound.so.2 \
            BatchGen:libjack.so.0 BatchGen:libsecret-1.so.0 plugin:libcurl.so.4; do
    soname=${pair#*:}
    file=$binary
    [[ ${pair%%:*} == plugin ]] && file=$tmp/tree$plugin
    needed=$(needed_by "$file")
    grep -qx -- "$soname" <<<"$needed" || fail "$file does not link $soname: $(tr '\n' ' ' <<<"$needed")"
    owner=$(dpkg-query --search "*/$soname" 2>/dev/null | head -n1 | sed -E 's/^([^:, ]+).*/\1/')
    [[ -n "$owner" ]] || fail "no installed package holds $soname"
    has_relation "$depends" "$owner" || fail "Depends lacks $owner, which holds $soname: $depends"
done
if needed_by "$binary" | grep -q '^libcurl'; then
    fail "BatchGen links libcurl itself, which its HTTPS plugin alone should load"
fi
dynamic_symbols=$(readelf --dyn-syms --wide "$binary")
if grep -qE ' UND +dl(open|sym)(@|$)' <<<"$dynamic_symbols"; then
    fail "BatchGen opens libraries at run time (dlopen/dlsym), which dpkg-shlibdeps cannot see"
fi
recommends=$(field Recommends)
has_relation "$recommends" gnome-keyring || fail "Recommends lacks a Secret Service: $recommends"
has_relation "$recommends" libasound2-plugins || fail "Recommends lacks the ALSA sound-server plugins: $recommends"

step "lintian"
# Warnings fail the test as errors do; those the package keeps on purpose are
# overridden in packaging/lintian-overrides, each with its reason.
lintian --fail-on error,warning --display-level '>=warning' --show-overrides "$deb" >"$tmp/lintian.log" 2>&1 ||
    { cat "$tmp/lintian.log"; fail "lintian reported errors or warnings"; }
cat "$tmp/lintian.log"

step "Desktop entry and AppStream description"
metainfo=("$tmp"/tree/usr/share/metainfo/*.metainfo.xml)
[[ ${#metainfo[@]} -eq 1 && -f ${metainfo[0]} ]] || fail "no single metainfo file: ${metainfo[*]}"
# The desktop entry is named after the component's id, which the desktop
# portal takes as the program's application id.
app_id=$(basename "${metainfo[0]}" .metainfo.xml)
desktop_entry=/usr/share/applications/$app_id.desktop
desktop-file-validate "$tmp/tree$desktop_entry" ||
    fail "desktop-file-validate rejected the desktop entry $desktop_entry"
appstreamcli validate --no-net "${metainfo[0]}" || fail "appstreamcli rejected ${metainfo[0]}"
# As a package built with BATCHTOOL_SCREENSHOT_URL describes it.
cmake -DSCREENSHOT_URL=https://example.org/window.png -DOUTPUT="$tmp/with-screenshot.metainfo.xml" \
      -DHOMEPAGE_URL="$(field Homepage)" -DAPP_ID="$app_id" -DVERSION="$(field Version)" \
      -P "$root/cmake/Metainfo.cmake"
grep -q '<image>https://example.org/window.png</image>' "$tmp/with-screenshot.metainfo.xml" ||
    fail "the screenshot is missing from the description rendered with its address"
appstreamcli validate --no-net "$tmp/with-screenshot.metainfo.xml" ||
    fail "appstreamcli rejected the description with a screenshot"
[[ -n "$(field Homepage)" ]] && grep -qF "<url type=\"homepage\">$(field Homepage)</url>" "${metainfo[0]}" ||
    fail "the description's home page is not the package's ($(field Homepage))"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "${metainfo[0]}" ||
    fail "the description does not launch $app_id.desktop"
icon=$(sed -n 's/^Icon=//p' "$tmp/tree$desktop_entry")
[[ -f "$tmp/tree/usr/share/icons/hicolor/scalable/apps/$icon.svg" ]] ||
    fail "the desktop entry's icon '$icon' is not in the hicolor theme"

step "Installing with apt-get"
# Nothing but the package may come with it, or removing it would not leave
# the machine as it was: its dependencies are in scripts/packages/build.txt.
export DEBIAN_FRONTEND=noninteractive
apt_options=(-q -o DPkg::Lock::Timeout=600)
apt-get install -s "${apt_options[@]}" "$deb" >"$tmp/simulated.log" 2>&1 ||
    { cat "$tmp/simulated.log"; fail "apt-get cannot install the package"; }
others=$(sed -n 's/^Inst \([^ ]*\).*/\1/p' "$tmp/simulated.log" | grep -vx "$package" || true)
[[ -z "$others" ]] || fail "installing would also install: $others (add them to scripts/packages/build.txt)"
installed=1
apt-get install -y "${apt_options[@]}" "$deb" >"$tmp/install.log" 2>&1 ||
    { cat "$tmp/install.log"; fail "apt-get install failed"; }
dpkg -L "$package" >"$tmp/paths"
for path in /usr/bin/BatchGen "$plugin" "$desktop_entry" \
            "/usr/share/icons/hicolor/scalable/apps/$icon.svg" "/usr/share/metainfo/$app_id.metainfo.xml" \
            "/usr/share/doc/$package/copyright" /usr/share/man/man1/BatchGen.1.gz; do
    grep -qx -- "$path" "$tmp/paths" || fail "$path is not in the installed package"
    [[ -e "$path" ]] || fail "$path is listed but not on disk"
done
# The installed HTTPS plugin loads from where the installed program looks.
probe=$build/tests/service/https_plugin_probe
[[ -x "$probe" ]] || fail "$probe is not built"
"$probe" /usr/bin || fail "the installed program's HTTPS plugin ($plugin) does not load from where it looks"

step "Starting the installed program from its menu entry"
exec_line=$(sed -n 's/^Exec=//p' "$desktop_entry")
[[ "$exec_line" =~ ^[A-Za-z0-9_.-]+$ ]] || fail "unexpected Exec line '$exec_line'"
work=$tmp/work
mkdir "$work"
# As the menu starts it: the entry's command looked up in the system's PATH,
# in the folder it is started from. In a process group of its own, so that a
# failed step ends it with whatever it started.
(cd "$work" && exec setsid env PATH=/usr/local/bin:/usr/bin:/bin "$exec_line" >"$tmp/program.log" 2>&1) &
program_pid=$!
window=
for _ in $(seq 1 600); do
    window=$(xdotool search --onlyvisible --pid "$program_pid" --name "^$title\$" 2>/dev/null | head -n1 || true)
    [[ -n "$window" ]] && break
    kill -0 "$program_pid" 2>/dev/null || { cat "$tmp/program.log"; fail "the program ended before its window showed"; }
    sleep 0.2
done
[[ -n "$window" ]] || { cat "$tmp/program.log"; fail "no window titled \"$title\" within 120 s"; }
[[ $(readlink "/proc/$program_pid/exe") == /usr/bin/BatchGen ]] ||
    fail "the window belongs to $(readlink "/proc/$program_pid/exe"), not the installed program"
[[ -d "$work/Recordings" ]] || fail "no Recordings folder in the working folder once the window showed"
# Closed through the window manager, as a person closes it: the program
# writes its settings then. The request goes to this window only (other
# tests may have windows on the same display at the same time).
wmctrl -i -c "$window"
closed=0
for _ in $(seq 1 300); do
    kill -0 "$program_pid" 2>/dev/null || { closed=1; break; }
    sleep 0.1
done
[[ $closed -eq 1 ]] || { cat "$tmp/program.log"; fail "the program did not end within 30 s of closing its window"; }
program_status=0
wait "$program_pid" || program_status=$?
program_pid=
[[ $program_status -eq 0 ]] || { cat "$tmp/program.log"; fail "the program ended with status $program_status"; }
[[ -f "$work/config.txt" ]] || fail "no config.txt in the working folder after closing"
echo "Window shown; config.txt and Recordings written in the working folder"

step "Removing with apt-get"
apt-get remove -y "${apt_options[@]}" "$package" >"$tmp/remove.log" 2>&1 ||
    { cat "$tmp/remove.log"; fail "apt-get remove failed"; }
status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null || true)
[[ -z "$status" || "$status" == "un "* || "$status" == "pn "* ]] ||
    fail "after removal dpkg still keeps $package as '$status' (configuration files left?)"
left=()
while IFS= read -r path; do
    [[ -z "$path" || "$path" == "/." ]] && continue
    if [[ -d "$path" && ! -L "$path" ]]; then
        # A folder stays when another package owns it or something else is in it.
        dpkg-query --search "$path" >/dev/null 2>&1 && continue
        [[ -n $(ls -A "$path") ]] && continue
        left+=("$path/")
    elif [[ -e "$path" || -L "$path" ]]; then
        left+=("$path")
    fi
done <"$tmp/paths"
[[ ${#left[@]} -eq 0 ]] || fail "left after removal: ${left[*]}"
# Until here a failed check purges what the removal left.
installed=0
echo "All $(grep -c . "$tmp/paths") paths of the package are gone or belong to others"
echo "Done in ${SECONDS}s"
