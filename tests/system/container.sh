# Sourced by the tests that boot a Debian of their own under systemd-nspawn: the checks they skip
# on, the root file system as an overlay of a cached image, the package installed as the README
# says, the boot into a network namespace of the test's, and the end of it all.
# shellcheck shell=bash disable=SC2034,SC2154 # sourced: its values and the callers' are used across the two

# shellcheck source=common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# nspawn needs cgroup2: the whole tree, or its "unified" part beside the v1 controllers.
cgroup_root=
for dir in /sys/fs/cgroup /sys/fs/cgroup/unified; do
    [[ $(stat -fc %T "$dir" 2>/dev/null) == cgroup2fs ]] && cgroup_root=$dir && break
done

# in_private_mounts TOOL... -- ARGS...: skips where a container cannot be booted, fails where a tool
# is missing, then runs the test again with ARGS in a mount namespace of its own; returns there.
in_private_mounts() {
    [[ ${WIRELAMP_PRIVATE_MOUNTS:-} == 1 ]] && return 0
    [[ $(id -u) == 0 ]] || skip "needs root for namespaces, mounts and systemd-nspawn"
    unshare --mount --net true 2>/dev/null || skip "cannot create mount and network namespaces here"
    [[ -n $cgroup_root ]] || skip "no cgroup2 hierarchy for systemd-nspawn"
    [[ -c /dev/net/tun ]] || skip "no /dev/net/tun for wireguard-go"
    while [[ $1 != -- ]]; do
        command -v "$1" >/dev/null || fail "$1 is missing: scripts/install-deps system installs it"
        shift
    done
    shift
    WIRELAMP_PRIVATE_MOUNTS=1 exec unshare --mount --propagation private -- "$0" "$@"
}

nspawn_pid=
leader=

# shut_down: shuts the container down, as a power cut would after ten seconds.
shut_down() {
    [[ -n $nspawn_pid ]] || return 0
    # nspawn answers SIGTERM by shutting the container down.
    kill "$nspawn_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 0.2; done
    kill -9 "$nspawn_pid" 2>/dev/null || true
    wait "$nspawn_pid" 2>/dev/null || true
    nspawn_pid=''
    leader=''
}

# end_container: shuts the container down, then removes its root, the build's, and its cgroup.
end_container() {
    shut_down
    mountpoint -q "$work/root" && umount -l "$work/root"
    mountpoint -q "$work/build-root" && umount -l "$work/build-root"
    if [[ -d $cgroup ]]; then
        echo $$ >"$cgroup_root/cgroup.procs"
        # The container's own cgroups empty once its last process is reaped.
        for _ in $(seq 50); do
            find "$cgroup" -depth -type d -exec rmdir {} + 2>/dev/null
            [[ -d $cgroup ]] || break
            sleep 0.1
        done
    fi
}

# debian_root: $root, an overlay of the cached Debian $suite $image, and $nspawn to run it in a
# cgroup of its own (nspawn keeps the container in the cgroup it is started from).
# No packet filter in the image: the package's recommends must bring what wg-quick and a kill
# switch call.
debian_root() {
    local packages=systemd,dbus,curl,wireguard-go
    local mirrors=(
        "deb http://deb.debian.org/debian $suite main"
        "deb http://deb.debian.org/debian $suite-updates main"
        "deb http://deb.debian.org/debian-security $suite-security main"
    )
    local key
    key=$(printf '%s\n' minbase "$suite" "$packages" "${mirrors[@]}" | sha256sum | cut -c1-16)
    image=$cache/rootfs-$suite-$key
    if [[ ! -d $image ]]; then
        mkdir -p "$cache"
        rm -rf "$cache"/rootfs-"$suite"-* "$cache"/building-"$suite"-*
        echo "# making the Debian $suite image (cached as $image)"
        mmdebstrap --quiet --variant=minbase --include="$packages" "$suite" "$cache/building-$suite-$key" \
            "${mirrors[@]}" >"$work/mmdebstrap.log" 2>&1 || { cat "$work/mmdebstrap.log" >&2; fail "mmdebstrap"; }
        mv "$cache/building-$suite-$key" "$image"
    fi
    mkdir -p "$cache/archives-$suite/partial" "$work/upper" "$work/overlay-work" "$work/root"
    mount -t overlay overlay -o "lowerdir=$image,upperdir=$work/upper,workdir=$work/overlay-work" "$work/root"
    root=$work/root
    mkdir "$cgroup"
    echo $$ >"$cgroup/cgroup.procs"
    [[ $cgroup_root == */unified ]] && export SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1
    nspawn=(systemd-nspawn --quiet --directory="$root" --keep-unit --register=no)
    echo 'APT::Get::Assume-Yes "true";' >"$root/etc/apt/apt.conf.d/90wirelamp-test"
}

