#!/bin/bash
# wirelamp-try reads the unit as systemd does and takes the host's turn to switch, with systemctl,
# systemd-run and wg played by stand-ins that record what they are given.
#
# Usage: try_test.sh   (exits 77, skipped, without root and a mount namespace for a /run of its own)
set -euo pipefail

readonly skipped=77
script=$(cd "$(dirname "$0")/../../packaging" && pwd)/wirelamp-try
fail() { echo "not ok - $*" >&2; exit 1; }

if [[ ${WIRELAMP_PRIVATE_RUN:-} != 1 ]]; then
    [[ $(id -u) == 0 ]] || { echo "SKIP: wirelamp-try runs as root alone"; exit "$skipped"; }
    unshare --mount true 2>/dev/null || { echo "SKIP: no mount namespace for a /run of its own"; exit "$skipped"; }
    WIRELAMP_PRIVATE_RUN=1 exec unshare --mount --propagation private -- "$0" "$@"
fi
# The turn's file is the host's /run's: this run has one of its own.
mount -t tmpfs wirelamp-try-test /run
work=$(mktemp -d /tmp/wirelamp-try-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/unit" "$work/cwd"

# The unit and two drop-ins, in every form systemd reads; the second drop-in starts outside any section.
cat >"$work/unit/wirelamp.service" <<'UNIT'
[Unit]
Description=x
ProtectHome=yes

[Service]
Type=notify
ExecStart=/usr/sbin/wirelamp
ProtectSystem=strict
ReadWritePaths=/run
UNIT
printf '%s\n' \
    '[Service] ' \
    '  # an indented comment = no setting' \
    'ReadWritePaths = -/etc/wire*  \' \
    '    # a comment inside the continued line' \
    '    /var/lib/x' \
    'CapabilityBoundingSet=' \
    ';CapabilityBoundingSet=CAP_SYS_ADMIN' \
    'LogExtraFields=END=a\\' \
    'ReadOnlyPaths=/h*' \
    '	Type = exec' \
    '[Install]' \
    'WantedBy=multi-user.target' \
    '[Service]' \
    'Environment=LAST=line \' >"$work/unit/10-forms.conf"
printf '%s\n' 'KillMode=mixed' '[Service]' 'UMask=0027' >"$work/unit/20-no-section.conf"
# A name the setting would glob to, were it an unquoted word in the shell.
mkdir "$work/cwd/ReadOnlyPaths="
touch "$work/cwd/ReadOnlyPaths=/home-of-a-glob"

cat >"$work/bin/systemctl" <<STUB
#!/bin/sh
case "\$*" in
*FragmentPath*) echo "$work/unit/wirelamp.service" ;;
*DropInPaths*) echo "$work/unit/10-forms.conf $work/unit/20-no-section.conf" ;;
esac
STUB
# Records its arguments, one a line, and whether the turn was held while it ran.
cat >"$work/bin/systemd-run" <<STUB
#!/bin/sh
printf '%s\n' "\$@" >"$work/run.args"
if flock --nonblock /run/wirelamp-switch.lock true; then echo free; else echo held; fi >"$work/run.turn"
STUB
printf '#!/bin/sh\nexit 1\n' >"$work/bin/wg"
chmod +x "$work/bin/"*
try() { (cd "$work/cwd" && PATH="$work/bin:$PATH" sh "$script" "$@"); }

try up 2>"$work/try.log" || fail "wirelamp-try up: $(cat "$work/try.log")"
expected=(
    --quiet --wait --pipe --collect --service-type=exec "--description=wirelamp-try: wg-quick up mullvad"
    --property=ProtectSystem=strict --property=ReadWritePaths=/run
    "--property=ReadWritePaths=-/etc/wire*       /var/lib/x" --property=CapabilityBoundingSet=
    '--property=LogExtraFields=END=a\\' '--property=ReadOnlyPaths=/h*' '--property=Environment=LAST=line'
    --property=UMask=0027 -- wg-quick up mullvad
)
[[ $(<"$work/run.args") == "$(printf '%s\n' "${expected[@]}")" ]] ||
    fail "systemd-run was given, one a line:
$(<"$work/run.args")
want:
$(printf '%s\n' "${expected[@]}")"
[[ $(<"$work/run.turn") == held ]] || fail "wg-quick ran without the host's turn"
echo "ok 1 - the unit's [Service] settings reach systemd-run as systemd reads them, unglobbed"

try 2>"$work/try.log"
[[ $(tail -3 "$work/run.args" | tr '\n' ' ') == "wg-quick up mullvad " ]] ||
    fail "with the tunnel down and no argument, it ran $(tail -3 "$work/run.args" | tr '\n' ' ')"
echo "ok 2 - without an argument it goes the way the button would"

flock /run/wirelamp-switch.lock sleep 1 &
holder=$!
sleep 0.2
started=$(date +%s%N)
try down 2>"$work/try.log"
waited=$((($(date +%s%N) - started) / 1000000))
wait "$holder"
grep -q 'waiting for the switch the service is making' "$work/try.log" || fail "it did not say it waits: $(cat "$work/try.log")"
((waited >= 500)) || fail "it ran after ${waited} ms, beside the switch that held the turn"
echo "ok 3 - it waits for a switch that holds the host's turn (${waited} ms), and says so"
