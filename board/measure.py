#!/usr/bin/env python3
"""What each view of the owner's page costs on a full receiver's data
(board/mkdisk.sh --owner: 5,000 channels, a week's EPG of about 115,000
events for 500 of them, 1,000 recordings and a 1 GiB container), asked as
the page asks it (the command texts come from page/queries.js itself):

  board/measure.py --archive ARCHIVE [--out DIR] [--runs N]
      on the emulated board (board/board.py) with the release installed,
      through its busybox httpd: each view, the median of N (10) one after
      another, and a plain read of the EPG beside them; the page's first
      content in Chromium (board/page_check.py); ten page loads at once
      (every view's requests) with the board's free memory, the request
      places held, the 503s and the kernel's OOM messages; the download
      places' bound; and the 1 GiB recording: its first play (no seek map
      yet), the map's making, the first byte of a range at 0% and 95%
      (through the web server where it passes Range on; the program's own
      on the board), its peak memory, a download's throughput.
  board/measure.py --local PROGRAM_DIR [--runs N]
      the same views through this machine's busybox httpd and the x86-64
      programs of PROGRAM_DIR (request, recording, vux2mpeg), same data
  board/measure.py --growth PROGRAM_DIR [--scales 10000,100000,1000000]
      each view of the EPG run by PROGRAM_DIR/request directly on EPGs of
      those sizes (the same world, the week stretched to more days)

The owner's disks are made in OUT/owner (board/mkdisk.sh --owner): the
data disk anew each time, the recording disk kept while newer than its
makers.
"""
import argparse
import collections
import http.client
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "scripts"))
import board as B  # noqa: E402
import mkdb  # noqa: E402

RECORDING = "Owner_1GB.vux"
# The favourite list the page opens with (FAVGRP_ID 1, 60 channels).
FAVOURITES = "1"
# A title word of the owner's EPG, with hits all week.
SEARCH = "Tatort"

# Each view's command texts, made by page/queries.js (the page's own file)
# for the receiver's clock and the data's channel and event.
VIEWS_JS = r"""
const fs = require("fs"), vm = require("vm");
const a = JSON.parse(process.argv[process.argv.length - 1]);
const ctx = {};
vm.createContext(ctx);
vm.runInContext(fs.readFileSync(a.dir + "/queries.js", "utf8"), ctx);
ctx.a = a;
console.log(JSON.stringify(vm.runInContext(`[
  ["programme on screen", "CURRVIEW:"],
  ["channel tree", "CHANTREE:"],
  ["one channel's running and next (the tree's)", channelEpgSql(a.order)],
  ["one channel's schedule, 7 days", scheduleSql(a.ch, a.now, 7)],
  ["favourite lists", favListsSql()],
  ["now and next, favourites (60 channels)", nowNextSql(a.fav, a.now)],
  ["now and next, all 5,000 channels", nowNextSql("all", a.now)],
  ["guide 3 h, favourites", guideSql(a.fav, a.now, a.now + 10800)],
  ["guide 3 h, all 5,000 channels", guideSql("all", a.now, a.now + 10800)],
  ["search '" + a.word + "', titles and stories", searchSql(a.word, a.now)],
  ["search '" + a.word + "', titles only", searchSql(a.word, a.now, { titleOnly: true })],
  ["a programme's details", detailsSql(a.ch, a.start)],
  ["recordings (1,000)", "LISTREC:;LINKS:"],
  ["status", "TIMEINFO:;DISKSTAT:;CHECKON:"],
]`, ctx)));
"""


def views(data_dir, now):
    import sqlite3
    con = sqlite3.connect(os.path.join(data_dir, "epg.db"))
    ch, start = con.execute("SELECT ch_id, start_time FROM epginfo WHERE start_time > ? "
                            "ORDER BY start_time LIMIT 1", (now,)).fetchone()
    order = sqlite3.connect(os.path.join(data_dir, "chan.db")).execute(
        "SELECT ch_order FROM channelinfo WHERE ch_id = ?", (ch,)).fetchone()[0]
    args = {"dir": os.path.join(os.path.dirname(HERE), "page"), "now": now, "fav": FAVOURITES,
            "order": order, "ch": ch, "start": start, "word": SEARCH}
    out = subprocess.run(["node", "-e", VIEWS_JS, json.dumps(args)], check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out)


