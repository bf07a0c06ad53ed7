#!/bin/sh
# Prints the Debian architecture a build tree is for, as its CMake cache names it.
# Usage: deb_arch.sh BUILD_DIR
set -eu
sed -n 's/^WIRELAMP_DEB_ARCH:STRING=//p' "$1/CMakeCache.txt"
