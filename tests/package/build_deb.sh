#!/bin/sh
# Builds the Debian package from a build tree the way `make deb` does, into OUT_DIR, and prints its path.
# Usage: build_deb.sh BUILD_DIR OUT_DIR VERSION
set -eu

build=$1
out=$2
version=$3

if ! cpack -G DEB -B "$out" --config "$build/CPackConfig.cmake" >"$out.log" 2>&1; then
    cat "$out.log" >&2
    echo "FAIL: cpack could not build the package" >&2
    exit 1
fi
deb="$out/wirelamp_${version}_$("$(dirname "$0")/deb_arch.sh" "$build").deb"
if [ ! -f "$deb" ]; then
    echo "FAIL: no $(basename "$deb"); cpack made: $(ls "$out")" >&2
    exit 1
fi
echo "$deb"
