#!/usr/bin/env bash
# Fails, naming the files, when a tracked C++ source or header of this
# checkout differs from what clang-format makes of it with the checked-in
# .clang-format. One clang-format version for every release (19, which Debian
# 12 and 13 both have): versions differ in what they make of the same style.
# Usage: scripts/check-format.sh [--fix]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
format=${CLANG_FORMAT:-clang-format-19}
command -v "$format" >/dev/null || { echo "check-format: $format is missing (scripts/packages/test.txt)" >&2; exit 1; }
cd "$root"
mapfile -t files < <(git ls-files -- '*.cpp' '*.h' '*.c')
if [[ ${1:-} == --fix ]]; then
    "$format" -i "${files[@]}"
    exit 0
fi
bad=()
for f in "${files[@]}"; do
    "$format" --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [[ ${#bad[@]} -gt 0 ]]; then
    echo "check-format: ${#bad[@]} file(s) differ from $format's layout (scripts/check-format.sh --fix):" >&2
    printf '  %s\n' "${bad[@]}" >&2
    exit 1
fi
echo "check-format: ${#files[@]} files as $format lays them out"
