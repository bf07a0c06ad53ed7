#!/bin/bash
# The package on a home network, behind a provider's kill switch for both IP families: a router that
# leases addresses for two minutes, advertises a ULA and a global IPv6 prefix and answers DNS; the
# host taking its address with the DHCP client its release's owners have (NetworkManager on Debian
# 12, as Raspberry Pi OS has it; ifupdown's on Debian 13, as a server install has it) and answering
# mDNS with avahi; a phone beside it. Without the README's exceptions the kill switch must be seen to
# cut the phone off; with them the tunnel stays up past a whole lease, the lease is renewed, and the
# phone keeps the page, SSH, the host's DNS answers and its .local name over IPv4, IPv6 link-local,
# ULA and global addresses, while nothing else leaves the host outside the tunnel.
#
# Usage: home_network_test.sh BUILD_DIR VERSION [SUITE]   (SUITE: bookworm, the default, or trixie)
# Skips as the system test does; shares its cached image.
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR VERSION}
version=${2:?usage: $0 BUILD_DIR VERSION}
suite=${3:-bookworm}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=container.sh
source "$here/container.sh"
in_private_mounts mmdebstrap systemd-nspawn nsenter ip wg wireguard-go curl python3 dpkg-deb dnsmasq -- "$@"

# From here on, in a private mount namespace.
started=$SECONDS
router=wl-router-$$
phone=wl-phone-$$
host=wl-host-$$
peer=wl-peer-$$
work=$(mktemp -d /tmp/wirelamp-home-XXXXXX)
cgroup=$cgroup_root/wirelamp-home-$$
watchdog=
address_watch=

