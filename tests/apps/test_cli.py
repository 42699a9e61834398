#!/usr/bin/python3
"""End-to-end tests of the tonebits command-line tool.

Files the tool writes are read back by libsndfile (through soundfile) and by
sox; the equaliser is checked against a double-precision reference of the
same cookbook designs run through scipy's lfilter.

  test_cli.py TOOL            every test but the large one
  test_cli.py TOOL --large    only the test that writes more than 4 GiB
"""
import math
import os
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import tbtool
from tbtool import ScratchTest, run

INSTALL = "apt-get install -y python3-numpy python3-scipy python3-soundfile sox libsndfile1"
try:
    import numpy as np
    import scipy.signal
    import soundfile as sf
except ImportError as missing:
    sys.exit(f"test_cli.py needs {missing.name}: {INSTALL}")
if shutil.which("sox") is None:
    sys.exit(f"test_cli.py needs sox: {INSTALL}")

TOOL = None
LARGE = False
RATE = 48000


def memory_bound():
    """subprocess arguments that hold the tool to 1 GiB. The sanitizers
    reserve far more address space than that, so a build with one gets the
    same bound from the sanitizer's own allocator instead."""
    with open(TOOL, "rb") as f:
        binary = f.read()
    sanitizer = "ASAN" if b"__asan_init" in binary else "TSAN" if b"__tsan_init" in binary else None
    if sanitizer is None:
        return {"preexec_fn": lambda: resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))}
    name = sanitizer + "_OPTIONS"
    options = os.environ.get(name, "")
    options += (":" if options else "") + "allocator_may_return_null=1:max_allocation_size_mb=1024"
    return {"env": {**os.environ, name: options}}


def sox_info(path):
    out = subprocess.run(["sox", "--i", path], capture_output=True, text=True, check=True).stdout
    return {k.strip(): v.strip() for k, v in (line.split(":", 1) for line in out.splitlines() if ":" in line)}


def cookbook(kind, f0, rate, q=None, s=None, gain_db=0.0):
    """The published cookbook designs, in double precision."""
    a = 10 ** (gain_db / 40)
    w0 = 2 * math.pi * f0 / rate
    cs, sn = math.cos(w0), math.sin(w0)
    if kind == "peak":
        alpha = sn / (2 * q)
        b = [1 + alpha * a, -2 * cs, 1 - alpha * a]
        den = [1 + alpha / a, -2 * cs, 1 - alpha / a]
    elif kind in ("lowshelf", "highshelf"):
        alpha = sn / 2 * math.sqrt((a + 1 / a) * (1 / s - 1) + 2)
        sq = 2 * math.sqrt(a) * alpha
        if kind == "lowshelf":
            b = [a * ((a + 1) - (a - 1) * cs + sq), 2 * a * ((a - 1) - (a + 1) * cs), a * ((a + 1) - (a - 1) * cs - sq)]
            den = [(a + 1) + (a - 1) * cs + sq, -2 * ((a - 1) + (a + 1) * cs), (a + 1) + (a - 1) * cs - sq]
        else:
            b = [a * ((a + 1) + (a - 1) * cs + sq), -2 * a * ((a - 1) + (a + 1) * cs), a * ((a + 1) + (a - 1) * cs - sq)]
            den = [(a + 1) - (a - 1) * cs + sq, 2 * ((a - 1) - (a + 1) * cs), (a + 1) - (a - 1) * cs - sq]
    elif kind == "lowpass":
        alpha = sn / (2 * q)
        b = [(1 - cs) / 2, 1 - cs, (1 - cs) / 2]
        den = [1 + alpha, -2 * cs, 1 - alpha]
    else:
        raise ValueError(kind)
    return np.array(b) / den[0], np.array(den) / den[0]


# ---- building and taking apart RIFF files ----
def chunk(cid, body):
    return cid + struct.pack("<I", len(body)) + body + (b"\0" if len(body) & 1 else b"")


def wave_bytes(fmt_chunks, data, extra=()):
    body = b"WAVE" + b"".join(chunk(b"fmt ", f) for f in fmt_chunks) + b"".join(extra) + chunk(b"data", data)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def pcm_fmt(channels=1, rate=RATE, bits=16, align=None, tag=1):
    align = channels * bits // 8 if align is None else align
    return struct.pack("<HHIIHH", tag, channels, rate, rate * channels * bits // 8 % 2 ** 32, align, bits)


GUID_TAIL = bytes([0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71])


def extensible_fmt(channels, bits, valid, mask, rate=RATE, subformat=1):
    align = channels * bits // 8
    return struct.pack("<HHIIHHHHIH", 0xFFFE, channels, rate, rate * align, align, bits, 22, valid, mask,
                       subformat) + GUID_TAIL


def chunks_of(path):
    """The first chunk of each id in a RIFF or RF64 file, data excepted."""
    with open(path, "rb") as f:
        head = f.read(1 << 20)
    found, pos = {}, 12
    while pos + 8 <= len(head):
        cid, size = head[pos:pos + 4], struct.unpack("<I", head[pos + 4:pos + 8])[0]
        if cid == b"data":
            break
        found.setdefault(cid, head[pos + 8:pos + 8 + size])
        pos += 8 + size + (size & 1)
    return found


def bext_body(timeref, history=b"A=PCM,F=48000,W=16,M=stereo,T=recorder\r\n"):
    b = b"Scene 12 take 3".ljust(256, b"\0") + b"tonebits test".ljust(32, b"\0") + b"REF123".ljust(32, b"\0")
    b += b"2026-12-06" + b"10:11:12" + struct.pack("<QH", timeref, 1) + bytes(range(64))
    return b + struct.pack("<5h", -2300, 700, -100, -1500, -1800) + b"\0" * 180 + history


def sox_samples(path, kind=None):
    """The samples sox reads, as 32-bit integers, one row per frame."""
    channels = int(sox_info(path)["Channels"])
    args = ["sox"] + (["-t", kind] if kind else []) + [path, "-t", "raw", "-e", "signed", "-b", "32", "-"]
    raw = subprocess.run(args, capture_output=True, check=True).stdout
    return np.frombuffer(raw, dtype="<i4").reshape(-1, channels)


def sparse_u8_wave(path, frames, tail=b""):
    """A mono 8-bit WAVE file of frames samples, silent (byte 128) only in
    name: the body is a hole in the file except for tail, its last bytes."""
    header = wave_bytes([pcm_fmt(1, RATE, 8)], b"")
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + frames) + header[8:40] + struct.pack("<I", frames))
        f.truncate(44 + frames - len(tail))
        f.seek(0, 2)
        f.write(tail)


