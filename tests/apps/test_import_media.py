#!/usr/bin/python3
"""End-to-end tests of reading the audio of video containers, from fixtures
the ffmpeg command-line tool makes: PCM and ALAC come back exactly, lossy
codings lined up with their source to the sample (cross-correlation peak at
lag 0), with their source's length where the container states it.
"""
import os
import re
import shutil
import tempfile
import unittest

import numpy as np
import scipy.signal
import soundfile as sf

import tbtool
from tbtool import RATE, ffmpeg, riff_chunks, run, time_reference

SECONDS = 1
FRAMES = RATE * SECONDS
VIDEO = ["-f", "lavfi", "-i", f"color=black:s=32x32:r=25:d={SECONDS}"]


def stream_lines(info):
    """info's stream rows: index -> (marked, codec, channels, rate, text)."""
    rows = {}
    for line in info.splitlines():
        m = re.match(r"  ([* ]) (\d+)\s+(\S+), (\d+) channels?.*?, (\d+) Hz(.*)$", line)
        if m:
            rows[int(m.group(2))] = (m.group(1) == "*", m.group(3), int(m.group(4)), int(m.group(5)), line)
    return rows


def lag_of(source, decoded):
    c = scipy.signal.correlate(decoded, source, mode="full", method="fft")
    return int(np.argmax(c)) - (len(source) - 1)


