#!/usr/bin/env python3
"""What each command costs through a receiver's web server: the board's
(board/board.py, the PowerPC release installed) or, with --local, this
machine's busybox httpd serving the x86-64 programs of the same tree, on
the same data:
  TIMEINFO; CHANTREE:ALLTVCHAN a of 5,000 channels; CURRVIEW (the main
  application's stand-in and the demo's EPG); LISTREC of 1,000 recordings;
  an SQL SELECT of 1,000 rows as XML and as JSON
each the median of 20 requests one after another; the board's free memory
before and during 10 requests at once; a download's throughput; and, once the
recording's seek map is made, the time of a range from 0% and from 95% of it.

usage: board/measure.py --archive ARCHIVE [--out DIR]
       board/measure.py --local PROGRAM_DIR    (request, recording, vux2mpeg)
"""
import argparse
import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "bench"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "scripts"))
import board as B  # noqa: E402
import mkdb  # noqa: E402

SCRIPT = {"X-Requested-With": "board-measure"}
SELECT = "SELECT ch_id, name, sdt_id FROM channelinfo ORDER BY ch_id LIMIT 1000"
COMMANDS = [
    ("TIMEINFO", "TIMEINFO:", {}),
    ("CHANTREE of 5,000 channels (ALLTVCHAN a)", "CHANTREE:ALLTVCHAN%20a", {}),
    ("CURRVIEW", "CURRVIEW:", {}),
    ("LISTREC of 1,000 recordings", "LISTREC:", {}),
    ("SQL SELECT of 1,000 rows, XML", "SQL:" + urllib.parse.quote(SELECT), SCRIPT),
    ("SQL SELECT of 1,000 rows, JSON", "SQL:" + urllib.parse.quote(SELECT),
     dict(SCRIPT, Accept="application/json")),
]


def make_data(work):
    """chan.db (5,000 channels and the media rows of 1,000 recordings), the
    recording names, a recording for the download."""
    import request as bench  # bench/request.py
    world = bench.channel_world(5000)
    names = ["Rec %05d Film.vux" % i for i in range(1000)]
    world["media_info"] = [{"file_name": "/var/media/movie/" + n, "play_time": 600 + i,
                            "lock": i % 2} for i, n in enumerate(names)]
    db = os.path.join(work, "chan.db")
    mkdb.build(world, db)
    return db, names


def write_container(path, blocks):
    """A recording container of `blocks` full blocks (59,392 bytes), each one
    video PES packet of 58,880 bytes: the converter writes about as much as
    it reads."""
    import struct
    size, head_len = 0xE800, 512
    payload = bytes(range(256)) * 230
    pes_len = size - head_len
    pes = b"\x00\x00\x01\xe0" + struct.pack(">H", pes_len - 6) + b"\x80\x00\x00"
    pes += payload[:pes_len - len(pes)]
    head = bytearray(280)
    struct.pack_into(">I", head, 8, len(pes))
    struct.pack_into(">H", head, 28, 1)
    block = bytes(head) + bytes(head_len - 280) + pes
    with open(path, "wb") as f:
        for _ in range(blocks):
            f.write(block)


def timed(get, path, headers, n=20):
    times = []
    for _ in range(n):
        t = time.monotonic()
        status, body = get(path, headers)
        times.append(time.monotonic() - t)
        assert status == 200, (path, status, body[:300])
    return statistics.median(times), len(body)


