#!/bin/bash
# The service switching a real WireGuard tunnel with Debian's wg and wg-quick, to a peer in a namespace of its own.
#
# Usage: real_tunnel_test.sh WIRELAMP_BINARY
# Exits 77 (skipped) without root or namespaces. Everything it makes lives in two network
# namespaces and a private mount namespace: tmpfs over /etc/wireguard, /run/wireguard and
# /run/netns, so the host's configuration, sockets and namespace list are never touched.
set -euo pipefail

readonly skipped=77
binary=${1:?usage: $0 WIRELAMP_BINARY}
# shellcheck source=../support/sandbox.sh
source "$(dirname "$0")/../support/sandbox.sh"

skip() { echo "SKIP: $*"; exit "$skipped"; }
fail() { echo "not ok - $*" >&2; exit 1; }

if [[ ${WIRELAMP_PRIVATE_MOUNTS:-} != 1 ]]; then
    [[ $(id -u) == 0 ]] || skip "needs root for network and mount namespaces"
    command -v unshare >/dev/null || skip "unshare is missing"
    unshare --mount --net true 2>/dev/null || skip "cannot create mount and network namespaces here"
    for tool in ip wg wg-quick wireguard-go ping curl; do
        command -v "$tool" >/dev/null || fail "$tool is missing: scripts/install-deps real installs it"
    done
    WIRELAMP_PRIVATE_MOUNTS=1 exec unshare --mount --propagation private -- "$0" "$@"
fi

# From here on, in the private mount namespace.
client=wl-client-$$
peer=wl-peer-$$
work=$(mktemp -d /tmp/wirelamp-tunnel-XXXXXX)
service_pid=
watchdog=

