#!/usr/bin/python3
"""The resampler measured from its output beside sox's very-high-quality
rate on the same input, and the tool's rate options end to end.

usage: test_resampling.py TONEBITS RESAMPLE_RAW

resample_raw gives the library's float output (no 24-bit rounding); sox
reads and writes raw float too, and both are measured the same way.
"""
import math
import re
import subprocess
import sys
import unittest

import numpy as np
import soundfile as sf

import tbtool
from tbtool import ScratchTest, pcm_fmt, riff_chunk, riff_chunks, wave_bytes

RAW = None

# name, input rate, output rate (sox), ratio num / den for the library
CASES = [
    ("44.1 -> 48", 44100, "48000", 160, 147),
    ("48 -> 44.1", 48000, "44100", 147, 160),
    ("96 -> 48", 96000, "48000", 1, 2),
    ("48 -> 48 x 1000/1001", 48000, "47952.047952047952", 1000, 1001),
]


def resample_ours(x, num, den, quality="mastering", engine="direct"):
    out = subprocess.run([RAW, str(num), str(den), quality, engine], input=x.astype(np.float32).tobytes(),
                         capture_output=True, check=True).stdout
    return np.frombuffer(out, dtype=np.float32).astype(np.float64)


def resample_sox(x, rate_in, rate_out):
    raw = ["-t", "raw", "-e", "floating-point", "-b", "32", "-c", "1"]
    out = subprocess.run(["sox", "-D", *raw, "-r", str(rate_in), "-", *raw, "-", "rate", "-v", rate_out],
                         input=x.astype(np.float32).tobytes(), capture_output=True, check=True).stdout
    return np.frombuffer(out, dtype=np.float32).astype(np.float64)


def fit(y, rate, freqs, trim):
    """Least-squares amplitudes of the given tones, and the residual."""
    t = np.arange(len(y)) / rate
    keep = slice(int(trim * rate), len(y) - int(trim * rate))
    cols = []
    for f in freqs:
        cols += [np.cos(2 * np.pi * f * t[keep]), np.sin(2 * np.pi * f * t[keep])]
    a = np.stack(cols, axis=1)
    coef, *_ = np.linalg.lstsq(a, y[keep], rcond=None)
    amps = np.hypot(coef[0::2], coef[1::2])
    return amps, y[keep] - a @ coef


def fold(f, rate):
    return np.abs((f + rate / 2) % rate - rate / 2)


def reject_band(rate_in, rate_out):
    """Tone frequencies whose leaks must not reach the output, and where a
    leak appears at the output rate: for a rise in rate, the image of a tone
    mirrored about the input's Nyquist frequency; for a fall, the alias of a
    tone above the output's Nyquist frequency. Tones whose own rounding
    harmonics (in the float input or output) fall on their leak are passed
    over: those would measure the rounding, not the filter."""
    if rate_out > rate_in:
        candidates = np.linspace(0.5, 0.99, 64) * rate_in / 2
        leaks = fold(rate_in - candidates, rate_out)
    else:
        top = min(0.9995 * rate_in / 2, 1.99 * rate_out / 2)
        candidates = np.linspace(rate_out / 2 + 6, top, 64)
        leaks = fold(candidates, rate_out)
    clear = [all(abs(fold(k * f, r) - leak) > 10 for k in range(2, 8) for r in (rate_in, rate_out))
             for f, leak in zip(candidates, leaks)]
    keep = np.flatnonzero(clear)[::8]
    return candidates[keep], leaks[keep]


