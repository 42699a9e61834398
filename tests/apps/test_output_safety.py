#!/usr/bin/python3
"""No command writes over a file it reads (its audio, an automation file, a
mixer state, preferences) or writes one file twice, under any name: the
same words, another spelling, a symbolic or a hard link. It refuses (exit 1)
before writing anything, as it does for an explicit container too small for
the data. Side files must be regular files.
"""
import os
import shutil
import tempfile
import unittest

import tbtool
from tbtool import pcm_fmt, run, wave_bytes


def write_wave(path, frames=4800):
    with open(path, "wb") as f:
        f.write(wave_bytes([pcm_fmt(2)], bytes((i * 7) & 0xFF for i in range(frames * 4))))


# (arguments, the file given again as an output under the name ALIAS).
# Every command that writes is here.
CASES = [
    (["convert", "in.wav", "ALIAS", "--type", "24 bit"], "in.wav"),
    (["process", "in.wav", "ALIAS"], "in.wav"),
    (["process", "in.wav", "ALIAS", "--automation", "auto.txt"], "auto.txt"),
    (["process", "in.wav", "ALIAS", "--normalise", "prefs", "--origin", "1", "--prefs", "prefs.ini"], "prefs.ini"),
    (["mix", "ALIAS", "other.wav", "in.wav"], "in.wav"),
    (["mix", "ALIAS", "in.wav", "--state", "state.ini"], "state.ini"),
    (["loudness", "other.wav", "in.wav", "--plot", "ALIAS"], "in.wav"),
    (["plot", "envelope", "ALIAS", "--automation", "auto.txt"], "auto.txt"),
    (["waveform", "in.wav", "--png", "ALIAS"], "in.wav"),
    (["waveform", "in.wav", "--svg", "ALIAS"], "in.wav"),
    (["waveform", "in.wav", "--json", "ALIAS"], "in.wav"),
    (["waveform", "in.wav", "--dat", "ALIAS"], "in.wav"),
    # Two outputs of one command.
    (["waveform", "in.wav", "--svg", "picture.svg", "--json", "ALIAS"], "picture.svg"),
    (["waveform", "in.wav", "--dat", "ALIAS", "--png", "picture.svg"], "picture.svg"),
    (["demo", "--dir", "demo", "--seconds", "1"], "demo/demo.wav"),
    # Two outputs, neither of which exists yet.
    (["waveform", "in.wav", "--svg", "fresh.svg", "--dat", "ALIAS"], "fresh.svg"),
]


