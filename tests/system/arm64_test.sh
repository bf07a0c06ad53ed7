#!/bin/bash
# The package on a whole arm64 machine, as most users run it: Debian 13's own arm64 kernel booted by
# qemu-system-aarch64, systemd as PID 1, the tunnel in the kernel's WireGuard, and the unit's
# system-call filter meeting ARM's calls. Then the armhf package on the same machine, through
# multiarch, as on a 64-bit Raspberry Pi OS that runs 32-bit packages.
#
# Usage: arm64_test.sh ARM64_BUILD_DIR ARMHF_BUILD_DIR VERSION
# Exits 77 (skipped) without root, qemu-system-aarch64 or namespaces. No KVM is needed: the guest
# runs under TCG. Its root file system is made once with mmdebstrap and kept, with the kernel,
# under $WIRELAMP_CACHE (rebuilt when what goes into it changes), and is booted whole as the
# initramfs, so each run starts from the same files and nothing of the host's is touched: the
# guest's network is qemu's user-mode one, in a network namespace of the test's own.
# WIRELAMP_GUEST_SHELL=1 gives a shell in the guest at the end, or at the failure.
set -euo pipefail

arm64_build=${1:?usage: $0 ARM64_BUILD_DIR ARMHF_BUILD_DIR VERSION}
armhf_build=${2:?usage: $0 ARM64_BUILD_DIR ARMHF_BUILD_DIR VERSION}
version=${3:?usage: $0 ARM64_BUILD_DIR ARMHF_BUILD_DIR VERSION}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=common.sh
source "$here/common.sh"

[[ $(id -u) == 0 ]] || skip "needs root for namespaces and mmdebstrap"
command -v qemu-system-aarch64 >/dev/null || skip "no qemu-system-aarch64: scripts/install-deps guest installs it"
unshare --net --user true 2>/dev/null || skip "cannot create network and user namespaces here"
for tool in mmdebstrap arch-test cpio depmod dpkg-deb wg curl base64; do
    command -v "$tool" >/dev/null || fail "$tool is missing: scripts/install-deps guest installs it"
done
for arch in aarch64 arm; do
    [[ -f /usr/lib/binfmt.d/qemu-$arch.conf ]] || fail "no qemu-user handler for $arch: scripts/install-deps guest installs it"
done

# Each tree's package as its package_build packed it, before an image is made for them.
arm64_deb=$("$here/../package/build_deb.sh" path "$arm64_build" "$version")
armhf_deb=$("$here/../package/build_deb.sh" path "$armhf_build" "$version")

# kernel_older_than MAJOR MINOR: whether the running kernel (uname -r) is older than MAJOR.MINOR.
kernel_older_than() {
    [[ $(uname -r) =~ ^([0-9]+)\.([0-9]+) ]] || return 1
    local major=${BASH_REMATCH[1]} minor=${BASH_REMATCH[2]}
    ((major < $1 || (major == $1 && minor < $2)))
}

started=$SECONDS
work=$(mktemp -d /tmp/wirelamp-arm64-XXXXXX)
qemu_pid=
watchdog=

# in_guest COMMAND...: runs the words as one shell command line in the guest, like ssh, through the
# agent on the virtio port (tests/system/guest/wirelamp-test-agent); prints what it printed and
# returns its status. -t SECONDS first for a longer wait than two minutes. Never two at once.
in_guest() {
    local timeout=120 token number status output
    if [[ $1 == -t ]]; then timeout=$2; shift 2; fi
    token=$BASHPID.$RANDOM.$SECONDS
    printf '%s %s\n' "$token" "$(printf '%s' "$*" | base64 -w0)" >&3
    local deadline=$((SECONDS + timeout))
    while ((SECONDS < deadline)); do
        IFS=' ' read -r -t $((deadline - SECONDS)) -u 4 number status output || break
        [[ $number == "$token" ]] || continue
        base64 -d <<<"$output"
        return "$status"
    done
    fail "the guest did not answer within $timeout s: $*"
}