cleanup() {
    local status=$?
    set +e
    [[ -n $watchdog ]] && kill "$watchdog" 2>/dev/null
    [[ -n $address_watch ]] && kill "$address_watch" 2>/dev/null
    if [[ $status != 0 && -n $leader ]]; then
        echo "the container's journal:" >&2
        in_host journalctl --no-pager -o short-precise -u wirelamp -u NetworkManager -u networking \
            -u avahi-daemon | tail -80 >&2
        echo "the router's log:" >&2
        tail -40 "$work/dnsmasq.log" >&2
    fi
    end_container
    end_namespaces "$phone" "$host" "$router" "$peer"
    rm -rf "$work"
    return "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
give_up_after 600

# The DHCP client that owners of this release meet.
if [[ $suite == bookworm ]]; then
    dhcp_client=NetworkManager dhcp_package=network-manager
else
    dhcp_client=ifupdown dhcp_package=ifupdown
fi

deb=$("$here/../package/build_deb.sh" path "$build" "$version")
debian_root
install_package "$deb" avahi-daemon openssh-server "$dhcp_package"
ok "Debian $suite with the package, avahi-daemon, OpenSSH and $dhcp_client"

# --- The home network: a router, the host and a phone on one bridge; the provider beyond --------
readonly router_lan=192.0.2.254 host_address=192.0.2.1 phone_address=192.0.2.2 host_mac=02:00:00:00:00:01
# The ULA prefix a router makes up for itself, and the global one an ISP delegates.
readonly ula_prefix=fd42:4242:4242:1 global_prefix=2001:db8:42:1
readonly name=raspberrypi
readonly page=http://$host_address/
namespaces "$phone" "$router" "$peer"
ip -n "$router" link add br0 type bridge
# host_link: the host's network namespace as a power cut leaves it, no address, rule or route
# kept, its one link on the router's bridge.
host_link() {
    if [[ -e /run/netns/$host ]]; then
        # The old namespace goes once the last of its processes has, its link at once.
        ip -n "$router" link del host
        ip netns del "$host"
    fi
    ip netns add "$host"
    ip -n "$host" link set lo up
    ip -n "$host" link add eth0 address "$host_mac" type veth peer name host netns "$router"
    ip -n "$router" link set host master br0 up
}
host_link
ip -n "$phone" link add eth0 type veth peer name phone netns "$router"
ip -n "$router" link set phone master br0 up
ip -n "$router" link add wan0 type veth peer name wan0 netns "$peer"
for prefix in "$router_lan/24" "$ula_prefix::1/64" "$global_prefix::1/64"; do
    ip -n "$router" address add "$prefix" dev br0
done
# The router's side of the provider's link has the address a host had there in the system test.
ip -n "$router" address add "$wan_host/24" dev wan0
ip -n "$peer" address add "$wan_peer/24" dev wan0
ip -n "$router" link set br0 up
ip -n "$router" link set wan0 up
ip -n "$peer" link set wan0 up
ip -n "$peer" route add 192.0.2.0/24 via "$wan_host"
ip netns exec "$router" sysctl -qw net.ipv4.ip_forward=1
ip -n "$phone" address add "$phone_address/24" dev eth0
ip -n "$phone" link set eth0 up
in_lan() { ip netns exec "$phone" "$@"; }
on_host_link() { ip netns exec "$host" "$@"; }
provider_far_end
# A home router's DHCP with a short lease, its name server, and router advertisements of both
# prefixes for SLAAC every 10 s, naming it the default router for half an hour as home routers do.
ip netns exec "$router" dnsmasq --keep-in-foreground --conf-file=/dev/null --pid-file= --user=root \
    --interface=br0 --bind-dynamic --no-resolv --no-hosts --log-facility="$work/dnsmasq.log" --log-dhcp \
    --dhcp-leasefile="$work/leases" --dhcp-range=192.0.2.100,192.0.2.199,2m --dhcp-host="$host_mac,$host_address" \
    --dhcp-option=option:router,"$router_lan" --enable-ra --dhcp-range=::,constructor:br0,ra-only \
    --ra-param=br0,10,1800 &
disown

# --- The host: its name, its link as its DHCP client takes it, its tunnel ------------------------
echo "$name" >"$root/etc/hostname"
if [[ $dhcp_client == NetworkManager ]]; then
    # A container has no udev to say that this veth is the host's own link, not a container's.
    printf '[device-eth0]\nmatch-device=interface-name:eth0\nmanaged=1\n' \
        >"$root/etc/NetworkManager/conf.d/90-home-test.conf"
    install -m 0600 /dev/stdin "$root/etc/NetworkManager/system-connections/Wired connection 1.nmconnection" <<'PROFILE'
[connection]
id=Wired connection 1
type=ethernet
interface-name=eth0

[ipv4]
method=auto

[ipv6]
method=auto
PROFILE
else
    # auto, not the installer's allow-hotplug: no udev in a container raises a hotplug link.
    printf 'auto eth0\niface eth0 inet dhcp\niface eth0 inet6 auto\n' >"$root/etc/network/interfaces.d/eth0"
fi
install -d -m 0700 "$root/etc/wireguard"
provider_config "$work" >"$work/mullvad.conf"

boot_container "$host"
in_host sh -c 'sudo() { "$@"; }; '"$readme_start" >"$work/enable.log" 2>&1 ||
    fail "the README's $readme_start: $(cat "$work/enable.log")"

# await_addresses [v4]: the host's IPv4 lease and its link-local, ULA and global IPv6 addresses (in
# host_ll, host_ula and host_global), and the phone's own, once all are there; with v4, the lease
# and the link-local address alone.
link_addresses() { ip -n "$1" -o address show dev eth0 | awk '{ sub("/.*", "", $4); print $4 }'; }
await_addresses() {
    local addresses phone_addresses
    for _ in $(seq 120); do
        addresses=$(link_addresses "$host")
        host_ll=$(grep -m1 '^fe80:' <<<"$addresses" || true)
        host_ula=$(grep -m1 "^$ula_prefix:" <<<"$addresses" || true)
        host_global=$(grep -m1 "^$global_prefix:" <<<"$addresses" || true)
        phone_addresses=$(link_addresses "$phone")
        if [[ $addresses == *"$host_address"* && -n $host_ll ]]; then
            [[ ${1:-} == v4 ]] && return 0
            [[ -n $host_ula && -n $host_global && $phone_addresses == *"$ula_prefix:"* &&
                $phone_addresses == *"$global_prefix:"* ]] && return 0
        fi
        sleep 0.5
    done
    fail "$dhcp_client took no lease or no SLAAC address: $(ip -n "$host" address show dev eth0)"
}
await_addresses
ok "$dhcp_client leases $host_address, and the host takes ULA and global addresses from the router's advertisements"

# A Pi-hole's answers: its name server echoes every query, on both families. Started as one process,
# so that the PID is the server's own, which a power cycle ends: its namespace is no longer listed.
ip netns exec "$host" python3 -c '
import socket
dns = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
dns.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
dns.bind(("::", 53))
while True:
    query, client = dns.recvfrom(512)
    try: dns.sendto(query, client)
    except PermissionError: pass  # a kill switch refused the answer
' &
dns_echo=$!
disown
for _ in $(seq 50); do [[ -n $(on_host_link ss -Hlun 'sport = :53') ]] && break; sleep 0.1; done

phone_checks=()
for address in "$host_address" "$host_ll%eth0" "$host_ula" "$host_global"; do
    phone_checks+=("page:$address" "ssh:$address" "dns:$address")
done
phone_checks+=("mdns4:$name.local@eth0" "mdns6:$name.local@eth0")
# what_phone_gets: each check's outcome for the phone; outside: whether the host reaches the router's
# name server at its IPv4, ULA and global addresses, and a server on the internet past the tunnel.
what_phone_gets() { in_lan python3 "$here/lan_client.py" "${phone_checks[@]}"; }
outside() {
    on_host_link python3 "$here/lan_client.py" "dns:$router_lan" "dns:$ula_prefix::1" "dns:$global_prefix::1"
    if on_host_link curl -s -o /dev/null --max-time 3 --interface eth0 "http://$wan_peer/"; then
        echo "web:$wan_peer ok"
    else
        echo "web:$wan_peer failed"
    fi
}
# expect_all OUTCOME WHAT LINES: every line of LINES says OUTCOME, and there are some.
expect_all() {
    [[ -n $3 ]] || fail "$2: no check ran"
    grep -Ev " $1(:|$)" <<<"$3" && fail "$2: want every check $1"
    return 0
}
# avahi probes and announces each address a moment after the address appears, longer on a busy
# machine: the host has a few seconds to be found before anything is in its way.
for _ in $(seq 10); do
    phone_gets=$(what_phone_gets)
    grep -Evq " ok$" <<<"$phone_gets" || break
    sleep 1
done
expect_all ok "the phone on the LAN before any tunnel" "$phone_gets"
expect_all ok "the host reaching the router and the internet before any tunnel" "$(outside)"
ok "before any tunnel the phone gets the page, SSH, DNS answers and the host's name over every address"

# The provider's config with its kill switch for both families at the end of [Interface], then
# LINES (stdin).
kill_switch_config() {
    # shellcheck disable=SC2016 # wg-quick's shell expands it
    local rule='OUTPUT ! -o %i -m mark ! --mark $(wg show %i fwmark) -m addrtype ! --dst-type LOCAL -j REJECT'
    {
        sed -n '1,/^\[Peer\]/{/^\[Peer\]/!p}' "$work/mullvad.conf"
        echo "PostUp = iptables -I $rule && ip6tables -I $rule"
        echo "PreDown = iptables -D $rule && ip6tables -D $rule"
        cat
        echo
        sed -n '/^\[Peer\]/,$p' "$work/mullvad.conf"
    } | in_host install -m 0600 /dev/stdin /etc/wireguard/mullvad.conf
}
# From the host itself, which the kill switch never cuts off.
press_on_host() {
    local status
    status=$(in_host curl -sS -o /dev/null -w '%{http_code}' --max-time 60 -X POST --data '' "http://127.0.0.1/toggle?to=$1") ||
        true
    [[ $status == 303 ]] || fail "a press for $1 on the host was answered $status, not 303"
}

# --- The kill switch alone: the home network breaks, and the checks see it -----------------------
kill_switch_config </dev/null
press_on_host up
expect_tunnel_carries "with the kill switch alone"
expect_all failed "the phone with the kill switch alone" "$(what_phone_gets)"
expect_all failed "the host outside the tunnel with the kill switch alone" "$(outside)"
press_on_host down
ok "the provider's kill switch alone cuts the phone off the page, SSH, DNS and mDNS on every address"

# --- The README's exceptions, filled in as the README says --------------------------------------
read -ra owner_sees <<<"$(in_host ip -brief address show dev eth0)"
lan4=$(printf '%s\n' "${owner_sees[@]}" | grep -m1 '^[0-9.]*/[0-9]*$')
lan6=$(printf '%s\n' "${owner_sees[@]}" | grep -m1 '^[23][0-9a-f]*:.*/[0-9]*$')
readme_block "kill-switch exception" |
    sed -e "s|192\.168\.1\.0/24|$lan4|g" -e "s|2001:db8:1::/64|$lan6|g" | kill_switch_config
for filled in "$lan4" "$lan6"; do
    in_host grep -qF -e "$filled" /etc/wireguard/mullvad.conf ||
        fail "the README's exceptions have no place for $filled: $(readme_block "kill-switch exception")"
done

# acks_since EPOCH: when the router has acknowledged the host's lease since then (dnsmasq logs the
# local time to the second), then the time now, in seconds since the epoch, one a line.
acks_since() {
    { grep "DHCPACK(br0) $host_address " "$work/dnsmasq.log" | cut -c1-15 | date -f - +%s; date +%s; } |
        awk -v from="$1" '$1 >= from'
}
# The address must never go away, not even for a moment.
(
    while :; do
        ip -n "$host" -4 -o address show dev eth0 | grep -q " $host_address/" || echo "gone at $SECONDS s" >>"$work/lost"
        sleep 0.5
    done
) &
address_watch=$!
request -X POST --data '' "${page}toggle?to=up"
expect_see_other "a press for up from the phone, behind the kill switch and the exceptions"
up_at=$SECONDS
up_epoch=$(date +%s)
expect_tunnel_carries "with the kill switch and the exceptions"
# The README's check that IPv6 goes through the tunnel.
[[ $(in_host ip -6 route get 2001:db8::1) == *" dev mullvad "* ]] ||
    fail "IPv6 does not go through the tunnel: $(in_host ip -6 route get 2001:db8::1)"
# Neither side may answer from what it learnt of the other before: neighbour discovery must pass too.
ip -n "$host" neigh flush dev eth0
ip -n "$phone" neigh flush dev eth0
expect_all ok "the phone with the exceptions, at once" "$(what_phone_gets)"
ok "with the README's exceptions the phone switches the tunnel up, and keeps every service on every address"

# A lease is two minutes, renewed after one: this outlasts the lease the host had when the tunnel
# came up, so its renewal and, had that failed, its lapse both fall inside. A client whose renewal
# is refused still keeps the address by rebinding, with a broadcast no packet filter sees, after
# seven eighths of the lease: the acknowledgements must come at the renewal's pace, not that one's.
sleep $((up_at + 125 - SECONDS))
kill "$address_watch"
address_watch=''
[[ ! -e $work/lost ]] || fail "the host lost $host_address while the tunnel was up: $(cat "$work/lost")"
acks=$(acks_since $((up_epoch - 120)))
renewals=$(awk -v from="$up_epoch" '$1 >= from' <<<"$acks" | sed '$d' | wc -l)
longest=$(awk 'NR > 1 && $1 - last > longest { longest = $1 - last } { last = $1 } END { print longest + 0 }' <<<"$acks")
((renewals > 0 && longest <= 90)) ||
    fail "$dhcp_client renewed $renewals times while the tunnel was up, at most $longest s apart: $(grep DHCP "$work/dnsmasq.log" | tail)"
in_host wg show mullvad >/dev/null || fail "the tunnel went down"
expect_tunnel_carries "after a whole lease"
expect_all ok "the phone after a whole lease" "$(what_phone_gets)"
expect_all failed "the host outside the tunnel, with the exceptions" "$(outside)"
ok "$((SECONDS - up_at)) s up: $renewals renewals, at most $longest s apart, $host_address never gone; the phone keeps it all; no DNS to the router, nothing to the internet outside the tunnel"

request -X POST --data '' "${page}toggle?to=down"
expect_see_other "a press for down from the phone"
expect_page "VPN DOWN" "after the switch down"
left=$(in_host sh -c 'iptables -S; ip6tables -S' | grep -v '^-P' || true)
[[ -z $left ]] || fail "the kill switch or its exceptions outlived the tunnel: $left"
ok "the phone takes the tunnel down, and neither the kill switch nor its exceptions are left"

# --- Locked out, and the README's way back in ----------------------------------------------------
# The kill switch without the exceptions, brought up at every boot: a power cycle brings the lock
# back; a boot with the README's mask on the kernel's command line keeps the tunnel down.
kill_switch_config </dev/null
in_host systemctl enable --quiet wg-quick@mullvad
# power_cycle: the container shut down and its network as a power cut leaves it.
power_cycle() {
    shut_down
    kill "$dns_echo" 2>/dev/null || true
    host_link
}
power_cycle
boot_container "$host"
await_addresses v4
in_host wg show mullvad >/dev/null || fail "wg-quick@mullvad brought no tunnel up at boot"
expect_all failed "the phone after a power cycle, the tunnel up at boot behind the kill switch" \
    "$(in_lan python3 "$here/lan_client.py" "ssh:$host_address" "ssh:$host_ll%eth0" "page:$host_address")"
power_cycle
boot_container "$host" systemd.mask=wg-quick@mullvad.service
await_addresses v4
in_host wg show mullvad >/dev/null 2>&1 && fail "the tunnel came up at boot with wg-quick@mullvad masked"
expect_all ok "the phone after a boot with wg-quick@mullvad masked" \
    "$(in_lan python3 "$here/lan_client.py" "ssh:$host_address" "ssh:$host_ll%eth0" "page:$host_address")"
ok "locked out at every boot by the tunnel's unit; one boot with it masked lets the phone in again"
