#!/usr/bin/python3
"""End-to-end tests of tonebits import and of reading the audio of video and
music containers, from fixtures made here (signals by soundfile, containers
by the ffmpeg command-line tool): PCM and ALAC come back exactly, lossy
codings lined up with their source to the sample (cross-correlation peak at
lag 0), with their source's length where the container states it. The rules
import applies are pinned one by one in tests/files.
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
import scipy.signal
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
        # Tones with noise: a sharp cross-correlation peak, and each channel its own.
        stereo = np.stack([0.3 * np.sin(2 * np.pi * 440 * t) + 0.05 * rng.standard_normal(FRAMES),
                           0.3 * np.sin(2 * np.pi * 660 * t) + 0.05 * rng.standard_normal(FRAMES)], 1)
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
               "-c:v", "mpeg4", "-c:a:0", "pcm_s24le", "-c:a:1", "pcm_s16le", "-metadata:s:a:1", "title=boom",
               "-metadata:s:a:1", "language=eng", "-timecode", "10:00:00:00", p("camera.mov"))
        ffmpeg("-f", "lavfi", "-i", "color=black:s=32x32:r=30000/1001:d=1", "-i", p("stereo24.wav"),
               "-c:v", "mpeg4", "-c:a", "pcm_s24le", "-timecode", "01:00:00;00", p("df.mov"))
        ffmpeg(*VIDEO, "-i", p("stereo24.wav"), "-c:v", "mpeg4", "-c:a", "aac", "-b:a", "192k", p("aac.mp4"))
        ffmpeg(*VIDEO, "-i", p("stereo24.wav"), "-c:v", "mpeg2video", "-c:a", "ac3", p("ac3.mts"))
        sf.write(p("stereo16.wav"), stereo, RATE, subtype="PCM_16")
        ffmpeg("-i", p("stereo16.wav"), "-c:a", "alac", p("alac.m4a"))
        ffmpeg(*VIDEO, "-i", p("quad16.wav"), "-filter_complex",
               "[1:a]channelsplit=channel_layout=4.0[a][b][c][d]", "-map", "0:v", "-map", "[a]", "-map", "[b]",
               "-map", "[c]", "-map", "[d]", "-c:v", "mpeg2video", "-c:a", "pcm_s16le", "-timecode",
               "01:00:00:00", p("four.mxf"))
        ffmpeg("-i", p("stereo24.wav"), "-c:a", "libmp3lame", "-b:a", "192k", p("song.mp3"))
        ffmpeg("-i", p("stereo24.wav"), "-c:a", "libopus", "-b:a", "128k", "-metadata:s:a:0", "title=boom",
               p("music.mkv"))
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

        # Each output has its overview cache, taken while it was written: a
        # waveform loads it (no note of a rebuild) and draws what the file's
        # samples give, converted ones too.
        caches = os.listdir(os.path.join(self.path("cache"), "tonebits", "overviews"))
        self.assertGreaterEqual(len([c for c in caches if c.endswith(".tbov")]), len(names))
        for name in ["camera.mov", "cd.wav", "four.mxf"]:
            output = rows[name]["outputs"][0]
            cached, built = self.path("cached.json"), self.path("built.json")
            self.assertEqual(run("waveform", output, "--json", cached, "--quiet").stderr, "", name)
            run("waveform", output, "--json", built, "--no-cache", "--quiet")
            with open(cached, "rb") as a, open(built, "rb") as b:
                self.assertEqual(a.read(), b.read(), name)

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

    def convert(self, name, *extra, kind="24 bit"):
        out = self.path(f"out-{name}-{'-'.join(extra)}.wav")
        run("convert", self.path(name), out, "--type", kind, "--quiet", *extra)
        return sf.read(out, dtype="float64", always_2d=True)[0], out

    def test_info_lists_every_stream_with_its_timecode(self):
        info = run("info", self.path("camera.mov")).stdout
        rows = stream_lines(info)
        self.assertEqual({i: r[:4] for i, r in rows.items()},
                         {1: (True, "pcm_s24le", 2, RATE), 2: (False, "pcm_s16le", 1, RATE)}, info)
        self.assertIn("language eng", rows[2][4])
        for row in rows.values():
            self.assertIn("start 0.000000 s, duration 1.000000 s", row[4])
        self.assertHasAll(info, ("timecode:    10:00:00:00 at 25 fps", f"time ref:    {10 * 3600 * RATE} samples"))
        self.assertIn("01:00:00;00 at 29.97 fps drop-frame", run("info", self.path("df.mov")).stdout)
        self.assertIn('title "boom"', run("info", self.path("music.mkv")).stdout)

    def test_pcm_and_lossless_come_back_exactly(self):
        got, _ = self.convert("camera.mov")
        np.testing.assert_array_equal(got, self.stereo24)
        got, _ = self.convert("camera.mov", "--stream", "2", kind="16 bit")
        np.testing.assert_array_equal(got[:, 0], self.quad16[:, 0])
        got, _ = self.convert("four.mxf", "--stream", "3", kind="16 bit")
        np.testing.assert_array_equal(got[:, 0], self.quad16[:, 2])
        got, _ = self.convert("alac.m4a", kind="16 bit")
        np.testing.assert_array_equal(got, sf.read(self.path("stereo16.wav"), dtype="float64")[0])

    def test_lossy_codings_line_up_with_their_source(self):
        for name, exact in [("aac.mp4", True), ("music.mkv", True), ("ac3.mts", False), ("song.mp3", False)]:
            got, _ = self.convert(name)
            for c in range(2):
                self.assertEqual(lag_of(self.stereo24[:, c], got[:, c]), 0, f"{name} channel {c}")
            if exact:
                self.assertEqual(len(got), FRAMES, name)
            else:
                # A transport stream states no length: whole codec frames, less the decoder's delay.
                self.assertGreaterEqual(len(got), FRAMES, name)
                self.assertLess(len(got), FRAMES + 1536, name)

    def test_stream_option_refuses_what_is_not_an_audio_stream(self):
        for n in ["0", "3", "99"]:
            proc = run("info", self.path("camera.mov"), "--stream", n, expect=1)
            self.assertIn(f"stream {n} is not an audio stream (audio streams: 1, 2)", proc.stderr)
        proc = run("convert", self.path("camera.mov"), self.path("x.wav"), "--type", "24 bit", "--stream", "one",
                   expect=1)
        self.assertIn("--stream takes a stream number", proc.stderr)
        self.assertFalse(os.path.exists(self.path("x.wav")))
        proc = run("info", self.path("stereo24.wav"), "--stream", "1", expect=1)
        self.assertIn("stream 1 is not an audio stream (the file has one, stream 0)", proc.stderr)

    def test_timecode_becomes_the_time_reference(self):
        _, out = self.convert("camera.mov")
        self.assertEqual(time_reference(out), 10 * 3600 * RATE)
        self.assertIn(b"<TIMECODE_RATE>25/1</TIMECODE_RATE>", riff_chunks(out)[b"iXML"])
        _, out = self.convert("four.mxf", "--stream", "2", kind="16 bit")
        self.assertEqual(time_reference(out), 3600 * RATE)  # the MXF material's timecode
        _, out = self.convert("df.mov")
        # One hour of drop-frame labels is 107892 frames of 1001/30000 s.
        self.assertEqual(time_reference(out), round(107892 * 1001 * RATE / 30000))
        self.assertIn(b"<TIMECODE_FLAG>DF</TIMECODE_FLAG>", riff_chunks(out)[b"iXML"])
        _, out = self.convert("aac.mp4")
        self.assertNotIn(b"bext", riff_chunks(out))

    def test_damaged_files_are_refused_clearly(self):
        with open(self.path("aac.mp4"), "rb") as f:
            data = f.read()
        # The moov box renamed to a kind no reader knows: the file's index gone.
        at = data.find(b"moov")
        cases = {"cut.mp4": data[: len(data) // 2], "noise.mov": bytes(range(256)) * 64, "empty.mkv": b"",
                 "nomoov.mp4": data[:at] + b"junk" + data[at + 4:]}
        for name, body in cases.items():
            self.write(name, body, "wb")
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
        with open(self.path("ac3.mts"), "rb") as f:
            data = bytearray(f.read())
        # Scribble over the payloads of a run of transport packets mid-file,
        # leaving their 4-byte headers so that the demuxer keeps its place.
        for pos in range(len(data) // 3 // 188 * 188, len(data) // 2 // 188 * 188, 188):
            if data[pos] == 0x47:
                data[pos + 8:pos + 188] = bytes((i * 37) & 0xFF for i in range(180))
        bad, out = self.write("bad.mts", bytes(data), "wb"), self.path("bad.wav")
        proc = run("convert", bad, out, "--type", "24 bit", "--quiet", expect=5)
        self.assertIn("damaged packet", proc.stderr)
        self.assertFalse(os.path.exists(out))
        run("convert", bad, out, "--type", "24 bit", "--quiet", "--allow-truncated")
        got = sf.read(out, dtype="float64")[0]
        # What follows the damage stays in place: the end still lines up.
        tail = slice(FRAMES - RATE // 4, FRAMES - 2048)
        self.assertEqual(lag_of(self.stereo24[tail, 0], got[tail, 0]), 0)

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
