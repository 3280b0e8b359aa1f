#!/usr/bin/env bash
# Fails when a test of the build has no label, has a label outside the set
# that docs/testing.md describes, or is labelled `unit` and also with a
# service it needs: `ctest -L unit` must run with no service at all.
# Usage: tests/labels_test.sh CTEST BUILD_DIR
set -euo pipefail
ctest=${1:?usage: $0 CTEST BUILD_DIR}
cd "${2:?usage: $0 CTEST BUILD_DIR}"
known=(unit window desktop sound keyring packaging windows)
services='^(window|desktop|sound|keyring|packaging|windows)$'
status=0

# The test lines of `ctest -N`, one name each.
names() { "$ctest" -N "$@" | sed -n 's/^ *Test *#[0-9]*: //p'; }

# Tests with no label at all: excluding every test that has one leaves them.
unlabelled=$(names -LE .)
if [[ -n "$unlabelled" ]]; then
    echo "tests without a label:" >&2
    sed 's/^/  /' <<<"$unlabelled" >&2
    status=1
fi

while read -r label; do
    [[ -z "$label" ]] && continue
    if [[ " ${known[*]} " != *" $label "* ]]; then
        echo "unknown label '$label' on:" >&2
        names -L "^${label}\$" | sed 's/^/  /' >&2
        status=1
    fi
done < <("$ctest" --print-labels | sed -n '/^All Labels:/,$p' | sed '1d; s/^ *//')

# More than one -L: a test must match each of them.
both=$(names -L '^unit$' -L "$services")
if [[ -n "$both" ]]; then
    echo "tests labelled unit and with a service they need:" >&2
    sed 's/^/  /' <<<"$both" >&2
    status=1
fi

count=$(names | wc -l)
[[ $count -gt 0 ]] || { echo "no tests found in $PWD" >&2; exit 1; }
[[ $status -eq 0 ]] && echo "all $count tests labelled: $(names -L '^unit$' | wc -l) unit"
exit "$status"
