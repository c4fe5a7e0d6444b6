#!/usr/bin/python3
"""Composes and writes the game's background music, assets/music/titlescreen.xm
(or OUT/music/titlescreen.xm when an output folder is given).

The tune runs behind every screen for the whole game, so it stays light:
a soft lead with an echo, a marimba arpeggio, a round bass, a quiet pad and
gentle drums, in C major at 120 BPM. All samples are synthesised here.
"""

import os
import sys

import numpy as np

sys.dont_write_bytecode = True  # keep the source tree free of caches
from audiolib import ASSETS, highpass, lowpass, noise  # noqa: E402
from audioxm import EMPTY, KEY_OFF, Instrument, Sample, write_xm  # noqa: E402

# Samples are played with relative note +24, so C-4 runs them at 4 x 8363 Hz;
# a 128-frame cycle at that rate sounds as middle C.
SAMPLE_RATE = 8363 * 4
CYCLE = 128
RELATIVE_NOTE = 24

ROWS_PER_BAR = 16
BARS_PER_PATTERN = 4
ROWS = ROWS_PER_BAR * BARS_PER_PATTERN

LEAD, ECHO, ARP, BASS, PAD1, PAD2, DRUM, HAT = range(8)
CHANNELS = 8
I_LEAD, I_MARIMBA, I_BASS, I_PAD, I_KICK, I_SNARE, I_HAT = range(1, 8)


# ---------------------------------------------------------------- samples

def periodic(total, partials):
    """Sum of sines [(cycles over `total` frames, amplitude)]; loops seamlessly."""
    n = np.arange(total + CYCLE)
    out = np.zeros(len(n))
    for cycles, amp in partials:
        out += amp * np.sin(2.0 * np.pi * cycles * n / total)
    return out


def normalise(signal, peak=26000.0):
    return np.rint(signal * (peak / np.max(np.abs(signal)))).astype(np.int16)


def looped(name, signal, volume, panning, loop_len):
    # The loop starts one cycle in: a loop from frame 0 would leave the
    # interpolating mixers without the frames that follow the loop end.
    return Sample(name, normalise(signal), loop=(CYCLE, loop_len), volume=volume, panning=panning,
                  relative_note=RELATIVE_NOTE)


def make_lead():
    total = CYCLE * 128
    partials = []
    for layer, (cycles, gain) in enumerate(((128, 1.0), (129, 0.6))):
        for k in range(1, 17):
            duty = np.sin(np.pi * k * 0.3) / k  # a 30 % pulse, softened below
            partials.append((cycles * k, gain * duty / (1.0 + (k / 5.0) ** 2)))
    return looped("soft lead", periodic(total, partials), 48, 140, total)


def make_pad():
    total = CYCLE * 128
    partials = []
    for cycles in (127, 128, 129):
        for k in range(1, 25):
            partials.append((cycles * k, 1.0 / (k * (1.0 + (k / 4.0) ** 2))))
    return looped("warm pad", periodic(total, partials), 20, 100, total)


def make_bass():
    partials = [(k, a) for k, a in ((1, 1.0), (2, 0.45), (3, 0.2), (4, 0.08), (5, 0.04))]
    return looped("round bass", periodic(CYCLE, partials)[:2 * CYCLE], 44, 128, CYCLE)


def make_marimba():
    t = np.arange(int(0.6 * SAMPLE_RATE)) / SAMPLE_RATE
    f0 = SAMPLE_RATE / CYCLE
    body = np.sin(2 * np.pi * f0 * t) * np.exp(-t / 0.22)
    body += 0.3 * np.sin(2 * np.pi * 4 * f0 * t) * np.exp(-t / 0.05)
    body += 0.08 * np.sin(2 * np.pi * 10 * f0 * t) * np.exp(-t / 0.015)
    body *= np.minimum(1.0, t / 0.0015) * np.minimum(1.0, (t[-1] - t) / 0.05)
    return Sample("marimba", normalise(body), volume=34, panning=170, relative_note=RELATIVE_NOTE)


