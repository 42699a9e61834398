#!/usr/bin/python3
"""End-to-end tests of tonebits waveform. The JSON and binary peaks files are
read by readers written here from the published description of the waveform
data format, version 2; PNG pixels are decoded by ffmpeg.
"""
import json
import os
import struct
import subprocess
import unittest
import xml.etree.ElementTree as ET

import numpy as np
import soundfile as sf

import tbtool
from tbtool import RATE, ScratchTest


def read_dat(path):
    """Header: int32 version, uint32 flags (bit 0: 8-bit), int32 rate,
    int32 samples per pixel, uint32 length, int32 channels (version 2);
    then per pixel, per channel, min and max, little-endian."""
    with open(path, "rb") as f:
        b = f.read()
    version, flags, rate, spp, length, channels = struct.unpack_from("<iIiiIi", b, 0)
    bits = 8 if flags & 1 else 16
    values = np.frombuffer(b, dtype="<i1" if bits == 8 else "<i2", offset=24)
    assert values.size == length * channels * 2, (values.size, length, channels)
    return dict(version=version, channels=channels, sample_rate=rate, samples_per_pixel=spp, bits=bits,
                length=length, data=values.astype(np.int64))


def read_json(path):
    with open(path) as f:
        d = json.load(f)
    d["data"] = np.array(d["data"], dtype=np.int64)
    return d


def png_size(path):
    with open(path, "rb") as f:
        b = f.read(24)
    assert b[:8] == b"\x89PNG\r\n\x1a\n" and b[12:16] == b"IHDR", b[:16]
    return struct.unpack(">II", b[16:24])


