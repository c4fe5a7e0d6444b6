#!/usr/bin/env python3
"""Hand-made module files for the loader tests: the corners that real files lack.

Writes tests/tracker/modules/ (or the folder given): XM files of versions 0x0104,
0x0103 and 0x0102 with 8- and 16-bit, mono and stereo, delta and 4-bit DPCM
samples and every extension chunk; MOD files with the 15-sample layout, the
8CHN, FLT8 and xxCH tags and a DPCM sample. Beside them, expected.txt lists what
each file holds as this script wrote it (sample values in 16-bit range, 8-bit
sources times 256), so the tests compare the loader against this writer rather
than against itself. Pure Python, fixed seeds: the bytes are the same on every run.
"""

import os
import struct
import sys

KEY_OFF = 97
MIDI_CONFIG_SIZE = 4896


class Lcg:
    """Deterministic numbers independent of the Python version."""

    def __init__(self, seed):
        self.state = seed

    def next(self, bound):
        self.state = (self.state * 1103515245 + 12345) & 0x7FFFFFFF
        return (self.state >> 8) % bound


def fixed(text, size):
    raw = text.encode("ascii")
    assert len(raw) <= size
    return raw + b"\0" * (size - len(raw))


def wrap8(v):
    return ((v + 128) & 0xFF) - 128


def wrap16(v):
    return ((v + 32768) & 0xFFFF) - 32768


def delta8(values):
    out, prev = bytearray(), 0
    for v in values:
        out.append((v - prev) & 0xFF)
        prev = v
    return bytes(out)


def delta16(values):
    out, prev = bytearray(), 0
    for v in values:
        out += struct.pack("<H", (v - prev) & 0xFFFF)
        prev = v
    return bytes(out)


