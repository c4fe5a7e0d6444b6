#!/usr/bin/python3
"""Bitmap font: fonts/vera.png (16 x 16 cells of 32 x 32, white glyphs, alpha = coverage)
and fonts/vera.dat (256 little-endian 16-bit advances in cell pixels), and beside
them fonts/vera-copyright.txt: the copyright and permission notice of Bitstream
Vera, which its licence asks every copy of the font to carry (the archive holds
the face itself as fonts/vera.ttf and glyphs rendered from it).

Byte c is the Windows-1252 character c (Latin-1 plus the typographic quotes and
dashes in 0x80..0x9F); control codes are empty with advance 0.

The em size is chosen so that the score line fits: at drawing size 24 the text
"Score: " must end before x = 72 when it starts at x = 10.
"""

import os
import shutil
import struct
import sys

import numpy as np
from PIL import Image, ImageDraw, ImageFont

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import artlib  # noqa: E402

CELL = 32
EM = 22          # pixels per em inside a 32-pixel cell
BASELINE = 25    # baseline row inside a cell
ORIGIN_X = 2     # pen origin column inside a cell, keeps negative side bearings inside
SS = 4
VERA_NOTICE = "/usr/share/doc/ttf-bitstream-vera/copyright"


def char_of(code):
    if code < 32 or code == 127:
        return None
    try:
        ch = bytes([code]).decode("cp1252")
    except UnicodeDecodeError:
        return None
    if code == 0xA0:  # no-break space
        return " "
    return ch


def build(out_dir):
    font = ImageFont.truetype(artlib.VERA, EM * SS)
    sheet = np.zeros((16 * CELL, 16 * CELL), np.float64)
    widths = [0] * 256
    for code in range(256):
        ch = char_of(code)
        if ch is None:
            continue
        if ch != " " and font.getmask(ch).getbbox() is None:
            continue  # the face has no glyph for it
        widths[code] = int(round(font.getlength(ch) / SS))
        img = Image.new("L", (CELL * SS, CELL * SS), 0)
        ImageDraw.Draw(img).text((ORIGIN_X * SS, BASELINE * SS), ch, fill=255, font=font, anchor="ls")
        a = np.asarray(img, np.float64).reshape(CELL, SS, CELL, SS).mean(axis=(1, 3)) / 255.0
        # keep ink off the cell edge so linear filtering never reads a neighbour
        a[0, :] = a[-1, :] = 0
        a[:, 0] = a[:, -1] = 0
        cy, cx = divmod(code, 16)
        sheet[cy * CELL:(cy + 1) * CELL, cx * CELL:(cx + 1) * CELL] = a
    alpha = np.clip(np.rint(sheet * 255.0), 0, 255).astype(np.uint8)
    rgba = np.dstack([np.full_like(alpha, 255)] * 3 + [alpha])
    os.makedirs(os.path.join(out_dir, "fonts"), exist_ok=True)
    artlib.write_png(os.path.join(out_dir, "fonts", "vera.png"), rgba)
    with open(os.path.join(out_dir, "fonts", "vera.dat"), "wb") as f:
        f.write(struct.pack("<256H", *widths))
    shutil.copyfile(VERA_NOTICE, os.path.join(out_dir, "fonts", "vera-copyright.txt"))
    return widths


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "assets")
    widths = build(out)
    score = sum(widths[ord(c)] for c in "Score: ") * 24 / CELL
    assert score <= 62, "score label overlaps the number"
    assert widths[32] > 0


if __name__ == "__main__":
    main()
