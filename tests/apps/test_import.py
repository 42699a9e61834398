#!/usr/bin/python3
"""End-to-end tests of tonebits import, from fixtures made here (signals by
soundfile, containers by the ffmpeg command-line tool); the rules it applies
are pinned one by one in tests/files.
"""
import json
import math
import os
import pty
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import numpy as np
import soundfile as sf

import tbtool
from tbtool import RATE, ffmpeg, riff_chunk, riff_chunks, run, time_reference

FRAMES = RATE
VIDEO = ["-f", "lavfi", "-i", "color=black:s=32x32:r=25:d=1"]


def with_chunks(path, *chunks):
    """Adds chunks before a WAVE file's data chunk."""
    with open(path, "rb") as f:
        data = f.read()
    at = data.find(b"data")
    data = data[:at] + b"".join(chunks) + data[at:]
    with open(path, "wb") as f:
        f.write(data[:4] + struct.pack("<I", len(data) - 8) + data[8:])


def loudness(path):
    return json.loads(run("loudness", "--json", path).stdout)[0]["integrated_lufs"]


def bext(originator, time_reference):
    return (b"field take".ljust(256, b"\0") + originator.ljust(32, b"\0") + b"".ljust(32, b"\0") +
            b"2026-01-02" + b"03:04:05" + struct.pack("<QH", time_reference, 1) + bytes(254))


