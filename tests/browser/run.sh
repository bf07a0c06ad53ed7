#!/bin/sh
# Runs the browser test in a network namespace of its own, where the service may take port 80.
#
# Usage: run.sh TEST_FILE...   (WIRELAMP_BINARY, FAKE_WG_BINARY and WIRELAMP_ARTIFACTS in the environment)
# Exits 77 (skipped) without root or namespaces.
set -eu

here=$(cd "$(dirname "$0")" && pwd)

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

[ "$(id -u)" = 0 ] || skip "needs root for a network namespace of its own"
command -v unshare >/dev/null || skip "unshare is missing"
unshare --net true 2>/dev/null || skip "cannot create a network namespace here"
command -v node >/dev/null || fail "node is missing: scripts/install-deps real installs it"
[ -x /usr/bin/chromium ] || fail "/usr/bin/chromium is missing: scripts/install-deps real installs it"
[ -d "$here/node_modules/playwright-core" ] || fail "playwright-core is missing: scripts/install-deps real installs it"

# The test refuses to start the service without this: outside a namespace it would take the host's port 80.
export WIRELAMP_PRIVATE_NETWORK=1
exec unshare --net -- sh -c 'ip link set lo up && exec node --test "$@"' sh "$@"
