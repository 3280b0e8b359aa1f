#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang 19 (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for SECONDS, one after the other.
# Usage: scripts/fuzz.sh SECONDS [TARGET...]   (default: every target)
# Targets: csv_reader config_file catalogue utf8 normalize_name
# The seed corpus in fuzz/corpus/<target>/ is read, never written; new inputs
# and any crash go to build-fuzz/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:?usage: scripts/fuzz.sh SECONDS [TARGET...]}
shift
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=(csv_reader config_file catalogue utf8 normalize_name)

# clang 14, Debian's default, cannot compile libstdc++ 12's <expected>.
if ! command -v clang++-19 >/dev/null 2>&1 || ! dpkg-query -W libclang-rt-19-dev >/dev/null 2>&1; then
    sudo_cmd=()
    [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get install -y -q -o DPkg::Lock::Timeout=600 --no-install-recommends \
        clang-19 libclang-rt-19-dev >/dev/null
fi

sources_of() {
    case $1 in
        csv_reader) echo src/common/csv_reader.cpp src/common/file_io.cpp src/common/text.cpp ;;
        config_file) echo src/app/settings/config_file.cpp src/common/file_io.cpp src/common/text.cpp ;;
        catalogue) echo src/service/catalogue.cpp src/common/text.cpp ;;
        utf8) echo src/common/text.cpp ;;
        normalize_name) echo src/rename/rename_names.cpp src/common/csv_reader.cpp src/common/file_io.cpp src/common/text.cpp ;;
        *) echo "unknown fuzz target: $1" >&2; return 1 ;;
    esac
}

out=$root/build-fuzz
mkdir -p "$out"
for target in "${targets[@]}"; do
    read -r -a sources <<<"$(sources_of "$target")"
    libs=()
    [[ $target == normalize_name ]] && libs=($(pkg-config --libs icu-uc icu-i18n))
    (cd "$root" && clang++-19 -std=c++23 -O1 -g -fsanitize=fuzzer,address,undefined \
        -fno-sanitize-recover=undefined -I src "fuzz/${target}_fuzz.cpp" "${sources[@]}" \
        "${libs[@]}" -o "$out/${target}_fuzz")
    mkdir -p "$out/corpus/$target" "$out/crashes/$target"
    echo "== $target: ${seconds} s"
    (cd "$out/crashes/$target" && "$out/${target}_fuzz" -max_total_time="$seconds" \
        -max_len=65536 -rss_limit_mb=2048 -print_final_stats=1 \
        "$out/corpus/$target" "$root/fuzz/corpus/$target")
done
