#!/usr/bin/python3
"""End-to-end tests of the tonebits command-line tool, its files read back by
libsndfile (through soundfile) and by sox: every command, container and
sample type, wide files, option checking, the rate options, and the
equaliser against a double-precision reference.

  test_cli.py TOOL            every test but the large one
  test_cli.py TOOL --large    only the test that writes more than 4 GiB
"""
import json
import math
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import tbtool
from tbtool import RATE, ScratchTest, extensible_fmt, pcm_fmt, riff_chunk, riff_chunks, run, sparse_u8_wave, wave_bytes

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
FLOAT_CONTAINERS = ("wav", "rf64", "w64", "aiff", "caf")
FLOAT_TYPES = (("32 bit float", "FLOAT"), ("64 bit float", "DOUBLE"))


def loudness(path):
    return json.loads(run("loudness", path, "--json").stdout)[0]["integrated_lufs"]


def float_bits(samples):
    return np.ascontiguousarray(samples, dtype=np.float32).view(np.uint32)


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


def sox_info(path):
    out = subprocess.run(["sox", "--i", path], capture_output=True, text=True, check=True).stdout
    return {k.strip(): v.strip() for k, v in (line.split(":", 1) for line in out.splitlines() if ":" in line)}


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


class ToolTest(ScratchTest):
    scratch_prefix = "tonebits-cli-"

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
        self.assertIn("faster than real time", run("demo", "--dir", self.dir, "--seconds", "3", "--quiet").stdout)
        data, rate = sf.read(self.path("demo.wav"))
        self.assertEqual((rate, data.shape), (RATE, (3 * RATE, 2)))
        self.assertTrue(0.05 < np.max(np.abs(data)) < 1.0)
        info = sox_info(self.path("demo.wav"))
        self.assertEqual((info["Channels"], info["Precision"]), ("2", "24-bit"))
        with open(self.path("demo.svg")) as svg:
            self.assertIn("<svg", svg.read())
        self.assertTrue(os.path.exists(self.path("demo-mix.ini")))

    # ---- info ----
    def test_info_describes_the_format_and_cadence(self):
        p = self.sound("in.wav", self.programme(0.5), "PCM_16")
        self.assertHasAll(run("info", p, "--frame-rate", "29.97").stdout,
                          ("PCM", "16 bit (1)", "channels:    2", "48000 Hz", "stride:      2", "duration:    0.500 s",
                           "8008 samples per cycle"))
        self.assertHasAll(run("info", self.sound("f.wav", self.programme(0.1, 3), "FLOAT")).stdout,
                          ("sample type: 32 bit float (7)", "IEEE floating point", "WAV (Microsoft)"))

    # ---- meter ----
    def test_meter_reads_peaks_clips_infinities_and_the_true_peak(self):
        t = np.arange(RATE) / RATE
        quiet = 0.5 * np.sin(2 * np.pi * 1000 * t)
        loud = np.clip(1.5 * np.sin(2 * np.pi * 50 * t), -1, 1)
        p = self.sound("m.wav", np.stack([quiet, loud], axis=1), "PCM_24")
        lines = [l.split() for l in run("meter", p).stdout.splitlines() if l.strip().startswith("ch ")]
        self.assertEqual(len(lines), 2)
        for words, column in zip(lines, sf.read(p)[0].T):
            self.assertAlmostEqual(float(words[3]), 20 * math.log10(np.max(np.abs(column))), delta=0.01)
        self.assertEqual(lines[0][6], "0")
        self.assertGreater(int(lines[1][6]), 50)
        peaky = np.zeros((RATE // 10, 2))
        peaky[100, 0] = 0.995
        peaky[200, 1] = 0.5
        for subtype, value in (("FLOAT", np.inf), ("DOUBLE", 1e300), ("FLOAT", np.nan)):
            bad = peaky.copy()
            bad[300, 1] = value
            proc = run("meter", self.sound("bad.wav", bad, subtype))
            self.assertLess(max(len(l) for l in proc.stdout.splitlines()), 120, f"{subtype} {value}")
            # Metered as a 0: the channel's peak is that of its other samples.
            self.assertEqual(proc.stdout.splitlines()[2].split()[3], "-6.02", f"{subtype} {value}")
            self.assertIn("channel 2 holds 1 NaN or infinite samples", proc.stderr)

    # ---- process ----
    def test_gain_fader_automation_and_reverse(self):
        source = self.programme(1.0, 1)[:, 0] * 0.5
        p = self.sound("g.wav", source, "FLOAT")
        env = self.text("env.txt", "# a fade in and a dip\n0 0\n0.5 1\n0.7 -6dB\n")
        faded = np.interp(np.arange(source.size) / RATE, [0, 0.5, 0.7], [0, 1, 10 ** (-6 / 20)])
        for args, want, tolerance in ((["--gain", "-6"], source * 10 ** (-6 / 20), 2 ** -22),
                                      (["--fader", "1.0", "--law", "mixer"], source, 2 ** -22),
                                      (["--automation", env], source * faded, 1e-3),
                                      (["--reverse", "--gain", "-6"], source[::-1] * 10 ** (-6 / 20), 2 ** -22)):
            out = self.path("out.wav")
            run("process", p, out, *args, "--type", "24 bit")
            self.assertLess(np.max(np.abs(sf.read(out)[0] - want)), tolerance, args)

    # ---- mix ----
    def test_mix_applies_levels_pans_mutes_and_routing(self):
        a = self.programme(0.5, 1, seed=2)[:, 0]
        b = self.programme(0.5, 1, seed=3)[:, 0]
        pa = self.sound("a.wav", a, "FLOAT")
        pb = self.sound("b.wav", b, "FLOAT")
        state = self.text("state.ini", "[SimpleMixState]\nVersion=1.1\n"
                          "[SimpleMixState.InputChannels.Fader]\n000=1.0\n001=1.0\n"
                          "[SimpleMixState.InputChannels.Pan]\n000=0.0\n001=1.0\n"
                          "[SimpleMixState.InputChannels.Mute]\n000=0\n001=0\n")
        out = self.path("mix.wav")
        run("mix", out, pa, pb, "--state", state, "--type", "24 bit")
        got = sf.read(out)[0]
        self.assertEqual(got.shape, (a.size, 2))
        self.assertLess(np.max(np.abs(got[:, 0] - a)), 2 ** -22)  # hard left
        self.assertLess(np.max(np.abs(got[:, 1] - b)), 2 ** -22)  # hard right
        self.assertEqual(sox_info(out)["Channels"], "2")

    # ---- plot ----
    def test_plots_are_svg(self):
        for args in (("eq", self.path("eq.svg"), "--eq", "peak:1000:1q:-6"), ("law", self.path("law.svg"))):
            run("plot", *args)
            with open(args[1]) as f:
                self.assertIn("<polyline", f.read())

    # ---- errors: clear messages, documented exit codes, nothing left behind ----
    def test_bad_inputs_give_documented_errors(self):
        run("info", self.path("missing.wav"), expect=2)
        run("meter", self.text("junk.wav", b"this is not audio at all", "wb"), expect=3)
        adpcm = wave_bytes([struct.pack("<HHIIHH", 2, 1, 8000, 4000, 256, 4)], b"\0" * 4)  # a malformed fmt chunk
        self.assertIn("libsndfile", run("info", self.text("adpcm.wav", adpcm, "wb"), expect=3).stderr)
        many = wave_bytes([pcm_fmt(1025)], bytes(2 * 1025 * 10))  # past what libsndfile opens
        self.assertIn("channels", run("info", self.text("many.wav", many, "wb"), expect=3).stderr)
        # Cut short: refused with the file layer's finding in the tool's words,
        # or converted when allowed (each container: tests/files).
        good = self.sound("good.wav", self.programme(0.2), "PCM_16")
        cut = self.first_half(good, "cut.wav")
        refused = run("convert", cut, self.path("cut-out.wav"), "--type", "16 bit", expect=5).stderr
        self.assertHasAll(refused, ("truncated (", "frames present); --allow-truncated processes what is there"))
        self.assertIn("; --allow-truncated processes what is there", run("loudness", cut, expect=5).stderr)
        self.assertNothingLeft("cut-out")
        self.assertNothingLeft(".tonebits")
        proc = run("convert", cut, self.path("cut-out.wav"), "--type", "16 bit", "--allow-truncated")
        self.assertIn("truncated", proc.stderr)
        self.assertTrue(0 < sf.info(self.path("cut-out.wav")).frames < sf.info(good).frames)
        run("convert", good, good, "--type", "16 bit", expect=1)
        run("process", good, self.path("y.wav"), "--eq", "peak:90000:1q:3", expect=1)  # past this rate's Nyquist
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
                self.assertEqual((rate, got.shape, np.count_nonzero(got != expected)), (RATE, source.shape, 0), case)
                self.assertEqual(np.count_nonzero(sox_samples(out, sox_kind.get(fmt)) != expected), 0, case)
                again = self.path(f"again.{fmt}")
                run("convert", out, again, "--type", name, "--format", fmt)  # the tool reads what it wrote
                self.assertEqual(np.count_nonzero(sf.read(again, dtype="int32")[0] != expected), 0, case)
    def test_reads_float_and_compressed_codings_within_their_error(self):
        music = self.programme(0.5, 2) * 0.5
        for name, container, subtype in (
                ("f32.wav", "WAV", "FLOAT"), ("f64.aiff", "AIFF", "DOUBLE"), ("f32.caf", "CAF", "FLOAT"),
                ("ulaw.wav", "WAV", "ULAW"), ("alaw.wav", "WAV", "ALAW"), ("ima.wav", "WAV", "IMA_ADPCM"),
                ("ms.wav", "WAV", "MS_ADPCM"), ("x.flac", "FLAC", "PCM_24"), ("x.ogg", "OGG", "VORBIS"),
                ("x.opus", "OGG", "OPUS"), ("s8.aiff", "AIFF", "PCM_S8"), ("u8.wav", "WAV", "PCM_U8")):
            p = self.path(name)
            sf.write(p, music, RATE, format=container, subtype=subtype)
            # libsndfile's own reading is the reference; the tool adds only
            # the 24-bit output's truncation.
            reference = sf.read(p, dtype="float32")[0].astype(np.float64)
            out = self.path(name + ".wav")
            run("convert", p, out, "--type", "24 bit")
            got = sf.read(out)[0]
            self.assertEqual(got.shape, reference.shape, name)
            self.assertLessEqual(np.max(np.abs(got - reference)), 2 ** -23 * 1.01, name)
            self.assertIn("coding:", run("info", p).stdout)

    # ---- Broadcast WAVE ----
    def bwf(self, name, timeref):
        ixml = b'<?xml version="1.0"?><BWFXML><PROJECT>p</PROJECT><SCENE>12</SCENE></BWFXML>'
        data = (np.arange(2000, dtype=np.int16) * 7).tobytes()
        chunks = [riff_chunk(b"bext", bext_body(timeref)), riff_chunk(b"iXML", ixml)]
        return self.text(name, wave_bytes([pcm_fmt(2, RATE, 16)], data, chunks), "wb")

    def test_bext_and_ixml_survive_process_convert_and_mix(self):
        p = self.bwf("bwf.wav", 1728000000)
        before = riff_chunks(p)
        # --sync changes when the output reaches the disk, nothing in it.
        for args in (("process", p, self.path("p.wav"), "--gain", "-1", "--sync"),
                     ("process", p, self.path("r.wav"), "--reverse"),
                     ("convert", p, self.path("c.wav"), "--type", "24 bit", "--sync"),
                     ("convert", p, self.path("c.rf64"), "--type", "24 bit", "--format", "rf64"),
                     ("mix", self.path("m.wav"), p, "--sync")):
            run(*args)
            out = args[2] if args[0] != "mix" else args[1]
            after = riff_chunks(out)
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
        self.assertHasAll(run("info", self.bwf("tc.wav", 1728000000)).stdout,
                          ("10:00:00:00 at 25 fps",  # 25 is the default
                           "description: Scene 12 take 3", "originator:  tonebits test",
                           "originated:  2026-12-06 10:11:12", "time ref:    1728000000 samples"))

    # ---- faults the file layer must not have ----
    def test_outputs_that_are_not_regular_files_are_refused_before_any_work(self):
        good = self.sound("good.wav", self.programme(0.1), "PCM_16")
        os.mkdir(self.path("folder"))
        for out in (self.path("folder"), "/dev/null", self.path("missing/out.wav")):
            proc = run("convert", good, out, "--type", "16 bit", expect=2)
            self.assertIn("refusing" if "missing" not in out else "does not exist", proc.stderr, out)
        self.assertEqual(os.listdir(self.path("folder")), [])

    def test_temporaries_are_exclusive_and_stale_ones_are_cleared(self):
        good = self.sound("good.wav", self.programme(0.1), "PCM_16")
        victim = self.text("victim.txt", "keep me")
        dead = subprocess.Popen(["true"])
        dead.wait()
        # What a dead run left, and a trap: a link at a temporary's name.
        stale = self.text(f".tonebits-{dead.pid}-abcdef", "partial")
        trap = self.path(f".tonebits-{dead.pid}-trap00")
        os.symlink(victim, trap)
        live = self.text(f".tonebits-{os.getpid()}-live00", "another run's")
        run("convert", good, self.path("out.wav"), "--type", "16 bit")
        run("plot", "law", self.path("law.svg"))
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
        good = self.sound("good.wav", self.programme(0.1), "PCM_16")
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
        good = self.sound("good.wav", self.programme(0.1), "PCM_16")
        for length in (246, 250, 255):
            out = self.path("n" * (length - 4) + ".wav")
            run("convert", good, out, "--type", "16 bit")
            self.assertEqual(sf.info(out).frames, int(0.1 * RATE), length)
            os.remove(out)
        self.assertEqual(os.listdir(self.dir), ["good.wav"])

    def test_channel_layout_is_carried_and_mix_states_its_own(self):
        mask71 = 0x63F
        data = (np.arange(8 * 100, dtype=np.int32) << 8).astype("<i4").tobytes()
        data = b"".join(data[i:i + 3] for i in range(1, len(data), 4))  # 24-bit packed
        p = self.text("71.wav", wave_bytes([extensible_fmt(8, 24, 24, mask71)], data), "wb")
        for args in (("convert", p, self.path("c.wav"), "--type", "24 bit"),
                     ("process", p, self.path("p.wav"), "--gain", "-1"),
                     ("convert", p, self.path("c.rf64"), "--type", "16 bit", "--format", "rf64")):
            run(*args)
            fmt = riff_chunks(args[2])[b"fmt "]
            self.assertEqual(struct.unpack("<I", fmt[20:24])[0], mask71, args[2])
        proc = run("mix", self.path("m.wav"), p)
        self.assertIn("front left and front right", proc.stdout)
        fmt = riff_chunks(self.path("m.wav"))[b"fmt "]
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
            p = self.text(name + ".wav", wave_bytes(fmts, data), "wb")
            for command in ("info", "meter"):
                self.assertIn(words, run(command, p, expect=code).stderr, f"{command} {name}")
        samples = np.array([1000, -1000, 2047 * 16, -2048 * 16], dtype="<i2")
        read = (  # block align 0, and PCM with 12 and 20 significant bits
            ("align0", [pcm_fmt(1, RATE, 16, align=0)], samples.tobytes(), samples.astype(np.int32) << 16),
            ("valid12", [extensible_fmt(1, 16, 12, 4)], samples.tobytes(), samples.astype(np.int32) << 16),
            ("valid20", [extensible_fmt(1, 24, 20, 4)],
             b"".join(struct.pack("<i", int(v) << 12)[:3] for v in samples), samples.astype(np.int32) << 20),
        )
        for name, fmts, data, expected in read:
            p = self.text(name + ".wav", wave_bytes(fmts, data), "wb")
            out = self.path(name + "-out.wav")
            run("convert", p, out, "--type", "24 bit unpacked (4 bytes)")
            self.assertEqual(sf.read(out, dtype="int32")[0].tolist(), (expected & ~0xFF).tolist(), name)

    def test_folders_and_pipes(self):
        self.assertIn("folder", run("info", self.dir, expect=2).stderr)
        good = self.sound("good.wav", self.programme(0.1), "PCM_16")
        with open(good, "rb") as f:
            proc = subprocess.run([TOOL, "meter", "/dev/stdin"], stdin=f, capture_output=True, text=True)
        self.assertEqual(proc.returncode, 0, proc.stderr)  # a redirected file is seekable
        cat = subprocess.Popen(["cat", good], stdout=subprocess.PIPE)
        proc = subprocess.run([TOOL, "meter", "/dev/stdin"], stdin=cat.stdout, capture_output=True, text=True)
        cat.stdout.close()
        cat.wait()
        self.assertEqual(proc.returncode, 2)
        self.assertIn("seekable", proc.stderr)

    def test_ffmpeg_is_loaded_only_for_a_file_that_needs_it(self):
        # Its libraries and their codecs cost every start a quarter of a second.
        self.assertNotIn("libavcodec", subprocess.run(["ldd", TOOL], capture_output=True, text=True).stdout)
        env = dict(os.environ, LD_DEBUG="libs")
        self.assertNotIn("libavcodec", run("info", self.sound("a.wav", self.programme(0.2)), env=env).stderr)
        mp4 = self.path("a.mp4")
        tbtool.ffmpeg("-f", "lavfi", "-i", "sine=f=440:d=0.5", "-c:a", "aac", mp4)
        traced = run("info", mp4, env=env)
        self.assertIn("libavcodec", traced.stderr)
        self.assertIn("AAC", traced.stdout)

    # ---- sample types, wide files and option values ----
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
        so that a channel moved or lost shows in level, through every
        command; noise of 1024 and 33 channels converted."""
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
        # The most channels; and big-endian 16-bit whose last group of 32 is one channel.
        for channels, name, subtype, kind, keep in ((1024, "wide1024.wav", "PCM_24", "24 bit unpacked (4 bytes)", 8),
                                                    (33, "wide33.aiff", "PCM_16", "16 bit", 16)):
            noise = (np.random.default_rng(4).integers(-2 ** 23, 2 ** 23, size=(600, channels)) << 8).astype(np.int32)
            run("convert", self.sound(name, noise, subtype), out, "--type", kind)
            self.assertTrue(np.array_equal(sf.read(out, dtype="int32")[0], noise >> keep << keep), channels)

    def test_loudness_weighs_discrete_tracks_alike_past_the_usual_layouts(self):
        t = np.arange(20000) / RATE
        tone = (0.25 * np.sin(2 * np.pi * 997 * t)).astype(np.float32)
        levels = {}
        for channels in (1, 6, 10):
            data = np.zeros((t.size, channels), dtype=np.float32)
            data[:, 3 if channels > 1 else 0] = tone  # the fourth: LFE in the usual 5.1 order
            levels[channels] = loudness(self.sound(f"c{channels}.wav", data, "FLOAT"))
        self.assertIsNone(levels[6])  # 5.1: left out
        self.assertEqual(levels[10], levels[1])  # ten discrete tracks: weighed 1.0

    # ---- option values ----
    def test_option_values_parse_whole_or_are_refused_before_any_reading(self):
        # Not audio: whatever reads it first fails with 3, so a 1 says the
        # option was refused before the input was read.
        junk = self.text("junk.wav", "not a sound file at all" * 10)
        out = self.path("out.wav")
        run("process", junk, out, "--normalise", "-23", expect=3)
        unparsed = (["--factor", ""], ["--factor", "2+"], ["--factor", "+2"], ["--factor", "2++1.001"],
                    ["--format", ""], ["--format="], ["--type", ""], ["--gain", " 3"], ["--rate", "44100x"])
        for bad in unparsed + (["--type", "32 bit"], ["--type", "12 bit"], ["--format", "mp3"], ["--factor", "3"],
                    ["--eq", "peak:nan"], ["--gain", "loud"], ["--stream", "x"],
                    ["--rate", "0"], ["--rate", "44100.5"], ["--quality", "best"], ["--factor", "3/4"],
                    ["--speed", "0"], ["--speed", "nan"], ["--pull", "sideways"], ["--frame-rates", "24", "26"]):
            proc = run("process", junk, out, "--normalise", "-23", *bad, expect=1)
            if bad in unparsed:
                self.assertIn("--help", proc.stderr, bad)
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

    # ---- the equaliser ----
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

    # ---- rate options ----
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
                    self.assertEqual((got_rate, len(data)), (rate, frames))

    def test_mix_converts_inputs_to_the_first_rate_or_to_rate(self):
        self.tone("a44.wav", 44100, 1.0, freq=1000.0, channels=1, amp=0.25)
        self.tone("b48.wav", 48000, 0.5, freq=3000.0, channels=1, amp=0.25)
        proc = tbtool.run("mix", self.path("m.wav"), self.path("b48.wav"), self.path("a44.wav"))
        self.assertHasAll(proc.stderr, ("converting", "44100 Hz to 48000 Hz"))
        data, rate = self.read("m.wav")
        self.assertEqual((rate, len(data)), (48000, 48000))
        # Both inputs feed the main mix centred: the tones equal on the left,
        # the 44.1 kHz one still at 1000 Hz.
        t = np.arange(4800, 19200) / 48000
        amps = [np.hypot(*np.linalg.lstsq(np.stack([np.cos(2 * np.pi * f * t), np.sin(2 * np.pi * f * t)], 1),
                                          data[4800:19200, 0], rcond=None)[0]) for f in (1000.0, 3000.0)]
        self.assertAlmostEqual(amps[0], amps[1], delta=1e-4)
        proc = tbtool.run("mix", self.path("m.wav"), self.path("b48.wav"), self.path("a44.wav"), "--rate", "96000")
        self.assertIn("48000 Hz to 96000 Hz", proc.stderr)
        self.assertEqual(self.read("m.wav")[1], 96000)

    def broadcast_wave(self, name, rate, timeref, stamp_rate):
        """A stereo 16-bit Broadcast WAVE file whose bext time reference is
        timeref samples at rate, and iXML's stamp the same instant counted at
        stamp_rate."""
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
        """The bext time reference, iXML's stamp, its rate and the file's rate."""
        ixml = riff_chunks(self.path(name))[b"iXML"].decode()
        field = lambda tag: int(re.search(f"<{tag}>([^<]*)</{tag}>", ixml).group(1))
        stamp = field("TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI") << 32 | field("TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO")
        return (tbtool.time_reference(self.path(name)), stamp, field("TIMESTAMP_SAMPLE_RATE"),
                field("FILE_SAMPLE_RATE"))

    def test_a_rate_change_keeps_the_start_on_the_timeline(self):
        # 10:00:00:00 at 48 kHz, and a count whose conversion ends in .5
        # (rounded up); each rounding is pinned in tests/files.
        for timeref, at44 in ((1728000000, 1587600000), (1728000080, 1587600074)):
            self.broadcast_wave("bwf.wav", 48000, timeref, 48000)
            for command, args in (("convert", ["--type", "16 bit", "--rate", "44100"]),
                                  ("process", ["--rate", "44100", "--speed", "1.5"]), ("mix", ["--rate", "44100"])):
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


class LargeTest(ScratchTest):
    """Writes more than 4 GiB once, in the build folder, and removes it."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tonebits-large-", dir=os.getcwd())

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
        with sf.SoundFile(out) as f:
            self.assertEqual(f.frames, frames)
            f.seek(frames - len(tail))
            self.assertEqual(f.read(dtype="int32").tolist(), [(b - 128) << 24 for b in tail])
        self.assertEqual(sox_info(out)["Duration"].split("=")[1].split()[0], str(frames))
        raw = subprocess.run(["sox", "-t", "sndfile", out, "-t", "raw", "-e", "signed", "-b", "32", "-", "trim",
                              f"{frames - len(tail)}s"], capture_output=True, check=True).stdout
        self.assertEqual(np.frombuffer(raw, "<i4").tolist(), [(b - 128) << 24 for b in tail])

    def test_import_beyond_4_gib_is_rf64_with_its_broadcast_chunk(self):
        frames = 1_431_700_000  # 3 bytes a sample out: past 4 GiB of data
        tail = bytes(range(100, 116))
        src = self.path("long.wav")
        sparse_u8_wave(src, frames, tail)
        prefs = self.text("off.ini", "[AudioNormalisation]\nAudioNormalisationApplicationMethod=1\n")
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
