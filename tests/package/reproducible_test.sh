#!/bin/bash
# The same commit packs to the same bytes: two clones in different directories, each cloned and
# built with `make deb` under its own umask, at different times. On a difference, diffoscope
# says what differs, down to the ELF sections.
# Usage: reproducible_test.sh SOURCE_DIR
# Exits 77 (skipped) outside a git checkout: it packs the last commit, as a user's clone would; and
# when that commit has passed before with this toolchain, by a record under $WIRELAMP_CACHE.
set -euo pipefail

source=${1:?usage: $0 SOURCE_DIR}
git -C "$source" rev-parse --verify -q HEAD >/dev/null || { echo "SKIP: $source is not a git checkout"; exit 77; }

# A pass is recorded, and a later run with the same record skips. That is sound because the two
# builds see nothing but the commit (they are clones of it) and the toolchain: their bytes are a
# function of the commit, of every package on this host (the compiler and binutils, cmake, debhelper,
# dpkg-shlibdeps and the symbols files it reads, strip-nondeterminism and perl, gzip, Boost's and
# libpsl's headers: all of them, as a list of the few would have to follow the build), of the
# variables the build reads, and of this script; the record's name is made of all of them. Run
# again on the same inputs, the test would only draw the same two builds once more, which might
# catch a difference that comes and goes, but no single run ever promised that. A checkout with
# uncommitted changes is never skipped nor recorded, whatever they are.
records=${WIRELAMP_CACHE:-/var/cache/wirelamp-tests}/reproducible
commit=$(git -C "$source" rev-parse HEAD)
inputs() {
    echo "$commit"
    sha256sum <"$0"
    dpkg --print-architecture
    dpkg-query -W -f='${binary:Package} ${Version}\n' | LC_ALL=C sort
    env | grep -E '^(CC|CXX|CFLAGS|CXXFLAGS|CPPFLAGS|LDFLAGS|SOURCE_DATE_EPOCH|DEB_[A-Z_]+|TZ|LANG|LC_[A-Z]+)=' | LC_ALL=C sort || true
}
record() { echo "$records/$commit-$(inputs | sha256sum | cut -c1-16)"; }
uncommitted=$(git -C "$source" status --porcelain | head -n 3 | paste -sd ' ')
if [[ -n $uncommitted ]]; then
    echo "# not skipped, nor recorded: $source has uncommitted changes ($uncommitted)"
elif [[ -f $(record) ]]; then
    echo "SKIP: $(<"$(record)") ($(record))"
    exit 77
fi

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
if [[ -z $uncommitted ]]; then
    # Named after the builds, as `make deb` may have installed what the toolchain lacked.
    if mkdir -p "$records" 2>/dev/null &&
        echo "commit ${commit:0:12} packed to the same bytes twice with this toolchain, $(date -u '+%F %R UTC'): sha256 $(sha256sum <"$first" | cut -c1-16)" >"$(record)"; then
        # The newest twenty are enough.
        find "$records" -type f -printf '%T@ %p\n' | sort -rn | tail -n +21 | cut -d' ' -f2- | xargs -r rm -f
    else
        echo "# no record kept: $records is not writable here"
    fi
fi
