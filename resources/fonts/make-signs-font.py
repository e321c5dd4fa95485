#!/usr/bin/python3
# Writes MorvaleSigns.ttf: the look-alike backslash and colon that a name's
# "\" and ":" travel as in an edit box (U+F05C, U+F03A). No installed font
# draws those private-use characters; this one font, found by the toolkit's
# fallback, draws nothing else. The glyphs are a little slighter than the
# real signs, so that they are never taken for a path's separators.
#
#   /usr/bin/python3 make-signs-font.py MorvaleSigns.ttf   (python3-fonttools)
import math
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen

EM = 1000
ASCENT, DESCENT = 800, -200


def stroke(pen, top, bottom, left, right, width):
    # Clockwise, as TrueType wants an outer contour.
    pen.moveTo((left, top))
    pen.lineTo((left + width, top))
    pen.lineTo((right, bottom))
    pen.lineTo((right - width, bottom))
    pen.closePath()


def dot(pen, cx, cy, r, sides=8):
    # Off-curve points only: the implied on-curve points between them lie on
    # the circle when the off-curve ones stand this much further out.
    far = r / math.cos(math.pi / sides)
    points = [(round(cx + far * math.sin(2 * math.pi * k / sides)),
               round(cy + far * math.cos(2 * math.pi * k / sides))) for k in range(sides)]
    pen.qCurveTo(*points, None)
    pen.closePath()


def glyph(draw):
    pen = TTGlyphPen(None)
    draw(pen)
    return pen.glyph()


def notdef(pen):
    pen.moveTo((50, 0))
    pen.lineTo((50, 700))
    pen.lineTo((450, 700))
    pen.lineTo((450, 0))
    pen.closePath()


def backslash(pen):
    stroke(pen, 640, 0, 40, 300, 90)


def colon(pen):
    dot(pen, 150, 60, 58)
    dot(pen, 150, 440, 58)


def main(out):
    order = [".notdef", "uniF05C", "uniF03A"]
    fb = FontBuilder(EM, isTTF=True)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap({0xF05C: "uniF05C", 0xF03A: "uniF03A"})
    glyphs = {".notdef": glyph(notdef), "uniF05C": glyph(backslash), "uniF03A": glyph(colon)}
    fb.setupGlyf(glyphs)
    widths = {".notdef": 500, "uniF05C": 340, "uniF03A": 300}
    for g in glyphs.values():
        g.recalcBounds(None)
    fb.setupHorizontalMetrics({name: (widths[name], glyphs[name].xMin) for name in order})
    fb.setupHorizontalHeader(ascent=ASCENT, descent=DESCENT)
    fb.setupNameTable({"familyName": "Morvale Signs", "styleName": "Regular",
                       "uniqueFontIdentifier": "Morvale Signs Regular 1.0", "fullName": "Morvale Signs",
                       "psName": "MorvaleSigns-Regular", "version": "Version 1.0"})
    fb.setupOS2(sTypoAscender=ASCENT, sTypoDescender=DESCENT, sTypoLineGap=0,
                usWinAscent=ASCENT, usWinDescent=-DESCENT, fsType=0, achVendID="MRVL")
    fb.setupPost()
    # A fixed time stamp: the same script writes the same bytes.
    fb.font["head"].created = fb.font["head"].modified = 0
    fb.save(out)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "MorvaleSigns.ttf")