class MediaInput(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if shutil.which("ffmpeg") is None:
            raise AssertionError("these tests need the ffmpeg command-line tool: apt-get install ffmpeg")
        cls.dir = tempfile.mkdtemp(prefix="tonebits-media-")
        t = np.arange(FRAMES) / RATE
        rng = np.random.default_rng(7)
        # Tones with noise: a sharp cross-correlation peak, and each channel its own.
        cls.source = np.stack([0.3 * np.sin(2 * np.pi * 440 * t) + 0.05 * rng.standard_normal(FRAMES),
                               0.3 * np.sin(2 * np.pi * 660 * t) + 0.05 * rng.standard_normal(FRAMES)], 1)
        cls.mono = 0.2 * rng.standard_normal(FRAMES)
        p = cls.path
        sf.write(p("src24.wav"), cls.source, RATE, subtype="PCM_24")
        sf.write(p("src16.wav"), cls.source, RATE, subtype="PCM_16")
        sf.write(p("mono16.wav"), cls.mono, RATE, subtype="PCM_16")
        # What the 24- and 16-bit files hold, as floats.
        cls.source24 = sf.read(p("src24.wav"), dtype="float64")[0]
        cls.source16 = sf.read(p("src16.wav"), dtype="float64")[0]
        cls.mono16 = sf.read(p("mono16.wav"), dtype="float64")[0]
        # A MOV with a tmcd track, a stereo 24-bit stream and a titled mono one.
        ffmpeg(*VIDEO, "-i", p("src24.wav"), "-i", p("mono16.wav"), "-map", "0:v", "-map", "1:a", "-map", "2:a",
               "-c:v", "mpeg4", "-c:a:0", "pcm_s24le", "-c:a:1", "pcm_s16le", "-metadata:s:a:1", "title=boom",
               "-metadata:s:a:1", "language=eng", "-timecode", "10:00:00:00", p("pcm.mov"))
        ffmpeg("-f", "lavfi", "-i", f"color=black:s=32x32:r=30000/1001:d={SECONDS}", "-i", p("src24.wav"),
               "-c:v", "mpeg4", "-c:a", "pcm_s24le", "-timecode", "01:00:00;00", p("df.mov"))
        ffmpeg(*VIDEO, "-i", p("src24.wav"), "-c:v", "mpeg4", "-c:a", "aac", "-b:a", "192k", p("aac.mp4"))
        ffmpeg(*VIDEO, "-i", p("src16.wav"), "-filter_complex", "[1:a]channelsplit=channel_layout=stereo[l][r]",
               "-map", "0:v", "-map", "[l]", "-map", "[r]", "-c:v", "mpeg2video", "-c:a", "pcm_s16le",
               "-timecode", "01:00:00:00", p("op1a.mxf"))
        ffmpeg("-i", p("src24.wav"), "-c:a", "libopus", "-b:a", "128k", "-metadata:s:a:0", "title=boom",
               p("opus.mkv"))
        ffmpeg(*VIDEO, "-i", p("src24.wav"), "-c:v", "mpeg2video", "-c:a", "ac3", p("ac3.mts"))
        ffmpeg("-i", p("src16.wav"), "-c:a", "alac", p("alac.m4a"))
        ffmpeg("-i", p("src16.wav"), "-c:a", "libmp3lame", "-b:a", "192k", p("x.mp3"))
        ffmpeg(*VIDEO, "-c:v", "mpeg4", p("silent.mov"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    @classmethod
    def path(cls, name):
        return os.path.join(cls.dir, name)

    def bytes_of(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def convert(self, name, *extra, kind="24 bit"):
        out = self.path(f"out-{name}-{'-'.join(extra)}.wav")
        run("convert", self.path(name), out, "--type", kind, "--quiet", *extra)
        return sf.read(out, dtype="float64", always_2d=True)[0], out

    def test_info_lists_every_stream_with_its_timecode(self):
        info = run("info", self.path("pcm.mov")).stdout
        rows = stream_lines(info)
        self.assertEqual(sorted(rows), [1, 2], info)
        self.assertEqual(rows[1][:4], (True, "pcm_s24le", 2, 48000))
        self.assertEqual(rows[2][:4], (False, "pcm_s16le", 1, 48000))
        self.assertIn("language eng", rows[2][4])
        for row in rows.values():
            self.assertIn(f"start 0.000000 s, duration {SECONDS}.000000 s", row[4])
        self.assertIn("timecode:    10:00:00:00 at 25 fps", info)
        self.assertIn(f"time ref:    {10 * 3600 * RATE} samples", info)
        self.assertIn("01:00:00;00 at 29.97 fps drop-frame", run("info", self.path("df.mov")).stdout)
        self.assertIn('title "boom"', run("info", self.path("opus.mkv")).stdout)

    def test_pcm_and_lossless_come_back_exactly(self):
        got, _ = self.convert("pcm.mov")
        np.testing.assert_array_equal(got, self.source24)
        got, _ = self.convert("pcm.mov", "--stream", "2", kind="16 bit")
        np.testing.assert_array_equal(got[:, 0], self.mono16)
        for stream, channel in [("1", 0), ("2", 1)]:
            got, _ = self.convert("op1a.mxf", "--stream", stream, kind="16 bit")
            np.testing.assert_array_equal(got[:, 0], self.source16[:, channel])
        got, _ = self.convert("alac.m4a", kind="16 bit")
        np.testing.assert_array_equal(got, self.source16)

    def test_lossy_codings_line_up_with_their_source(self):
        # (file, its source, exact length expected)
        cases = [("aac.mp4", self.source24, True), ("opus.mkv", self.source24, True),
                 ("ac3.mts", self.source24, False), ("x.mp3", self.source16, False)]
        for name, source, exact in cases:
            got, _ = self.convert(name)
            for c in range(2):
                self.assertEqual(lag_of(source[:, c], got[:, c]), 0, f"{name} channel {c}")
            if exact:
                self.assertEqual(len(got), FRAMES, name)
            else:
                # A transport stream states no length: whole codec frames, less the decoder's delay.
                self.assertGreaterEqual(len(got), FRAMES, name)
                self.assertLess(len(got), FRAMES + 1536, name)

    def test_stream_option_refuses_what_is_not_an_audio_stream(self):
        for n in ["0", "3", "99"]:
            proc = run("info", self.path("pcm.mov"), "--stream", n, expect=1)
            self.assertIn(f"stream {n} is not an audio stream (audio streams: 1, 2)", proc.stderr)
        proc = run("convert", self.path("pcm.mov"), self.path("x.wav"), "--type", "24 bit", "--stream", "one",
                   expect=1)
        self.assertIn("--stream takes a stream number", proc.stderr)
        self.assertFalse(os.path.exists(self.path("x.wav")))
        proc = run("info", self.path("src24.wav"), "--stream", "1", expect=1)
        self.assertIn("stream 1 is not an audio stream (the file has one, stream 0)", proc.stderr)

    def test_timecode_becomes_the_time_reference(self):
        _, out = self.convert("pcm.mov")
        self.assertEqual(time_reference(out), 10 * 3600 * RATE)
        self.assertIn(b"<TIMECODE_RATE>25/1</TIMECODE_RATE>", riff_chunks(out)[b"iXML"])
        _, out = self.convert("op1a.mxf", "--stream", "2", kind="16 bit")
        self.assertEqual(time_reference(out), 3600 * RATE)  # the MXF material's timecode
        _, out = self.convert("df.mov")
        # One hour of drop-frame labels is 107892 frames of 1001/30000 s.
        self.assertEqual(time_reference(out), round(107892 * 1001 * RATE / 30000))
        self.assertIn(b"<TIMECODE_FLAG>DF</TIMECODE_FLAG>", riff_chunks(out)[b"iXML"])
        _, out = self.convert("aac.mp4")
        self.assertNotIn(b"bext", riff_chunks(out))

    def test_damaged_files_are_refused_clearly(self):
        data = self.bytes_of("aac.mp4")
        cases = {"cut.mp4": data[: len(data) // 2], "noise.mov": bytes(range(256)) * 64, "empty.mkv": b""}
        # The moov box renamed to a kind no reader knows: the file's index gone.
        at = data.find(b"moov")
        cases["nomoov.mp4"] = data[:at] + b"junk" + data[at + 4:]
        for name, body in cases.items():
            with open(self.path(name), "wb") as f:
                f.write(body)
            for command in [["info"], ["loudness"], ["convert", "--type", "24 bit"]]:
                args = [command[0], self.path(name)] + (
                    [self.path(name + ".wav")] + command[1:] if command[0] == "convert" else [])
                proc = run(*args, expect=None)
                self.assertIn(proc.returncode, (2, 3, 5), f"{name} {command}: {proc.stderr}")
                self.assertIn(name, proc.stderr)
                self.assertNotIn("Assertion", proc.stderr)
            self.assertFalse(os.path.exists(self.path(name + ".wav")))
        proc = run("info", self.path("silent.mov"), expect=3)
        self.assertIn("no audio stream (the file holds video only)", proc.stderr)

    def test_corrupt_packets_are_counted_and_refused(self):
        data = bytearray(self.bytes_of("ac3.mts"))
        # Scribble over the payloads of a run of transport packets mid-file,
        # leaving their 4-byte headers so that the demuxer keeps its place.
        for pos in range(len(data) // 3 // 188 * 188, len(data) // 2 // 188 * 188, 188):
            if data[pos] == 0x47:
                data[pos + 8:pos + 188] = bytes((i * 37) & 0xFF for i in range(180))
        with open(self.path("bad.mts"), "wb") as f:
            f.write(bytes(data))
        out = self.path("bad.wav")
        proc = run("convert", self.path("bad.mts"), out, "--type", "24 bit", "--quiet", expect=5)
        self.assertIn("damaged packet", proc.stderr)
        self.assertFalse(os.path.exists(out))
        run("convert", self.path("bad.mts"), out, "--type", "24 bit", "--quiet", "--allow-truncated")
        got = sf.read(out, dtype="float64")[0]
        # What follows the damage stays in place: the end still lines up.
        tail = slice(FRAMES - RATE // 4, FRAMES - 2048)
        self.assertEqual(lag_of(self.source24[tail, 0], got[tail, 0]), 0)


if __name__ == "__main__":
    tbtool.take_tool()
    unittest.main()
