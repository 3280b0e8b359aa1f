#!/usr/bin/env bash
# The Windows installer under Wine, as a Windows user meets it: makes the
# installer from the built program (packaging/windows/make-installer.sh),
# installs it silently (/S) into a Wine prefix of this run's own, checks the
# install folder against what the installer holds, the uninstaller's registry
# entry and the Start-menu entry (its target and working folder), starts the
# program from that entry until its window shows and its Recordings folder is
# in the working folder, closes it (its config.txt must be in the working
# folder, the install folder as installed), and runs the registered uninstaller
# silently: every installed file, the folder, the entry and the registry key
# must be gone, and config.txt, Recordings and a stored credential left.
# Runs inside the Windows toolchain's root (Wine, Xvfb, makensis); starts its
# own X server.
# Usage: installer_test.sh --program EXE --probe WIN_PROBE_EXE --vad-licence FILE
#            [--title TITLE] [--plugin SUBFOLDER/NAME.dll=FILE]...
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
checkout=$(cd "$here/../.." && pwd)
program="" probe="" vad_licence="" title="Veltaris' Batch Tool V2.0"
plugin_args=()
while [[ $# -gt 0 ]]; do
    case "$1" in
        --program) program=$2; shift 2 ;;
        --probe) probe=$2; shift 2 ;;
        --vad-licence) vad_licence=$2; shift 2 ;;
        --title) title=$2; shift 2 ;;
        --plugin) plugin_args+=(--plugin "$2"); shift 2 ;;
        *) echo "usage: $0 --program EXE --probe EXE --vad-licence FILE [--title T] [--plugin P=F]..." >&2; exit 2 ;;
    esac
