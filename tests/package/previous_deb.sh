#!/bin/sh
# The package an owner installed before the package was built by debhelper: built with `make deb` as
# it was then, from the last commit before debian/ took over from CPack, for this machine; once per
# commit, kept under $WIRELAMP_CACHE. Prints its path.
# Usage: previous_deb.sh
set -eu

sources=$(cd "$(dirname "$0")/../.." && pwd)
cache=${WIRELAMP_CACHE:-/var/cache/wirelamp-tests}/previous-package
fail() { echo "FAIL: $*" >&2; exit 1; }

replaced=$(git -C "$sources" rev-list -1 HEAD -- packaging/CPack.cmake 2>/dev/null) ||
    fail "$sources is not a git checkout with its history: the previous package is built from it"
[ -n "$replaced" ] || fail "no commit in this history took packaging/CPack.cmake away"
commit=$(git -C "$sources" rev-parse "$replaced^")
arch=$(dpkg --print-architecture)
deb=$cache/${commit}_$arch.deb
if [ ! -f "$deb" ]; then
    mkdir -p "$cache"
    work=$(mktemp -d "$cache/building-XXXXXX")
    trap 'rm -rf "$work"' EXIT
    git -C "$sources" archive "$commit" | tar -x -C "$work"
    # A make that runs this test hands its own settings down; an owner's build had none.
    env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -C "$work" deb >"$work/make.log" 2>&1 ||
        { tail -n 40 "$work/make.log" >&2; fail "make deb at ${commit%"${commit#????????????}"}"; }
    mv "$work"/build/wirelamp_*_"$arch".deb "$deb"
fi
echo "$deb"
