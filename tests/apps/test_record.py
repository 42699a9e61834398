#!/usr/bin/python3
"""End-to-end tests of `tonebits record` against test_play's JACK server, fed
by `tonebits play` of a noise file; takes are read back by libsndfile, sox
and ffmpeg.
"""
import mmap
import os
import random
import re
import resource
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import numpy as np
import soundfile as sf

import tbtool
import test_play  # its JackServer
from tbtool import RATE, run



class Server(test_play.JackServer):
    """test_play's server, with a short client timeout: a server stalls for
    that long on each operation after a client is killed under it. Servers
    are always stopped with SIGTERM: one killed keeps its slot in JACK's
    registry, and enough of those make every later jackd refuse to start."""

    def __init__(self):
        super().__init__(prefix="tonebits-record-test", options=("-t", "100"))

    def stop(self):
        super().stop()
        forget_server(self.proc.pid, self.name)
        self.log.close()


def forget_server(pid, name):
    """Frees a stopped server's slot in JACK's registry of servers (eight
    slots for the machine) where the server left it behind, as it does here
    after clients died under it. JACK reclaims a dead server's slot only for
    a server of the same name, and test servers' names are never reused."""
    try:
        fd = os.open("/dev/shm/jack-shm-registry", os.O_RDWR)
    except OSError:
        return
    try:
        with mmap.mmap(fd, 0) as m:
            magic, _, _, _, header = struct.unpack_from("<5i", m, 0)
            if magic != 0x4A41434B or header > len(m):
                return
            slot = (header - 24) // 8
            for at in range(24, header, slot):
                (owner,) = struct.unpack_from("<i", m, at)
                if owner == pid and name.encode() in m[at + 4:at + slot]:
                    m[at:at + slot] = bytes(slot)
    finally:
        os.close(fd)


def opens_everywhere(test, path, ffmpeg=True):
    """libsndfile, sox and ffmpeg (a third of a second a file: where asked)
    all read the file; its frames by libsndfile."""
    frames = sf.info(path).frames
    sox = subprocess.run(["sox", path, "-n", "stat"], capture_output=True, text=True)
    test.assertEqual(sox.returncode, 0, sox.stderr)
    if ffmpeg:
        ff = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"], capture_output=True, text=True)
        test.assertEqual(ff.returncode, 0, ff.stderr)
    return frames


def data_frames(path, channels, width=3):
    """The whole frames of the data chunk present, whatever its header says."""
    with open(path, "rb") as f:
        head = f.read(65536)
    at = head.find(b"data")
    return 0 if at < 0 else (os.path.getsize(path) - (at + 8)) // (channels * width)


def wait_for_take(path, proc, sound=False):
    """Until the take has begun (holds frames past its header), or with
    sound until it holds a sample that is not silence."""
    for _ in range(3000):
        if proc.poll() is not None:
            return
        if os.path.exists(path) and data_frames(path, 2) > 0:
            with open(path, "rb") as f:
                f.seek(f.read(65536).find(b"data") + 8)
                if not sound or any(f.read()):
                    return
        time.sleep(0.01)


def wait_until_stopped(proc):
    """Until proc has stopped itself (or ended)."""
    while proc.poll() is None:
        with open(f"/proc/{proc.pid}/stat") as f:
            if f.read().rsplit(")", 1)[1].split()[0] == "T":
                return
        time.sleep(0.01)


def record(out, *options, env, stdout=subprocess.PIPE, **popen):
    return subprocess.Popen([tbtool.TOOL, "record", out, "--quiet", *options], env=env, stdout=stdout,
                            stderr=stdout, text=True, **popen)