def first_channel(data_dir):
    """The channel on screen: the first that has an EPG."""
    import sqlite3
    ch = sqlite3.connect(os.path.join(data_dir, "epg.db")).execute(
        "SELECT min(ch_id) FROM epginfo").fetchone()[0]
    return sqlite3.connect(os.path.join(data_dir, "chan.db")).execute(
        "SELECT name FROM channelinfo WHERE ch_id = ?", (ch,)).fetchone()[0]


class Client:
    """Asks as the page asks: reading commands by GET, SQL by POST with the
    page key and X-Requested-With; JSON wanted. A 503 is asked again after
    its Retry-After, five times at most, as the page does."""

    def __init__(self, base, auth=None):
        self.host, self.port = urllib.parse.urlsplit(base).netloc.split(":")
        self.base, self.auth, self.key = base, auth, None
        self.lock = threading.Lock()
        self.busy = 0  # 503s answered

    def _send(self, method, path, body=None, headers=None, timeout=120):
        h = {"Accept": "application/json"}
        if self.auth:
            h["Authorization"] = self.auth
        h.update(headers or {})
        c = http.client.HTTPConnection(self.host, int(self.port), timeout=timeout)
        try:
            c.request(method, path, body=body, headers=h)
            r = c.getresponse()
            return r.status, r.headers, r.read()
        finally:
            c.close()

    def page_key(self):
        if self.key is None:
            _, _, body = self._send("GET", "/cgi-bin/request?PAGEKEY:")
            self.key = re.search(rb"[0-9a-f]{32}", body).group().decode()
        return self.key

    def ask(self, text):
        """(status, body, seconds) of one command text, 503s asked again."""
        t = time.monotonic()
        for tries in range(6):
            if re.match(r"\s*(sql|power|newkey)", text, re.I):
                body = urllib.parse.quote("KEY:%s;%s" % (self.page_key(), text), safe="")
                status, headers, answer = self._send(
                    "POST", "/cgi-bin/request?", body,
                    {"X-Requested-With": "XMLHttpRequest", "Origin": self.base,
                     "Content-Type": "text/plain;charset=UTF-8"})
            else:
                status, headers, answer = self._send(
                    "GET", "/cgi-bin/request?" + urllib.parse.quote(text, safe=""))
            if status != 503:
                break
            with self.lock:
                self.busy += 1
            time.sleep(min(max(float(headers.get("Retry-After") or 1), 0.2), 3))
        return status, answer, time.monotonic() - t


def failure(status, body):
    """The answer's error, or None when it is a whole answer."""
    if status != 200:
        return "HTTP %d: %r" % (status, body[:200])
    if body.lstrip().startswith(b"{"):
        doc = json.loads(body)
        return doc.get("error") if isinstance(doc, dict) and "error" in doc else None
    m = re.search(rb"<ERROR>(.*?)</ERROR>|ERROR: ?([^<\n]*)", body)
    return m and (m.group(1) or m.group(2)).decode(errors="replace")


def items(body):
    if body.lstrip().startswith(b"{"):
        return len(json.loads(body).get("tree", []))
    return body.count(b"<sqlrow>") or body.count(b"<")


def time_views(client, the_views, runs):
    """Each view `runs` times one after another: {name: (median s, bytes, items)}."""
    out = {}
    for name, text in the_views:
        took = []
        for _ in range(runs):
            status, body, s = client.ask(text)
            bad = failure(status, body)
            if bad:
                raise SystemExit("%s: %s" % (name, bad))
            took.append(s)
        out[name] = (statistics.median(took), len(body), items(body))
        print("%-45s %8.1f ms  %8d bytes %6d items" % (name, out[name][0] * 1000, len(body),
                                                       out[name][2]), flush=True)
    return out


