"""Writer for Extended Module (XM 1.04) files.

Only plain features are written: packed pattern cells, one or more 16-bit
delta-coded mono samples per instrument, a volume envelope with a sustain
point, fade-out and automatic vibrato. Players disagree on the rarer corners
of the format, so nothing else is used.
"""

import struct

import numpy as np

KEY_OFF = 97
EMPTY = (0, 0, 0, 0, 0)

# Instrument headers are conventionally 263 bytes: the 243 that carry data and
# 20 reserved bytes that some players expect to be present.
INSTRUMENT_HEADER_SIZE = 263
SAMPLE_HEADER_SIZE = 40


def fixed(text, size):
    raw = text.encode("ascii")
    if len(raw) > size:
        raise ValueError("name too long: %r" % text)
    return raw + b"\0" * (size - len(raw))


def pack_pattern(rows):
    out = bytearray()
    for row in rows:
        for cell in row:
            flags = 0
            fields = []
            for bit, value in enumerate(cell):
                if value:
                    flags |= 1 << bit
                    fields.append(value)
            out.append(0x80 | flags)
            out.extend(fields)
    return bytes(out)


def delta16(values):
    values = np.asarray(values, dtype=np.int64)
    diff = np.diff(values, prepend=0) & 0xFFFF
    return diff.astype("<u2").tobytes()


class Sample:
    def __init__(self, name, data, loop=None, volume=64, panning=128, relative_note=0, finetune=0):
        self.name = name
        self.data = np.asarray(data, dtype=np.int16)
        self.loop = loop  # (start, length) in frames, or None
        self.volume = volume
        self.panning = panning
        self.relative_note = relative_note
        self.finetune = finetune

    def header(self):
        frames = len(self.data)
        start, length, kind = 0, 0, 0x10  # 16-bit data
        if self.loop:
            start, length = self.loop
            if start + length > frames or length <= 0:
                raise ValueError("loop outside sample %s" % self.name)
            kind |= 1
        return (struct.pack("<IIIBbBBbB", frames * 2, start * 2, length * 2, self.volume, self.finetune, kind,
                            self.panning, self.relative_note & 0xFF, 0) + fixed(self.name, 22))


class Instrument:
    def __init__(self, name, sample, envelope=None, sustain=None, fadeout=0, vibrato=(0, 0, 0, 0)):
        self.name = name
        self.sample = sample
        self.envelope = envelope or []  # [(tick, level 0..64)]
        self.sustain = sustain  # index into envelope, or None
        self.fadeout = fadeout
        self.vibrato = vibrato  # (type, sweep, depth, rate)

    def encode(self):
        if len(self.envelope) > 12:
            raise ValueError("too many envelope points")
        head = struct.pack("<I", INSTRUMENT_HEADER_SIZE) + fixed(self.name, 22) + struct.pack("<BH", 0, 1)
        body = struct.pack("<I", SAMPLE_HEADER_SIZE) + bytes(96)
        points = list(self.envelope) + [(0, 0)] * (12 - len(self.envelope))
        body += b"".join(struct.pack("<HH", t, v) for t, v in points)
        body += bytes(48)  # panning envelope, unused
        env_type = 0
        if self.envelope:
            env_type = 1 | (2 if self.sustain is not None else 0)
        body += struct.pack("<BB", len(self.envelope), 0)
        body += struct.pack("<BBB", self.sustain or 0, 0, 0)
        body += struct.pack("<BBB", 0, 0, 0)
        body += struct.pack("<BB", env_type, 0)
        body += struct.pack("<BBBB", *self.vibrato)
        body += struct.pack("<HH", self.fadeout, 0)
        header = head + body
        header += bytes(INSTRUMENT_HEADER_SIZE - len(header))
        return header + self.sample.header() + delta16(self.sample.data)


def write_xm(path, song_name, tracker_name, channels, speed, bpm, orders, restart, patterns, instruments):
    if not 0 <= restart < len(orders):
        raise ValueError("restart position outside the order list")
    if max(orders) >= len(patterns):
        raise ValueError("order refers to a missing pattern")
    out = bytearray()
    out += b"Extended Module: " + fixed(song_name, 20) + b"\x1a" + fixed(tracker_name, 20)
    out += struct.pack("<HI", 0x0104, 276)
    out += struct.pack("<HHHHHHHH", len(orders), restart, channels, len(patterns), len(instruments), 1, speed, bpm)
    out += bytes(orders) + bytes(256 - len(orders))
    for rows in patterns:
        if any(len(row) != channels for row in rows):
            raise ValueError("pattern row with the wrong channel count")
        packed = pack_pattern(rows)
        out += struct.pack("<IBHH", 9, 0, len(rows), len(packed)) + packed
    for instrument in instruments:
        out += instrument.encode()
    with open(path, "wb") as f:
        f.write(bytes(out))
    return len(out)
