#!/usr/bin/env python3
"""Draws the application icon and writes it as XPM, 32x32 and 16x16, in 16 colours.

The picture: a grey instrument case with a green display and a key pad; below it a line
that branches to two rows of binary digits (the request going out, the reply coming back).
Run it from any directory; it writes parampoll-32.xpm and parampoll-16.xpm beside itself.
"""

import os

# The 16 colours of the classic VGA palette, one XPM character each; '.' is transparent.
PALETTE = [
    ("k", "#000000"), ("r", "#800000"), ("g", "#008000"), ("o", "#808000"),
    ("n", "#000080"), ("p", "#800080"), ("t", "#008080"), ("s", "#C0C0C0"),
    ("d", "#808080"), ("R", "#FF0000"), ("G", "#00FF00"), ("Y", "#FFFF00"),
    ("B", "#0000FF"), ("M", "#FF00FF"), ("C", "#00FFFF"), ("w", "#FFFFFF"),
]

# Binary digits, 3x5 and 3x3 (the small '1' is one column wide).
DIGITS_5 = {
    "0": ["kkk", "k.k", "k.k", "k.k", "kkk"],
    "1": [".k.", "kk.", ".k.", ".k.", "kkk"],
}
DIGITS_3 = {
    "0": ["kkk", "k.k", "kkk"],
    "1": ["k", "k", "k"],
}


class Canvas:
    def __init__(self, size):
        self.size = size
        self.px = [["." for _ in range(size)] for _ in range(size)]

    def put(self, x, y, c):
        if 0 <= x < self.size and 0 <= y < self.size:
            self.px[y][x] = c

    def fill(self, x0, y0, x1, y1, c):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.put(x, y, c)

    def bevel_box(self, x0, y0, x1, y1, body, light, shadow, outline):
        """A raised box: outline, light top-left edge, shadow bottom-right edge."""
        self.fill(x0, y0, x1, y1, outline)
        self.fill(x0 + 1, y0 + 1, x1 - 1, y1 - 1, body)
        self.fill(x0 + 1, y0 + 1, x1 - 1, y0 + 1, light)
        self.fill(x0 + 1, y0 + 1, x0 + 1, y1 - 1, light)
        self.fill(x0 + 1, y1 - 1, x1 - 1, y1 - 1, shadow)
        self.fill(x1 - 1, y0 + 1, x1 - 1, y1 - 1, shadow)

    def glyphs(self, x, y, text, font, colour, gap=1):
        for ch in text:
            rows = font[ch]
            for dy, row in enumerate(rows):
                for dx, c in enumerate(row):
                    if c != ".":
                        self.put(x + dx, y + dy, colour)
            x += len(rows[0]) + gap

    def xpm(self, name):
        used = {c for row in self.px for c in row}
        colours = [(c, v) for c, v in PALETTE if c in used]
        lines = ["/* XPM */", "static const char *const %s[] = {" % name]
        body = ['"%d %d %d 1"' % (self.size, self.size, len(colours) + 1), '". c None"']
        body += ['"%s c %s"' % (c, v) for c, v in colours]
        body += ['"%s"' % "".join(row) for row in self.px]
        lines.append(",\n".join(body))
        lines.append("};")
        return "\n".join(lines) + "\n"


def icon_32():
    c = Canvas(32)
    c.bevel_box(5, 0, 26, 15, "s", "w", "d", "k")
    # Display: a dark frame around a green glass with lit segments.
    c.fill(8, 2, 23, 7, "d")
    c.fill(9, 3, 22, 6, "g")
    for x0 in (10, 14, 19):  # the reading "88.8", each digit a frame of segments
        c.fill(x0, 3, x0 + 2, 6, "G")
        c.put(x0 + 1, 4, "g")
    c.put(17, 6, "G")  # decimal point
    # Key pad: two rows of four keys, the last one red.
    for row, y in enumerate((9, 12)):
        for col, x in enumerate((8, 12, 16, 20)):
            key = "R" if (row, col) == (1, 3) else "d"
            c.fill(x, y, x + 2, y + 1, key)
            c.fill(x, y, x + 2, y, "w" if key == "d" else "R")
            c.put(x + 2, y + 1, "k")
    # The line from the case, branching to the two rows of digits.
    c.fill(8, 16, 8, 28, "k")
    c.fill(9, 20, 10, 20, "k")
    c.fill(9, 28, 10, 28, "k")
    c.glyphs(12, 18, "10110", DIGITS_5, "n")
    c.glyphs(12, 26, "01101", DIGITS_5, "r")
    return c


def icon_16():
    c = Canvas(16)
    c.bevel_box(2, 0, 13, 8, "s", "w", "d", "k")
    c.fill(4, 2, 11, 3, "G")
    for x in (5, 8, 10):
        c.put(x, 3, "g")
    for x in (4, 6, 8, 10):
        c.put(x, 5, "d")
        c.put(x + 1, 5, "d")
    c.put(11, 5, "R")
    c.fill(4, 9, 4, 14, "k")
    c.put(5, 10, "k")
    c.put(5, 14, "k")
    c.glyphs(7, 9, "1011", DIGITS_3, "n")
    c.glyphs(7, 13, "0101", DIGITS_3, "r")
    return c


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for size, canvas in ((32, icon_32()), (16, icon_16())):
        path = os.path.join(here, "parampoll-%d.xpm" % size)
        with open(path, "w", encoding="ascii", newline="\n") as f:
            f.write(canvas.xpm("parampoll_%d" % size))


if __name__ == "__main__":
    main()
