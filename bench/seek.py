#!/usr/bin/env python3
"""What seeking in a download costs, each as the median of RUNS runs taken
in turn with its yardstick:

  map      `vux2mpeg --build-map` of the recording beside a plain read of
           the same file to /dev/null (both from the page cache), wall and
           CPU time, and the map's size
  seek     the first body byte of `recording` (run as the web server runs
           it, no server) for a range from 0% and from 95% of the stream
  http     a whole download through the demo's lighttpd beside the same
           server sending the converted file as a static file (a recording
           of about 45 MB, cut from the bench recording), with its map made
           and without one (the first request, which also starts the map)

usage: bench/seek.py [--build DIR] [--size MIB] [--runs N] [--recording FILE]
                     [--wrap 'qemu-ppc' --reader PROGRAM] [--only map,seek,http]
  --recording  a container to use instead of making one (ffmpeg: 20 s of
               8 Mbit/s test picture, wrapped as a steady recording and
               repeated to --size MiB, default 1024)
  --wrap       runs the programs of --build through this (an emulator for a
               cross build); http then runs nothing
  --reader     the plain read for the map's yardstick, run through --wrap:
               bench/read_all.c built for that CPU (default: dd bs=48k)
Prints a table; the ratios are the figures to watch, not the times.
"""
import argparse
import os
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MKVUX = os.path.join(HERE, "scripts", "mkvux.py")


def make_recording(path, size_mib, work):
    clip = os.path.join(work, "clip.mpg")
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                    "testsrc2=size=720x576:rate=25,noise=alls=20:allf=t", "-f", "lavfi", "-i",
                    "sine=frequency=440:sample_rate=48000", "-t", "20", "-c:v", "mpeg2video",
                    "-b:v", "8M", "-minrate", "8M", "-maxrate", "8M", "-bufsize", "1835k",
                    "-c:a", "mp2", "-b:a", "192k", "-f", "vob", clip], check=True)
    video, audio = os.path.join(work, "v.pes"), os.path.join(work, "a.pes")
    subprocess.run([sys.executable, MKVUX, "demux", clip, video, audio], check=True)
    one = os.path.join(work, "one.vux")
    subprocess.run([sys.executable, MKVUX, "wrap", video, audio, one, "--steady"], check=True)
    want = size_mib << 20
    with open(one, "rb") as f:
        block = f.read()
    with open(path, "wb") as f:
        while f.tell() < want:
            f.write(block)
        f.truncate(want)
    for p in (clip, video, audio, one):
        os.unlink(p)


