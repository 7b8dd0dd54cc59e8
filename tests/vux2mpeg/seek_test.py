#!/usr/bin/env python3
"""Seek maps and ranges of the converted stream, against the whole
conversion: for each container the map's length is the output's, and a
range started from every entry of the map (and from offsets between them)
is exactly that stretch of the whole output.

  seek_test.py VUX2MPEG MKVUX.py PINNED.py

The containers are those of the pinned outputs (packets that span blocks,
stuffed, padded, split and short-form packets, a cut-off end) and two that
strain the map: a stretch far longer than the carry-over limit without a
packet start (the pending bytes are spliced and no entry may be made
there), and areas of random size with many empty ones.
"""
import importlib.util
import os
import random
import struct
import subprocess
import sys
import tempfile
import unittest

WRAP = os.environ.get("TEST_EXEC_WRAPPER", "").split()
VUX2MPEG = MKVUX = PINNED = None
HEADER, ENTRY = 72, 36


def load(name, path):
    found = importlib.util.spec_from_file_location(name, path)
    mod = importlib.util.module_from_spec(found)
    found.loader.exec_module(mod)
    return mod


def run(args, **kw):
    return subprocess.run(WRAP + [VUX2MPEG] + args, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, **kw)


def read_map(path):
    """(length, [(out, block, video pending, audio pending), ...]) of a map file."""
    with open(path, "rb") as f:
        raw = f.read()
    assert raw[:8] == b"RWSEEKM\n", raw[:8]
    length, count = struct.unpack_from(">QI", raw, 56)
    assert len(raw) == HEADER + count * ENTRY
    entries = []
    for i in range(count):
        out, block, vb, vo, vf, ab, ao, af = struct.unpack_from(">QIIIIIII", raw, HEADER + i * ENTRY)
        entries.append((out, block, (vb, vo, vf), (ab, ao, af)))
    return length, entries


def long_stretch_without_packets(mkvux):
    """Video whose fourth frame is 1.5 MB of bytes without a start code,
    given no length: it pends past the carry-over limit and is spliced."""
    pes = PINNED.pes
    video = bytearray()
    for k in range(12):
        body = bytes([0x55]) * (1500000 if k == 3 else 20000)
        video += pes(0xE0, mkvux.pts_bytes(3600 * k), body, length0=True)
    video += PINNED.short_pes(0xBE, b"\xff" * 4)
    audio = b"".join(pes(0xC0, mkvux.pts_bytes(2160 * k), PINNED.payload(1152, k))
                     for k in range(200))
    return mkvux.wrap(bytes(video), audio)


def containers():
    mkvux = load("mkvux", MKVUX)
    found = {name: data for name, (data, _) in PINNED.cases(mkvux).items()}
    video, audio = PINNED.streams(mkvux)
    found["random_small_areas"] = mkvux.wrap(video * 3, audio * 3, video_size=3000,
                                             audio_size=900, seed=9)
    found["spliced_stretch"] = long_stretch_without_packets(mkvux)
    return found


