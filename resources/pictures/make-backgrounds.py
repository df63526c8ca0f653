#!/usr/bin/python3
"""Makes the editor's two background pictures, background.gif (classic
theme) and background_dark.gif (dark theme): 2000 x 1400 pixels, the 10 : 7
ratio of the editor grid, opaque, one frame, a global colour table of 32
colours.

Each picture is the theme's background colour, a little lighter toward the
top and a little darker toward the bottom, in 32 even steps. The module
borders, titles and labels are drawn by the editor's widgets over it, so the
pictures hold no lines and no text, and nothing in them needs to line up
with the grid wherever the view places the picture.

Run once, by hand, with Debian's python3 and nothing else (the GIF writer,
LZW compression included, is below); the two files it writes are committed
beside it and embedded by the build.
"""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
WIDTH, HEIGHT = 2000, 1400
LEVELS = 32

# The colours (red, green, blue from 0 to 1) at the top and the bottom edge;
# the theme's "background" lies between them.
THEMES = {
    "background.gif": {"top": (0.565, 0.684, 0.82), "bottom": (0.48, 0.603, 0.75)},
    "background_dark.gif": {"top": (0.243, 0.392, 0.562), "bottom": (0.172, 0.31, 0.47)},
}


def to_byte(v):
    return max(0, min(255, int(round(v * 255))))


def palette_for(theme):
    """Index i: the colour i / 31 of the way from the top to the bottom."""
    colours = [tuple(a + (b - a) * i / (LEVELS - 1) for a, b in zip(theme["top"], theme["bottom"]))
               for i in range(LEVELS)]
    return bytes(to_byte(c) for colour in colours for c in colour)


def pixels():
    """Rows of palette indices: each row one level of the gradient."""
    return b"".join(bytes([round(y / (HEIGHT - 1) * (LEVELS - 1))]) * WIDTH for y in range(HEIGHT))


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
    rows = pixels()
    for name, theme in THEMES.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(gif(palette_for(theme), rows))


if __name__ == "__main__":
    main()