class OutputSafetyTest(tbtool.ScratchTest):
    def fixtures(self):
        shutil.rmtree(self.dir)
        for folder in ("", "sub", "demo"):
            os.mkdir(self.path(folder))
        write_wave(self.path("in.wav"))
        write_wave(self.path("other.wav"), 2400)
        for name, text in (("auto.txt", "0 1\n0.05 -6dB\n"),
                           ("prefs.ini", "[AudioNormalisation]\nAudioNormalisationUniformLevel=-23\n"),
                           ("state.ini",
                            "[SimpleMixState]\nVersion=1.1\n[SimpleMixState.InputChannels.Fader]\n000=0.5\n"),
                           ("picture.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n"),
                           ("demo/demo.wav", "not yet a demo\n")):
            self.text(name, text)

    def snapshot(self):
        found = {}
        for root, _, names in os.walk(self.dir):
            for name in names:
                path = os.path.join(root, name)
                if not os.path.islink(path):
                    with open(path, "rb") as f:
                        found[os.path.relpath(path, self.dir)] = f.read()
        return found

    def alias(self, kind, target, link):
        """Another name for target: link, when the kind is a link."""
        if kind == "same":
            return target
        if kind == "spelling":
            return "./sub/../" + target
        if kind == "symlink":
            os.symlink(os.path.relpath(target, os.path.dirname(link)), os.path.join(self.dir, link))
        else:
            os.link(os.path.join(self.dir, target), os.path.join(self.dir, link))
        return link

    def test_every_output_is_refused_when_it_is_a_file_the_command_reads_or_writes(self):
        # Every command once, the names taking turns; every name for one
        # input and for two outputs.
        kinds = ("same", "spelling", "symlink", "hardlink")
        for number, (args, target) in enumerate(CASES):
            if args[0] == "demo":
                names = kinds[2:]  # its outputs have fixed names: only a link makes two of them one
            elif target == "fresh.svg":
                names = kinds[:2]  # nothing to link to
            else:
                names = kinds if number in (0, 12) else (kinds[number % 4],)
            for kind in names:
                with self.subTest(args=args, alias=kind):
                    self.fixtures()
                    other = self.alias(kind, target, "demo/demo.svg" if args[0] == "demo" else kind + "-" + target)
                    before = self.snapshot()
                    argv = [other if a == "ALIAS" else a for a in args]
                    proc = run(*argv, cwd=self.dir, timeout=60, expect=1)
                    self.assertIn("refusing to", proc.stderr)
                    self.assertEqual(proc.stdout, "")
                    self.assertEqual(self.snapshot(), before)

    def test_import_refuses_an_output_that_is_any_file_the_run_reads(self):
        # Import names each output after its source, in --into: that name is
        # made another file the run reads (the other source, the
        # preferences), as a source itself, a symbolic link or a hard link.
        for kind, target in (("same", "in.wav"), ("symlink", "other.wav"), ("hardlink", "other.wav"),
                             ("symlink", "prefs.ini"), ("hardlink", "prefs.ini")):
            with self.subTest(alias=kind, target=target):
                self.fixtures()
                if kind == "same":
                    shutil.copy(os.path.join(self.dir, "in.wav"), os.path.join(self.dir, "sub/in.wav"))
                    sources = ["in.wav", "sub/in.wav"]
                else:
                    self.alias(kind, target, "sub/in.wav")
                    sources = ["in.wav", "other.wav"]
                before = self.snapshot()
                proc = run("import", *sources, "--into", "sub", "--prefs", "prefs.ini", cwd=self.dir, expect=1)
                self.assertIn("refusing to overwrite the input", proc.stderr)
                self.assertEqual(proc.stdout, "")
                self.assertEqual(self.snapshot(), before)
        # With no such name both are imported.
        self.fixtures()
        run("import", "in.wav", "other.wav", "--into", "sub", "--prefs", "prefs.ini", cwd=self.dir)
        self.assertEqual(sorted(os.listdir(self.path("sub"))), ["in.wav", "other.wav"])

    def test_distinct_outputs_are_written(self):
        self.fixtures()
        run("process", "in.wav", "sub/out.wav", "--automation", "auto.txt", cwd=self.dir)
        run("waveform", "in.wav", "--svg", "sub/w.svg", "--json", "sub/w.json", cwd=self.dir)
        self.assertEqual(sorted(os.listdir(self.path("sub"))), ["out.wav", "w.json", "w.svg"])


class ContainerLimitTest(unittest.TestCase):
    def test_an_explicit_container_too_small_for_the_data_is_refused_before_writing(self):
        with tempfile.TemporaryDirectory(prefix="tonebits-limits-") as folder:
            # 8-bit mono whose 2^31 + 10 frames take 4 GiB as 16 bit: a hole on the disk.
            src = os.path.join(folder, "long.wav")
            tbtool.sparse_u8_wave(src, 2 ** 31 + 10)
            for args in (["convert", src, "OUT", "--type", "16 bit", "--format", "wav", "--dry-run"],
                         ["process", src, "OUT", "--type", "16 bit", "--format", "wav"]):
                with self.subTest(args=args):
                    out = os.path.join(folder, "out")
                    proc = run(*(out if a == "OUT" else a for a in args), expect=1)
                    self.assertIn("cannot hold 4294967316 bytes", proc.stderr)
                    self.assertIn("rf64, w64 or caf can", proc.stderr)
                    self.assertEqual(sorted(os.listdir(folder)), ["long.wav"])
            plan = run("convert", src, os.path.join(folder, "out"), "--type", "16 bit", "--format", "w64", "--dry-run")
            self.assertIn("would write", plan.stdout)


class SideFileTest(unittest.TestCase):
    def test_side_files_that_are_not_regular_files_are_refused_without_waiting(self):
        with tempfile.TemporaryDirectory(prefix="tonebits-side-") as folder:
            src, out, fifo = (os.path.join(folder, n) for n in ("in.wav", "out.wav", "fifo"))
            write_wave(src, 480)
            os.mkfifo(fifo)
            # Each reader of side files, each kind of file that is not one.
            for side, args in (("/dev/zero", ["process", src, out, "--automation"]),
                               (fifo, ["mix", out, src, "--state"]),
                               (folder, ["plot", "envelope", out, "--automation"]),
                               (fifo, ["process", src, out, "--normalise", "prefs", "--origin", "1", "--prefs"])):
                with self.subTest(args=args, side=side):
                    proc = run(*args, side, timeout=60, expect=2)
                    self.assertIn(side, proc.stderr)
                    self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    tbtool.take_tool()
    unittest.main(verbosity=1)