done
fail() { echo "FAILED: $*" >&2; exit 1; }
step() { echo "== $* (at ${SECONDS}s)"; }
for tool in wine wineboot wineserver winepath Xvfb makensis; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing: run inside scripts/windows-toolchain.sh"
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/windows-installer-test.XXXXXX")
source "$checkout/scripts/windows-wine.bash"
cleanup() {
    local rc=$?
    wine_session_end
    wait 2>/dev/null || true
    rm -rf "$tmp"
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

step "Making the installer"
installer=$tmp/out/setup.exe
"$checkout/packaging/windows/make-installer.sh" --program "$program" --vad-licence "$vad_licence" \
    --output "$installer" --manifest "$tmp/manifest" "${plugin_args[@]}"
[[ -s $installer ]] || fail "no installer made"
grep -qx 'platforms/qwindows.dll' "$tmp/manifest" || fail "the installer holds no platforms/qwindows.dll"
grep -q '^licenses/qt6-base/LGPL-3.0-only.txt$' "$tmp/manifest" || fail "the installer holds no LGPL text for Qt"
grep -qx 'licenses/webrtc_vad/LICENSE' "$tmp/manifest" || fail "the installer holds no licence of the voice activity detector"

# A home of the run's own (Wine links the prefix's Documents to $HOME's),
# and an X server, a sound server and a Wine prefix of its own. The
# installed program finds its DLLs where the installer put them, not on
# the toolchain's WINEPATH.
export HOME=$tmp/home
mkdir -p "$HOME"
step "Making a Wine prefix"
wine_session_start "$tmp" || fail "the Wine session did not start"
unset WINEPATH

# A limit for a Windows program that hangs rather than fails.
run_wine() { timeout --kill-after=10 300 wine "$@"; }
# A Windows program's output, through a file: the Wine services that its
# start may start with it keep what it was given as output open, and a pipe
# would stay open as long as they run.
wine_output() {
    local rc=0
    run_wine "$@" >"$tmp/output" 2>&1 || rc=$?
    tr -d '\r' <"$tmp/output"
    return $rc
}
# Windows' name of a folder, as the prefix's own cmd.exe expands it, and
# where it is on this side.
expand() { wine_output cmd /c echo "$1"; }
unix_path() {
    winepath -u "$1" >"$tmp/output" 2>/dev/null
    tr -d '\r' <"$tmp/output"
}
probe() { wine_output "$probe" "$@"; }
local_app_data=$(expand '%LOCALAPPDATA%')
app_data=$(expand '%APPDATA%')
[[ $local_app_data == [A-Z]:\\* && $app_data == [A-Z]:\\* ]] ||
    fail "the prefix's folders: LOCALAPPDATA='$local_app_data' APPDATA='$app_data'"
install_dir="$local_app_data\\Programs\\Veltaris Batch Tool"
link="$app_data\\Microsoft\\Windows\\Start Menu\\Programs\\$title.lnk"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\VeltarisBatchTool'

step "Installing silently"
run_wine "$installer" /S >"$tmp/install.log" 2>&1 || fail "the installer exited with $?"
# The installer may leave helpers behind for a moment: the prefix settles.
probe wait-programs-end || fail "the installer left a program running"
install_unix=$(unix_path "$install_dir")
[[ -d $install_unix ]] || fail "nothing installed in $install_dir"
(cd "$install_unix" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) >"$tmp/installed"
{ cat "$tmp/manifest"; echo Uninstall.exe; } | LC_ALL=C sort >"$tmp/expected"
diff -u "$tmp/expected" "$tmp/installed" || fail "the install folder differs from what the installer holds (- expected, + installed)"
echo "$(wc -l <"$tmp/installed") files in $install_dir"

registry_value() {
    wine_output reg query "$key" /v "$1" | sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
}
uninstall_string=$(registry_value UninstallString)
[[ $uninstall_string == "\"$install_dir\\Uninstall.exe\"" ]] ||
    fail "UninstallString is '$uninstall_string'"
[[ $(registry_value DisplayName) == "$title" ]] || fail "the uninstaller's DisplayName is '$(registry_value DisplayName)'"

step "The Start-menu entry"
link_unix=$(unix_path "$link")
[[ -f $link_unix ]] || fail "no Start-menu entry $link"
probe link "$link" >"$tmp/link" || { cat "$tmp/link" >&2; fail "could not read the entry"; }
cat "$tmp/link"
link_field() { sed -n "s/^$1=//p" "$tmp/link"; }
[[ "$(link_field target)" == "$install_dir\\BatchGen.exe" ]] || fail "the entry starts '$(link_field target)'"
working_folder=$(link_field working-folder)
documents=$(expand '%USERPROFILE%')\\Documents
[[ $working_folder == "$documents\\Veltaris Batch Tool" ]] ||
    fail "the entry's working folder is '$working_folder', not a folder of the user's Documents"
working_unix=$(unix_path "$working_folder")
[[ -d $working_unix ]] || fail "the working folder $working_folder was not made"

step "Starting the program from the Start-menu entry"
# start.exe opens the shortcut as Explorer does, in the entry's working folder.
run_wine start /unix "$link_unix" >"$tmp/start.log" 2>&1 || fail "start could not open the entry"
probe wait-window "$title" || fail "the program's window did not show"
# The program makes its Recordings folder in its working folder at start.
for _ in $(seq 600); do [[ -d $working_unix/Recordings ]] && break; sleep 0.1; done
[[ -d $working_unix/Recordings ]] || fail "no Recordings folder in the working folder $working_folder"
probe close "$title" || fail "could not ask the window to close"
probe wait-programs-end || fail "the program did not end when its window was closed"
# At its close it saves the settings, in its working folder; the install
# folder is as installed.
[[ -f $working_unix/config.txt ]] || fail "the program wrote no config.txt in its working folder $working_folder"
(cd "$install_unix" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) >"$tmp/installed-after"
diff -u "$tmp/expected" "$tmp/installed-after" || fail "the program changed its install folder (- installed, + now)"

step "Uninstalling with the registered uninstaller, silently"
# What is the user's: the settings file, a take, and a stored credential.
echo "voice=Test" >"$working_unix/config.txt"
mkdir -p "$working_unix/Recordings/Test"
echo take >"$working_unix/Recordings/Test/take.wav"
probe credential-write "Veltaris Batch Tool/api_key" user-key >/dev/null || fail "could not store a credential"
uninstaller=$(unix_path "${uninstall_string//\"/}")
# NSIS's uninstaller copies itself away and ends at once; the copy does the
# work, and has ended once it is done.
run_wine "$uninstaller" /S >"$tmp/uninstall.log" 2>&1 || fail "the uninstaller exited with $?"
probe wait-programs-end || fail "the uninstaller did not end"
left=""
[[ ! -d $install_unix ]] || left=$(cd "$install_unix" && find . -type f | sed 's|^\./||')
[[ -z $left ]] || fail "the uninstaller left in $install_dir: $left"
[[ ! -e $install_unix ]] || fail "the uninstaller left the folder $install_dir"
[[ ! -e $link_unix ]] || fail "the uninstaller left the Start-menu entry"
wine_output reg query "$key" >/dev/null && fail "the uninstaller left its registry key $key"
[[ $(cat "$working_unix/config.txt" 2>/dev/null) == "voice=Test" ]] || fail "the uninstaller removed or changed config.txt"
[[ -f $working_unix/Recordings/Test/take.wav ]] || fail "the uninstaller removed the Recordings"
[[ $(probe credential-read "Veltaris Batch Tool/api_key") == user-key ]] || fail "the uninstaller removed the stored credential"
echo "installer test passed"
