#!/usr/bin/env python3
# Writes png/rgba_rows_past_inflate_window.png: an RGBA image whose inflated rows (80 KB, every filter type in turn)
# run past the inflater's 32 KiB window, so that the fuzzer also reaches the rows handled while inflating.
import os
import struct
import zlib


def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else (b if pb <= pc else c)


def main():
    w, h = 200, 100
    raw = bytearray()
    prev = bytes(w * 4)
    for y in range(h):
        row = bytes(((x // 8) * 16 + c * 40 + (y // 10) * 8) & 255 for x in range(w) for c in range(4))
        kind = y % 5
        raw.append(kind)
        for i, v in enumerate(row):
            a = row[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            p = [0, a, b, (a + b) // 2, paeth(a, b, c)][kind]
            raw.append((v - p) & 255)
        prev = row
    png = (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)) +
           chunk(b'IDAT', zlib.compress(bytes(raw), 9)) + chunk(b'IEND', b''))
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'png', 'rgba_rows_past_inflate_window.png')
    with open(out, 'wb') as f:
        f.write(png)


main()