class SeekMaps(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.dir = self.work.name

    def tearDown(self):
        self.work.cleanup()

    def build(self, data, name="rec"):
        vux, mp = os.path.join(self.dir, name + ".vux"), os.path.join(self.dir, name + ".map")
        with open(vux, "wb") as f:
            f.write(data)
        whole = run([vux, "-"], check=True).stdout
        r = run(["--build-map", mp, vux])
        self.assertEqual(r.returncode, 0, r.stderr)
        return vux, mp, whole

    def range(self, vux, mp, first, last):
        return run(["--map", mp, "--range", "%d-%d" % (first, last), vux, "-"])

    def test_every_entry_and_offsets_between_give_the_whole_outputs_bytes(self):
        for name, data in containers().items():
            with self.subTest(container=name):
                vux, mp, whole = self.build(data, name)
                length, entries = read_map(mp)
                self.assertEqual(length, len(whole))
                self.assertEqual(entries[0][:2], (0, 0))
                outs = [e[0] for e in entries]
                self.assertEqual(outs, sorted(outs))
                self.assertGreater(len(entries), 1, "entries along the recording")
                rng = random.Random(name)
                starts = {out for out in outs if out < length}
                starts |= {rng.randrange(length) for _ in range(8)}
                for first in sorted(starts):
                    last = min(length - 1, first + rng.choice([0, 1, 2047, 2048, 100000, length]))
                    r = self.range(vux, mp, first, last)
                    self.assertEqual(r.returncode, 0, (first, last, r.stderr))
                    self.assertTrue(r.stdout == whole[first:last + 1],
                                    "bytes %d-%d differ (%d bytes)" % (first, last, len(r.stdout)))
                if name == "spliced_stretch":
                    # No entry where the stream was spliced: the pending
                    # video bytes of every entry are one run of few blocks.
                    self.assertTrue(all(e[2][2] <= 524304 for e in entries))

    def test_a_changed_or_foreign_recording_is_refused_or_ended_short(self):
        data = containers()["short_blocks"]
        vux, mp, whole = self.build(data)
        other, _, _ = self.build(data[:-49152], "other")
        cases = [
            ("the map of another file", other, 0, 100),
            ("beyond the stream", vux, len(whole), len(whole)),
        ]
        for what, path, first, last in cases:
            with self.subTest(what):
                r = self.range(path, mp, first, last)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(r.stdout, b"")
        # Touched after the map was made: its time no longer fits.
        os.utime(vux, (1, 1))
        r = self.range(vux, mp, 0, 100)
        self.assertEqual((r.returncode, r.stdout), (1, b""))

    def test_a_second_build_finds_the_map_and_the_folder_keeps_its_bound(self):
        data = containers()["cut_off"]
        vux, mp, _ = self.build(data)
        before = os.stat(mp).st_ino
        self.assertEqual(run(["--build-map", mp, vux]).returncode, 0)
        self.assertEqual(os.stat(mp).st_ino, before, "a valid map is not made again")
        # Stale maps of long-gone recordings beyond the folder's 64: the
        # oldest go, the new one stays.
        for i in range(70):
            p = os.path.join(self.dir, "%032x.map" % i)
            with open(p, "wb") as f:
                f.write(b"x" * 100)
            os.utime(p, (1000 + i, 1000 + i))
        # And what builders that died left: an old one goes, a fresh one
        # (its builder may still run) stays.
        for name, when in (("gone.map.part", 1000), ("fresh.map.part", None)):
            with open(os.path.join(self.dir, name), "wb") as f:
                f.write(b"x")
            if when:
                os.utime(os.path.join(self.dir, name), (when, when))
        os.unlink(mp)
        self.assertEqual(run(["--build-map", mp, vux]).returncode, 0)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "gone.map.part")))
        self.assertTrue(os.path.exists(os.path.join(self.dir, "fresh.map.part")))
        maps = sorted(n for n in os.listdir(self.dir) if n.endswith(".map"))
        self.assertEqual(len(maps), 64)
        self.assertIn(os.path.basename(mp), maps)
        self.assertNotIn("%032x.map" % 0, maps)
        self.assertIn("%032x.map" % 69, maps)

    def test_a_map_being_built_is_not_built_twice(self):
        import fcntl
        data = containers()["cut_off"]
        vux, mp = os.path.join(self.dir, "rec.vux"), os.path.join(self.dir, "rec.map")
        with open(vux, "wb") as f:
            f.write(data)
        # Another builder holds the map: this one gives way at once.
        with open(mp + ".part", "wb") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            self.assertEqual(run(["--build-map", mp, vux]).returncode, 0)
            self.assertFalse(os.path.exists(mp))
        # Detached: the starter returns, the map follows.
        self.assertEqual(run(["--build-map", mp, "--detach", vux]).returncode, 0)
        for _ in range(500):
            if os.path.exists(mp):
                break
            import time
            time.sleep(0.01)
        self.assertEqual(read_map(mp)[0], len(run([vux, "-"]).stdout))

    def test_old_invocations_and_bad_options(self):
        cases = [
            (["--map", "m", "a", "b"], 255),             # a range needs --range
            (["--range", "5-1", "--map", "m", "a", "b"], 255),
            (["--range", "1-x", "--map", "m", "a", "b"], 255),
            (["--build-map", "m", "a", "b"], 255),       # one input only
            (["--frobnicate", "m", "a", "b"], 255),
            (["--build-map", "m", os.path.join(self.dir, "none")], 3),
        ]
        for args, status in cases:
            with self.subTest(args=args):
                self.assertEqual(run(args).returncode, status)
        # Two arguments are files, even when they look like options.
        r = run(["--map", "-"], input=b"")
        self.assertEqual(r.returncode, 3)
        self.assertIn(b"open file error.(--map)", r.stderr)


if __name__ == "__main__":
    VUX2MPEG, MKVUX = sys.argv[1], sys.argv[2]
    PINNED = load("pinned", sys.argv[3])
    unittest.main(argv=sys.argv[:1])
