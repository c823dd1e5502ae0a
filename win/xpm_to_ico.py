#!/usr/bin/env python3
"""Packs XPM images of the 16-colour palette into one Windows .ico file.

Usage: xpm_to_ico.py OUT.ico IN.xpm [IN.xpm ...]
Every image becomes a 4-bit entry with the classic 16-colour palette and an AND mask for the
transparent pixels ("None" in the XPM), in the order given (the largest first by custom).
"""

import re
import struct
import sys

# The classic 16-colour palette, in the order the icon's colour table keeps it.
PALETTE = [
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
]


def read_xpm(path):
    with open(path, encoding="ascii") as f:
        strings = re.findall(r'"([^"]*)"', f.read())
    width, height, ncolours, cpp = (int(v) for v in strings[0].split()[:4])
    colours = {}
    for line in strings[1:1 + ncolours]:
        key, rest = line[:cpp], line[cpp:].split()
        value = rest[rest.index("c") + 1]
        if value.lower() == "none":
            colours[key] = None
        else:
            rgb = int(value.lstrip("#"), 16)
            if rgb not in PALETTE:
                raise SystemExit("%s: colour %s is not in the 16-colour palette" % (path, value))
            colours[key] = PALETTE.index(rgb)
    rows = strings[1 + ncolours:1 + ncolours + height]
    pixels = [[colours[row[x * cpp:(x + 1) * cpp]] for x in range(width)] for row in rows]
    return width, height, pixels


def dib(width, height, pixels):
    """BITMAPINFOHEADER, colour table, XOR image and AND mask; rows bottom-up."""
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    table = b"".join(struct.pack("<BBBB", c & 0xFF, (c >> 8) & 0xFF, c >> 16, 0) for c in PALETTE)
    xor_stride = ((width * 4 + 31) // 32) * 4
    and_stride = ((width + 31) // 32) * 4
    xor, mask = b"", b""
    for row in reversed(pixels):
        nibbles = [0 if p is None else p for p in row]
        packed = bytes((nibbles[i] << 4) | (nibbles[i + 1] if i + 1 < width else 0)
                       for i in range(0, width, 2))
        xor += packed.ljust(xor_stride, b"\0")
        bits = bytearray(and_stride)
        for x, p in enumerate(row):
            if p is None:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    return header + table + xor + mask


def main(argv):
    if len(argv) < 3:
        raise SystemExit(__doc__)
    images = [read_xpm(p) for p in argv[2:]]
    blobs = [dib(*image) for image in images]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for (width, height, _), blob in zip(images, blobs):
        out += struct.pack("<BBBBHHII", width % 256, height % 256, 16, 0, 1, 4, len(blob), offset)
        offset += len(blob)
    with open(argv[1], "wb") as f:
        f.write(out + b"".join(blobs))


if __name__ == "__main__":
    main(sys.argv)
