#!/bin/bash
# The package as a user meets it: installed with apt in a Debian booted by systemd, switching a
# provider-shaped full tunnel (DNS, every address through the tunnel) for a client on the LAN.
#
# Usage: system_test.sh BUILD_DIR VERSION [SUITE]   (SUITE: bookworm, the default, or trixie)
# Exits 77 (skipped) without root, namespaces or a cgroup2 hierarchy. The Debian root file system is
# made once with mmdebstrap and kept under $WIRELAMP_CACHE (rebuilt when its package list changes);
# each run boots an overlay of it, so runs are independent and the host's /etc is never touched.
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR VERSION}
version=${2:?usage: $0 BUILD_DIR VERSION}
suite=${3:-bookworm}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=common.sh
source "$here/common.sh"

# nspawn needs cgroup2: the whole tree, or its "unified" part beside the v1 controllers.
cgroup_root=
for dir in /sys/fs/cgroup /sys/fs/cgroup/unified; do
    [[ $(stat -fc %T "$dir" 2>/dev/null) == cgroup2fs ]] && cgroup_root=$dir && break
done

if [[ ${WIRELAMP_PRIVATE_MOUNTS:-} != 1 ]]; then
    [[ $(id -u) == 0 ]] || skip "needs root for namespaces, mounts and systemd-nspawn"
    unshare --mount --net true 2>/dev/null || skip "cannot create mount and network namespaces here"
    [[ -n $cgroup_root ]] || skip "no cgroup2 hierarchy for systemd-nspawn"
    [[ -c /dev/net/tun ]] || skip "no /dev/net/tun for wireguard-go"
    for tool in mmdebstrap systemd-nspawn nsenter ip wg wireguard-go curl python3 dpkg-deb; do
        command -v "$tool" >/dev/null || fail "$tool is missing: scripts/install-deps system installs it"
    done
    WIRELAMP_PRIVATE_MOUNTS=1 exec unshare --mount --propagation private -- "$0" "$@"
fi

# From here on, in a private mount namespace.
started=$SECONDS
lan=wl-lan-$$
host=wl-host-$$
peer=wl-peer-$$
work=$(mktemp -d /tmp/wirelamp-system-XXXXXX)
cgroup=$cgroup_root/wirelamp-system-$$
nspawn_pid=
leader=
watchdog=

