#!/bin/bash
# The package as a user meets it: installed with apt in a Debian booted by systemd, switching a
# provider-shaped full tunnel (DNS, every address through the tunnel) for a client on the LAN.
#
# Usage: system_test.sh BUILD_DIR VERSION [SUITE]   (SUITE: bookworm, the default, or trixie)
# Exits 77 (skipped) without root, namespaces or a cgroup2 hierarchy. The Debian root file system is
# made once with mmdebstrap and kept under $WIRELAMP_CACHE (rebuilt when its package list changes),
# with, for Debian 13, a layer of what the README's build lines install (rebuilt when they or what
# they run change); each run boots an overlay of it, so runs are independent and the host's /etc is
# never touched.
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR VERSION}
version=${2:?usage: $0 BUILD_DIR VERSION}
suite=${3:-bookworm}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=container.sh
source "$here/container.sh"
in_private_mounts mmdebstrap systemd-nspawn nsenter ip wg wireguard-go curl python3 dpkg-deb -- "$@"

# From here on, in a private mount namespace.
started=$SECONDS
lan=wl-lan-$$
host=wl-host-$$
peer=wl-peer-$$
work=$(mktemp -d /tmp/wirelamp-system-XXXXXX)
cgroup=$cgroup_root/wirelamp-system-$$
watchdog=

