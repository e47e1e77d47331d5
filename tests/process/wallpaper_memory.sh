#!/bin/bash
# What a wallpaper may cost is bounded: tiny files claiming 8192 x 8192 pictures (run-length coded,
# or 32 bits a pixel with no pixels at all) are refused from their header, and a large real
# picture keeps only the corner that is drawn. Peak memory of the whole run stays under 64 MB.
set -euo pipefail
binary=$(realpath "$1")
source "$(dirname "$0")/lib/sandbox.sh"

python3 - <<'PY'
import struct
def bmp(width, height, bits, compression, palette, body):
    info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, bits, compression, len(body), 0, 0,
                       palette, 0)
    head = 14 + len(info) + 4 * palette
    data = info + b'\0' * (4 * palette) + body
    return b'BM' + struct.pack('<IHHI', 14 + len(data), 0, 0, head) + data
files = {
    'rle': bmp(8192, 8192, 8, 1, 256, b'\0\1'),
    'deep': bmp(8192, 8192, 32, 0, 0, b''),
    # 1920 x 1080 at 32 bits: a real picture of 8 MB, drawn only in part.
    'large': bmp(1920, 1080, 32, 0, 0, bytes(range(256)) * (1920 * 1080 * 4 // 256)),
}
assert len(files['rle']) == 1080 and len(files['deep']) == 54
for name, data in files.items():
    import os
    os.makedirs('card-' + name)
    open('card-%s/VELDTIMAGE.bmp' % name, 'wb').write(data)
PY
printf 'wait-shown 15000\nwait 300\nscreenshot shown.png\nquit\n' > script.txt

for name in rle deep large; do
    peak=$(python3 - "$binary" "card-$name" <<'PY'
import resource, subprocess, sys
run = subprocess.run(['timeout', '60', sys.argv[1], '--headless', '--storage-card', sys.argv[2],
                      '--script', 'script.txt'], stderr=subprocess.PIPE, text=True)
sys.stderr.write(run.stderr)
if run.returncode != 0:
    sys.exit('exit code %d' % run.returncode)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss // 1024)
PY
)
    echo "$name: peak $peak MB"
    (( peak < 64 )) || { echo "$name: peak memory $peak MB"; exit 1; }
done
