#!/usr/bin/env python3
"""`make check-board`: the release on the emulated receiver (board/board.py).

Boots a fresh board with the release archive on a stick (a second virtio
disk), installs an older build of it with its own install.sh under the
board's busybox sh (over the receiver maker's own request, kept as
request.orig), upgrades to the archive, runs the black-box tests that need
only a URL (tests/demo/http_test.py) and the page's browser test
(board/page_check.py) through the forwarded port, then the
cases that depend on the box: a full data disk, a mount that hangs, a power
cut in the middle of an SQL write and a reboot asked for through the page's
POWER command (the database intact after the board comes back), and last
the uninstall. Prints each step's time.

usage: board/check.py [--out DIR] ARCHIVE
"""
import argparse
import io
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
import shlex
import urllib.error
import urllib.parse
import urllib.request
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import board as B  # noqa: E402
import page_check  # noqa: E402

SCRIPT = {"X-Requested-With": "board-check"}
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, flush=True)


def step(name, t0):
    print("board: %s %.1f s" % (name, time.monotonic() - t0), flush=True)


def older_archive(archive, out_dir):
    """The same release as if an earlier build: the version text in each
    program changed (same length), the sums made again."""
    name = os.path.basename(archive)[:-len(".tar.gz")]
    old = name.replace("receiver-web-", "receiver-web-older-", 1)
    files = {}
    with tarfile.open(archive) as t:
        members = t.getmembers()
        for m in members:
            if m.isfile():
                files[m.name] = t.extractfile(m).read()
    for path, data in files.items():
        mark = data.find(b"receiver-web version ")
        if mark >= 0 and not path.endswith(("README", "install.sh")):
            start = mark + len(b"receiver-web version ")
            end = start
            while end < len(data) and 0x20 < data[end] < 0x7f:
                end += 1
            files[path] = data[:start] + b"o" * (end - start) + data[end:]
    import hashlib
    for sums, algo in (("SHA256SUMS", hashlib.sha256), ("MD5SUMS", hashlib.md5)):
        lines = []
        for path in sorted(files):
            rel = path.split("/", 1)[1]
            if rel in ("SHA256SUMS", "MD5SUMS"):
                continue
            lines.append("%s  %s\n" % (algo(files[path]).hexdigest(), rel))
        files[name + "/" + sums] = "".join(lines).encode()
    out = os.path.join(out_dir, old + ".tar.gz")
    with tarfile.open(out, "w:gz") as t:
        for m in members:
            n = old + m.name[len(name):]
            info = tarfile.TarInfo(n)
            info.mode, info.mtime, info.type = m.mode, m.mtime, m.type
            if m.isfile():
                data = files[m.name]
                info.size = len(data)
                t.addfile(info, io.BytesIO(data))
            else:
                t.addfile(info)
    return out


def fpu_program(out_dir):
    """A program built for a classic FPU (Debian's glibc, -mhard-float) that
    executes one FPU instruction: on a kernel that emulates none it dies of
    SIGILL."""
    src = os.path.join(out_dir, "fpu.c")
    with open(src, "w") as f:
        f.write("#include <stdio.h>\nint main(int c, char **v) { volatile double x = c;\n"
                "x = x * 1.5 + 0.25; printf(\"%d\\n\", (int)x); return 0; }\n")
    exe = os.path.join(out_dir, "fpu-program")
    subprocess.run(["powerpc-linux-gnu-gcc", "-static", "-O0", "-mhard-float", "-o", exe, src],
                   check=True)
    return exe


def command(board, text, headers=None, timeout=60):
    """The root element of request's answer to a command text (escaped here)."""
    status, h, body = board.get("/cgi-bin/request?" + urllib.parse.quote(text, safe=":;="),
                                headers, timeout=timeout)
    return status, body