# readme_build SOURCE: the README's build lines, run as root in the sources at SOURCE (as
# /root/wirelamp) in a Debian $suite root of their own, a shell alone, as a user runs them before
# installing anything; what they print in $work/build.log. What they install on the fresh image
# (after an apt update, as an installed system has its lists) is kept as a layer over it, under a
# key of the image, the README's lines, the Makefile, the script that installs what is missing and
# the Build-Depends it installs, as the image is kept under its package list. With the layer, the
# same lines must install nothing and say nothing of it: that they install what a fresh image lacks
# was proven when it was made. What they asked apt for then, and the Build-Depends, must still be in
# Debian's archive: apt in $root, on the lists install_package fetched, must find it all, every run.
readme_build() {
    local source=$1 lines key layer lower upper overlay_work lists=cached
    lines=$(readme_block build)
    key=$(printf '%s\n' "$image" "$lines" | cat - "$source/Makefile" "$source/scripts/install-deps" "$source/debian/control" |
        sha256sum | cut -c1-16)
    layer=$cache/build-deps-$suite-$key
    if [[ -d $layer ]]; then
        lower=$layer/upper:$image upper=$work/build-upper overlay_work=$work/build-overlay-work
    else
        rm -rf "$cache"/build-deps-"$suite"-* "$cache"/building-build-deps-"$suite"-*
        echo "# making the layer of what the README's build lines install on Debian $suite (cached as $layer)"
        lower=$image upper=$cache/building-build-deps-$suite-$key/upper
        overlay_work=$cache/building-build-deps-$suite-$key/overlay-work lists=fetched
    fi
    mkdir -p "$upper" "$overlay_work" "$work/build-root"
    mount -t overlay overlay -o "lowerdir=$lower,upperdir=$upper,workdir=$overlay_work" "$work/build-root"
    mkdir -p "$work/build-root/root/wirelamp"
    cp "$root/etc/apt/apt.conf.d/90wirelamp-test" "$work/build-root/etc/apt/apt.conf.d/"
    systemd-nspawn --quiet --directory="$work/build-root" --keep-unit --register=no --pipe --resolv-conf=copy-host \
        --bind="$cache/archives-$suite:/var/cache/apt/archives" --bind="$source:/root/wirelamp" \
        sh -ec 'sudo() { "$@"; }; export DEBIAN_FRONTEND=noninteractive
                [ "$1" = cached ] || apt-get update -qq
                cd /root/wirelamp; '"$lines" sh "$lists" >"$work/build.log" 2>&1 ||
        { tail -50 "$work/build.log" >&2; fail "the README's build lines"; }
    umount "$work/build-root"
    if [[ ! -d $layer ]]; then
        # What the README's apt line names, and what the Makefile's script found missing.
        { sed -n 's/^sudo apt install //p' <<<"$lines"; sed -n 's/^Installing://p' "$work/build.log"; } |
            tr -s ' ' '\n' | sed '/^$/d' | sort -u | paste -sd ' ' >"${upper%/upper}/asked"
        rm -rf "$overlay_work"
        mv "${upper%/upper}" "$layer"
    elif grep -E '^(Installing|Setting up )' "$work/build.log"; then
        fail "with what they need installed, the README's build lines installed more"
    fi
    # shellcheck disable=SC2046 # one package a word
    "${nspawn[@]}" --pipe apt-get install --simulate -qq $(<"$layer/asked") >"$work/asked.log" 2>&1 ||
        fail "apt no longer finds what the README's build lines install on a fresh Debian $suite: $(cat "$work/asked.log")"
    "${nspawn[@]}" --pipe sh -c 'cd /root/wirelamp && apt-get build-dep --simulate -qq ./' >"$work/asked.log" 2>&1 ||
        fail "apt no longer finds debian/control's Build-Depends on a fresh Debian $suite: $(cat "$work/asked.log")"
}

