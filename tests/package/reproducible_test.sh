#!/bin/bash
# The same commit packs to the same bytes: two clones in different directories, each cloned and
# built with `make deb` under its own umask, at different times. On a difference, diffoscope
# says what differs, down to the ELF sections.
# Usage: reproducible_test.sh SOURCE_DIR
# Exits 77 (skipped) outside a git checkout: it packs the last commit, as a user's clone would.
set -euo pipefail

source=${1:?usage: $0 SOURCE_DIR}
git -C "$source" rev-parse --verify -q HEAD >/dev/null || { echo "SKIP: $source is not a git checkout"; exit 77; }
work=$(mktemp -d /tmp/wirelamp-reproducible-XXXXXX)
trap 'rm -rf "$work"' EXIT

# pack DIRECTORY UMASK: clones the source there and runs `make deb` in it; prints the package's path.
pack() {
    (
        umask "$2"
        git clone --quiet --no-hardlinks "$source" "$1"
        # A make that runs this test hands its own settings down; a user's clone has none.
        env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -C "$1" deb >"$1.log" 2>&1
    ) || { cat "$1.log" >&2; echo "not ok - make deb in $1 failed" >&2; exit 1; }
    ls "$1"/build/wirelamp_*.deb
}

first=$(pack "$work/a" 022)
# A clock-read time stamp would differ by now; a path, by its length.
sleep 1
second=$(pack "$work/second-checkout" 002)
sha256sum "$first" "$second" | sed "s|$work/||"
if ! cmp -s "$first" "$second"; then
    diffoscope --text - "$first" "$second" || true
    echo "not ok - the two packages differ" >&2
    exit 1
fi
echo "ok - the same bytes from both checkouts"
