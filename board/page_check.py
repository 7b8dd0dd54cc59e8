"""The owner's page in a browser through the board's network: the browser
test's own checks (tests/demo/browser_test.py) against the board, with the
release installed there and its busybox httpd asking for the password.

What runs here is what needs only the receiver's address and its console:
at each size of SIZES the page loads at its place, every view fills
without an error, fits the screen and passes axe-core; the channel tree,
the programme on screen, now and next, the recordings with a download
through the page's link (with the page key), the status, the SQL console
with a confirmed write, and the power key, which the board's sendkey
stand-in writes down. What the local browser test does beyond that (a
receiver that answers slowly or stops, a second web server that passes
few headers, a large EPG, errors made by taking files away) needs the
demo's own machinery and stays there.

board/check.py calls run() with the board up and the release installed.
"""
import base64
import contextlib
import os
import sqlite3
import statistics
import sys
import tarfile
import tempfile
import time
import types
import unittest
import urllib.parse

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests", "demo"))
import browser_test as bt  # noqa: E402
import demo_harness as h  # noqa: E402
import webdriver as wd  # noqa: E402

# The board's own host name (its boot script sets it), which its web
# server lists in RECEIVER_WEB_HOSTS.
HOST = "receiver"

# Each size the page is driven at: its name, the viewport, whether the
# recording is downloaded through the page there.
SIZES = [
    ("phone", bt.PHONE, True),
    ("desktop", bt.DESKTOP, False),
]

# The acting commands the page sends besides its SQL write: the control,
# its dialog's title, the note after it ran, and the line the board's
# stand-in writes to /var/log/actions.log for it. (Reboot and power off
# really restart or stop the board: check.py tries those itself.)
ACTS = [
    ("STANDBY", "Send the power key?", "Power key sent", r"^\S+ \S+ sendkey CLICK POWER\n$"),
]

BOARD = DATA = None


class BoardReceiver(h.RemoteDemo):
    """The board as the browser test's receiver: its data compared with the
    copy its disks were made from, its channel database as it is now (an
    SQL write changes it) read through the console."""

    def __init__(self, board, data, work):
        h.RemoteDemo.__init__(self, board.base, data, board.password)
        self.board, self.port, self.work = board, board.port, work

    def db(self):
        _, text = self.board.run("base64 /var/data/chan.db", check=True)
        path = os.path.join(self.work, "chan-now.db")
        with open(path, "wb") as f:
            f.write(base64.b64decode(text))
        return sqlite3.connect(path)

    def data_db(self):
        return sqlite3.connect(self.path("chan.db"))

    def zap(self, order):
        """What the demo's channel switch does, through the console: the
        main application's stand-in reads the channel on screen from
        /etc/channel."""
        name = self.data_db().execute("SELECT name FROM channelinfo WHERE ch_order = ?",
                                      (order,)).fetchone()[0]
        coded = base64.b64encode((name + "\n").encode()).decode()
        self.board.run("echo %s | base64 -d >/etc/channel.new && mv /etc/channel.new /etc/channel"
                       % coded, check=True)


class Zapper:
    """Stands for the opener the browser test asks the demo's channel switch
    with (GET /cgi-bin/demo-switch?CH_ORDER): the board has no such program."""

    def __init__(self, receiver):
        self.receiver = receiver

    def open(self, url):
        parts = urllib.parse.urlsplit(url)
        assert parts.path == "/cgi-bin/demo-switch", url
        self.receiver.zap(int(parts.query))
        return contextlib.nullcontext(types.SimpleNamespace(status=200))


class PageOnBoard(bt.PageInBrowser):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="board-page-")
        cls.demo = BoardReceiver(BOARD, DATA, cls.work)
        cls.demos = []
        cls.browser = bt.Browser(cls.work)
        with open(bt.AXE) as f:
            cls.axe = f.read()
        cls.signed_in = set()
        # Whether busybox httpd passes the browser's Accept header on: if
        # not, the answers are XML and texts are cut as XML prints them.
        status, headers, _ = BOARD.get("/cgi-bin/request?TIMEINFO:",
                                       {"Accept": "application/json"})
        cls.xml = headers.get_content_type() == "text/xml"

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()

    def opener(self, demo):
        return Zapper(demo)

    def actions_log(self, demo):
        _, text = demo.board.run("cat /var/log/actions.log 2>/dev/null")
        return text.replace("\r\n", "\n")

    def check_acts(self):
        """Each control of ACTS asks first, then runs once confirmed, and the
        board's stand-in writes down what it was asked to do."""
        b = self.browser
        self.view("status")
        note = lambda: b.js("return document.getElementById('power-note').textContent")
        for action, title, said, logged in ACTS:
            before = self.actions_log(self.demo)
            b.click("//div[@id='power']/button[@data-action='%s']" % action)
            shown, _, focused = h.wait_for(self.confirm_dialog, what="the %s dialog" % action)
            self.assertEqual((shown, focused), (title, "confirm-cancel"))
            b.click("//button[@id='confirm-ok']")
            h.wait_for(lambda: note().startswith(said), what=said)
            self.assertRegex(self.actions_log(self.demo)[len(before):], logged)
            # The buttons rest a moment after a sent power key.
            h.wait_for(lambda: b.js("return !document.querySelector('#power button').disabled"),
                       15, "the power buttons again")

    def drive_board(self, name, size, download):
        where = "%s %dx%d on the board" % (name, size[0], size[1])
        text = h.as_printed if self.xml else (lambda t: t)
        self.open_page(self.demo, bt.PAGE_PATH, size)
        self.assert_steady(where)
        self.assert_fits(where)
        self.check_tree(self.demo, text)
        self.check_current(self.demo, text)
        self.check_now_next(self.demo, text)
        self.check_recordings(self.demo, download)
        self.check_status()
        self.check_sql(self.demo, "board_page_%d" % size[0], self.xml)
        self.check_acts()
        self.check_views(where)
        self.browser.js("window.scrollTo(0, 0); document.activeElement.blur();")
        self.view("now")
        self.save_screenshot("board-page-%s.png" % name)