def rejection(run, rate_in, rate_out):
    """dB from a -1 dBFS tone stepped across the band that must not reach
    the output to the strongest image or alias it leaves there, each found
    as a spectral peak under a Kaiser window (sidelobes below -190 dB), so
    that the input's own rounding noise, spread over every bin, does not
    count."""
    worst = math.inf
    tones, leaks = reject_band(rate_in, rate_out)
    assert len(tones) > 0
    for tone, leak in zip(tones, leaks):
        t = np.arange(2 * rate_in) / rate_in
        y = run(0.89 * np.sin(2 * np.pi * tone * t))
        y = y[int(0.25 * rate_out):int(1.75 * rate_out)]
        w = np.kaiser(len(y), 20.0)
        spectrum = np.abs(np.fft.rfft(y * w)) * 2 / w.sum()
        bins = np.fft.rfftfreq(len(y), 1 / rate_out)
        near = np.abs(bins - leak) < 5
        worst = min(worst, -20 * np.log10(max(spectrum[near].max(), 1e-15) / 0.89))
    return worst


def passband_tones(t, seconds, lower):
    """Tones across the passband under a Kaiser envelope over the whole
    signal, at times t: the input, and at the output's times the output
    that a perfect converter would give."""
    u = np.clip(t / seconds * 2 - 1, -1, 1)
    env = np.i0(20 * np.sqrt(1 - u * u)) / np.i0(20)
    freqs = [97.0, 1009.0, 5003.0, 11003.0, 0.85 * lower]
    return env * sum(0.18 * np.sin(2 * np.pi * f * t + k) for k, f in enumerate(freqs))


def analytic_error(run, rate_in, rate_out):
    """dB of the error's energy against the analytic output's, over the
    whole output: alignment, level and phase at once."""
    seconds, lower = 2.0, min(rate_in, rate_out) / 2
    y = run(passband_tones(np.arange(int(seconds * rate_in)) / rate_in, seconds, lower))
    want = passband_tones(np.arange(len(y)) / rate_out, seconds, lower)
    e = y - want
    return 10 * np.log10(np.sum(e * e) / np.sum(want * want))


class QualityBesideSox(unittest.TestCase):
    """The filters' response is pinned in tests/resampling; here the output
    of each engine is measured against the analytic one beside sox's."""
    table = []

    @classmethod
    def tearDownClass(cls):
        sys.stderr.write("\n%-34s %14s %28s\n" % ("case", "rejection dB", "analytic error dB (ours/sox)"))
        for row in cls.table:
            sys.stderr.write("%-34s %14.1f %17.1f / %8.1f\n" % row)

    def test_each_case_at_least_as_good_as_sox(self):
        # The two-stage engine on a rise, a fall with a factor of 2 and one
        # with a factor of 1.
        runs = [(case, "direct") for case in CASES] + [(CASES[i], "two-stage") for i in (0, 1, 2)]
        sox = {}
        for (name, rate_in, sox_out, num, den), engine in runs:
            rate_out = rate_in * num / den
            if name not in sox:
                sox[name] = analytic_error(lambda x: resample_sox(x, rate_in, sox_out), rate_in, rate_out)
            ours = lambda x: resample_ours(x, num, den, engine=engine)
            rejected, error = rejection(ours, rate_in, rate_out), analytic_error(ours, rate_in, rate_out)
            case = name + ", " + engine
            self.table.append((case, rejected, error, sox[name]))
            with self.subTest(case=case):
                # Past about 170 dB the figure moves by several dB with the
                # rounding of the float input and output, not with the filters.
                self.assertGreater(rejected, 170, "rejection")
                # The float input's own rounding sits near -150 dB.
                self.assertLess(error, -140, "error against the analytic output")
                self.assertLessEqual(error, sox[name], "error against the analytic output")


