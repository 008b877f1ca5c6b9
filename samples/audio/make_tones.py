#!/usr/bin/env python3
"""Writes tones.wav beside this script: a short tune of our own for `tvx play`.

Four notes and a rest, 8-bit mono PCM at 22050 samples a second, about 1.6 seconds. Each
note fades in and out so that it starts and stops without a click. The output depends on
nothing but this script, so running it again gives the same bytes.
"""
import math
import os
import struct

RATE = 22050
NOTES = [(392.00, 0.30), (493.88, 0.30), (587.33, 0.30), (0.0, 0.10), (783.99, 0.60)]
FADE = 0.02  # seconds


def samples():
    out = bytearray()
    for frequency, seconds in NOTES:
        count = int(RATE * seconds)
        fade = int(RATE * FADE)
        for i in range(count):
            envelope = min(1.0, i / fade, (count - 1 - i) / fade)
            value = 0.0 if frequency == 0 else math.sin(2 * math.pi * frequency * i / RATE)
            out.append(128 + int(round(100 * envelope * value)))
    return bytes(out)


def wav(data):
    fmt = struct.pack("<HHIIHH", 1, 1, RATE, RATE, 1, 8)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def main():
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tones.wav")
    with open(path, "wb") as f:
        f.write(wav(samples()))


if __name__ == "__main__":
    main()
