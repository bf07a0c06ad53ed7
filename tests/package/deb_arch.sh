#!/bin/sh
# Prints the Debian architecture a build tree packages for, as its CPack configuration names it.
# Usage: deb_arch.sh BUILD_DIR
set -eu
sed -n 's/^set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "\(.*\)")$/\1/p' "$1/CPackConfig.cmake"