def drum(name, signal, volume, panning):
    return Sample(name, normalise(signal), volume=volume, panning=panning, relative_note=RELATIVE_NOTE)


def make_kick():
    t = np.arange(int(0.32 * SAMPLE_RATE)) / SAMPLE_RATE
    freq = 46.0 + 120.0 * np.exp(-t / 0.03)
    phase = np.cumsum(freq) / SAMPLE_RATE
    body = np.sin(2 * np.pi * phase) * np.exp(-t / 0.12)
    click = lowpass(noise(len(t), 101), 3000.0, SAMPLE_RATE) * np.exp(-t / 0.003) * 0.6
    out = (body + click) * np.minimum(1.0, (t[-1] - t) / 0.04)
    return drum("kick", out, 60, 128)


def make_snare():
    t = np.arange(int(0.22 * SAMPLE_RATE)) / SAMPLE_RATE
    tone = np.sin(2 * np.pi * 185.0 * t) * np.exp(-t / 0.04) * 0.7
    hiss = highpass(lowpass(noise(len(t), 202), 7000.0, SAMPLE_RATE), 900.0, SAMPLE_RATE) * np.exp(-t / 0.06)
    out = (tone + 1.6 * hiss) * np.minimum(1.0, (t[-1] - t) / 0.03)
    return drum("snare", out, 40, 140)


def make_hat():
    t = np.arange(int(0.07 * SAMPLE_RATE)) / SAMPLE_RATE
    hiss = highpass(noise(len(t), 303), 7000.0, SAMPLE_RATE)
    out = hiss * np.exp(-t / 0.018) * np.minimum(1.0, (t[-1] - t) / 0.01)
    return drum("hat", out, 22, 176)


def instruments():
    return [
        Instrument("soft lead", make_lead(), envelope=[(0, 36), (2, 64), (12, 48), (48, 40)], sustain=3,
                   fadeout=1800, vibrato=(0, 24, 3, 6)),
        Instrument("marimba", make_marimba()),
        Instrument("round bass", make_bass(), envelope=[(0, 64), (6, 50), (24, 40)], sustain=2, fadeout=3000),
        Instrument("warm pad", make_pad(), envelope=[(0, 0), (8, 64), (40, 54)], sustain=2, fadeout=700),
        Instrument("kick", make_kick()),
        Instrument("snare", make_snare()),
        Instrument("hat", make_hat()),
    ]


# ---------------------------------------------------------------- score

PITCH_CLASS = {"C": 0, "C#": 1, "D": 2, "Eb": 3, "E": 4, "F": 5, "F#": 6, "G": 7, "Ab": 8, "A": 9, "Bb": 10, "B": 11}
CHORDS = {"C": (0, 4, 7), "Dm": (2, 5, 9), "Em": (4, 7, 11), "F": (5, 9, 0), "G": (7, 11, 2), "Am": (9, 0, 4)}
SCALE = (0, 2, 4, 5, 7, 9, 11)


def midi(name):
    return 12 * (int(name[-1]) + 1) + PITCH_CLASS[name[:-1]]


def xm_note(midi_note):
    return midi_note - 11  # XM note 49 is C-4, middle C


def vol(level):
    return 0x10 + level


