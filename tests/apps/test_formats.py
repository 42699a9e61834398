#!/usr/bin/python3
"""End-to-end tests of the tool's sample types, wide files and option
checking, read back by libsndfile (through soundfile)."""
import json
import os
import struct
import sys
import unittest

INSTALL = "apt-get install -y python3-numpy python3-soundfile libsndfile1"
try:
    import numpy as np
    import soundfile as sf
except ImportError as missing:
    sys.exit(f"test_formats.py needs {missing.name}: {INSTALL}")

import tbtool
from tbtool import RATE, ScratchTest, riff_chunks, run
FLOAT_CONTAINERS = ("wav", "rf64", "w64", "aiff", "caf")
FLOAT_TYPES = (("32 bit float", "FLOAT"), ("64 bit float", "DOUBLE"))


def loudness(path):
    return json.loads(run("loudness", path, "--json").stdout)[0]["integrated_lufs"]


def float_bits(samples):
    return np.ascontiguousarray(samples, dtype=np.float32).view(np.uint32)


class ToolTest(ScratchTest):
    scratch_prefix = "tonebits-formats-"

    # ---- float output ----
    def awkward_floats(self, channels):
        """Values no integer type holds: beyond full scale, denormal, finer
        than 24 bits, both zeros."""
        values = np.array([4.0, -4.0, 1e-40, -1e-42, (2 ** 24 + 1) / 2 ** 25, -0.0, 0.0, 1.5,
                           -1e-30, 2 ** -149, 0.1, -3.999], dtype=np.float32)
        frames = np.resize(values, 600 * channels).reshape(600, channels)
        return np.roll(frames, np.arange(channels), axis=0).astype(np.float32)

    def test_float_types_keep_every_bit_in_every_container(self):
        # Four channels only where the header changes with them.
        for channels, containers in ((2, FLOAT_CONTAINERS), (4, ("wav",))):
            source = self.awkward_floats(channels)
            src = self.sound(f"src{channels}.wav", source, "FLOAT")
            for fmt in containers:
                for name, subtype in FLOAT_TYPES:
                    case = f"{channels} channels, {fmt}, {name}"
                    out = self.path(f"out.{fmt}")
                    run("convert", src, out, "--type", name, "--format", fmt)
                    info = sf.info(out)
                    self.assertEqual((info.subtype, info.channels), (subtype, channels), case)
                    got = sf.read(out, dtype="float64")[0]
                    self.assertTrue(np.array_equal(float_bits(got), float_bits(source)), case)
                    back = self.path("back.wav")  # the tool reads what it wrote
                    run("convert", out, back, "--type", "32 bit float")
                    self.assertTrue(np.array_equal(float_bits(sf.read(back, dtype="float32")[0]),
                                                   float_bits(source)), case + ", read back")
                    if fmt == "wav":
                        chunks = riff_chunks(out)
                        self.assertIn(b"fact", chunks, case)
                        self.assertNotIn(b"PEAK", chunks, case)
                        fmt_chunk = chunks[b"fmt "]
                        self.assertEqual(struct.unpack("<H", fmt_chunk[:2])[0], 3 if channels <= 2 else 0xFFFE, case)
                        if channels > 2:  # the subformat's tag
                            self.assertEqual(struct.unpack("<H", fmt_chunk[24:26])[0], 3, case)
                    if fmt == "aiff":
                        with open(out, "rb") as f:
                            head = f.read(64)
                        self.assertEqual(head[8:12], b"AIFC", case)
                        self.assertIn(b"fl32" if subtype == "FLOAT" else b"fl64", head, case)

    def test_a_signal_at_minus_200_dbfs_survives_the_resampler_in_float(self):
        t = np.arange(RATE // 2) / RATE
        src = self.sound("tiny.wav", (1e-10 * np.sin(2 * np.pi * 997 * t)).astype(np.float32), "FLOAT")  # -200 dBFS
        out = self.path("tiny44.wav")
        run("convert", src, out, "--type", "32 bit float", "--rate", "44100")
        got, rate = sf.read(out, dtype="float64")
        self.assertEqual(rate, 44100)
        middle = got[len(got) // 4:3 * len(got) // 4]
        self.assertAlmostEqual(20 * np.log10(np.max(np.abs(middle)) / 1e-10), 0.0, delta=0.01)
        run("convert", src, out, "--type", "24 bit", "--rate", "44100")
        self.assertEqual(np.count_nonzero(sf.read(out, dtype="int32")[0]), 0)  # what the float type is for

    def test_process_and_mix_write_float_unclamped(self):
        src = self.sound("half.wav", np.full((1000, 2), 0.5, dtype=np.float32), "FLOAT")
        out = self.path("loud.wav")
        run("process", src, out, "--gain", "12")  # a float input keeps float by default
        got, _ = sf.read(out, dtype="float64")
        self.assertEqual(sf.info(out).subtype, "FLOAT")
        self.assertAlmostEqual(float(np.min(got)), 0.5 * 10 ** (12 / 20), places=5)
        run("process", src, out, "--gain", "12", "--type", "64 bit float", "--format", "caf")
        self.assertEqual(sf.info(out).subtype, "DOUBLE")
        self.assertGreater(float(np.min(sf.read(out)[0])), 1.99)
        run("mix", out, src, src, "--type", "32 bit float")  # two stereo inputs, each 0.5
        self.assertGreater(float(np.min(sf.read(out)[0])), 0.99)
        plan = run("convert", src, out, "--type", "64 bit float", "--dry-run").stdout
        self.assertIn("of 64 bit float, 1000 frames, 16000 bytes", plan)
        self.assertIn('"32 bit float", "64 bit float"', run("convert", src, out, "--type", "x", expect=1).stderr)

    # ---- wide files ----
    def test_wide_files_through_every_command(self):
        """256 channels, each a 997 Hz tone at -12 dBFS less 6 dB per c % 8,
        so that a channel moved or lost shows in level; 1024 channels of
        noise converted. The interleaver's groups: tests/foundation."""
        frames = 20000  # past one 400 ms block
        tone = np.sin(2 * np.pi * 997 * np.arange(frames) / RATE)
        gains = 0.25 * 2.0 ** -(np.arange(256) % 8)
        samples = (tone[:, None] * gains).astype(np.float32)
        src = self.sound("tones.wav", samples, "FLOAT")
        self.assertIn("channels:    256", run("info", src).stdout)
        out = self.path("out.wav")
        run("convert", src, out, "--type", "32 bit float", "--format", "w64")
        self.assertTrue(np.array_equal(float_bits(sf.read(out, dtype="float32")[0]), float_bits(samples)))
        run("process", src, out, "--gain", "-6.0206", "--type", "32 bit float")
        self.assertLess(np.max(np.abs(sf.read(out)[0] - samples / 2)), 1e-6)
        lines = {line.split()[1]: line for line in run("meter", src).stdout.splitlines() if line.startswith("  ch ")}
        self.assertEqual(len(lines), 256)
        for c in (1, 32, 33, 34, 256):
            self.assertIn(f" {20 * np.log10(np.max(np.abs(samples[:, c - 1]))):.2f} dBFS", lines[str(c)])
        run("mix", out, src, "--outputs", "256", "--type", "32 bit float")  # every input to the main mix
        self.assertEqual(sf.info(out).channels, 256)
        # Each channel weighs 1.0: the sum of the channels' energies.
        mono = self.sound("mono.wav", (0.25 * tone).astype(np.float32), "FLOAT")
        measured = loudness(src)
        self.assertAlmostEqual(measured, loudness(mono) + 10 * np.log10(np.sum((gains / 0.25) ** 2)), delta=0.02)
        metered = run("meter", src, "--loudness").stdout.split("loudness  I ")[1].split()[0]
        self.assertAlmostEqual(float(metered), measured, delta=0.1)
        run("convert", src, out, "--type", "32 bit float", "--rate", "44100")
        got = sf.read(out)[0]
        self.assertEqual(got.shape[1], 256)
        middle = got[len(got) // 4:3 * len(got) // 4]
        self.assertLess(np.max(np.abs(20 * np.log10(np.max(np.abs(middle), axis=0) / gains))), 0.01)
        run("waveform", src, "--dat", self.path("w.dat"), "--png", self.path("w.png"),
            env={**os.environ, "XDG_CACHE_HOME": self.path("cache")})
        with open(self.path("w.dat"), "rb") as f:
            self.assertEqual(struct.unpack_from("<iIiiIi", f.read(24))[5], 256)
        noise = (np.random.default_rng(4).integers(-2 ** 23, 2 ** 23, size=(600, 1024)) << 8).astype(np.int32)
        src = self.sound("wide1024.wav", noise)
        run("convert", src, out, "--type", "24 bit unpacked (4 bytes)")
        self.assertTrue(np.array_equal(sf.read(out, dtype="int32")[0], noise))

    # ---- option values ----
    def test_option_values_parse_whole_or_are_refused_before_any_reading(self):
        src = self.sound("src.wav", np.zeros((100, 2), dtype=np.float32), "FLOAT")
        out = self.path("out.wav")
        for bad in (["--factor", ""], ["--factor", "2+"], ["--factor", "+2"], ["--factor", "2++1.001"],
                    ["--format", ""], ["--format="], ["--type", ""], ["--gain", " 3"], ["--rate", "44100x"]):
            proc = run("process", src, out, *bad, expect=1)
            self.assertIn("--help", proc.stderr, bad)
            self.assertFalse(os.path.exists(out), bad)
        # Not audio: whatever reads it first fails with 3, so a 1 says the
        # option was refused before the input was read.
        junk = self.text("junk.wav", "not a sound file at all" * 10)
        run("process", junk, out, "--normalise", "-23", expect=3)
        for bad in (["--type", "32 bit"], ["--format", "mp3"], ["--factor", "3"], ["--eq", "peak:nan"],
                    ["--stream", "x"]):
            run("process", junk, out, "--normalise", "-23", *bad, expect=1)
        # FLAC holds no float samples: refused, naming the containers that do.
        for command in ("convert", "process"):
            for name, _ in FLOAT_TYPES:
                proc = run(command, junk, self.path("out.flac"), "--type", name, "--format", "flac", expect=1)
                self.assertIn("wav, rf64, w64, aiff and caf", proc.stderr, (command, name))
        self.assertEqual([f for f in os.listdir(self.dir) if f.startswith("out")], [])

    def test_mixer_outputs_beyond_a_file_are_refused_naming_the_limit(self):
        src = self.sound("mono.wav", np.full(100, 0.25, dtype=np.float32), "FLOAT")
        state = self.text("state.ini", "[SimpleMixState]\nVersion=1.1\n[SimpleMixState.MixChannels.RouteToOutput]\n"
                          "00L->4095=1\n")
        out = self.path("out.wav")
        proc = run("mix", out, src, "--state", state, expect=1)
        self.assertIn("routes to output 4094; OUT holds at most 1024 outputs", proc.stderr)
        self.assertFalse(os.path.exists(out))
        run("mix", out, src, "--outputs", "1025", expect=1)
        run("mix", out, src, "--outputs", "2.5", expect=1)
        run("mix", out, src, "--state", state, "--outputs", "40", "--type", "32 bit float")
        self.assertEqual(sf.info(out).channels, 40)


if __name__ == "__main__":
    tbtool.take_tool()
    unittest.main(verbosity=1, argv=[sys.argv[0]])