for _name, _size, _download in SIZES:
    setattr(PageOnBoard, "test_board_" + _name,
            lambda self, n=_name, s=_size, d=_download: self.drive_board(n, s, d))


def converter(archive, work):
    """A program that runs the release's own vux2mpeg here (qemu-user): what
    a download through the board must give, byte for byte."""
    with tarfile.open(archive) as t:
        member = next(m for m in t.getmembers() if m.name.endswith("/vux2mpeg") and m.isfile())
        member.name = "vux2mpeg-powerpc"
        t.extract(member, work)
    exe = os.path.join(work, "vux2mpeg")
    with open(exe, "w") as f:
        f.write('#!/bin/sh\nexec qemu-ppc "%s" "$@"\n' % os.path.join(work, "vux2mpeg-powerpc"))
    os.chmod(exe, 0o755)
    return exe


def first_content(board, work, loads=5):
    """How long the page takes in Chromium through the board's network,
    from asking for it: until the channel tree is shown, until now and
    next is, and until every panel has its answer; seconds, the medians of
    `loads` loads (board/measure.py prints them)."""
    bt.HOST = HOST
    bt.FLAGS = ["--window-size=1280,1000", wd.resolver_rules(HOST)]
    b = bt.Browser(work)
    origin = "http://%s:%d" % (HOST, board.port)
    marks = [("return document.querySelectorAll('#tree > li').length > 0"),
             ("return document.querySelector('#nownext-list li') !== null"),
             ("return document.querySelectorAll('#tree > li').length > 0 && "
              "document.getElementById('powerstat').textContent !== '' && "
              "document.querySelector('#nownext-list li') !== null && "
              "document.querySelector('[aria-busy=\"true\"]') === null")]
    took = [[] for _ in marks]
    try:
        b.open("http://%s:%s@%s:%d/cgi-bin/request?TIMEINFO:" % (bt.USER, board.password,
                                                                 HOST, board.port))
        b.viewport(bt.DESKTOP)
        for _ in range(loads):
            b.open("about:blank")
            t = time.monotonic()
            b.open(origin + bt.PAGE_PATH)
            seen = [None] * len(marks)
            while None in seen and time.monotonic() - t < 60:
                for i, mark in enumerate(marks):
                    if seen[i] is None and b.js(mark):
                        seen[i] = time.monotonic() - t
                time.sleep(0.02)
            for i, s in enumerate(seen):
                took[i].append(float("inf") if s is None else s)
    finally:
        b.close()
    return [statistics.median(t) for t in took]


def run(board, data, vux2mpeg, work, screenshots=None):
    """The page's checks against the running board (vux2mpeg: converter()'s
    program); True when all passed."""
    global BOARD, DATA
    BOARD, DATA = board, data
    h.require_programs("ffprobe", "qemu-ppc", wd.CHROMIUM, wd.CHROMEDRIVER)
    if not os.path.exists(bt.AXE):
        print("axe-core is not installed: a failed install (scripts/install-deps.sh check)")
        return False
    # The browser reaches the board by its name, as on the owner's network.
    bt.HOST = HOST
    bt.FLAGS = ["--window-size=1280,1000", wd.resolver_rules(HOST)]
    bt.PASSWORD = board.password
    bt.VUX2MPEG = vux2mpeg
    # The download goes through the board's own recording program.
    bt.RECORDING = "on the board"
    bt.SCREENSHOTS = screenshots
    names = ["test_board_" + n for n, _, _ in SIZES]
    suite = unittest.TestSuite(PageOnBoard(n) for n in names)
    return unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful()
