#!/usr/bin/env python3
"""The emulated receiver (qemu's ppce500, an e500v2 core, 64 MiB) made by
board/build.sh, started and driven from this machine.

The board's web server is reached through qemu's user network on a port of
127.0.0.1 only; the board itself through its serial console, a shell on a
Unix socket in a private directory (never a network port): run() sends a
command there and returns its output and status. A hard reset (power cut)
goes through qemu's monitor, on another Unix socket.

usage: board.py [--out DIR] [--port N] [--install ARCHIVE] [--owner] [--once]
       boot (with --install, install that release archive from a stick
       with its install.sh), print the web server's address, serve until
       Ctrl-C (the disks are copies: each start is a fresh receiver); with
       --owner, on a full receiver's data (board/mkdisk.sh --owner: a
       week's EPG, 1,000 recordings, a 1 GiB container) instead of the
       demo's; with --once, stop after the first answer
"""
import argparse
import base64
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def make_stick(path, files):
    """An ext2 image holding `files` (the owner's USB stick), made without root."""
    stage = tempfile.mkdtemp(prefix="board-stick-")
    try:
        size = 1024
        for f in files:
            shutil.copy(f, stage)
            size += os.path.getsize(f) // 1024 + 64
        with open(path, "wb") as f:
            f.truncate(max(size * 2, 4096) * 1024)
        subprocess.run(["mke2fs", "-q", "-F", "-t", "ext2", "-L", "stick", "-d", stage, path],
                       check=True)
    finally:
        shutil.rmtree(stage)


