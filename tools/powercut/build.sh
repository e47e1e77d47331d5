#!/bin/bash
# build.sh KITDIR: builds the two savers from this worktree's sources (static) and packs the
# initramfs images initrd.gz (saver_project) and initrd-fresh.gz (saver_fresh) into KITDIR, which
# setup.sh prepared.
set -euo pipefail
kit=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
sources="$src/panel/settings.cpp $src/core/state.cpp $src/core/shared.cpp $src/platform/files/files.cpp $src/platform/log/log.cpp"
# Every floor's and module's headers, so a header that moves between them breaks nothing here.
includes="-I$src"
for folder in "$src"/*/include "$src"/*/internal "$src"/platform/*/include "$src"/platform/*/internal; do
    [[ -d $folder ]] && includes="$includes -I$folder"
done
for saver in project fresh; do
    g++ -std=c++20 -static -O2 $includes -o "$kit/saver_$saver" "$here/saver_$saver.cpp" $sources
done
cp "$here"/{init,checkf.py,cutf.sh,cutp.sh,boot.sh,snapcut.py} "$kit/"
cd "$kit"
for saver in project fresh; do
    cp "saver_$saver" ir/saver
    image=$([ $saver = fresh ] && echo initrd-fresh.gz || echo initrd.gz)
    (cd ir && find . | cpio -o -H newc 2>/dev/null | gzip) > "$image"
done
