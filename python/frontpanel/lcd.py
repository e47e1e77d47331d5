"""The MCU's LCD as the panel decoded it: rows of '0' and '1', lit = '1'."""

from __future__ import annotations

import os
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
        """A PBM, plain (P1) or raw (P4), as ``save`` and the bench write them."""
        with open(path, "rb") as source:
            data = source.read()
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
