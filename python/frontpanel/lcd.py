"""The MCU's LCD as the panel decoded it: rows of '0' and '1', lit = '1'."""

from __future__ import annotations

import os
import struct
import zlib
from typing import Iterable, List, Tuple


class Lcd:
    """A one-bit picture; ``rows[y][x] == "1"`` where the dot is lit."""

    def __init__(self, rows: Iterable[str]):
        self.rows: List[str] = list(rows)
        widths = {len(row) for row in self.rows}
        if len(widths) > 1 or any(set(row) - {"0", "1"} for row in self.rows):
            raise ValueError("LCD rows must be strings of 0 and 1 of one length")
        self.height = len(self.rows)
        self.width = widths.pop() if widths else 0

    def lit(self, x: int, y: int) -> bool:
        return self.rows[y][x] == "1"

    def differences(self, other: "Lcd") -> List[Tuple[int, int]]:
        """The (x, y) of every dot lit in one picture only; pictures must be of one size."""
        if (self.width, self.height) != (other.width, other.height):
            raise ValueError(
                f"LCD pictures differ in size: {self.width}x{self.height} "
                f"and {other.width}x{other.height}"
            )
        return [
            (x, y)
            for y, (mine, theirs) in enumerate(zip(self.rows, other.rows))
            if mine != theirs
            for x in range(self.width)
            if mine[x] != theirs[x]
        ]

    def __eq__(self, other: object) -> bool:
        return isinstance(other, Lcd) and self.rows == other.rows

    def save(self, path: str | os.PathLike) -> None:
        """A plain PBM (P1), which the bench's lcd-load and expect-lcd read."""
        lines = [f"P1\n{self.width} {self.height}\n"]
        lines += [" ".join(row) + "\n" for row in self.rows]
        with open(path, "w", encoding="ascii") as out:
            out.writelines(lines)

    @classmethod
    def load(cls, path: str | os.PathLike) -> "Lcd":
        """A PNG (the bench's lcd-dump and evidence pictures, or any other: a dark dot is lit) or
        a PBM, plain (P1) or raw (P4), as ``save`` writes."""
        with open(path, "rb") as source:
            data = source.read()
        if data.startswith(_PNG_SIGNATURE):
            return cls(_png_rows(data, path))
        magic, width, height, body = _pbm_header(data, path)
        if magic == b"P1":
            bits = [c for c in body.decode("ascii") if c in "01"]
            if len(bits) < width * height:
                raise ValueError(f"{path}: fewer dots than {width} x {height}")
            return cls("".join(bits[y * width : (y + 1) * width]) for y in range(height))
        stride = (width + 7) // 8
        if len(body) < stride * height:
            raise ValueError(f"{path}: fewer bytes than {width} x {height}")
        return cls(
            "".join(
                "1" if body[y * stride + x // 8] & (0x80 >> (x % 8)) else "0" for x in range(width)
            )
            for y in range(height)
        )


def _pbm_header(data: bytes, path) -> tuple:
    """Magic, width, height and what follows the one blank after the height."""
    fields: list = []
    at = 0
    while len(fields) < 3:
        while at < len(data) and data[at : at + 1].isspace():
            at += 1
        if data[at : at + 1] == b"#":
            while at < len(data) and data[at] not in b"\r\n":
                at += 1
            continue
        start = at
        while at < len(data) and not data[at : at + 1].isspace() and data[at : at + 1] != b"#":
            at += 1
        if start == at:
            raise ValueError(f"{path}: not a PBM picture")
        fields.append(data[start:at])
    magic = fields[0]
    if magic not in (b"P1", b"P4") or not fields[1].isdigit() or not fields[2].isdigit():
        raise ValueError(f"{path}: not a PBM picture")
    return magic, int(fields[1]), int(fields[2]), data[at + 1 :]


_PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
# Samples a pixel has, by colour type: grey, RGB, palette, grey+alpha, RGBA.
_PNG_CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def _png_chunks(data: bytes, path):
    at = len(_PNG_SIGNATURE)
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at : at + 8])
        body = data[at + 8 : at + 8 + length]
        if len(body) < length:
            break
        yield kind, body
        if kind == b"IEND":
            return
        at += 12 + length
    raise ValueError(f"{path}: the PNG ends early")


def _unfilter(raw: bytes, height: int, stride: int, step: int, path) -> List[bytes]:
    """The scanlines with PNG's per-line filters undone."""
    if len(raw) < height * (stride + 1):
        raise ValueError(f"{path}: the PNG has fewer rows than its header says")
    lines: List[bytes] = []
    previous = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1 : (y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - step] if i >= step else 0
            up = previous[i]
            corner = previous[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
            elif kind != 0:
                raise ValueError(f"{path}: unknown PNG filter {kind}")
        lines.append(bytes(line))
        previous = line
    return lines


def _png_rows(data: bytes, path) -> List[str]:
    """Rows of 0 and 1 from a non-interlaced PNG of any colour type; a dot is lit where it is
    darker than mid-grey, as the bench reads pictures."""
    header, palette, compressed = None, b"", []
    for kind, body in _png_chunks(data, path):
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body[:13])
        elif kind == b"PLTE":
            palette = body
        elif kind == b"IDAT":
            compressed.append(body)
    if header is None:
        raise ValueError(f"{path}: a PNG without a header")
    width, height, depth, colour, _, _, interlace = header
    if colour not in _PNG_CHANNELS or interlace != 0 or depth not in (1, 2, 4, 8, 16):
        raise ValueError(f"{path}: an interlaced or unknown kind of PNG")
    channels = _PNG_CHANNELS[colour]
    bits = depth * channels
    stride = (width * bits + 7) // 8
    lines = _unfilter(zlib.decompress(b"".join(compressed)), height, stride, max(1, bits // 8), path)
    top = (1 << depth) - 1
    rows = []
    for line in lines:
        row = []
        for x in range(width):
            if depth < 8:
                sample = (line[x * depth // 8] >> (8 - depth - (x * depth) % 8)) & top
                values = [sample]
            else:
                size = depth // 8
                at = x * channels * size
                values = [int.from_bytes(line[at + c * size : at + (c + 1) * size], "big")
                          for c in range(channels)]
            if colour == 3:
                grey = sum(palette[values[0] * 3 : values[0] * 3 + 3]) / 3 / 255
            elif colour in (2, 6):
                grey = sum(values[:3]) / 3 / top
            else:
                grey = values[0] / top
            row.append("1" if grey < 0.5 else "0")
        rows.append("".join(row))
    return rows