cleanup() {
    local status=$?
    set +e
    [[ -n $watchdog ]] && kill "$watchdog" 2>/dev/null
    if [[ $status != 0 && -n $leader ]]; then
        echo "journal of the container's wirelamp.service:" >&2
        in_host journalctl -u wirelamp --no-pager -o short-precise >&2
    fi
    end_container
    end_namespaces "$lan" "$host" "$peer"
    rm -rf "$work"
    return "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
give_up_after 800

deb=$("$here/../package/build_deb.sh" path "$build" "$version")
previous=$("$here/../package/previous_deb.sh")
debian_root
ok "a Debian $suite root file system, as an overlay of the cached image"

# --- The package, installed as a user would: apt pulls in what it depends on and recommends ----
cp "$deb" "$root/root/wirelamp.deb"
# The source the user updates from, one version on. On Debian 13 the README's build lines make the
# package there, beside the one an earlier build left, which must not be installed again; on
# Debian 12 (where the package above was built) it is that package relabelled.
source=$root/root/wirelamp
mkdir -p "$source/build"
if [[ $suite == trixie ]]; then
    "$here/../../scripts/copy-sources" "$source"
    sed -i "1s/^wirelamp ($version) /wirelamp ($version.1) /" "$source/debian/changelog"
    grep -q "^wirelamp ($version.1) " "$source/debian/changelog" || fail "no version to raise in debian/changelog"
    cp "$deb" "$source/build/"
else
    dpkg-deb -R "$deb" "$work/next"
    sed -i "s/^Version: .*/Version: $version.1/" "$work/next/DEBIAN/control"
    dpkg-deb -b "$work/next" "$source/build/wirelamp_${version}.1_$(dpkg-deb -f "$deb" Architecture).deb" >/dev/null
fi
readme_update=$(readme_block update)
readme_update_install=$(grep '^sudo apt ' <<<"$readme_update") || fail "the README's update block installs nothing"
# The README's own install commands, as a user types them in the package's directory; then what the
# package's autopkgtest runs with: autopkgtest, dpkg-dev for the source tree it reads the tests from,
# man-db for the man page the unit names.
install_package "$deb" autopkgtest dpkg-dev man-db
ok "the README's apt install pulls in what wg-quick needs"

if [[ $suite == trixie ]]; then
    # Warnings must not stop a user's build with this release's newer g++ and Boost.
    # The update block's make line is the build block's.
    grep -qx 'sudo make deb' <<<"$readme_update" || fail "the README's update block builds nothing"
    readme_build "$source"
    built=$(cd "$source/build" && ls wirelamp_*.deb)
    [[ $built == "wirelamp_${version}.1_$(dpkg-deb -f "$deb" Architecture).deb" ]] ||
        fail "make deb left '$built' in build/, not the package it built alone"
    ok "the README's build lines make the package on Debian $suite, and leave it alone in build/ ($(grep -c 'warning:' "$work/build.log") warnings)"
fi

# --- The networks: a LAN client, and the provider's far end with a server only it reaches -------
# Documentation addresses, on links that exist only inside these namespaces.
readonly lan_host=192.0.2.1 lan_client=192.0.2.2
readonly page=http://$lan_host/
namespaces "$lan" "$host" "$peer"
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
provider_far_end


install -d -m 0700 "$root/etc/wireguard"
provider_config "$work" >"$root/etc/wireguard/mullvad.conf"
chmod 0600 "$root/etc/wireguard/mullvad.conf"
# The LAN's own name server, as the host had it before any tunnel.
rm -f "$root/etc/resolv.conf"
printf 'nameserver 192.0.2.53\nsearch home.arpa\n' >"$root/etc/resolv.conf"
cp "$root/etc/resolv.conf" "$work/resolv.conf.before"

# --- Boot ---------------------------------------------------------------------------------------
boot_container "$host"

in_host sh -c 'sudo() { "$@"; }; '"$readme_start" >"$work/enable.log" 2>&1 ||
    fail "the README's $readme_start: $(cat "$work/enable.log")"

toggle() { request -X POST --data '' "${page}toggle"; }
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
# The README's examples name 192.168.1.0/24 for the reader's LAN and 192.168.1.23 for the host;
# here they are 192.0.2.0/24 and $lan_host.
for_this_lan() { sed -e 's|192\.168\.1\.0/24|192.0.2.0/24|g' -e "s|192\.168\.1\.23|$lan_host|g"; }
press() {
    request -X POST --data '' -H "Origin: http://$lan_host" "http://$lan_host/toggle?to=$1"
    expect_see_other "a press for $1"
}

# The README's lines for scripts, run as a reader runs them on the LAN: the press prints and exits
# as the README says, failed and done, and /state tells of the handshake the traffic through the
# tunnel made.
scripts=$(readme_block scripts | for_this_lan)
read_state=$(grep -m1 '/state' <<<"$scripts") || fail "the README's script lines read no /state"
press_up=$(grep -m1 'toggle?to=up' <<<"$scripts") || fail "the README's script lines press nothing"
from_lan() { in_lan sh -c "$1" 2>&1; }
# The body to its last byte: a command substitution alone drops trailing newlines, a missing one too.
readme_state() { state=$(from_lan "$read_state" && echo .) || fail "the README's $read_state: $state"; state=${state%.}; }
# Without its config, wg-quick fails: the press says so and exits as the README says.
in_host mv /etc/wireguard/mullvad.conf /root/mullvad.conf
exited=0
said=$(in_lan sh -c "$press_up" 2>"$work/curl.err") || exited=$?
in_host mv /root/mullvad.conf /etc/wireguard/mullvad.conf
[[ $exited == 22 && $said == 'exit status 1' && $(<"$work/curl.err") == 'curl: (22) '*' 500' ]] ||
    fail "the README's press for a switch that fails exited $exited, printing '$said' and '$(<"$work/curl.err")'"
said=$(from_lan "$press_up") || fail "the README's $press_up: $said"
[[ -z $said ]] || fail "the README's press printed '$said' for a switch that worked"
in_host wg show mullvad >/dev/null 2>&1 || fail "the README's $press_up left the tunnel down"
expect_tunnel_carries "after the README's press"
readme_state
[[ $state =~ ^\{\"up\":true,\"handshake\":([0-9]+)\}$'\n'$ ]] || fail "with the tunnel up, /state said '$state'"
handshake=${BASH_REMATCH[1]}
((handshake <= 10)) || fail "/state dates the handshake the traffic just made $handshake s back"
request "$page"
line='<div class="handshake">Last handshake [0-9]+ s ago</div>'
[[ $body =~ $line ]] || fail "the page shows no fresh handshake: $body"
said=$(from_lan "${press_up/to=up/to=down}") || fail "the README's press for down: $said"
[[ -z $said ]] || fail "the README's press for down printed '$said'"
[[ -z $(tunnel_traces) ]] || fail "the README's press for down left traces: $(tunnel_traces)"
readme_state
[[ $state == '{"up":false,"handshake":null}'$'\n' ]] || fail "with the tunnel down, /state said '$state'"
ok "the README's curl lines switch the tunnel and read /state: a handshake ${handshake} s old, then down"

# Home Assistant's RESTful switch with the README's configuration, its requests as its httpx client
# sends them: the configured headers on every request, a turn on or off followed on the same
# connection by the state read it then makes, and no redirect followed.
ha=$(readme_block "home assistant" | for_this_lan)
ha_setting() { sed -n "s/^[ -]*$1: *\"\{0,1\}\([^\"]*\)\"\{0,1\} *\$/\1/p" <<<"$ha"; }
[[ $(ha_setting platform) == rest && -z $(ha_setting method) ]] || fail "the README's switch is no RESTful POST: $ha"
# The template this test evaluates below, as Home Assistant would.
[[ $(ha_setting is_on_template) == '{{ value_json.up }}' ]] || fail "the README's is_on_template changed: $ha"
# The configured Accept takes the place of httpx's own */*.
[[ $(ha_setting Accept) == application/json ]] || fail "the README's switch does not accept JSON: $ha"
ha_sends=(-sS --max-time "$(ha_setting timeout)" -H "User-Agent: HomeAssistant/2025.1.0 httpx/0.28.1 Python/3.13"
    -H "Accept: $(ha_setting Accept)" -H 'Accept-Encoding: gzip, deflate' -H 'Connection: keep-alive'
    -H "Content-Type: $(ha_setting Content-Type)")
# ha_is_on BODY: what the switch makes of a state read: the template renders True or False, which
# it lowers to "true" or "false"; anything else leaves its state unknown.
ha_is_on() {
    python3 -c 'import json, sys
try: print(str(json.loads(sys.argv[1])["up"]).lower())
except Exception: print("None")' "$1"
}
# ha_switch BODY STATE: a press with BODY; the tunnel must end STATE (up or down).
ha_switch() {
    local answer status want
    answer=$(in_lan curl "${ha_sends[@]}" -w '%{http_code}\n' --data-binary "$1" "$(ha_setting resource)" \
        --next "${ha_sends[@]}" "$(ha_setting state_resource)") || fail "Home Assistant's $1: $answer"
    # The press's answer (the state, ending in a line feed), its status, then the state read.
    status=$(sed -n 2p <<<"$answer")
    # Anything but a 2xx, Home Assistant logs as a failure ("Can't turn ...").
    [[ $status == 200 ]] || fail "Home Assistant's $1 was answered $status: it would count the press as failed"
    if [[ $2 == up ]]; then
        in_host wg show mullvad >/dev/null 2>&1 || fail "Home Assistant's $1 left the tunnel down"
        want=true
    else
        [[ -z $(tunnel_traces) ]] || fail "Home Assistant's $1 left traces: $(tunnel_traces)"
        want=false
    fi
    [[ $(ha_is_on "$(head -1 <<<"$answer")") == "$want" ]] || fail "the answer to $1 says: $answer"
    [[ $(ha_is_on "$(tail -1 <<<"$answer")") == "$want" ]] || fail "after $1 the switch would read: $answer"
}
# Home Assistant adds the switch only when its first state read is answered below 400.
[[ $(in_lan curl "${ha_sends[@]}" -o /dev/null -w '%{http_code}' "$(ha_setting state_resource)") == 200 ]] ||
    fail "Home Assistant's first state read failed"
# Twice on, as when someone else brought the tunnel up since the last state read: the second press
# must leave it up, which a body that flips the tunnel would not.
ha_switch "$(ha_setting body_on)" up
ha_switch "$(ha_setting body_on)" up
ha_switch "$(ha_setting body_off)" down
ok "Home Assistant's requests for the README's switch bring the tunnel up and down, and read it so"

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

# A restart (or an upgrade) in the middle of a slow switch: systemd stops the service alone, which
# ends only once its switch has, so the new instance's first press never runs a second wg-quick
# beside it, which would delete the interface the first one made.
in_host cp /etc/wireguard/mullvad.conf /root/mullvad.conf
in_host sed -i 's/^\[Interface\]$/&\nPreUp = sleep 4/' /etc/wireguard/mullvad.conf
in_lan curl -s -o /dev/null --max-time 30 -X POST -H "Origin: http://$lan_host" "http://$lan_host/toggle?to=up" &
slow=$!
sleep 1
in_host systemctl reset-failed wirelamp
restarted_at=$(date +%s%N)
in_host systemctl restart wirelamp
restart_took=$((($(date +%s%N) - restarted_at) / 1000000))
wait "$slow" || true
((restart_took >= 2000)) || fail "the restart took $restart_took ms: it did not wait for the switch under way"
press up
in_host mv /root/mullvad.conf /etc/wireguard/mullvad.conf
expect_page "VPN UP" "after a restart in the middle of a switch, then a press"
expect_tunnel_carries "after a restart in the middle of a switch, then a press"
daemons=$(in_host pgrep -c -x wireguard-go || true)
[[ $daemons == 1 ]] || fail "after a restart in the middle of a switch: $daemons wireguard-go daemons"
press down
ok "a restart in the middle of a switch waits for it ($restart_took ms), and the next press finds one tunnel, whole"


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

# --- The package's own life on a running system ---------------------------------------------------
# Its autopkgtest, as Debian's CI runs it, here with autopkgtest's null runner in this container
# (which is the isolation the test asks for), with no tunnel configured.
mkdir -p "$root/root/autopkgtest"
cp -r "$here/../../debian" "$root/root/autopkgtest/"
in_host mv /etc/wireguard/mullvad.conf /root/mullvad.conf
in_host autopkgtest --no-built-binaries --ignore-restrictions=isolation-container /root/autopkgtest/ -- null \
    >"$work/autopkgtest.log" 2>&1 || fail "autopkgtest: $(tail -n 30 "$work/autopkgtest.log")"
in_host mv /root/mullvad.conf /etc/wireguard/mullvad.conf
grep -Eq '^installed +PASS$' "$work/autopkgtest.log" || fail "autopkgtest passed no test: $(cat "$work/autopkgtest.log")"
ok "the package's autopkgtest passes on the running system"

# What dpkg does to the unit: whether it is enabled and whether it runs, after each step. Of a unit
# with no file, Debian 13's systemd says "not-found" and Debian 12's nothing.
unit_state() {
    local enabled
    enabled=$(in_host systemctl is-enabled wirelamp 2>/dev/null || true)
    echo "${enabled:-not-found} $(in_host systemctl is-active wirelamp 2>/dev/null || true)"
}
as_root() { in_host env DEBIAN_FRONTEND=noninteractive "$@" >"$work/dpkg.log" 2>&1 || fail "$*: $(cat "$work/dpkg.log")"; }
expect_unit() { [[ $(unit_state) == "$1" ]] || fail "$2: the unit is '$(unit_state)', not '$1'"; }
enablement="/etc/systemd/system/multi-user.target.wants/wirelamp.service /var/lib/systemd/deb-systemd-helper-enabled/wirelamp.service.dsh-also"
in_host systemctl reset-failed wirelamp
expect_unit "enabled active" "before the removal"
as_root apt-get remove -qq wirelamp
expect_unit "not-found inactive" "after apt remove"
in_host pgrep -x wirelamp >/dev/null && fail "the service still runs after apt remove"
as_root dpkg -i /root/wirelamp.deb
expect_unit "enabled inactive" "reinstalled after apt remove"
as_root systemctl start wirelamp
as_root systemctl stop wirelamp
as_root dpkg -i /root/wirelamp.deb
expect_unit "enabled inactive" "upgraded while stopped"
as_root apt-get purge -qq wirelamp
# shellcheck disable=SC2086 # one path a word
in_host ls -d $enablement 2>/dev/null && fail "apt purge left the admin's enablement behind"
as_root dpkg -i /root/wirelamp.deb
expect_unit "disabled inactive" "installed anew on a running system"
ok "apt remove stops the service, a reinstall keeps the admin's enable; an upgrade leaves a stopped service stopped; purge forgets it, and a first install neither enables nor starts it"

# The owner's upgrade: the package installed before this one was built by debhelper, enabled and
# switched up, then the README's update, with the tunnel up all along.
as_root apt-get purge -qq wirelamp
cp "$previous" "$root/root/previous.deb"
as_root dpkg -i /root/previous.deb
previous_version=$(in_host dpkg-query -W -f='${Version}' wirelamp)
as_root systemctl enable --now wirelamp
expect_page "VPN DOWN" "with the previous package, $previous_version"
toggle
expect_see_other "bringing the tunnel up with the previous package"
expect_tunnel_carries "with the previous package"
pid=$(in_host systemctl show --property=MainPID --value wirelamp)
mkdir -p "$root/root/update/build"
cp "$deb" "$root/root/update/build/"
as_root sh -c 'sudo() { "$@"; }; cd /root/update && '"$readme_update_install"
[[ $(in_host dpkg-query -W -f='${Version}' wirelamp) == "$version" ]] || fail "the update from $previous_version did not install $version"
expect_unit "enabled active" "updated from $previous_version"
new_pid=$(in_host systemctl show --property=MainPID --value wirelamp)
[[ $new_pid != "$pid" && $(in_host readlink "/proc/$new_pid/exe") == /usr/sbin/wirelamp ]] ||
    fail "the update from $previous_version did not restart the service on the new binary"
in_host wg show mullvad >/dev/null 2>&1 || fail "the update from $previous_version took the tunnel down"
expect_tunnel_carries "after the update from $previous_version"
expect_page "VPN UP" "after the update from $previous_version"
toggle
expect_see_other "taking the tunnel down after the update from $previous_version"
expect_page "VPN DOWN" "after the update from $previous_version and a switch"
ok "the update from the previous package ($previous_version) restarts the enabled service on the new one with the tunnel up, and it switches"
