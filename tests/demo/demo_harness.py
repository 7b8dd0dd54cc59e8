"""Starts and stops the demo receiver (demo/run.sh) for the tests in this folder.

Each Demo lives in a temporary directory of its own on a free loopback port,
so tests of the normal and the sanitizer build can run side by side.
"""
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request
import xml.etree.ElementTree as ET

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RUN_SH = os.path.join(SOURCE_DIR, "demo", "run.sh")
# What a script sends so that request runs its SQL and POWER commands.
SCRIPT = {"X-Requested-With": "demo-test"}


def require_programs(*names):
    """Ends the test, failed, when a program it starts is not installed: that
    is a broken install (scripts/install-deps.sh), never a reason to skip."""
    missing = [n for n in names
               if not (shutil.which(n) or os.access(os.path.join("/usr/sbin", n), os.X_OK))]
    if missing:
        print("not installed: %s (a failed install: scripts/install-deps.sh check installs it)"
              % ", ".join(missing))
        sys.exit(1)


def have_mivano_standin():
    return os.path.exists(os.path.join(SOURCE_DIR, "scripts", "mivano-standin"))


def as_printed(text):
    """A database text as request prints it: cut at its first '>' or control byte."""
    for i, c in enumerate(text):
        if c == ">" or ord(c) < 0x20:
            return text[:i]
    return text


def wait_for(condition, timeout=20, what="condition"):
    """Polls `condition` until it gives a true value and returns that value."""
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


def pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie is gone as far as the demo is concerned.
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(") ")[-1][:1] != "Z"
    except OSError:
        return False


class Demo:
    """A running demo receiver; stop() ends it and removes its directory."""

    def __init__(self, request, auth=None, vux2mpeg="", recording="", few_headers=False,
                 hosts="", extra=()):
        """vux2mpeg: the converter for the demo's converted recording ("" for none);
        recording: the download program ("" for none); few_headers: the server
        removes Accept, Origin, X-Requested-With and Sec-Fetch-*
        (run.sh --few-headers), as some receivers' web servers do; hosts: names
        besides addresses that the programs answer to (run.sh --hosts); extra:
        more options of run.sh."""
        self.dir = tempfile.mkdtemp(prefix="demo-test-")
        cmd = [RUN_SH, "--background", "--dir", self.dir, "--request", request,
               "--vux2mpeg", vux2mpeg, "--recording", recording]
        if auth:
            cmd += ["--auth", auth]
        if few_headers:
            cmd += ["--few-headers"]
        if hosts:
            cmd += ["--hosts", hosts]
        cmd += list(extra)
        done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if done.returncode != 0:
            shutil.rmtree(self.dir, ignore_errors=True)
            raise AssertionError("demo/run.sh failed:\n" + done.stdout)
        self.port = int(self.read("run/port"))
        self.base = "http://127.0.0.1:%d" % self.port
        self.pids = [int(p) for p in self.read("run/pids").split()]

    remote = False

    def path(self, rel):
        return os.path.join(self.dir, rel)

    def local(self, path):
        """The file here that holds what the receiver's file `path` holds."""
        return path

    def read(self, rel):
        with open(self.path(rel)) as f:
            return f.read()

    def stop(self, remove=True):
        subprocess.run([RUN_SH, "--stop", "--dir", self.dir], check=True)
        if remove:
            shutil.rmtree(self.dir, ignore_errors=True)

    def get(self, path, opener=None, headers=None, data=None):
        """(status, headers, body bytes) of a GET (a POST with `data`); HTTP
        errors are answers too."""
        req = urllib.request.Request(self.base + path, headers=headers or {}, data=data)
        try:
            with (opener or urllib.request.build_opener()).open(req, timeout=15) as resp:
                return resp.status, resp.headers, resp.read()
        except urllib.error.HTTPError as e:
            return e.code, e.headers, e.read()

    def page_key(self, opener=None):
        """The receiver's page key, as its page reads it (PAGEKEY)."""
        status, _, body = self.get("/cgi-bin/request?PAGEKEY:", opener)
        assert status == 200, (status, body)
        return re.search(rb"<key>([0-9a-f]{32})</key>", body).group(1).decode()

    def act(self, text, headers=None):
        """(status, headers, body) of a command text sent as the page sends
        what acts: in a POST body with the page key, and X-Requested-With."""
        body = urllib.parse.quote("KEY:%s;%s" % (self.page_key(), text)).encode()
        send = {"X-Requested-With": "XMLHttpRequest", "Content-Type": "text/plain"}
        send.update(headers or {})
        return self.get("/cgi-bin/request", headers=send, data=body)

    def download_link(self, name, audio=False, opener=None):
        """The page's link of a recording: its name and the token LINKS gives."""
        status, _, body = self.get("/cgi-bin/request?LINKS:" + ("audio" if audio else ""), opener)
        assert status == 200, (status, body)
        for el in ET.fromstring(body):
            if el.tag == "link" and el.findtext("name") == name:
                return ("/cgi-bin/recording?" + urllib.parse.quote(name) +
                        ("&audio" if audio else "") + "&token=" + el.findtext("token"))
        raise AssertionError("LINKS gives no link for %r: %r" % (name, body[:300]))

    def command(self, text, headers=None):
        """Runs a command text (already URL-escaped) through the server; the root element.
        SQL and POWER need a header that shows a script (SCRIPT)."""
        status, headers, body = self.get("/cgi-bin/request?" + text, headers=headers)
        assert status == 200, (text, status, body)
        assert headers.get_content_type() == "text/xml", (text, headers.get("Content-Type"))
        try:
            root = ET.fromstring(body)
        except ET.ParseError as e:
            raise AssertionError("%s: not well-formed XML (%s): %r" % (text, e, body[:300]))
        assert root.tag == "tree", (text, root.tag)
        return root

    def cgi_processes(self):
        """Pids of the CGI programs this demo runs and of what they started:
        every process whose environment holds the demo's video directory."""
        mark = ("PATH_VIDEO=%s\0" % self.path("video")).encode()
        pids = []
        for p in os.listdir("/proc"):
            try:
                with open("/proc/%s/environ" % p, "rb") as f:
                    if mark in f.read() and pid_alive(int(p)):
                        pids.append(int(p))
            except (OSError, ValueError):
                pass
        return pids

    def db(self):
        return sqlite3.connect(self.path("chan.db"))

    def epg(self):
        return sqlite3.connect(self.path("epg.db"))

    def current_event(self, ch_id, now):
        """The EPG's running event of a channel: (event_name, start_time)."""
        return self.epg().execute(
            "SELECT event_name, start_time FROM epginfo WHERE ch_id = ? AND end_time > ? "
            "ORDER BY start_time LIMIT 1", (ch_id, now)).fetchone()

    def expected_recordings(self, sub):
        """Entry names LISTREC must show for a directory: all but the skipped ones."""
        return sorted(n for n in os.listdir(self.path(sub))
                      if ".index" not in n and not n.startswith(".") and not n.startswith("dead."))


