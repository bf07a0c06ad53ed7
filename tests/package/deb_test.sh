#!/bin/sh
# Checks what a build tree's Debian package (package_build packs it) would put on a host.
# Usage: deb_test.sh BUILD_DIR VERSION
set -eu

build=$1
version=$2
export LC_ALL=C
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

deb=$("$(dirname "$0")/build_deb.sh" path "$build" "$version")
arch=$("$(dirname "$0")/deb_arch.sh" "$build")
echo "package: $(basename "$deb"), $(wc -c <"$deb") bytes"

# Files and modes: exactly these, owned by root, and every directory 0755.
dpkg-deb -c "$deb" >"$work/contents"
awk '$1 !~ /^d/ { print $1, $2, $6 }' "$work/contents" | sort >"$work/files"
# The unit's directory is the building system's: /lib on Debian 12, /usr/lib on later releases.
unitdir=$(sed -n 's/^WIRELAMP_SYSTEMD_UNIT_DIR:PATH=//p' "$build/CMakeCache.txt")
sed "s|UNIT$|$unitdir/wirelamp.service|" <<'EOF' | sort >"$work/files.expected"
-rwxr-xr-x root/root ./usr/sbin/wirelamp
-rwxr-xr-x root/root ./usr/sbin/wirelamp-try
-rw-r--r-- root/root ./usr/share/man/man8/wirelamp-try.8.gz
-rw-r--r-- root/root .UNIT
-rw-r--r-- root/root ./usr/share/man/man8/wirelamp.8.gz
-rw-r--r-- root/root ./usr/share/doc/wirelamp/copyright
-rw-r--r-- root/root ./usr/share/doc/wirelamp/changelog.gz
EOF
diff -u "$work/files.expected" "$work/files" >&2 || fail "package files differ (expected first)"
awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root") { print }' "$work/contents" >"$work/bad-dirs"
[ ! -s "$work/bad-dirs" ] || fail "directories not root-owned 0755: $(cat "$work/bad-dirs")"

dpkg-deb -x "$deb" "$work/root"
dpkg-deb -e "$deb" "$work/control"
file "$work/root/usr/sbin/wirelamp" | grep -q ', stripped' || fail "the packaged binary still carries its symbols"
# The binary is for the package's architecture: ELF class, machine and loader, and for armhf the
# hard-float ABI (armel's soft-float binaries have the same class and machine).
header=$(readelf --file-header --program-headers "$work/root/usr/sbin/wirelamp")
known=
# architecture | class | machine | loader | a flag it must have
while IFS='|' read -r name class machine loader flag; do
    [ "$name" = "$arch" ] || continue
    known=yes
    echo "$header" | grep -q "^ *Class: *$class$" || fail "ELF class is not $class: $header"
    echo "$header" | grep -q "^ *Machine: *$machine$" || fail "ELF machine is not $machine: $header"
    echo "$header" | grep -qF "[Requesting program interpreter: $loader]" || fail "loader is not $loader: $header"
    [ -z "$flag" ] || echo "$header" | grep -q "^ *Flags: .*$flag" || fail "ELF flags lack '$flag': $header"
done <<'EOF'
amd64|ELF64|Advanced Micro Devices X86-64|/lib64/ld-linux-x86-64.so.2|
arm64|ELF64|AArch64|/lib/ld-linux-aarch64.so.1|
armhf|ELF32|ARM|/lib/ld-linux-armhf.so.3|hard-float ABI
EOF
[ -n "$known" ] || fail "no ELF header known for $arch"
echo "binary: $(echo "$header" | sed -n 's/^ *\(Class\|Machine\|Flags\): *//p' | paste -sd ' ')"
# Debian's hardening: every check passes ("unknown" for stack-clash only means no frame is large
# enough to need a probe), but control-flow marking, which no Debian 12 binary can carry: glibc's
# start-up files lack it, so the linker drops it although our own code is built for it.
hardening-check --nocfprotection "$work/root/usr/sbin/wirelamp" >"$work/hardening" 2>&1 ||
    fail "hardening-check: $(cat "$work/hardening")"
# What a Debian user's first look at the package shows; lintian refuses root without --allow-root.
lintian --allow-root --fail-on error,warning "$deb" >"$work/lintian" 2>&1 || fail "lintian: $(cat "$work/lintian")"
[ ! -s "$work/lintian" ] || fail "lintian: $(cat "$work/lintian")"
# And a Debian maintainer's of the source package, the same sources made into one (once, natively).
if [ "$arch" = "$(dpkg --print-architecture)" ]; then
    "$(dirname "$0")/../../scripts/copy-sources" "$work/source/wirelamp"
    (cd "$work/source" && dpkg-source --build wirelamp) >"$work/dpkg-source" 2>&1 ||
        fail "dpkg-source --build: $(cat "$work/dpkg-source")"
    lintian --allow-root --fail-on error,warning "$work/source/wirelamp_$version.dsc" >"$work/lintian" 2>&1 ||
        fail "lintian on the source: $(cat "$work/lintian")"
    [ ! -s "$work/lintian" ] || fail "lintian on the source: $(cat "$work/lintian")"
