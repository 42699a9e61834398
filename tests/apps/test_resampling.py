#!/usr/bin/python3
"""The tool's rate options end to end: the rate and length they give, mix's
conversion of its inputs, and the start kept on the timeline. The filters
themselves are measured in tests/resampling."""
import math
import re
import sys
import unittest

import numpy as np
import soundfile as sf

import tbtool
from tbtool import ScratchTest, pcm_fmt, riff_chunk, riff_chunks, wave_bytes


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
                    self.assertEqual((got_rate, len(data)), (rate, frames))
        for args in (["--rate", "0"], ["--rate", "44100.5"], ["--quality", "best"], ["--factor", "3/4"],
                     ["--speed", "0"], ["--speed", "nan"], ["--pull", "sideways"], ["--frame-rates", "24", "26"]):
            tbtool.run("process", self.path("in.wav"), self.path("bad.wav"), *args, expect=1)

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


if __name__ == "__main__":
    tbtool.take_tool()
    unittest.main(verbosity=2)