def report(get, run_on_board, download, get3=None):
    results = []
    for name, text, headers in COMMANDS:
        med, size = timed(get, "/cgi-bin/request?" + text, headers)
        if size < 1000:
            print("   (answer: %r)" % get("/cgi-bin/request?" + text, headers)[1][:300])
        results.append((name, med, size))
        print("%-45s %7.1f ms  (%d bytes)" % (name, med * 1000, size), flush=True)
    if run_on_board:
        free_before = run_on_board("free | sed -n 2p")[1].split()
        lows = []
        stop = threading.Event()

        def sample():
            while not stop.is_set():
                out = run_on_board("sed -n 's/^MemFree: *\\([0-9]*\\).*/\\1/p;"
                                   "s/^MemAvailable: *\\([0-9]*\\).*/a\\1/p' /proc/meminfo")[1]
                lows.append(out.split())
                time.sleep(0.05)
        sampler = threading.Thread(target=sample)
        sampler.start()
        threads = [threading.Thread(target=lambda: [get("/cgi-bin/request?CHANTREE:ALLTVCHAN%20a", {})
                                                    for _ in range(3)]) for _ in range(10)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        stop.set()
        sampler.join()
        free_min = min(int(x[0]) for x in lows if x)
        avail_min = min(int(x[1][1:]) for x in lows if len(x) > 1)
        print("memory: before: total %s KiB, used %s, free %s; during 10 requests at once "
              "(CHANTREE of 5,000 channels, 3 each): free at least %d KiB, available at least %d KiB"
              % (free_before[1], free_before[2], free_before[3], free_min, avail_min))
    t = time.monotonic()
    status, body = get(download, {})
    took = time.monotonic() - t
    print("download %s: %d bytes in %.2f s: %.2f MB/s (status %d)"
          % (download, len(body), took, len(body) / max(took, 1e-9) / 1e6, status))
    if get3:
        seek(get3, download)
    return results


def seek(get3, download):
    """A finished recording's first request starts its seek map; once the
    map is made, 64 KiB ranges from 0% and from 95% of the stream, taken in
    turn (medians of 5)."""
    length, end = None, time.monotonic() + 120
    while length is None and time.monotonic() < end:
        status, headers, _ = get3(download, dict(SCRIPT, Range="bytes=0-0"))
        if status == 206:
            length = int(headers["Content-Range"].split("/")[1])
        elif status == 200 and headers.get("Content-Length"):
            # The map is made, but the Range never reached the program.
            print("seek: the web server passes no Range header to CGI programs (busybox httpd "
                  "keeps it for its own files); %s has its length, %s bytes, and no ranges"
                  % (download, headers["Content-Length"]))
            return
        else:
            time.sleep(2)
    if length is None:
        print("seek: %s has no seek map after 120 s" % download)
        return
    took = {0: [], 95: []}
    for _ in range(5):
        for pct in took:
            first = length * pct // 100
            t = time.monotonic()
            status, _, body = get3(download, dict(SCRIPT, Range="bytes=%d-%d" % (first, first + 65535)))
            took[pct].append(time.monotonic() - t)
            assert status == 206, status
    zero, late = statistics.median(took[0]), statistics.median(took[95])
    print("seek in %s (%d bytes of stream): 64 KiB from 0%% in %.3f s, from 95%% in %.3f s (%.2fx)"
          % (download, length, zero, late, late / zero))


def on_board(args):
    work = tempfile.mkdtemp(prefix="board-measure-")
    db, names = make_data(work)
    stick = os.path.join(work, "stick.img")
    container = os.path.join(work, "Download.vux")
    write_container(container, 256)
    B.make_stick(stick, [args.archive, db, container])
    board = B.Board(args.out, sticks=[stick])
    try:
        board.start()
        board.wait_up()
        status, out = B.install(board, os.path.basename(args.archive))
        assert status == 0, out
        # The bench data in place of the demo's: the channels and media rows,
        # 1,000 recordings, a 16 MB recording for the download.
        board.run("cp /mnt/stick/chan.db /var/data/chan.db && "
                  "cp /mnt/stick/Download.vux /var/media/Download.vux",
                  check=True, timeout=120)
        board.run("rm -f /var/media/movie/*; cd /var/media/movie && i=0; while [ $i -lt 1000 ]; "
                  "do : >\"Rec $(printf %05d $i) Film.vux\"; i=$((i + 1)); done; cd / && "
                  "mv /var/media/Download.vux /var/media/movie/", check=True, timeout=300)
        board.run("sed -n 1p /etc/channel", check=True)
        first = sqlite3.connect(db).execute(
            "SELECT name FROM channelinfo ORDER BY ch_order LIMIT 1").fetchone()[0]
        board.run("echo '%s' >/etc/channel" % first.replace("'", ""), check=True)

        def get(path, headers):
            status, _, body = board.get(path, headers, timeout=60)
            return status, body
        report(get, board.run, "/cgi-bin/recording?Download.vux",
               lambda path, headers: board.get(path, headers, timeout=60))
    finally:
        board.stop()
        shutil.rmtree(work, ignore_errors=True)


def on_this_machine(args):
    """The same with this machine's busybox httpd and the x86-64 programs."""
    work = tempfile.mkdtemp(prefix="board-measure-")
    try:
        db, names = make_data(work)
        os.makedirs(work + "/www/cgi-bin")
        os.makedirs(work + "/movie")
        os.makedirs(work + "/music")
        os.makedirs(work + "/bin")
        for p in ("request", "recording"):
            shutil.copy(os.path.join(args.local, p), work + "/www/cgi-bin/" + p)
        shutil.copy(os.path.join(args.local, "vux2mpeg"), work + "/bin/vux2mpeg")
        for n in names:
            open(os.path.join(work, "movie", n), "w").close()
        write_container(work + "/movie/Download.vux", 256)
        subprocess.run([sys.executable, os.path.join(B.TOP, "scripts/mkdb.py"), "--demo",
                        "--db", work + "/demo.db", "--epg", work + "/epg.db"], check=True)
        first = sqlite3.connect(db).execute(
            "SELECT name FROM channelinfo ORDER BY ch_order LIMIT 1").fetchone()[0]
        with open(work + "/channel", "w") as f:
            f.write(first + "\n")
        mivano = subprocess.Popen(["sh", os.path.join(B.TOP, "scripts/mivano-standin"), "-m", "-D",
                                   "-c", work + "/commander", "-w", work + "/weboutput",
                                   "-s", work + "/channel"])
        port = B.free_port()
        env = {"PATH": work + "/bin:/usr/bin:/bin", "PATH_DB_DAT": db,
               "PATH_DBEPG_DAT": work + "/epg.db", "PATH_VIDEO": work + "/movie",
               "PATH_AUDIO": work + "/music", "PATH_WWW": work + "/www",
               "PATH_COMMANDER": work + "/commander", "PATH_WEBOUTPUT": work + "/weboutput"}
        httpd = subprocess.Popen(["busybox", "httpd", "-f", "-p", "127.0.0.1:%d" % port,
                                  "-h", work + "/www"], env=env)
        time.sleep(0.5)

        def get3(path, headers):
            req = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), headers=headers)
            try:
                with urllib.request.urlopen(req, timeout=60) as r:
                    return r.status, r.headers, r.read()
            except urllib.error.HTTPError as e:
                return e.code, e.headers, e.read()

        def get(path, headers):
            status, _, body = get3(path, headers)
            return status, body
        try:
            report(get, None, "/cgi-bin/recording?Download.vux", get3)
        finally:
            httpd.terminate()
            mivano.terminate()
            httpd.wait()
            mivano.wait()
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", default=os.path.join(B.TOP, "build-board"))
    ap.add_argument("--archive")
    ap.add_argument("--local", metavar="PROGRAM_DIR")
    args = ap.parse_args()
    if args.local:
        on_this_machine(args)
    elif args.archive:
        args.archive = os.path.abspath(args.archive)
        on_board(args)
    else:
        ap.error("--archive or --local")


if __name__ == "__main__":
    main()
