#!/bin/sh
# Builds a build tree's Debian package from the sources as `make deb` does (scripts/build-deb, for the
# tree's architecture), once, into the tree's package/, for every test that checks or installs it;
# and tells those tests where it is.
# Usage: build_deb.sh pack BUILD_DIR VERSION      builds it; prints its path
#        build_deb.sh path BUILD_DIR VERSION      prints its path; fails when there is none, or when
#                                                 a source has changed since it was built
#        build_deb.sh current BUILD_DIR VERSION   builds it unless `path` finds it; prints its path
set -eu

mode=$1
build=$(cd "$2" && pwd)
version=$3
sources=$(cd "$(dirname "$0")/../.." && pwd)
out=$build/package
arch=$("$(dirname "$0")/deb_arch.sh" "$build")
deb=$out/wirelamp_${version}_$arch.deb

pack() {
    rm -rf "$out"
    "$sources/scripts/build-deb" "$arch" "$out" >/dev/null || { echo "FAIL: dpkg-buildpackage could not build the package" >&2; exit 1; }
    [ -f "$deb" ] || { echo "FAIL: no $(basename "$deb"); the build made: $(ls "$out")" >&2; exit 1; }
}

# changed: the first few sources (this script among them) the package is older than; none when it is current.
changed() {
    # shellcheck disable=SC2016 # the inner script's own variables
    (cd "$sources" && scripts/copy-sources --list |
        xargs -0 -r sh -c 'deb=$1; shift; find "$@" -prune -newer "$deb"' sh "$deb") |
        sed -n 1,3p | paste -sd ' '
}

case $mode in
pack) pack ;;
path | current)
    if [ ! -f "$deb" ]; then
        why="there is none"
    else
        why=$(changed)
        [ -z "$why" ] || why="it is older than $why"
    fi
    if [ -n "$why" ]; then
        if [ "$mode" = path ]; then
            echo "FAIL: no current package in $build/package ($why): ctest -R package_build there builds it" >&2
            exit 1
        fi
        echo "building $(basename "$deb") anew: $why" >&2
        pack
    fi
    ;;
*)
    echo "usage: $0 pack|path|current BUILD_DIR VERSION" >&2
    exit 2
    ;;
esac
echo "$deb"