class Import(tbtool.Checks):
    @classmethod
    def setUpClass(cls):
        for tool in ["ffmpeg", "parallel"]:
            if shutil.which(tool) is None:
                raise AssertionError(f"these tests need {tool}: apt-get install ffmpeg parallel")
        cls.dir = tempfile.mkdtemp(prefix="tonebits-import-")
        os.environ["XDG_CACHE_HOME"] = cls.path("cache")
        rng = np.random.default_rng(11)
        t = np.arange(FRAMES) / RATE
        stereo = np.stack([0.3 * np.sin(2 * np.pi * 440 * t), 0.2 * rng.standard_normal(FRAMES)], 1)
        p = cls.path
        sf.write(p("stereo24.wav"), stereo, RATE, subtype="PCM_24")
        sf.write(p("quad16.wav"), 0.1 * rng.standard_normal((FRAMES, 4)), RATE, subtype="PCM_16")
        sf.write(p("cd.wav"), stereo[:44100], 44100, subtype="PCM_16")
        sf.write(p("recorder.wav"), stereo, RATE, subtype="PCM_24")
        with_chunks(p("recorder.wav"), riff_chunk(b"bext", bext(b"field recorder", 3600 * RATE)))
        cls.stereo24 = sf.read(p("stereo24.wav"), dtype="float64")[0]
        cls.quad16 = sf.read(p("quad16.wav"), dtype="float64")[0]
        # A camera file: stereo 24-bit and a titled mono stream, timecode 10:00:00:00.
        ffmpeg(*VIDEO, "-i", p("stereo24.wav"), "-i", p("quad16.wav"), "-map", "0:v", "-map", "1:a", "-map",
               "2:a", "-filter_complex", "[2:a]pan=mono|c0=c0[m]", "-map", "-2:a", "-map", "[m]",
               "-c:v", "mpeg4", "-c:a:0", "pcm_s24le", "-c:a:1", "pcm_s16le", "-timecode", "10:00:00:00",
               p("camera.mov"))
        ffmpeg(*VIDEO, "-i", p("quad16.wav"), "-filter_complex",
               "[1:a]channelsplit=channel_layout=4.0[a][b][c][d]", "-map", "0:v", "-map", "[a]", "-map", "[b]",
               "-map", "[c]", "-map", "[d]", "-c:v", "mpeg2video", "-c:a", "pcm_s16le", "-timecode",
               "01:00:00:00", p("four.mxf"))
        ffmpeg("-i", p("stereo24.wav"), "-c:a", "libmp3lame", "-b:a", "128k", p("song.mp3"))
        ffmpeg("-i", p("stereo24.wav"), "-c:a", "libopus", p("music.mkv"))
        ffmpeg(*VIDEO, "-c:v", "mpeg4", p("silent.mov"))
        cls.prefs_off = cls.write("off.ini", "[AudioNormalisation]\nAudioNormalisationApplicationMethod=1\n")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    @classmethod
    def path(cls, name):
        return os.path.join(cls.dir, name)

    @classmethod
    def write(cls, name, content, mode="w"):
        with open(cls.path(name), mode) as f:
            f.write(content)
        return cls.path(name)

    def into(self, name):
        d = self.path(name)
        os.makedirs(d, exist_ok=True)
        return d

    def manifest(self, *args, expect=0):
        proc = run("import", *args, "--json", expect=expect)
        return {os.path.basename(r["source"]): r for r in map(json.loads, proc.stdout.splitlines())}, proc

    def test_kinds_outputs_and_stamps(self):
        out = self.into("kinds")
        names = ["camera.mov", "four.mxf", "recorder.wav", "cd.wav", "stereo24.wav", "quad16.wav", "song.mp3",
                 "music.mkv"]
        rows, _ = self.manifest(*[self.path(n) for n in names], "--into", out, "--prefs", self.prefs_off,
                                "--jobs", "4")
        kinds = {n: (r["kind"], r["kind_name"], r["status"]) for n, r in rows.items()}
        self.assertEqual(kinds, {
            "camera.mov": (3, "RecordingsWithVideo", "imported"),
            "four.mxf": (3, "RecordingsWithVideo", "imported"),
            "recorder.wav": (4, "AudioOnlyRecordings", "imported"),
            "cd.wav": (6, "CDImports", "imported"),
            "stereo24.wav": (1, "StereoWavImports", "imported"),
            "quad16.wav": (2, "MultiTrackWavImports", "imported"),
            "song.mp3": (5, "MP3Imports", "imported"),
            "music.mkv": (7, "OtherStereoAudioImports", "imported")})
        self.assertEqual(rows["camera.mov"]["streams"], [1, 2])
        self.assertEqual(rows["four.mxf"]["streams"], [1, 2, 3, 4])
        for r in rows.values():
            self.assertEqual(r["grouping"], "Always")
            self.assertIsNone(r["gain_db"])
            self.assertEqual(len(r["outputs"]), 1)

        # The camera file: both streams in one 3-channel file, the PCM exactly.
        camera = rows["camera.mov"]["outputs"][0]
        got, rate = sf.read(camera, dtype="float64")
        info = sf.info(camera)
        self.assertEqual((rate, info.subtype, got.shape), (RATE, "PCM_24", (FRAMES, 3)))
        np.testing.assert_array_equal(got[:, :2], self.stereo24)
        np.testing.assert_array_equal(got[:, 2], self.quad16[:, 0])
        self.assertEqual(time_reference(camera), 10 * 3600 * RATE)
        chunks = riff_chunks(camera)
        self.assertHasAll(chunks[b"iXML"], (b"<TIMECODE_RATE>25/1</TIMECODE_RATE>", b"<TRACK_COUNT>3</TRACK_COUNT>"))
        self.assertIn(b"camera.mov", chunks[b"bext"][:256])
        self.assertEqual(chunks[b"bext"][256:271], b"tonebits import")

        # The recorder's own time reference carried (its fields: tests/files); the CD import resampled.
        self.assertEqual(time_reference(rows["recorder.wav"]["outputs"][0]), 3600 * RATE)
        cd = sf.info(rows["cd.wav"]["outputs"][0])
        self.assertEqual((cd.samplerate, cd.frames), (RATE, FRAMES))
        got = sf.read(rows["quad16.wav"]["outputs"][0], dtype="float64")[0]
        np.testing.assert_array_equal(got, self.quad16)
        self.assertEqual(sf.info(rows["music.mkv"]["outputs"][0]).frames, FRAMES)

        # Each output has its overview cache.
        caches = os.listdir(os.path.join(self.path("cache"), "tonebits", "overviews"))
        self.assertGreaterEqual(len([c for c in caches if c.endswith(".tbov")]), len(names))

    def test_grouping_that_splits(self):
        # Each condition is pinned in tests/files; "always" is the kinds' run.
        prefs = self.write("group.ini", "[AudioNormalisation]\nAudioNormalisationApplicationMethod=1\n"
                           "[AudioTrackGrouping]\nTrackGroupingEnabled=1\n"
                           "TrackGroupingConditionFor_RecordingsWithVideo=1\n")
        out, files = self.into("group"), ["four_A1-2.wav", "four_A3-4.wav"]
        rows, _ = self.manifest(self.path("four.mxf"), "--into", out, "--prefs", prefs)
        self.assertEqual(sorted(os.path.basename(o) for o in rows["four.mxf"]["outputs"]), files)
        self.assertEqual(sorted(f for f in os.listdir(out) if f.endswith(".wav")), files)
        # Every track once, in order.
        tracks = np.concatenate([sf.read(os.path.join(out, f), dtype="float64")[0] for f in files], axis=1)
        np.testing.assert_array_equal(tracks, self.quad16)

    def test_normalisation_methods(self):
        out = self.into("loud")
        per_kind = self.write("perkind.ini", "[AudioNormalisation]\nAudioNormalisationApplicationMethod=3\n"
                                             "AudioNormalisationLevelFor_StereoWavImports=-26\n"
                                             "AudioNormalisationLevelFor_MultiTrackWavImports=999\n")
        rows, _ = self.manifest(self.path("stereo24.wav"), self.path("quad16.wav"), "--into", out,
                                "--prefs", per_kind)
        self.assertAlmostEqual(loudness(rows["stereo24.wav"]["outputs"][0]), -26.0, delta=0.05)
        self.assertAlmostEqual(rows["stereo24.wav"]["gain_db"], -26.0 - loudness(self.path("stereo24.wav")), delta=0.01)
        self.assertIsNone(rows["quad16.wav"]["gain_db"], "999 leaves the kind as it is")
        again, _ = self.manifest(self.path("stereo24.wav"), "--into", out, "--prefs", per_kind)
        self.assertEqual(again["stereo24.wav"]["status"], "up to date")
        self.assertEqual(again["stereo24.wav"]["gains_db"], rows["stereo24.wav"]["gains_db"],
                         "an output up to date shows the gain it was given")

    def test_second_run_skips_what_is_up_to_date(self):
        out = self.into("again")
        shutil.copy(self.path("stereo24.wav"), self.path("again.wav"))
        args = [self.path("again.wav"), self.path("camera.mov"), "--into", out, "--prefs", self.prefs_off]
        self.manifest(*args)
        stamps = {f: os.stat(os.path.join(out, f)).st_mtime_ns for f in os.listdir(out)}
        rows, _ = self.manifest(*args)
        self.assertEqual({r["status"] for r in rows.values()}, {"up to date"})
        self.assertEqual({f: os.stat(os.path.join(out, f)).st_mtime_ns for f in os.listdir(out)}, stamps)
        # A source changed, or an output gone: imported again.
        os.utime(self.path("again.wav"))
        os.remove(os.path.join(out, "camera.wav"))
        rows, _ = self.manifest(*args)
        self.assertEqual({n: r["status"] for n, r in rows.items()},
                         {"again.wav": "imported", "camera.mov": "imported"})

    def on_terminal(self, *args):
        """import's standard output and error, both on one terminal, the bar shown at once."""
        master, slave = pty.openpty()
        proc = subprocess.Popen([tbtool.TOOL, "import", *args], stdout=slave, stderr=slave,
                                env={**os.environ, "TONEBITS_PROGRESS_AFTER_MS": "0"})
        os.close(slave)
        out = bytearray()
        tbtool.drain(master, out)
        os.close(master)
        self.assertEqual(proc.wait(), 0, out)
        return out.decode()

    def test_progress_bar_counts_frames_and_keeps_clear_of_the_manifest(self):
        sources = [self.path(n) for n in ("stereo24.wav", "camera.mov", "quad16.wav")]
        out = self.on_terminal(*sources, "--into", self.into("bar"), "--jobs", "2")
        percents = [int(p) for p in re.findall(r"import \[[= ]{30}\] +(\d+)%", out)]
        self.assertEqual(percents[-1], 100, out)
        self.assertEqual(percents, sorted(percents), out)
        # Each manifest line starts a line of its own: the bar is wiped before it.
        for name in ("stereo24.wav", "camera.mov", "quad16.wav"):
            line = next(l for l in out.split("\n") if name + ": imported" in l)
            self.assertRegex(line, r"^(.*\r\x1b\[K)?/", repr(line))
        # One file of 1 s read twice (measured, then written) moves the bar
        # between its ends; with --quiet, or off a terminal, no bar at all.
        out = self.on_terminal(sources[0], "--into", self.into("bar-one"))
        self.assertGreaterEqual(len({int(p) for p in re.findall(r"(\d+)%", out)} - {0, 100}), 3, out)
        self.assertNotIn("import [", self.on_terminal(sources[0], "--into", self.into("bar-quiet"), "--quiet"))
        proc = run("import", sources[0], "--into", self.into("bar-off"),
                   env={**os.environ, "TONEBITS_PROGRESS_AFTER_MS": "0"})
        self.assertNotIn("import [", proc.stderr)

    def test_pull_follows_the_configuration(self):
        out = self.into("pull")
        speed = self.write("speed.ini", "[AudioNormalisation]\nAudioNormalisationApplicationMethod=1\n"
                                        "[Configuration]\nvideo_in_film_pulldown=0\n")
        # With film pulldown off, a speed change from 24 to 30 frames with
        # the 1.001 of NTSC (the resampler's length: every output before the
        # input's end).
        for prefs, pull, frames in ((self.prefs_off, "down", FRAMES * 1001 // 1000),
                                    (self.prefs_off, "up", math.ceil(FRAMES * 1000 / 1001)),
                                    (speed, "down", math.ceil(FRAMES * 24 * 1001 / 30 / 1000))):
            rows, _ = self.manifest(self.path("stereo24.wav"), "--into", out, "--prefs", prefs, "--pull", pull)
            self.assertEqual(rows["stereo24.wav"]["status"], "imported", pull)
            self.assertEqual(sf.info(rows["stereo24.wav"]["outputs"][0]).frames, frames, pull)

    def test_bad_input_among_good(self):
        out = self.into("bad")
        self.write("garbage.mov", bytes(range(256)) * 16, "wb")
        rows, proc = self.manifest(self.path("silent.mov"), self.path("stereo24.wav"), self.path("garbage.mov"),
                                   self.path("absent.wav"), "--into", out, "--prefs", self.prefs_off, expect=3)
        self.assertEqual({n: r["status"] for n, r in rows.items()},
                         {"silent.mov": "failed", "stereo24.wav": "imported", "garbage.mov": "failed",
                          "absent.wav": "failed"})
        self.assertIn("no audio stream", rows["silent.mov"]["error"])
        self.assertIn("No such file", rows["absent.wav"]["error"])
        self.assertEqual(sorted(os.listdir(out)), ["stereo24.wav"], "no temporaries, nothing half-written")
        rows, _ = self.manifest(self.path("stereo24.wav"), "--into", out, "--prefs", self.prefs_off)
        self.assertEqual(rows["stereo24.wav"]["status"], "up to date")
        # Bad preferences (each kind pinned in tests/files) are refused before any work.
        proc = run("import", self.path("stereo24.wav"), "--into", self.into("badprefs"), "--prefs",
                   self.write("bad.ini", "[AudioNormalisation]\nLevel=-3\n"), expect=1)
        self.assertIn("unknown preference 'Level'", proc.stderr)
        self.assertEqual(os.listdir(self.path("badprefs")), [])
        self.assertIn("unknown kind of import 'Tapes'",
                      run("import", self.path("stereo24.wav"), "--into", out, "--type", "Tapes", expect=1).stderr)
        self.assertIn("not a folder", run("import", self.path("stereo24.wav"), "--into", self.path("nowhere"),
                                          expect=2).stderr)
        # Two sources of one name would write one output: the second is refused.
        os.makedirs(self.path("other"), exist_ok=True)
        shutil.copy(self.path("stereo24.wav"), self.path("other/stereo24.wav"))
        proc = run("import", self.path("stereo24.wav"), self.path("other/stereo24.wav"), "--into",
                   self.into("twice"), "--json", expect=1)
        rows = [json.loads(line) for line in proc.stdout.splitlines()]
        self.assertEqual([r["status"] for r in rows], ["imported", "failed"])
        self.assertIn("is another file's of this run", rows[1]["error"])

    def test_a_file_of_a_hundred_streams_is_refused_at_once(self):
        many = self.path("many.mkv")
        ffmpeg("-f", "lavfi", "-i", "sine=r=8000:d=0.05", *(["-map", "0:a"] * 100), "-c:a", "pcm_s16le", many)
        out = self.into("many")
        rows, _ = self.manifest(many, "--into", out, expect=4)
        self.assertEqual(rows["many.mkv"]["status"], "failed")
        self.assertIn("100 audio streams; import reads at most 64", rows["many.mkv"]["error"])
        self.assertEqual(os.listdir(out), [])
        # One opening of the file, not a hundred: the peak memory of the
        # import alone, measured in a process of its own.
        probe = ("import resource, subprocess, sys; subprocess.run(sys.argv[1:], capture_output=True); "
                 "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
        peak_kib = int(subprocess.run([sys.executable, "-c", probe, tbtool.TOOL, "import", many, "--into", out],
                                      capture_output=True, text=True, check=True).stdout)
        self.assertLess(peak_kib, 400 * 1024)

    def test_fifty_files_through_gnu_parallel(self):
        out = self.into("parallel")
        sources = []
        rng = np.random.default_rng(5)
        for i in range(50):
            name = self.path(f"p{i:02d}.wav")
            sf.write(name, 0.1 * rng.standard_normal((480, 2)), RATE, subtype="PCM_16")
            sources.append(name)
        command = ["parallel", "--will-cite", "-j", "4", tbtool.TOOL, "import", "{}", "--into", out, "--json",
                   "--prefs", self.prefs_off, ":::", *sources]
        proc = subprocess.run(command, capture_output=True, text=True)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        rows = [json.loads(line) for line in proc.stdout.splitlines()]
        self.assertEqual(len(rows), 50)
        self.assertEqual({r["status"] for r in rows}, {"imported"})
        self.assertEqual(sorted(os.listdir(out)), [f"p{i:02d}.wav" for i in range(50)])


if __name__ == "__main__":
    tbtool.take_tool()
    unittest.main()
