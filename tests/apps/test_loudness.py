#!/usr/bin/python3
"""End-to-end tests of tonebits loudness, process --normalise and
meter --loudness.

Files are written by libsndfile (through soundfile); integrated loudness is
checked against libebur128 (REFERENCE), an independent implementation.

usage: test_loudness.py TONEBITS REFERENCE
"""
import json
import math
import re
import subprocess
import sys
import unittest

import numpy as np
import scipy.signal
import soundfile as sf

import tbtool
from tbtool import RATE, ScratchTest, extensible_fmt, run, wave_bytes

REFERENCE = None
KEYS = ["file", "integrated_lufs", "loudness_range_lu", "momentary_max_lufs", "short_term_max_lufs",
        "sample_peak_dbfs", "true_peak_dbtp", "non_finite_samples"]


def measure(*paths):
    return json.loads(run("loudness", "--json", *paths).stdout)


def reference(path, *args):
    """libebur128's integrated loudness, true and sample peak of a file."""
    proc = subprocess.run([REFERENCE, path, *args], capture_output=True, text=True, check=True)
    return json.loads(proc.stdout)


def said_normalise(stdout):
    """The level, measurement and true peak process --normalise prints."""
    m = re.search(r"to (\S+) LUFS \(measured (\S+) LUFS\), true peak now (\S+) dBTP", stdout)
    assert m, stdout
    return tuple(float(v) for v in m.groups())