fi

# Control fields; the library dependencies come from dpkg-shlibdeps, so their presence shows it ran.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = wirelamp ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)', not $arch"
[ -n "$(field Description)" ] || fail "no Description"
depends=$(field Depends)
for needed in wireguard-tools iproute2 libc6 libstdc++6; do
    echo "$depends" | tr ',' '\n' | awk -v p="$needed" '$1 == p { found = 1 } END { exit !found }' ||
        fail "Depends lacks $needed: $depends"
done
# Either name of libpsl, and no other: Debian 13's armhf has libpsl5t64 alone.
[ "$(echo "$depends" | tr ',' '\n' | grep -c libpsl)" = 1 ] &&
    echo "$depends" | grep -q 'libpsl5 (>= 0.16.0) | libpsl5t64 (>= 0.16.0)' ||
    fail "Depends names libpsl otherwise: $depends"
# wg-quick's helpers for DNS and full tunnels, a resolvconf that honours exclusive mode first.
[ "$(field Recommends)" = "openresolv | systemd-resolved, nftables | iptables (>= 1.8), iptables, procps, default-dbus-system-bus | dbus-system-bus" ] ||
    fail "Recommends is '$(field Recommends)'"

# Maintainer scripts, debhelper's for the unit with our prerm: these and no preinst (which would stop
# the service for an upgrade), each executable, as dpkg runs no other. They must register the unit
# without ever enabling or starting it, keep an admin's enablement over an upgrade, move a running
# service onto the new binary (try-restart, which leaves a stopped one stopped), stop it on removal
# and forget it on purge.
find "$work/control" -mindepth 1 -printf "%f\n" | sort | paste -sd " " >"$work/control-files"
[ "$(cat "$work/control-files")" = "control md5sums postinst postrm prerm" ] ||
    fail "the control archive holds $(cat "$work/control-files")"
for script in postinst prerm postrm; do
    [ -x "$work/control/$script" ] || fail "$script missing or not executable"
done
mkdir "$work/stubs"
for tool in systemctl deb-systemd-helper deb-systemd-invoke; do
    # shellcheck disable=SC2016 # $* and $CALLS belong to the stub, not to this script
    printf '#!/bin/sh\necho "%s $*" >>"$CALLS"\n' "$tool" >"$work/stubs/$tool"
    chmod +x "$work/stubs/$tool"
done
# deb-systemd-helper's answers: whether it has the unit's state (an earlier install), and whether the
# admin had enabled it.
# shellcheck disable=SC2016 # the stub's own variables
printf '%s\n' 'case "$*" in' \
    '"debian-installed "*) [ "$KNOWN" = yes ] ;;' '"--quiet was-enabled "*) [ "$ENABLED" = yes ] ;;' 'esac' \
    >>"$work/stubs/deb-systemd-helper"
# A private /run decides whether the scripts believe systemd is running, whatever the host runs.
if ! unshare -m sh -c 'mount -t tmpfs tmpfs /run' 2>/dev/null; then
    echo "SKIP maintainer scripts: cannot mount a private /run here (unshare -m needs CAP_SYS_ADMIN)"
else
    helper="deb-systemd-helper debian-installed wirelamp.service"
    keep="deb-systemd-helper unmask wirelamp.service;deb-systemd-helper --quiet was-enabled wirelamp.service"
    state="deb-systemd-helper update-state wirelamp.service"
    reload="systemctl --system daemon-reload"
    # script | arguments | systemd running | state known | enabled | calls made, in order, ';'-separated
    while IFS='|' read -r script arguments booted known enabled expected; do
        expected=$(echo "$expected" | sed -e "s/HELPER/$helper/; s/KEEP/$keep/; s/STATE/$state/; s/RELOAD/$reload/")
        calls="$work/calls"
        : >"$calls"
        # shellcheck disable=SC2016,SC2086 # the inner script is single-quoted on purpose; arguments split into words
        if ! CALLS="$calls" KNOWN="$known" ENABLED="$enabled" PATH="$work/stubs:$PATH" unshare -m sh -c '
            mount -t tmpfs tmpfs /run
            [ "$1" = yes ] && mkdir -p /run/systemd/system
            shift
            exec "$@"' sh "$booted" "$work/control/$script" $arguments; then
            fail "$script $arguments (systemd running: $booted) exited non-zero"
        fi
        actual=$(paste -sd ';' "$calls")
        [ "$actual" = "$expected" ] ||
            fail "$script $arguments (systemd running: $booted, known: $known, enabled: $enabled): called '$actual', expected '$expected'"
    done <<'EOF'