cleanup() {
    local status=$?
    set +e
    [[ -n $watchdog ]] && kill "$watchdog" 2>/dev/null
    if [[ $status != 0 && -s $work/service.log ]]; then
        echo "service log:" >&2
        cat "$work/service.log" >&2
    fi
    if [[ -n $service_pid ]]; then
        kill "$service_pid" 2>/dev/null
        wait "$service_pid" 2>/dev/null
    fi
    end_namespaces "$client" "$peer"
    rm -rf "$work"
    return "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
give_up_after 150

# Directories created on the host are left empty; what goes in them stays on these tmpfs mounts.
for dir in /etc/wireguard /run/wireguard /run/netns; do
    mkdir -p "$dir"
    mount -t tmpfs -o mode=0700 wirelamp-test "$dir"
done
# wireguard-go needs the tun device; a node made here is seen in this namespace only.
if [[ ! -c /dev/net/tun ]]; then
    mkdir -p /dev/net
    mount -t tmpfs -o mode=0755 wirelamp-test /dev/net
    mknod -m 0666 /dev/net/tun c 10 200
fi

in_client() { ip netns exec "$client" "$@"; }
in_peer() { ip netns exec "$peer" "$@"; }

# Addresses from the documentation ranges, on links that exist only inside the two namespaces.
readonly peer_link=192.0.2.1 client_link=192.0.2.2 peer_tunnel=198.51.100.1 client_tunnel=198.51.100.2

ip netns add "$client"
ip netns add "$peer"
ip -n "$client" link set lo up
ip -n "$peer" link set lo up
ip -n "$client" link add link-c type veth peer name link-p netns "$peer"
ip -n "$client" address add "$client_link/24" dev link-c
ip -n "$peer" address add "$peer_link/24" dev link-p
ip -n "$client" link set link-c up
ip -n "$peer" link set link-p up

umask 077
wg genkey >"$work/peer.key"
wg genkey >"$work/client.key"
wg pubkey <"$work/peer.key" >"$work/peer.pub"
wg pubkey <"$work/client.key" >"$work/client.pub"
wg genkey | wg pubkey >"$work/idle.pub"

# The far end, set up by hand: the kernel's WireGuard where there is one, wireguard-go otherwise.
if ! ip -n "$peer" link add wlpeer type wireguard 2>/dev/null; then
    in_peer wireguard-go wlpeer >"$work/peer-wireguard-go.log" 2>&1
fi
in_peer wg set wlpeer listen-port 51820 private-key "$work/peer.key" \
    peer "$(cat "$work/client.pub")" allowed-ips "$client_tunnel/32"
ip -n "$peer" address add "$peer_tunnel/24" dev wlpeer
ip -n "$peer" link set wlpeer up

cat >/etc/wireguard/mullvad.conf <<EOF
[Interface]
PrivateKey = $(cat "$work/client.key")
Address = $client_tunnel/24

[Peer]
PublicKey = $(cat "$work/peer.pub")
Endpoint = $peer_link:51820
AllowedIPs = $peer_tunnel/32

# A peer nothing is ever sent to, so that wg prints a line of 0 beside the provider's: after it
# from the kernel, which lists peers as configured, and before it as often as not from
# wireguard-go, which lists them in no fixed order.
[Peer]
PublicKey = $(cat "$work/idle.pub")
AllowedIPs = 203.0.113.1/32
EOF

# A bare environment, as an init system would give it: only root's usual PATH, to find wg,
# wg-quick and what wg-quick runs (ip, wireguard-go).
ip netns exec "$client" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$binary" 2>"$work/service.log" &
service_pid=$!
for _ in $(seq 100); do
    in_client curl -s -o /dev/null --max-time 1 http://127.0.0.1/ && break
    kill -0 "$service_pid" 2>/dev/null || fail "the service exited"
    sleep 0.1
done

# request [curl options...]: sets status, location, type and body from one exchange with the service.
request() {
    status=$(in_client curl -sS --max-time 15 -o "$work/body" -D "$work/head" -w '%{http_code}' "$@")
    location=$(sed -n 's/^[Ll]ocation: \(.*\)\r$/\1/p' "$work/head")
    type=$(sed -n 's/^[Cc]ontent-[Tt]ype: \(.*\)\r$/\1/p' "$work/head")
    body=$(cat "$work/body")
}
toggle() { request -X POST --data '' "$@" http://127.0.0.1/toggle; }
# press STATE: what the page's button sends, asking for STATE.
press() { request -X POST --data '' -H "Origin: http://127.0.0.1" "http://127.0.0.1/toggle?to=$1"; }

expect_page() {
    request http://127.0.0.1/
    [[ $status == 200 && $body == *"$1</div>"* ]] || fail "page: want 200 with $1, got $status: $body"
}
expect_see_other() {
    [[ $status == 303 && $location == / ]] ||
        fail "$1: want 303 to /, got $status, location '$location': $body"
}
expect_plain() {
    [[ $status == "$1" && $type == "text/plain; charset=utf-8" && $body == "$2" ]] ||
        fail "want $1 text/plain '$2', got $status $type '$body'"
}
tunnel_exists() { in_client wg show mullvad >/dev/null 2>&1; }
# Handshakes and queued packets may hold the first echo back; a few tries cover that.
peer_answers() {
    for _ in 1 2 3 4 5; do
        in_client ping -c 1 -W 2 "$peer_tunnel" >/dev/null 2>&1 && return 0
    done
    return 1
}
# wireguard-go processes in the service's namespace (the peer's own runs in the other one).
userspace_daemons() {
    local count=0 pid
    for pid in $(ip netns pids "$client"); do
        [[ $(cat "/proc/$pid/comm" 2>/dev/null) == wireguard-go ]] && count=$((count + 1))
    done
    echo "$count"
}

# wireguard-go ends by itself once its link is deleted; give it a moment to notice.
no_userspace_daemon() {
    for _ in $(seq 20); do
        [[ $(userspace_daemons) == 0 ]] && return 0
        sleep 0.1
    done
    return 1
}

# The page's line under the status; nothing when it has none.
handshake_line() { sed -n 's|^ *<div class="handshake">\(.*\)</div>$|\1|p' "$work/body"; }
reloads_itself() { grep -q '<meta http-equiv="refresh" content="5">' "$work/body"; }
read_state() {
    request http://127.0.0.1/state
    [[ $status == 200 && $type == application/json ]] ||
        fail "GET /state: want 200 application/json, got $status $type: $body"
}
# newest_handshake: the Unix seconds of mullvad's newest handshake as wg reports it, 0 for none.
newest_handshake() { in_client wg show mullvad latest-handshakes | cut -f 2 | sort -n | tail -n 1; }
# counted WHAT SECONDS NEWEST BEFORE: SECONDS are those since the handshake at NEWEST, as this
# clock counted them between BEFORE and now.
counted() {
    local after
    after=$(date +%s)
    (($2 >= $4 - $3 && $2 <= after - $3)) ||
        fail "$1: $2 s since the handshake at $3, want $(($4 - $3)) to $((after - $3))"
}
# expect_handshake_as_wg WHAT: with the tunnel up, the page and /state say what wg says of the
# provider: no handshake yet, and the page reloads itself, or the seconds since the newest one.
# A first handshake may land while they are asked: wg is asked before and after each of them.
expect_handshake_as_wg() {
    local newest before line
    newest=$(newest_handshake)
    before=$(date +%s)
    expect_page "VPN UP"
    line=$(handshake_line)
    if [[ $line == "The provider has not answered yet" ]]; then
        [[ $newest == 0 ]] || fail "$1: wg reported a handshake at $newest before the page said '$line'"
        reloads_itself || fail "$1: no handshake, and the page does not reload itself: $body"
    else
        [[ $newest != 0 ]] || newest=$(newest_handshake)
        [[ $newest != 0 && $line =~ ^Last\ handshake\ ([0-9]+)\ s\ ago$ ]] ||
            fail "$1: wg reports a handshake at $newest, $(($(date +%s) - newest)) s ago, the page says '$line'"
        counted "$1, the page" "${BASH_REMATCH[1]}" "$newest" "$before"
        reloads_itself && fail "$1: the page reloads itself after the provider answered"
    fi
    newest=$(newest_handshake)
    before=$(date +%s)
    read_state
    if [[ $body == '{"up":true,"handshake":null}' ]]; then
        [[ $newest == 0 ]] || fail "$1: wg reported a handshake at $newest before /state said $body"
    else
        [[ $newest != 0 ]] || newest=$(newest_handshake)
        [[ $newest != 0 && $body =~ ^\{\"up\":true,\"handshake\":([0-9]+)\}$ ]] ||
            fail "$1: wg reports a handshake at $newest, /state says $body"
        counted "$1, /state" "${BASH_REMATCH[1]}" "$newest" "$before"
    fi
}

step=0
ok() { step=$((step + 1)); echo "ok $step - $*"; }

expect_page "VPN DOWN"
tunnel_exists && fail "mullvad exists before any toggle"
ok "the page shows the tunnel down while wg show finds no mullvad"

toggle -H "Origin: http://evil.example"
expect_plain 403 "cross-origin request refused"
tunnel_exists && fail "a cross-origin POST brought the tunnel up"
ok "a POST from another origin is refused and switches nothing"

toggle -H "Origin: http://127.0.0.1"
expect_see_other "bringing the tunnel up"
tunnel_exists || fail "303 answered but wg show finds no mullvad"
# Nothing has gone through the tunnel yet, so wg most likely reports no handshake.
expect_handshake_as_wg "right after the press"
ok "right after the press the page shows the tunnel up, and it and /state tell the handshake as wg reports it"

peer_answers || fail "the peer does not answer through the tunnel: $(in_client wg show mullvad)"
[[ $(newest_handshake) -gt 0 ]] || fail "no handshake with the peer: $(in_client wg show mullvad)"
ok "POST /toggle brings mullvad up with wg-quick, and the peer answers through it"

expect_handshake_as_wg "after a ping through the tunnel"
ok "once traffic went through, the page and /state count the seconds since wg's newest handshake"

# A second device's page, loaded while the tunnel was down, still offers to turn it on.
press up
expect_see_other "a stale press for up"
tunnel_exists || fail "a stale press for up took the tunnel down"
peer_answers || fail "the peer does not answer through the tunnel after a stale press for up"
expect_page "VPN UP"
ok "a second press for up leaves the tunnel up and carrying traffic"

press down
expect_see_other "taking the tunnel down"
tunnel_exists && fail "303 answered but mullvad still exists"
ip -n "$client" link show mullvad >/dev/null 2>&1 && fail "the mullvad link outlived wg-quick down"
peer_answers && fail "the peer still answers with the tunnel down"
expect_page "VPN DOWN"
[[ -z $(handshake_line) ]] || fail "the page tells a handshake with the tunnel down: $(handshake_line)"
reloads_itself && fail "the page reloads itself with the tunnel down"
read_state
[[ $body == '{"up":false,"handshake":null}' ]] || fail "/state with the tunnel down: $body"
ok "POST /toggle takes mullvad down, and the page and /state show it"

no_userspace_daemon || fail "wireguard-go still runs for mullvad after wg-quick down"
ok "no userspace tunnel process outlives the tunnel"

# A provider that no longer knows this host's key drops its handshakes unanswered.
in_peer wg set wlpeer peer "$(cat "$work/client.pub")" remove
press up
expect_see_other "bringing the tunnel up to a peer that never answers"
in_client ping -c 1 -W 1 "$peer_tunnel" >/dev/null 2>&1 && fail "the peer answered without the client's key"
# sent_unanswered: wg counts bytes sent to the peers (the handshake's first message) and none back.
sent_unanswered() { in_client wg show mullvad transfer | awk '{rx += $2; tx += $3} END {exit !(rx == 0 && tx > 0)}'; }
for _ in $(seq 20); do
    sent_unanswered && break
    sleep 0.1
done
sent_unanswered || fail "no handshake sent, or one answered: $(in_client wg show mullvad transfer)"
[[ $(newest_handshake) == 0 ]] || fail "a handshake with a peer that never answers: $(in_client wg show mullvad)"
expect_handshake_as_wg "a peer that never answers"
ok "with a peer that never answers, after traffic was tried: the provider has not answered yet, on the page and /state"
press down
expect_see_other "taking down the tunnel to a peer that never answers"
in_peer wg set wlpeer peer "$(cat "$work/client.pub")" allowed-ips "$client_tunnel/32"

cp /etc/wireguard/mullvad.conf "$work/mullvad.conf"
# A missing file fails before anything starts; the others once wireguard-go runs, so wg-quick
# has to take the link down again itself.
break_config() {
    case $1 in
        missing) rm /etc/wireguard/mullvad.conf ;;
        "bad key") sed -i 's/^PrivateKey = .*/PrivateKey = not-a-key/' /etc/wireguard/mullvad.conf ;;
        "bad address") sed -i 's/^Address = .*/Address = not-an-address/' /etc/wireguard/mullvad.conf ;;
    esac
}
for broken in missing "bad key" "bad address"; do
    cp "$work/mullvad.conf" /etc/wireguard/mullvad.conf
    break_config "$broken"
    toggle
    expect_plain 500 "exit status 1"
    tunnel_exists && fail "$broken configuration: mullvad exists after a failed wg-quick up"
    no_userspace_daemon || fail "$broken configuration: wireguard-go outlived a failed wg-quick up"
    expect_page "VPN DOWN"
    ok "a $broken configuration makes wg-quick fail, answered 500 with its exit status, and leaves nothing up"
done
cp "$work/mullvad.conf" /etc/wireguard/mullvad.conf

toggle
expect_see_other "bringing the tunnel up again"
peer_answers || fail "the peer does not answer through the tunnel brought up a second time"
ok "the tunnel comes up again after the failure"

# press_to STATE NAME [DELAY]: after DELAY seconds, a press for STATE in the background, as the
# page's button sends it; its status lands in $work/NAME. Sets pressed to its process.
press_to() {
    (
        sleep "${3:-0}"
        in_client curl -sS --max-time 30 -o /dev/null -w '%{http_code}' -X POST --data '' \
            -H "Origin: http://127.0.0.1" "http://127.0.0.1/toggle?to=$1" >"$work/$2" 2>&1
    ) &
    pressed=$!
}
# What a failed check saw: the link, wireguard-go's control socket and daemons.
tunnel_facts() {
    local link=absent socket=absent
    ip -n "$client" link show mullvad >/dev/null 2>&1 && link=present
    [[ -S /run/wireguard/mullvad.sock ]] && socket=present
    echo "link $link, control socket $socket, $(userspace_daemons) wireguard-go"
}
# expect_state STATE WHAT: the tunnel is STATE, carries traffic when up, and the page says so.
expect_state() {
    if [[ $1 == up ]]; then
        tunnel_exists || fail "$2: no tunnel ($(tunnel_facts))"
        peer_answers || fail "$2: the peer does not answer through the tunnel ($(tunnel_facts))"
        expect_page "VPN UP"
    else
        tunnel_exists && fail "$2: the tunnel is still there ($(tunnel_facts))"
        no_userspace_daemon || fail "$2: wireguard-go outlived the tunnel ($(tunnel_facts))"
        expect_page "VPN DOWN"
    fi
}

press down
expect_see_other "taking the tunnel down before the overlapping presses"

# Two phones pressing at once. Were both `wg-quick up`s to run, the later one's trap would delete
# the tunnel the earlier one made.
for round in $(seq 10); do
    for state in up down; do
        press_to "$state" first
        first=$pressed
        press_to "$state" second
        wait "$first" "$pressed"
        [[ $(<"$work/first") == 303 && $(<"$work/second") == 303 ]] ||
            fail "round $round, two presses for $state: answered $(<"$work/first") and $(<"$work/second")"
        expect_state "$state" "round $round, two presses for $state"
    done
done
ok "two presses for the same state at once, 10 rounds each way: both answered 303, the tunnel there"

for delay in 0 0.05 0.1 0.2 0.3; do
    press_to up first
    first=$pressed
    press_to up second "$delay"
    wait "$first" "$pressed"
    [[ $(<"$work/first") == 303 && $(<"$work/second") == 303 ]] ||
        fail "a double click $delay s apart: answered $(<"$work/first") and $(<"$work/second")"
    expect_state up "a double click $delay s apart"
    press down
    expect_see_other "taking the tunnel down after a double click"
done
ok "a double click on Turn VPN On, 0 to 0.3 s apart: both answered 303, the tunnel up"

# switching_or_answered PRESS: the earlier press's wg-quick runs, or that press has been answered;
# either way a press sent now arrives after it, however loaded the machine.
switching_or_answered() {
    local pid
    for _ in $(seq 500); do
        kill -0 "$1" 2>/dev/null || return 0
        for pid in $(ip netns pids "$client"); do
            [[ $(cat "/proc/$pid/comm" 2>/dev/null) == wg-quick ]] && return 0
        done
        sleep 0.01
    done
    fail "the earlier press neither switched nor was answered within 5 s"
}

# The later press waits for the earlier one's switch, then switches back.
for order in "up down" "down up" "up down"; do
    read -r earlier later <<<"$order"
    press_to "$earlier" first
    first=$pressed
    switching_or_answered "$first"
    press_to "$later" second
    wait "$first" "$pressed"
    [[ $(<"$work/first") == 303 && $(<"$work/second") == 303 ]] ||
        fail "$earlier then $later: answered $(<"$work/first") and $(<"$work/second")"
    expect_state "$later" "$earlier then $later, overlapping"
done
ok "overlapping presses for opposite states end in the later one's state, and the page tells it"

request -X POST --data 'to=down' http://127.0.0.1/toggle
expect_see_other "a form asking for down"
expect_state down "a form asking for down on a down tunnel"
ok "a form body asking for down leaves a down tunnel down"

grep -v ' Listening on :80$' "$work/service.log" && fail "the tools' output reached the service's log"
ok "the tools' output stays out of the service's log"
