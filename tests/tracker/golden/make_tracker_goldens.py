#!/usr/bin/env python3
"""Writes the golden tables the tracker tests compare against, computed independently of the C++ code.

linear_frequencies.txt: 768 lines, entry i = floor(8363 x 2^((4608 - i) / 768)), evaluated exactly
    (50 significant digits) and checked against plain double precision.
filter_table_44100.txt: 16384 lines "cutoff resonance A B C", the resonant-filter coefficients (x 4096,
    rounded half to even) of a player at 44100 Hz with the narrow cutoff scale. Every power is taken
    exactly and rounded once to single precision; the rest runs in double precision.

Run from anywhere: python3 tests/tracker/golden/make_tracker_goldens.py
"""
import math
import os
import struct
from decimal import Decimal, getcontext, ROUND_FLOOR

getcontext().prec = 50
HERE = os.path.dirname(os.path.abspath(__file__))


def to_single(x):
    """Nearest single-precision value of a Decimal or float, as a Python float."""
    return struct.unpack("<f", struct.pack("<f", float(x)))[0]


def exact_power_single(base, exponent):
    """exp(exponent x ln(base)) computed exactly, rounded once to single precision."""
    value = (Decimal(exponent) * Decimal(base).ln()).exp()
    s = to_single(value)
    # Rounding through the double is safe only away from single-precision ties: the chosen single must be
    # the nearest of itself and its two neighbours to the exact value.
    bits = struct.unpack("<I", struct.pack("<f", s))[0]
    neighbours = [struct.unpack("<f", struct.pack("<I", bits + k))[0] for k in (-1, 1)]
    assert all(abs(value - Decimal(s)) < abs(value - Decimal(n)) for n in neighbours)
    return s


def linear_frequencies():
    table = []
    for i in range(768):
        exact = (Decimal(8363) * (Decimal(2) ** (Decimal(4608 - i) / Decimal(768)))).to_integral_value(ROUND_FLOOR)
        assert int(exact) == math.floor(8363 * 2 ** ((4608 - i) / 768)), i
        table.append(int(exact))
    assert table[0] == 535232 and table[767] == 267857
    return table


def cutoff_to_hertz(cutoff, rate):
    x = to_single((256 + 256) * cutoff / 12288.0 + 0.25)
    f = to_single(exact_power_single(2.0, x) * 110.0)
    f = round(f)  # half to even
    if f < 120:
        return 120
    if f > 20000:
        return 20000
    return rate // 2 if rate < 2 * f else f


def filter_table(rate):
    rows = []
    for cutoff in range(128):
        fc = cutoff_to_hertz(cutoff, rate)
        w = float(Decimal("6.28318530716") / Decimal(rate) * Decimal(fc))
        for resonance in range(128):
            exponent = to_single(Decimal(-resonance) * Decimal("0.1875") / Decimal(20))
            e = to_single(2.0 * exact_power_single(10.0, exponent))
            d = min((1.0 - e) * w, 2.0)
            d = (e - d) / w
            q = 1.0 / (w * w)
            t = 1.0 + d + q
            a = round(1.0 / t * 4096)
            b = round((2.0 * q + d) / t * 4096)
            c = round(-q / t * 4096)
            rows.append((cutoff, resonance, a, b, c))
    return rows


def main():
    with open(os.path.join(HERE, "linear_frequencies.txt"), "w") as f:
        f.writelines(f"{v}\n" for v in linear_frequencies())
    with open(os.path.join(HERE, "filter_table_44100.txt"), "w") as f:
        f.writelines(" ".join(map(str, row)) + "\n" for row in filter_table(44100))


if __name__ == "__main__":
    main()
