"""What the end-to-end scripts share: the tool under test and running it,
a scratch folder per test, the ffmpeg command line that makes fixtures, and
a RIFF file's chunks."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

TOOL = None


def take_tool():
    """The tool's path, the script's first argument, taken off the argument list."""
    global TOOL
    TOOL = os.path.abspath(sys.argv.pop(1))
    return TOOL


def run(*args, expect=0, **options):
    """Runs the tool (options go to subprocess.run); an exit other than
    expect (None takes any) fails with both outputs."""
    proc = subprocess.run([TOOL, *args], capture_output=True, text=True, **options)
    if expect is not None and proc.returncode != expect:
        raise AssertionError(f"tonebits {' '.join(args)} exited {proc.returncode}, expected {expect}\n"
                             f"stdout: {proc.stdout}\nstderr: {proc.stderr}")
    return proc


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *args], check=True)


def riff_chunks(path):
    """Every chunk of a RIFF file before its data, by id, in order, with its body."""
    with open(path, "rb") as f:
        data = f.read()
    chunks, pos = [], 12
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if cid == b"data":
            break
        chunks.append((cid, data[pos + 8:pos + 8 + size]))
        pos += 8 + size + (size & 1)
    return chunks


class ScratchTest(unittest.TestCase):
    """A test with a folder of its own, removed afterwards."""
    scratch_prefix = "tonebits-"

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix=self.scratch_prefix)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)
