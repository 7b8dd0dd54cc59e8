"""Headless Chromium driven through chromedriver's WebDriver HTTP interface:
what the demo's browser tests share."""
import json
import os
import shutil
import socket
import subprocess
import tempfile
import urllib.error
import urllib.request

import demo_harness as h

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"
# Without the network flags Chromium keeps trying hosts this machine cannot
# reach; the rest keep a headless run quiet and self-contained.
FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--disable-dev-shm-usage"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def resolver_rules(*names):
    """The flag that maps each name to the loopback address, so that the
    browser reaches the demo by a name that is not loopback (and sends no
    Fetch Metadata, as at home)."""
    return "--host-resolver-rules=" + ", ".join("MAP %s 127.0.0.1" % n for n in names)


class Browser:
    """One chromedriver with one browser session, spoken to over HTTP.
    flags: Chromium's arguments beside FLAGS; options: more of chromeOptions."""

    def __init__(self, workdir, flags=(), options=None, log_name="chromedriver.log",
                 timeout=60):
        self.profile = tempfile.mkdtemp(prefix="profile-", dir=workdir)
        self.timeout = timeout
        port = free_port()
        self.base = "http://127.0.0.1:%d" % port
        self.log = open(os.path.join(workdir, log_name), "w")
        self.driver = subprocess.Popen([CHROMEDRIVER, "--port=%d" % port],
                                       stdout=self.log, stderr=subprocess.STDOUT)
        self.session = None
        h.wait_for(self._ready, 20, "chromedriver")
        chrome = {"binary": CHROMIUM,
                  "args": FLAGS + list(flags) + ["--user-data-dir=" + self.profile]}
        chrome.update(options or {})
        caps = {"capabilities": {"alwaysMatch": {"browserName": "chrome",
                                                 "goog:chromeOptions": chrome}}}
        self.session = self._call("POST", "/session", caps)["sessionId"]

    def _ready(self):
        try:
            return self._call("GET", "/status")["ready"]
        except (OSError, urllib.error.URLError):
            return False

    def _call(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=self.timeout) as resp:
                return json.load(resp)["value"]
        except urllib.error.HTTPError as e:
            raise AssertionError("WebDriver %s %s: %s" % (method, path, e.read()[:500]))

    def call(self, method, path, body=None):
        return self._call(method, "/session/%s%s" % (self.session, path), body)

    def open(self, url):
        self.call("POST", "/url", {"url": url})

    def js(self, script, *args):
        return self.call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def close(self):
        try:
            if self.session:
                self.call("DELETE", "")
        finally:
            self.driver.terminate()
            try:
                self.driver.wait(10)
            except subprocess.TimeoutExpired:
                self.driver.kill()
                self.driver.wait()
            self.log.close()