class ToolRates(ScratchTest):
    def tone(self, name, rate, seconds, freq=1000.0, channels=2, amp=0.5):
        t = np.arange(int(seconds * rate)) / rate
        data = np.stack([amp * np.sin(2 * np.pi * freq * t)] * channels, axis=1)
        sf.write(self.path(name), data, rate, subtype="PCM_24")
        return len(t)

    def read(self, name):
        return sf.read(self.path(name), always_2d=True)

    def test_rate_options_set_rate_and_length(self):
        n = self.tone("in.wav", 44100, 1.5)
        cases = [  # args, rate, frames
            (["--rate", "48000"], 48000, math.ceil(n * 160 / 147)),
            (["--rate", "96000", "--quality", "fast"], 96000, math.ceil(n * 320 / 147)),
            (["--factor", "1/1.001"], 44100, math.ceil(n * 1000 / 1001)),
            (["--factor", "fx24_25+fx1001"], 44100, math.ceil(n * 24 * 1001 / 25000)),
            (["--pull", "down"], 44100, math.ceil(n * 1001 / 1000)),
            (["--pull", "up", "--factor", "1.001"], 44100, n),
            (["--frame-rates", "24", "25"], 44100, math.ceil(n * 24 / 25)),
            (["--speed", "2"], 44100, math.ceil(n / 2)),
        ]
        for command in ("convert", "process", "mix"):  # the options' parsing is shared: two cases of the others
            for args, rate, frames in cases if command == "convert" else cases[:2]:
                with self.subTest(command=command, args=args):
                    extra = ["--type", "24 bit"] if command == "convert" else []
                    files = [self.path("in.wav"), self.path("out.wav")]
                    tbtool.run(command, *(files[::-1] if command == "mix" else files), *extra, *args)
                    data, got_rate = self.read("out.wav")
                    self.assertEqual(got_rate, rate)
                    self.assertEqual(len(data), frames)

    def test_converted_tone_keeps_level_and_moves_with_speed(self):
        self.tone("in.wav", 44100, 1.0, freq=1000.0)
        for args, rate, freq in [(["--rate", "48000"], 48000, 1000.0), (["--speed", "2"], 44100, 2000.0),
                                 (["--factor", "1/1.001"], 44100, 1001.0)]:
            with self.subTest(args=args):
                tbtool.run("process", self.path("in.wav"), self.path("out.wav"), "--gain", "-6", *args)
                data, _ = self.read("out.wav")
                amps, residual = fit(data[:, 0], rate, [freq], 0.1)
                self.assertAlmostEqual(20 * math.log10(amps[0] / 0.5), -6.0, delta=0.001)
                self.assertLess(np.sqrt(np.mean(residual ** 2)) / amps[0], 1e-5)

    def test_mix_converts_inputs_to_the_first_rate_or_to_rate(self):
        self.tone("a44.wav", 44100, 1.0, freq=1000.0, channels=1, amp=0.25)
        self.tone("b48.wav", 48000, 0.5, freq=3000.0, channels=1, amp=0.25)
        proc = tbtool.run("mix", self.path("m.wav"), self.path("b48.wav"), self.path("a44.wav"))
        self.assertIn("converting", proc.stderr)
        self.assertIn("44100 Hz to 48000 Hz", proc.stderr)
        data, rate = self.read("m.wav")
        self.assertEqual((rate, len(data)), (48000, 48000))
        # Both inputs feed the main mix centred: each tone at -3 dB on the left.
        amps, _ = fit(data[4800:19200, 0], 48000, [1000.0, 3000.0], 0.0)
        self.assertAlmostEqual(amps[0], amps[1], delta=1e-4)
        proc = tbtool.run("mix", self.path("m.wav"), self.path("b48.wav"), self.path("a44.wav"), "--rate", "96000")
        self.assertIn("48000 Hz to 96000 Hz", proc.stderr)
        self.assertEqual(self.read("m.wav")[1], 96000)

    def broadcast_wave(self, name, rate, timeref, stamp_rate):
        """A stereo 16-bit Broadcast WAVE file with an iXML time stamp,
        written by hand: the bext time reference is timeref samples at rate,
        iXML's stamp the same instant counted at stamp_rate."""
        stamp = (timeref * stamp_rate + rate // 2) // rate
        ixml = (f'<?xml version="1.0"?><BWFXML><SPEED><FILE_SAMPLE_RATE>{rate}</FILE_SAMPLE_RATE>'
                f'<TIMESTAMP_SAMPLE_RATE>{stamp_rate}</TIMESTAMP_SAMPLE_RATE>'
                f'<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>{stamp >> 32}</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>'
                f'<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>{stamp & 0xFFFFFFFF}</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>'
                f'</SPEED></BWFXML>').encode()
        bext = b"take".ljust(256 + 32 + 32, b"\0") + b"2026-12-06" + b"10:00:00" + timeref.to_bytes(8, "little")
        bext = (bext + b"\1\0").ljust(602, b"\0")
        data = (np.sin(np.arange(rate // 2) * 0.05) * 8000).astype("<i2").repeat(2).tobytes()
        with open(self.path(name), "wb") as f:
            f.write(wave_bytes([pcm_fmt(2, rate, 16)], data, [riff_chunk(b"bext", bext), riff_chunk(b"iXML", ixml)]))

    def start_of(self, name):
        """The bext time reference and iXML's stamp, its rate and the file's
        rate, read from the RIFF chunks."""
        found = riff_chunks(self.path(name))
        timeref = tbtool.time_reference(self.path(name))
        ixml = found[b"iXML"].decode()
        field = lambda tag: int(re.search(f"<{tag}>([^<]*)</{tag}>", ixml).group(1))
        stamp = field("TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI") << 32 | field("TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO")
        return timeref, stamp, field("TIMESTAMP_SAMPLE_RATE"), field("FILE_SAMPLE_RATE")

    def test_a_rate_change_keeps_the_start_on_the_timeline(self):
        # 10:00:00:00 at 48 kHz, then counts that round: 1728000001 x 147/160
        # ends in .91875, 1728000009 in .26875 (down), 1728000080 in .5 (up).
        for timeref, at44 in ((1728000000, 1587600000), (1728000001, 1587600001), (1728000009, 1587600008),
                              (1728000080, 1587600074)):
            self.broadcast_wave("bwf.wav", 48000, timeref, 48000)
            commands = (("convert", ["--type", "16 bit", "--rate", "44100"]),
                        ("process", ["--rate", "44100", "--speed", "1.5"]),
                        ("process", ["--rate", "44100", "--pull", "down"]), ("mix", ["--rate", "44100"]))
            for command, args in commands if timeref == 1728000000 else commands[:1]:
                with self.subTest(timeref=timeref, command=command, args=args):
                    files = [self.path("bwf.wav"), self.path("out.wav")]
                    tbtool.run(command, *(files[::-1] if command == "mix" else files), *args, "--quiet")
                    self.assertEqual(self.start_of("out.wav"), (at44, at44, 44100, 44100))
        # A speed change, a pull or a factor at the same rate leaves the
        # start where it is; a stamp at its own rate is counted from it.
        self.broadcast_wave("bwf.wav", 48000, 1728000000, 96000)
        for args in (["--speed", "1.5"], ["--pull", "up"], ["--factor", "24/25"]):
            with self.subTest(args=args):
                tbtool.run("process", self.path("bwf.wav"), self.path("out.wav"), *args, "--quiet")
                self.assertEqual(self.start_of("out.wav"), (1728000000, 3456000000, 96000, 48000))
        tbtool.run("process", self.path("bwf.wav"), self.path("out.wav"), "--rate", "44100", "--quiet")
        self.assertEqual(self.start_of("out.wav"), (1587600000, 1587600000, 44100, 44100))

    def test_bad_rate_options_are_usage_errors(self):
        self.tone("in.wav", 44100, 0.1)
        for args in (["--rate", "0"], ["--rate", "44100.5"], ["--quality", "best"], ["--factor", "3/4"],
                     ["--speed", "0"], ["--speed", "nan"], ["--pull", "sideways"], ["--frame-rates", "24", "26"]):
            with self.subTest(args=args):
                tbtool.run("process", self.path("in.wav"), self.path("out.wav"), *args, expect=1)


if __name__ == "__main__":
    tbtool.take_tool()
    RAW = sys.argv.pop(1)
    unittest.main(verbosity=2)
