#!/usr/bin/env python3
"""Pinned conversions: the whole output of vux2mpeg for a few containers,
by size and SHA-256, as muxers keep reference outputs. Any change to the
bytes the converter writes shows here, even one the other tests accept.

  pinned.py VUX2MPEG MKVUX.py          checks every case
  pinned.py VUX2MPEG MKVUX.py --print  prints the table for the current build

The containers are made here from fixed PES streams (no ffmpeg): video
frames of length 0 with time stamps, packets that are stuffed, padded and
split, short-form packets and a broken header in the audio.
"""
import hashlib
import importlib.util
import os
import random
import struct
import subprocess
import sys
import tempfile
import threading

# name: (output size, SHA-256 of the output)
EXPECTED = {
    "short_blocks": (759808, "b66bdfe82fbe4ddca5b2053e362a76ed78c5d0ff140b4580bd3bf30d8a57786e"),
    "long_blocks_random_sizes":
        (759808, "63591136b4f6d8926c162255226c9a7c2605e64b31f7bc994262a5fc454927de"),
    "cut_off": (749568, "b856601b2d8e761dc90a746ef384edde194fed009556696130cfa64205d1639d"),
    "pipe_small_pieces":
        (759808, "784c3f856fc8b4e5861fc1715d141b8d930ebd789e286b9d13518608673c211f"),
}


def load_mkvux(path):
    found = importlib.util.spec_from_file_location("mkvux", path)
    mod = importlib.util.module_from_spec(found)
    found.loader.exec_module(mod)
    return mod


def payload(n, seed):
    return bytes((i * 131 + seed * 17 + (i >> 7)) % 256 for i in range(n))


def pes(sid, header_data, body, flags=0x80, length0=False):
    n = 3 + len(header_data) + len(body)
    return (b"\x00\x00\x01" + bytes([sid]) + struct.pack(">H", 0 if length0 else n) +
            bytes([0x80, flags, len(header_data)]) + header_data + body)


def short_pes(sid, body):
    return b"\x00\x00\x01" + bytes([sid]) + struct.pack(">H", len(body)) + body


def streams(mkvux):
    rng = random.Random(15)
    video = bytearray()
    for k in range(60):
        pts = mkvux.pts_bytes(90000 + 3600 * k)
        size = rng.choice([40, 1800, 2020, 2100, 4058, 9000, 30000])
        # Frames of length 0, now and then one of given length with a DTS.
        if k % 7 == 3:
            pd = bytes([0x31]) + pts[1:] + bytes([0x11]) + pts[1:]
            video += pes(0xE0, pd, payload(size, k), flags=0xC0)
        else:
            video += pes(0xE0, pts, payload(size, k), length0=True)
    video += short_pes(0xBE, b"\xff" * 4)
    audio = bytearray()
    for k in range(90):
        pts = mkvux.pts_bytes(90000 + 2160 * k)
        audio += pes(0xC0, pts, payload(rng.choice([576, 1152, 1769, 1770, 2500]), 100 + k))
        if k % 11 == 5:
            audio += short_pes(0xBF, payload(rng.choice([10, 2028, 2030]), k))
        if k == 40:
            # A header that fails the tests: its bytes are not a packet start.
            audio += b"\x00\x00\x01\xc0\x00\x10\x40\x00\x00"
    return bytes(video), bytes(audio)


def cases(mkvux):
    video, audio = streams(mkvux)
    long_blocks = mkvux.wrap(video, audio, fmt=1, seed=4)
    return {
        "short_blocks": (mkvux.wrap(video, audio), None),
        "long_blocks_random_sizes": (long_blocks, None),
        "cut_off": (long_blocks[:-30000], None),
        "pipe_small_pieces": (mkvux.wrap(video, audio, video_size=5000, audio_size=1500), 7),
    }


def feed(pipe, data, seed):
    """Writes data to the pipe in small pieces of random size."""
    rng = random.Random(seed)
    i = 0
    try:
        while i < len(data):
            n = rng.randint(1, 3000)
            pipe.write(data[i:i + n])
            pipe.flush()
            i += n
    finally:
        pipe.close()


def convert(binary, data, pipe_seed, work):
    if pipe_seed is None:
        src, dst = os.path.join(work, "in.vux"), os.path.join(work, "out.mpg")
        with open(src, "wb") as f:
            f.write(data)
        r = subprocess.run([binary, src, dst], stderr=subprocess.PIPE)
        with open(dst, "rb") as f:
            out = f.read()
    else:
        p = subprocess.Popen([binary, "-", "-"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0)
        t = threading.Thread(target=feed, args=(p.stdin, data, pipe_seed))
        t.start()
        out = p.stdout.read()
        p.stderr.read()
        t.join()
        p.wait()
        r = p
    return r.returncode, out


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    binary, printing = sys.argv[1], sys.argv[3:] == ["--print"]
    mkvux = load_mkvux(sys.argv[2])
    failed = 0
    with tempfile.TemporaryDirectory() as work:
        for name, (data, pipe_seed) in cases(mkvux).items():
            status, out = convert(binary, data, pipe_seed, work)
            got = (len(out), hashlib.sha256(out).hexdigest())
            if printing:
                print('    "%s": (%d, "%s"),' % (name, got[0], got[1]))
                continue
            if status != 0 or got != EXPECTED[name]:
                print("%s: exit %d, %d bytes %s; expected exit 0, %d bytes %s"
                      % (name, status, got[0], got[1], *EXPECTED[name]))
                failed = 1
            else:
                print("%s: %d bytes, as pinned" % (name, got[0]))
    sys.exit(failed)


if __name__ == "__main__":
    main()
