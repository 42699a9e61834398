#!/usr/bin/python3
"""End-to-end tests of `tonebits play` against a JACK server of each class's
own (dummy driver, 48 kHz unless the class says otherwise, 256-frame
periods), so that they neither need nor disturb one already running. A test
client (jack_capture) records play's output ports, compared with what the
offline commands write; play starts on a period boundary, so every test file
starts with a non-zero sample.
"""
import ctypes
import os
import pty
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import numpy as np
import soundfile as sf

import tbtool
from tbtool import RATE, ScratchTest, run

CAPTURE = None
PERIOD = 256
# A sanitizer build runs the callback several times slower than users do.
SANITIZED = bool(os.environ.get("TONEBITS_SANITIZE"))
CHAIN = ["--eq", "peak:1000:1q:-6", "--eq", "lowshelf:100:1s:3", "--eq", "highshelf:8000:1s:-3", "--gain", "-3"]


def die_with_parent():
    """A server outlives a killed test otherwise, and enough of them make the
    next jackd refuse to start."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


class JackServer:
    """jackd with the dummy driver under a unique name; .env points clients at it."""
    count = 0

    def __init__(self, realtime=False, rate=RATE, prefix="tonebits-test", options=()):
        JackServer.count += 1
        self.name = f"{prefix}-{os.getpid()}-{JackServer.count}"
        self.env = dict(os.environ, JACK_DEFAULT_SERVER=self.name, JACK_NO_START_SERVER="1",
                        JACK_NO_AUDIO_RESERVATION="1")
        self.log = tempfile.TemporaryFile()
        # Without real-time scheduling the server runs synchronously: a busy
        # machine then makes periods late (counted as xruns) instead of
        # handing the capture client a period that play had not finished.
        timing = ["-R"] if realtime else ["-S", "--no-realtime"]
        self.proc = subprocess.Popen(["jackd", "-n", self.name, *options, *timing, "-d", "dummy",
                                      "-r", str(rate), "-p", str(PERIOD)],
                                     env=self.env, stdout=self.log, stderr=subprocess.STDOUT,
                                     preexec_fn=die_with_parent)
        if subprocess.run([CAPTURE, "--probe"], env=self.env, capture_output=True).returncode != 0:
            said = self.output()
            self.stop()
            raise RuntimeError("jackd did not start: " + said)

    def output(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class PlayCase(ScratchTest):
    @classmethod
    def setUpClass(cls):
        cls.server = JackServer()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.server.log.close()

    def tone(self, channels, seconds, rate=RATE, name="in.wav"):
        """Sines of different pitches a channel, every first sample non-zero."""
        t = np.arange(int(seconds * rate)) / rate
        data = np.stack([0.4 * np.sin(2 * np.pi * (220 * (c + 1)) * t + 0.5 + c) for c in range(channels)], 1)
        return self.sound(name, data, rate=rate), data

    def dc(self, seconds):
        """A mono file of 0.5 throughout."""
        sf.write(self.path("dc.wav"), np.full((int(seconds * RATE), 1), 0.5), RATE, subtype="FLOAT")
        return self.path("dc.wav")

    def tool(self, *args, env=None, expect=0):
        return run(*args, expect=expect, env=env or self.server.env, timeout=120)

    def offline(self, *args):
        """What an offline command writes as 24-bit samples; REF in args is its output."""
        self.tool(*(self.path("ref.wav") if a == "REF" else a for a in args), "--type", "24 bit")
        return sf.read(self.path("ref.wav"), dtype="int32", always_2d=True)[0]

    def play(self, files, args, channels, during=None):
        """Plays files into a capture client; `during` runs while it plays.
        Returns play's standard output and the recording (frames x channels)."""
        raw = self.path("capture.raw")
        seconds = max(sf.info(f).duration for f in files) + 30
        capture = subprocess.Popen([CAPTURE, "capture", str(channels), raw, str(seconds)],
                                   env=self.server.env, stdout=subprocess.PIPE, text=True)
        name = capture.stdout.readline().split()[1]
        connect = [a for c in range(channels) for a in ("--connect", f"{name}:in_{c + 1}")]
        play = subprocess.Popen([tbtool.TOOL, "play", *files, *args, "--quiet", *connect], env=self.server.env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if during:
            during()
        out, self.stderr = play.communicate(timeout=120)
        capture.send_signal(signal.SIGTERM)
        capture.wait(timeout=30)
        capture.stdout.close()
        self.assertEqual(play.returncode, 0, f"stdout: {out}\nstderr: {self.stderr}")
        return out, np.fromfile(raw, dtype=np.float32).reshape(-1, channels)

    def sounding(self, recording, frames):
        """The recording from its first non-zero frame, frames long."""
        loud = np.flatnonzero(np.any(recording != 0, axis=1))
        self.assertTrue(loud.size, "the recording is silent")
        self.assertEqual(loud[0] % PERIOD, 0, "play starts on a period boundary")
        self.assertGreaterEqual(len(recording) - loud[0], frames, "the recording is short")
        return recording[loud[0]:loud[0] + frames]

    def assertPlaysAsWritten(self, out, recording, want, what, steps=0):
        """No underrun, and the recording through the tool's own 24-bit
        export equal to want, or within steps of a 24-bit sample."""
        self.assertEqual(self.counts(out)[0], 0, out)
        floats = self.path("capture.wav")
        sf.write(floats, self.sounding(recording, len(want)), RATE, subtype="FLOAT")
        got = self.offline("convert", floats, "REF")
        self.assertEqual(got.shape, want.shape, what)
        diff = np.argwhere(np.abs(got.astype(np.int64) - want) > steps * 256)
        self.assertEqual(len(diff), 0, f"{what}: first difference at {diff[:1]}: "
                                       f"{got[tuple(diff[0])] if len(diff) else ''} vs "
                                       f"{want[tuple(diff[0])] if len(diff) else ''}")

    def counts(self, out):
        m = re.search(r"(\d+) underruns, (\d+) xruns", out)
        self.assertIsNotNone(m, out)
        return int(m.group(1)), int(m.group(2))


class BitExact(PlayCase):
    def test_process_chain_forwards_and_backwards_matches_offline(self):
        source, _ = self.tone(2, 2.0)
        chain = CHAIN + ["--automation", self.text("auto.txt", "0 0.8\n0.5 1.0\n1.2 0.3\n1.7 -3dB\n")]
        want = self.offline("process", source, "REF", *chain)
        out, recording = self.play([source], chain, 2)
        self.assertPlaysAsWritten(out, recording, want, "play vs process")


class LiveEdits(PlayCase):
    def test_automation_edit_glides(self):
        automation = self.text("auto.txt", "0 1.0\n")

        def edit():
            time.sleep(1.2)
            self.text("auto.txt", "0 0.25\n")

        out, recording = self.play([self.dc(3)], ["--automation", automation], 1, during=edit)
        x = self.sounding(recording, 3 * RATE)[:, 0].astype(np.float64)
        self.assertEqual(x[0], 0.5)
        self.assertEqual(x[-1], 0.125, "the edit was not heard")
        # The library's glide: 10 ms of equal steps from 0.5 to 0.125. The
        # level is a float sum of 480 increments, so the last step may be off
        # by their rounding (well under 1 %); a click would be the whole 0.375.
        glide = int(RATE * 0.01)
        moving = np.flatnonzero(np.abs(np.diff(x)) > 0)
        self.assertLessEqual(np.max(np.abs(np.diff(x))), (0.5 - 0.125) / glide * 1.01, "a step larger than the glide's")
        self.assertEqual(moving[-1] - moving[0] + 1, glide, "the glide's length")

    def test_a_huge_automation_save_starves_nothing(self):
        automation = self.text("auto.txt", "0 1.0\n")
        # 10^6 lines took past the 4 s of the file on a loaded machine; 10^5
        # (five minutes of nodes) still parse for far longer than a period.
        lines = 10 ** 4 if SANITIZED else 10 ** 5

        def edit():
            time.sleep(0.5)
            with open(automation + ".new", "w") as f:
                f.writelines(f"{i * 0.003 + 10:.3f} 0.25\n" for i in range(lines))
            os.replace(automation + ".new", automation)

        out, recording = self.play([self.dc(4)], ["--automation", automation], 1, during=edit)
        self.assertEqual(self.counts(out)[0], 0, out)
        self.assertEqual(self.sounding(recording, 4 * RATE)[-1, 0], 0.125, "the edit was not heard")

    def test_callback_neither_allocates_nor_locks(self):
        source, _ = self.tone(4, 3.0)
        automation = self.text("auto.txt", "0 0.5\n1 1.0\n2 0.7\n")
        state = self.text("state.ini", "[SimpleMixState.InputChannels.Fader]\n000=0.8\n")

        def edit():
            time.sleep(1.0)
            self.text("auto.txt", "0 0.2\n2.5 1.0\n")
            self.text("state.ini", "[SimpleMixState.InputChannels.Fader]\n000=0.3\n001=0.5\n")

        out, _ = self.play([source], ["--rt-check", "--automation", automation, "--state", state,
                                      "--eq", "peak:1000:1q:-6", "--eq", "lowpass:9000", "--gain", "-1"],
                           2, during=edit)
        m = re.search(r"rt-check: (\d+) allocations, (\d+) locks, (\d+) periods keeping denormals in the "
                      r"callback after its first period \((\d+) periods\)", out)
        self.assertIsNotNone(m, out)
        self.assertEqual(m.group(1, 2, 3), ("0", "0", "0"), out)
        self.assertGreater(int(m.group(4)), 3 * RATE // PERIOD - 10, out)
        # The callback also fed the loudness meter of what it played.
        m = re.search(r"loudness: integrated +(-?\d+\.\d) LUFS", out)
        self.assertIsNotNone(m, out)
        self.assertLess(float(m.group(1)), 0.0, out)


class OtherRates(PlayCase):
    """A 44.1 kHz server: every file is converted as `process --rate 44100`
    converts it, also from a start, where the resampler restarts with its
    history and lands on the same samples."""

    @classmethod
    def setUpClass(cls):
        cls.server = JackServer(rate=44100)

    def test_play_matches_offline_conversion(self):
        a, _ = self.tone(2, 1.0, name="a.wav")
        b, _ = self.tone(1, 1.5, rate=96000, name="b.wav")
        parts = [self.offline("process", f, "REF", "--rate", "44100")[22050:] for f in (a, b)]
        frames = max(len(p) for p in parts)
        want = np.hstack([np.pad(p, ((0, frames - len(p)), (0, 0))) for p in parts])
        out, recording = self.play([a, b], ["--start", "0.5"], want.shape[1])
        # Play converts with the direct engine, files with the two-stage
        # one; they agree far below a 24-bit step, which rounding can tip.
        self.assertPlaysAsWritten(out, recording, want, "play vs process --rate", steps=1)

    def test_factor_sets_the_played_length_and_rate_is_refused(self):
        source, _ = self.tone(1, 1.0)
        proc = self.tool("play", source, "--no-connect", "--factor", "1/2")
        self.assertIn("converting 48000 Hz to 44100 Hz, the length x 0.5 (mastering)", proc.stderr)
        self.assertIn("played 0:00.5 of 0:00.5", proc.stdout)
        self.assertIn("--rate", self.tool("play", source, "--rate", "44100", expect=1).stderr)


class Terminal(PlayCase):
    def on_terminal(self, source, options, keys):
        """Plays source with its terminal on a pty while keys(write, playing,
        screen) types; play's standard output and what the terminal showed."""
        master, slave = pty.openpty()
        play = subprocess.Popen([tbtool.TOOL, "play", source, "--no-connect", *options], stdin=slave,
                                stderr=slave, stdout=subprocess.PIPE, env=self.server.env, text=True)
        os.close(slave)
        screen = bytearray()
        reader = threading.Thread(target=tbtool.drain, args=(master, screen))
        reader.start()
        try:
            keys(lambda key: os.write(master, key), lambda: play.poll() is None, screen)
            out, _ = play.communicate(timeout=30)
        finally:
            reader.join(timeout=10)
            os.close(master)
        self.assertEqual(play.returncode, 0, out)
        return out, screen.decode(errors="replace")

    def played(self, out, length=r"\d+:\d+\.\d"):
        m = re.search(rf"played (\d+):(\d+\.\d) of {length}", out)
        self.assertIsNotNone(m, out)
        return int(m.group(1)) * 60 + float(m.group(2))

    def test_keys_seek_pause_and_quit(self):
        def keys(write, playing, screen):
            for key, wait in ((b"", 1.0), (b"\x1b[C", 0.3), (b"\x1b[C", 0.3), (b" ", 1.0), (b"q", 0)):
                write(key)
                time.sleep(wait)

        out, text = self.on_terminal(self.tone(2, 20.0)[0], [], keys)
        self.assertIn("paused ", text, "the pause shows on the meter screen")
        self.assertIn("q quit", text)
        # Two seeks of 5 s forward from about 1 s in; quit long before the end.
        self.assertGreaterEqual(self.played(out), 10.0, out)
        self.assertLess(self.played(out), 19.0, out)

    def test_random_shuttle_keys(self):
        # TONEBITS_SHUTTLE_SECONDS plays longer (a minute, say) outside CI.
        seconds = float(os.environ.get("TONEBITS_SHUTTLE_SECONDS", "3"))
        rng = np.random.default_rng(26)
        choices = [b"j", b"k", b"l", b"l", b",", b".", b" ", b"\x1b[C", b"\x1b[D", b"kkkl", b"kkkj"]
        known = []

        def keys(write, playing, screen):
            while playing() and b"q quit" not in screen:  # keys typed before play reads them arrive together
                time.sleep(0.01)
            for key in (b"l", b"l", b"kkkl", b"j", b"j", b"k"):  # each given time to be drawn
                write(key)
                time.sleep(0.4)
            known.append(screen.decode(errors="replace"))
            write(b"l")
            end = time.monotonic() + seconds
            while time.monotonic() < end and playing():
                write(choices[rng.integers(len(choices))])
                time.sleep(float(rng.uniform(0.01, 0.2)))
            write(b"q")

        out, text = self.on_terminal(self.tone(2, 6.0)[0], ["--loop"], keys)
        self.assertIn("j/k/l shuttle", text)
        # An instrumented build draws too seldom to catch each passing speed.
        for shown in () if SANITIZED else (">>2x", "> 1/4x", "< 1x", "<<2x", "paused"):
            self.assertIn(shown, known[0], "the speed and direction heard show on the meter screen")
        self.assertLessEqual(self.played(out, "0:06.0"), 6.0, out)
        # Seeks, turns and the silence past a frame step are no underruns; at
        # 16x the read-ahead is 16 ms, so a busy machine may miss one or two.
        if not SANITIZED:
            self.assertLessEqual(self.counts(out)[0], 2, out)

    def test_bad_speeds_are_told(self):
        source, _ = self.tone(1, 0.2)
        for bad in ("0", "16.5"):  # each refusal: the shuttle's unit tests
            self.assertIn("speed", self.tool("play", source, "--no-connect", "--speed", bad, expect=1).stderr, bad)
        self.assertIn("plays nothing", self.tool("play", source, "--speed", "-1", "--start", "0", expect=1).stderr)


class Failures(PlayCase):
    def test_a_slow_disk_is_heard_as_counted_underruns(self):
        source, _ = self.tone(2, 0.5)
        # 21 ms of sound a read: the disk runs at a seventh of the speed of
        # play, slower than even a late synchronous server.
        env = dict(self.server.env, TONEBITS_PLAY_READ_DELAY_MS="150")
        out = self.tool("play", source, "--quiet", "--no-connect", env=env).stdout
        self.assertGreater(self.counts(out)[0], 3, out)
        self.assertIn("played 0:00.5 of 0:00.5", out, "play goes on to the end")

    def test_a_start_past_the_end_a_cut_file_and_no_server_are_told(self):
        source, _ = self.tone(1, 1.0)
        err = self.tool("play", source, "--no-connect", "--start", "1.0", expect=1).stderr
        self.assertIn("past the end of the files (0:01.0)", err)
        # The advice for a file cut short names an option play's help lists.
        cut = self.first_half(source, "cut.wav")
        err = self.tool("play", cut, "--no-connect", expect=5).stderr
        advice = re.findall(r"--[a-z-]+", err)
        self.assertTrue(advice, err)
        helped = self.tool("play", "--help").stdout
        for option in advice:
            self.assertIn(option, helped)
        self.tool("play", cut, "--no-connect", "--quiet", "--allow-truncated")
        env = dict(self.server.env, JACK_DEFAULT_SERVER=self.server.name + "-absent")
        self.assertIn("jackd -d dummy -r 48000 -p 256", self.tool("play", source, env=env, expect=6).stderr)

    def test_a_server_that_goes_away_or_stops_calling_ends_the_run(self):
        def stop(server, play):
            server.stop()
            return play.communicate(timeout=30)

        def freeze(server, play):  # a frozen server sends no shutdown notice
            server.proc.send_signal(signal.SIGSTOP)
            try:
                return play.communicate(timeout=30)
            finally:
                server.proc.send_signal(signal.SIGCONT)

        source, _ = self.tone(2, 2.0)
        for upset, said in ((stop, "went away"), (freeze, "stopped calling")):
            server, play = JackServer(), None
            try:  # play loops on a server of its own, upset after 1.5 s
                play = subprocess.Popen([tbtool.TOOL, "play", source, "--loop", "--quiet", "--no-connect"],
                                        env=server.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                time.sleep(1.5)
                out, err = upset(server, play)
            finally:
                if play is not None and play.poll() is None:
                    play.kill()
                server.stop()
                server.log.close()
            self.assertEqual(play.returncode, 7, f"stdout: {out}\nstderr: {err}")
            self.assertIn(said, err)


if __name__ == "__main__":
    tbtool.take_tool()
    CAPTURE = sys.argv.pop(1)
    unittest.main(verbosity=2)