# Each bar: (chord, melody). Melody tokens are NOTE:rows or r:rows and fill 16 rows.
SECTIONS = {
    "A1": [("C", "E4:2 G4:2 C5:4 B4:2 G4:2 E4:4"),
           ("Am", "A4:4 C5:2 A4:2 E4:6 r:2"),
           ("F", "F4:2 A4:2 C5:2 F5:2 E5:4 D5:2 C5:2"),
           ("G", "D5:6 B4:2 G4:4 r:4")],
    "A2": [("C", "E4:2 G4:2 C5:4 D5:2 E5:2 G5:4"),
           ("Am", "E5:4 D5:2 C5:2 A4:6 r:2"),
           ("Dm", "F4:2 A4:2 D5:4 C5:2 A4:2 F4:2 A4:2"),
           ("G", "D5:4 B4:2 G4:2 B4:4 D5:2 r:2")],
    "B1": [("F", "A4:6 G4:2 F4:4 A4:4"),
           ("G", "B4:6 A4:2 G4:4 D4:4"),
           ("Em", "E4:2 G4:2 B4:4 A4:2 G4:2 E4:4"),
           ("Am", "A4:8 C5:4 B4:4")],
    "B2": [("F", "A4:4 F4:2 A4:2 C5:4 A4:4"),
           ("G", "B4:4 G4:2 B4:2 D5:4 F5:4"),
           ("C", "E5:8 D5:2 C5:2 G4:4"),
           ("G", "D5:4 C5:2 B4:2 G4:6 r:2")],
    "C1": [("Am", "A4:14 r:2"),
           ("F", "A4:8 C5:6 r:2"),
           ("C", "G4:14 r:2"),
           ("G", "B4:8 D5:6 r:2")],
    "C2": [("Am", "C5:14 r:2"),
           ("F", "A4:14 r:2"),
           ("Dm", "F4:8 A4:6 r:2"),
           ("G", "B4:8 D5:4 r:4")],
    "I": [("C", "r:16"), ("Am", "r:16"), ("F", "r:16"), ("G", "r:16")],
}

# (section, style, what the second lead channel does)
ARRANGEMENT = [
    ("I", "intro", None),
    ("A1", "main", "echo"),
    ("A2", "main", "echo"),
    ("B1", "bridge", "echo"),
    ("B2", "bridge", "echo"),
    ("A1", "main", "harmony"),
    ("A2", "main", "harmony"),
    ("C1", "break", "echo"),
    ("C2", "break", "echo"),
    ("A1", "main", "echo"),
    ("A2", "main", "echo"),
]
RESTART = 1  # the intro plays once; the loop returns to the first verse
ECHO_DELAY = 3


def parse_melody(text):
    events, pos = [], 0
    for token in text.split():
        name, rows = token.split(":")
        events.append((pos, None if name == "r" else midi(name), int(rows)))
        pos += int(rows)
    if pos != ROWS_PER_BAR:
        raise ValueError("bar of %d rows: %s" % (pos, text))
    return events