def timed(cmd, **kw):
    """(wall seconds, CPU seconds of the children) of one run of `cmd`."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, **kw)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def age(path, seconds=3600):
    then = time.time() - seconds
    os.utime(path, (then, then))


def map_name(path):
    st = os.stat(path)
    return "%016x-%016x.map" % (st.st_dev, st.st_ino)


def bench_map(args, wrap, vux, work):
    mp = os.path.join(work, "bench.map")
    read, build = [], []
    for _ in range(args.runs):
        reader = wrap + [args.reader, vux] if args.reader else \
            ["dd", "if=" + vux, "of=/dev/null", "bs=48k"]
        read.append(timed(reader, stderr=subprocess.DEVNULL))
        if os.path.exists(mp):
            os.unlink(mp)
        build.append(timed(wrap + [os.path.join(args.build, "vux2mpeg"), "--build-map", mp, vux]))
    size = os.path.getsize(vux)
    med = lambda runs, i: statistics.median(r[i] for r in runs)
    print("map of %.0f MB: build %.3f s wall / %.3f s CPU, plain read %.3f s / %.3f s: "
          "%.2fx wall, %.2fx CPU; map %d bytes (%.0f KB per GB)"
          % (size / 1e6, med(build, 0), med(build, 1), med(read, 0), med(read, 1),
             med(build, 0) / med(read, 0), med(build, 1) / max(med(read, 1), 1e-6),
             os.path.getsize(mp), os.path.getsize(mp) / (size / 1e9) / 1e3))


def first_byte(cmd, env):
    """Seconds until `recording` wrote its first body byte; it is then ended."""
    start = time.perf_counter()
    p = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    seen = b""
    while b"\r\n\r\n" not in seen or seen.endswith(b"\r\n\r\n"):
        chunk = os.read(p.stdout.fileno(), 65536)
        if not chunk:
            raise SystemExit("recording ended before its body: %r" % seen[:300])
        seen += chunk
    took = time.perf_counter() - start
    p.send_signal(signal.SIGTERM)
    p.wait()
    return took


def bench_seek(args, wrap, vux, work):
    data = os.path.join(work, "data")
    video = os.path.join(work, "video")
    os.makedirs(os.path.join(data, "receiver-web.maps"), exist_ok=True)
    os.makedirs(video, exist_ok=True)
    rec = os.path.join(video, "Bench.vux")
    if os.path.exists(rec):
        os.unlink(rec)
    os.link(vux, rec) if os.stat(vux).st_dev == os.stat(video).st_dev else shutil.copy(vux, rec)
    age(rec)
    converter = os.path.join(args.build, "vux2mpeg")
    if wrap:
        converter = os.path.join(work, "vux2mpeg-wrapped")
        with open(converter, "w") as f:
            f.write("#!/bin/sh\nexec %s '%s' \"$@\"\n" % (" ".join(wrap),
                                                      os.path.join(args.build, "vux2mpeg")))
        os.chmod(converter, 0o755)
    mp = os.path.join(data, "receiver-web.maps", map_name(rec))
    subprocess.run([converter, "--build-map", mp, rec], check=True)
    with open(mp, "rb") as f:
        length = int.from_bytes(f.read(64)[56:64], "big")
    env = {"PATH": os.environ["PATH"], "QUERY_STRING": "Bench.vux", "REQUEST_METHOD": "GET",
           "PATH_VIDEO": video, "PATH_DB_DAT": os.path.join(data, "chan.db"),
           "HTTP_X_REQUESTED_WITH": "bench", "PATH_VUX2MPEG": converter}
    cmd = wrap + [os.path.join(args.build, "recording")]
    at = {0: [], 95: []}
    for _ in range(args.runs):
        for pct in at:
            env["HTTP_RANGE"] = "bytes=%d-" % (length * pct // 100)
            at[pct].append(first_byte(cmd, env))
    zero, late = statistics.median(at[0]), statistics.median(at[95])
    print("first byte of a range (stream of %.0f MB): at 0%% %.3f s, at 95%% %.3f s: %.2fx"
          % (length / 1e6, zero, late, late / zero))


def bench_http(args, vux, work):
    demo = os.path.join(work, "demo")
    b = args.build
    subprocess.run([os.path.join(HERE, "demo", "run.sh"), "--background", "--dir", demo,
                    "--request", os.path.join(b, "request"), "--vux2mpeg",
                    os.path.join(b, "vux2mpeg"), "--recording", os.path.join(b, "recording")],
                   check=True, stdout=subprocess.DEVNULL)
    try:
        port = int(open(os.path.join(demo, "run", "port")).read())
        base = "http://127.0.0.1:%d" % port
        rec = os.path.join(demo, "video", "Bench45.vux")
        with open(vux, "rb") as src, open(rec, "wb") as dst:
            dst.write(src.read(45 << 20))
        age(rec)
        static = os.path.join(demo, "www", "static.mpg")
        with open(static, "wb") as f:
            subprocess.run([os.path.join(b, "vux2mpeg"), rec, "-"], stdout=f, check=True)
        # The page's link: the recording's token from LINKS.
        with urllib.request.urlopen(base + "/cgi-bin/request?LINKS:") as r:
            links = r.read().decode()
        token = links.split("<name>Bench45.vux</name><token>")[1][:32]
        link = base + "/cgi-bin/recording?Bench45.vux&token=" + token
        mp = os.path.join(demo, "receiver-web.maps", map_name(rec))
        get = lambda url: timed(["curl", "-s", "-f", "-o", "/dev/null", url])
        get(link)
        for _ in range(200):
            if os.path.exists(mp):
                break
            time.sleep(0.05)
        runs = {"static": [], "mapped": [], "first": []}
        for _ in range(args.runs):
            runs["static"].append(get(base + "/static.mpg")[0])
            runs["mapped"].append(get(link)[0])
            os.unlink(mp)
            runs["first"].append(get(link)[0])
            for _ in range(200):  # the map the first request started
                if os.path.exists(mp):
                    break
                time.sleep(0.05)
        med = {k: statistics.median(v) for k, v in runs.items()}
        print("download of %.0f MB through lighttpd: static %.3f s, with its map %.3f s (%.2fx), "
              "first request without a map %.3f s (%.2fx)"
              % (os.path.getsize(static) / 1e6, med["static"], med["mapped"],
                 med["mapped"] / med["static"], med["first"], med["first"] / med["static"]))
    finally:
        subprocess.run([os.path.join(HERE, "demo", "run.sh"), "--stop", "--dir", demo])


def main():
    ap = argparse.ArgumentParser(usage=__doc__)
    ap.add_argument("--build", default=os.path.join(HERE, "build"))
    ap.add_argument("--size", type=int, default=1024)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--recording")
    ap.add_argument("--wrap", default="")
    ap.add_argument("--only", default="map,seek,http")
    ap.add_argument("--reader")
    args = ap.parse_args()
    args.build = os.path.abspath(args.build)
    wrap = args.wrap.split()
    only = args.only.split(",")
    with tempfile.TemporaryDirectory(prefix="seek-bench-") as work:
        vux = args.recording
        if not vux:
            vux = os.path.join(work, "bench.vux")
            make_recording(vux, args.size, work)
        subprocess.run(["cat", vux], stdout=subprocess.DEVNULL, check=True)  # into the cache
        print("load %.1f %.1f %.1f" % os.getloadavg())
        if "map" in only:
            bench_map(args, wrap, vux, work)
        if "seek" in only:
            bench_seek(args, wrap, vux, work)
        if "http" in only and not wrap:
            bench_http(args, vux, work)


if __name__ == "__main__":
    main()
