# Sourced by the system tests: their skips, failures and steps, the README's own lines, the
# provider a full tunnel goes to with the addresses both sides of it have, and the LAN's presses.
# shellcheck shell=bash disable=SC2034,SC2154 # sourced: its values and the callers' are used across the two

# shellcheck source=../support/sandbox.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/sandbox.sh"

# Where the Debian images are kept between runs.
cache=${WIRELAMP_CACHE:-/var/cache/wirelamp-tests}

readonly skipped=77
skip() { echo "SKIP: $*"; exit "$skipped"; }
fail() { echo "not ok - $*" >&2; exit 1; }

step=0
# ok WHAT: the next step's line, with the seconds since the test started.
ok() { step=$((step + 1)); echo "ok $step - $* ($((SECONDS - started)) s)"; }

# readme_block NAME: the code block the README marks with <!-- system-test: NAME -->, so what the
# test runs is what a reader is told to run.
readme_block() {
    awk -v mark="<!-- system-test: $1 -->" '
        $0 == mark { found = 1; next }
        found && /^```/ { if (inside) exit; inside = 1; next }
        inside { print }' "$(dirname "${BASH_SOURCE[0]}")/../../README.md"
}

# Documentation and provider-style addresses, on links that exist only inside the test.
readonly wan_host=198.51.100.2 wan_peer=198.51.100.1
readonly tunnel_host=10.64.0.2 tunnel_peer=10.64.0.1 tunnel6_host=fc00:bbbb:bbbb:bb01::2
readonly upstream=203.0.113.80

# provider_keys DIR: the host's and the far end's keys, as DIR/{host,peer}.{key,pub}.
provider_keys() {
    (
        umask 077
        for side in host peer; do
            wg genkey >"$1/$side.key"
            wg pubkey <"$1/$side.key" >"$1/$side.pub"
        done
    )
}

# provider_config DIR: a provider's config for the keys in DIR: IPv4 and IPv6 addresses, its DNS,
# and every address through the tunnel.
provider_config() {
    cat <<CONF
[Interface]
PrivateKey = $(cat "$1/host.key")
Address = $tunnel_host/32, $tunnel6_host/128
DNS = $tunnel_peer

[Peer]
PublicKey = $(cat "$1/peer.pub")
Endpoint = $wan_peer:51820
AllowedIPs = 0.0.0.0/0, ::/0
CONF
}

# What wg-quick leaves on a host while the tunnel is up, as a shell script for that host: it must
# all be gone after down.
readonly tunnel_traces_script='
    ip link show mullvad 2>/dev/null
    ip -4 rule show | grep -v -e "^0:" -e "^32766:" -e "^32767:"
    ip -6 rule show | grep -v -e "^0:" -e "^32766:" -e "^32767:"
    ip -4 route show table 51820 2>/dev/null
    ip -6 route show table 51820 2>/dev/null
    nft list tables 2>/dev/null | grep wg-quick
    pgrep -a wireguard-go
    true'

# request [curl options...] URL: status, location and body of one exchange from the LAN (in_lan).
request() {
    status=$(in_lan curl -sS --max-time 120 -o "$work/body" -D "$work/head" -w '%{http_code}' "$@" || true)
    location=$(sed -n 's/^[Ll]ocation: \(.*\)\r$/\1/p' "$work/head" 2>/dev/null)
    body=$(cat "$work/body" 2>/dev/null)
}

# expect_page STATE WHY: the page at $page, once the service answers, shows STATE.
expect_page() {
    local state=$1 why=$2
    for _ in $(seq 100); do
        in_lan curl -s -o /dev/null --max-time 5 "$page" && break
        sleep 0.2
    done
    request "$page"
    [[ $status == 200 && $body == *"$state</div>"* ]] || fail "$why: want the page with $state, got $status: $body"
}

# press_status STATE NAME: a press for STATE from the LAN (in_lan, to $page); its status in $work/NAME.
press_status() {
    in_lan curl -sS --max-time 120 -o /dev/null -w '%{http_code}' -X POST --data '' "${page}toggle?to=$1" \
        >"$work/$2" 2>&1
}

# overlapping_presses EARLIER LATER DELAY: presses for EARLIER and, DELAY seconds after it, LATER;
# both must be answered 303.
overlapping_presses() {
    press_status "$1" first &
    local first=$!
    (sleep "$3" && press_status "$2" second) &
    wait "$first" "$!"
    [[ $(<"$work/first") == 303 && $(<"$work/second") == 303 ]] ||
        fail "$1 then $2: answered $(<"$work/first") and $(<"$work/second")"
}