def sql_value(board, sql):
    status, body = command(board, "SQL:" + sql, SCRIPT)
    if status != 200:
        return None
    try:
        row = ET.fromstring(body).find("row")
    except ET.ParseError:
        return None
    return None if row is None or len(row) == 0 else row[0].text


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", default=os.path.join(B.TOP, "build-board"))
    ap.add_argument("archive")
    args = ap.parse_args()
    archive = os.path.abspath(args.archive)
    version = os.path.basename(archive)[len("receiver-web-"):-len("-powerpc.tar.gz")]
    work = tempfile.mkdtemp(prefix="board-check-")
    try:
        run_checks(args.out, archive, version, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("board: %d failed: %s" % (len(failures), "; ".join(failures)))
        sys.exit(1)
    print("board: every check passed")


def run_checks(out, archive, version, work):
    old = older_archive(archive, work)
    fpu = fpu_program(work)
    stick = os.path.join(work, "stick.img")
    B.make_stick(stick, [old, archive, fpu])
    board = B.Board(out, sticks=[stick])
    t0 = time.monotonic()
    try:
        board.start()
        board.wait_up()
        step("boot (qemu start to the boot script's end)", t0)
        took = board.http_up()
        print("board: web server answered %.1f s after qemu started" % took)

        # The machine: an e500v2 core whose kernel emulates no FPU.
        status, out_ = board.run("grep -m1 '^cpu' /proc/cpuinfo; free | sed -n 2p")
        print("board:", " ".join(out_.split()))
        check("e500" in out_, "the board's CPU is not an e500: %r" % out_)
        board.run("mount -t ext2 -o ro /dev/vdd /mnt/stick", check=True)
        status, out_ = board.run("cp /mnt/stick/fpu-program /tmp/ && /tmp/fpu-program 3")
        check(status == 128 + 4, "a program with an FPU instruction was not killed by "
              "SIGILL (status %d: %r): the kernel emulates the FPU" % (status, out_))

        # Install the older build over the maker's own request, then upgrade.
        t = time.monotonic()
        status, out_ = B.install(board, os.path.basename(old))
        print(out_.strip())
        check(status == 0, "install of the older build failed")
        check("they run" in out_, "install.sh did not try the programs on the board")
        check("request.orig" in out_, "install.sh did not keep the maker's request")
        status, _, _ = board.get("/cgi-bin/request?TIMEINFO:", {"Authorization": ""})
        check(status == 401, "request answered without the password (%d)" % status)
        status, body = command(board, "TIMEINFO:")
        check(status == 200 and b"<epochtime>" in body, "TIMEINFO after the install: %d %r"
              % (status, body[:200]))
        status, out_ = B.install(board, os.path.basename(archive))
        print(out_.strip())
        check(status == 0 and "installed /var/www/cgi-bin/request" in out_, "upgrade failed")
        status, out_ = board.run("grep -c 'receiver-web version %s' /var/www/cgi-bin/request "
                                 "/var/www/cgi-bin/recording /usr/bin/vux2mpeg" % version)
        check(out_.count(":1") == 3, "the upgrade did not put this version's programs in place: %r"
              % out_)
        status, _, page = board.get("/receiver-web/index.html")
        check(status == 200 and b"<html" in page.lower(), "the page is not served: %d" % status)
        step("install and upgrade", t)

        # The black-box tests through the forwarded port.
        t = time.monotonic()
        vux2mpeg = page_check.converter(archive, work)
        env = dict(os.environ, DEMO_URL=board.base, DEMO_DATA=os.path.join(out, "data"),
                   DEMO_PASSWORD=board.password, DEMO_VUX2MPEG=vux2mpeg)
        done = subprocess.run([sys.executable, os.path.join(B.TOP, "tests/demo/http_test.py")],
                              env=env)
        check(done.returncode == 0, "tests/demo/http_test.py against the board")
        step("black-box tests", t)

        # The page's browser test through the same port.
        t = time.monotonic()
        check(page_check.run(board, os.path.join(out, "data"), vux2mpeg, work),
              "the page's browser test against the board")
        step("the page in a browser", t)

        t = time.monotonic()
        seeking(board)
        step("a player's seek and a resumed download", t)

        t = time.monotonic()
        faults(board)
        step("full disk, hung mount, power cut, reboot", t)

        t = time.monotonic()
        status, out_ = board.run("(cd /root/receiver-web-%s-powerpc && ./install.sh --uninstall)"
                                 % version)
        print(out_.strip())
        check(status == 0 and "restored /var/www/cgi-bin/request from request.orig" in out_,
              "uninstall did not restore the maker's request")
        status, out_ = board.run("ls /usr/bin/vux2mpeg /var/www/receiver-web 2>&1; "
                                 "cat /var/www/cgi-bin/request")
        check("No such file" in out_ and "the receiver maker" in out_,
              "uninstall left our files or lost the maker's: %r" % out_)
        step("uninstall", t)
    except Exception as e:
        failures.append("%s: %s" % (type(e).__name__, e))
        print("FAIL:", e, flush=True)
        with open(os.path.join(board.dir, "console.log"), "rb") as f:
            print(f.read()[-3000:].decode(errors="replace"))
    finally:
        board.stop()
    step("all", t0)


def head(board, path):
    """(status, headers) of a HEAD with the owner's password."""
    req = urllib.request.Request(board.base + path, method="HEAD",
                                 headers={"Authorization": board.auth()})
    try:
        with urllib.request.urlopen(req, timeout=60) as resp:
            return resp.status, resp.headers
    except urllib.error.HTTPError as e:
        return e.code, e.headers


def seeking(board):
    """Byte ranges of a download through busybox httpd: the first request
    streams the recording and has its seek map made; then its length, a
    range in the middle, a suffix and a resume must be exact bytes of it."""
    status, body = command(board, "LINKS:", SCRIPT)
    check(status == 200, "LINKS: %d" % status)
    if status != 200:
        return
    links = [(el.findtext("name"), el.findtext("token")) for el in ET.fromstring(body)
             if el.tag == "link"]
    check(links, "LINKS gives no recording: %r" % body[:300])
    if not links:
        return
    # The smallest recording: the check is about the answers, not the size.
    sizes = {}
    for name, token in links[:20]:
        path = "/cgi-bin/recording?" + urllib.parse.quote(name) + "&token=" + token
        status, out_ = board.run("stat -c %%s /var/media/movie/%s" % shlex.quote(name))
        if status == 0 and out_.strip().isdigit() and int(out_) > 0:
            sizes[path] = int(out_)
    check(sizes, "no recording file found on the board among %r" % links[:20])
    if not sizes:
        return
    # Some of the disk's recordings are broken on purpose (422): the
    # smallest that converts.
    for link in sorted(sizes, key=sizes.get):
        status, headers, whole = board.get(link, timeout=300)
        if status == 200 and whole:
            break
    check(status == 200 and whole, "no recording downloads: %d, %d bytes" % (status, len(whole)))
    if status != 200:
        return
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        status, headers = head(board, link)
        if headers.get("Content-Length"):
            break
        time.sleep(1)
    check(status == 200 and headers.get("Content-Length") == str(len(whole))
          and headers.get("Accept-Ranges") == "bytes",
          "HEAD after the seek map: %d, length %r of %d, Accept-Ranges %r"
          % (status, headers.get("Content-Length"), len(whole), headers.get("Accept-Ranges")))
    n = len(whole)
    print("board: %s: %d bytes, then its length, a range, a suffix and a resume" % (link.split("&")[0], n))
    cases = [("a range in the middle", "bytes=%d-%d" % (n // 2, n // 2 + 9999), n // 2, n // 2 + 10000),
             ("a suffix", "bytes=-5000", n - 5000, n),
             ("a resume", "bytes=%d-" % (n // 3), n // 3, n)]
    for what, value, a, b in cases:
        status, headers, part = board.get(link, {"Range": value}, timeout=120)
        check(status == 206 and part == whole[a:b]
              and headers.get("Content-Range") == "bytes %d-%d/%d" % (a, b - 1, n),
              "%s (%s) through busybox httpd: %d, %r, %d bytes"
              % (what, value, status, headers.get("Content-Range"), len(part)))


def faults(board):
    count = "SELECT count(*) FROM channelinfo"
    channels = sql_value(board, count)
    check(channels is not None and int(channels) > 0, "no channel count: %r" % channels)

    # A full data disk: a write fails with an error, nothing is lost.
    board.run("dd if=/dev/zero of=/var/data/fill bs=4096 >/dev/null 2>&1; sync")
    status, body = command(board, "SQL:UPDATE channelinfo SET name = name || 'x'", SCRIPT)
    check(b"ERROR" in body or status != 200,
          "an SQL write on a full disk was answered as done: %d %r" % (status, body[:300]))
    board.run("rm -f /var/data/fill; sync")
    check(sql_value(board, "PRAGMA integrity_check") == "ok", "database damaged by the full disk")
    check(sql_value(board, count) == channels, "channels changed by the failed write")
    status, out_ = board.run("ls /var/data")
    check("journal" not in out_, "a journal was left on the full disk: %r" % out_)

    # A mount that hangs: CHECKON ends within its limit with an error, and
    # what it started is gone.
    board.run("printf '#!/bin/sh\\nexec sleep 300\\n' >/usr/bin/mount && chmod 755 /usr/bin/mount",
              check=True)
    t = time.monotonic()
    status, body = command(board, "CHECKON:")
    took = time.monotonic() - t
    check(b"mount did not end" in body and took < 20,
          "CHECKON with a hung mount: %d after %.1f s: %r" % (status, took, body[:300]))
    time.sleep(1)
    status, out_ = board.run("ps | grep -c '[s]leep 300'")
    check(out_.strip() == "0", "the hung mount was left running (%s)" % out_.strip())
    board.run("rm /usr/bin/mount", check=True)

    # A power cut in the middle of a write: after the board is back the
    # database is whole, and the write happened entirely or not at all.
    # Small rows, so that the whole table fits on the data disk: the write
    # must still be running when the power goes, not have failed full.
    rows = 150000
    big = ("CREATE TABLE cut AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
           "LIMIT %d) SELECT x, hex(randomblob(8)) AS b FROM c" % rows)
    result = {}

    def write():
        try:
            result["answer"] = command(board, "SQL:" + big, SCRIPT, timeout=15)
        except Exception as e:
            result["answer"] = e
    writer = threading.Thread(target=write)
    writer.start()
    # Until the journal exists: the write is under way.
    end = time.monotonic() + 20
    while time.monotonic() < end:
        if board.run("ls /var/data/chan.db-journal 2>/dev/null")[1].strip():
            break
        time.sleep(0.2)
    else:
        check(False, "the large write never started: %r" % result)
    time.sleep(0.5)
    t = time.monotonic()
    check("answer" not in result, "the write ended before the power cut: %r"
          % str(result.get("answer"))[:200])
    board.power_cut()
    writer.join(30)
    board.wait_up(90)
    board.http_up()
    print("board: back %.1f s after the power cut (the write's answer: %r)"
          % (time.monotonic() - t, str(result.get("answer"))[:100]))
    check(sql_value(board, "PRAGMA integrity_check") == "ok", "database damaged by the power cut")
    check(sql_value(board, count) == channels, "channels changed by the power cut")
    n = sql_value(board, "SELECT count(*) FROM cut")
    check(n is None or n == str(rows), "the cut write half happened: %r rows" % n)

    # A reboot asked for through the page's POWER command: front_ioctl's
    # stand-in really reboots the board.
    status, body = command(board, "POWER:REBOOT", SCRIPT)
    check(status == 200, "POWER:REBOOT: %d %r" % (status, body[:200]))
    board.wait_up(90)
    board.http_up()
    status, out_ = board.run("tail -n 1 /var/log/actions.log")
    check("front_ioctl --job reboot" in out_, "no reboot in the board's actions.log: %r" % out_)
    check(sql_value(board, count) == channels, "channels changed by the reboot")


if __name__ == "__main__":
    main()
