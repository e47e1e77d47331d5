#!/bin/bash
# setup.sh KITDIR (as root, Debian 12): the emulator, FAT tools, a 6.1 kernel and busybox, and the
# initramfs tree KITDIR/ir with the modules that init loads.
set -euo pipefail
kit=$1
mkdir -p "$kit" && cd "$kit"
apt-get install -y --no-install-recommends qemu-system-x86 dosfstools mtools cpio python3
apt-get download linux-image-6.1.0-58-amd64 busybox-static
dpkg-deb -x linux-image-6.1.0-58-amd64_*.deb k
dpkg-deb -x busybox-static_*.deb bb
mkdir -p ir/lib ir/bin ir/proc ir/dev ir/sys ir/mnt
for m in virtio_ring virtio virtio_pci_legacy_dev virtio_pci_modern_dev virtio_pci virtio_blk fat \
    vfat nls_cp437 nls_ascii; do
    cp "$(find k/lib/modules -name "$m.ko" | head -1)" ir/lib/
done
cp bb/bin/busybox ir/bin/
cp "$(dirname "$0")/init" ir/init
chmod +x ir/init