guest_shell() {
    echo "# a shell in the guest, through its agent (no terminal); end it with ctrl-D" >&2
    local line
    while read -r -e -p 'guest# ' line; do
        (in_guest -t 3600 "$line") || echo "[exit status $?]"
    done
    echo
}

cleanup() {
    local status=$?
    set +e
    [[ -n $watchdog ]] && kill "$watchdog" 2>/dev/null
    if [[ -n $qemu_pid ]] && kill -0 "$qemu_pid" 2>/dev/null; then
        if [[ $status != 0 ]]; then
            echo "journal of the guest's wirelamp.service:" >&2
            # In a subshell: a guest that no longer answers must not end the cleanup here.
            (in_guest -t 20 journalctl -u wirelamp --no-pager -o short-precise) >&2
        fi
        [[ ${WIRELAMP_GUEST_SHELL:-} == 1 ]] && guest_shell
        # Nothing in the guest outlives the run: no shutdown to wait for.
        kill "$qemu_pid"
        wait "$qemu_pid" 2>/dev/null
    elif [[ $status != 0 && -f $work/console.log ]]; then
        echo "the guest's console:" >&2
        tail -n 40 "$work/console.log" >&2
    fi
    rm -rf "$work"
    [[ -n ${building:-} ]] && rm -rf "$building"
    return "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# Under ctest's 1200 s: an uncached image takes its minutes from this budget too.
[[ ${WIRELAMP_GUEST_SHELL:-} == 1 ]] || give_up_after 1080

# --- The guest's image: Debian 13 arm64, its kernel beside it ---------------------------------
# What the packages depend on and recommend must be there already: the guest has no way out. dbus
# for systemd-run (wirelamp-try); busybox for ping; kmod for the kernel's own module loading; armhf's C and C++ runtimes and libpsl for the
# armhf package through multiarch.
readonly image_packages=systemd,systemd-sysv,dbus,kmod,busybox,wireguard-tools,iproute2,openresolv,nftables,procps,libpsl5t64,libc6:armhf,libstdc++6:armhf,libgcc-s1:armhf,libpsl5t64:armhf
readonly mirrors=(
    "deb http://deb.debian.org/debian trixie main"
    "deb http://deb.debian.org/debian trixie-updates main"
    "deb http://deb.debian.org/debian-security trixie-security main"
)
# Of the kernel's modules, those a machine with a tunnel and a virtio network card needs; the
# initramfs is the whole root file system in the guest's memory.
readonly kernel_modules=(kernel/net kernel/crypto kernel/lib kernel/arch kernel/drivers/net/wireguard
    kernel/drivers/net/veth.ko kernel/drivers/net/virtio_net.ko kernel/drivers/net/net_failover.ko
    kernel/drivers/char/virtio_console.ko kernel/drivers/virtio)
key=$(
    printf '%s\n' arm64 trixie "$image_packages" "${mirrors[@]}" "${kernel_modules[@]}"
    cat "$here"/guest/*
)
key=$(sha256sum <<<"$key" | cut -c1-16)
image=$cache/arm64-trixie-$key
building=
if [[ ! -f $image/initrd.cpio ]]; then
    # dpkg's scripts in the image run under qemu-user registered in a binfmt_misc of the build's own
    # user namespace, which Linux has only since 6.7 (Debian 12's kernel is 6.1).
    if ! refused=$(unshare --user --map-root-user --mount mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>&1); then
        kernel_older_than 6 7 && skip "Linux $(uname -r) is older than 6.7: a user namespace has no binfmt_misc of its own to build the arm64 image in; not proven: both ARM packages installed and run on a whole arm64 machine"
        fail "no binfmt_misc of its own in a user namespace on Linux $(uname -r): $refused"
    fi
    mkdir -p "$cache"
    rm -rf "$cache"/arm64-trixie-* "$cache"/building-arm64-trixie-*
    building=$cache/building-arm64-trixie-$key
    mkdir -p "$building"
    echo "# making the Debian 13 arm64 image (cached as $image)"
    # A user namespace of its own, every uid mapped to itself so the files get their real owners;
    # its binfmt_misc takes the qemu-user handlers that dpkg's maintainer scripts run under.
    mkfifo "$building/go"
    # shellcheck disable=SC2016 # $0 and $@ belong to the inner shell
    unshare --user --mount --pid --fork --propagation private -- sh -c 'read -r go <"$0" && exec "$@"' \
        "$building/go" "$here/guest/build_image.sh" "$building/root" "$building/debs" "$image_packages" "${mirrors[@]}" \
        >"$work/mmdebstrap.log" 2>&1 &
    builder=$!
    while [[ $(readlink "/proc/$builder/ns/user") == "$(readlink /proc/self/ns/user)" ]]; do
        kill -0 "$builder" 2>/dev/null || break
        sleep 0.05
    done
    echo '0 0 4294967295' >"/proc/$builder/uid_map"
    echo '0 0 4294967295' >"/proc/$builder/gid_map"
    echo go >"$building/go"
    wait "$builder" || { cat "$work/mmdebstrap.log" >&2; fail "mmdebstrap"; }
    root=$building/root
    # The kernel's files without its package's scripts, and the modules' index made by the host.
    dpkg-deb -x "$building"/debs/linux-image-*_arm64.deb "$building/kernel"
    kernel_version=$(basename "$building"/kernel/boot/vmlinuz-*)
    kernel_version=${kernel_version#vmlinuz-}
    modules=usr/lib/modules/$kernel_version
    [[ -d $building/kernel/$modules ]] || modules=lib/modules/$kernel_version
    mkdir -p "$root/usr/lib/modules/$kernel_version" "$image.new"
    cp "$building/kernel/$modules"/modules.{order,builtin,builtin.modinfo} "$root/usr/lib/modules/$kernel_version/"
    (cd "$building/kernel/$modules" && for module in "${kernel_modules[@]}"; do find . -path "./$module*"; done |
        cpio --quiet -pdm "$root/usr/lib/modules/$kernel_version")
    depmod -b "$root" "$kernel_version"
    cp "$building/kernel/boot/vmlinuz-$kernel_version" "$image.new/vmlinuz"
    install -m 0644 "$building"/debs/wireguard-tools_*_armhf.deb "$root/root/"
    # The kernel opens the initial console before init runs.
    rm -f "$root/dev/console"
    mknod -m 0600 "$root/dev/console" c 5 1
    # Booted as the initramfs, the root file system must not look like one to systemd.
    [[ ! -e $root/etc/initrd-release ]] || fail "the image has /etc/initrd-release"
    (cd "$root" && find . | cpio --quiet -o -H newc) >"$image.new/initrd.cpio"
    rm -rf "$image"
    mv "$image.new" "$image"
    rm -rf "$building"
    building=
fi
ok "a Debian 13 arm64 root file system and kernel"

# --- What this run adds: the packages, the tunnel's config and the keys ------------------------
extra=$work/extra
install -d -m 0700 "$extra/root" "$extra/root/package" "$extra/etc/wireguard"
install -d -m 0755 "$extra/etc" "$extra/etc/systemd" "$extra/etc/systemd/system" "$extra/etc/systemd/system/wirelamp.service.d"
# The armhf package beside, not in, the directory the README's line installs from.
cp "$arm64_deb" "$extra/root/package/"
cp "$armhf_deb" "$extra/root/"
provider_keys "$work"
umask 077
cp "$work/peer.key" "$extra/root/peer.key"
provider_config "$work" >"$extra/etc/wireguard/mullvad.conf"
umask 022
# A system call the filter refuses kills the process that made it, and the kernel's audit log names
# the call: a refusal that EPERM would let a tool step round quietly fails the test instead.
printf '[Service]\nSystemCallErrorNumber=kill\n' >"$extra/etc/systemd/system/wirelamp.service.d/refusal-kills.conf"
echo 'APT::Get::Assume-Yes "true";' >"$work/assume-yes"
install -d -m 0755 "$extra/etc/apt" "$extra/etc/apt/apt.conf.d"
cp "$work/assume-yes" "$extra/etc/apt/apt.conf.d/90wirelamp-test"
# The LAN's own name server, as the host had it before any tunnel.
printf 'nameserver 192.0.2.53\nsearch home.arpa\n' >"$extra/etc/resolv.conf"
cp "$extra/etc/resolv.conf" "$work/resolv.conf.before"
# The kernel unpacks one archive after another into the same root.
(cd "$extra" && find . -mindepth 1 | cpio --quiet -o -H newc -R 0:0) >"$work/extra.cpio"
cat "$image/initrd.cpio" "$work/extra.cpio" >"$work/initrd"
rm "$work/extra.cpio"

# --- Boot --------------------------------------------------------------------------------------
# qemu's user-mode network in a network namespace of its own, where only the forwarded port leads
# into the guest (restrict: nothing out of it); the agent on a virtio port, the console to a file.
readonly port=8080
mkfifo "$work/agent.in" "$work/agent.out"
# The Raspberry Pi 4's core, two of them, each on a host thread.
unshare --net -- sh -c 'ip link set lo up && exec "$@"' sh \
    qemu-system-aarch64 -machine virt -cpu cortex-a72 -smp 2 -accel tcg,thread=multi -m 2048 \
    -kernel "$image/vmlinuz" -initrd "$work/initrd" \
    -append "console=ttyAMA0 rdinit=/sbin/init audit=1 audit_backlog_limit=8192 panic=-1 systemd.getty_auto=0" \
    -netdev "user,id=lan,restrict=on,hostfwd=tcp:127.0.0.1:$port-:80" -device virtio-net-pci,netdev=lan,romfile= \
    -device virtio-serial-pci -chardev "pipe,id=agent,path=$work/agent" -device virtserialport,chardev=agent,name=agent \
    -serial "file:$work/console.log" -display none -monitor none -no-reboot \
    >"$work/qemu.log" 2>&1 &
qemu_pid=$!
# Read and write, so that neither open waits for qemu's.
exec 3<>"$work/agent.in" 4<>"$work/agent.out"
in_lan() { nsenter --net="/proc/$qemu_pid/ns/net" "$@"; }
ready=
IFS=' ' read -r -t 300 -u 4 _ _ ready || true
[[ $(base64 -d <<<"$ready") == ready ]] || { cat "$work/qemu.log" >&2; fail "the guest's agent never came up"; }
booted=$(in_guest -t 300 systemctl is-system-running --wait || true)
[[ $booted == running ]] || fail "the guest did not boot cleanly: $booted; $(in_guest systemctl --failed --no-legend)"
[[ $(in_guest uname -m) == aarch64 ]] || fail "the guest is no arm64 machine"
ok "Debian 13's arm64 kernel $(in_guest uname -r) boots to systemd's multi-user target ($booted)"

# --- The package, installed as the README says, with no network: all it pulls in is there -------
readme_install=$(readme_block install)
readme_apt=$(grep '^sudo apt ' <<<"$readme_install") || fail "the README's install block has no apt line"
readme_start=$(grep -v '^sudo apt ' <<<"$readme_install") || fail "the README's install block starts nothing"
in_guest -t 600 'sudo() { "$@"; }; cd /root/package && DEBIAN_FRONTEND=noninteractive '"$readme_apt" >"$work/apt.log" 2>&1 ||
    fail "the README's $readme_apt: $(cat "$work/apt.log")"
installed=$(sed -n 's/^Setting up \([^ ]*\) .*/\1/p' "$work/apt.log" | tr '\n' ' ')
[[ $installed == "wirelamp:arm64 " || $installed == "wirelamp " ]] || fail "apt installed more than the package: $installed"
in_guest 'sudo() { "$@"; }; '"$readme_start" >"$work/enable.log" 2>&1 || fail "the README's $readme_start: $(cat "$work/enable.log")"
ok "the README's apt install and enable --now, offline: everything it needs is in Debian's arm64 base"
# Nothing has asked for the kernel's WireGuard yet: the service's own first look must load it.
in_guest test -e /sys/module/wireguard && fail "WireGuard was loaded before the service looked at the tunnel"

# The LAN reaches the page through the forwarded port.
readonly page=http://127.0.0.1:$port/
press() {
    request -X POST --data '' "${page}toggle?to=$1"
    [[ $status == 303 && $location == / ]] || fail "a press for $1: want 303 to /, got $status, location '$location': $body"
}
expect_page "VPN DOWN" "after enable --now"
# wg show's request for WireGuard's netlink family has the kernel load the module, although the unit
# says ProtectKernelModules=yes: that takes the service's own loading, not the kernel's on its behalf.
in_guest test -e /sys/module/wireguard || fail "the service's wg show left WireGuard's module unloaded"
ok "through the forwarded port, the page shows the tunnel down; its wg show loaded the kernel's WireGuard"

# --- Kernel WireGuard: the first press makes the tunnel a kernel link ---------------------------
# The provider's far end in a network namespace of the guest's: a veth to it, and a server only the
# tunnel reaches (the refusal comes before the local table, which would deliver it first).
in_guest "set -e
    ip netns add peer
    ip -n peer link set lo up
    ip link add wan0 type veth peer name wan0 netns peer
    ip address add $wan_host/24 dev wan0
    ip link set wan0 up
    ip -n peer address add $wan_peer/24 dev wan0
    ip -n peer link set wan0 up
    ip -n peer address add $upstream/32 dev lo
    ip -n peer rule add pref 100 lookup local
    ip -n peer rule del pref 0
    ip -n peer rule add pref 10 iif wan0 to $upstream/32 prohibit" >"$work/peer.log" 2>&1 ||
    fail "the far end's network: $(cat "$work/peer.log")"
press up
expect_page "VPN UP" "after the first press"
link=$(in_guest ip -d link show mullvad) || fail "no link mullvad after the first press"
[[ $link == *" wireguard "* ]] || fail "mullvad is no kernel WireGuard link: $link"
in_guest pgrep -a wireguard-go && fail "a userspace WireGuard runs beside the kernel's"
ok "the first press makes mullvad a kernel WireGuard link, with no userspace daemon"

# Only now may the far end have its own: making it earlier would have loaded the module for the service.
in_guest "set -e
    ip -n peer link add wlpeer type wireguard
    ip netns exec peer wg set wlpeer listen-port 51820 private-key /root/peer.key \
        peer $(cat "$work/host.pub") allowed-ips $tunnel_host/32,$tunnel6_host/128
    ip -n peer address add $tunnel_peer/32 dev wlpeer
    ip -n peer link set wlpeer up
    ip -n peer route add $tunnel_host/32 dev wlpeer
    ip -n peer -6 route add $tunnel6_host/128 dev wlpeer" >"$work/peer.log" 2>&1 ||
    fail "the far end's WireGuard: $(cat "$work/peer.log")"
# The upstream answers pings that came through the tunnel alone.
expect_tunnel_carries() {
    for _ in 1 2 3 4 5 6; do
        in_guest busybox ping -c 1 -W 3 "$upstream" >/dev/null && break
    done
    in_guest busybox ping -c 1 -W 3 "$upstream" >/dev/null || fail "$1: the upstream server is not reached through the tunnel"
    local handshake
    handshake=$(in_guest wg show mullvad latest-handshakes | awk '{ print $2 }')
    [[ -n $handshake && $handshake != 0 ]] || fail "$1: no handshake with the far end"
}
expect_tunnel_carries "after the first press"
resolv=$(in_guest cat /etc/resolv.conf)
[[ $resolv == *"nameserver $tunnel_peer"* && $resolv != *192.0.2.53* ]] ||
    fail "resolv.conf should name only the tunnel's DNS: $resolv"
in_guest nft list tables | grep -q 'wg-quick-mullvad' || fail "wg-quick's nft table is not in place: $(in_guest nft list tables)"
ok "a handshake with the far end, the upstream reached through the tunnel, its DNS and firewall in place"

# What wg-quick leaves while the tunnel is up: it must all be gone after down.
tunnel_traces() { in_guest "$tunnel_traces_script"; }
expect_down() {
    expect_page "VPN DOWN" "$1"
    local traces
    traces=$(tunnel_traces)
    [[ -z $traces ]] || fail "$1: the tunnel left traces behind: $traces"
    in_guest cat /etc/resolv.conf >"$work/resolv.conf.after"
    cmp -s "$work/resolv.conf.before" "$work/resolv.conf.after" ||
        fail "$1: resolv.conf differs from before up: $(diff "$work/resolv.conf.before" "$work/resolv.conf.after")"
}
expect_up() {
    expect_page "VPN UP" "$1"
    [[ $(in_guest ip -o link show type wireguard | grep -c ': mullvad:') == 1 ]] || fail "$1: not one tunnel"
    expect_tunnel_carries "$1"
    [[ $(in_guest cat /etc/resolv.conf) == "$resolv" ]] || fail "$1: resolv.conf is not the tunnel's"
}
press down
expect_down "after the press for down"
ok "the press for down leaves resolv.conf byte for byte as it was, and no link, rule, route or nft table"

# --- Overlapping presses ---------------------------------------------------------------------------
# Two phones at once, then presses for opposite states 50 ms apart: each ends where the later asked.
for round in "up up 0" "down up 0.05"; do
    read -r earlier later delay <<<"$round"
    overlapping_presses "$earlier" "$later" "$delay"
    expect_up "$earlier then $later"
done
ok "overlapping presses on kernel WireGuard end in the later one's state, one tunnel carrying traffic"

# --- The system-call filter on ARM's calls -------------------------------------------------------
# Every switch so far ran under the drop-in that kills a refused call; wirelamp-try runs wg-quick
# under the same settings, drop-ins included.
in_guest wirelamp-try down >"$work/try.log" 2>&1 || fail "wirelamp-try down: $(cat "$work/try.log")"
expect_down "after wirelamp-try down"
in_guest wirelamp-try up >"$work/try.log" 2>&1 || fail "wirelamp-try up: $(cat "$work/try.log")"
expect_up "after wirelamp-try up"
press down
expect_down "after the last press for down"
# refusals [CURSOR]: the kernel's audit records of calls a filter killed, and processes that died of
# it, in the journal since boot or after CURSOR.
refusals() {
    # shellcheck disable=SC2016 # the cursor is quoted for the guest's shell
    in_guest "journalctl ${1:+--after-cursor='$1'} -b --no-pager -o cat |
        grep -e 'type=1326' -e 'status=31/SYS'; true"
}
seen=$(refusals)
[[ -z $seen ]] || fail "the unit's filter refused a call on arm64: $seen"
# The fixture: a call outside @system-service (delete_module, 106 on arm64; harmless if let through)
# under the same filter must be seen, or the check above would pass on a machine that never reports one.
in_guest systemd-run --quiet --wait --collect -p SystemCallFilter=@system-service -p SystemCallErrorNumber=kill \
    perl -e "'syscall(106, 0, 0)'" >/dev/null 2>&1 && fail "delete_module ran under @system-service"
seen=$(refusals)
[[ $seen == *type=1326*syscall=106* ]] || fail "a refused delete_module left no audit record: $seen"
[[ $(in_guest systemctl show -P NRestarts wirelamp) == 0 ]] || fail "the service restarted: $(in_guest systemctl status wirelamp)"
ok "presses and wirelamp-try up and down on arm64 make no call the unit's filter refuses"

# --- The armhf package on the same machine, through multiarch -----------------------------------
# As on a 64-bit Raspberry Pi OS that runs 32-bit packages: arm64's kernel and userland, armhf's C
# and C++ runtimes beside them.
in_guest apt-get purge wirelamp >"$work/purge.log" 2>&1 || fail "apt-get purge wirelamp: $(cat "$work/purge.log")"
in_guest dpkg --print-foreign-architectures | grep -qx armhf || fail "dpkg does not take armhf packages"
cursor=$(in_guest journalctl -n 0 --show-cursor -o cat | sed -n 's/^-- cursor: //p')
# Debian's wireguard-tools is no Multi-Arch: foreign package, so arm64's cannot serve an armhf
# package: apt wants wireguard-tools:armhf, which this guest, with no package lists, cannot get.
# (Where apt can get it, as on Raspberry Pi OS 64-bit, it offers to replace arm64's instead.)
in_guest "cd /root && DEBIAN_FRONTEND=noninteractive apt install ./wirelamp_${version}_armhf.deb" >"$work/apt-armhf.log" 2>&1 &&
    fail "apt installed the armhf package beside arm64's wireguard-tools: $(cat "$work/apt-armhf.log")"
grep -q 'Depends: wireguard-tools:armhf but it is not installable' "$work/apt-armhf.log" ||
    fail "apt refused the armhf package for another reason: $(cat "$work/apt-armhf.log")"
ok "apt refuses the armhf package on arm64's wireguard-tools: it needs wireguard-tools:armhf"

# With armhf's wireguard-tools in place of arm64's, the package installs, and its unit, which also
# allows 32-bit ARM's system calls, runs a 32-bit service that switches through arm64's ip and nft.
in_guest "cd /root && DEBIAN_FRONTEND=noninteractive apt install ./wireguard-tools_*_armhf.deb ./wirelamp_${version}_armhf.deb" \
    >"$work/apt-armhf.log" 2>&1 || fail "apt install with wireguard-tools:armhf: $(cat "$work/apt-armhf.log")"
# shellcheck disable=SC2016 # dpkg-query's format, not a variable
[[ $(in_guest dpkg-query -W -f='\${Architecture}' wirelamp wireguard-tools | tr -d '\n') == armhfarmhf ]] ||
    fail "want wirelamp and wireguard-tools for armhf: $(in_guest dpkg -l wirelamp wireguard-tools)"
# ELF class 1 (32-bit), machine 0x28 (ARM).
elf=$(in_guest od -An -tx1 -N20 /usr/sbin/wirelamp | tr -d ' \n')
[[ ${elf:0:10} == 7f454c4601 && ${elf:36:4} == 2800 ]] || fail "/usr/sbin/wirelamp is no 32-bit ARM program: $elf"
in_guest systemctl enable --now wirelamp >"$work/enable.log" 2>&1 || fail "systemctl enable --now wirelamp: $(cat "$work/enable.log")"
architectures=$(in_guest systemctl show -P SystemCallArchitectures wirelamp)
[[ $architectures == *arm* ]] || fail "the armhf unit does not allow 32-bit ARM's calls: $architectures"
expect_page "VPN DOWN" "the armhf package, started"
ok "with wireguard-tools:armhf, the armhf package installs and its service ($architectures) serves the page"

press up
expect_up "the armhf package's press for up"
press down
expect_down "the armhf package's press for down"
in_guest wirelamp-try up >"$work/try.log" 2>&1 || fail "armhf wirelamp-try up: $(cat "$work/try.log")"
expect_up "after armhf wirelamp-try up"
in_guest wirelamp-try down >"$work/try.log" 2>&1 || fail "armhf wirelamp-try down: $(cat "$work/try.log")"
expect_down "after armhf wirelamp-try down"
seen=$(refusals "$cursor")
[[ -z $seen ]] || fail "the armhf unit's filter refused a call: $seen"
[[ $(in_guest systemctl show -P NRestarts wirelamp) == 0 ]] || fail "the armhf service restarted"
ok "the armhf package switches kernel WireGuard up and down, by press and wirelamp-try, with no call refused"
