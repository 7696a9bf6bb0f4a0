#!/usr/bin/env python3
"""Draws the filter's icon, three stacked video frames with a plus on the front
one, and writes it as a .ico: one 32x32 image in 16 colours.

Usage: make_icon.py OUTPUT.ico
"""
import struct
import sys

SIZE = 32

# The standard 16-colour palette, as (red, green, blue).
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
BLACK, NAVY, TEAL, BLUE, WHITE = 0, 4, 6, 12, 15


def draw():
    """Returns rows top to bottom of palette indices, None where transparent."""
    pixels = [[None] * SIZE for _ in range(SIZE)]

    def frame(left, top, fill):
        right, bottom = left + 18, top + 14
        for y in range(top, bottom):
            for x in range(left, right):
                edge = x in (left, right - 1) or y in (top, bottom - 1)
                pixels[y][x] = BLACK if edge else fill
        # Sprocket holes along the top and bottom edges, as on a film strip.
        for x in range(left + 2, right - 2, 3):
            pixels[top + 1][x] = WHITE
            pixels[bottom - 2][x] = WHITE

    frame(1, 1, NAVY)
    frame(6, 8, TEAL)
    frame(12, 16, BLUE)

    # The plus on the front frame: the frames are added together.
    cx, cy = 12 + 9, 16 + 7
    for d in range(-3, 4):
        for w in (0, 1):
            pixels[cy - 1 + w][cx + d - 1] = WHITE
            pixels[cy + d - 1][cx - 1 + w] = WHITE
    return pixels


def ico_bytes(pixels):
    xor_stride = SIZE // 2               # 4 bits per pixel
    and_stride = ((SIZE + 31) // 32) * 4  # 1 bit per pixel, rows in 32-bit words
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 4, 0,
                         (xor_stride + and_stride) * SIZE, 0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    xor_rows, and_rows = [], []
    for row in reversed(pixels):  # bitmaps are stored bottom-up
        xor_row = bytearray(xor_stride)
        and_row = bytearray(and_stride)
        for x, index in enumerate(row):
            if index is None:
                and_row[x // 8] |= 0x80 >> (x % 8)
                index = 0
            xor_row[x // 2] |= index << (4 if x % 2 == 0 else 0)
        xor_rows.append(bytes(xor_row))
        and_rows.append(bytes(and_row))
    image = header + palette + b"".join(xor_rows) + b"".join(and_rows)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(sys.argv[1], "wb") as out:
        out.write(ico_bytes(draw()))


if __name__ == "__main__":
    main()
