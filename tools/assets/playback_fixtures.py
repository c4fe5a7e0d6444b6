#!/usr/bin/env python3
"""Songs for the playback oracle tests and benchmarks, written as XM files.

Writes tests/oracle/modules/ (or the folder given): pitch.xm (one note of a
pure tone), one.xm, eight.xm and many.xm (1, 8 and 32 channels of melody,
chords and drums with envelopes, slides, portamento and arpeggio) and flow.xm
(pattern loops and delays, a forward jump, sample offsets, retriggers, fine
slides, looping volume and panning envelopes). They keep to
effects that players agree on, so another player's render is a fair reference:
no vibrato or tremolo, tremor, pattern break, speed 0, volume-column
portamento, set-finetune, key-off effect, retrigger, two-sided slides or
automatic vibrato. Every song runs from its first order to its last without
jumping back, so it has an end. Pure Python, fixed seeds: the bytes are the
same on every run.
"""

import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from module_fixtures import KEY_OFF, Lcg, XmInstrument, XmSample, write_xm  # noqa: E402

EMPTY = (0, 0, 0, 0, 0)


def tone(cycles, frames, shape, amplitude=20000):
    """A loop of whole cycles of a waveform, so it repeats without a seam."""
    out = []
    for i in range(frames):
        phase = (i * cycles / frames) % 1.0
        if shape == "sine":
            v = math.sin(2 * math.pi * phase)
        elif shape == "square":
            v = 0.6 if phase < 0.5 else -0.6
        elif shape == "saw":
            v = 2 * phase - 1
        else:  # triangle
            v = 4 * phase - 1 if phase < 0.5 else 3 - 4 * phase
        out.append(int(round(amplitude * v)))
    return out


def noise(rng, frames, amplitude=16000):
    out = []
    for i in range(frames):
        decay = 1.0 - i / frames
        out.append(int((rng.next(65536) - 32768) / 32768 * amplitude * decay))
    return out


def looped(name, values, relnote=0):
    return XmSample(name, 16, values, loop=(0, len(values), 1), volume=64, finetune=0, panning=128, relnote=relnote)


def instruments(rng):
    lead = XmInstrument("lead", [looped("sine", tone(8, 256, "sine"))], env=((0, 0), (4, 64), (20, 40), (60, 0)),
                        env_type=3, sustain=2, fadeout=1024)
    square = XmInstrument("square", [looped("square", tone(4, 128, "square"))],
                          env=((0, 48), (10, 32), (40, 24)), env_type=3, sustain=1, fadeout=512)
    bass = XmInstrument("bass", [looped("saw", tone(2, 128, "saw"), relnote=-12)],
                        env=((0, 64), (30, 40), (80, 0)), env_type=1)
    drum = XmInstrument("drum", [XmSample("noise", 16, noise(rng, 4000), volume=64, finetune=0, panning=128,
                                          relnote=0)])
    pad = XmInstrument("pad", [looped("triangle", tone(8, 256, "tri"))], env=((0, 0), (30, 56), (90, 56)),
                       env_type=3, sustain=1, fadeout=300)
    return [lead, square, bass, drum, pad]


SCALE = [0, 2, 4, 5, 7, 9, 11, 12]