class RemoteDemo(Demo):
    """A receiver reached only through its URL (the emulated board of
    board/check.py): DEMO_URL its web server, DEMO_DATA a copy of the data
    it was given (chan.db, epg.db, video/, audio/), DEMO_PASSWORD the
    password of user "owner" (Basic authentication), DEMO_VIDEO and
    DEMO_AUDIO its recording directories. Tests that look into the
    receiver's processes or files beyond those skip (need_local)."""
    remote = True

    def __init__(self, url=None, data=None, password=None):
        """url, data, password: in place of DEMO_URL, DEMO_DATA, DEMO_PASSWORD."""
        self.base = (url or os.environ["DEMO_URL"]).rstrip("/")
        self.port = urllib.parse.urlsplit(self.base).port or 80
        self.dir = data or os.environ["DEMO_DATA"]
        self.dirs = {os.environ.get("DEMO_VIDEO", "/var/media/movie"): "video",
                     os.environ.get("DEMO_AUDIO", "/var/media/music"): "audio"}
        password = password or os.environ.get("DEMO_PASSWORD")
        self.auth = None
        if password:
            import base64
            self.auth = "Basic " + base64.b64encode(("owner:" + password).encode()).decode()
        self.pids = []

    def local(self, path):
        for there, here in self.dirs.items():
            if path.startswith(there + "/"):
                return self.path(here + path[len(there):])
        raise AssertionError("%s: not a file of the receiver's data" % path)

    def stop(self, remove=True):
        pass

    def get(self, path, opener=None, headers=None, data=None):
        headers = dict(headers or {})
        if self.auth:
            headers.setdefault("Authorization", self.auth)
        return Demo.get(self, path, opener, headers, data)


def demo_or_remote(*args, **kwargs):
    """The receiver at DEMO_URL when that is set, else a demo started here."""
    if os.environ.get("DEMO_URL"):
        return RemoteDemo()
    return Demo(*args, **kwargs)