# ------------------------------------------------------------------ the board

def load(board, client, the_views, pages=10):
    """`pages` page loads at once, each asking every view once, while the
    board's memory and the request places held are sampled through its
    console."""
    samples, stop, most = [], threading.Event(), [""]
    # The places file's locks in /proc/locks, by its device and inode.
    _, out = board.run("stat -c '%d %i' /var/data/receiver-web.places", check=True)
    dev, ino = (int(x) for x in out.split())
    places = "%02x:%02x:%d" % ((dev & 0xfff00) >> 8, (dev & 0xff) | ((dev >> 12) & 0xfff00), ino)

    def sample():
        while not stop.is_set():
            _, out = board.run("sed -n 's/^MemFree: *\\([0-9]*\\).*/free \\1/p;"
                               "s/^MemAvailable: *\\([0-9]*\\).*/avail \\1/p' /proc/meminfo; "
                               "grep ' %s ' /proc/locks" % places)
            held = [line.strip() for line in out.splitlines() if places in line]
            s = dict((k, int(v)) for k, v in (line.split() for line in out.splitlines()
                                               if line.strip() and places not in line))
            # A lock is its process and its byte: /proc/locks, read while
            # locks come and go, may list one twice.
            s["places"] = len(set(tuple(line.split()[4:7:2]) for line in held))
            if s["places"] > len(set(tuple(l.split()[4:7:2]) for l in most[0].splitlines())):
                most[0] = "\n".join(held)
            samples.append(s)
    failures, took = [], []

    def page():
        for name, text in the_views:
            status, body, s = client.ask(text)
            bad = failure(status, body)
            took.append(s)
            if bad:
                failures.append(re.sub(r"\d", "N", bad[:100]))
    sampler = threading.Thread(target=sample)
    sampler.start()
    t = time.monotonic()
    threads = [threading.Thread(target=page) for _ in range(pages)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    wall = time.monotonic() - t
    stop.set()
    sampler.join()
    _, oom = board.run("dmesg | grep -ci -e 'out of memory' -e oom-kill -e 'oom_reaper'")
    low = lambda k: min(s[k] for s in samples if k in s)
    high = lambda k: max(s[k] for s in samples if k in s)
    print("ten page loads at once (%d requests, every view): all done in %.1f s, longest %.1f s; "
          "%d failed%s; %d answers 503 and asked again; at most %d places held at once "
          "(sampled); free memory at least %d KiB, available at least %d KiB (%d samples); "
          "OOM killer lines in dmesg: %s"
          % (len(took), wall, max(took), len(failures),
             "".join("; %d of: %s" % (n, f) for f, n in collections.Counter(failures).items()),
             client.busy,
             high("places"), low("free"), low("avail"), len(samples), oom.strip()), flush=True)
    print("the most places held in one sample (/proc/locks):\n" + most[0], flush=True)


def download_places(board, client, n=5):
    """n downloads at once, each held after its headers: three are let in,
    the rest answered 503 with Retry-After."""
    conns, answers = [], []
    for _ in range(n):
        c = http.client.HTTPConnection(client.host, int(client.port), timeout=60)
        c.request("GET", "/cgi-bin/recording?" + RECORDING,
                  headers={"Authorization": client.auth, "X-Requested-With": "measure"})
        r = c.getresponse()
        answers.append((r.status, r.headers.get("Retry-After")))
        conns.append((c, r))
        time.sleep(0.5)
    _, running = board.run("pidof recording | wc -w")
    for c, r in conns:
        c.close()
    print("%d downloads at once, each held open: %s; recording programs running: %s"
          % (n, ", ".join("%d%s" % (s, " Retry-After %s" % ra if ra else "") for s, ra in answers),
             running.strip()), flush=True)


def first_byte(client, path, headers=None):
    """(status, headers, seconds to the first body byte)."""
    h = {"Authorization": client.auth, "X-Requested-With": "measure"}
    h.update(headers or {})
    c = http.client.HTTPConnection(client.host, int(client.port), timeout=120)
    t = time.monotonic()
    try:
        c.request("GET", path, headers=h)
        r = c.getresponse()
        r.read(1)
        return r.status, r.headers, time.monotonic() - t
    finally:
        c.close()


CGI_ENV = ("env -i PATH=/usr/bin:/bin PATH_DB_DAT=/var/data/chan.db PATH_VIDEO=/var/media/movie "
           "PATH_AUDIO=/var/media/music RECEIVER_WEB_HOSTS=receiver HTTP_HOST=receiver "
           "REQUEST_METHOD=GET QUERY_STRING=%s HTTP_X_REQUESTED_WITH=measure " % RECORDING)


def on_board_time(board, command, runs=1):
    """(seconds, peak memory in KiB) of `command` run `runs` times in a row
    on the board, by its busybox time (10 ms steps: a short command is run
    many times); seconds are per run, the peak is that of the program with
    the children it waited for."""
    if runs > 1:
        command = "sh -c 'i=0; while [ $i -lt %d ]; do %s; i=$((i + 1)); done'" % (runs, command)
    _, out = board.run("time -f 'took %%e %%M' %s" % command, timeout=600)
    m = re.search(r"took ([0-9.]+) (\d+)", out)
    return float(m.group(1)) / runs, int(m.group(2))


def seeking(board, client):
    """The 1 GiB recording: the first play (no map: streams at once), the
    map made meanwhile, then ranges at 0% and 95%, and peak memory."""
    path = "/cgi-bin/recording?" + RECORDING
    status, headers, took = first_byte(client, path)
    print("first play of the 1 GiB recording (no seek map yet): status %d, first byte in %.2f s, "
          "Content-Length %s" % (status, took, headers.get("Content-Length")), flush=True)
    t, length, passed = time.monotonic(), None, None
    while time.monotonic() - t < 1800:
        status, headers, _ = first_byte(client, path, {"Range": "bytes=0-0"})
        if status == 206:
            length, passed = int(headers["Content-Range"].split("/")[1]), True
        elif status == 200 and headers.get("Content-Length"):
            length, passed = int(headers["Content-Length"]), False
        if length:
            break
        time.sleep(3)
    if not length:
        print("seek: no seek map 30 minutes after the first play")
        return
    _, size = board.run("ls -l /var/data/receiver-web.maps/ | awk '/map/ { print $5 }'")
    print("seek map: there %.0f s after the first play began (polled every 3 s), %s bytes; "
          "stream %d bytes" % (time.monotonic() - t, size.strip(), length), flush=True)
    at = {0: [], 95: []}
    if passed:
        for _ in range(5):
            for pct in at:
                first = length * pct // 100
                _, _, s = first_byte(client, path, {"Range": "bytes=%d-%d" % (first, first + 65535)})
                at[pct].append(s)
        print("through busybox httpd, first byte of a 64 KiB range: at 0%% %.3f s, at 95%% %.3f s"
              " (medians of 5)" % (statistics.median(at[0]), statistics.median(at[95])))
    else:
        print("busybox httpd passed no Range header to the program: the answer was 200 with the "
              "whole length; the ranges below are the program's own, run on the board")
    # The program's own cost on the board, without the web server: the
    # whole 64 KiB range, 20 times in a row.
    own = {}
    for pct in at:
        first = length * pct // 100
        own[pct], _ = on_board_time(board, CGI_ENV + "HTTP_RANGE=bytes=%d-%d /var/www/cgi-bin/"
                                    "recording >/dev/null" % (first, first + 65535), runs=20)
    print("recording on the board (no web server), a whole 64 KiB range: at 0%% %.3f s, at 95%% "
          "%.3f s (means of 20)" % (own[0], own[95]), flush=True)
    for pct in at:
        first = length * pct // 100
        took, peak = on_board_time(board, CGI_ENV + "HTTP_RANGE=bytes=%d-%d /var/www/cgi-bin/"
                                   "recording >/dev/null" % (first, first + 31999999))
        print("peak memory of recording with its converter, a 32 MB range from %d%%: %d KiB "
              "(%.1f s, %.1f MB/s)" % (pct, peak, took, 32 / took), flush=True)


def on_board(args):
    work = tempfile.mkdtemp(prefix="board-measure-")
    stick = os.path.join(work, "stick.img")
    B.make_stick(stick, [args.archive])
    board = B.Board(args.out, sticks=[stick])
    # No page key, no seek map yet: the recording's first play is a first.
    owner = board.owner_data()
    the_views = views(os.path.join(owner, "data"), int(time.time()))
    try:
        board.start()
        board.wait_up()
        status, out = B.install(board, os.path.basename(args.archive))
        assert status == 0, out
        name = first_channel(os.path.join(owner, "data")).replace("'", "")
        board.run("echo '%s' >/etc/channel" % name, check=True)
        _, out = board.run("free | sed -n 2p; df -k /var/data /var/media | tail -n 2")
        print("board after the install: " + " | ".join(" ".join(l.split()) for l in
                                                          out.splitlines()), flush=True)
        client = Client(board.base, board.auth())
        time_views(client, the_views, args.runs)
        # The yardstick of the views that read the whole EPG: reading the
        # file, which the board's memory cannot keep in its page cache.
        took, _ = on_board_time(board, "cat /var/data/epg.db >/dev/null", runs=3)
        print("yardstick: a plain read of epg.db (%.0f MB) on the board: %.0f ms (mean of 3)"
              % (os.path.getsize(os.path.join(owner, "data", "epg.db")) / 1e6, took * 1000),
              flush=True)
        import page_check
        tree, nownext, settled = page_check.first_content(board, work)
        print("the page in Chromium through the board's network, from asking for it: the channel "
              "tree shown in %.2f s, now and next in %.2f s, every panel answered in %.2f s "
              "(medians of 5 loads)" % (tree, nownext, settled), flush=True)
        load(board, client, the_views)
        seeking(board, client)
        download_places(board, client)
        # A download through the web server: its first 32 MB.
        c = http.client.HTTPConnection(client.host, int(client.port), timeout=120)
        t = time.monotonic()
        c.request("GET", "/cgi-bin/recording?" + RECORDING,
                  headers={"Authorization": client.auth, "X-Requested-With": "measure"})
        r, got = c.getresponse(), 0
        while got < 32000000:
            chunk = r.read(65536)
            if not chunk:
                break
            got += len(chunk)
        took = time.monotonic() - t
        c.close()
        print("download through busybox httpd: the first %d bytes in %.1f s, %.1f MB/s"
              % (got, took, got / took / 1e6), flush=True)
    finally:
        board.stop()
        shutil.rmtree(work, ignore_errors=True)


def owner_disks(out):
    owner = os.path.join(out, "owner")
    subprocess.run([os.path.join(HERE, "mkdisk.sh"), "--owner", owner], check=True)
    return owner


# ------------------------------------------------------------ this machine

def on_this_machine(args):
    """The same views through this machine's busybox httpd and the x86-64
    programs, on the same data."""
    owner = owner_disks(args.out)
    work = tempfile.mkdtemp(prefix="board-measure-")
    try:
        data = os.path.join(work, "data")
        shutil.copytree(os.path.join(owner, "data"), data)
        os.makedirs(work + "/www/cgi-bin")
        os.makedirs(work + "/bin")
        for p in ("request", "recording"):
            shutil.copy(os.path.join(args.local, p), work + "/www/cgi-bin/" + p)
        shutil.copy(os.path.join(args.local, "vux2mpeg"), work + "/bin/vux2mpeg")
        with open(work + "/channel", "w") as f:
            f.write(first_channel(data) + "\n")
        mivano = subprocess.Popen(["sh", os.path.join(B.TOP, "scripts/mivano-standin"), "-m", "-D",
                                   "-c", work + "/commander", "-w", work + "/weboutput",
                                   "-s", work + "/channel"])
        port = B.free_port()
        env = {"PATH": work + "/bin:/usr/bin:/bin", "PATH_DB_DAT": data + "/chan.db",
               "PATH_DBEPG_DAT": data + "/epg.db", "PATH_VIDEO": owner + "/media/movie",
               "PATH_AUDIO": owner + "/media/music", "PATH_WWW": work + "/www",
               "PATH_COMMANDER": work + "/commander", "PATH_WEBOUTPUT": work + "/weboutput",
               "SQLITE_TMPDIR": work}
        httpd = subprocess.Popen(["busybox", "httpd", "-f", "-p", "127.0.0.1:%d" % port,
                                  "-h", work + "/www"], env=env)
        time.sleep(0.5)
        try:
            client = Client("http://127.0.0.1:%d" % port)
            time_views(client, views(data, int(time.time())), args.runs)
        finally:
            httpd.terminate()
            mivano.terminate()
            httpd.wait()
            mivano.wait()
    finally:
        shutil.rmtree(work, ignore_errors=True)


def growth(args):
    """Each EPG view run by request itself on EPGs of each scale: the week
    of 500 channels stretched (fewer or more days), so that the channels
    and the windows' answers stay and only the events the statements scan
    grow."""
    work = tempfile.mkdtemp(prefix="board-growth-")
    scales = [int(s) for s in args.scales.split(",")]
    request = os.path.abspath(os.path.join(args.growth, "request"))
    table = {}
    try:
        for n in scales:
            now = int(time.time())
            d = os.path.join(work, str(n))
            os.makedirs(d)
            world = mkdb.owner_world(now=now, days=7 * n / 115500.0)
            mkdb.build(world, d + "/chan.db", d + "/epg.db", now=now)
            import sqlite3
            events = sqlite3.connect(d + "/epg.db").execute(
                "SELECT count(*) FROM epginfo").fetchone()[0]
            print("EPG of %d events (%.0f MB)" % (events, os.path.getsize(d + "/epg.db") / 1e6),
                  flush=True)
            env = {"PATH": "/usr/bin:/bin", "PATH_DB_DAT": d + "/chan.db",
                   "PATH_DBEPG_DAT": d + "/epg.db", "REQUEST_METHOD": "GET",
                   "HTTP_X_REQUESTED_WITH": "measure", "SQLITE_TMPDIR": d}
            for name, text in views(d, now):
                if not text.startswith("SQL:"):
                    continue
                took = []
                for _ in range(args.runs if n < 1000000 else max(3, args.runs // 3)):
                    e = dict(env, QUERY_STRING=urllib.parse.quote(text, safe=":"))
                    t = time.monotonic()
                    p = subprocess.run([request], env=e, capture_output=True)
                    took.append(time.monotonic() - t)
                    bad = failure(200, p.stdout.split(b"\r\n\r\n", 1)[-1])
                    if bad:
                        raise SystemExit("%s at %d: %s" % (name, n, bad))
                table.setdefault(name, {})[n] = statistics.median(took)
                print("  %-45s %8.1f ms" % (name, table[name][n] * 1000), flush=True)
            shutil.rmtree(d)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("\n| View | " + " | ".join("%d events" % n for n in scales) + " |")
    print("|---|" + "---|" * len(scales))
    for name, row in table.items():
        print("| %s | %s |" % (name, " | ".join("%.0f ms" % (row[n] * 1000) for n in scales)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", default=os.path.join(B.TOP, "build-board"))
    ap.add_argument("--archive")
    ap.add_argument("--local", metavar="PROGRAM_DIR")
    ap.add_argument("--growth", metavar="PROGRAM_DIR")
    ap.add_argument("--scales", default="10000,100000,1000000")
    ap.add_argument("--runs", type=int, default=10)
    args = ap.parse_args()
    if args.growth:
        growth(args)
    elif args.local:
        on_this_machine(args)
    elif args.archive:
        args.archive = os.path.abspath(args.archive)
        on_board(args)
    else:
        ap.error("--archive, --local or --growth")


if __name__ == "__main__":
    main()