def png_pixels(path):
    """Each pixel's (r, g, b), and the picture's width and height."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         capture_output=True, check=True).stdout
    return np.frombuffer(raw, np.uint8).reshape(-1, 3), png_size(path)


def expected_peaks(x, first, spp, n):
    """Per pixel, per channel, the direct min and max of int16 samples."""
    out = []
    for p in range(n):
        block = x[first + p * spp: min(len(x), first + (p + 1) * spp)]
        for c in range(x.shape[1]):
            out += [int(block[:, c].min()), int(block[:, c].max())]
    return np.array(out, dtype=np.int64)


class Waveform(ScratchTest):
    def run_tool(self, *args, expect=0):
        return tbtool.run("waveform", *args, expect=expect, env={**os.environ, "XDG_CACHE_HOME": self.path("cache")})

    def int16_source(self, seconds=2.5, channels=2, seed=4):
        rng = np.random.default_rng(seed)
        n = int(seconds * RATE) + 77
        # Loud and quiet stretches, and both full-scale ends.
        x = (rng.standard_normal((n, channels)) * np.repeat(rng.uniform(300, 9000, n // 4800 + 1), 4800)[:n, None])
        x = np.clip(np.round(x), -32768, 32767).astype(np.int16)
        x[1000, 0], x[2000, 1] = -32768, 32767
        sf.write(self.path("in.wav"), x, RATE, subtype="PCM_16")
        return x

    def test_data_files_hold_the_samples_own_values(self):
        x = self.int16_source()
        first = 60 * 256  # --start 0.32 s: on a base bin, as the pixels' width is
        for run in range(2):  # built, then from the cache
            self.run_tool(self.path("in.wav"), "--json", self.path("a.json"), "--dat", self.path("a.dat"),
                          "--samples-per-pixel", "1024", "--start", "0.32", "--quiet")
            for d in (read_json(self.path("a.json")), read_dat(self.path("a.dat"))):
                n = -(-(len(x) - first) // 1024)
                self.assertEqual((d["version"], d["channels"], d["sample_rate"], d["samples_per_pixel"], d["bits"],
                                  d["length"]), (2, 2, RATE, 1024, 16, n))
                np.testing.assert_array_equal(d["data"], expected_peaks(x, first, 1024, n))
        self.assertEqual(len(os.listdir(self.path("cache/tonebits/overviews"))), 1)

    def test_eight_bits_and_channels_combined(self):
        x = self.int16_source(channels=3)
        self.run_tool(self.path("in.wav"), "--dat", self.path("a.dat"), "--json", self.path("a.json"),
                      "--samples-per-pixel", "1024", "--bits", "8", "--channels", "combined", "--quiet")
        d = read_dat(self.path("a.dat"))
        self.assertEqual((d["bits"], d["channels"]), (8, 1))
        self.assertEqual(read_json(self.path("a.json"))["data"].tolist(), d["data"].tolist())
        whole = expected_peaks(x, 0, 1024, d["length"]).reshape(-1, 3, 2)
        combined = np.stack([whole[:, :, 0].min(axis=1), whole[:, :, 1].max(axis=1)], axis=1).ravel()
        # round(v / 256), halves away from zero, within int8.
        y = combined / 256.0
        want = np.clip(np.sign(y) * np.floor(np.abs(y) + 0.5), -128, 127)
        np.testing.assert_array_equal(d["data"], want)

    def test_pictures_have_the_sizes_asked(self):
        self.int16_source()
        self.run_tool(self.path("in.wav"), "--png", self.path("a.png"), "--svg", self.path("a.svg"), "--width", "640",
                      "--height", "180", "--db", "--quiet")
        self.assertEqual(png_size(self.path("a.png")), (640, 180))
        # Its pixels as drawn: the two most common colours are the white
        # ground and the wave's blue (#1f77b4), red and blue in their places.
        pixels, size = png_pixels(self.path("a.png"))
        self.assertEqual(len(pixels), size[0] * size[1])
        colours, counts = np.unique(pixels, axis=0, return_counts=True)
        ranked = [tuple(int(v) for v in colours[i]) for i in np.argsort(-counts)[:2]]
        self.assertIn((255, 255, 255), ranked)
        blue = [px for px in ranked if px != (255, 255, 255)][0]
        self.assertTrue(all(abs(a - b) <= 2 for a, b in zip(blue, (31, 119, 180))), ranked)
        root = ET.parse(self.path("a.svg")).getroot()
        self.assertEqual((root.get("width"), root.get("height")), ("640", "180"))
        # Without --width, a picture as wide as its pixels (2.5 s / 1200
        # samples = 101 columns) and its scale and ruler (52 pixels).
        self.run_tool(self.path("in.wav"), "--png", self.path("b.png"), "--samples-per-pixel", "1200", "--quiet")
        self.assertEqual(png_size(self.path("b.png")), (101 + 52, 300))

    def test_bad_requests_are_refused_plainly(self):
        self.int16_source(seconds=1)
        inp = self.path("in.wav")
        for args, words in [
            (["--json", "o.json", "--samples-per-pixel", "0"], "samples-per-pixel"),
            (["--json", "o.json", "--samples-per-pixel", "2.5"], "whole number"),
            (["--json", "o.json", "--samples-per-pixel", "1e12"], "samples-per-pixel"),
            (["--png", "o.png", "--width", "1000000000"], "--width"),
            (["--png", "o.png", "--samples-per-pixel", "1"], "wide"),
            (["--json", "o.json", "--end", "5"], "past the end"),
            (["--json", "o.json", "--start", "0.5", "--end", "0.25"], "before"),
            (["--json", "o.json", "--bits", "12"], "--bits"),
            (["--json", "o.json", "--channels", "mid"], "--channels"),
            ([], "nothing to write"),
        ]:
            with self.subTest(args=args):
                proc = self.run_tool(inp, *[self.path(a) if a.startswith("o.") else a for a in args], expect=1)
                self.assertIn(words, proc.stderr)
                self.assertFalse(os.path.exists(self.path("o.json")) or os.path.exists(self.path("o.png")))
        open(self.path("empty.wav"), "wb").close()
        self.assertIn("empty.wav", self.run_tool(self.path("empty.wav"), "--json", self.path("o.json"), expect=3).stderr)

    def test_no_samples_and_nan_samples_give_defined_files(self):
        sf.write(self.path("none.wav"), np.zeros((0, 2), dtype=np.int16), RATE, subtype="PCM_16")
        proc = self.run_tool(self.path("none.wav"), "--json", self.path("a.json"), "--png", self.path("a.png"))
        self.assertIn("no samples", proc.stderr)
        d = read_json(self.path("a.json"))
        self.assertEqual((d["length"], d["data"].size), (0, 0))
        self.assertEqual(png_size(self.path("a.png")), (1200, 300))

        # Pixels of nothing but NaN read 0 0 (the overview's rule: tests/overview).
        x = np.full((RATE, 1), np.nan, dtype=np.float32)
        x[90 * 256: 91 * 256] = 0.5
        sf.write(self.path("nan.wav"), x, RATE, subtype="FLOAT")
        self.run_tool(self.path("nan.wav"), "--dat", self.path("a.dat"), "--samples-per-pixel", "256", "--quiet")
        d = read_dat(self.path("a.dat"))["data"].reshape(-1, 2)
        self.assertEqual((d[90].tolist(), int(np.abs(np.delete(d, 90, axis=0)).sum())), ([16384, 16384], 0))

    def test_pictures_without_a_cache_are_those_from_it(self):
        # Without a cache a picture's overview starts at its view's edge
        # bins; the cache's at 256 samples. Views whose edges are 1024 and
        # 4096 samples, of the whole file and of a part cut inside bins.
        self.int16_source(seconds=30)
        for view in (["--width", "100"], ["--width", "160", "--start", "1.3", "--end", "29.1"],
                     ["--samples-per-pixel", "70000"]):
            with self.subTest(view=view):
                for name, more in (("a", []), ("b", ["--no-cache"])):
                    self.run_tool(self.path("in.wav"), "--svg", self.path(name + ".svg"), "--png",
                                  self.path(name + ".png"), *view, "--quiet", *more)
                for kind in ("svg", "png"):
                    with open(self.path("a." + kind), "rb") as a, open(self.path("b." + kind), "rb") as b:
                        self.assertEqual(a.read(), b.read(), kind)


if __name__ == "__main__":
    tbtool.take_tool()
    unittest.main()
