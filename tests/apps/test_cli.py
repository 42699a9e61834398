#!/usr/bin/python3
"""End-to-end tests of the tonebits command-line tool, its files read back by
libsndfile (through soundfile) and by sox.

  test_cli.py TOOL            every test but the large one
  test_cli.py TOOL --large    only the test that writes more than 4 GiB
"""
import math
import os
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

INSTALL = "apt-get install -y python3-numpy python3-soundfile sox libsndfile1"
try:
    import numpy as np
    import soundfile as sf
except ImportError as missing:
    sys.exit(f"test_cli.py needs {missing.name}: {INSTALL}")
if shutil.which("sox") is None:
    sys.exit(f"test_cli.py needs sox: {INSTALL}")

TOOL = None
LARGE = False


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
        proc = run("demo", "--dir", self.dir, "--seconds", "3", "--quiet")
        self.assertIn("faster than real time", proc.stdout)
        data, rate = sf.read(self.path("demo.wav"))
        self.assertEqual(rate, RATE)
        self.assertEqual(data.shape, (3 * RATE, 2))
        self.assertGreater(np.max(np.abs(data)), 0.05)
        self.assertLess(np.max(np.abs(data)), 1.0)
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
        for args in (("process", p, self.path("p.wav"), "--gain", "-1"),
                     ("process", p, self.path("r.wav"), "--reverse"),
                     ("convert", p, self.path("c.wav"), "--type", "24 bit"),
                     ("convert", p, self.path("c.rf64"), "--type", "24 bit", "--format", "rf64"),
                     ("mix", self.path("m.wav"), p)):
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