def programme(seconds, channels=2, seed=1, level_db=-20):
    rng = np.random.default_rng(seed)
    n = int(seconds * RATE)
    env = 10 ** (rng.uniform(-25, 0, int(seconds * 2) + 1) / 20)
    envelope = np.repeat(env, RATE // 2)[:n]
    x = rng.normal(0, 1, (n, channels)) * envelope[:, None]
    x = scipy.signal.lfilter([0.3], [1, -0.7], x, axis=0)
    return x / np.abs(x).max() * 10 ** (level_db / 20)


class Loudness(ScratchTest):
    scratch_prefix = "tonebits-level-"  # not "loudness": the output is searched for it

    def test_json_keys_values_and_order(self):
        t = np.arange(20 * RATE) / RATE
        tone = np.sin(2 * np.pi * 1000 * t) * 10 ** (-23 / 20)
        files = [self.sound("tone.wav", np.stack([tone, tone], 1)),
                 self.sound("silence.wav", np.zeros((RATE * 5, 2))),
                 self.sound("prog.wav", programme(30))]
        for jobs in ("1", "3"):
            got = json.loads(run("loudness", "--json", "--jobs", jobs, *files).stdout)
            self.assertEqual([list(o.keys()) for o in got], [KEYS] * 3, jobs)
            self.assertEqual([o["file"] for o in got], files, jobs)
            self.assertAlmostEqual(got[0]["integrated_lufs"], -23.0, delta=0.1)
            self.assertAlmostEqual(got[0]["short_term_max_lufs"], -23.0, delta=0.1)
            self.assertIsNone(got[1]["integrated_lufs"])
            self.assertIsNone(got[1]["true_peak_dbtp"])
            self.assertEqual(got[1]["loudness_range_lu"], 0.0)
            self.assertAlmostEqual(got[2]["integrated_lufs"], reference(files[2])["integrated_lufs"], delta=0.02)

    def test_text_layout_plot_and_the_meter_line(self):
        f = self.sound("prog.wav", programme(12))
        out = run("loudness", f, "--plot", self.path("l.svg")).stdout
        self.assertHasAll(out, ("Integrated loudness:", "LRA:", "Momentary:", "Short-term:", "True:"))
        with open(self.path("l.svg")) as svg:
            self.assertHasAll(svg.read(), ("<svg", "target -23.0 LUFS", "integrated"))
        plain = run("meter", f, "--quiet").stdout
        loud = run("meter", f, "--quiet", "--loudness").stdout
        self.assertNotIn("loudness", plain)
        self.assertTrue(loud.startswith(plain))
        self.assertIn("LUFS", loud[len(plain):])

    def test_bad_files_are_reported_in_place(self):
        good = self.sound("prog.wav", programme(3))
        wide = self.sound("wide.wav", np.zeros((4000, 2)) + 0.1, rate=4000)  # below what a meter takes
        proc = run("loudness", "--json", good, self.path("missing.wav"), wide, expect=None)
        self.assertNotEqual(proc.returncode, 0)
        self.assertEqual([o["file"] for o in json.loads(proc.stdout)], [good])
        self.assertIn("missing.wav", proc.stderr)
        self.assertIn("at 8 to 384 kHz", proc.stderr)
        run("loudness", expect=1)

    def test_normalise_reaches_the_target_under_the_ceiling(self):
        src = self.sound("in.wav", programme(30, level_db=-30))
        for target, ceiling, decides in (("-23", None, False), ("-14", "-1", True), ("-16", "-6", True)):
            out = self.path("out.wav")
            said = run("process", src, out, "--eq", "peak:1000:1q:6", "--normalise", target, "--quiet",
                       *(["--true-peak", ceiling] if ceiling else [])).stdout
            got = measure(out)[0]
            self.assertEqual("ceiling decided" in said, decides, said)
            self.assertLessEqual(got["true_peak_dbtp"], float(ceiling or -1) + 0.01, target)
            if not decides:
                self.assertAlmostEqual(got["integrated_lufs"], float(target), delta=0.1)
                self.assertAlmostEqual(reference(out)["integrated_lufs"], float(target), delta=0.1)

    def test_normalise_measures_after_the_rate_conversion(self):
        """Noise up to 24 kHz loses its top at 44.1 kHz, and a speed change
        moves it along the weighting: the file written still reaches the
        target, and what the tool prints is what the file holds."""
        src = self.sound("in.wav", programme(12, level_db=-12) + 0.05 * np.random.default_rng(3).normal(0, 1, (12 * RATE, 2)))
        for args in (["--speed", "1.5"], ["--rate", "44100"], ["--pull", "down", "--rate", "96000"]):
            with self.subTest(args=args):
                out = self.path("out.wav")
                said = run("process", src, out, *args, "--normalise", "-23", "--quiet").stdout
                level, _, peak_now = said_normalise(said)
                ref = reference(out)
                self.assertAlmostEqual(ref["integrated_lufs"], -23.0, delta=0.1, msg=said)
                self.assertAlmostEqual(level, -23.0, delta=0.05)
                ours = measure(out)[0]
                self.assertAlmostEqual(ours["true_peak_dbtp"], peak_now, delta=0.02, msg=said)
                self.assertAlmostEqual(ref["true_peak_dbtp"], peak_now, delta=0.2, msg=said)

    def test_a_ceiling_an_integer_output_cannot_hold_is_capped(self):
        """A ceiling of +6 dBTP into integer samples: capped at 0 dBTP, no
        sample clipped, and the true peak printed is the file's."""
        src = self.sound("in.wav", programme(8, level_db=-3))
        for kind, full in (("16 bit", 2 ** 15), ("24 bit", 2 ** 23)):
            with self.subTest(kind=kind):
                out = self.path("out.wav")
                said = run("process", src, out, "--normalise", "0", "--true-peak", "6", "--type", kind,
                           "--quiet").stdout
                samples = sf.read(out, dtype="int32")[0] >> (32 - int(math.log2(full)) - 1)
                self.assertLessEqual(np.count_nonzero(np.abs(samples) >= full - 1), 1, "samples at the clip level")
                self.assertIn(f"{kind} holds nothing above full scale: the ceiling +6.0 dBTP is capped at 0.0 dBTP",
                              said)
                _, _, peak_now = said_normalise(said)
                ours = measure(out)[0]
                self.assertLessEqual(ours["true_peak_dbtp"], 0.005)
                self.assertAlmostEqual(ours["true_peak_dbtp"], peak_now, delta=0.02, msg=said)
                self.assertAlmostEqual(reference(out)["sample_peak_dbfs"], ours["sample_peak_dbfs"], delta=0.001)

    def test_normalise_takes_the_level_from_preferences(self):
        src = self.sound("in.wav", programme(20, level_db=-25))
        before = measure(src)[0]["integrated_lufs"]
        # method, origin, expected level (None: unchanged)
        for method, origin, level in ((3, "MP3Imports", -30.0), (3, "CDImports", None), (2, "MP3Imports", -26.0),
                                      (1, "5", None), (3, "StereoWavImports", -18.0)):
            prefs = self.text("prefs.ini", f"[AudioNormalisation]\nAudioNormalisationApplicationMethod={method}\n"
                              "AudioNormalisationUniformLevel=-26\nAudioNormalisationLevelFor_MP3Imports=-30\n"
                              "AudioNormalisationLevelFor_CDImports=999\n")
            out = self.path("out.wav")
            run("process", src, out, "--normalise", "prefs", "--origin", origin, "--prefs", prefs,
                "--true-peak", "0", "--quiet")
            got = measure(out)[0]["integrated_lufs"]
            self.assertAlmostEqual(got, before if level is None else level, delta=0.1, msg=(method, origin))
        run("process", src, self.path("x.wav"), "--normalise", "prefs", expect=1)

    def test_loudness_and_meter_take_nan_and_infinity_alike(self):
        # Runs of NaN, scattered infinities of both signs: each counted and
        # measured as a 0, by both commands, as the file with zeros there.
        x = programme(4).astype(np.float32)
        bad = np.zeros(x.shape, dtype=bool)
        bad[RATE:RATE + 3000, 0] = True
        bad[2 * RATE + 17, 1] = bad[3 * RATE, 0] = bad[3 * RATE + 1, 1] = True
        laced = x.copy()
        laced[RATE:RATE + 3000, 0] = np.nan
        laced[2 * RATE + 17, 1], laced[3 * RATE, 0], laced[3 * RATE + 1, 1] = np.inf, -np.inf, np.nan
        zeroed = np.where(bad, 0, x)
        lacedPath = self.sound("laced.wav", laced, "FLOAT")
        zeroedPath = self.sound("zeroed.wav", zeroed, "FLOAT")
        count = int(bad.sum())
        loud = run("loudness", "--json", lacedPath)
        meter = run("meter", "--quiet", "--loudness", lacedPath)
        said = f"{count} NaN or infinite samples, measured as 0"
        self.assertIn(said, loud.stderr)
        self.assertIn(said, meter.stderr)
        self.assertIn("channel 1 holds 3001 NaN", meter.stderr)
        got, want = measure(lacedPath)[0], measure(zeroedPath)[0]
        self.assertEqual(got["non_finite_samples"], count)
        self.assertEqual(want["non_finite_samples"], 0)
        for key in KEYS[1:-1]:
            self.assertEqual(got[key], want[key], key)
        self.assertAlmostEqual(got["integrated_lufs"], reference(zeroedPath)["integrated_lufs"], delta=0.02)
        # The meter: the same peaks as the file of zeros, the loudest that
        # loudness's sample peak, and the same loudness line.
        plain = run("meter", "--quiet", "--loudness", zeroedPath).stdout
        self.assertEqual(meter.stdout.splitlines()[1:], plain.splitlines()[1:])
        peaks = [float(l.split()[3]) for l in meter.stdout.splitlines() if l.strip().startswith("ch ")]
        self.assertAlmostEqual(max(peaks), got["sample_peak_dbfs"], delta=0.006)
        self.assertIn(f"I {got['integrated_lufs']:.1f} LUFS", meter.stdout)

    def test_dual_mono_weighs_a_mono_file_as_two_loudspeakers(self):
        mono = self.sound("mono.wav", programme(6, channels=1))
        stereo = self.sound("stereo.wav", programme(6, channels=2, seed=2))
        plain = measure(mono, stereo)
        dual = json.loads(run("loudness", "--json", "--dual-mono", mono, stereo).stdout)
        self.assertAlmostEqual(dual[0]["integrated_lufs"], reference(mono, "--dual-mono")["integrated_lufs"],
                               delta=0.02)
        self.assertAlmostEqual(dual[0]["integrated_lufs"] - plain[0]["integrated_lufs"], 10 * math.log10(2),
                               delta=0.002)
        for key in ("sample_peak_dbfs", "true_peak_dbtp"):
            self.assertEqual(dual[0][key], plain[0][key], key)
        self.assertEqual(dual[1], plain[1])  # more channels: as they are
        self.assertIn("mono.wav (mono, measured as dual mono)", run("loudness", "--dual-mono", mono).stdout)
        self.assertIn("unless --dual-mono", run("loudness", "--help").stdout)

    def test_channels_are_weighed_by_the_positions_the_file_states(self):
        """Three channels stated as left, right and LFE: the LFE is not heard;
        unstated, the third is a centre and counts fully."""
        x = programme(6, channels=3)
        pcm = np.round(x * 32767).astype("<i2").tobytes()
        def wave(mask):
            return self.text(f"{mask}.wav", wave_bytes([extensible_fmt(3, 16, 16, mask)], pcm), "wb")

        with_lfe, centre = measure(wave(0xB), wave(0x7))
        front = reference(self.sound("front.wav", np.round(x[:, :2] * 32767).astype(np.int16), "PCM_16"))
        front = front["integrated_lufs"]
        self.assertAlmostEqual(with_lfe["integrated_lufs"], front, delta=0.05)
        self.assertGreater(centre["integrated_lufs"], front + 1.0)


if __name__ == "__main__":
    tbtool.take_tool()
    REFERENCE = sys.argv.pop(1)
    unittest.main()
