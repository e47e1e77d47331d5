#!/bin/bash
# boot.sh MODE LOG: runs the VM with the card image fat.img until it powers off or is killed.
exec qemu-system-x86_64 -accel tcg -m 256 -nographic -no-reboot -kernel k/boot/vmlinuz-6.1.0-58-amd64 \
  -initrd "${INITRD:-initrd.gz}" \
  -append "console=ttyS0 quiet loglevel=3 panic=-1 rdinit=/init savermode=$1 mntopt=${MNTOPT:-defaults}" \
  -drive file=fat.img,format=raw,if=virtio,cache=directsync > "$2" 2>&1 < /dev/null
