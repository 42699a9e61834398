#!/usr/bin/python3
"""End-to-end tests of tonebits loudness, process --normalise and
meter --loudness, from files written by libsndfile (through soundfile). The
meter itself is held to libebur128 in tests/loudness, and the gain's rule
in its normalisation table."""
import json
import math
import re
import unittest

import numpy as np
import scipy.signal
import soundfile as sf

import tbtool
from tbtool import RATE, ScratchTest, extensible_fmt, run, wave_bytes

KEYS = ["file", "integrated_lufs", "loudness_range_lu", "momentary_max_lufs", "short_term_max_lufs",
        "sample_peak_dbfs", "true_peak_dbtp", "non_finite_samples"]


def measure(*paths, options=()):
    return json.loads(run("loudness", "--json", *options, *paths).stdout)


def programme(seconds, channels=2, seed=1, level_db=-20):
    rng = np.random.default_rng(seed)
    n = int(seconds * RATE)
    envelope = np.repeat(10 ** (rng.uniform(-25, 0, int(seconds * 2) + 1) / 20), RATE // 2)[:n]
    x = scipy.signal.lfilter([0.3], [1, -0.7], rng.normal(0, 1, (n, channels)) * envelope[:, None], axis=0)
    return x / np.abs(x).max() * 10 ** (level_db / 20)


class Loudness(ScratchTest):
    scratch_prefix = "tonebits-level-"  # not "loudness": the output is searched for it

    def test_json_text_plot_and_the_meter_line(self):
        t = np.arange(20 * RATE) / RATE
        tone = np.sin(2 * np.pi * 1000 * t) * 10 ** (-23 / 20)
        files = [self.sound("tone.wav", np.stack([tone, tone], 1)),
                 self.sound("silence.wav", np.zeros((RATE * 5, 2))), self.sound("prog.wav", programme(12))]
        for jobs in ("1", "3"):
            got = measure(*files, options=("--jobs", jobs))
            self.assertEqual([list(o.keys()) for o in got], [KEYS] * 3, jobs)
            self.assertEqual([o["file"] for o in got], files, jobs)
            self.assertAlmostEqual(got[0]["integrated_lufs"], -23.0, delta=0.1)
            self.assertAlmostEqual(got[0]["short_term_max_lufs"], -23.0, delta=0.1)
            self.assertEqual((got[1]["integrated_lufs"], got[1]["true_peak_dbtp"], got[1]["loudness_range_lu"]),
                             (None, None, 0.0))
        out = run("loudness", files[2], "--plot", self.path("l.svg")).stdout
        self.assertHasAll(out, ("Integrated loudness:", "LRA:", "Momentary:", "Short-term:", "True:"))
        with open(self.path("l.svg")) as svg:
            self.assertHasAll(svg.read(), ("<svg", "target -23.0 LUFS", "integrated"))
        plain = run("meter", files[2], "--quiet").stdout
        loud = run("meter", files[2], "--quiet", "--loudness").stdout
        self.assertNotIn("loudness", plain)
        self.assertTrue(loud.startswith(plain))
        self.assertIn("LUFS", loud[len(plain):])
        # Bad files are reported in place, the others measured.
        wide = self.sound("wide.wav", np.zeros((4000, 2)) + 0.1, rate=4000)  # below what a meter takes
        proc = run("loudness", "--json", files[2], self.path("missing.wav"), wide, expect=None)
        self.assertNotEqual(proc.returncode, 0)
        self.assertEqual([o["file"] for o in json.loads(proc.stdout)], [files[2]])
        self.assertHasAll(proc.stderr, ("missing.wav", "at 8 to 384 kHz"))
        run("loudness", expect=1)

    def test_normalise_measures_what_it_writes(self):
        """The file written reaches the target under the ceiling, after a rate
        conversion and a speed change too (noise up to 24 kHz loses its top
        at 44.1 kHz, and the speed moves it along the weighting), and what
        the tool prints is what the file holds. A ceiling of +6 dBTP into
        integer samples is capped at 0 dBTP."""
        noisy = programme(12, level_db=-12) + 0.05 * np.random.default_rng(3).normal(0, 1, (12 * RATE, 2))
        src = self.sound("in.wav", noisy)
        for args, target, ceiling, decides in (
                (["--eq", "peak:1000:1q:6"], -23, -1, False), (["--true-peak", "-1"], -5, -1, True),
                (["--speed", "1.5"], -23, -1, False), (["--pull", "down", "--rate", "96000"], -23, -1, False),
                (["--rate", "44100", "--true-peak", "6", "--type", "16 bit"], 0, 0, True)):
            with self.subTest(args=args):
                out = self.path("out.wav")
                said = run("process", src, out, *args, "--normalise", str(target), "--quiet").stdout
                m = re.search(r"to (\S+) LUFS \(measured (\S+) LUFS\), true peak now (\S+) dBTP", said)
                self.assertIsNotNone(m, said)
                got = measure(out)[0]
                self.assertEqual("ceiling decided" in said, decides, said)
                self.assertLessEqual(got["true_peak_dbtp"], ceiling + 0.01, said)
                self.assertAlmostEqual(got["true_peak_dbtp"], float(m.group(3)), delta=0.02, msg=said)
                if not decides:
                    self.assertAlmostEqual(got["integrated_lufs"], target, delta=0.1, msg=said)
                    self.assertAlmostEqual(float(m.group(1)), target, delta=0.05, msg=said)
        self.assertIn("16 bit holds nothing above full scale: the ceiling +6.0 dBTP is capped at 0.0 dBTP", said)
        samples = sf.read(out, dtype="int32")[0] >> 16
        self.assertLessEqual(np.count_nonzero(np.abs(samples) >= 2 ** 15 - 1), 1, "samples at the clip level")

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
        laced = x.copy()
        laced[RATE:RATE + 3000, 0] = np.nan
        laced[2 * RATE + 17, 1], laced[3 * RATE, 0], laced[3 * RATE + 1, 1] = np.inf, -np.inf, np.nan
        lacedPath = self.sound("laced.wav", laced, "FLOAT")
        zeroedPath = self.sound("zeroed.wav", np.where(np.isfinite(laced), x, 0), "FLOAT")
        loud = run("loudness", "--json", lacedPath)
        meter = run("meter", "--quiet", "--loudness", lacedPath)
        for proc in (loud, meter):
            self.assertIn("3003 NaN or infinite samples, measured as 0", proc.stderr)
        self.assertIn("channel 1 holds 3001 NaN", meter.stderr)
        got, want = json.loads(loud.stdout)[0], measure(zeroedPath)[0]
        self.assertEqual((got["non_finite_samples"], want["non_finite_samples"]), (3003, 0))
        for key in KEYS[1:-1]:
            self.assertEqual(got[key], want[key], key)
        # The meter: the same peaks and loudness line as the file of zeros.
        plain = run("meter", "--quiet", "--loudness", zeroedPath).stdout
        self.assertEqual(meter.stdout.splitlines()[1:], plain.splitlines()[1:])
        self.assertIn(f"I {got['integrated_lufs']:.1f} LUFS", meter.stdout)

    def test_channels_are_weighed_as_the_file_states_or_as_dual_mono(self):
        """Three channels stated as left, right and LFE: the LFE is not heard;
        unstated, the third is a centre and counts fully. A mono file
        measured as dual mono weighs 2; more channels stay as they are."""
        x = programme(6, channels=3)
        pcm = np.round(x * 32767).astype("<i2").tobytes()
        waves = [self.text(f"{mask}.wav", wave_bytes([extensible_fmt(3, 16, 16, mask)], pcm), "wb")
                 for mask in (0xB, 0x7)]
        stereo = self.sound("front.wav", np.round(x[:, :2] * 32767).astype(np.int16), "PCM_16")
        with_lfe, centre, front = (r["integrated_lufs"] for r in measure(*waves, stereo))
        self.assertAlmostEqual(with_lfe, front, delta=0.05)
        self.assertGreater(centre, front + 1.0)
        mono = self.sound("mono.wav", programme(6, channels=1))
        plain, dual = measure(mono, stereo), measure(mono, stereo, options=("--dual-mono",))
        self.assertAlmostEqual(dual[0]["integrated_lufs"] - plain[0]["integrated_lufs"], 10 * math.log10(2),
                               delta=0.002)
        self.assertEqual(dual[0]["true_peak_dbtp"], plain[0]["true_peak_dbtp"])
        self.assertEqual(dual[1], plain[1])
        self.assertIn("mono.wav (mono, measured as dual mono)", run("loudness", "--dual-mono", mono).stdout)


if __name__ == "__main__":
    tbtool.take_tool()
    unittest.main()