cleanup() {
    local status=$?
    set +e
    [[ -n $watchdog ]] && kill "$watchdog" 2>/dev/null
    if [[ $status != 0 && -n $leader ]]; then
        echo "journal of the container's wirelamp.service:" >&2
        in_host journalctl -u wirelamp --no-pager -o short-precise >&2
    fi
    if [[ -n $nspawn_pid ]]; then
        # nspawn answers SIGTERM by shutting the container down.
        kill "$nspawn_pid" 2>/dev/null
        for _ in $(seq 50); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 0.2; done
        kill -9 "$nspawn_pid" 2>/dev/null
        wait "$nspawn_pid" 2>/dev/null
    fi
    end_namespaces "$lan" "$host" "$peer"
    mountpoint -q "$work/root" && umount -l "$work/root"
    if [[ -d $cgroup ]]; then
        echo $$ >"$cgroup_root/cgroup.procs"
        # The container's own cgroups empty once its last process is reaped.
        for _ in $(seq 50); do
            find "$cgroup" -depth -type d -exec rmdir {} + 2>/dev/null
            [[ -d $cgroup ]] || break
            sleep 0.1
        done
    fi
    rm -rf "$work"
    return "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
give_up_after 800

# --- The Debian image, made once per release and package list ----------------------------------
# No packet filter: the package's recommends must bring what wg-quick and a kill switch call.
readonly image_packages=systemd,dbus,curl,wireguard-go
readonly mirrors=(
    "deb http://deb.debian.org/debian $suite main"
    "deb http://deb.debian.org/debian $suite-updates main"
    "deb http://deb.debian.org/debian-security $suite-security main"
)
key=$(printf '%s\n' minbase "$suite" "$image_packages" "${mirrors[@]}" | sha256sum | cut -c1-16)
image=$cache/rootfs-$suite-$key
if [[ ! -d $image ]]; then
    mkdir -p "$cache"
    rm -rf "$cache"/rootfs-"$suite"-* "$cache"/building-"$suite"-*
    echo "# making the Debian $suite image (cached as $image)"
    mmdebstrap --quiet --variant=minbase --include="$image_packages" "$suite" "$cache/building-$suite-$key" \
        "${mirrors[@]}" >"$work/mmdebstrap.log" 2>&1 || { cat "$work/mmdebstrap.log" >&2; fail "mmdebstrap"; }
    mv "$cache/building-$suite-$key" "$image"
fi
mkdir -p "$cache/archives-$suite/partial" "$work/upper" "$work/overlay-work" "$work/root"
mount -t overlay overlay -o "lowerdir=$image,upperdir=$work/upper,workdir=$work/overlay-work" "$work/root"
root=$work/root
ok "a Debian $suite root file system, as an overlay of the cached image"

# nspawn keeps the container in the cgroup it is started from, so give it one of its own.
mkdir "$cgroup"
echo $$ >"$cgroup/cgroup.procs"
[[ $cgroup_root == */unified ]] && export SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1
nspawn=(systemd-nspawn --quiet --directory="$root" --keep-unit --register=no)

# --- The package, installed as a user would: apt pulls in what it depends on and recommends ----
deb=$("$here/../package/build_deb.sh" "$build" "$work/deb" "$version")
cp "$deb" "$root/root/wirelamp.deb"
# The README's own install commands, as a user types them in the package's directory, run as
# root without sudo: the apt line before boot (it needs the host's network), the rest after.
readme_install=$(readme_block install)
readme_apt=$(grep '^sudo apt ' <<<"$readme_install") || fail "the README's install block has no apt line"
readme_start=$(grep -v '^sudo apt ' <<<"$readme_install") || fail "the README's install block starts nothing"
mkdir "$root/root/package"
cp "$deb" "$root/root/package/"
echo 'APT::Get::Assume-Yes "true";' >"$root/etc/apt/apt.conf.d/90wirelamp-test"
# The source the user updates from, one version on. On Debian 13 the README's build lines make the
# package there, beside the one an earlier build left, which must not be installed again; on
# Debian 12 (where the package above was built) it is that package relabelled.
source=$root/root/wirelamp
mkdir -p "$source/build"
if [[ $suite == trixie ]]; then
    (cd "$here/../.." && git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' file; do [[ -e $file ]] && printf '%s\0' "$file"; done |
        xargs -0 cp --parents -t "$source")
    sed -i "s/^project(wirelamp VERSION $version /project(wirelamp VERSION $version.1 /" "$source/CMakeLists.txt"
    grep -q "VERSION $version.1 " "$source/CMakeLists.txt" || fail "no version to raise in CMakeLists.txt"
    cp "$deb" "$source/build/"
else
    dpkg-deb -R "$deb" "$work/next"
    sed -i "s/^Version: .*/Version: $version.1/" "$work/next/DEBIAN/control"
    dpkg-deb -b "$work/next" "$source/build/wirelamp_${version}.1_$(dpkg-deb -f "$deb" Architecture).deb" >/dev/null
fi
readme_update=$(readme_block update)
readme_update_install=$(grep '^sudo apt ' <<<"$readme_update") || fail "the README's update block installs nothing"
# The container runs on the host's kernel, so it has no kernel package; a real host's provides
# wireguard-modules (every Debian 12 kernel has WireGuard), which wireguard-tools recommends.
# Without this stand-in, apt would install a kernel into the container.
mkdir -p "$work/kernel/DEBIAN"
cat >"$work/kernel/DEBIAN/control" <<CONTROL
Package: wirelamp-test-kernel
Version: 1.0
Architecture: all
Maintainer: Wirelamp developers <dev@wirelamp.invalid>
Provides: wireguard-modules (= 1.0.0)
Description: stand-in for the host's kernel package in the system test
CONTROL
dpkg-deb -b "$work/kernel" "$root/root/kernel.deb" >/dev/null
# On the host's network, with its resolver, before the container gets networks of its own.
"${nspawn[@]}" --pipe --resolv-conf=copy-host --bind="$cache/archives-$suite:/var/cache/apt/archives" \
    sh -c 'sudo() { "$@"; }; dpkg -i /root/kernel.deb && apt-get update -qq && cd /root/package &&
           DEBIAN_FRONTEND=noninteractive '"$readme_apt" \
    >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "the README's $readme_apt"; }
echo "# apt installed: $(sed -n 's/^Setting up \([^ ]*\) .*/\1/p' "$work/apt.log" | tr '\n' ' ')"
ok "the README's apt install pulls in what wg-quick needs"

if [[ $suite == trixie ]]; then
    # Warnings must not stop a user's build with this release's newer g++ and Boost.
    # The update block's make line is the build block's.
    grep -qx 'sudo make deb' <<<"$readme_update" || fail "the README's update block builds nothing"
    "${nspawn[@]}" --pipe --resolv-conf=copy-host --bind="$cache/archives-$suite:/var/cache/apt/archives" \
        sh -ec 'sudo() { "$@"; }; cd /root/wirelamp; export DEBIAN_FRONTEND=noninteractive; '"$(readme_block build)" \
        >"$work/build.log" 2>&1 || { tail -50 "$work/build.log" >&2; fail "the README's build lines"; }
    built=$(cd "$source/build" && ls wirelamp_*.deb)
    [[ $built == "wirelamp_${version}.1_$(dpkg-deb -f "$deb" Architecture).deb" ]] ||
        fail "make deb left '$built' in build/, not the package it built alone"
    ok "the README's build lines make the package on Debian $suite, and leave it alone in build/ ($(grep -c 'warning:' "$work/build.log") warnings)"
fi

# --- The networks: a LAN client, and the provider's far end with a server only it reaches -------
# Documentation addresses, on links that exist only inside these namespaces.
readonly lan_host=192.0.2.1 lan_client=192.0.2.2
readonly page=http://$lan_host/
mkdir -p /run/netns
mount -t tmpfs -o mode=0755 wirelamp-test /run/netns
for ns in "$lan" "$host" "$peer"; do
    ip netns add "$ns"
    ip -n "$ns" link set lo up
done
ip -n "$host" link add lan0 type veth peer name eth0 netns "$lan"
ip -n "$host" link add wan0 type veth peer name wan0 netns "$peer"
ip -n "$host" address add "$lan_host/24" dev lan0
ip -n "$lan" address add "$lan_client/24" dev eth0
ip -n "$host" address add "$wan_host/24" dev wan0
ip -n "$peer" address add "$wan_peer/24" dev wan0
for link in lan0 wan0; do ip -n "$host" link set "$link" up; done
ip -n "$lan" link set eth0 up
ip -n "$peer" link set wan0 up
# The host's way to the internet is the provider's router, as at home.
ip -n "$host" route add default via "$wan_peer"
in_lan() { ip netns exec "$lan" "$@"; }
in_peer() { ip netns exec "$peer" "$@"; }

provider_keys "$work"
umask 077
in_peer wireguard-go wlpeer >"$work/peer-wireguard-go.log" 2>&1
in_peer wg set wlpeer listen-port 51820 private-key "$work/peer.key" \
    peer "$(cat "$work/host.pub")" allowed-ips "$tunnel_host/32,$tunnel6_host/128"
ip -n "$peer" address add "$tunnel_peer/32" dev wlpeer
ip -n "$peer" link set wlpeer up
ip -n "$peer" route add "$tunnel_host/32" dev wlpeer
ip -n "$peer" -6 route add "$tunnel6_host/128" dev wlpeer
# The upstream server answers only what comes out of the tunnel, and notes where it came from:
# the refusal must come before the local table, which would otherwise deliver it first.
ip -n "$peer" address add "$upstream/32" dev lo
ip -n "$peer" rule add pref 100 lookup local
ip -n "$peer" rule del pref 0
ip -n "$peer" rule add pref 10 iif wan0 to "$upstream/32" prohibit
in_peer python3 -c '
import http.server, sys
class Recorder(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(sys.argv[1], "a") as log: log.write(self.client_address[0] + "\n")
        self.send_response(200); self.send_header("Content-Length", "0"); self.end_headers()
    def log_message(self, *args): pass
http.server.HTTPServer((sys.argv[2], 80), Recorder).serve_forever()
' "$work/upstream.log" "$upstream" &
disown
umask 022

install -d -m 0700 "$root/etc/wireguard"
provider_config "$work" >"$root/etc/wireguard/mullvad.conf"
chmod 0600 "$root/etc/wireguard/mullvad.conf"
# The LAN's own name server, as the host had it before any tunnel.
rm -f "$root/etc/resolv.conf"
printf 'nameserver 192.0.2.53\nsearch home.arpa\n' >"$root/etc/resolv.conf"
cp "$root/etc/resolv.conf" "$work/resolv.conf.before"

# --- Boot ---------------------------------------------------------------------------------------
# A real host's root may write the network's sysctls (wg-quick sets src_valid_mark for a full
# tunnel). Debian 12's nspawn mounts all of /proc/sys read-only in the container; the switch still
# worked under a Debian 12 guest's systemd, but fails (exit status 1) under a Debian 13 one's. This
# asks nspawn for /proc/sys/net writable, as on a host: it reaches the container's own network
# namespace alone, and the rest of /proc/sys stays read-only.
export SYSTEMD_NSPAWN_API_VFS_WRITABLE=network
# CAP_NET_ADMIN for the switches, as a host's root has it; bpf so the unit's device policy is
# enforced, not silently skipped.
"${nspawn[@]}" --boot --network-namespace-path="/run/netns/$host" \
    --capability=CAP_NET_ADMIN,CAP_BPF --system-call-filter=bpf \
    --bind=/dev/net/tun --resolv-conf=off --console=passive >"$work/nspawn.log" 2>&1 &
nspawn_pid=$!
# The container's PID 1: the process in nspawn's tree whose own PID namespace calls it 1.
for _ in $(seq 100); do
    for status in /proc/[0-9]*/status; do
        if [[ $(awk '/^NSpid:/ { print $NF }' "$status" 2>/dev/null) == 1 ]]; then
            pid=${status#/proc/}
            pid=${pid%/status}
            ancestor=$pid
            while [[ $ancestor -gt 1 && $ancestor != "$nspawn_pid" ]]; do
                ancestor=$(awk '/^PPid:/ { print $2 }' "/proc/$ancestor/status" 2>/dev/null || echo 1)
            done
            [[ $ancestor == "$nspawn_pid" ]] && leader=$pid && break 2
        fi
    done
    kill -0 "$nspawn_pid" 2>/dev/null || { cat "$work/nspawn.log" >&2; fail "systemd-nspawn exited"; }
    sleep 0.1
done
[[ -n $leader ]] || fail "no PID 1 in the container"
in_host() { nsenter -t "$leader" -a "$@"; }
booted=$(in_host systemctl is-system-running --wait 2>&1 || true)
[[ $booted == running || $booted == degraded ]] ||
    fail "the container did not boot: $booted; $(cat "$work/nspawn.log")"
ok "Debian boots under systemd-nspawn ($booted)"

in_host sh -c 'sudo() { "$@"; }; '"$readme_start" >"$work/enable.log" 2>&1 ||
    fail "the README's $readme_start: $(cat "$work/enable.log")"

toggle() { request -X POST --data '' "${page}toggle"; }
expect_see_other() {
    [[ $status == 303 && $location == / ]] || fail "$1: want 303 to /, got $status, location '$location': $body"
}
# The container's own traffic to the internet must arrive from its tunnel address.
upstream_source() {
    : >"$work/upstream.log"
    in_host curl -s -o /dev/null --max-time 5 "http://$upstream/" || true
    cat "$work/upstream.log"
}
expect_tunnel_carries() {
    local source
    for _ in 1 2 3 4 5; do
        source=$(upstream_source)
        [[ $source == "$tunnel_host" ]] && return 0
        sleep 0.5
    done
    fail "$1: the host's request to the internet arrived from '${source:-nowhere}', not $tunnel_host"
}
# The host's packet filter, whichever wg-quick used, without the counters that traffic moves and
# the link-local address each new link takes.
firewall() {
    in_host sh -c 'if command -v nft >/dev/null; then nft list ruleset; else iptables-save; ip6tables-save; fi' |
        sed -e '/^#/d' -e 's/\[[0-9]*:[0-9]*\]//' -e 's/fe80::[0-9a-f:]*/fe80::/g'
}
# What wg-quick leaves on the host while the tunnel is up: it must all be gone after down.
tunnel_traces() { in_host sh -c "$tunnel_traces_script"; }

expect_page "VPN DOWN" "after enable --now"
ok "the page on the LAN shows the tunnel down"

toggle
expect_see_other "bringing the full tunnel up"
expect_page "VPN UP" "after the switch"
ok "POST /toggle from the LAN brings the provider's tunnel up, and the page, still reached from the LAN, shows it"

expect_tunnel_carries "with the tunnel up"
ok "the host's traffic to the internet leaves through the tunnel ($tunnel_host)"

resolv=$(in_host cat /etc/resolv.conf)
[[ $resolv == *"nameserver $tunnel_peer"* && $resolv != *192.0.2.53* ]] ||
    fail "resolv.conf should name only the tunnel's DNS: $resolv"
firewall_up=$(firewall)
ok "resolv.conf names the tunnel's DNS alone"

# The service is the tunnel's remote control, not its owner; the last is the README's update.
for action in "systemctl restart wirelamp" "systemctl stop wirelamp" "systemctl start wirelamp" \
    "dpkg -i /root/wirelamp.deb" "cd /root/wirelamp && $readme_update_install"; do
    in_host sh -c 'sudo() { "$@"; }; '"$action" >"$work/action.log" 2>&1 || fail "$action: $(cat "$work/action.log")"
    in_host wg show mullvad >/dev/null 2>&1 || fail "$action took the tunnel down"
    expect_tunnel_carries "after $action"
    ok "$action leaves the tunnel up and carrying the host's traffic"
done
# shellcheck disable=SC2016 # dpkg-query's format, not a variable
[[ $(in_host dpkg-query -W -f='${Version}' wirelamp) == "$version.1" ]] || fail "the update did not install"
[[ $(in_host systemctl is-active wirelamp) == active ]] || fail "the upgrade left the service stopped"
expect_page "VPN UP" "after the upgrade"
ok "the upgraded service is running and shows the tunnel up"

toggle
expect_see_other "taking the full tunnel down"
expect_page "VPN DOWN" "after the switch back"
in_host cat /etc/resolv.conf >"$work/resolv.conf.after"
cmp -s "$work/resolv.conf.before" "$work/resolv.conf.after" ||
    fail "resolv.conf after down differs from before up: $(diff "$work/resolv.conf.before" "$work/resolv.conf.after")"
ok "POST /toggle from the LAN takes it down, and resolv.conf is byte for byte what it was"

traces=$(tunnel_traces)
[[ -z $traces ]] || fail "the tunnel left traces behind: $traces"
[[ -z $(upstream_source) ]] || fail "the internet server is reached without the tunnel"
# iptables keeps the tables a first rule made, empty: what down leaves is compared from here on.
firewall_down=$(firewall)
[[ $firewall_up != "$firewall_down" ]] || fail "wg-quick set no firewall rules for the full tunnel"
ok "no link, policy rule, route table, nft table or wireguard-go of the tunnel is left"

# Two phones at once, then presses for opposite states 50 ms apart: each round ends where the
# later press asked, with the provider's DNS and firewall in step with the tunnel.
for round in "up up 0" "down down 0" "up down 0.05" "down up 0.05" "up down 0.05"; do
    read -r earlier later delay <<<"$round"
    overlapping_presses "$earlier" "$later" "$delay"
    if [[ $later == up ]]; then
        expect_page "VPN UP" "$earlier then $later"
        expect_tunnel_carries "$earlier then $later"
        [[ $(in_host cat /etc/resolv.conf) == "$resolv" ]] || fail "$earlier then $later: resolv.conf is not the tunnel's"
        [[ $(firewall) == "$firewall_up" ]] || fail "$earlier then $later: the firewall is not the tunnel's: $(firewall)"
    else
        expect_page "VPN DOWN" "$earlier then $later"
        traces=$(tunnel_traces)
        [[ -z $traces ]] || fail "$earlier then $later: the tunnel left traces behind: $traces"
        [[ $(firewall) == "$firewall_down" ]] || fail "$earlier then $later: the firewall is not what it was: $(firewall)"
        in_host cat /etc/resolv.conf >"$work/resolv.conf.after"
        cmp -s "$work/resolv.conf.before" "$work/resolv.conf.after" ||
            fail "$earlier then $later: resolv.conf is not what it was: $(cat "$work/resolv.conf.after")"
    fi
done
ok "overlapping presses end in the later one's state, with resolv.conf and the firewall to match"

# Under a dynamic-DNS domain anyone can register a sibling name and point it here: a browser may
# switch by the host's own name alone. The unit gives the service the host name it had at start.
own_name=$(in_host hostname)
in_host hostname mylamp.duckdns.org
# The restarts, stops and upgrades above used up the unit's start limit.
in_host systemctl reset-failed wirelamp
in_host systemctl restart wirelamp
expect_page "VPN DOWN" "after a restart with a dynamic-DNS host name"
browser_press() { request -X POST --data '' -H "Host: $1" -H "Origin: http://$1" "http://$lan_host/toggle?to=$2"; }
browser_press evil.duckdns.org up
[[ $status == 403 && $body == "host name refused"* ]] || fail "a sibling under duckdns.org: want 403, got $status: $body"
in_host wg show mullvad >/dev/null 2>&1 && fail "a sibling under duckdns.org brought the tunnel up"
browser_press mylamp.duckdns.org up
expect_see_other "the host's own dynamic-DNS name"
expect_page "VPN UP" "after a press by the host's own dynamic-DNS name"
browser_press mylamp.duckdns.org down
expect_see_other "the host's own dynamic-DNS name, down"
in_host hostname "$own_name"
in_host systemctl reset-failed wirelamp
in_host systemctl restart wirelamp
expect_page "VPN DOWN" "after a restart with the host's own name back"
ok "a browser may switch by the host's own name under duckdns.org, not by another name there"

in_host systemd-analyze security --no-pager wirelamp >"$work/security" 2>&1 || true
exposure=$(sed -n 's/.*Overall exposure level for wirelamp.service: \([0-9.]*\).*/\1/p' "$work/security")
[[ -n $exposure ]] || fail "systemd-analyze security gave no score: $(cat "$work/security")"
awk -v e="$exposure" 'BEGIN { exit !(e <= 3.5) }' || fail "exposure $exposure is above 3.5"
ok "systemd-analyze security rates the running unit $exposure"

# The service's own lines are the start-up line alone; systemd's are the usual ones about starts and
# stops that leave the tunnel's daemon running, and nothing else.
in_host journalctl -u wirelamp --no-pager -o cat >"$work/journal"
[[ $(grep -c 'Listening on :80$' "$work/journal") -ge 5 ]] || fail "missing start-up lines: $(cat "$work/journal")"
grep -Ev -e '^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} Listening on :80$' \
    -e '^(Starting|Started|Stopping|Stopped) wirelamp.service - ' \
    -e '^wirelamp.service: (Found left-over process [0-9]+ \(wireguard-go\) in control group while starting unit. Ignoring.|Unit process [0-9]+ \(wireguard-go\) remains running after unit stopped.|Deactivated successfully.|Consumed .*)$' \
    -e '^(wirelamp.service: )?This usually indicates unclean termination of a previous run, or service implementation deficiencies.$' \
    "$work/journal" && fail "unexpected lines in the journal"
ok "the journal holds the start-up lines and systemd's usual words, nothing else"

# --- What the README tells a user to do when something goes wrong --------------------------------
# The README's examples name 192.168.1.0/24 for the reader's LAN; here the LAN is 192.0.2.0/24.
for_this_lan() { sed 's|192\.168\.1\.0/24|192.0.2.0/24|g'; }
press() {
    request -X POST --data '' -H "Origin: http://$lan_host" "http://$lan_host/toggle?to=$1"
    expect_see_other "a press for $1"
}

# wirelamp-try shows what wg-quick says, run under the unit's limits, drop-ins included.
in_host wirelamp-try up >"$work/try.log" 2>&1 || fail "wirelamp-try up: $(cat "$work/try.log")"
grep -q '^\[#\] ip link add mullvad' "$work/try.log" || fail "wirelamp-try up shows no wg-quick output: $(cat "$work/try.log")"
in_host wg show mullvad >/dev/null 2>&1 || fail "wirelamp-try up left no tunnel"
expect_tunnel_carries "after wirelamp-try up"
in_host wirelamp-try >"$work/try.log" 2>&1 || fail "wirelamp-try (down): $(cat "$work/try.log")"
grep -q 'wg-quick down mullvad succeeded' "$work/try.log" || fail "wirelamp-try took no way down: $(cat "$work/try.log")"
[[ -z $(tunnel_traces) ]] || fail "wirelamp-try down left traces: $(tunnel_traces)"
# A drop-in in the forms systemd reads and a naive reader gets wrong.
in_host mkdir -p /etc/systemd/system/wirelamp.service.d
# shellcheck disable=SC1003 # the backslash ends a line of the drop-in
printf '%s\n' '[Service] ' '  # without CAP_NET_ADMIN = no switch' 'CapabilityBoundingSet =' \
    'CapabilityBoundingSet = CAP_NET_BIND_SERVICE \' '    ; still the same line' '    CAP_NET_RAW' |
    in_host tee /etc/systemd/system/wirelamp.service.d/no-net-admin.conf >/dev/null
in_host systemctl daemon-reload
[[ $(in_host systemctl show --property=CapabilityBoundingSet --value wirelamp) == "cap_net_bind_service cap_net_raw" ]] ||
    fail "systemd reads the drop-in otherwise: $(in_host systemctl show --property=CapabilityBoundingSet wirelamp)"
in_host wirelamp-try up >"$work/try.log" 2>&1 && fail "wirelamp-try up succeeded without CAP_NET_ADMIN"
grep -q 'Operation not permitted' "$work/try.log" || fail "wirelamp-try hides the tool's words: $(cat "$work/try.log")"
grep -q 'wg-quick up mullvad failed: exit status' "$work/try.log" || fail "wirelamp-try names no failure: $(cat "$work/try.log")"
in_host rm /etc/systemd/system/wirelamp.service.d/no-net-admin.conf
in_host systemctl daemon-reload
ok "wirelamp-try switches as the service does and shows wg-quick's words, a drop-in's limits included"

# wirelamp-try takes the same turn as the service's switches: a press waits while it holds it.
in_host flock /run/wirelamp-switch.lock sleep 2 &
holder=$!
sleep 0.3
pressed_at=$(date +%s%N)
press up
waited=$((($(date +%s%N) - pressed_at) / 1000000))
wait "$holder"
((waited >= 1000)) || fail "the press ran beside a switch holding the host's turn (it took $waited ms)"
press down
ok "a press waits for the host's turn that a switch by hand holds"

# A provider's kill switch, with the README's exception for the page's answers to the LAN.
cp "$root/etc/wireguard/mullvad.conf" "$work/mullvad.conf"
{
    sed -n '1,/^\[Peer\]/{/^\[Peer\]/!p}' "$work/mullvad.conf"
    echo "PostUp = iptables -I OUTPUT ! -o %i -m mark ! --mark \$(wg show %i fwmark) -m addrtype ! --dst-type LOCAL -j REJECT"
    echo "PreDown = iptables -D OUTPUT ! -o %i -m mark ! --mark \$(wg show %i fwmark) -m addrtype ! --dst-type LOCAL -j REJECT"
    readme_block "kill-switch exception" | for_this_lan
    echo
    sed -n '/^\[Peer\]/,$p' "$work/mullvad.conf"
} >"$root/etc/wireguard/mullvad.conf"
grep -q 'sport 80 -d 192.0.2.0/24' "$root/etc/wireguard/mullvad.conf" || fail "the README has no kill-switch exception"
# An SSH server's greeting and a DNS server's answer, from the host to the LAN.
ip netns exec "$host" python3 -c '
import socket, threading
ssh = socket.socket(socket.AF_INET6); ssh.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
ssh.bind(("::", 22)); ssh.listen()
dns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); dns.bind(("0.0.0.0", 53))
def answer():
    while True:
        query, client = dns.recvfrom(512); dns.sendto(query, client)
threading.Thread(target=answer, daemon=True).start()
while True:
    connection, _ = ssh.accept(); connection.sendall(b"SSH-2.0-test\r\n"); connection.close()' &
lan_servers=$!
lan_answers() {
    in_lan timeout 3 bash -c "exec 3<>/dev/tcp/$lan_host/22 && head -c 7 <&3" 2>/dev/null
    echo
    in_lan timeout 3 python3 -c '
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.settimeout(2)
s.sendto(b"query", (sys.argv[1], 53)); print(s.recv(512).decode())' "$lan_host" 2>/dev/null
}
press up
expect_page "VPN UP" "with the kill switch up"
in_host iptables -S OUTPUT | grep -q REJECT || fail "the kill switch is not in place: $(in_host iptables -S OUTPUT)"
expect_tunnel_carries "with the kill switch"
[[ $(lan_answers) == $'SSH-2.0\nquery' ]] || fail "SSH and DNS answers to the LAN are cut by the kill switch: $(lan_answers)"
kill "$lan_servers"
press down
expect_page "VPN DOWN" "after taking the kill-switch tunnel down"
[[ -z $(in_host iptables -S OUTPUT | grep -v '^-P') ]] || fail "the kill switch outlived the tunnel"
cp "$work/mullvad.conf" "$root/etc/wireguard/mullvad.conf"
ok "behind a provider's kill switch, brought by the package's recommends, the README's exceptions keep the page, SSH and DNS reachable from the LAN"

# The README's drop-in answers the LAN alone: not the provider's side, not the tunnel's address.
readonly outside=198.51.100.7
ip -n "$peer" address add "$outside/24" dev wan0
from_outside() { in_peer curl -s -o /dev/null --max-time 3 --interface "$outside" -w '%{http_code}' "http://$1/" || true; }
[[ $(from_outside "$wan_host") == 200 ]] || fail "the outside client cannot reach the page even without the drop-in"
{
    readme_block "lan only" | for_this_lan
    # The tunnel's daemon here is wireguard-go, inside the unit's limits: the README says to add the endpoint.
    echo "IPAddressAllow=$wan_peer"
} | in_host tee /etc/systemd/system/wirelamp.service.d/lan-only.conf >/dev/null
grep -q '^IPAddressDeny=any' "$root/etc/systemd/system/wirelamp.service.d/lan-only.conf" ||
    fail "the README has no LAN-only drop-in"
in_host systemctl daemon-reload
# The steps above started the unit five times within its start limit's minute, as no user does.
in_host systemctl reset-failed wirelamp
in_host systemctl restart wirelamp
expect_page "VPN DOWN" "from the LAN with the LAN-only drop-in"
[[ $(from_outside "$wan_host") == 000 ]] || fail "a client outside the LAN still reaches the page"
press up
expect_tunnel_carries "with the LAN-only drop-in"
in_peer curl -s -o /dev/null --max-time 3 "http://$tunnel_host/" && fail "the tunnel's own address still reaches the page"
press down
ok "the README's LAN-only drop-in admits the LAN and refuses the rest, the tunnel's address included"

# Another server holding port 80: the start itself fails, saying why, and the unit gives up after
# its retries.
in_host systemctl stop wirelamp
ip netns exec "$host" python3 -c '
import socket, time
s = socket.socket(socket.AF_INET6); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("::", 80)); s.listen(); time.sleep(120)' &
holder=$!
sleep 0.5
in_host systemctl reset-failed wirelamp
since=$(in_host date '+%Y-%m-%d %H:%M:%S')
in_host systemctl start wirelamp >"$work/start.log" 2>&1 && fail "systemctl start succeeded with port 80 taken"
# The journal lines systemctl status shows are the last try's (Debian 13: none between two tries,
# which start a new invocation), so the service gives the reason as the unit's status line too.
expect_status_says_why() {
    in_host systemctl status --no-pager wirelamp >"$work/status" 2>&1 || true
    grep -q '^ *Status: "listen tcp :80: bind: address already in use"$' "$work/status" ||
        fail "$1, systemctl status does not say why the start failed: $(cat "$work/status")"
}
expect_status_says_why "right after the failed start"
gave_up() {
    in_host journalctl -u wirelamp --since "$since" --no-pager -o cat >"$work/journal"
    grep -q 'Start request repeated too quickly' "$work/journal"
}
for _ in $(seq 80); do
    gave_up && break
    sleep 0.5
done
gave_up || fail "the unit still retries a port that stays taken: $(cat "$work/journal")"
expect_status_says_why "after the unit gave up"
sleep 6
state=$(in_host systemctl is-active wirelamp || true)
kill "$holder"
wait "$holder" 2>/dev/null || true
[[ $state == failed ]] || fail "the unit is $state, not failed, after giving up"
in_host journalctl -u wirelamp --since "$since" --no-pager -o cat >"$work/journal"
binds=$(grep -c 'listen tcp :80: bind: address already in use$' "$work/journal" || true)
[[ $binds == 5 ]] || fail "want five bind failures in the journal, got $binds: $(cat "$work/journal")"
in_host systemctl reset-failed wirelamp
in_host systemctl start wirelamp
expect_page "VPN DOWN" "after the port was freed"
ok "with port 80 taken systemctl start fails, status says why, the unit gives up after five tries; freed, it starts again"