def note_at(base, step):
    return base + SCALE[step % 8] + 12 * (step // 8)


def melody_cell(rng, base):
    """A note of the lead or square with one of the effects every player reads alike."""
    note = note_at(base, rng.next(10))
    effect = rng.next(9)
    if effect == 0:
        return (note, 1 + rng.next(2), 0x10 + 32 + rng.next(33), 0x0, 0x37)  # arpeggio
    if effect == 1:
        return (note, 1 + rng.next(2), 0, 0xA, 0x02)  # volume slide down
    if effect == 2:
        return (note, 1 + rng.next(2), 0, 0x1, 0x04)  # portamento up
    if effect == 3:
        return (note, 1 + rng.next(2), 0, 0x2, 0x03)  # portamento down
    if effect == 4:
        return (note, 1 + rng.next(2), 0, 0x8, 0x40 + rng.next(128))  # panning
    if effect == 5:
        return (note, 1 + rng.next(2), 0, 0xC, 0x20 + rng.next(32))  # volume
    if effect == 6:
        return (note, 0, 0, 0x3, 0x10)  # tone portamento to the note
    return (note, 1 + rng.next(2), 0, 0, 0)


def song_patterns(rng, channels, count, rows=32):
    patterns = []
    for p in range(count):
        cells = []
        for r in range(rows):
            row = []
            for c in range(channels):
                role = c % 4
                if role == 0:  # melody
                    k = rng.next(4)
                    row.append(melody_cell(rng, 49 + 12 * (c // 8 % 2)) if k < 2 else
                               (KEY_OFF, 0, 0, 0, 0) if k == 2 and r % 8 == 7 else EMPTY)
                elif role == 1:  # bass on the beat
                    row.append((note_at(37, rng.next(8)), 3, 0, 0, 0) if r % 4 == 0 else EMPTY)
                elif role == 2:  # drums
                    row.append((49 + 12 * (r % 8 == 4), 4, 0x10 + 40 + rng.next(24), 0, 0) if r % 2 == 0 else EMPTY)
                else:  # pads with slow fine slides
                    if r % 16 == 0:
                        row.append((note_at(49, rng.next(8) + c // 4), 5, 0x10 + 40, 0, 0))
                    elif r % 16 == 8:
                        row.append((0, 0, 0, 0xE, 0xB2))  # fine volume down
                    elif r % 16 == 12:
                        row.append((0, 0, 0, 0xE, 0x11))  # fine portamento up
                    else:
                        row.append(EMPTY)
            cells.append(row)
        # Speed and tempo changes on a row of the first channel that holds no effect.
        if p == 1 and cells[0][0][3] == 0:
            cells[0][0] = cells[0][0][:3] + (0xF, 0x05)
        if p == 2 and cells[0][0][3] == 0:
            cells[0][0] = cells[0][0][:3] + (0xF, 0x90)
        if p == 2 and cells[1][0][3] == 0:
            cells[1][0] = cells[1][0][:3] + (0x10, 0x30)  # global volume
        patterns.append(cells)
    return patterns


def flow_xm(out):
    """Song flow and the rarer effects players agree on: pattern loops, pattern delays, a forward jump,
    sample offsets, retriggered notes, fine slides, looping volume and panning envelopes with fade-out."""
    rng = Lcg(44)
    insts = instruments(rng)
    insts[0].loop = (1, 2)  # loop the lead's volume envelope between points 1 and 2
    insts[0].env_type = 7
    insts[4].pan_env = ((0, 32), (20, 8), (40, 56), (60, 32))
    rows = 32
    pats = [[[EMPTY] * 4 for _ in range(rows)] for _ in range(4)]
    p0 = pats[0]
    p0[0][0] = (49, 1, 0, 0xE, 0x60)  # loop start
    p0[0][1] = (37, 3, 0, 0, 0)
    p0[4][0] = (52, 4, 0, 0x9, 0x08)  # sample offset inside the drum (past the end players disagree)
    p0[6][2] = (49, 4, 0, 0xE, 0x92)  # retrigger every 2 ticks, with its note
    p0[7][0] = (0, 0, 0, 0xE, 0x62)  # play rows 0..7 three times
    p0[8][1] = (40, 3, 0, 0xE, 0xE1)  # the row lasts twice as long
    p0[10][3] = (61, 5, 0x30, 0, 0)
    p0[12][0] = (KEY_OFF, 0, 0, 0, 0)
    p0[14][1] = (0, 0, 0, 0xE, 0x23)  # fine portamento down
    p0[16][0] = (56, 2, 0, 0xE, 0xA4)  # fine volume up
    p0[20][3] = (0, 0, 0, 0xE, 0xB8)
    p0[24][0] = (0, 0, 0, 0xB, 0x02)  # jump forward over order 1
    for p in (1, 2, 3):
        for r in range(0, rows, 2):
            pats[p][r][r % 4] = (note_at(49, rng.next(8)), 1 + rng.next(5), 0x10 + 30 + rng.next(30), 0, 0)
        pats[p][rows - 1][3] = (KEY_OFF, 0, 0, 0, 0)
    write_xm(os.path.join(out, "flow.xm"), "flow", 0x0104, 4, pats, insts, [0, 1, 2, 3], speed=5, bpm=133)


def pitch_xm(out):
    rows = [[EMPTY] for _ in range(16)]
    rows[0] = [(58, 1, 0, 0, 0)]  # A-4 of a 32-frame cycle: 8363 x 2^(9/12) / 32 Hz
    sample = looped("sine", tone(8, 256, "sine"))
    write_xm(os.path.join(out, "pitch.xm"), "pitch", 0x0104, 1, [rows], [XmInstrument("sine", [sample])], [0],
             speed=6, bpm=125)


def song_xm(out, name, channels, pattern_count, seed):
    rng = Lcg(seed)
    insts = instruments(rng)
    patterns = song_patterns(rng, channels, pattern_count)
    write_xm(os.path.join(out, name), name[:-3], 0x0104, channels, patterns, insts, list(range(pattern_count)),
             speed=6, bpm=125)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "oracle", "modules")
    os.makedirs(out, exist_ok=True)
    pitch_xm(out)
    flow_xm(out)
    song_xm(out, "one.xm", 1, 3, 11)
    song_xm(out, "eight.xm", 8, 4, 22)
    song_xm(out, "many.xm", 32, 3, 33)


if __name__ == "__main__":
    main()
