"""Reads the mirrored LCD of a full-view screenshot as a person would: lines of lit text and the
words on each line, as boxes.

Usage: lcd_words.py KNOWN.png OTHER.png
KNOWN is the panel drawn with a face known to be right; OTHER must show the same lines and words
in the same places, and the top line must read as five words (FM1 P1 ST VOL 12).
"""
import sys

from png_compare import pixel, read_png

# The display area of the full view.
X0, Y0, W, H = 93, 61, 614, 210


def lit(rows, x, y):
    r, g, b = pixel(rows, x, y)
    return r > 150 and g < 90 and b < 90


def runs(flags, min_gap):
    found = []
    for i, on in enumerate(flags):
        if not on:
            continue
        if found and i - found[-1][1] < min_gap:
            found[-1][1] = i + 1
        else:
            found.append([i, i + 1])
    return found


def words(path):
    width, height, rows = read_png(path)
    assert (width, height) == (800, 480), f"{path}: {width} x {height}"
    ink = [[lit(rows, X0 + x, Y0 + y) for x in range(W)] for y in range(H)]
    lines = []
    for top, bottom in runs([any(row) for row in ink], 4):
        columns = [any(ink[y][x] for y in range(top, bottom)) for x in range(W)]
        # A blank of most of a line's height between letters is a space, as a reader sees it.
        boxes = runs(columns, max(8, (bottom - top) * 6 // 10))
        lines.append(((top, bottom), boxes))
    return lines


def main():
    known, other = words(sys.argv[1]), words(sys.argv[2])
    for name, lines in (("known", known), ("other", other)):
        print(name, [(span, [(a, b) for a, b in boxes]) for span, boxes in lines])
    assert len(known[0][1]) == 5, f"known face: top line has {len(known[0][1])} words, not 5"
    assert len(other) == len(known), f"{len(other)} lines of text, {len(known)} with the known face"
    for (span_k, boxes_k), (span_o, boxes_o) in zip(known, other):
        assert all(abs(a - b) <= 6 for a, b in zip(span_k, span_o)), f"line {span_o} vs {span_k}"
        assert len(boxes_o) == len(boxes_k), f"line {span_o}: {len(boxes_o)} words, not {len(boxes_k)}"
        for box_k, box_o in zip(boxes_k, boxes_o):
            assert all(abs(a - b) <= 8 for a, b in zip(box_k, box_o)), f"word {box_o} vs {box_k}"


if __name__ == "__main__":
    main()
