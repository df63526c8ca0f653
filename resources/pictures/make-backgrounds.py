#!/usr/bin/python3
"""Makes the editor's two background pictures, background.gif (classic
theme) and background_dark.gif (dark theme): 2000 x 1400 pixels, the 10 : 7
ratio of the editor grid at 200 pixels a grid unit, opaque, one frame, a
global colour table of 32 colours.

Each picture is the theme's background colour with every module area of the
editor shaded by a soft vertical gradient, lighter at its top, the header
band a little darker and the patch-cord strip darker still (the strip widget
covers it with its own colour). The separators, titles and labels are drawn
by the editor's widgets, so the pictures hold no lines and no text.

Run once, by hand, with Debian's python3 and nothing else (the GIF writer,
LZW compression included, is below); the two files it writes are committed
beside it and embedded by the build.
"""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
WIDTH, HEIGHT = 2000, 1400
UNIT = 200  # pixels a grid unit
GRADIENT_LEVELS = 24

# Theme colours (red, green, blue from 0 to 1): the "background" colour, the
# colour a module area fades to at its top, the header band and the strip.
THEMES = {
    "background.gif": {
        "base": (0.515, 0.637, 0.78),
        "top": (0.565, 0.684, 0.82),
        "header": (0.49, 0.612, 0.755),
        "strip": (0.408, 0.533, 0.68),
    },
    "background_dark.gif": {
        "base": (0.203, 0.348, 0.513),
        "top": (0.243, 0.392, 0.562),
        "header": (0.178, 0.31, 0.462),
        "strip": (0.162, 0.278, 0.41),
    },
}

# Module areas in grid units (x, y, width, height), as the editor lays them
# out; the header and the strip are bands of their own.
MODULES = [
    (0, 0.5, 1, 2.5), (1, 0.5, 3, 2.5), (4, 0.5, 1, 2.5), (5, 0.5, 2.5, 2.5), (7.5, 0.5, 2.5, 2.5),
    (0, 4.5, 3, 2.5), (3, 4.5, 1, 2.5), (4, 4.5, 3, 2.5), (7, 4.5, 1.5, 2.5), (8.5, 4.5, 1.5, 2.5),
]
HEADER = (0, 0, 10, 0.5)
STRIP = (0, 3, 10, 1.5)


def to_byte(v):
    return max(0, min(255, int(round(v * 255))))


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def palette_for(theme):
    """Index i < GRADIENT_LEVELS: the gradient from the top colour (0) to the
    base colour; then the header and the strip; the rest repeats the base."""
    colours = [mix(theme["top"], theme["base"], i / (GRADIENT_LEVELS - 1)) for i in range(GRADIENT_LEVELS)]
    colours += [theme["header"], theme["strip"]]
    colours += [theme["base"]] * (32 - len(colours))
    return bytes(to_byte(c) for colour in colours for c in colour)


def pixel_rows():
    """Each row of palette indices, as bytes."""
    header_index, strip_index = GRADIENT_LEVELS, GRADIENT_LEVELS + 1
    for y in range(HEIGHT):
        row = bytearray([GRADIENT_LEVELS - 1]) * WIDTH
        if y < HEADER[3] * UNIT:
            row = bytearray([header_index]) * WIDTH
        elif STRIP[1] * UNIT <= y < (STRIP[1] + STRIP[3]) * UNIT:
            row = bytearray([strip_index]) * WIDTH
        else:
            for mx, my, mw, mh in MODULES:
                top, height = my * UNIT, mh * UNIT
                if top <= y < top + height:
                    # Eased, so the light gathers near the top edge.
                    t = (y - top) / (height - 1)
                    level = round((1 - (1 - t) ** 2) * (GRADIENT_LEVELS - 1))
                    row[int(mx * UNIT):int((mx + mw) * UNIT)] = bytearray([level]) * int(mw * UNIT)
        yield bytes(row)


def lzw(data, min_code_size):
    """GIF's variable-length LZW, codes packed least significant bit first."""
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    out, bit_buffer, bit_count = bytearray(), 0, 0

    def emit(code, size):
        nonlocal bit_buffer, bit_count
        bit_buffer |= code << bit_count
        bit_count += size
        while bit_count >= 8:
            out.append(bit_buffer & 0xFF)
            bit_buffer >>= 8
            bit_count -= 8

    def fresh_table():
        return {bytes([i]): i for i in range(clear)}

    table, next_code, code_size = fresh_table(), end + 1, min_code_size + 1
    emit(clear, code_size)
    prefix = b""
    for byte in data:
        candidate = prefix + bytes([byte])
        if candidate in table:
            prefix = candidate
            continue
        emit(table[prefix], code_size)
        if next_code < 4096:
            table[candidate] = next_code
            if next_code == (1 << code_size) and code_size < 12:
                code_size += 1
            next_code += 1
        else:
            emit(clear, code_size)
            table, next_code, code_size = fresh_table(), end + 1, min_code_size + 1
        prefix = bytes([byte])
    if prefix:
        emit(table[prefix], code_size)
    emit(end, code_size)
    if bit_count:
        out.append(bit_buffer & 0xFF)
    return bytes(out)


def gif(palette, pixels):
    min_code_size = 5
    header = b"GIF89a" + struct.pack("<HHBBB", WIDTH, HEIGHT, 0xF4, 0, 0) + palette
    descriptor = b"," + struct.pack("<HHHHB", 0, 0, WIDTH, HEIGHT, 0)
    compressed = lzw(pixels, min_code_size)
    blocks = b"".join(bytes([len(compressed[i:i + 255])]) + compressed[i:i + 255]
                      for i in range(0, len(compressed), 255))
    return header + descriptor + bytes([min_code_size]) + blocks + b"\x00;"


def main():
    pixels = b"".join(pixel_rows())
    for name, theme in THEMES.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(gif(palette_for(theme), pixels))


if __name__ == "__main__":
    main()
