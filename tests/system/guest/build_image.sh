#!/bin/bash
# Makes the arm64 guest's root file system with mmdebstrap, and downloads (never installs) the
# kernel and wireguard-tools:armhf beside it.
#
# Usage: build_image.sh ROOT DEBS PACKAGES MIRROR...
# arm64_test.sh runs it in a user namespace of its own, root mapped to root, so that the qemu-user
# handlers it registers for dpkg's maintainer scripts live in that namespace's binfmt_misc alone
# (Linux 6.7 and later) and the host's own never changes.
# shellcheck disable=SC2016 # the hooks' $1 and $MMDEBSTRAP_APT_CONFIG are mmdebstrap's to expand
set -euo pipefail

root=${1:?usage: $0 ROOT DEBS PACKAGES MIRROR...}
debs=${2:?}
packages=${3:?}
shift 3
here=$(cd "$(dirname "$0")" && pwd)

mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
for arch in aarch64 arm; do
    # Debian's qemu-user-static handler with the F flag: the kernel opens the emulator now, so the
    # root file system needs no copy of it.
    cat "/usr/lib/binfmt.d/qemu-$arch.conf" >/proc/sys/fs/binfmt_misc/register
done

mkdir -p "$debs"
# The kernel is unpacked by the test, not installed: its postinst would run initramfs-tools under
# emulation for minutes, for an initramfs the guest never uses. apt of this host downloads it with
# the image's own apt configuration, so no emulation either.
download='cd "'$debs'" && export APT_CONFIG="$MMDEBSTRAP_APT_CONFIG" &&
    kernel=$(apt-cache depends linux-image-arm64 | sed -n "s/^ *Depends: \(linux-image-[0-9].*\)/\1/p" | head -n1) &&
    apt-get download -q=2 -o APT::Sandbox::User=root "$kernel" wireguard-tools:armhf'
# Only what the tests read: no manuals, documents or translations to unpack under emulation.
mmdebstrap --quiet --variant=minbase --architectures=arm64,armhf --include="$packages" \
    --dpkgopt='path-exclude=/usr/share/man/*' --dpkgopt='path-exclude=/usr/share/doc/*' \
    --dpkgopt='path-exclude=/usr/share/locale/*' --dpkgopt='path-exclude=/usr/share/info/*' \
    --customize-hook="$download" \
    --customize-hook="copy-in $here/wirelamp-test-agent $here/wirelamp-test-agent.service $here/wirelamp-test-network.service /root" \
    --customize-hook='chroot "$1" sh -e -c "
        cd /root
        install -m 0755 wirelamp-test-agent /usr/local/sbin/
        mv wirelamp-test-agent.service wirelamp-test-network.service /etc/systemd/system/
        rm wirelamp-test-agent
        systemctl enable wirelamp-test-agent.service wirelamp-test-network.service
        # Audit records, those of killed system calls among them, into the journal.
        systemctl enable systemd-journald-audit.socket
        echo wirelamp-arm64 >/etc/hostname
        # No password to log in with: the test drives the guest through its agent.
        passwd -d root >/dev/null"' \
    trixie "$root" "$@"
