#!/usr/bin/env python3
"""Draws the runner's icon, resources/daskell.ico: a rounded tile with a patch (a bandage
strip with stitch holes) laid across it. Run it again after changing the drawing; the
program itself only uses the .ico it writes."""
import math
import struct
import sys

SIZES = (16, 24, 32, 48)
SAMPLES = 4  # per pixel and axis, for smooth edges

TILE_TOP = (0x2A, 0x7A, 0x8C)
TILE_BOTTOM = (0x13, 0x3F, 0x52)
STRIP = (0xF4, 0xE6, 0xC8)
STRIP_EDGE = (0xC9, 0x8A, 0x3E)
HOLE = (0x8A, 0x5A, 0x22)


def inside_rounded_square(x, y, radius):
    # x, y in [0, 1); the tile leaves a small margin.
    m = 0.04
    if x < m or y < m or x > 1 - m or y > 1 - m:
        return False
    cx = min(max(x, m + radius), 1 - m - radius)
    cy = min(max(y, m + radius), 1 - m - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def strip_coordinates(x, y):
    # The strip runs from the lower left to the upper right: u along it, v across it.
    c, s = math.cos(math.radians(-40)), math.sin(math.radians(-40))
    dx, dy = x - 0.5, y - 0.5
    return dx * c - dy * s, dx * s + dy * c


def colour_at(x, y):
    if not inside_rounded_square(x, y, 0.2):
        return None
    t = y
    tile = tuple(round(a + (b - a) * t) for a, b in zip(TILE_TOP, TILE_BOTTOM))
    u, v = strip_coordinates(x, y)
    half_width, half_length = 0.17, 0.62
    if abs(v) <= half_width and abs(u) <= half_length:
        if abs(v) > half_width - 0.035:
            return STRIP_EDGE
        # The pad in the middle, with its stitch holes.
        if abs(u) < 0.16:
            for hu in (-0.08, 0.0, 0.08):
                for hv in (-0.06, 0.06):
                    if (u - hu) ** 2 + (v - hv) ** 2 < 0.022 ** 2:
                        return HOLE
            return (0xE8, 0xD2, 0xA6)
        return STRIP
    return tile


def render(size):
    pixels = []
    for row in range(size):
        line = []
        for col in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = colour_at((col + (sx + 0.5) / SAMPLES) / size, (row + (sy + 0.5) / SAMPLES) / size)
                    if c is not None:
                        acc[0] += c[0]
                        acc[1] += c[1]
                        acc[2] += c[2]
                        acc[3] += 1
            n = acc[3]
            if n == 0:
                line.append((0, 0, 0, 0))
            else:
                line.append((acc[0] // n, acc[1] // n, acc[2] // n, 255 * n // (SAMPLES * SAMPLES)))
        pixels.append(line)
    return pixels


def bitmap(size, pixels):
    # A BITMAPINFOHEADER with twice the height (colour and mask), rows bottom up, BGRA.
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = b''.join(bytes((b, g, r, a)) for row in reversed(pixels) for (r, g, b, a) in row)
    mask_row = ((size + 31) // 32) * 4
    mask = b''
    for row in reversed(pixels):
        bits = bytearray(mask_row)
        for col, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[col // 8] |= 0x80 >> (col % 8)
        mask += bytes(bits)
    return header + colour + mask


def main(path):
    images = [bitmap(size, render(size)) for size in SIZES]
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(SIZES, images):
        out += struct.pack('<BBBBHHII', size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b''.join(images)
    with open(path, 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else 'resources/daskell.ico')