class ToolTest(ScratchTest):
    scratch_prefix = "tonebits-cli-"

    def write(self, name, data, subtype="PCM_24", rate=RATE):
        p = self.path(name)
        sf.write(p, data, rate, subtype=subtype)
        return p

    def programme(self, seconds=1.0, channels=2, seed=1):
        rng = np.random.default_rng(seed)
        t = np.arange(int(seconds * RATE)) / RATE
        cols = [0.4 * np.sin(2 * np.pi * (300 + 250 * c) * t) + 0.05 * rng.standard_normal(t.size) for c in range(channels)]
        return np.stack(cols, axis=1)

    def assertNothingLeft(self, name):
        leftovers = [f for f in os.listdir(self.dir) if f.startswith(name)]
        self.assertEqual(leftovers, [], "the tool left a partial output behind")

    # ---- the main job ----
    def test_demo_writes_a_stereo_file_both_readers_accept(self):
        proc = run("demo", "--dir", self.dir, "--seconds", "3", "--quiet")
        self.assertIn("faster than real time", proc.stdout)
        data, rate = sf.read(self.path("demo.wav"))
        self.assertEqual(rate, RATE)
        self.assertEqual(data.shape, (3 * RATE, 2))
        self.assertGreater(np.max(np.abs(data)), 0.05)
        self.assertLess(np.max(np.abs(data)), 1.0)
        info = sox_info(self.path("demo.wav"))
        self.assertEqual(info["Channels"], "2")
        self.assertEqual(info["Precision"], "24-bit")
        with open(self.path("demo.svg")) as svg:
            self.assertIn("<svg", svg.read())
        self.assertTrue(os.path.exists(self.path("demo-mix.ini")))

    # ---- info ----
    def test_info_describes_the_format_and_cadence(self):
        p = self.write("in.wav", self.programme(0.5), "PCM_16")
        out = run("info", p, "--frame-rate", "29.97").stdout
        self.assertIn("PCM", out)
        self.assertIn("16 bit (1)", out)
        self.assertIn("channels:    2", out)
        self.assertIn("48000 Hz", out)
        self.assertIn("stride:      2", out)
        self.assertIn("duration:    0.500 s", out)
        self.assertIn("8008 samples per cycle", out)
        fl = self.write("f.wav", self.programme(0.1, 3), "FLOAT")
        out = run("info", fl).stdout
        self.assertIn("sample type: 32 bit float (7)", out)
        self.assertIn("IEEE floating point", out)
        self.assertIn("WAV (Microsoft)", out)

    # ---- meter ----
    def test_meter_matches_the_peaks_and_counts_clips(self):
        t = np.arange(RATE) / RATE
        quiet = 0.5 * np.sin(2 * np.pi * 1000 * t)
        loud = np.clip(1.5 * np.sin(2 * np.pi * 50 * t), -1, 1)
        p = self.write("m.wav", np.stack([quiet, loud], axis=1), "PCM_24")
        out = run("meter", p).stdout
        lines = [l for l in out.splitlines() if l.strip().startswith("ch ")]
        self.assertEqual(len(lines), 2)
        read = sf.read(p)[0]
        for line, column in zip(lines, read.T):
            words = line.split()
            expected = 20 * math.log10(np.max(np.abs(column)))
            self.assertAlmostEqual(float(words[3]), expected, delta=0.01)
        self.assertEqual(lines[0].split()[6], "0")
        self.assertGreater(int(lines[1].split()[6]), 50)

    # ---- convert ----
    def test_convert_round_trips_every_export_type(self):
        p = self.write("src.wav", self.programme(0.3, 3), "FLOAT")
        source = sf.read(p)[0]  # the float32 samples the file holds
        for name, bits, step in (("16 bit", 16, 2 ** -15), ("24 bit", 24, 2 ** -23),
                                 ("24 bit unpacked (4 bytes)", 32, 2 ** -23)):
            out = self.path(f"conv{bits}.wav")
            run("convert", p, out, "--type", name)
            data, rate = sf.read(out)
            self.assertEqual(data.shape, source.shape)
            # Truncation toward zero: within one step, never away from zero.
            self.assertLessEqual(np.max(np.abs(data - source)), step * 1.01, name)
            self.assertTrue(np.all(np.abs(data) <= np.abs(source) + 1e-9), name)
            info = sox_info(out)
            self.assertEqual(info["Channels"], "3")
            back = self.path(f"back{bits}.wav")
            run("convert", out, back, "--type", name)
            # A 4-byte file reads back as 32-bit integers, whose rule carries
            # a half-step offset: a second pass may move a sample by a step.
            tolerance = 0 if bits < 32 else step * 1.01
            self.assertLessEqual(np.max(np.abs(sf.read(back)[0] - data)), tolerance, f"{name}: second pass")

    # ---- process ----
    def equaliser_error_db(self, source_path, bands, designs):
        """RMS error of the tool's output against the double-precision
        reference, relative to the reference, in dB."""
        source = sf.read(source_path)[0]
        out = self.path("eq-out.wav")
        run("process", source_path, out, "--type", "24 bit", *sum((["--eq", b] for b in bands), []))
        got = sf.read(out)[0]
        expected = source.copy()
        for kind, f0, kw in designs:
            b, a = cookbook(kind, f0, RATE, **kw)
            expected = scipy.signal.lfilter(b, a, expected, axis=0)
        error = np.sqrt(np.mean((got - expected) ** 2)) / np.sqrt(np.mean(expected ** 2))
        return 20 * math.log10(error)

    def test_equaliser_matches_a_double_precision_reference(self):
        p = self.write("eq.wav", self.programme(1.0, 2), "FLOAT")
        mid_and_high = self.equaliser_error_db(
            p, ["peak:1000:1q:-6", "peak:3000:2q:4", "highshelf:8000:1s:4"],
            [("peak", 1000, dict(q=1.0, gain_db=-6)), ("peak", 3000, dict(q=2.0, gain_db=4)),
             ("highshelf", 8000, dict(s=1.0, gain_db=4))])
        self.assertLess(mid_and_high, -90)
        # A band at 100 Hz puts the poles close to the unit circle, where the
        # single-precision recursion (bit-exact to the filter's per-sample
        # rule) is good to about -85 dB against double precision.
        with_bass = self.equaliser_error_db(
            p, ["peak:100:1q:3", "peak:1000:1q:-6", "peak:8000:1q:4"],
            [("peak", 100, dict(q=1.0, gain_db=3)), ("peak", 1000, dict(q=1.0, gain_db=-6)),
             ("peak", 8000, dict(q=1.0, gain_db=4))])
        self.assertLess(with_bass, -80)

    def test_gain_and_fader_and_automation(self):
        source = self.programme(1.0, 1)[:, 0] * 0.5
        p = self.write("g.wav", source, "FLOAT")
        out = self.path("g-out.wav")
        run("process", p, out, "--gain", "-6", "--type", "24 bit")
        self.assertLess(np.max(np.abs(sf.read(out)[0] - source * 10 ** (-6 / 20))), 2 ** -22)
        run("process", p, self.path("f.wav"), "--fader", "1.0", "--law", "mixer", "--type", "24 bit")
        self.assertLess(np.max(np.abs(sf.read(self.path("f.wav"))[0] - source)), 2 ** -22)
        env = self.path("env.txt")
        with open(env, "w") as f:
            f.write("# a fade in and a dip\n0 0\n0.5 1\n0.7 -6dB\n")
        run("process", p, self.path("a.wav"), "--automation", env, "--type", "24 bit")
        got = sf.read(self.path("a.wav"))[0]
        t = np.arange(source.size) / RATE
        gain = np.interp(t, [0, 0.5, 0.7], [0, 1, 10 ** (-6 / 20)])
        self.assertLess(np.max(np.abs(got - source * gain)), 1e-3)

    def test_reverse_plays_the_chain_backwards(self):
        source = self.programme(0.5, 2)
        p = self.write("r.wav", source, "FLOAT")
        run("process", p, self.path("r-out.wav"), "--reverse", "--gain", "-6", "--type", "24 bit")
        got = sf.read(self.path("r-out.wav"))[0]
        self.assertLess(np.max(np.abs(got - source[::-1] * 10 ** (-6 / 20))), 2 ** -22)

    # ---- mix ----
    def test_mix_applies_levels_pans_mutes_and_routing(self):
        a = self.programme(0.5, 1, seed=2)[:, 0]
        b = self.programme(0.5, 1, seed=3)[:, 0]
        pa = self.write("a.wav", a, "FLOAT")
        pb = self.write("b.wav", b, "FLOAT")
        state = self.path("state.ini")
        with open(state, "w") as f:
            f.write("[SimpleMixState]\nVersion=1.1\n"
                    "[SimpleMixState.InputChannels.Fader]\n000=1.0\n001=1.0\n"
                    "[SimpleMixState.InputChannels.Pan]\n000=0.0\n001=1.0\n"
                    "[SimpleMixState.InputChannels.Mute]\n000=0\n001=0\n")
        out = self.path("mix.wav")
        run("mix", out, pa, pb, "--state", state, "--type", "24 bit")
        got = sf.read(out)[0]
        self.assertEqual(got.shape, (a.size, 2))
        self.assertLess(np.max(np.abs(got[:, 0] - a)), 2 ** -22)  # hard left
        self.assertLess(np.max(np.abs(got[:, 1] - b)), 2 ** -22)  # hard right
        with open(state, "a") as f:
            f.write("[SimpleMixState.InputChannels.Solo]\n001=1\n")
        run("mix", out, pa, pb, "--state", state, "--type", "24 bit")
        got = sf.read(out)[0]
        self.assertEqual(np.max(np.abs(got[:, 0])), 0.0)  # the solo silences input 0
        self.assertLess(np.max(np.abs(got[:, 1] - b)), 2 ** -22)
        self.assertEqual(sox_info(out)["Channels"], "2")

    # ---- plot ----
    def test_plots_are_svg(self):
        for args in (("eq", self.path("eq.svg"), "--eq", "peak:1000:1q:-6"),
                     ("law", self.path("law.svg")),):
            run("plot", *args)
            with open(args[1]) as f:
                self.assertIn("<polyline", f.read())

    # Half of each file, in every container and coding the header sizes
    # describe: refused with exit 5, or converted with a warning when allowed.
    def assertTruncatedInEveryContainer(self):
        for ext, fmt, subtype in (("wav", "WAV", "ALAW"), ("wav", "WAV", "ULAW"), ("wav", "WAV", "IMA_ADPCM"),
                                  ("rf64", "RF64", "PCM_24"), ("w64", "W64", "PCM_16"),
                                  ("aiff", "AIFF", "PCM_16"), ("aifc", "AIFF", "ULAW"), ("caf", "CAF", "PCM_16")):
            with self.subTest(container=fmt, coding=subtype):
                whole_path = self.path(f"whole-{subtype}.{ext}")
                sf.write(whole_path, self.programme(0.5), RATE, format=fmt, subtype=subtype)
                with open(whole_path, "rb") as f:
                    whole = f.read()
                cut = self.path(f"cut-{subtype}.{ext}")
                with open(cut, "wb") as f:
                    f.write(whole[: len(whole) // 2])
                out = self.path(f"cut-{subtype}-out.wav")
                refused = run("convert", cut, out, "--type", "16 bit", expect=5).stderr
                self.assertIn("truncated", refused)
                # The tool words what the file layer found with its own option.
                if fmt != "CAF":
                    self.assertIn("truncated (", refused)
                    self.assertIn("frames present); --allow-truncated processes what is there", refused)
                    self.assertIn("; --allow-truncated processes what is there",
                                  run("loudness", cut, expect=5).stderr)
                # libsndfile refuses a CAF cut this short: truncated, with nothing to read.
                proc = run("convert", cut, out, "--type", "16 bit", "--allow-truncated", expect=5 if fmt == "CAF" else 0)
                self.assertIn("truncated", proc.stderr)
                if fmt != "CAF":
                    self.assertLess(sf.info(out).frames, RATE // 2)

    # ---- errors: clear messages, documented exit codes, nothing left behind ----
    def test_bad_inputs_give_documented_errors(self):
        run("info", self.path("missing.wav"), expect=2)
        junk = self.path("junk.wav")
        with open(junk, "wb") as f:
            f.write(b"this is not audio at all")
        run("meter", junk, expect=3)
        adpcm = self.path("adpcm.wav")
        fmt = struct.pack("<HHIIHH", 2, 1, 8000, 4000, 256, 4)
        with open(adpcm, "wb") as f:
            body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", 4) + b"\0" * 4
            f.write(b"RIFF" + struct.pack("<I", len(body)) + body)
        run("info", adpcm, expect=3)  # a malformed fmt chunk, as libsndfile reports it
        self.assertIn("libsndfile", run("info", adpcm, expect=3).stderr)
        many = self.path("many.wav")  # past what libsndfile opens
        with open(many, "wb") as f:
            f.write(wave_bytes([pcm_fmt(1025)], bytes(2 * 1025 * 10)))
        self.assertIn("channels", run("info", many, expect=3).stderr)
        good = self.write("good.wav", self.programme(0.2), "PCM_16")
        with open(good, "rb") as f:
            whole = f.read()
        cut = self.path("cut.wav")
        with open(cut, "wb") as f:
            f.write(whole[: len(whole) // 2])
        proc = run("convert", cut, self.path("cut-out.wav"), "--type", "16 bit", expect=5)
        self.assertIn("truncated", proc.stderr)
        self.assertNothingLeft("cut-out")
        run("convert", cut, self.path("cut-out.wav"), "--type", "16 bit", "--allow-truncated", "--quiet")
        self.assertGreater(sf.info(self.path("cut-out.wav")).frames, 0)
        run("convert", good, good, "--type", "16 bit", expect=1)
        self.assertTruncatedInEveryContainer()
        run("convert", good, self.path("x.wav"), "--type", "12 bit", expect=1)
        self.assertNothingLeft("x.wav")
        run("process", good, self.path("y.wav"), "--eq", "peak:90000:1q:3", expect=1)
        run("process", good, self.path("y.wav"), "--gain", "loud", expect=1)
        run("frobnicate", expect=1)
        for command in ("demo", "info", "meter", "convert", "process", "mix", "plot"):
            self.assertIn("usage:", run(command, "--help").stdout)

    # ---- every container and coding ----
    def test_round_trips_through_every_container_and_type(self):
        rng = np.random.default_rng(5)
        source = (rng.integers(-2 ** 23, 2 ** 23, size=(2000, 3)) << 8).astype(np.int32)
        p = self.path("src.wav")
        sf.write(p, source, RATE, subtype="PCM_24")
        toward_zero16 = ((source.astype(np.int64) + np.where(source < 0, 0xFFFF, 0)) >> 16 << 16).astype(np.int32)
        sox_kind = {"rf64": "sndfile", "caf": "sndfile"}
        for fmt in ("wav", "rf64", "w64", "aiff", "caf", "flac"):
            for name, expected in (("16 bit", toward_zero16), ("24 bit", source), ("24 bit unpacked (4 bytes)", source)):
                case = f"{fmt}, {name}"
                out = self.path(f"out.{fmt}")
                run("convert", p, out, "--type", name, "--format", fmt)
                got, rate = sf.read(out, dtype="int32")
                self.assertEqual(rate, RATE, case)
                self.assertEqual(got.shape, source.shape, case)
                self.assertEqual(np.count_nonzero(got != expected), 0, case)
                self.assertEqual(np.count_nonzero(sox_samples(out, sox_kind.get(fmt)) != expected), 0, case)
                again = self.path(f"again.{fmt}")
                run("convert", out, again, "--type", name, "--format", fmt)  # the tool reads what it wrote
                self.assertEqual(np.count_nonzero(sf.read(again, dtype="int32")[0] != expected), 0, case)

    def test_reads_float_and_compressed_codings_within_their_error(self):
        music = self.programme(0.5, 2) * 0.5
        cases = (("f32.wav", "WAV", "FLOAT", 0), ("f64.aiff", "AIFF", "DOUBLE", 0), ("f32.caf", "CAF", "FLOAT", 0),
                 ("ulaw.wav", "WAV", "ULAW", 0), ("alaw.wav", "WAV", "ALAW", 0), ("ima.wav", "WAV", "IMA_ADPCM", 0),
                 ("ms.wav", "WAV", "MS_ADPCM", 0), ("x.flac", "FLAC", "PCM_24", 0), ("x.ogg", "OGG", "VORBIS", 0),
                 ("x.opus", "OGG", "OPUS", 0), ("s8.aiff", "AIFF", "PCM_S8", 0), ("u8.wav", "WAV", "PCM_U8", 0))
        for name, container, subtype, _ in cases:
            p = self.path(name)
            sf.write(p, music, RATE, format=container, subtype=subtype)
            # libsndfile's own reading of the file is the reference; the tool
            # adds only the 24-bit output's truncation.
            reference = sf.read(p, dtype="float32")[0].astype(np.float64)
            out = self.path(name + ".wav")
            run("convert", p, out, "--type", "24 bit")
            got = sf.read(out)[0]
            self.assertEqual(got.shape, reference.shape, name)
            self.assertLessEqual(np.max(np.abs(got - reference)), 2 ** -23 * 1.01, name)
            self.assertIn("coding:", run("info", p).stdout)

    def test_aiff_in_processes_to_the_same_bits_as_wave_in(self):
        music = self.programme(0.4, 2)
        for subtype in ("PCM_16", "PCM_24", "PCM_32", "FLOAT"):
            outs = []
            for container, ext in (("WAV", "wav"), ("AIFF", "aiff")):
                p = self.path(f"in-{subtype}.{ext}")
                sf.write(p, music, RATE, format=container, subtype=subtype)
                out = self.path(f"out-{subtype}-{ext}.wav")
                run("process", p, out, "--eq", "peak:1000:1q:-6", "--gain", "-2", "--type", "24 bit")
                outs.append(sf.read(out, dtype="int32")[0])
            self.assertEqual(np.count_nonzero(outs[0] != outs[1]), 0, subtype)

    def test_integer_width_changes_are_lossless_over_every_value(self):
        every24 = (np.arange(-2 ** 23, 2 ** 23, dtype=np.int64) << 8).astype(np.int32)
        p = self.path("every24.wav")
        sf.write(p, every24, RATE, subtype="PCM_24")
        unpacked, back = self.path("unpacked.wav"), self.path("back.wav")
        run("convert", p, unpacked, "--type", "24 bit unpacked (4 bytes)")
        run("convert", unpacked, back, "--type", "24 bit")
        self.assertEqual(np.count_nonzero(sf.read(back, dtype="int32")[0] != every24), 0)
        every16 = (np.arange(-2 ** 15, 2 ** 15, dtype=np.int32) << 16).astype(np.int32)
        p16 = self.path("every16.wav")
        sf.write(p16, every16, RATE, subtype="PCM_16")
        for name in ("24 bit", "24 bit unpacked (4 bytes)"):
            wide, narrow = self.path("wide.wav"), self.path("narrow.wav")
            run("convert", p16, wide, "--type", name)
            self.assertEqual(np.count_nonzero(sf.read(wide, dtype="int32")[0] != every16), 0, name)
            run("convert", wide, narrow, "--type", "16 bit")
            self.assertEqual(np.count_nonzero(sf.read(narrow, dtype="int32")[0] != every16), 0, name)

    # ---- Broadcast WAVE ----
    def bwf(self, name, timeref, rate=RATE):
        p = self.path(name)
        ixml = b'<?xml version="1.0"?><BWFXML><PROJECT>p</PROJECT><SCENE>12</SCENE></BWFXML>'
        data = (np.arange(2000, dtype=np.int16) * 7).tobytes()
        with open(p, "wb") as f:
            f.write(wave_bytes([pcm_fmt(2, rate, 16)], data, [chunk(b"bext", bext_body(timeref)), chunk(b"iXML", ixml)]))
        return p

    def test_bext_and_ixml_survive_process_convert_and_mix(self):
        p = self.bwf("bwf.wav", 1728000000)
        before = chunks_of(p)
        for args in (("process", p, self.path("p.wav"), "--gain", "-1"),
                     ("process", p, self.path("r.wav"), "--reverse"),
                     ("convert", p, self.path("c.wav"), "--type", "24 bit"),
                     ("convert", p, self.path("c.rf64"), "--type", "24 bit", "--format", "rf64"),
                     ("mix", self.path("m.wav"), p)):
            run(*args)
            out = args[2] if args[0] != "mix" else args[1]
            after = chunks_of(out)
            for cid in (b"bext", b"iXML"):
                # Byte for byte; RF64's readers need even chunks, so an odd
                # one there ends in a line end (iXML) or a NUL.
                odd = out.endswith(".rf64") and len(before[cid]) % 2
                tail = (b"\n" if cid == b"iXML" else b"\0") if odd else b""
                self.assertEqual(after[cid], before[cid] + tail, f"{args[0]} {out}: {cid}")

    def test_info_shows_the_broadcast_fields_and_start_timecode(self):
        hour_df = 21578 * 8008 + 1602 + 1601  # 107892 frames at 30/1.001: an hour of drop-frame labels
        minute_df = 360 * 8008  # 1800 frames: the first label of minute 1 is ;02
        rows = ((1728000000, "25", "10:00:00:00"), (1728000000 + 1919, "25", "10:00:00:00"),
                (1728000000 + 1920, "25", "10:00:00:01"), (hour_df, "29.97df", "01:00:00;00"),
                (minute_df, "29.97df", "00:01:00;02"), (minute_df - 1, "29.97df", "00:00:59;29"),
                (minute_df, "29.97", "00:01:00:00"), (2002 * 24 * 3600, "23.976", "01:00:00:00"),
                (2002 * 24 * 3600 - 1, "23.976", "00:59:59:23"), (hour_df, "59.94df", "01:00:00;00"))
        for timeref, rate, label in rows:
            p = self.bwf("tc.wav", timeref)
            out = run("info", p, "--frame-rate", rate).stdout
            self.assertIn(f"timecode:    {label} at {rate} fps", out, f"{timeref} at {rate}")
        out = run("info", self.bwf("tc.wav", 1728000000)).stdout
        self.assertIn("10:00:00:00 at 25 fps", out)  # 25 is the default
        for field in ("description: Scene 12 take 3", "originator:  tonebits test", "originated:  2026-12-06 10:11:12",
                      "time ref:    1728000000 samples"):
            self.assertIn(field, out)

    # ---- faults the file layer must not have ----
    def test_outputs_that_are_not_regular_files_are_refused_before_any_work(self):
        good = self.write("good.wav", self.programme(0.1), "PCM_16")
        os.mkdir(self.path("folder"))
        for out in (self.path("folder"), "/dev/null", self.path("missing/out.wav")):
            proc = run("convert", good, out, "--type", "16 bit", expect=2)
            self.assertIn("refusing" if "missing" not in out else "does not exist", proc.stderr, out)
        self.assertTrue(os.path.isdir(self.path("folder")))
        self.assertEqual(os.listdir(self.path("folder")), [])
        os.symlink(good, self.path("link.wav"))
        os.link(good, self.path("hard.wav"))
        for alias in ("link.wav", "hard.wav"):
            self.assertIn("refusing to overwrite the input", run("process", good, self.path(alias), expect=1).stderr)
        self.assertEqual(sf.info(good).frames, int(0.1 * RATE))

    def test_temporaries_are_exclusive_and_stale_ones_are_cleared(self):
        good = self.write("good.wav", self.programme(0.1), "PCM_16")
        victim = self.path("victim.txt")
        with open(victim, "w") as f:
            f.write("keep me")
        dead = subprocess.Popen(["true"])
        dead.wait()
        # What a dead run left, and a trap: a link at a temporary's name.
        stale = self.path(f".tonebits-{dead.pid}-abcdef")
        with open(stale, "wb") as f:
            f.write(b"partial")
        trap = self.path(f".tonebits-{dead.pid}-trap00")
        os.symlink(victim, trap)
        live = self.path(f".tonebits-{os.getpid()}-live00")
        with open(live, "wb") as f:
            f.write(b"another run's")
        for args in (("convert", good, self.path("out.wav"), "--type", "16 bit"),
                     ("plot", "law", self.path("law.svg"))):
            run(*args)
        self.assertFalse(os.path.exists(stale))
        self.assertTrue(os.path.exists(live))
        with open(victim) as f:
            self.assertEqual(f.read(), "keep me")
        self.assertEqual(sorted(f for f in os.listdir(self.dir) if f.startswith(".tonebits")),
                         sorted([os.path.basename(trap), os.path.basename(live)]))

    def test_signals_remove_the_temporary(self):
        src = self.path("long.wav")
        sparse_u8_wave(src, 200 * RATE)
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE):
            out = self.path("out.wav")
            proc = subprocess.Popen([TOOL, "process", src, out, "--eq", "peak:1000:1q:3", "--quiet"])
            deadline = time.time() + 20
            while not any(f.startswith(".tonebits") for f in os.listdir(self.dir)) and time.time() < deadline:
                time.sleep(0.005)
            proc.send_signal(sig)
            self.assertEqual(proc.wait(), -sig, signal.Signals(sig).name)
            self.assertEqual([f for f in os.listdir(self.dir) if f != "long.wav"], [], signal.Signals(sig).name)

    def test_overwriting_keeps_the_permission_bits(self):
        good = self.write("good.wav", self.programme(0.1), "PCM_16")
        out = self.path("out.wav")
        run("convert", good, out, "--type", "16 bit")
        umask = os.umask(0)
        os.umask(umask)
        self.assertEqual(os.stat(out).st_mode & 0o777, 0o666 & ~umask)
        for mode in (0o640, 0o604):
            os.chmod(out, mode)
            run("convert", good, out, "--type", "24 bit")
            self.assertEqual(os.stat(out).st_mode & 0o777, mode, oct(mode))

    def test_long_output_names_work(self):
        good = self.write("good.wav", self.programme(0.1), "PCM_16")
        for length in (246, 250, 255):
            out = self.path("n" * (length - 4) + ".wav")
            run("convert", good, out, "--type", "16 bit")
            self.assertEqual(sf.info(out).frames, int(0.1 * RATE), length)
            os.remove(out)
        self.assertEqual(os.listdir(self.dir), ["good.wav"])

    def test_the_container_is_decided_from_the_length(self):
        # 8-bit in, 4 bytes a sample out: the data is four times the input.
        small = self.path("small.wav")
        just_fits = (2 ** 32 - 1024 - 44) // 4
        sparse_u8_wave(small, just_fits)
        out = run("convert", small, self.path("o.wav"), "--type", "24 bit unpacked (4 bytes)", "--dry-run").stdout
        self.assertIn(": wav,", out)
        big = self.path("big.wav")
        sparse_u8_wave(big, 2 ** 30)
        out = run("convert", big, self.path("o.wav"), "--type", "24 bit unpacked (4 bytes)", "--dry-run").stdout
        self.assertIn(": rf64,", out)
        self.assertNotIn("o.wav", os.listdir(self.dir))

    def test_channel_layout_is_carried_and_mix_states_its_own(self):
        mask71 = 0x63F
        data = (np.arange(8 * 100, dtype=np.int32) << 8).astype("<i4").tobytes()
        data = b"".join(data[i:i + 3] for i in range(1, len(data), 4))  # 24-bit packed
        p = self.path("71.wav")
        with open(p, "wb") as f:
            f.write(wave_bytes([extensible_fmt(8, 24, 24, mask71)], data))
        for args in (("convert", p, self.path("c.wav"), "--type", "24 bit"),
                     ("process", p, self.path("p.wav"), "--gain", "-1"),
                     ("convert", p, self.path("c.rf64"), "--type", "16 bit", "--format", "rf64")):
            run(*args)
            fmt = chunks_of(args[2])[b"fmt "]
            self.assertEqual(struct.unpack("<I", fmt[20:24])[0], mask71, args[2])
        proc = run("mix", self.path("m.wav"), p)
        self.assertIn("front left and front right", proc.stdout)
        fmt = chunks_of(self.path("m.wav"))[b"fmt "]
        self.assertEqual(struct.unpack("<H", fmt[0:2])[0], 0xFFFE)
        self.assertEqual(struct.unpack("<I", fmt[20:24])[0], 0x3)

    def test_headers_that_lie_are_refused_or_read(self):
        refused = (  # name, fmt chunks, data, exit code, words in the message
            ("rate0", [pcm_fmt(rate=0)], b"\0" * 4, 3, "libsndfile"),
            ("rate-huge", [pcm_fmt(rate=4294967295)], b"\0" * 4, 3, "libsndfile"),
            ("rate-1M", [pcm_fmt(rate=1000000)], b"\0" * 4, 4, "sample rate 1000000"),
            ("two-fmt", [pcm_fmt(1), pcm_fmt(2)], b"\0" * 4, 3, "libsndfile"),
            ("valid0", [extensible_fmt(1, 24, 0, 4)], b"\0" * 6, 3, "0 valid bits"),
            ("valid32", [extensible_fmt(1, 24, 32, 4)], b"\0" * 6, 3, "32 valid bits"),
        )
        for name, fmts, data, code, words in refused:
            p = self.path(name + ".wav")
            with open(p, "wb") as f:
                f.write(wave_bytes(fmts, data))
            for command in ("info", "meter"):
                proc = subprocess.run([TOOL, command, p], capture_output=True, text=True, **memory_bound())
                self.assertEqual(proc.returncode, code, f"{command} {name}: {proc.stderr}")
                self.assertIn(words, proc.stderr, f"{command} {name}")
        samples = np.array([1000, -1000, 2047 * 16, -2048 * 16], dtype="<i2")
        read = (  # block align 0, and PCM with 12 and 20 significant bits
            ("align0", [pcm_fmt(1, RATE, 16, align=0)], samples.tobytes(), samples.astype(np.int32) << 16),
            ("valid12", [extensible_fmt(1, 16, 12, 4)], samples.tobytes(), samples.astype(np.int32) << 16),
            ("valid20", [extensible_fmt(1, 24, 20, 4)],
             b"".join(struct.pack("<i", int(v) << 12)[:3] for v in samples), samples.astype(np.int32) << 20),
        )
        for name, fmts, data, expected in read:
            p = self.path(name + ".wav")
            with open(p, "wb") as f:
                f.write(wave_bytes(fmts, data))
            out = self.path(name + "-out.wav")
            run("convert", p, out, "--type", "24 bit unpacked (4 bytes)")
            self.assertEqual(sf.read(out, dtype="int32")[0].tolist(), (expected & ~0xFF).tolist(), name)

    def test_folders_pipes_and_short_data(self):
        self.assertIn("folder", run("info", self.dir, expect=2).stderr)
        good = self.write("good.wav", self.programme(0.1), "PCM_16")
        with open(good, "rb") as f:
            proc = subprocess.run([TOOL, "meter", "/dev/stdin"], stdin=f, capture_output=True, text=True)
        self.assertEqual(proc.returncode, 0, proc.stderr)  # a redirected file is seekable
        cat = subprocess.Popen(["cat", good], stdout=subprocess.PIPE)
        proc = subprocess.run([TOOL, "meter", "/dev/stdin"], stdin=cat.stdout, capture_output=True, text=True)
        cat.stdout.close()
        cat.wait()
        self.assertEqual(proc.returncode, 2)
        self.assertIn("seekable", proc.stderr)
        # A FLAC file cut short says its length in its header and ends
        # early: the short read is truncation.
        flac = self.path("cut.flac")
        sf.write(flac, self.programme(2.0), RATE, subtype="PCM_16")
        with open(flac, "rb") as f:
            whole = f.read()
        with open(flac, "wb") as f:
            f.write(whole[: len(whole) // 2])
        self.assertIn("truncated", run("convert", flac, self.path("o.wav"), "--type", "16 bit", expect=5).stderr)
        self.assertNothingLeft("o.wav")
        self.assertNothingLeft(".tonebits")
        run("convert", flac, self.path("o.wav"), "--type", "16 bit", "--allow-truncated", "--quiet")
        self.assertGreater(sf.info(self.path("o.wav")).frames, RATE // 4)

    # ---- meter readings ----
    def test_meter_reads_infinities_and_the_true_peak(self):
        peaky = np.zeros((RATE // 10, 2))
        peaky[100, 0] = 0.995
        peaky[200, 1] = 0.5
        p = self.write("peaky.wav", peaky, "FLOAT")
        lines = [l.split() for l in run("meter", p).stdout.splitlines() if l.strip().startswith("ch ")]
        self.assertEqual(lines[0][3], f"{20 * math.log10(np.float32(0.995)):.2f}")
        self.assertEqual(lines[0][6], "1")  # a clip, at the monitoring point
        self.assertEqual(lines[1][3], "-6.02")
        for subtype, value in (("FLOAT", np.inf), ("DOUBLE", 1e300), ("FLOAT", np.nan)):
            bad = peaky.copy()
            bad[300, 1] = value
            p = self.write("bad.wav", bad, subtype)
            proc = run("meter", p)
            self.assertLess(max(len(l) for l in proc.stdout.splitlines()), 120, f"{subtype} {value}")
            # Metered as a 0: the channel's peak is that of its other samples.
            self.assertEqual(proc.stdout.splitlines()[2].split()[3], "-6.02", f"{subtype} {value}")
            self.assertIn("channel 2 holds 1 NaN or infinite samples", proc.stderr)

    def test_ffmpeg_is_loaded_only_for_a_file_that_needs_it(self):
        # Its libraries and their codecs cost every start a quarter of a second.
        self.assertNotIn("libavcodec", subprocess.run(["ldd", TOOL], capture_output=True, text=True).stdout)
        wav = self.write("a.wav", self.programme(0.2))
        env = dict(os.environ, LD_DEBUG="libs")
        traced = subprocess.run([TOOL, "info", wav], capture_output=True, text=True, env=env)
        self.assertEqual(traced.returncode, 0, traced.stderr[-2000:])
        self.assertNotIn("libavcodec", traced.stderr)
        mp4 = self.path("a.mp4")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "sine=f=440:d=0.5", "-c:a", "aac", mp4],
                       check=True)
        traced = subprocess.run([TOOL, "info", mp4], capture_output=True, text=True, env=env)
        self.assertEqual(traced.returncode, 0, traced.stderr[-2000:])
        self.assertIn("libavcodec", traced.stderr)
        self.assertIn("AAC", traced.stdout)


class LargeTest(unittest.TestCase):
    """Writes more than 4 GiB once, in the build folder, and removes it."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tonebits-large-", dir=os.getcwd())

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def test_rf64_output_beyond_4_gib(self):
        frames = 2 ** 30 + 4096  # 4 bytes a sample out: 4 GiB + 16 KiB of data
        tail = bytes(range(100, 116))
        src = self.path("sparse.wav")
        sparse_u8_wave(src, frames, tail)
        out = self.path("big.wav")
        run("convert", src, out, "--type", "24 bit unpacked (4 bytes)", "--quiet")
        os.remove(src)
        with open(out, "rb") as f:
            self.assertEqual(f.read(4), b"RF64")
        info = sf.info(out)
        self.assertEqual(info.frames, frames)
        with sf.SoundFile(out) as f:
            f.seek(frames - len(tail))
            last = f.read(dtype="int32")
        self.assertEqual(last.tolist(), [(b - 128) << 24 for b in tail])
        self.assertEqual(sox_info(out)["Duration"].split("=")[1].split()[0], str(frames))
        raw = subprocess.run(["sox", "-t", "sndfile", out, "-t", "raw", "-e", "signed", "-b", "32", "-", "trim",
                              f"{frames - len(tail)}s"], capture_output=True, check=True).stdout
        self.assertEqual(np.frombuffer(raw, "<i4").tolist(), [(b - 128) << 24 for b in tail])

    def test_import_beyond_4_gib_is_rf64_with_its_broadcast_chunk(self):
        frames = 1_431_700_000  # 3 bytes a sample out: past 4 GiB of data
        tail = bytes(range(100, 116))
        src = self.path("long.wav")
        sparse_u8_wave(src, frames, tail)
        prefs = self.path("off.ini")
        with open(prefs, "w") as f:
            f.write("[AudioNormalisation]\nAudioNormalisationApplicationMethod=1\n")
        os.makedirs(self.path("into"))
        run("import", src, "--into", self.path("into"), "--prefs", prefs, "--quiet",
            env={**os.environ, "XDG_CACHE_HOME": self.path("cache")})
        os.remove(src)
        out = self.path("into/long.wav")
        with open(out, "rb") as f:
            head = f.read(1 << 16)
        self.assertEqual(head[:4], b"RF64")
        self.assertIn(b"bext", head)
        with sf.SoundFile(out) as f:
            self.assertEqual((f.frames, f.samplerate, f.subtype), (frames, RATE, "PCM_24"))
            f.seek(frames - len(tail))
            self.assertEqual(f.read(dtype="int32").tolist(), [(b - 128) << 24 for b in tail])


def load_tests(loader, tests, pattern):
    return loader.loadTestsFromTestCase(LargeTest if LARGE else ToolTest)


if __name__ == "__main__":
    TOOL = tbtool.take_tool()
    LARGE = "--large" in sys.argv
    unittest.main(verbosity=1, argv=[sys.argv[0]])