def wave(rng, count, bits):
    """A wandering signal that uses the whole range and wraps nowhere."""
    top = 127 if bits == 8 else 32767
    v, out = 0, []
    for _ in range(count):
        v = max(-top - 1, min(top, v + rng.next(2 * top // 8 + 1) - top // 8))
        out.append(v)
    return out


def pack_cell(cell):
    note, ins, vol, fx, fxp = cell
    if note and ins and vol and (fx or fxp) and note < 128:
        return bytes([note, ins, vol, fx, fxp])
    flags, fields = 0x80, []
    for bit, value in enumerate(cell):
        if value:
            flags |= 1 << bit
            fields.append(value)
    return bytes([flags] + fields)


class XmSample:
    """values: frames (mono) or (left, right) lists; scale: 256 for 8-bit data."""

    def __init__(self, name, bits, values, right=None, loop=(0, 0, 0), volume=48, finetune=-5, panning=100,
                 relnote=3, dpcm=None):
        self.name, self.bits, self.values, self.right = name, bits, values, right
        self.loop, self.volume, self.finetune, self.panning, self.relnote = loop, volume, finetune, panning, relnote
        self.dpcm = dpcm  # (table, codes) for 4-bit DPCM data

    def frame_bytes(self):
        return (self.bits // 8) * (2 if self.right is not None else 1)

    def data(self):
        if self.dpcm:
            table, codes = self.dpcm
            packed = bytes(codes[i] | (codes[i + 1] if i + 1 < len(codes) else 0) << 4
                           for i in range(0, len(codes), 2))
            return struct.pack("<16b", *table) + packed
        enc = delta8 if self.bits == 8 else delta16
        out = enc(self.values)
        if self.right is not None:
            out += enc(self.right)
        return out

    def header(self):
        fb = 1 if self.dpcm else self.frame_bytes()
        start, length, kind = self.loop
        typ = kind | (0x10 if self.bits == 16 else 0) | (0x20 if self.right is not None else 0)
        return (struct.pack("<IIIBbBBbB", len(self.values) * fb, start * fb, length * fb, self.volume,
                            self.finetune, typ, self.panning, self.relnote, 0xAD if self.dpcm else 0)
                + fixed(self.name, 22))

    def expected(self):
        scale = 256 if self.bits == 8 else 1
        frames = len(self.values)
        if self.right is None:
            vals = [v * scale for v in self.values]
        else:
            vals = [x * scale for pair in zip(self.values, self.right) for x in pair]
        start, length, kind = self.loop
        return "frames %d channels %d bits %d loop %d %d %d values %s" % (
            frames, 1 if self.right is None else 2, self.bits, start, length, kind, " ".join(map(str, vals)))


class XmInstrument:
    def __init__(self, name, samples, env=(), env_count=None, env_type=0, sustain=0, loop=(0, 0), fadeout=0,
                 vibrato=(0, 0, 0, 0), pan_env=(), header_size=263):
        self.name, self.samples, self.env, self.env_type, self.sustain = name, samples, env, env_type, sustain
        self.env_count = len(env) if env_count is None else env_count
        self.loop, self.fadeout, self.vibrato, self.pan_env, self.header_size = loop, fadeout, vibrato, pan_env, header_size

    def headers(self):
        head = struct.pack("<I", self.header_size if self.samples else 29) + fixed(self.name, 22)
        head += struct.pack("<BH", 0, len(self.samples))
        if not self.samples:
            return head
        body = struct.pack("<I", 40) + bytes((n * 7) % len(self.samples) for n in range(96))
        for env in (self.env, self.pan_env):
            pts = list(env) + [(0, 0)] * (12 - len(env))
            body += b"".join(struct.pack("<HH", t, v) for t, v in pts)
        body += struct.pack("<BB", self.env_count, len(self.pan_env))
        body += struct.pack("<BBB", self.sustain, self.loop[0], self.loop[1]) + bytes(3)
        body += struct.pack("<BB", self.env_type, 1 if self.pan_env else 0)
        body += struct.pack("<BBBB", *self.vibrato) + struct.pack("<HH", self.fadeout, 0)
        out = head + body
        return out + bytes(self.header_size - len(out)) + b"".join(s.header() for s in self.samples)

    def data(self):
        return b"".join(s.data() for s in self.samples)


def chunk(cid, payload):
    return cid + struct.pack("<I", len(payload)) + payload


def write_xm(path, name, version, channels, patterns, instruments, orders, restart=0, flags=1, speed=5, bpm=140,
             header_size=276, chunks=b""):
    out = b"Extended Module: " + fixed(name, 20) + b"\x1a" + fixed("fixture writer", 20)
    out += struct.pack("<HI", version, header_size)
    out += struct.pack("<HHHHHHHH", len(orders), restart, channels, len(patterns), len(instruments), flags, speed,
                       bpm)
    out += bytes(orders) + bytes(256 - len(orders)) + bytes(header_size - 276)
    pats = b""
    for rows in patterns:
        packed = b"".join(pack_cell(c) for row in rows for c in row)
        if version >= 0x0103:
            pats += struct.pack("<IBHH", 9, 0, len(rows), len(packed)) + packed
        else:
            pats += struct.pack("<IBBH", 8, 0, len(rows) - 1, len(packed)) + packed
    if version >= 0x0104:
        out += pats + b"".join(i.headers() + i.data() for i in instruments)
    else:
        out += b"".join(i.headers() for i in instruments) + pats + b"".join(i.data() for i in instruments)
    with open(path, "wb") as f:
        f.write(out + chunks)


def pattern(rng, rows, channels, instruments):
    cells = []
    for r in range(rows):
        row = []
        for c in range(channels):
            k = rng.next(6)
            if k == 0:
                row.append((0, 0, 0, 0, 0))
            elif k == 1:
                row.append((KEY_OFF, 0, 0, 0, 0))
            else:
                row.append((1 + rng.next(96), 1 + rng.next(instruments), 0x10 + rng.next(0x41), rng.next(16),
                            rng.next(256)))
        cells.append(row)
    return cells


def describe_pattern(f, name, index, rows):
    f.write("%s pattern %d rows %d cells %s\n" % (
        name, index, len(rows), " ".join("%d,%d,%d,%d,%d" % c for row in rows for c in row)))


def features_xm(out, f):
    rng = Lcg(1709)
    ch = 3
    p0 = pattern(rng, 16, ch, 5)
    # Instrument byte 255 means none; a plain five-byte cell; a key-off with effect only.
    p0[0][0] = (0x31, 5, 0, 0, 0)
    p0[1][1] = (0x31, 255, 0, 0, 0)
    p0[2][2] = (KEY_OFF, 0, 0, 14, 0x92)
    p1 = pattern(rng, 5, ch, 5)
    dpcm_codes = [rng.next(16) for _ in range(1501)]
    table0 = [0, 1, 2, 4, 8, 16, 32, 64, -1, -2, -4, -8, -16, -32, -48, -64]
    run, dpcm_values = 0, []
    for c in dpcm_codes:
        run = wrap8(run + table0[c])
        dpcm_values.append(run)
    instruments = [
        XmInstrument("mono eight", [XmSample("fwd loop", 8, wave(rng, 300, 8), loop=(40, 100, 1))],
                     env=[(0, 64), (10, 40), (250, 30), (4, 20)], env_count=14, env_type=7, sustain=13,
                     loop=(1, 3), fadeout=1234, vibrato=(1, 2, 3, 4)),
        XmInstrument("stereo sixteen", [XmSample("pingpong", 16, wave(rng, 100, 16), right=wave(rng, 100, 16),
                                                 loop=(10, 60, 3))], env=[(0, 10)], env_count=0, env_type=1),
        XmInstrument("dpcm", [XmSample("dpcm 1501", 8, dpcm_values, dpcm=(table0, dpcm_codes), loop=(500, 700, 2)),
                              XmSample("mono sixteen", 16, wave(rng, 77, 16), loop=(20, 50, 1))]),
        XmInstrument("stereo eight", [XmSample("no loop", 8, wave(rng, 64, 8), right=wave(rng, 64, 8))]),
        XmInstrument("  no samples  ", []),
    ]
    midi = bytes((i * 37 + 11) & 0x7F for i in range(MIDI_CONFIG_SIZE))
    pnam = fixed("intro", 32) + fixed(" second ", 32)
    cnam = fixed("bass", 20) + fixed("", 20) + fixed("lead line", 20)
    chunks = (chunk(b"text", b"A\rB") + chunk(b"MIDI", midi) + chunk(b"PNAM", pnam) + chunk(b"CNAM", cnam)
              + chunk(b"CHFX", struct.pack("<III", 3, 0, 70000)) + chunk(b"EQFX", b"\x01\x02\x03")
              + chunk(b"FX07", bytes(range(40))) + chunk(b"MODU", b"modu-payload")
              + chunk(b"FX7A", b"stop") + chunk(b"FX08", b"never read"))
    name = "features.xm"
    write_xm(os.path.join(out, name), "  Feature Tour  ", 0x0104, ch, [p0, p1], instruments, [0, 1, 0, 1], restart=2,
             flags=0x1001, header_size=280, chunks=chunks)
    f.write("%s header name Feature Tour channels 3 orders 4 restart 2 linear 1 widecutoff 1 speed 5 tempo 140\n"
            % name)
    describe_pattern(f, name, 0, [[(n, 0 if i == 255 else i, v, e, p) for (n, i, v, e, p) in row] for row in p0])
    describe_pattern(f, name, 1, p1)
    for i, inst in enumerate(instruments, 1):
        for j, s in enumerate(inst.samples):
            f.write("%s sample %d %d %s\n" % (name, i, j, s.expected()))


def dpcm_xm(out, f):
    """Nothing but plain XM 1.04 and one 4-bit DPCM sample, so that any player that knows the coding reads it."""
    rng = Lcg(404)
    table = [0, 1, 2, 3, 5, 7, 12, 19, -1, -2, -3, -5, -7, -12, -19, -31]
    codes = [rng.next(16) for _ in range(2000)]
    run, values = 0, []
    for c in codes:
        run = wrap8(run + table[c])
        values.append(run)
    pats = [pattern(rng, 8, 2, 1)]
    instruments = [XmInstrument("coded", [XmSample("dpcm 2000", 8, values, dpcm=(table, codes), loop=(100, 1800, 1)),
                                          XmSample("plain", 8, wave(rng, 200, 8))])]
    name = "dpcm.xm"
    write_xm(os.path.join(out, name), "dpcm", 0x0104, 2, pats, instruments, [0])
    f.write("%s header name dpcm channels 2 orders 1 restart 0 linear 1 widecutoff 0 speed 5 tempo 140\n" % name)
    describe_pattern(f, name, 0, pats[0])
    for j, s in enumerate(instruments[0].samples):
        f.write("%s sample 1 %d %s\n" % (name, j, s.expected()))


def old_xm(out, f, version):
    rng = Lcg(version)
    ch = 2
    pats = [pattern(rng, 8, ch, 2), pattern(rng, 4, ch, 2)]
    instruments = [
        XmInstrument("first", [XmSample("a", 8, wave(rng, 50, 8), loop=(5, 20, 1)),
                               XmSample("b", 16, wave(rng, 30, 16))]),
        XmInstrument("second", [XmSample("c", 8, wave(rng, 20, 8))]),
    ]
    name = "version%04x.xm" % version
    write_xm(os.path.join(out, name), "old order", version, ch, pats, instruments, [1, 0])
    f.write("%s header name old order channels 2 orders 2 restart 0 linear 1 widecutoff 0 speed 5 tempo 140\n" % name)
    for p, rows in enumerate(pats):
        describe_pattern(f, name, p, rows)
    for i, inst in enumerate(instruments, 1):
        for j, s in enumerate(inst.samples):
            f.write("%s sample %d %d %s\n" % (name, i, j, s.expected()))


PERIODS = [1712, 1616, 1524, 1440, 1356, 1280, 1208, 1140, 1076, 1016, 960, 906, 856, 808, 762, 720, 678, 640, 604,
           570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226, 214, 202, 190, 180,
           170, 160, 151, 143, 135, 127, 120, 113, 107, 101, 95, 90, 85, 80, 75, 71, 67, 63, 60, 56]


def write_mod(out, f, name, tag, channels, samples_count, orders, npat, seed, dpcm_sample=None):
    rng = Lcg(seed)
    # A 15-sample file keeps to what the trackers of that layout wrote, three octaves and no finetune, so
    # that other players recognise it by its content; its loops start at 0, where the players that count an
    # old file's loop start in bytes and drop the data before it agree with this loader.
    old = samples_count == 15
    samples = []
    for i in range(samples_count):
        words = [0, 8, 20, 3][i % 4]
        values = wave(rng, 2 * words, 8)
        loop = ((0 if old else 2), 5) if i % 4 == 2 else (0, 1)
        samples.append((values, loop, 0 if old else i % 16, 10 + i))
    head = fixed("mod " + name[:-4], 20)
    for i, (values, loop, fine, vol) in enumerate(samples):
        head += fixed("s%d" % i, 22) + struct.pack(">HBBHH", len(values) // 2, fine, vol, *loop)
    head += bytes([len(orders), 127]) + bytes(orders) + bytes(128 - len(orders)) + tag
    cells = []
    body = b""
    for p in range(npat):
        for r in range(64):
            for c in range(channels):
                k = rng.next(4)
                note = (13 + rng.next(36) if old else 1 + rng.next(60)) if k else 0
                ins = rng.next(samples_count + 1) if k else 0
                fx, fxp = rng.next(16), rng.next(256)
                period = PERIODS[note - 1] if note else 0
                body += bytes([(ins & 0xF0) | period >> 8, period & 0xFF, (ins & 15) << 4 | fx, fxp])
                cells.append((note + 24 if note else 0, ins, 0, fx, fxp))
    data = b""
    for i, (values, _, _, _) in enumerate(samples):
        if dpcm_sample is not None and i == dpcm_sample:
            table, codes = values
            data += b"DPCM" + struct.pack("<16b", *table) + bytes(codes[k] | codes[k + 1] << 4
                                                                  for k in range(0, len(codes), 2))
        else:
            data += bytes(v & 0xFF for v in values)
    with open(os.path.join(out, name), "wb") as fh:
        fh.write(head + body + data)
    f.write("%s header name mod %s channels %d orders %d restart 0 linear 0 widecutoff 0 speed 6 tempo 125\n"
            % (name, name[:-4], channels, len(orders)))
    per = 64 * channels
    for p in range(npat):
        f.write("%s pattern %d rows 64 cells %s\n" % (name, p, " ".join("%d,%d,%d,%d,%d" % c
                                                                       for c in cells[p * per:(p + 1) * per])))
    for i, (values, loop, fine, vol) in enumerate(samples, 1):
        start, length = loop[0] * 2, loop[1] * 2
        kind = 1 if length > 2 else 0
        if dpcm_sample is not None and i - 1 == dpcm_sample:
            continue
        f.write("%s sample %d 0 frames %d channels 1 bits 8 loop %d %d %d values %s\n" % (
            name, i, len(values), start if kind else start, length, kind, " ".join(str(v * 256) for v in values)))


def dpcm_mod(out, f):
    """A 4-channel MOD whose one sample of 40 values is 4-bit DPCM: its 4 + 16 + 20 coded bytes fill exactly
    the 40 bytes that the header's length announces, so the file size still adds up."""
    rng = Lcg(99)
    table = [0, 3, -3, 9, -9, 27, -27, 81, -81, 1, -1, 5, -5, 40, -40, 100]
    codes = [rng.next(16) for _ in range(40)]
    run, values = 0, []
    for c in codes:
        run = wrap8(run + table[c])
        values.append(run)
    name = "dpcm.mod"
    head = fixed("dpcm mod", 20) + fixed("d", 22) + struct.pack(">HBBHH", 20, 0, 64, 0, 1)
    head += bytes(30 * 30) + bytes([1, 0]) + bytes(128) + b"M.K."
    body = bytes(1024)
    data = b"DPCM" + struct.pack("<16b", *table) + bytes(codes[k] | codes[k + 1] << 4 for k in range(0, 40, 2))
    with open(os.path.join(out, name), "wb") as fh:
        fh.write(head + body + data)
    f.write("%s sample 1 0 frames 40 channels 1 bits 8 loop 0 2 0 values %s\n"
            % (name, " ".join(str(v * 256) for v in values)))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../../tests/tracker/modules")
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "expected.txt"), "w") as f:
        features_xm(out, f)
        dpcm_xm(out, f)
        old_xm(out, f, 0x0103)
        old_xm(out, f, 0x0102)
        write_mod(out, f, "fifteen.mod", b"", 4, 15, [0, 1, 1, 0], 2, 15)
        write_mod(out, f, "eight.mod", b"8CHN", 8, 31, [0], 1, 8)
        write_mod(out, f, "flt8.mod", b"FLT8", 8, 31, [0, 0], 1, 81)
        write_mod(out, f, "twelve.mod", b"12CH", 12, 31, [0], 1, 12)
        dpcm_mod(out, f)


if __name__ == "__main__":
    main()
