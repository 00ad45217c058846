#!/usr/bin/env python3
"""Synthesises the demo disc's sounds as raw 16-bit little-endian PCM.

  synth.py sfx OUT    the Cross-button effect: 22,050 Hz mono, a falling ping
  synth.py music OUT  the CD audio track: 44,100 Hz stereo, an 8-second loop

Everything is computed from fixed numbers, so every build writes the same bytes.
"""
import array
import os
import math
import sys


def to_bytes(samples):
    a = array.array('h', (max(-32768, min(32767, int(round(s)))) for s in samples))
    if sys.byteorder == 'big':
        a.byteswap()
    return a.tobytes()


def sfx():
    rate, length = 22050, 0.35
    out = []
    phase = 0.0
    for i in range(int(rate * length)):
        t = i / rate
        freq = 1320.0 * math.pow(0.5, t / 0.2)          # one octave down every 0.2 s
        phase += 2.0 * math.pi * freq / rate
        env = math.exp(-t * 9.0) * min(1.0, t * 400.0)  # 2.5 ms attack, then decay
        v = math.sin(phase) + 0.3 * math.sin(2.0 * phase)
        out.append(20000.0 * env * v)
    return to_bytes(out)


# A minor pentatonic phrase, eighth notes at 120 beats a minute (MIDI numbers, 0 = rest).
MELODY = [69, 72, 76, 72, 74, 76, 79, 76, 81, 79, 76, 74, 72, 74, 76, 0,
          69, 72, 76, 79, 81, 79, 76, 74, 72, 69, 67, 69, 72, 69, 0, 0]
BASS = [45, 45, 41, 41, 43, 43, 40, 40]  # one a bar (four eighth notes)


def midi_freq(n):
    return 440.0 * math.pow(2.0, (n - 69) / 12.0)


def music():
    rate, note_len = 44100, 0.25
    note_frames = int(rate * note_len)
    frames = note_frames * len(MELODY)
    left, right = [0.0] * frames, [0.0] * frames
    for k, n in enumerate(MELODY):
        if not n:
            continue
        w = 2.0 * math.pi * midi_freq(n) / rate
        for i in range(note_frames):
            env = min(1.0, i / 200.0) * math.exp(-i / (rate * 0.12))
            v = 6000.0 * env * (math.sin(w * i) + 0.25 * math.sin(3.0 * w * i))
            j = k * note_frames + i
            left[j] += v
            right[j] += 0.6 * v
    bar = note_frames * 4
    for k, n in enumerate(BASS):
        w = 2.0 * math.pi * midi_freq(n) / rate
        for i in range(bar):
            env = min(1.0, i / 400.0) * (1.0 - i / bar)
            v = 7000.0 * env * math.sin(w * i)
            j = k * bar + i
            left[j] += 0.7 * v
            right[j] += v
    inter = []
    for l, r in zip(left, right):
        inter.append(l)
        inter.append(r)
    return to_bytes(inter)


def main(argv):
    if len(argv) != 3 or argv[1] not in ('sfx', 'music'):
        sys.stderr.write('usage: synth.py sfx|music OUT\n')
        return 2
    data = sfx() if argv[1] == 'sfx' else music()
    tmp = argv[2] + '.tmp'
    with open(tmp, 'wb') as f:
        f.write(data)
    os.replace(tmp, argv[2])
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