def third_below(note):
    octave, pc = divmod(note, 12)
    if pc not in SCALE:
        return note - 3
    degree = SCALE.index(pc) - 2
    return 12 * (octave + degree // 7) + SCALE[degree % 7]


def chord_tones(chord, low, high):
    return [n for n in range(low, high + 1) if n % 12 in CHORDS[chord]]


def put(grid, row, channel, cell):
    if 0 <= row < len(grid):
        grid[row][channel] = cell


def write_lead(grid, base, melody, style, second):
    quiet = style == "break"
    lead_vol = 34 if quiet else 48
    events = parse_melody(melody)
    for pos, note, _ in events:
        row = base + pos
        if note is None:
            put(grid, row, LEAD, (KEY_OFF, 0, 0, 0, 0))
            if second == "harmony":
                put(grid, row, ECHO, (KEY_OFF, 0, 0, 0, 0))
            elif second == "echo":
                put(grid, row + ECHO_DELAY, ECHO, (KEY_OFF, 0, 0, 0, 0))
            continue
        put(grid, row, LEAD, (xm_note(note), I_LEAD, vol(lead_vol), 0, 0))
        if second == "harmony":
            put(grid, row, ECHO, (xm_note(third_below(note)), I_LEAD, vol(24), 8, 84))
        elif second == "echo":
            put(grid, row + ECHO_DELAY, ECHO, (xm_note(note), I_LEAD, vol(16 if quiet else 18), 8, 64))


def write_arp(grid, base, chord, style):
    root = chord_tones(chord, 60, 71)[0]
    third = root + (CHORDS[chord][1] - CHORDS[chord][0]) % 12
    fifth = root + (CHORDS[chord][2] - CHORDS[chord][0]) % 12
    if style == "bridge":
        notes = [root, third, fifth, third] * 2
    else:
        notes = [root, fifth, root + 12, third + 12, fifth + 12, third + 12, root + 12, fifth]
    loud = {"break": 36, "intro": 30}.get(style, 26)
    for i, note in enumerate(notes):
        put(grid, base + 2 * i, ARP, (xm_note(note), I_MARIMBA, vol(loud if i % 2 == 0 else loud - 8), 0, 0))


def write_bass(grid, base, chord, style):
    root = chord_tones(chord, 38, 49)[0]
    fifth = root + 7
    if style == "break":
        pattern = [(0, root, 12), (12, fifth, 4)]
    else:
        pattern = [(0, root, 2), (3, root, 1), (4, root + 12, 2), (8, root, 2), (10, fifth, 2), (12, root + 12, 2),
                   (14, fifth, 2)]
    for pos, note, length in pattern:
        put(grid, base + pos, BASS, (xm_note(note), I_BASS, 0, 0, 0))
        if pos + length < ROWS_PER_BAR:
            put(grid, base + pos + length, BASS, (KEY_OFF, 0, 0, 0, 0))


def write_pad(grid, base, chord, voices):
    tones = chord_tones(chord, 55, 69)
    upper = min(tones, key=lambda n: (abs(n - voices[0]), n))
    lower = min((n for n in tones if n != upper and n % 12 != upper % 12), key=lambda n: (abs(n - voices[1]), n))
    put(grid, base, PAD1, (xm_note(upper), I_PAD, 0, 0, 0))
    put(grid, base, PAD2, (xm_note(lower), I_PAD, 0, 0, 0))
    return upper, lower


def write_drums(grid, base, style, fill):
    kicks = {"intro": [0, 8], "main": [0, 8, 10], "bridge": [0, 8], "break": [0]}[style]
    snares = {"intro": [], "main": [4, 12], "bridge": [4, 12], "break": [12]}[style]
    for pos in kicks:
        put(grid, base + pos, DRUM, (xm_note(60), I_KICK, 0, 0, 0))
    for pos in snares:
        put(grid, base + pos, DRUM, (xm_note(60), I_SNARE, vol(30 if style == "break" else 40), 0, 0))
    if fill:
        for pos, level in ((12, 28), (13, 20), (14, 32), (15, 40)):
            put(grid, base + pos, DRUM, (xm_note(60), I_SNARE, vol(level), 0, 0))
    if style == "break":
        hats = [(pos, 24) for pos in (2, 6, 10, 14)]
    elif style == "bridge":
        hats = [(pos, 26 if pos % 4 == 0 else 18) for pos in range(0, 16, 2)]
    else:
        hats = [(pos, 28 if pos % 4 == 2 else 20) for pos in range(0, 16, 2)]
    for pos, level in hats:
        put(grid, base + pos, HAT, (xm_note(60), I_HAT, vol(level), 0, 0))


def compose():
    total = ROWS * len(ARRANGEMENT)
    grid = [[EMPTY] * CHANNELS for _ in range(total)]
    voices = (64, 60)
    for p, (name, style, second) in enumerate(ARRANGEMENT):
        last_of_phrase = name in ("I", "A2", "B2", "C2")
        for b, (chord, melody) in enumerate(SECTIONS[name]):
            base = p * ROWS + b * ROWS_PER_BAR
            write_lead(grid, base, melody, style, second)
            write_arp(grid, base, chord, style)
            write_bass(grid, base, chord, style)
            voices = write_pad(grid, base, chord, voices)
            write_drums(grid, base, style, fill=last_of_phrase and b == BARS_PER_PATTERN - 1)
    # Repeated sections come out identical, so they share one pattern.
    patterns, orders = [], []
    for p in range(len(ARRANGEMENT)):
        rows = grid[p * ROWS:(p + 1) * ROWS]
        if rows in patterns:
            orders.append(patterns.index(rows))
        else:
            orders.append(len(patterns))
            patterns.append(rows)
    return patterns, orders


def main():
    patterns, orders = compose()
    out = sys.argv[1] if len(sys.argv) > 1 else ASSETS
    path = os.path.join(out, "music", "titlescreen.xm")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    write_xm(path, "Plimbo Skies", "Plimbo music writer", CHANNELS, 6, 120, orders, RESTART, patterns, instruments())


if __name__ == "__main__":
    main()
