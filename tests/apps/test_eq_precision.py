#!/usr/bin/python3
"""The tool's equaliser (`process --eq`) against scipy's lfilter running the
cookbook designs in double precision on the same samples. Every band's
design and the chain's precision are pinned in tests/dsp; here the tool is
seen to run that chain: a single-precision recursion misses by many steps
at a low corner."""
import math
import unittest

import numpy as np
import scipy.signal
import soundfile as sf

import tbtool


def reference(samples, rate):
    """highpass:80 then peak:1000:1q:-6 as the tool reads them: the width and
    the frequencies are floats."""
    y = samples.astype(np.float64)
    for f0, q, gain_db in ((80, np.float32(0.7071), None), (1000, 1.0, -6.0)):
        w0 = 2 * math.pi * np.float32(f0) / np.float32(rate)
        cs, alpha = math.cos(w0), math.sin(w0) / (2 * q)
        if gain_db is None:
            b, a = [(1 + cs) / 2, -(1 + cs), (1 + cs) / 2], [1 + alpha, -2 * cs, 1 - alpha]
        else:
            g = 10 ** (gain_db / 40)
            b, a = [1 + alpha * g, -2 * cs, 1 - alpha * g], [1 + alpha / g, -2 * cs, 1 - alpha / g]
        y = scipy.signal.lfilter(b, a, y, axis=0)
    return y


def to_24_bit(samples):
    """The tool's rule: round to float, clamp, scale by 2^23, truncate."""
    scaled = np.clip(samples.astype(np.float32), -1.0, 1.0 - 2.0 ** -24) * np.float32(2 ** 23)
    return np.clip(np.trunc(scaled), -(2 ** 23), 2 ** 23 - 1).astype(np.int64)


class EqualiserPrecision(tbtool.ScratchTest):
    def test_bands_within_minus_130_db_of_double(self):
        # The tool's 24-bit rounding would hide any error below a step, so the
        # reference goes through the same rounding and the codes are compared.
        # An error e before it (a fraction of a step) changes a code by one
        # step with a probability of about e / step: the RMS of the code
        # differences is about sqrt(e * step), at least e.
        rng = np.random.default_rng(5)
        for rate in (44100, 96000):
            t = np.arange(2 * rate) / rate
            sweep = np.sin(2 * np.pi * 20 * 2 / math.log(1000) * (np.exp(t / 2 * math.log(1000)) - 1))
            samples = np.stack([sum(0.15 * np.sin(2 * np.pi * f * t + c) for f in (30, 80, 1000)) + 0.2 * sweep +
                                0.02 * rng.standard_normal(t.size) for c in range(2)], axis=1).astype(np.float32)
            out = self.path("out.wav")
            tbtool.run("process", self.sound("in.wav", samples, "FLOAT", rate), out, "--quiet", "--type", "24 bit",
                       "--eq", "highpass:80", "--eq", "peak:1000:1q:-6")
            got, got_rate = sf.read(out, dtype="int32")
            self.assertEqual((got_rate, got.shape), (rate, samples.shape))
            codes, expected = (got // 256).astype(np.int64), to_24_bit(reference(samples, rate))
            self.assertLessEqual(np.max(np.abs(codes - expected)), 1, f"at {rate} Hz")
            for c in range(2):
                error = np.sqrt(np.mean((codes[:, c] - expected[:, c]) ** 2.0))
                level = np.sqrt(np.mean(expected[:, c] ** 2.0))
                self.assertTrue(error == 0 or 20 * math.log10(error / level) < -130, f"channel {c} at {rate} Hz")


if __name__ == "__main__":
    tbtool.take_tool()
    unittest.main()