# install_package DEB [PACKAGE...]: the README's apt line run in the package's directory, as root
# without sudo, on the host's network and resolver before the container gets networks of its own;
# then any further PACKAGEs the test's host has. Sets readme_start to the rest of the README's
# install block, which needs the booted system.
install_package() {
    local deb=$1 readme_install readme_apt
    shift
    readme_install=$(readme_block install)
    readme_apt=$(grep '^sudo apt ' <<<"$readme_install") || fail "the README's install block has no apt line"
    readme_start=$(grep -v '^sudo apt ' <<<"$readme_install") || fail "the README's install block starts nothing"
    mkdir -p "$root/root/package"
    cp "$deb" "$root/root/package/"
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
    "${nspawn[@]}" --pipe --resolv-conf=copy-host --bind="$cache/archives-$suite:/var/cache/apt/archives" \
        sh -ec 'sudo() { "$@"; }; export DEBIAN_FRONTEND=noninteractive; dpkg -i /root/kernel.deb
                apt-get update -qq; (cd /root/package && '"$readme_apt"')
                [ $# = 0 ] || apt-get install -qq "$@"' sh "$@" \
        >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "the README's $readme_apt"; }
    echo "# apt installed: $(sed -n 's/^Setting up \([^ ]*\) .*/\1/p' "$work/apt.log" | tr '\n' ' ')"
}

# boot_container NETNS [ARGUMENT...]: boots the root in the network namespace NETNS, with the
# ARGUMENTs on its systemd's command line (as on a kernel's), sets $leader to its PID 1 and waits
# until systemd says it is up; in_host runs a command there.
boot_container() {
    local netns=$1 booted
    shift
    # A real host's root may write the network's sysctls (wg-quick sets src_valid_mark for a full
    # tunnel). Debian 12's nspawn mounts all of /proc/sys read-only in the container; the switch
    # still worked under a Debian 12 guest's systemd, but fails (exit status 1) under a Debian 13
    # one's. This asks nspawn for /proc/sys/net writable, as on a host: it reaches the container's
    # own network namespace alone, and the rest of /proc/sys stays read-only.
    export SYSTEMD_NSPAWN_API_VFS_WRITABLE=network
    # CAP_NET_ADMIN for the switches, as a host's root has it; bpf so the unit's device policy is
    # enforced, not silently skipped.
    "${nspawn[@]}" --boot --network-namespace-path="/run/netns/$netns" \
        --capability=CAP_NET_ADMIN,CAP_BPF --system-call-filter=bpf \
        --bind=/dev/net/tun --resolv-conf=off --console=passive "$@" >"$work/nspawn.log" 2>&1 &
    nspawn_pid=$!
    # The container's PID 1: the process in nspawn's tree whose own PID namespace calls it 1.
    local status pid ancestor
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
    booted=$(in_host systemctl is-system-running --wait 2>&1 || true)
    [[ $booted == running || $booted == degraded ]] ||
        fail "the container did not boot: $booted; $(cat "$work/nspawn.log")"
    ok "Debian boots under systemd-nspawn ($booted)${*:+ with $* on its command line}"
}
in_host() { nsenter -t "$leader" -a "$@"; }

# namespaces NAME...: network namespaces of these names, in a /run/netns of this mount namespace's,
# which has its own /run/wireguard too, so that another test's wireguard-go of the same name is
# none of its business.
namespaces() {
    local ns dir
    for dir in /run/netns /run/wireguard; do
        mkdir -p "$dir"
        mount -t tmpfs -o mode=0755 wirelamp-test "$dir"
    done
    for ns in "$@"; do
        ip netns add "$ns"
        ip -n "$ns" link set lo up
    done
}

in_peer() { ip netns exec "$peer" "$@"; }

# provider_far_end: in $peer, whose link wan0 has $wan_peer, the provider's WireGuard end for the
# keys in $work, and a web server that notes who asked in $work/upstream.log: on the internet at
# $upstream, reached through the tunnel alone, and at $wan_peer, reached from anywhere.
provider_far_end() {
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
http.server.HTTPServer(("", 80), Recorder).serve_forever()
' "$work/upstream.log" &
    disown
    umask 022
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

expect_see_other() {
    [[ $status == 303 && $location == / ]] || fail "$1: want 303 to /, got $status, location '$location': $body"
}
