"""What the end-to-end scripts share: the tool under test and running it,
a scratch folder per test, the ffmpeg command line that makes fixtures, and
building and reading a RIFF file's chunks."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

TOOL = None
RATE = 48000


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


def drain(fd, into):
    """Reads a terminal's output into a bytearray until the terminal closes."""
    while True:
        try:
            chunk = os.read(fd, 65536)
        except OSError:  # the terminal is closed once the tool has gone
            return
        if not chunk:
            return
        into.extend(chunk)


def riff_chunk(cid, body):
    return cid + struct.pack("<I", len(body)) + body + (b"\0" if len(body) & 1 else b"")


def wave_bytes(fmt_chunks, data, extra=()):
    body = b"WAVE" + b"".join(riff_chunk(b"fmt ", f) for f in fmt_chunks) + b"".join(extra)
    body += riff_chunk(b"data", data)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def pcm_fmt(channels=1, rate=RATE, bits=16, align=None, tag=1):
    align = channels * bits // 8 if align is None else align
    return struct.pack("<HHIIHH", tag, channels, rate, rate * channels * bits // 8 % 2 ** 32, align, bits)


def extensible_fmt(channels, bits, valid, mask, rate=RATE, subformat=1):
    align = channels * bits // 8
    guid_tail = bytes([0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71])
    return struct.pack("<HHIIHHHHIH", 0xFFFE, channels, rate, rate * align, align, bits, 22, valid, mask,
                       subformat) + guid_tail


def sparse_u8_wave(path, frames, tail=b""):
    """A mono 8-bit WAVE file of frames samples, silent (byte 128) only in
    name: the body is a hole in the file except for tail, its last bytes."""
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + frames) + wave_bytes([pcm_fmt(1, RATE, 8)], b"")[8:40] +
                struct.pack("<I", frames))
        f.truncate(44 + frames - len(tail))
        f.seek(0, 2)
        f.write(tail)


def riff_chunks(path):
    """The first chunk of each id before the data of a RIFF or RF64 file, with its body."""
    with open(path, "rb") as f:
        head = f.read(1 << 20)
    chunks, pos = {}, 12
    while pos + 8 <= len(head):
        cid, size = head[pos:pos + 4], struct.unpack("<I", head[pos + 4:pos + 8])[0]
        if cid == b"data":
            break
        chunks.setdefault(cid, head[pos + 8:pos + 8 + size])
        pos += 8 + size + (size & 1)
    return chunks


def time_reference(path):
    return struct.unpack("<Q", riff_chunks(path)[b"bext"][338:346])[0]


class Checks(unittest.TestCase):
    def assertHasAll(self, text, words, what=None):
        for word in words:
            self.assertIn(word, text, what)


class ScratchTest(Checks):
    """A test with a folder of its own, removed afterwards."""
    scratch_prefix = "tonebits-"

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix=self.scratch_prefix)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def text(self, name, content, mode="w"):
        """A file of the scratch folder, written (bytes with mode "wb"), and its path."""
        with open(self.path(name), mode) as f:
            f.write(content)
        return self.path(name)

    def sound(self, name, data, subtype="PCM_24", rate=RATE, **options):
        """A sound file of the scratch folder, written by libsndfile, and its path."""
        import soundfile
        soundfile.write(self.path(name), data, rate, subtype=subtype, **options)
        return self.path(name)

    def first_half(self, path, name):
        """A copy of the first half of path's bytes: a file cut short."""
        with open(path, "rb") as f:
            whole = f.read()
        return self.text(name, whole[:len(whole) // 2], "wb")