class Board:
    def __init__(self, out=None, port=None, sticks=()):
        """out: board/build.sh's directory; sticks: image files attached as
        further virtio disks (/dev/vdd, ...)."""
        self.out = os.path.abspath(out or os.path.join(TOP, "build-board"))
        self.port = port or free_port()
        self.dir = tempfile.mkdtemp(prefix="board-")
        os.chmod(self.dir, 0o700)
        # Root, data partition, recording disk: fresh copies.
        self.disks = []
        for name in ("disk", "data", "media"):
            self.disks.append(os.path.join(self.dir, name + ".img"))
            shutil.copy(os.path.join(self.out, name + ".img"), self.disks[-1])
        self.sticks = list(sticks)
        with open(os.path.join(self.out, "password")) as f:
            self.password = f.read().strip()
        self.base = "http://127.0.0.1:%d" % self.port
        self.log = open(os.path.join(self.dir, "console.log"), "wb")
        self.buf = b""
        self.lock = threading.Condition()
        self.qemu = None
        self.seq = 0

    # --- starting and stopping ---------------------------------------------
    def start(self):
        self.started = time.monotonic()
        cmd = ["qemu-system-ppc", "-M", "ppce500", "-cpu", "e500v2", "-m", "64",
               "-display", "none", "-kernel", os.path.join(self.out, "vmlinux"),
               "-append", "console=ttyS0 panic=1 quiet",
               "-chardev", "socket,id=con,path=%s/console,server=on,wait=on" % self.dir,
               "-serial", "chardev:con",
               "-monitor", "unix:%s/monitor,server=on,wait=off" % self.dir,
               "-netdev", "user,id=n0,restrict=on,hostfwd=tcp:127.0.0.1:%d-:80" % self.port,
               "-device", "virtio-net-pci,netdev=n0,romfile="]
        for i, d in enumerate(self.disks):
            cmd += ["-drive", "file=%s,if=none,format=raw,id=d%d" % (d, i),
                    "-device", "virtio-blk-pci,drive=d%d" % i]
        for i, s in enumerate(self.sticks):
            cmd += ["-drive", "file=%s,if=none,format=raw,id=s%d,readonly=on" % (s, i),
                    "-device", "virtio-blk-pci,drive=s%d" % i]
        self.qemu = subprocess.Popen(cmd, stdin=subprocess.DEVNULL,
                                     stdout=self.log, stderr=subprocess.STDOUT)
        # qemu waits for the console's reader before it starts the machine.
        path = os.path.join(self.dir, "console")
        end = time.monotonic() + 20
        while True:
            try:
                self.con = socket.socket(socket.AF_UNIX)
                self.con.connect(path)
                break
            except OSError:
                self.con.close()
                if self.qemu.poll() is not None or time.monotonic() > end:
                    raise RuntimeError("qemu did not start: see %s/console.log" % self.dir)
                time.sleep(0.05)
        threading.Thread(target=self._reader, daemon=True).start()
        return self

    def _reader(self):
        while True:
            try:
                data = self.con.recv(65536)
            except OSError:
                data = b""
            with self.lock:
                if not data:
                    self.closed = True
                    self.lock.notify_all()
                    return
                self.log.write(data)
                self.log.flush()
                self.buf += data
                self.lock.notify_all()

    def expect(self, text, timeout=60):
        """Waits until the console has printed `text`; returns what came before
        it and drops both from the buffer."""
        text = text.encode() if isinstance(text, str) else text
        end = time.monotonic() + timeout
        with self.lock:
            while text not in self.buf:
                left = end - time.monotonic()
                if left <= 0 or getattr(self, "closed", False):
                    raise TimeoutError("board: no %r on the console in %d s (log: %s/console.log)"
                                       % (text, timeout, self.dir))
                self.lock.wait(left)
            before, _, self.buf = self.buf.partition(text)
            return before

    def wait_up(self, timeout=60):
        """Until the boot script has said the board is up and its shell answers;
        sets the board's clock from this machine's."""
        self.expect("board: up", timeout)
        self.expect("\n", 10)
        # The console's shell starts after the boot script: until it
        # answers, what is typed may be lost.
        for attempt in range(10):
            try:
                # Without the console's echo and prompts only the output
                # comes back.
                self.con.sendall(b"stty -echo; PS1=''; PS2=''\n")
                self.run(":", timeout=3)
                break
            except TimeoutError:
                if attempt == 9:
                    raise
        self.run("date -s @%d >/dev/null" % int(time.time()))
        return self

    def http_up(self, timeout=60):
        """Until the web server answers; the seconds since qemu started."""
        end = time.monotonic() + timeout
        while True:
            try:
                urllib.request.urlopen(self.base + "/", timeout=5).read()
                return time.monotonic() - self.started
            except (OSError, urllib.error.URLError):
                if time.monotonic() > end:
                    raise
                time.sleep(0.1)

    def monitor(self, command):
        s = socket.socket(socket.AF_UNIX)
        s.connect(os.path.join(self.dir, "monitor"))
        s.sendall(command.encode() + b"\n")
        time.sleep(0.3)
        s.close()

    def power_cut(self):
        """A hard reset, as a power cut: whatever the board had not written
        to its disk is lost. The board boots again."""
        with self.lock:
            self.buf = b""
        self.monitor("system_reset")

    def owner_data(self):
        """The owner's data disks (board/mkdisk.sh --owner, made in OUT/owner
        unless there) instead of the demo's, before start(): a fresh data
        disk; the recording disk as it is, since only read (a copy of 1 GiB
        each start would cost more than the boot)."""
        owner = os.path.join(self.out, "owner")
        subprocess.run([os.path.join(TOP, "board", "mkdisk.sh"), "--owner", owner], check=True)
        shutil.copy(os.path.join(owner, "data.img"), self.disks[1])
        self.disks[2] = os.path.join(owner, "media.img")
        return owner

    def stop(self, remove=True):
        if self.qemu and self.qemu.poll() is None:
            self.qemu.terminate()
            try:
                self.qemu.wait(10)
            except subprocess.TimeoutExpired:
                self.qemu.kill()
                self.qemu.wait()
        try:
            self.con.close()
        except Exception:
            pass
        if remove:
            shutil.rmtree(self.dir, ignore_errors=True)

    # --- the console shell -----------------------------------------------------
    def run(self, command, timeout=60, check=False):
        """Runs `command` in the board's console shell: (status, output)."""
        self.seq += 1
        mark = "@@%d@@" % self.seq
        # The mark as typed differs from the mark as printed: the console's
        # echo of the command line is never taken for its end.
        typed = '@@""%d@@' % self.seq
        line = "{ %s\n} </dev/null 2>&1; echo \"%s$?%s\"\n" % (command, typed, typed)
        self.con.sendall(line.encode())
        out = self.expect(mark, timeout).decode(errors="replace")
        status = int(self.expect(mark, timeout).decode().strip() or 0)
        if check and status != 0:
            raise AssertionError("board: %r: status %d: %s" % (command, status, out))
        return status, out

    def put(self, path, data, mode=0o644):
        """Writes `data` into file `path` on the board (through the console,
        base64 in lines: for small files)."""
        text = base64.b64encode(data).decode()
        self.run(": >%s.b64" % path, check=True)
        for i in range(0, len(text), 3000):
            self.run("echo %s >>%s.b64" % (text[i:i + 3000], path), check=True)
        self.run("base64 -d %s.b64 >%s && rm %s.b64 && chmod %o %s" % (path, path, path, mode, path),
                 check=True)

    # --- the web server ----------------------------------------------------------
    def auth(self):
        return "Basic " + base64.b64encode(("owner:" + self.password).encode()).decode()

    def get(self, path, headers=None, timeout=30):
        """(status, headers, body) of a GET with the owner's password."""
        h = {"Authorization": self.auth()}
        h.update(headers or {})
        req = urllib.request.Request(self.base + path, headers=h)
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                return resp.status, resp.headers, resp.read()
        except urllib.error.HTTPError as e:
            return e.code, e.headers, e.read()


