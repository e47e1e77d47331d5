"""Reads the panel's PNG screenshots (8-bit RGB, as the program writes them) for the process tests.

Usage: png_compare.py BEFORE.png AFTER.png X Y W H IGNORE_BELOW_Y
Checks that both are 800 x 480, that the rectangle holds lit mirror pixels (bright red) in BEFORE,
that BEFORE and AFTER differ inside the rectangle and nowhere else above IGNORE_BELOW_Y.
   or: png_compare.py --lit PICTURE.png X Y W H
Checks only that PICTURE is 800 x 480 with lit mirror pixels in the rectangle.
"""
import struct
import sys
import zlib


def read_png(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path + ": not a PNG"
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert (depth, colour) == (8, 2), path + ": expected 8-bit RGB"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw, stride, bpp = zlib.decompress(idat), width * 3, 3
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b, c = prev[i], prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 0xFF
            elif f == 2:
                line[i] = (line[i] + b) & 0xFF
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append(bytes(line))
        prev = line
    return width, height, rows


def pixel(rows, x, y):
    return tuple(rows[y][x * 3:x * 3 + 3])


def lit_pixels(picture, x0, y0, w, h):
    width, height, rows = picture
    assert (width, height) == (800, 480), f"{width} x {height}"
    lit = sum(1 for y in range(y0, y0 + h) for x in range(x0, x0 + w)
              if (lambda p: p[0] > 150 and p[1] < 90 and p[2] < 90)(pixel(rows, x, y)))
    assert lit > 200, f"only {lit} lit mirror pixels in the display area"
    return lit


def main():
    if sys.argv[1] == "--lit":
        print(f"lit {lit_pixels(read_png(sys.argv[2]), *map(int, sys.argv[3:7]))}")
        return
    before, after = read_png(sys.argv[1]), read_png(sys.argv[2])
    x0, y0, w, h, ignore_below = map(int, sys.argv[3:8])
    assert (after[0], after[1]) == (800, 480), f"after: {after[0]} x {after[1]}"
    lit = lit_pixels(before, x0, y0, w, h)
    inside = outside = 0
    for y in range(ignore_below):
        for x in range(800):
            if before[2][y][x * 3:x * 3 + 3] != after[2][y][x * 3:x * 3 + 3]:
                if x0 <= x < x0 + w and y0 <= y < y0 + h:
                    inside += 1
                else:
                    outside += 1
    assert inside > 50, f"the display area did not change ({inside} pixels)"
    assert outside == 0, f"{outside} pixels changed outside the display area"
    print(f"lit {lit}, changed {inside} inside, {outside} outside")


if __name__ == "__main__":
    main()
