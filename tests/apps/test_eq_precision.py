#!/usr/bin/python3
"""The tool's equaliser (`process --eq`, four bands) against scipy's lfilter
running the cookbook designs in double precision on the same samples.
"""
import math
import unittest

import numpy as np
import scipy.signal
import soundfile as sf

import tbtool
BANDS = ["highpass:80", "lowshelf:100:1s:6", "peak:1000:1q:-6", "highshelf:8000:1s:4"]


def cookbook(kind, f0, rate, q=None, s=None, gain_db=0.0):
    """The published designs in double precision, a0 first in the denominator."""
    a = 10 ** (gain_db / 40)
    w0 = 2 * math.pi * f0 / rate
    cs, sn = math.cos(w0), math.sin(w0)
    if kind == "highpass":
        alpha = sn / (2 * q)
        return [(1 + cs) / 2, -(1 + cs), (1 + cs) / 2], [1 + alpha, -2 * cs, 1 - alpha]
    if kind == "peak":
        alpha = sn / (2 * q)
        return [1 + alpha * a, -2 * cs, 1 - alpha * a], [1 + alpha / a, -2 * cs, 1 - alpha / a]
    beta = sn * math.sqrt((a * a + 1) / s - (a - 1) ** 2)
    if kind == "lowshelf":
        return ([a * ((a + 1) - (a - 1) * cs + beta), 2 * a * ((a - 1) - (a + 1) * cs),
                 a * ((a + 1) - (a - 1) * cs - beta)],
                [(a + 1) + (a - 1) * cs + beta, -2 * ((a - 1) + (a + 1) * cs), (a + 1) + (a - 1) * cs - beta])
    return ([a * ((a + 1) + (a - 1) * cs + beta), -2 * a * ((a - 1) + (a + 1) * cs),
             a * ((a + 1) + (a - 1) * cs - beta)],
            [(a + 1) - (a - 1) * cs + beta, 2 * ((a - 1) - (a + 1) * cs), (a + 1) - (a - 1) * cs - beta])


def reference(samples, rate):
    """The designs as the tool reads them: widths and frequencies are floats."""
    y = samples.astype(np.float64)
    for kind, f0, kw in (("highpass", 80, dict(q=np.float32(0.7071))), ("lowshelf", 100, dict(s=1.0, gain_db=6)),
                         ("peak", 1000, dict(q=1.0, gain_db=-6)), ("highshelf", 8000, dict(s=1.0, gain_db=4))):
        b, a = cookbook(kind, np.float32(f0), np.float32(rate), **kw)
        y = scipy.signal.lfilter(b, a, y, axis=0)
    return y


def programme(rate, seconds=2.0, seed=5):
    """Stereo: tones at and around the bands' corners, a sweep and noise."""
    rng = np.random.default_rng(seed)
    t = np.arange(int(seconds * rate)) / rate
    sweep = np.sin(2 * np.pi * 20 * seconds / math.log(1000) * (np.exp(t / seconds * math.log(1000)) - 1))
    cols = []
    for c in range(2):
        tones = sum(0.15 * np.sin(2 * np.pi * f * t + c) for f in (30, 80, 100, 1000))
        cols.append(tones + 0.2 * sweep + 0.02 * rng.standard_normal(t.size))
    return np.stack(cols, axis=1).astype(np.float32)


def to_24_bit(samples):
    """The tool's rule: round to float, clamp, scale by 2^23, truncate."""
    scaled = np.clip(samples.astype(np.float32), -1.0, 1.0 - 2.0 ** -24) * np.float32(2 ** 23)
    return np.clip(np.trunc(scaled), -(2 ** 23), 2 ** 23 - 1).astype(np.int64)


def error_db(got, expected):
    got, expected = np.asarray(got, dtype=np.float64), np.asarray(expected, dtype=np.float64)
    error = np.sqrt(np.mean((got - expected) ** 2))
    return 20 * math.log10(error / np.sqrt(np.mean(expected ** 2))) if error > 0 else -math.inf


class EqualiserPrecision(tbtool.ScratchTest):
    def test_four_bands_within_minus_130_db_of_double(self):
        # The tool's 24-bit rounding would hide any error below a step, so the
        # reference goes through the same rounding and the codes are compared.
        # An error e before it (a fraction of a step) changes a code by one
        # step with a probability of about e / step: the RMS of the code
        # differences is about sqrt(e * step), at least e. Within -130 dB of
        # the signal, the equaliser's own error is there too; a
        # single-precision recursion misses by many steps.
        for rate in (44100, 48000, 96000):
            samples = programme(rate)
            out = self.path("out.wav")
            tbtool.run("process", self.sound("in.wav", samples, "FLOAT", rate), out, "--quiet", "--type", "24 bit",
                       *sum((["--eq", b] for b in BANDS), []))
            got, got_rate = sf.read(out, dtype="int32")
            self.assertEqual((got_rate, got.shape), (rate, samples.shape))
            codes, expected_codes = got // 256, to_24_bit(reference(samples, rate))
            self.assertLessEqual(np.max(np.abs(codes - expected_codes)), 1, f"at {rate} Hz")
            for c in range(2):
                self.assertLess(error_db(codes[:, c], expected_codes[:, c]), -130, f"channel {c} at {rate} Hz")


if __name__ == "__main__":
    tbtool.take_tool()
    unittest.main()
