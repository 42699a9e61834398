#!/usr/bin/python3
"""End-to-end tests of `tonebits play` against a real JACK server.

Each test class starts its own server (dummy driver, 48 kHz unless the
class says otherwise, 256-frame periods; real-time scheduling only for the xrun test) under a name of its
own, so that the tests neither need nor disturb a server already running. A test client
(jack_capture) records play's output ports; what it records is compared with
what the offline commands write for the same file and settings.

Play's output starts at the first period after its ports are connected, so
the recording starts with silence: the offset of the first sound is the
documented start offset, and every test file starts with a non-zero sample.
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

TOOL = CAPTURE = None
RATE = 48000
PERIOD = 256
# A sanitizer build runs the callback several times slower than users do.
SANITIZED = bool(os.environ.get("TONEBITS_SANITIZE"))
TYPE_24 = "24 bit"


def die_with_parent():
    """A server outlives a killed test otherwise, and enough of them make the
    next jackd refuse to start."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


class JackServer:
    """jackd with the dummy driver under a unique name; the environment
    that points clients at it is in .env."""
    count = 0

    def __init__(self, realtime=False, rate=RATE):
        JackServer.count += 1
        self.name = f"tonebits-test-{os.getpid()}-{JackServer.count}"
        self.env = dict(os.environ, JACK_DEFAULT_SERVER=self.name, JACK_NO_START_SERVER="1",
                        JACK_NO_AUDIO_RESERVATION="1")
        self.log = tempfile.TemporaryFile()
        # Without real-time scheduling the server runs synchronously: a busy
        # machine then makes periods late (counted as xruns) instead of
        # handing the capture client a period that play had not finished.
        timing = ["-R"] if realtime else ["-S", "--no-realtime"]
        self.proc = subprocess.Popen(["jackd", "-n", self.name, *timing, "-d", "dummy",
                                      "-r", str(rate), "-p", str(PERIOD)],
                                     env=self.env, stdout=self.log, stderr=subprocess.STDOUT,
                                     preexec_fn=die_with_parent)
        if subprocess.run([CAPTURE, "--probe"], env=self.env, capture_output=True).returncode != 0:
            self.stop()
            raise RuntimeError("jackd did not start: " + self.output())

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


def write(path, data, subtype="PCM_24", rate=RATE):
    sf.write(path, data, rate, subtype=subtype)


def tone_file(path, channels, seconds, rate=RATE):
    """Sines of different pitches a channel, every first sample non-zero."""
    t = np.arange(int(seconds * rate)) / rate
    data = np.stack([0.4 * np.sin(2 * np.pi * (220 * (c + 1)) * t + 0.5 + c) for c in range(channels)], 1)
    write(path, data, rate=rate)
    return data


class PlayCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = JackServer()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.server.log.close()

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def tool(self, *args, env=None, expect=0):
        proc = subprocess.run([TOOL, *args], capture_output=True, text=True, env=env or self.server.env,
                              timeout=120)
        if expect is not None:
            self.assertEqual(proc.returncode, expect,
                             f"tonebits {' '.join(args)}\nstdout: {proc.stdout}\nstderr: {proc.stderr}")
        return proc

    def play(self, files, args, channels, during=None):
        """Plays files into a capture client; `during` runs while it plays.
        Returns play's standard output and the recording (frames x channels)."""
        raw = self.path("capture.raw")
        seconds = max(sf.info(f).duration for f in files) + 30
        capture = subprocess.Popen([CAPTURE, "capture", str(channels), raw, str(seconds)],
                                   env=self.server.env, stdout=subprocess.PIPE, text=True)
        name = capture.stdout.readline().split()[1]
        connect = [a for c in range(channels) for a in ("--connect", f"{name}:in_{c + 1}")]
        play = subprocess.Popen([TOOL, "play", *files, *args, "--quiet", *connect], env=self.server.env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if during:
            during()
        out, err = play.communicate(timeout=120)
        self.stderr = err
        capture.send_signal(signal.SIGTERM)
        capture.wait(timeout=30)
        capture.stdout.close()
        self.assertEqual(play.returncode, 0, f"stdout: {out}\nstderr: {err}")
        return out, np.fromfile(raw, dtype=np.float32).reshape(-1, channels)

    def sounding(self, recording, frames):
        """The recording from its first non-zero frame, frames long."""
        loud = np.flatnonzero(np.any(recording != 0, axis=1))
        self.assertTrue(loud.size, "the recording is silent")
        start = loud[0]
        self.assertEqual(start % PERIOD, 0, "play starts on a period boundary")
        self.assertGreaterEqual(len(recording) - start, frames, "the recording is short")
        return recording[start:start + frames]

    def as_written(self, recording):
        """The recording through the tool's own 24-bit export."""
        floats, fixed = self.path("capture.wav"), self.path("capture24.wav")
        write(floats, recording, subtype="FLOAT")
        self.tool("convert", floats, fixed, "--type", TYPE_24)
        return sf.read(fixed, dtype="int32")[0]

    def assertSameSamples(self, got, want, what, steps=0):
        """Equal, or within steps of a 24-bit sample (int32 as read)."""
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
    def test_process_chain_matches_offline(self):
        source = self.path("in.wav")
        data = tone_file(source, 2, 2.0)
        automation = self.path("auto.txt")
        with open(automation, "w") as f:
            f.write("0 0.8\n0.5 1.0\n1.2 0.3\n1.7 -3dB\n")
        chain = ["--eq", "peak:1000:1q:-6", "--eq", "lowshelf:100:1s:3", "--eq", "highshelf:8000:1s:-3",
                 "--gain", "-3", "--automation", automation]
        reference = self.path("ref.wav")
        self.tool("process", source, reference, "--type", TYPE_24, *chain)
        out, recording = self.play([source], chain, 2)
        self.assertEqual(self.counts(out)[0], 0, out)
        self.assertSameSamples(self.as_written(self.sounding(recording, len(data))),
                               sf.read(reference, dtype="int32")[0], "play vs process")

    def test_mixer_matches_offline(self):
        source = self.path("in.wav")
        data = tone_file(source, 3, 1.5)
        state = self.path("state.ini")
        with open(state, "w") as f:
            f.write("[SimpleMixState]\nVersion=1.1\n"
                    "[SimpleMixState.InputChannels.Fader]\n000=0.8\n001=1.1\n002=0.6\n"
                    "[SimpleMixState.InputChannels.Pan]\n000=0.2\n001=0.5\n002=0.9\n"
                    "[SimpleMixState.InputChannels.RouteToMix]\n000->00=1\n001->00=1\n002->00=0\n002->01=1\n"
                    "[SimpleMixState.MixChannels.Fader]\n00=0.9\n01=1.0\n"
                    "[SimpleMixState.MixChannels.RouteToOutput]\n00L->02=1\n00R->03=1\n01L->04=1\n01R->04=0\n")
        reference = self.path("ref.wav")
        self.tool("mix", reference, source, "--state", state, "--type", TYPE_24)
        want = sf.read(reference, dtype="int32")[0]
        out, recording = self.play([source], ["--state", state], want.shape[1])
        self.assertEqual(self.counts(out)[0], 0, out)
        self.assertSameSamples(self.as_written(self.sounding(recording, len(data))), want, "play vs mix")


class LiveEdits(PlayCase):
    def test_automation_edit_glides(self):
        source = self.path("dc.wav")
        write(source, np.full((3 * RATE, 1), 0.5), subtype="FLOAT")
        automation = self.path("auto.txt")
        with open(automation, "w") as f:
            f.write("0 1.0\n")

        def edit():
            time.sleep(1.2)
            with open(automation, "w") as f:
                f.write("0 0.25\n")

        out, recording = self.play([source], ["--automation", automation], 1, during=edit)
        x = self.sounding(recording, 3 * RATE)[:, 0].astype(np.float64)
        self.assertEqual(x[0], 0.5)
        self.assertEqual(x[-1], 0.125, "the edit was not heard")
        # The library's glide: 10 ms of equal steps from 0.5 to 0.125. The
        # level is a float sum of 480 increments, so the last step may be
        # off by their rounding (well under 1 %); a click would be the
        # whole 0.375.
        glide = int(RATE * 0.01)
        step = (0.5 - 0.125) / glide
        moving = np.flatnonzero(np.abs(np.diff(x)) > 0)
        self.assertLessEqual(np.max(np.abs(np.diff(x))), step * 1.01, "a step larger than the glide's")
        self.assertEqual(moving[-1] - moving[0] + 1, glide, "the glide's length")

    def test_half_saved_state_keeps_the_last_good_mix(self):
        source = self.path("dc.wav")
        write(source, np.full((3 * RATE, 1), 0.5), subtype="FLOAT")
        state = self.path("state.ini")
        whole = "[SimpleMixState.InputChannels.Fader]\n000=0.25\n"
        with open(state, "w") as f:
            f.write(whole)

        def edit():
            # An editor's save caught half-way, then one that emptied the
            # file and went no further.
            time.sleep(0.8)
            with open(state, "w") as f:
                f.write(whole[:20])
            time.sleep(0.6)
            open(state, "w").close()

        _, recording = self.play([source], ["--state", state], 2, during=edit)
        x = self.sounding(recording, 3 * RATE)
        self.assertGreater(abs(x[0, 0]), 0)
        self.assertTrue(np.all(x == x[0]), "the mix changed")
        self.assertEqual(self.stderr.count("mixer state not reloaded, the last one read stays"), 2, self.stderr)

    def test_a_huge_automation_save_starves_nothing(self):
        source = self.path("dc.wav")
        write(source, np.full((4 * RATE, 1), 0.5), subtype="FLOAT")
        automation = self.path("auto.txt")
        with open(automation, "w") as f:
            f.write("0 1.0\n")
        # 10^6 lines took past the 4 s of the file on a loaded machine; 10^5
        # (five minutes of nodes) still parse for far longer than a period.
        lines = 10 ** 4 if SANITIZED else 10 ** 5

        def edit():
            time.sleep(0.5)
            # One node every 3 ms of a level that ends at 0.25: as long as
            # the parse takes, play must not wait for it.
            with open(automation + ".new", "w") as f:
                f.writelines(f"{i * 0.003 + 10:.3f} 0.25\n" for i in range(lines))
            os.replace(automation + ".new", automation)

        out, recording = self.play([source], ["--automation", automation], 1, during=edit)
        self.assertEqual(self.counts(out)[0], 0, out)
        x = self.sounding(recording, 4 * RATE)[:, 0]
        self.assertEqual(x[-1], 0.125, "the edit was not heard")

    def test_callback_neither_allocates_nor_locks(self):
        source = self.path("in.wav")
        tone_file(source, 4, 3.0)
        automation, state = self.path("auto.txt"), self.path("state.ini")
        with open(automation, "w") as f:
            f.write("0 0.5\n1 1.0\n2 0.7\n")
        with open(state, "w") as f:
            f.write("[SimpleMixState.InputChannels.Fader]\n000=0.8\n")

        def edit():
            time.sleep(1.0)
            with open(automation, "w") as f:
                f.write("0 0.2\n2.5 1.0\n")
            with open(state, "w") as f:
                f.write("[SimpleMixState.InputChannels.Fader]\n000=0.3\n001=0.5\n")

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
    """A 44.1 kHz server: every file is converted to its rate as `process
    --rate 44100` converts it, also from a start, where the resampler
    restarts with its history and lands on the same samples."""

    @classmethod
    def setUpClass(cls):
        cls.server = JackServer(rate=44100)

    def offline(self, source, start=0):
        reference = self.path("ref.wav")
        self.tool("process", source, reference, "--type", TYPE_24, "--rate", "44100")
        return sf.read(reference, dtype="int32", always_2d=True)[0][start:]

    def test_play_matches_offline_conversion(self):
        a, b = self.path("a.wav"), self.path("b.wav")
        tone_file(a, 2, 1.0)
        tone_file(b, 1, 1.5, rate=96000)
        for files, start in (([a], 0), ([a, b], 0.5)):
            parts = [self.offline(f, int(start * 44100)) for f in files]
            frames = max(len(p) for p in parts)
            want = np.hstack([np.pad(p, ((0, frames - len(p)), (0, 0))) for p in parts])
            out, recording = self.play(files, ["--start", str(start)], want.shape[1])
            self.assertEqual(self.counts(out)[0], 0, out)
            # Play converts with the direct engine, files with the two-stage
            # one; the two agree far below a 24-bit step, which rounding can
            # still tip either way.
            self.assertSameSamples(self.as_written(self.sounding(recording, len(want))), want, f"{files} {start}",
                                   steps=1)

    def test_factor_sets_the_played_length_and_rate_is_refused(self):
        source = self.path("in.wav")
        tone_file(source, 1, 1.0)
        proc = self.tool("play", source, "--no-connect", "--factor", "1/2")
        self.assertIn("converting 48000 Hz to 44100 Hz, the length x 0.5 (mastering)", proc.stderr)
        self.assertIn("played 0:00.5 of 0:00.5", proc.stdout)
        self.assertIn("--rate", self.tool("play", source, "--rate", "44100", expect=1).stderr)


class Terminal(PlayCase):
    def test_keys_seek_pause_and_quit(self):
        source = self.path("long.wav")
        tone_file(source, 2, 20.0)
        master, slave = pty.openpty()
        play = subprocess.Popen([TOOL, "play", source, "--no-connect"], stdin=slave, stderr=slave,
                                stdout=subprocess.PIPE, env=self.server.env, text=True)
        os.close(slave)
        screen = bytearray()
        reader = threading.Thread(target=drain, args=(master, screen))
        reader.start()
        try:
            for key, wait in ((b"", 1.0), (b"\x1b[C", 0.3), (b"\x1b[C", 0.3), (b" ", 1.0), (b"q", 0)):
                os.write(master, key)
                time.sleep(wait)
            out, _ = play.communicate(timeout=30)
        finally:
            reader.join(timeout=10)
            os.close(master)
        self.assertEqual(play.returncode, 0)
        text = screen.decode(errors="replace")
        self.assertIn("paused ", text, "the pause shows on the meter screen")
        self.assertIn("q quit", text)
        m = re.search(r"played (\d+):(\d+\.\d)", out)
        self.assertIsNotNone(m, out)
        # Two seeks of 5 s forward from about 1 s in; quit long before the end.
        self.assertGreaterEqual(int(m.group(1)) * 60 + float(m.group(2)), 10.0, out)
        self.assertLess(int(m.group(1)) * 60 + float(m.group(2)), 19.0, out)


class Shuttle(PlayCase):
    def test_backwards_is_process_reverse_of_the_same_chain(self):
        source = self.path("in.wav")
        data = tone_file(source, 2, 1.5)
        automation = self.path("auto.txt")
        with open(automation, "w") as f:
            f.write("0 0.8\n0.4 1.0\n1.1 0.3\n")
        chain = ["--eq", "peak:1000:1q:-6", "--eq", "highshelf:8000:1s:-3", "--gain", "-3",
                 "--automation", automation]
        reference = self.path("ref.wav")
        self.tool("process", source, reference, "--type", TYPE_24, "--reverse", *chain)
        out, recording = self.play([source], ["--speed", "-1", *chain], 2)
        self.assertEqual(self.counts(out)[0], 0, out)
        self.assertIn("played 0:00.0 of 0:01.5", out, "backwards from the end to the start")
        # At 1x the chain's samples go out as they are: bit for bit.
        self.assertSameSamples(self.as_written(self.sounding(recording, len(data))),
                               sf.read(reference, dtype="int32")[0], "play --speed -1 vs process --reverse")

    def test_twice_as_fast_lasts_half_as_long_at_twice_the_pitch(self):
        source = self.path("in.wav")
        tone_file(source, 1, 2.0)
        out, recording = self.play([source], ["--speed", "2"], 1)
        self.assertIn("played 0:02.0 of 0:02.0", out)
        loud = np.flatnonzero(recording[:, 0] != 0)
        heard = recording[loud[0]:loud[-1] + 1, 0]
        # The resampler glides to 2x from its band's middle over its first
        # 1,024 frames and keeps half a filter of the end.
        self.assertAlmostEqual(len(heard), RATE, delta=600)
        middle = heard[len(heard) // 4:3 * len(heard) // 4]
        ups = np.count_nonzero((middle[:-1] < 0) & (middle[1:] >= 0))
        self.assertAlmostEqual(ups * RATE / len(middle), 440.0, delta=3.0)

    def test_bad_speeds_are_told(self):
        source = self.path("in.wav")
        tone_file(source, 1, 0.2)
        for bad in ("0", "nan", "16.5", "-17", "0.01", "inf"):
            err = self.tool("play", source, "--no-connect", "--speed", bad, expect=1).stderr
            self.assertIn("speed", err, bad)
        err = self.tool("play", source, "--speed", "-1", "--start", "0", expect=1).stderr
        self.assertIn("plays nothing", err)

    def test_random_keys_through_a_terminal(self):
        source = self.path("long.wav")
        tone_file(source, 2, 6.0)
        master, slave = pty.openpty()
        play = subprocess.Popen([TOOL, "play", source, "--no-connect", "--loop"], stdin=slave, stderr=slave,
                                stdout=subprocess.PIPE, env=self.server.env, text=True)
        os.close(slave)
        screen = bytearray()
        reader = threading.Thread(target=drain, args=(master, screen))
        reader.start()
        # TONEBITS_SHUTTLE_SECONDS plays longer (a minute, say) outside CI.
        seconds = float(os.environ.get("TONEBITS_SHUTTLE_SECONDS", "3"))
        rng = np.random.default_rng(26)
        keys = [b"j", b"k", b"l", b"l", b",", b".", b" ", b"\x1b[C", b"\x1b[D", b"kkkl", b"kkkj"]
        try:
            # First the keys' meanings, each given time to be drawn.
            for key in (b"l", b"l", b"kkkl", b"j", b"j", b"k"):
                os.write(master, key)
                time.sleep(0.4)
            known = screen.decode(errors="replace")
            os.write(master, b"l")
            end = time.monotonic() + seconds
            while time.monotonic() < end and play.poll() is None:
                os.write(master, keys[rng.integers(len(keys))])
                time.sleep(float(rng.uniform(0.01, 0.2)))
            os.write(master, b"q")
            out, _ = play.communicate(timeout=30)
        finally:
            reader.join(timeout=10)
            os.close(master)
        self.assertEqual(play.returncode, 0, out)
        text = screen.decode(errors="replace")
        self.assertIn("j/k/l shuttle", text)
        # An instrumented build draws too seldom to catch each passing speed.
        for shown in () if SANITIZED else (">>2x", "> 1/4x", "< 1x", "<<2x", "paused"):
            self.assertIn(shown, known, "the speed and direction heard show on the meter screen")
        m = re.search(r"played (\d+):(\d+\.\d) of 0:06.0", out)
        self.assertIsNotNone(m, out)
        self.assertLessEqual(int(m.group(1)) * 60 + float(m.group(2)), 6.0, out)
        # Seeks, turns and the silence past a frame step are no underruns; at
        # 16x the read-ahead is 16 ms, so a busy machine may miss one or two.
        if not SANITIZED:
            self.assertLessEqual(self.counts(out)[0], 2, out)


def drain(fd, into):
    """Reads a terminal's output until it closes."""
    while True:
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            return
        if not chunk:
            return
        into.extend(chunk)


class RealTime(PlayCase):
    """A server with real-time scheduling, as a player runs it: the dummy
    driver without it misses periods whenever the machine is busy, whoever
    its clients are, which says nothing about the callback."""

    @classmethod
    def setUpClass(cls):
        cls.server = JackServer(realtime=True)
        # A fresh server's driver misses a few wake-ups in its first seconds,
        # before any client is busy: let it settle with a short play first.
        with tempfile.TemporaryDirectory() as d:
            warm = os.path.join(d, "warm.wav")
            tone_file(warm, 2, 2.0)
            subprocess.run([TOOL, "play", warm, "--quiet", "--no-connect"], env=cls.server.env,
                           capture_output=True, timeout=60)

    def test_sixteen_channels_without_xruns(self):
        source = self.path("in.wav")
        tone_file(source, 16, 3.0)
        automation = self.path("auto.txt")
        with open(automation, "w") as f:
            f.write("0 0.5\n1.5 1.0\n3 0.5\n")
        # A virtual machine sometimes leaves every thread unscheduled for a
        # period or more; no client can prevent that, and the server then
        # names the waiting client too, while the wall-time load readings
        # swell with the preemption. So a run is judged whole: no underrun,
        # no xrun laid on a client, and a callback that on average takes a
        # small share of its period. One such run must come within five
        # tries; a callback that overran, or one 3 ms slower, fails them all.
        attempts = []
        for _ in range(5):
            logged = len(self.server.output())
            out = self.tool("play", source, "--quiet", "--no-connect", "--automation", automation,
                            "--eq", "peak:1000:1q:-6", "--eq", "lowshelf:100:1s:3",
                            "--eq", "highshelf:8000:1s:-3").stdout
            log = self.server.output()[logged:]
            underruns, xruns = self.counts(out)
            # The dummy driver's timer can wake late too; the server logs
            # that as its own, apart from a client that did not finish.
            driver_late = log.count("JackTimedDriver::Process XRun")
            client_late = re.search(r"XRun.*client|client.*not finished", log) is not None
            attempts.append(out + "server:\n" + log[-1500:])
            if SANITIZED:  # the whole file played is all that instrumented timing can show
                self.assertIn("played 0:03.0 of 0:03.0", out)
                return
            if underruns == 0 and not client_late and xruns <= driver_late and self.mean_load(out) < 25.0:
                return
        self.fail("an xrun, an underrun or a heavy callback in each of five runs:\n" + "\n".join(attempts))

    def mean_load(self, out):
        m = re.search(r"([\d.]+)% of the period on average", out)
        self.assertIsNotNone(m, out)
        return float(m.group(1))


class Failures(PlayCase):
    def test_a_slow_disk_is_heard_as_counted_underruns(self):
        source = self.path("in.wav")
        tone_file(source, 2, 0.5)
        # 21 ms of sound a read: the disk runs at a seventh of the speed of
        # play, slower than even a late synchronous server.
        env = dict(self.server.env, TONEBITS_PLAY_READ_DELAY_MS="150")
        out = self.tool("play", source, "--quiet", "--no-connect", env=env).stdout
        self.assertGreater(self.counts(out)[0], 3, out)
        self.assertIn("played 0:00.5 of 0:00.5", out, "play goes on to the end")

    def test_a_start_past_the_end_and_a_cut_file_are_told(self):
        source = self.path("in.wav")
        tone_file(source, 1, 1.0)
        err = self.tool("play", source, "--no-connect", "--start", "1.0", expect=1).stderr
        self.assertIn("past the end of the files (0:01.0)", err)
        # The advice for a file cut short names an option play's help lists.
        cut = self.path("cut.wav")
        with open(source, "rb") as f:
            data = f.read()
        with open(cut, "wb") as f:
            f.write(data[:len(data) // 2])
        err = self.tool("play", cut, "--no-connect", expect=5).stderr
        advice = re.findall(r"--[a-z-]+", err)
        self.assertTrue(advice, err)
        helped = self.tool("play", "--help").stdout
        for option in advice:
            self.assertIn(option, helped)
        self.tool("play", cut, "--no-connect", "--quiet", "--allow-truncated")

    def test_no_server_says_how_to_start_one(self):
        source = self.path("in.wav")
        tone_file(source, 1, 0.1)
        env = dict(self.server.env, JACK_DEFAULT_SERVER=self.server.name + "-absent")
        err = self.tool("play", source, env=env, expect=6).stderr
        self.assertIn("jackd -d dummy -r 48000 -p 256", err)

    def upset_server(self, upset):
        """Loops play on a server of its own, then upset(server, play) after
        1.5 s; play's exit code and outputs."""
        server = JackServer()
        play = None
        try:
            source = self.path("in.wav")
            tone_file(source, 2, 2.0)
            play = subprocess.Popen([TOOL, "play", source, "--loop", "--quiet", "--no-connect"], env=server.env,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            time.sleep(1.5)
            out, err = upset(server, play)
        finally:
            if play is not None and play.poll() is None:
                play.kill()
            server.stop()
            server.log.close()
        return play.returncode, out, err

    def test_server_that_goes_away_ends_the_run(self):
        def stop(server, play):
            server.stop()
            return play.communicate(timeout=30)

        code, out, err = self.upset_server(stop)
        self.assertEqual(code, 7, f"stdout: {out}\nstderr: {err}")
        self.assertIn("went away", err)

    def test_a_server_that_stops_calling_ends_the_run(self):
        # A frozen server sends no shutdown notice: play must not wait on it for good.
        def freeze(server, play):
            server.proc.send_signal(signal.SIGSTOP)
            try:
                return play.communicate(timeout=30)
            finally:
                server.proc.send_signal(signal.SIGCONT)

        code, out, err = self.upset_server(freeze)
        self.assertEqual(code, 7, f"stdout: {out}\nstderr: {err}")
        self.assertIn("stopped calling", err)


if __name__ == "__main__":
    TOOL, CAPTURE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
