#!/usr/bin/python3
"""Synthesises the game's sound effects into assets/sounds/ (or OUT/sounds/ when
an output folder is given).

Every effect peaks at -6 dBFS: the game mixes samples at four times their
level and lets its gain control catch the rest, so louder files would only
pump the gain. Each effect starts and ends at silence so that a voice that is
restarted or cut never clicks.
"""

import os
import sys

import numpy as np

sys.dont_write_bytecode = True  # keep the source tree free of caches
from audiolib import (  # noqa: E402
    ASSETS, RATE, fade, highpass, lowpass, noise, phase_of, sine, soft_square, to_pcm16, triangle, write_wav)

PEAK_DB = -6.0


def timeline(seconds):
    return np.arange(int(round(seconds * RATE))) / RATE


def player_jump():
    # A short upward chirp: light enough to repeat on every landing.
    t = timeline(0.18)
    freq = 330.0 + 430.0 * (1.0 - np.exp(-t / 0.045))
    ph = phase_of(freq)
    tone = 0.7 * soft_square(ph, 7) + 0.5 * sine(ph)
    env = np.exp(-t / 0.07) * fade(len(t), 0.003, 0.03)
    return lowpass(tone, 5000.0) * env


def player_spring_jump():
    # The spring fires this up to seven times in a row within ~0.1 s, so the
    # attack is a slow swell: overlapping restarts blend instead of stuttering.
    t = timeline(0.36)
    wobble = 1.0 + 0.07 * np.sin(2 * np.pi * 13.0 * t) * np.exp(-t / 0.18)
    freq = (240.0 + 620.0 * (1.0 - np.exp(-t / 0.07))) * wobble
    ph = phase_of(freq)
    tone = 0.8 * triangle(ph) + 0.35 * sine(2.0 * ph)
    env = np.minimum(1.0, np.exp(-(t - 0.05) / 0.12)) * fade(len(t), 0.03, 0.06)
    return lowpass(tone, 4000.0) * env


def player_hit():
    # Head bump: a hollow wooden "bonk" with a dull knock at its start.
    t = timeline(0.16)
    freq = 150.0 + 140.0 * np.exp(-t / 0.025)
    ph = phase_of(freq)
    body = sine(ph) + 0.35 * sine(2.71 * ph) * np.exp(-t / 0.03)
    knock = lowpass(noise(len(t), 11), 1800.0) * np.exp(-t / 0.008) * 2.5
    env = np.exp(-t / 0.05) * fade(len(t), 0.0015, 0.03)
    return (body + knock) * env


def player_star_collect():
    # Rising three-note chime (C6, E6, G6): bright and clearly a reward.
    t = timeline(0.32)
    out = np.zeros_like(t)
    for start, freq in ((0.0, 1046.5), (0.05, 1318.5), (0.10, 1568.0)):
        local = t - start
        on = local >= 0.0
        lt = np.where(on, local, 0.0)
        bell = np.sin(2 * np.pi * freq * lt) + 0.3 * np.sin(2 * np.pi * 2 * freq * lt) * np.exp(-lt / 0.04)
        bell += 0.12 * np.sin(2 * np.pi * 3 * freq * lt) * np.exp(-lt / 0.025)
        attack = np.minimum(1.0, lt / 0.002)
        out += np.where(on, bell * attack * np.exp(-lt / 0.09), 0.0)
    return out * fade(len(t), 0.001, 0.04)


def player_fire():
    # A falling "pew" with a breath of air behind it.
    t = timeline(0.2)
    freq = 330.0 + 1250.0 * np.exp(-t / 0.05)
    ph = phase_of(freq)
    tone = 0.6 * soft_square(ph, 5) + 0.6 * sine(ph)
    air = highpass(lowpass(noise(len(t), 23), 6000.0), 1500.0) * np.exp(-t / 0.03) * 0.8
    env = np.exp(-t / 0.08) * fade(len(t), 0.002, 0.04)
    return (tone + air) * env


def player_die():
    # About a second of slow, wobbling descent: a cartoon "oh no".
    t = timeline(1.0)
    vibrato = 1.0 + 0.035 * np.sin(2 * np.pi * 6.5 * t)
    freq = 660.0 * 2.0 ** (-2.4 * t) * vibrato
    ph = phase_of(freq)
    tone = 0.7 * triangle(ph) + 0.4 * soft_square(ph, 5)
    env = (0.55 + 0.45 * np.exp(-t / 0.12)) * (1.0 - 0.5 * t) * fade(len(t), 0.004, 0.25)
    return lowpass(tone, 3500.0) * env


def fire_monster():
    # A monster going "poof": a puff of noise that darkens, over a sinking blip.
    t = timeline(0.3)
    cutoff = 250.0 + 4500.0 * np.exp(-t / 0.04)
    puff = lowpass(noise(len(t), 37), cutoff) * 2.2
    freq = 70.0 + 320.0 * np.exp(-t / 0.05)
    ph = phase_of(freq)
    blip = soft_square(ph, 5) * np.exp(-t / 0.09)
    env = np.exp(-t / 0.1) * fade(len(t), 0.002, 0.05)
    return (puff + blip) * env


SOUNDS = {
    "playerhit.wav": player_hit,
    "playerjump.wav": player_jump,
    "playerspringjump.wav": player_spring_jump,
    "playerstarcollect.wav": player_star_collect,
    "playerfire.wav": player_fire,
    "playerdie.wav": player_die,
    "firemonster.wav": fire_monster,
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else ASSETS
    for name, make in SOUNDS.items():
        write_wav(os.path.join(out, "sounds", name), to_pcm16(make(), PEAK_DB))


if __name__ == "__main__":
    main()