class RecordTest(tbtool.ScratchTest):
    @classmethod
    def setUpClass(cls):
        cls.server = Server()
        cls.shared = tempfile.TemporaryDirectory()
        cls.env = dict(cls.server.env, XDG_CACHE_HOME=os.path.join(cls.shared.name, "cache"))
        rng = np.random.default_rng(5)
        cls.noise = rng.integers(-2**23, 2**23, size=(RATE // 2, 2)).astype(np.int32) * 256
        cls.noise[0] = [256, -256]  # the first frame marks where it starts
        cls.noisePath = os.path.join(cls.shared.name, "noise.wav")
        sf.write(cls.noisePath, cls.noise, RATE, subtype="PCM_24")

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.shared.cleanup()

    def start(self, out, *options, take=None, **popen):
        proc = record(out, "--channels", "2", *options, env=self.env, **popen)
        wait_for_take(take or out, proc)
        return proc

    def record(self, out, *options, expect=0):
        return run("record", out, "--quiet", *options, env=self.env, timeout=60, expect=expect)

    def test_take_holds_the_source_bit_for_bit(self):
        out = self.path("exact.wav")
        # The take outlasts the half second of noise by far: under a
        # sanitizer on a loaded machine, play has started 0.7 s late.
        proc = self.start(out, "--no-connect", "--duration", "3", "--rt-check",
                          "--timecode", "01:00:00:00", "--frame-rate", "25")
        run("play", self.noisePath, "--quiet", "--connect", "tonebits-record:in_1", "--connect",
            "tonebits-record:in_2", env=self.env)
        stdout, stderr = proc.communicate(timeout=30)
        self.assertEqual(proc.returncode, 0, stderr)
        self.assertIn("rt-check: 0 allocations, 0 locks, 0 periods", stdout)
        take, rate = sf.read(out, dtype="int32")
        self.assertEqual((rate, len(take)), (RATE, 3 * RATE))
        start = int(np.nonzero(take[:, 0])[0][0])
        end = start + len(self.noise)
        self.assertLessEqual(end, len(take), "the noise began too late to fit in the take")
        np.testing.assert_array_equal(take[start:end], self.noise)
        self.assertFalse(take[end:].any())
        self.assertEqual(opens_everywhere(self, out), 3 * RATE)
        info = run("info", out).stdout
        self.assertIn(f"time ref:    {3600 * RATE} samples", info)
        self.assertIn("tonebits record", info)
        # The overview is cached for the take as it stands.
        self.assertTrue(os.listdir(os.path.join(self.env["XDG_CACHE_HOME"], "tonebits", "overviews")))

    def test_killed_takes_open_losing_at_most_half_a_second(self):
        # Ten takes on a server of their own, started at random moments and
        # killed one by one at others, in a random order, so that each dies
        # at another point of its life (between a write and the header's
        # update too), short takes all.
        rng = random.Random(3)
        server = Server()
        try:
            outs = [self.path(f"killed{i}.wav") for i in range(10)]
            procs = []
            for out in outs:
                procs.append(record(out, "--channels", "2", "--duration", "60", env=dict(self.env, **server.env),
                                    stdout=subprocess.DEVNULL))
                wait_for_take(out, procs[-1])
                time.sleep(rng.uniform(0.0, 0.12))
            for proc in rng.sample(procs, len(procs)):
                time.sleep(rng.uniform(0.0, 0.08))
                proc.kill()
            for proc in procs:
                proc.wait()
        finally:
            server.stop()
        for i, out in enumerate(outs):
            present = data_frames(out, 2)
            stated = opens_everywhere(self, out, ffmpeg=i % 3 == 0)
            self.assertLessEqual(stated, present)
            self.assertGreater(stated, present - RATE // 2, f"take {i}")
            run("repair", out)
            self.assertEqual(sf.info(out).frames, present)

    def test_overruns_leave_marked_gaps_and_exit_8(self):
        # The writer stalls for a second at its first block (a hook for
        # tests) with a ring of a quarter second: the periods it has no room
        # for are overruns, written as silence, listed and told.
        out = self.path("damaged.wav")
        proc = run("record", out, "--channels", "2", "--quiet", "--duration", "1.5", expect=8, timeout=60,
                   env=dict(self.env, TONEBITS_RECORD_WRITER_STALL_MS="1000"))
        m = re.search(r"(\d+) overruns \((\d+) frames of silence\)", proc.stdout)
        self.assertTrue(m and int(m.group(1)) > 0, proc.stdout)
        gap = int(m.group(2))
        self.assertGreater(gap, RATE // 2)
        self.assertIn("damaged: ", proc.stderr)
        self.assertEqual(opens_everywhere(self, out), int(1.5 * RATE))  # the take keeps its timing
        with open(out, "rb") as f:
            self.assertIn(f"FRAMES={gap}\n".encode(), f.read(1 << 16))  # listed in the take's iXML

    def test_a_full_disk_stops_the_take_keeping_whole_frames(self):
        def small_disk():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (100000, 100000))

        # A file-size limit, and where mounting is allowed a disk that is
        # really full (no space, where the limit is a refusal of its own).
        disk = self.path("small")
        os.makedirs(disk)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=300k", "tmpfs", disk],
                                 capture_output=True).returncode == 0
        try:
            for out, preexec, said, least in ((self.path("full.wav"), small_disk, "keeping what was written", 0),
                                              (os.path.join(disk, "take.wav"), None, "No space left", RATE // 2)
                                              )[:2 if mounted else 1]:
                proc = record(out, "--channels", "2", "--duration", "60", env=self.env, preexec_fn=preexec)
                stdout, stderr = proc.communicate(timeout=60)
                self.assertEqual(proc.returncode, 2, stderr)
                self.assertIn(said, stderr)
                frames = opens_everywhere(self, out, ffmpeg=preexec is not None)
                self.assertGreater(frames, least)
                self.assertEqual(frames, data_frames(out, 2))
                self.assertIn(f"({frames} frames", stdout)
        finally:
            if mounted:
                subprocess.run(["umount", disk])

    def test_other_containers_are_converted_when_the_take_stops(self):
        out = self.path("take.flac")
        proc = self.start(out, "--format", "flac", "--duration", "0.5", "--type", "16 bit", take=out + ".take.wav")
        stdout, stderr = proc.communicate(timeout=30)
        self.assertEqual(proc.returncode, 0, stderr)
        info = sf.info(out)
        self.assertEqual((info.format, info.subtype, info.frames), ("FLAC", "PCM_16", RATE // 2))
        self.assertFalse(os.path.exists(out + ".take.wav"))

    def test_overdub_plays_through_the_chain_options_of_play(self):
        # The take records what it plays, looped back to its own inputs, so
        # that it holds the played chain's output: equal to the offline
        # chain, `process` into floats and then `mix`, sample for sample.
        source, floats, reference = (self.path(n) for n in ("src.wav", "chain.wav", "ref.wav"))
        t = np.arange(RATE) / RATE
        data = np.zeros((RATE + RATE // 4, 2))
        data[RATE // 4:, 0] = 0.5 * np.sin(2 * np.pi * 440 * t)
        data[RATE // 4:, 1] = 0.3 * np.sin(2 * np.pi * 1000 * t + 1)
        sf.write(source, data, RATE, subtype="PCM_24")
        automation = self.text("auto.txt", "0 0.8\n0.5 1.0\n0.9 -3dB\n")
        state = self.text("state.ini", "[SimpleMixState]\nVersion=1.1\n"
                          "[SimpleMixState.InputChannels.Fader]\n000=0.8\n001=1.1\n"
                          "[SimpleMixState.InputChannels.Pan]\n000=0.2\n001=0.7\n"
                          "[SimpleMixState.InputChannels.RouteToMix]\n000->00=1\n001->00=1\n"
                          "[SimpleMixState.MixChannels.Fader]\n00=0.9\n"
                          "[SimpleMixState.MixChannels.RouteToOutput]\n00L->00=1\n00R->01=1\n")
        chain = ["--gain", "-3", "--eq", "peak:1000:1q:-6", "--automation", automation]
        run("process", source, floats, "--type", "32 bit float", *chain)
        run("mix", reference, floats, "--state", state, "--type", "24 bit")
        out = self.path("overdub.wav")
        self.record(out, "--channels", "2", "--duration", "1.6", "--play", source, *chain, "--state", state,
                    "--connect", "tonebits-record:out_1", "--connect", "tonebits-record:out_2")
        take, want = sf.read(out, dtype="int32")[0], sf.read(reference, dtype="int32")[0]
        start = int(np.flatnonzero(take.any(axis=1))[0])
        sounding = want[RATE // 4:]
        self.assertGreaterEqual(len(take) - start, len(sounding))
        np.testing.assert_array_equal(take[start:start + len(sounding)], sounding)

    def test_overdub_is_aligned_through_a_client_that_delays_it(self):
        # A click played out comes back through a client that delays it by D
        # frames and reports D: in the take it lands where it is in the file,
        # for two values of D, so that no constant offset passes. The loop is
        # a cycle in the server's graph, which the server closes a period late.
        click = self.path("click.wav")
        at = 9000
        data = np.zeros(RATE // 2)
        data[at] = 0.5
        sf.write(click, data, RATE, subtype="PCM_24")
        for delay in (100, 1500):
            name = f"delay{delay}"
            client = subprocess.Popen([test_play.CAPTURE, "--delay", name, "1", str(delay)], env=self.env,
                                      stdout=subprocess.PIPE, text=True)
            try:
                self.assertTrue(client.stdout.readline().startswith("ready"))
                out = self.path(f"aligned{delay}.wav")
                proc = self.record(out, "--channels", "1", "--duration", "0.6", "--play", click,
                                   "--connect", f"{name}:out_1", "--play-connect", f"{name}:in_1")
            finally:
                client.terminate()
                client.wait()
                client.stdout.close()
            take = sf.read(out, dtype="int32")[0]
            self.assertEqual(list(np.flatnonzero(take)), [at], f"D = {delay}: {proc.stderr}")

    def test_overdub_hears_a_saved_automation_edit(self):
        source, automation = self.path("dc.wav"), self.text("dc-auto.txt", "0 1.0\n")
        sf.write(source, np.full((2 * RATE, 1), 0.5), RATE, subtype="FLOAT")
        out = self.path("edited.wav")
        proc = record(out, "--channels", "1", "--duration", "1.5", "--play", source, "--automation", automation,
                      "--connect", "tonebits-record:out_1", env=self.env)
        wait_for_take(out, proc)
        time.sleep(0.2)
        with open(automation, "w") as f:  # saved in place
            f.write("0 0.5\n")
        stdout, stderr = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 0, stderr)
        take = sf.read(out, dtype="int32", always_2d=True)[0][:, 0] // 256
        sounding = take[np.flatnonzero(take)]
        self.assertEqual(sounding[0], 2 ** 22, "before the edit: the level saved first")
        self.assertEqual(sounding[-1], 2 ** 21, "the edit was not heard")

    def test_refusals(self):
        out = self.path("exists.wav")
        open(out, "wb").close()
        self.record(out, "--duration", "1", expect=1)
        self.assertEqual(os.path.getsize(out), 0)
        for bad in (["--type", "32 bit float"], ["--format", "mp3"], ["--timecode", "25:00:00:00", "--frame-rate", "25"],
                    ["--timecode", "01:00:00:00"], ["--gain", "3"], ["--state", self.noisePath],
                    ["--automation", self.noisePath]):
            self.record(self.path("x.wav"), *bad, expect=1)


class ServerGoneTest(tbtool.ScratchTest):
    def setUp(self):
        super().setUp()
        self.server = Server()
        self.addCleanup(self.server.stop)
        self.procs = []
        self.addCleanup(self.end_all)

    def end_all(self):
        self.server.proc.send_signal(signal.SIGCONT)
        for proc in self.procs:
            if proc.poll() is None:
                proc.kill()
                proc.wait()

    def start(self, args, stop_at=None, stdout=subprocess.PIPE):
        env = dict(self.server.env, XDG_CACHE_HOME=self.path("cache"))
        env.update({"TONEBITS_TEST_STOP_AT": stop_at} if stop_at else {})
        self.procs.append(subprocess.Popen([tbtool.TOOL, *args, "--quiet"], env=env, stdout=stdout, stderr=stdout,
                                           text=True))
        return self.procs[-1]

    def frozen(self, proc, *others):
        """proc's outputs once the server, frozen now, leaves it and others to end."""
        self.server.proc.send_signal(signal.SIGSTOP)
        try:
            outputs = proc.communicate(timeout=30)
            for other in others:
                other.wait(timeout=30)
            return outputs
        finally:
            self.server.proc.send_signal(signal.SIGCONT)

    def test_server_stopped_mid_take_finishes_the_take(self):
        out = self.path("gone.wav")
        proc = self.start(["record", out, "--channels", "2", "--duration", "60"])
        wait_for_take(out, proc)
        time.sleep(0.3)
        self.server.stop()
        stdout, stderr = proc.communicate(timeout=30)
        self.assertEqual(proc.returncode, 7, stderr)
        frames = opens_everywhere(self, out)
        self.assertGreater(frames, 0)
        self.assertEqual(frames, data_frames(out, 2))

    def test_a_server_that_stops_calling_finishes_the_take(self):
        # A frozen server sends no shutdown notice. It freezes while play
        # feeds noise into the take: the take must be finished all the same,
        # holding the noise as captured up to the freeze, its header stating
        # every frame present.
        out, source = self.path("frozen.wav"), self.path("noise.wav")
        noise = np.random.default_rng(9).integers(-2**23, 2**23, size=(4 * RATE, 2)).astype(np.int32) * 256
        noise[0] = [256, -256]
        sf.write(source, noise, RATE, subtype="PCM_24")
        proc = self.start(["record", out, "--channels", "2", "--no-connect"])
        wait_for_take(out, proc)
        play = self.start(["play", source, "--connect", "tonebits-record:in_1", "--connect", "tonebits-record:in_2"],
                          stdout=subprocess.DEVNULL)
        wait_for_take(out, proc, sound=True)
        time.sleep(0.3)
        stdout, stderr = self.frozen(proc, play)
        self.server.stop()
        self.assertEqual(proc.returncode, 7, stderr)
        self.assertIn("stopped calling", stderr)
        frames = opens_everywhere(self, out, ffmpeg=False)
        self.assertEqual(frames, data_frames(out, 2))
        self.assertIn(f"({frames} frames", stdout)
        take = sf.read(out, dtype="int32")[0]
        start = int(np.nonzero(take[:, 0])[0][0])
        held = len(take) - start
        self.assertTrue(0 < held < len(noise), held)
        np.testing.assert_array_equal(take[start:], noise[:held])

    def test_a_server_gone_or_frozen_as_the_client_starts_or_leaves_ends_the_run(self):
        # Each command stops itself just before it activates its client, or
        # just before it leaves the server at the end of the run (hooks for
        # tests). The server stopped under it is gone, not a failure;
        # frozen, the call it makes never returns, and no period comes to be
        # watched. A take whose server froze as it ended is finished all the
        # same.
        source, never, ended = self.path("tone.wav"), self.path("never.wav"), self.path("ended.wav")
        sf.write(source, np.full((RATE // 2, 1), 0.25), RATE, subtype="PCM_24")
        take = ["--channels", "1", "--duration", "0.5"]
        for command, at, frozen, said in (
                (["play", source], "activate", False, "went away"),
                (["record", self.path("take.wav"), *take], "activate", False, "went away"),
                (["record", never, *take], "activate", True, "did not answer"),
                (["play", source], "close", True, "did not let the client go"),
                (["record", ended, *take], "close", True, "did not let the client go")):
            if self.server.proc.poll() is not None:
                self.server = Server()
                self.addCleanup(self.server.stop)
            proc = self.start(command, stop_at=at)
            wait_until_stopped(proc)
            if frozen:
                self.server.proc.send_signal(signal.SIGSTOP)
            else:
                self.server.stop()
            proc.send_signal(signal.SIGCONT)
            stdout, stderr = self.frozen(proc) if frozen else proc.communicate(timeout=30)
            self.assertEqual(proc.returncode, 7, f"{command[0]} at {at}: {stderr}")
            self.assertIn(said, stderr)
        self.assertEqual(sf.info(never).frames, 0)
        self.assertEqual(opens_everywhere(self, ended, ffmpeg=False), RATE // 2)

if __name__ == "__main__":
    tbtool.take_tool()
    test_play.CAPTURE = sys.argv.pop(1)
    unittest.main()
