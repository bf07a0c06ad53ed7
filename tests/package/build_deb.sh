#!/bin/sh
# Packs a build tree's Debian package the way `make deb` does, once, into the tree's package/, for
# every test that checks or installs it; and tells those tests where it is.
# Usage: build_deb.sh pack BUILD_DIR VERSION      packs it; prints its path
#        build_deb.sh path BUILD_DIR VERSION      prints its path; fails when there is none, or when
#                                                 the tree has changed since it was packed
#        build_deb.sh current BUILD_DIR VERSION   packs it unless `path` finds it; prints its path
set -eu

mode=$1
build=$(cd "$2" && pwd)
version=$3
out=$build/package
deb=$out/wirelamp_${version}_$("$(dirname "$0")/deb_arch.sh" "$build").deb

pack() {
    rm -rf "$out"
    mkdir "$out"
    if ! cpack -G DEB -B "$out" --config "$build/CPackConfig.cmake" >"$out/cpack.log" 2>&1; then
        cat "$out/cpack.log" >&2
        echo "FAIL: cpack could not build the package" >&2
        exit 1
    fi
    if [ ! -f "$deb" ]; then
        echo "FAIL: no $(basename "$deb"); cpack made: $(ls "$out")" >&2
        exit 1
    fi
}

# changed: what the package is older than, of what it is packed from: the files the tree installs
# (cmake --install keeps their times), the tree's CPack and install settings, the files CPack reads
# beside them (the maintainer scripts, the step after packing) and this script. None is printed
# when the package is current.
changed() {
    staged=$(mktemp -d)
    if ! DESTDIR=$staged cmake --install "$build" >/dev/null 2>&1; then
        rm -rf "$staged"
        echo "what the tree installs (cmake --install fails)"
        return
    fi
    {
        find "$staged" -type f
        printf '%s\n' "$build/CPackConfig.cmake" "$build/CPackEnvironment.cmake" "$build/cmake_install.cmake" "$0"
        sed -n 's/^set(CPACK_\(DEBIAN_PACKAGE_CONTROL_EXTRA\|POST_BUILD_SCRIPTS\) "\(.*\)")$/\2/p' \
            "$build/CPackConfig.cmake" | tr ';' '\n'
    } | while IFS= read -r input; do
        find "$input" -prune -newer "$deb" | sed "s|^$staged|the tree's |"
    done
    rm -rf "$staged"
}

case $mode in
pack) pack ;;
path | current)
    if [ ! -f "$deb" ]; then
        why="there is none"
    else
        why=$(changed | sed -n 1,3p | paste -sd ' ')
        [ -z "$why" ] || why="it is older than $why"
    fi
    if [ -n "$why" ]; then
        if [ "$mode" = path ]; then
            echo "FAIL: no current package in $build/package ($why): ctest -R package_build there packs it" >&2
            exit 1
        fi
        echo "packing $(basename "$deb") anew: $why" >&2
        pack
    fi
    ;;
*)
    echo "usage: $0 pack|path|current BUILD_DIR VERSION" >&2
    exit 2
    ;;
esac
echo "$deb"
