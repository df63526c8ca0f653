#!/usr/bin/python3
"""Makes the editor's three faces from OSP-DIN, the one face of Debian's
fonts-opendin (SIL Open Font License 1.1, no reserved font name; see
OFL-1.1.txt and FONTLOG beside this script).

The family has one upright face, so this script derives the other two:
- OSP-DIN.ttf: the Debian face with the two glyphs the editor needs that it
  lacks, "#" (note names such as A#3) and "_" (file names), drawn from its own
  stem and bar widths;
- OSP-DIN-Oblique.ttf: that face slanted by 12 degrees;
- OSP-DIN-Expanded.ttf: that face 20 % wider (outlines, advances and pair
  kerning scaled horizontally).

Run once, by hand, from anywhere, with Debian's Python and fontTools
(apt-get install fonts-opendin python3-fonttools); the three files it writes
are committed beside it and embedded by the build.
"""

import math
import os

from fontTools.pens.recordingPen import DecomposingRecordingPen
from fontTools.pens.transformPen import TransformPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont

SOURCE = "/usr/share/fonts/truetype/opendin/OSP-DIN.ttf"
HERE = os.path.dirname(os.path.abspath(__file__))
SLANT_DEGREES = 12.0
EXPANSION = 1.2


def rectangle(pen, x0, y0, x1, y1):
    pen.moveTo((x0, y0))
    pen.lineTo((x0, y1))
    pen.lineTo((x1, y1))
    pen.lineTo((x1, y0))
    pen.closePath()


def add_glyph(font, name, code_point, advance, rectangles):
    pen = TTGlyphPen(None)
    for r in rectangles:
        rectangle(pen, *r)
    glyph = pen.glyph()
    glyph.recalcBounds(font["glyf"])
    order = font.getGlyphOrder() + [name]
    font.setGlyphOrder(order)
    font["glyf"].glyphOrder = order
    font["glyf"][name] = glyph
    font["hmtx"][name] = (advance, glyph.xMin)
    for table in font["cmap"].tables:
        if table.isUnicode():
            table.cmap[code_point] = name


def add_missing_glyphs(font):
    glyf = font["glyf"]
    stem = glyf["hyphen"].yMax - glyf["hyphen"].yMin  # the face's bar thickness
    cap = glyf["H"].yMax
    add_glyph(font, "numbersign", 0x23, 900, [
        (250, 0, 250 + stem, cap),
        (486, 0, 486 + stem, cap),
        (100, 420, 800, 420 + stem),
        (100, 850, 800, 850 + stem),
    ])
    add_glyph(font, "underscore", 0x5F, 1000, [(0, -300, 1000, -300 + stem)])


def transform_outlines(font, matrix):
    """Applies the 2x3 matrix to every glyph, composites decomposed first so
    that no component is transformed twice."""
    glyph_set = font.getGlyphSet()
    glyf = font["glyf"]
    new_glyphs = {}
    for name in font.getGlyphOrder():
        recording = DecomposingRecordingPen(glyph_set)
        glyph_set[name].draw(recording)
        pen = TTGlyphPen(None)
        recording.replay(TransformPen(pen, matrix))
        new_glyphs[name] = pen.glyph()
    for name, glyph in new_glyphs.items():
        glyf[name] = glyph
        glyph.recalcBounds(glyf)
        advance, _ = font["hmtx"][name]
        font["hmtx"][name] = (advance, getattr(glyph, "xMin", 0))
    # Hinting programs refer to the old outlines.
    for tag in ("cvt ", "fpgm", "prep"):
        if tag in font:
            del font[tag]


def scale_advances(font, factor):
    hmtx = font["hmtx"]
    for name in font.getGlyphOrder():
        advance, lsb = hmtx[name]
        hmtx[name] = (round(advance * factor), lsb)
    for lookup in font["GPOS"].table.LookupList.Lookup:
        for sub in lookup.SubTable:
            if getattr(sub, "Format", None) == 1 and hasattr(sub, "PairSet"):
                records = [r for pair_set in sub.PairSet for r in pair_set.PairValueRecord]
            elif getattr(sub, "Format", None) == 2 and hasattr(sub, "Class1Record"):
                records = [r for c1 in sub.Class1Record for r in c1.Class2Record]
            else:
                continue
            for r in records:
                for value in (getattr(r, "Value1", None), getattr(r, "Value2", None)):
                    if value is not None and hasattr(value, "XAdvance"):
                        value.XAdvance = round(value.XAdvance * factor)


def rename(font, family, style, full, postscript):
    names = font["name"]
    for name_id, text in ((1, family), (2, style), (3, "Orvat 2 : " + postscript), (4, full), (6, postscript)):
        names.setName(text, name_id, 3, 1, 0x409)
        names.setName(text, name_id, 1, 0, 0)


def main():
    regular = TTFont(SOURCE)
    add_missing_glyphs(regular)
    regular.save(os.path.join(HERE, "OSP-DIN.ttf"))

    oblique = TTFont(os.path.join(HERE, "OSP-DIN.ttf"))
    transform_outlines(oblique, (1, 0, math.tan(math.radians(SLANT_DEGREES)), 1, 0, 0))
    oblique["post"].italicAngle = -SLANT_DEGREES
    oblique["OS/2"].fsSelection = (oblique["OS/2"].fsSelection | 0x01) & ~0x40
    oblique["head"].macStyle |= 0x02
    rename(oblique, "OSP-DIN", "Oblique", "OSP-DIN Oblique", "OSP-DIN-Oblique")
    oblique.save(os.path.join(HERE, "OSP-DIN-Oblique.ttf"))

    expanded = TTFont(os.path.join(HERE, "OSP-DIN.ttf"))
    transform_outlines(expanded, (EXPANSION, 0, 0, 1, 0, 0))
    scale_advances(expanded, EXPANSION)
    expanded["OS/2"].usWidthClass = 7
    rename(expanded, "OSP-DIN Expanded", "Regular", "OSP-DIN Expanded", "OSP-DIN-Expanded")
    expanded.save(os.path.join(HERE, "OSP-DIN-Expanded.ttf"))


if __name__ == "__main__":
    main()