postinst|configure|yes|no|no|HELPER;STATE;RELOAD
postinst|configure|no|no|no|HELPER;STATE
postinst|configure 0.1.0|yes|yes|no|HELPER;KEEP;STATE;RELOAD;deb-systemd-invoke try-restart wirelamp.service
postinst|configure 0.1.0|yes|yes|yes|HELPER;KEEP;deb-systemd-helper enable wirelamp.service;STATE;RELOAD;deb-systemd-invoke try-restart wirelamp.service
prerm|remove|yes|yes|yes|deb-systemd-invoke stop wirelamp.service
prerm|remove|no|yes|yes|
prerm|upgrade 0.3.0|yes|yes|yes|
postrm|remove|yes|yes|yes|RELOAD
postrm|purge|yes|yes|yes|deb-systemd-helper purge wirelamp.service
postrm|upgrade 0.3.0|yes|yes|yes|
EOF
fi

# The unit: it must start what the package installs, and pass systemd's own checks.
unit="$work/root$unitdir/wirelamp.service"
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
[ -x "$work/root$exec_start" ] || fail "ExecStart=$exec_start is not an executable in the package"
# verify looks for the binary and the man page on this host; point it at the package's instead.
mkdir "$work/verify"
sed "s|^ExecStart=|ExecStart=$work/root|" "$unit" >"$work/verify/wirelamp.service"
if ! MANPATH="$work/root/usr/share/man" systemd-analyze verify "$work/verify/wirelamp.service" >"$work/verify.log" 2>&1 ||
    [ -s "$work/verify.log" ]; then
    fail "systemd-analyze verify: $(cat "$work/verify.log")"
fi

# Native system calls only; armhf's also 32-bit ARM's, for a 64-bit ARM system running it through
# multiarch (which an analysis on any other CPU counts as a foreign ABI).
case "$arch" in armhf) architectures="native arm" ;; *) architectures=native ;; esac
[ "$(sed -n 's/^SystemCallArchitectures=//p' "$unit")" = "$architectures" ] ||
    fail "the unit's SystemCallArchitectures= is not '$architectures'"

# --threshold counts in tenths: 35 is an exposure of 3.5.
systemd-analyze security --offline=true --threshold=35 "$unit" >"$work/security" 2>&1 || fail "exposure above 3.5"
exposure=$(sed -n 's/.*Overall exposure level for wirelamp.service: //p' "$work/security")
echo "exposure: ${exposure:-none reported}"
[ -n "$exposure" ] || fail "systemd-analyze security gave no score: $(cat "$work/security")"
# The protections asked for by name, so trading one away cannot hide under the total.
while read -r setting; do
    awk -v s="$setting" '$1 == "+" && $2 == s { found = 1 } END { exit !found }' "$work/security" ||
        fail "systemd-analyze security does not credit $setting"
done <<'EOF'
NoNewPrivileges=
ProtectSystem=
ProtectHome=
PrivateTmp=
ProtectKernelModules=
ProtectControlGroups=
RestrictNamespaces=~user
RestrictSUIDSGID=
RestrictAddressFamilies=~AF_PACKET
SystemCallFilter=~@mount
CapabilityBoundingSet=~CAP_SYS_ADMIN
CapabilityBoundingSet=~CAP_SYS_MODULE
CapabilityBoundingSet=~CAP_(DAC_*|FOWNER|IPC_OWNER)
EOF

# The man pages render without groff warnings, and the service's has the sections an admin looks for.
for page in wirelamp-try wirelamp; do
    page="$work/root/usr/share/man/man8/$page.8.gz"
    MANWIDTH=1000 man --warnings -l "$page" >"$work/man.txt" 2>"$work/man.err" || fail "man -l failed: $(cat "$work/man.err")"
    [ ! -s "$work/man.err" ] || fail "man -l $page warned: $(cat "$work/man.err")"
done
while read -r wanted; do
    grep -qF -- "$wanted" "$work/man.txt" || fail "man page lacks '$wanted'"
done <<'EOF'
NAME
SYNOPSIS
DESCRIPTION
OPTIONS
EXIT STATUS
FILES
SECURITY
/etc/wireguard/mullvad.conf
Listening on :80
listen tcp :80: bind: address already in use
403 cross-origin request refused
403 host name refused
When a switch fails
exit status 127
systemctl enable --now wirelamp
EOF

[ "$failures" -eq 0 ] || exit 1
echo "package checks passed"