def main():
    ap = argparse.ArgumentParser(description="Boots the emulated receiver and serves it on 127.0.0.1.")
    ap.add_argument("--out", default=os.path.join(TOP, "build-board"))
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--install", metavar="ARCHIVE", help="install this release archive at boot")
    ap.add_argument("--owner", action="store_true",
                    help="a full receiver's data (board/mkdisk.sh --owner) instead of the demo's")
    ap.add_argument("--once", action="store_true",
                    help="stop once the web server has answered (make board's check that it boots)")
    args = ap.parse_args()
    board = Board(args.out, args.port or None)
    if args.owner:
        board.owner_data()
    if args.install:
        stick = os.path.join(board.dir, "stick.img")
        make_stick(stick, [args.install])
        board.sticks = [stick]
    signal.signal(signal.SIGTERM, lambda *a: sys.exit(0))
    try:
        board.start()
        board.wait_up()
        if args.install:
            install(board, os.path.basename(args.install))
        took = board.http_up()
        if args.once:
            print("board: booted; its web server answered at %s/ %.1f s after qemu started "
                  "(`python3 board/board.py` serves it until Ctrl-C)" % (board.base, took))
            return
        print("board: the receiver's web server is at %s/ (page: %s/receiver-web/index.html; "
              "user owner, password %s); up %.1f s after qemu started. Ctrl-C ends it."
              % (board.base, board.base, board.password, took), flush=True)
        while board.qemu.poll() is None:
            time.sleep(0.5)
    except KeyboardInterrupt:
        pass
    finally:
        board.stop()


def install(board, archive, options=""):
    """Copies the release archive from the stick (/dev/vdd) onto the board
    and installs it with its own install.sh; (status, output)."""
    name = archive[:-len(".tar.gz")]
    board.run("mount | grep -q /mnt/stick || mount -t ext2 -o ro /dev/vdd /mnt/stick")
    board.run("rm -rf /root/%s && cp /mnt/stick/%s /root/ && cd /root && gunzip -c %s | tar xf - && rm %s"
              % (name, archive, archive, archive), check=True)
    return board.run("(cd /root/%s && ./install.sh %s)" % (name, options), timeout=120)


if __name__ == "__main__":
    main()
