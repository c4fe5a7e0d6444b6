"""Small synthesis helpers shared by the sound and music generators.

Everything here is deterministic: noise comes from a fixed integer generator
rather than numpy's random module, whose streams may change between releases.
"""

import os
import struct

import numpy as np

RATE = 44100
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ASSETS = os.path.join(ROOT, "assets")


def noise(count, seed):
    """White noise in [-1, 1) from a 32-bit xorshift generator."""
    state = (seed * 2654435761 + 1) & 0xFFFFFFFF or 1
    out = np.empty(count, dtype=np.float64)
    for i in range(count):
        state ^= (state << 13) & 0xFFFFFFFF
        state ^= state >> 17
        state ^= (state << 5) & 0xFFFFFFFF
        out[i] = state / 2147483648.0 - 1.0
    return out


def lowpass(signal, cutoff, rate=RATE):
    """One-pole low-pass; cutoff may be a scalar or a per-sample array."""
    cutoff = np.broadcast_to(np.asarray(cutoff, dtype=np.float64), signal.shape)
    coeff = 1.0 - np.exp(-2.0 * np.pi * cutoff / rate)
    out = np.empty_like(signal)
    y = 0.0
    for i in range(len(signal)):
        y += coeff[i] * (signal[i] - y)
        out[i] = y
    return out


def highpass(signal, cutoff, rate=RATE):
    return signal - lowpass(signal, cutoff, rate)


def phase_of(freq, rate=RATE):
    """Running phase in cycles for a per-sample frequency array (starts at 0)."""
    freq = np.asarray(freq, dtype=np.float64)
    return np.concatenate(([0.0], np.cumsum(freq[:-1]))) / rate


def sine(phase):
    return np.sin(2.0 * np.pi * phase)


def triangle(phase):
    frac = np.mod(phase + 0.25, 1.0)
    return 4.0 * np.abs(frac - 0.5) - 1.0


def soft_square(phase, harmonics=9):
    """Band-limited square from its first odd harmonics, gently rolled off."""
    out = np.zeros_like(phase)
    for k in range(1, harmonics + 1, 2):
        out += np.sin(2.0 * np.pi * k * phase) / (k * (1.0 + 0.15 * k))
    return out


def fade(count, attack, release, rate=RATE):
    """Raised-cosine fade-in over `attack` s and fade-out over `release` s."""
    env = np.ones(count)
    a = max(1, int(round(attack * rate)))
    r = max(1, int(round(release * rate)))
    env[:a] *= 0.5 - 0.5 * np.cos(np.pi * np.arange(a) / a)
    env[count - r:] *= 0.5 + 0.5 * np.cos(np.pi * np.arange(1, r + 1) / r)
    return env


def to_pcm16(signal, peak_db):
    """Scale so the largest magnitude lands at peak_db dBFS, then round."""
    peak = np.max(np.abs(signal))
    target = 32767.0 * 10.0 ** (peak_db / 20.0)
    scaled = np.rint(signal * (target / peak))
    return np.clip(scaled, -32768, 32767).astype("<i2")


def write_wav(path, pcm, rate=RATE):
    """Plain mono 16-bit PCM: a RIFF/WAVE file with just "fmt " and "data"."""
    data = pcm.astype("<i2").tobytes()
    fmt = struct.pack("<HHIIHH", 1, 1, rate, rate * 2, 2, 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)
