#!/usr/bin/env python3
"""The owner's page in a real browser: headless Chromium driven through
chromedriver's WebDriver HTTP interface, against the demo receiver behind
digest authentication, reached as http://receiver.test:PORT/ (a name that
is not loopback, so the browser treats it as a receiver at home).

At 360 x 640 (a phone) and 1280 x 800, at the page's place in the release's
web root: every view (channel tree, a channel's programmes, the programme on
screen, now and next of a favourite list, recordings with a download,
status, SQL), asking first before power actions and SQL writes, commands'
own error messages, keyboard use, touch target sizes, no sideways scrolling
and axe-core's accessibility check (light and dark). Once more behind a web
server that passes the programs no Accept header (so the answers are XML)
and no Origin, X-Requested-With or Sec-Fetch-* header; and once at "/".
Saves a screenshot of each size.

Beside that: a receiver that answers slowly (loading states, disabled
controls, the older of two answers dropped, a time-out with its retry), one
that stops and starts again (one banner, then every panel asked again), the
double tap on the power key, the programme guide and search on a generated
EPG of 1,000,000 events at fixed clock times, the console's read/write decision as a table of
statements, and the page in German by the browser's language (every text in both tables, the
states, sizes, dates and the engine's errors in German). In every view at each size the view
links lie whole on screen in a header of two rows at most; now and next shows within two
answers of the load with every answer 2 s late, and says it did not answer at its own time.

usage: browser_test.py REQUEST_BINARY [SCREENSHOT_DIR [VUX2MPEG_BINARY [RECORDING_BINARY]]]
"""
import base64
import json
import math
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

import demo_harness as h
import webdriver as wd

from big_epg import big_epg

HOST = "receiver.test"
FLAGS = ["--window-size=1280,1000", wd.resolver_rules(HOST)]
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
# axe-core, pinned in package.json beside this file (npm ci there).
AXE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "node_modules", "axe-core",
                   "axe.min.js")
USER, PASSWORD = "owner", "secret"
# Where install.sh puts the page in the web root.
PAGE_PATH = "/receiver-web/"
PHONE, SMALL_PHONE, DESKTOP = (360, 640), (320, 568), (1280, 800)
KEY_TAB, KEY_ENTER, KEY_ESCAPE, KEY_CONTROL = "\ue004", "\ue007", "\ue00c", "\ue009"
VIEWS = ["now", "guide", "search", "channels", "recordings", "status", "sql"]
REQUEST = None
SCREENSHOTS = None
VUX2MPEG = ""
RECORDING = ""


class Browser(wd.Browser):
    """The shared browser with downloads into a folder of its own, the
    DevTools protocol, elements and keys."""

    def __init__(self, workdir):
        self.downloads = tempfile.mkdtemp(prefix="downloads-", dir=workdir)
        super().__init__(workdir, FLAGS, timeout=90, options={
            "prefs": {"download.default_directory": self.downloads,
                      "download.prompt_for_download": False}})
        self.call("POST", "/timeouts", {"script": 60000})
        # Headless Chromium saves downloads only where it is told to.
        self.cdp("Browser.setDownloadBehavior",
                 {"behavior": "allow", "downloadPath": self.downloads})

    def cdp(self, cmd, params):
        return self.call("POST", "/goog/cdp/execute", {"cmd": cmd, "params": params})

    def viewport(self, size, dark=False):
        """The page's viewport in CSS pixels; a phone's has touch and the
        viewport meta tag."""
        width, height = size
        self.cdp("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 600})
        self.cdp("Emulation.setEmulatedMedia", {"features": [
            {"name": "prefers-color-scheme", "value": "dark" if dark else "light"}]})

    def js_async(self, script, *args):
        return self.call("POST", "/execute/async", {"script": script, "args": list(args)})

    def find(self, xpath):
        return self.call("POST", "/element", {"using": "xpath", "value": xpath})[ELEMENT]

    def click(self, xpath):
        self.call("POST", "/element/%s/click" % self.find(xpath), {})

    def chord(self, *keys):
        """Holds the keys down together, then lets them go (Ctrl+Enter)."""
        actions = [{"type": "keyDown", "value": k} for k in keys]
        actions += [{"type": "keyUp", "value": k} for k in reversed(keys)]
        self.call("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard",
                                                    "actions": actions}]})

    def keys(self, *keys):
        """Presses each key in turn, as a keyboard would, on the focused element."""
        actions = []
        for k in keys:
            actions += [{"type": "keyDown", "value": k}, {"type": "keyUp", "value": k}]
        self.call("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard",
                                                    "actions": actions}]})

    def screenshot(self, path):
        with open(path, "wb") as f:
            f.write(base64.b64decode(self.call("GET", "/screenshot")))


def xpath_literal(text):
    return "'%s'" % text if "'" not in text else 'concat("%s")' % '", "\'", "'.join(text.split("'"))


# The tree node with this label: its button.
def node(label):
    return "//ul[@id='tree']//button[span[@class='label' and text()=%s]]" % xpath_literal(label)


# The labels and badges of a loaded tree node's children, read in the page.
CHILDREN = """
const li = [...document.querySelectorAll('#tree li')].find(
    l => (l.querySelector(':scope > button .label') || {}).textContent === arguments[0]);
if (!li || li.dataset.loaded !== '1') return null;
return [...li.querySelectorAll(':scope > ul > li')].map(c => ({
  text: c.querySelector('.label').textContent,
  badge: (c.querySelector('.badge') || {}).title || '',
  order: c.dataset.order || ''}));
"""

# Elements wider than the viewport, or a document that scrolls sideways.
OVERFLOW = """
const w = document.documentElement.clientWidth;
const wide = [...document.querySelectorAll('body *')].filter(e => {
  const r = e.getBoundingClientRect();
  return r.width && (r.right > w + 1 || r.left < -1) && !e.closest('#sql-result table') &&
    !e.closest('.scroller');
}).map(e => e.tagName + '#' + e.id + '.' + e.className);
return [document.documentElement.scrollWidth - w, wide.slice(0, 5)];
"""

# The header's height, and each view link that is not whole on the screen
# or lies under something else (where a tap would not reach it).
NAV_IN_REACH = """
const w = document.documentElement.clientWidth;
return [document.querySelector('header').getBoundingClientRect().height,
  [...document.querySelectorAll('nav a')].filter(a => {
    const r = a.getBoundingClientRect();
    const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    return r.left < 0 || r.right > w || r.width < 44 || r.height < 44 || !a.contains(hit);
  }).map(a => a.textContent)];
"""

# Buttons, links and fields that are smaller than a fingertip (44 px).
SMALL_TARGETS = """
return [...document.querySelectorAll('button, a[href], select, input, textarea')]
  .filter(e => e.offsetParent !== null && !e.closest('dialog') && !e.matches('.g-ev'))
  .map(e => [e, e.getBoundingClientRect()])
  .filter(([e, r]) => r.height < 44 || r.width < 44)
  .map(([e, r]) => e.tagName + ' "' + e.textContent.trim().slice(0, 20) + '" ' +
       Math.round(r.width) + 'x' + Math.round(r.height));
"""

# Controls and bars whose outline is under 3:1 against what is behind them
# (WCAG's contrast for interface parts); the outline is the border, or the
# control's own background where that differs from behind it.
OUTLINE_CONTRAST = """
const rgb = c => (c.match(/[\\d.]+/g) || []).map(Number);
const lum = ([r, g, b]) => [r, g, b].map(v => (v /= 255) <= 0.03928 ? v / 12.92 :
  ((v + 0.055) / 1.055) ** 2.4).reduce((s, v, i) => s + v * [0.2126, 0.7152, 0.0722][i], 0);
const ratio = (a, b) => { const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05); };
const behind = e => { for (e = e.parentElement; e; e = e.parentElement) {
  const c = rgb(getComputedStyle(e).backgroundColor); if (c.length === 3 || c[3] > 0) return c; }
  return [255, 255, 255]; };
return [...document.querySelectorAll('button, select, input, textarea, a.button, a.download, '
    + '#disk .bar')]
  .filter(e => e.offsetParent !== null && !e.closest('dialog') && !e.matches('.tree .node:not(.letters *)'))
  .map(e => { const s = getComputedStyle(e), back = behind(e);
    const own = rgb(s.backgroundColor), border = rgb(s.borderTopColor);
    const best = Math.max(parseFloat(s.borderTopWidth) ? ratio(border.slice(0, 3), back) : 0,
      own.length === 3 || own[3] > 0 ? ratio(own.slice(0, 3), back) : 0);
    return [e.tagName + '#' + e.id + '.' + e.className + ' "' + e.textContent.trim().slice(0, 15)
      + '"', Math.round(best * 100) / 100]; })
  .filter(([, r]) => r < 3);
"""

# The sum of the layout shifts so far (what Chromium counts as CLS).
LAYOUT_SHIFT = """
const done = arguments[arguments.length - 1];
let sum = 0;
new PerformanceObserver(l => { for (const e of l.getEntries()) if (!e.hadRecentInput) sum += e.value; })
  .observe({type: 'layout-shift', buffered: true});
setTimeout(() => done(sum), 100);
"""

AXE_RUN = """
const done = arguments[arguments.length - 1];
axe.run(document, {resultTypes: ['violations']}).then(r => done(r.violations.map(v => ({
  id: v.id, impact: v.impact,
  nodes: v.nodes.slice(0, 3).map(n => n.target.join(' ') + ': ' + n.failureSummary)}))))
  .catch(e => done('axe failed: ' + e));
"""


# The receiver's clock as the page learns it, set to the time filled in
# (seconds since 1970): the browser's Date runs on from that time, and
# TIMEINFO's answer, from which the page takes the receiver's clock, tells
# the browser's. The page's "now" is then the test's, whatever the hour the
# test runs at. Evaluated before the page's own script.
FIXED_CLOCK = """
(() => {
  const Real = Date, shift = %d * 1000 - Real.now();
  class Fixed extends Real {
    constructor(...a) { if (a.length) super(...a); else super(Real.now() + shift); }
    static now() { return Real.now() + shift; }
  }
  window.Date = Fixed;
  const realFetch = window.fetch;
  window.fetch = async (...a) => {
    const resp = await realFetch(...a);
    if (!String(a[0] && a[0].url || a[0]).includes("TIMEINFO")) return resp;
    const at = Math.floor(Fixed.now() / 1000);
    const text = (await resp.text()).replace(/("epochtime"\s*:\s*"?)\d+/, "$1" + at)
      .replace(/(<epochtime>)\d+/, "$1" + at);
    return new Response(text, {status: resp.status, statusText: resp.statusText,
                               headers: resp.headers});
  };
})();
"""

# The guide's home window begins on the half hour before now; HALF_HOUR is
# one (2027-01-15 08:00 UTC). Each clock: what it shows, the time, and a
# time at which the generated EPG's programmes begin. Every programme begins
# a multiple of 5 minutes from that boundary, so each "now" is 150 s from
# any programme's start or end: the seconds a check takes change nothing.
HALF_HOUR = 1800000000
GUIDE_CLOCKS = [
    ("windows begin on programme boundaries", HALF_HOUR + 750, HALF_HOUR),
    # The first programme of each window has one minute in it: the case
    # where a box of the minimum width lay over its neighbour.
    ("windows begin a minute before a boundary", HALF_HOUR + 1110, HALF_HOUR + 60),
    # Programmes begun a minute before the window; one a minute before its end.
    ("windows begin a minute after a boundary", HALF_HOUR + 1590, HALF_HOUR - 60),
]

# Each programme row of the guide: its track's width and its boxes' left
# and right edges, in CSS pixels from the track's left.
GUIDE_BOXES = """
return [...document.querySelectorAll('#guide-grid .g-row:not(.g-ruler) .g-track')].map(t => {
  const o = t.getBoundingClientRect();
  return [o.width, [...t.querySelectorAll('.g-ev')].map(e => {
    const r = e.getBoundingClientRect();
    return [Math.round((r.left - o.left) * 100) / 100, Math.round((r.right - o.left) * 100) / 100];
  })];
});
"""


class SlowableDemo(h.Demo):
    """The demo started with run.sh --delay 0: its request waits as long as
    run/delay says, which set_delay changes while it runs; pause() and
    resume() stop its web server and start it again."""

    def __init__(self, request, auth, vux2mpeg, recording, hosts):
        super().__init__(request, auth=auth, vux2mpeg=vux2mpeg, recording=recording,
                         hosts=hosts, extra=("--delay", "0"))

    def set_delay(self, seconds):
        with open(self.path("run/delay"), "w") as f:
            f.write("%g\n" % seconds)

    def pause(self):
        subprocess.run([h.RUN_SH, "--pause", "--dir", self.dir], check=True)

    def resume(self):
        subprocess.run([h.RUN_SH, "--resume", "--dir", self.dir], check=True)


def hm(epoch):
    """A time as the demo's receiver shows it (its zone is UTC)."""
    return time.strftime("%H:%M", time.gmtime(epoch))


def badge(cas_type, media_mode):
    return "%s, %s" % ("Radio" if str(media_mode).startswith("1") else "TV",
                       "free to air" if str(cas_type).startswith("0") else "encrypted")


class PageInBrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        auth = "%s:%s" % (USER, PASSWORD)
        cls.demos = []
        try:
            cls.demo = SlowableDemo(REQUEST, auth, VUX2MPEG, RECORDING, HOST)
            cls.demos.append(cls.demo)
            cls.plain = h.Demo(REQUEST, auth=auth, few_headers=True, hosts=HOST)
            cls.demos.append(cls.plain)
            cls.browser = Browser(cls.demo.dir)
        except BaseException:
            for d in cls.demos:
                d.stop()
            raise
        with open(AXE) as f:
            cls.axe = f.read()
        cls.signed_in = set()
        cls.big_epg = None

    @classmethod
    def tearDownClass(cls):
        try:
            cls.browser.close()
        finally:
            for d in cls.demos:
                d.stop()

    # ---- helpers ---------------------------------------------------------

    def origin(self, demo):
        return "http://%s:%d" % (HOST, demo.port)

    def opener(self, demo):
        """urllib with the demo's credentials, for what the test itself asks."""
        pm = urllib.request.HTTPPasswordMgrWithDefaultRealm()
        pm.add_password(None, demo.base, USER, PASSWORD)
        return urllib.request.build_opener(urllib.request.HTTPDigestAuthHandler(pm))

    def open_page(self, demo, path, size, dark=False):
        b = self.browser
        if demo.port not in self.signed_in:
            # The browser answers the server's challenge with the address's
            # credentials and keeps them for the realm, as after the owner
            # typed them in.
            b.open("http://%s:%s@%s:%d/cgi-bin/request?TIMEINFO:" % (
                USER, PASSWORD, HOST, demo.port))
            self.signed_in.add(demo.port)
        b.viewport(size, dark)
        b.open(self.origin(demo) + path)
        # The favourite list an earlier test chose is kept by the page; each
        # test begins with none chosen.
        if b.js("const had = localStorage.getItem('receiver-web-favlist') !== null;"
                "localStorage.removeItem('receiver-web-favlist'); return had"):
            b.open(self.origin(demo) + path)
        self.wait_settled()
        errors = b.js("return [...document.querySelectorAll('.error')].map(e => e.textContent)")
        self.assertEqual(errors, [])
        # The console runs nothing by itself.
        self.assertEqual(b.js("return document.getElementById('sql-result').textContent"), "")

    def wait_settled(self, timeout=20):
        """Until every panel has its answer."""
        h.wait_for(lambda: self.browser.js(
            "return document.querySelectorAll('#tree > li').length > 0 && "
            "document.getElementById('powerstat').textContent !== '' && "
            "document.querySelector('#nownext-list li') !== null && "
            "document.querySelector('[aria-busy=\"true\"]') === null"),
            timeout, what="the page's answers")

    def view(self, name):
        """Shows a view by its link in the header, as the owner taps it."""
        self.browser.click("//nav/a[@href='#%s']" % name)
        h.wait_for(lambda: self.browser.js("return document.body.dataset.view") == name,
                   what="the view " + name)

    def assert_fits(self, where):
        over, wide = self.browser.js(OVERFLOW)
        self.assertLessEqual(over, 0, "%s: the page scrolls sideways by %d px (%s)"
                             % (where, over, wide))
        self.assertEqual(wide, [], where)

    def assert_nav_in_reach(self, where):
        """Every view one tap away, the open one's link too, in a header no
        taller than two rows of targets."""
        height, out = self.browser.js(NAV_IN_REACH)
        self.assertLessEqual(height, 88, where + ": the header's height")
        self.assertEqual(out, [], where + ": view links out of reach")
        self.assertEqual(self.browser.js(
            "return document.querySelector('nav a[aria-current=page]').hash.slice(1)"),
            self.browser.js("return document.body.dataset.view"), where)

    def assert_accessible(self, where):
        b = self.browser
        if not b.js("return typeof axe !== 'undefined'"):
            b.js(self.axe + "\nreturn true;")
        violations = b.js_async(AXE_RUN)
        self.assertEqual(violations, [], where)

    def actions_log(self, demo):
        log = demo.path("log/actions.log")
        return demo.read("log/actions.log") if os.path.exists(log) else ""

    def confirm_dialog(self):
        return self.browser.js(
            "const d = document.getElementById('confirm');"
            "return d.open && [document.getElementById('confirm-title').textContent,"
            "document.getElementById('confirm-text').textContent, document.activeElement.id]")

    def sql(self, text):
        b = self.browser
        b.js("document.getElementById('sql-result').replaceChildren();"
             "document.getElementById('sql-text').value = arguments[0];", text)
        b.click("//form[@id='sql-form']//button[@type='submit']")

    def sql_result(self):
        return h.wait_for(lambda: self.browser.js(
            "const r = document.getElementById('sql-result');"
            "return !r.hasAttribute('aria-busy') && r.textContent"), what="the SQL result")

    # ---- the views -------------------------------------------------------

    def check_tree(self, demo, text):
        """The root menu, a provider's channels, a channel's programmes; the
        keyboard opens a node."""
        b, db = self.browser, demo.db()
        self.view("channels")
        roots = b.js("return [...document.querySelectorAll('#tree > li > button .label')]"
                     ".map(l => l.textContent)")
        self.assertEqual(roots, ["All favourites", "Favourite Lists", "Providers", "Satellites",
                                 "All TV Channels", "All Radio Channels"])

        # From the top of the page, Tab reaches the Providers node; Enter opens it.
        b.js("document.activeElement.blur(); window.scrollTo(0, 0);")
        for _ in range(30):
            b.keys(KEY_TAB)
            if b.js("const l = document.activeElement.querySelector('.label');"
                    "return l !== null && l.textContent === 'Providers'"):
                break
        else:
            self.fail("Tab never reached the Providers node")
        self.assertNotEqual(b.js("return getComputedStyle(document.activeElement).outlineStyle"),
                            "none", "the focused node shows no focus")
        b.keys(KEY_ENTER)
        providers = h.wait_for(lambda: b.js(CHILDREN, "Providers"), what="the providers")
        self.assertEqual([p["text"] for p in providers], [r[0] for r in db.execute(
            "SELECT lower(provider_name) FROM sdtinfo ORDER BY lower(provider_name)")])

        # The provider with most channels lists its channels with their kinds.
        sdt_id, prov = db.execute(
            "SELECT s.sdt_id, lower(s.provider_name) FROM sdtinfo s JOIN channelinfo c "
            "ON c.sdt_id = s.sdt_id GROUP BY s.sdt_id ORDER BY count(*) DESC, s.sdt_id "
            "LIMIT 1").fetchone()
        b.click(node(prov))
        channels = h.wait_for(lambda: b.js(CHILDREN, prov), what="the provider's channels")
        rows = db.execute("SELECT name, ch_order, cas_type, media_mode, ch_id FROM channelinfo "
                          "WHERE sdt_id = ? ORDER BY name", (sdt_id,)).fetchall()
        self.assertEqual(channels, [{"text": n, "badge": badge(cas, mode), "order": str(order)}
                                    for n, order, cas, mode, _ in rows])

        # Opening a channel shows its running programme and the next, from the EPG.
        name, order, _, _, ch_id = rows[0]
        b.click(node(name))
        titles = h.wait_for(lambda: b.js(
            "const li = document.querySelector('#tree li[data-order=\"' + arguments[0] + '\"]');"
            "const t = [...li.querySelectorAll('.epg .event .title')].map(e => e.textContent);"
            "return t.length === 2 && t", order), what="the channel's programmes")
        self.assertIn(text(demo.current_event(ch_id, int(time.time()))[0]), titles)

        # The initials of all TV channels: a grid, several to a row.
        b.click(node("All TV Channels"))
        letters = h.wait_for(lambda: b.js(CHILDREN, "All TV Channels"), what="the initials")
        rows = b.js("const ul = document.querySelector('#tree ul.letters');"
                    "return ul && new Set([...ul.children].map(li => li.offsetTop)).size")
        self.assertTrue(rows and rows * 3 <= len(letters), (rows, len(letters)))
        # An open letter's channels go below the grid: no letter after it
        # is pushed down past them.
        first = letters[0]["text"]
        b.click("//ul[@id='tree']//ul[contains(@class, 'letters')]/li/button[span[@class='label' "
                "and text()=%s]]" % xpath_literal(first))
        h.wait_for(lambda: b.js(CHILDREN, first), what="the first letter's channels")
        below = b.js("const ul = document.querySelector('#tree ul.letters');"
                     "const open = [...ul.children].find(li => li.querySelector(':scope > ul:not([hidden])'));"
                     "const top = open.querySelector(':scope > ul').getBoundingClientRect().top;"
                     "return [...ul.children].filter(li => li !== open &&"
                     " li.getBoundingClientRect().top >= top).length")
        self.assertEqual(below, 0)
        b.click("//ul[@id='tree']//ul[contains(@class, 'letters')]/li/button[span[@class='label' "
                "and text()=%s]]" % xpath_literal(first))
        return name, ch_id

    def check_current(self, demo, text):
        """The programme on screen after the demo's stand-in switched channel."""
        if not h.have_mivano_standin():
            print("note: no stand-in for the main application; programme panel not checked")
            return
        b, db = self.browser, demo.db()
        self.view("now")
        name, order, ch_id = db.execute("SELECT name, ch_order, ch_id FROM channelinfo "
                                        "WHERE media_mode = 0 ORDER BY ch_order DESC").fetchone()
        # The demo's own stand-in for zapping; the page has no way to zap.
        with self.opener(demo).open(demo.base + "/cgi-bin/demo-switch?%d" % order) as r:
            self.assertEqual(r.status, 200)
        b.click("//button[@id='current-refresh']")
        shown = h.wait_for(lambda: b.js(
            "const c = document.querySelector('#current-body .channel');"
            "return c && c.textContent === arguments[0] && "
            "[...document.querySelectorAll('#current-body .event .title')]"
            ".map(t => t.textContent)", name), what="the programme on screen")
        self.assertIn(text(demo.current_event(ch_id, int(time.time()))[0]), shown)
        self.assertTrue(b.js("return document.querySelector('#current-body progress') !== null"))

    def check_now_next(self, demo, text):
        """Now and next of the second favourite list, one row per shown channel."""
        b, db, epg = self.browser, demo.db(), demo.epg()
        self.view("now")
        group, gname = db.execute("SELECT FAVGRP_ID, Name FROM FAVGRPInfo "
                                  "ORDER BY FAVGRP_Seq LIMIT 1 OFFSET 1").fetchone()
        options = b.js("return [...document.querySelectorAll('#fav-list option')]"
                       ".map(o => o.textContent)")
        self.assertEqual(options, [r[0] for r in db.execute(
            "SELECT Name FROM FAVGRPInfo ORDER BY FAVGRP_Seq")] + ["All channels"])
        b.click("//select[@id='fav-list']/option[text()=%s]" % xpath_literal(gname))
        entries = db.execute("SELECT f.name, f.ch_id FROM favlistinfo f WHERE f.view_flg = 1 "
                             "AND f.favgrp_id = ? ORDER BY f.favlist_seq", (group,)).fetchall()

        def expected(now):
            """Per channel: its name, the running and the next title; and
            whether one runs."""
            out, runs = [], []
            for name, ch_id in entries:
                running = epg.execute("SELECT event_name FROM epginfo WHERE ch_id = ? AND "
                                      "start_time <= ? AND end_time > ? ORDER BY start_time "
                                      "DESC LIMIT 1", (ch_id, now, now)).fetchone()
                after = epg.execute("SELECT event_name FROM epginfo WHERE ch_id = ? AND "
                                    "start_time > ? ORDER BY start_time LIMIT 1",
                                    (ch_id, now)).fetchone()
                out.append([name] + [text(e[0]) for e in (running, after) if e])
                runs.append(1 if running else 0)
            return out, runs
        before = expected(int(time.time()))
        # The rows of the list chosen (those of the first stay until they come).
        shown, bars = h.wait_for(lambda: b.js(
            "const rows = [...document.querySelectorAll('#nownext-list li.channel-now')];"
            "const names = rows.map(li => li.querySelector('.channel').textContent);"
            "return JSON.stringify(names) === arguments[0] && [rows.map(li => "
            "[li.querySelector('.channel').textContent].concat("
            "[...li.querySelectorAll('.event .title')].map(t => t.textContent))),"
            "rows.map(li => li.querySelectorAll('progress').length)]",
            json.dumps([n for n, _ in entries], separators=(",", ":"), ensure_ascii=False)),
            what="now and next of " + gname)
        # An event may end while the page asks.
        self.assertIn((shown, bars), [before, expected(int(time.time()))])
        # Each row with its channel's number; a programme opens its story.
        numbers = b.js("return [...document.querySelectorAll('#nownext-list li.channel-now')]"
                       ".map(li => (li.querySelector('.num') || {}).textContent)")
        self.assertEqual(numbers, [str(db.execute("SELECT ch_order FROM channelinfo WHERE "
                                                  "ch_id = ?", (c,)).fetchone()[0])
                                   for _, c in entries])
        b.click("(//ul[@id='nownext-list']//button[contains(@class, 'event')])[1]")
        title = h.wait_for(lambda: b.js(
            "const d = document.getElementById('details');"
            "return d.open && !d.hasAttribute('aria-busy') && "
            "document.getElementById('details-title').textContent"), what="the details")
        self.assertEqual(title, entries[0][0])
        b.keys(KEY_ESCAPE)
        # The list chosen is the guide's too, and stays after a reload.
        self.assertEqual(b.js("return document.getElementById('guide-list').value"), str(group))
        b.js("location.reload()")
        self.wait_settled()
        self.assertEqual(b.js("return [document.getElementById('fav-list').value,"
                              "document.getElementById('guide-list').value]"), [str(group)] * 2)
        self.assertEqual(b.js("return [...document.querySelectorAll('#nownext-list .channel')]"
                              ".map(c => c.textContent)"), [n for n, _ in entries])
        # A kept list that is gone since: the first one instead.
        first = db.execute("SELECT FAVGRP_ID FROM FAVGRPInfo ORDER BY FAVGRP_Seq").fetchone()[0]
        b.js("localStorage.setItem('receiver-web-favlist', '987654'); location.reload()")
        self.wait_settled()
        self.assertEqual(b.js("return [document.getElementById('fav-list').value,"
                              "document.querySelectorAll('#nownext-list li.channel-now').length]"),
                         [str(first), db.execute("SELECT count(*) FROM favlistinfo WHERE "
                                                 "view_flg = 1 AND favgrp_id = ?",
                                                 (first,)).fetchone()[0]])

    def check_recordings(self, demo, download):
        """Titles with their figures, newest first; sorted by name and size,
        filtered; the playlist of what is shown; a download."""
        b = self.browser
        self.view("recordings")
        expected = demo.expected_recordings("video")
        read = ("return [...document.querySelectorAll('#reclist li.recording')].map(li => ["
                "li.dataset.name].concat([...li.children].map(c => c.textContent)))")
        recs = h.wait_for(lambda: (lambda r: len(r) == len(expected) and r)(b.js(read)),
                          what="the recordings")
        self.assertEqual(sorted(r[0] for r in recs), expected)
        by_name = {r[0]: r[1:] for r in recs}
        self.assertEqual(by_name["Late_Movie_HD.vux"],
                         ["Late Movie HD", "video", "6.3 GiB", by_name["Late_Movie_HD.vux"][3],
                          "Play time 3:00:00", "locked", "PlayDownload · 6.3 GiB"])
        self.assertEqual(by_name["holiday_2006.ts"][:3], ["holiday 2006", "video", "734.0 MiB"])
        self.assertEqual(by_name["holiday_2006.ts"][4:], ["PlayDownload · 734.0 MiB"])
        for r in recs:
            self.assertRegex(r[4], r"^Recorded [A-Z][a-z]{2} \d{1,2}, \d{4} \d\d:\d\d$")
        mtime = [int(os.stat(demo.path("video/" + r[0])).st_mtime) for r in recs]
        self.assertEqual(mtime, sorted(mtime, reverse=True), "not newest first")

        def shown():
            return [r[0] for r in b.js(read)]
        b.click("//select[@id='rec-sort']/option[@value='size']")
        size = {n: os.stat(demo.path("video/" + n)).st_size for n in expected}
        self.assertEqual([size[n] for n in shown()], sorted(size.values(), reverse=True))
        b.click("//select[@id='rec-sort']/option[@value='name']")
        titles = [r[1] for r in b.js(read)]
        self.assertEqual(titles, b.js("return arguments[0].slice().sort((a, b) => "
                                      "a.localeCompare(b))", titles))
        b.js("const f = document.getElementById('rec-filter'); f.value = 'HOLIDAY';"
             "f.dispatchEvent(new Event('input'));")
        self.assertEqual(shown(), ["holiday_2006.ts"])
        # The playlist holds what is shown, each entry the download's address.
        m3u = b.js("return decodeURIComponent(document.getElementById('rec-m3u').href"
                   ".replace(/^data:[^,]*,/, ''))")
        href = b.js("return document.querySelector(\"li[data-name='holiday_2006.ts'] a.download\")"
                    ".getAttribute('href')")
        self.assertRegex(href, r"^/cgi-bin/recording\?holiday_2006\.ts&token=[0-9a-f]{32}$")
        self.assertEqual(m3u, "#EXTM3U\n#EXTINF:-1,holiday 2006\n%s%s\n" % (self.origin(demo), href))
        # Play: a playlist of the one recording, saved for the media player.
        play = b.js("const a = document.querySelector(\"li[data-name='holiday_2006.ts'] a.play\");"
                    "return [a.getAttribute('download'), decodeURIComponent(a.href"
                    ".replace(/^data:[^,]*,/, ''))]")
        self.assertEqual(play, ["holiday_2006.m3u", m3u])
        b.js("const f = document.getElementById('rec-filter'); f.value = '';"
             "f.dispatchEvent(new Event('input'));")
        b.click("//select[@id='rec-sort']/option[@value='date']")
        if not download:
            return
        # The download link of the recording kept as a container saves the
        # converter's program stream under the recording's name.
        if RECORDING and VUX2MPEG and "Test_card_and_tone.vux" in by_name:
            b.click("//li[@data-name='Test_card_and_tone.vux']//a[@class='download']")
            saved = os.path.join(b.downloads, "Test_card_and_tone.mpg")
            h.wait_for(lambda: os.path.exists(saved) and not any(
                n.endswith(".crdownload") for n in os.listdir(b.downloads)), 30, "the download")
            with open(saved, "rb") as f:
                got = f.read()
            want = subprocess.run([VUX2MPEG, demo.path("video/Test_card_and_tone.vux"), "-"],
                                  stdout=subprocess.PIPE, check=True).stdout
            self.assertTrue(got == want, "%d bytes, want %d" % (len(got), len(want)))
            probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=format_name",
                                    "-of", "csv=p=0", saved], stdout=subprocess.PIPE, text=True)
            self.assertEqual(probe.stdout.strip(), "mpeg")
        else:
            print("note: recording or vux2mpeg not given; the download is not checked")
        # The audio list: said to be audio, its links ask for the audio list.
        b.click("//div[@class='tabs']/button[@data-list='audio']")
        audio = h.wait_for(lambda: b.js(
            "const r = [...document.querySelectorAll('#reclist li.recording')];"
            "return r.length && r.every(li => li.querySelector('.kind').textContent === 'audio')"
            " && r.map(li => li.querySelector('a.download').getAttribute('href'))"),
            what="the audio recordings")
        for href in audio:
            self.assertRegex(href, r"^/cgi-bin/recording\?[^&]+&audio&token=[0-9a-f]{32}$")
        b.click("//div[@class='tabs']/button[@data-list='video']")
        h.wait_for(lambda: b.js("return document.querySelector('#reclist .kind')"
                                ".textContent === 'video'"), what="the video recordings")

    def check_status(self):
        self.view("status")
        clock, powerstat, disk, width = h.wait_for(lambda: self.browser.js(
            "const s = document.getElementById('powerstat').textContent;"
            "return s && [document.getElementById('clock').textContent, s,"
            "document.querySelector('#disk .figures').textContent,"
            "document.querySelector('#disk .used').style.width]"), what="the status")
        self.assertRegex(clock, r"^[A-Z][a-z]{2} \d{1,2}, \d{4} \d\d:\d\d:\d\d UTC[+-]\d\d:\d\d$")
        self.assertIn("Data partition: writable", powerstat)
        self.assertIn("Recording disk: mounted", powerstat)
        # What the main application's running says, and no more.
        self.assertRegex(powerstat, "Receiver: (on or in standby|in deep standby or starting)$")
        self.assertRegex(disk, r" used of .* free$")
        self.assertRegex(width, r"^\d+%$")

    def check_sql(self, demo, table, xml=False):
        """Nothing runs on load; Ctrl+Enter runs; a read runs at once and
        shows every column; an error shows the command's message; a write
        asks first and runs only when confirmed."""
        b, db = self.browser, demo.db()
        self.view("sql")
        self.assertEqual(b.js("return document.getElementById('sql-result').textContent"), "")
        b.click("//textarea[@id='sql-text']")
        b.chord(KEY_CONTROL, KEY_ENTER)
        h.wait_for(lambda: b.js("return document.querySelector('#sql-result table') !== null"),
                   what="the sample statement's rows")
        cells = b.js("return [...document.querySelectorAll('#sql-result tbody tr')]"
                     ".map(tr => tr.cells[0].textContent)")
        self.assertEqual(cells, [r[0] for r in db.execute(
            "SELECT name FROM channelinfo ORDER BY ch_order LIMIT 10")])
        self.assertEqual(b.js("return [...document.querySelectorAll('#sql-result th')]"
                              ".map(t => t.textContent)"), ["name", "ch_order", "cas_type"])

        # A read that begins with WITH and a comment asks nothing.
        self.sql("/* x */ WITH t(a) AS (SELECT 1) SELECT a, NULL AS b, 'x' AS c FROM t")
        h.wait_for(lambda: b.js("return document.querySelector('#sql-result table') !== null"),
                   what="the WITH statement's rows")
        self.assertFalse(self.confirm_dialog())
        self.assertEqual(b.js("return [...document.querySelectorAll('#sql-result th, "
                              "#sql-result td')].map(t => t.textContent)"),
                         ["a", "b", "c", "1", "" if xml else "NULL", "x"])

        self.sql("SELECT nosuch FROM channelinfo")
        said = self.sql_result()
        self.assertIn("The table has no column nosuch.", said)
        self.assertIn("no such column: nosuch", said)
        # A typo cannot write: it runs without asking, and the engine refuses it.
        self.sql("SELEC name FROM channelinfo")
        self.assertIn("not valid SQL", self.sql_result())
        self.assertFalse(self.confirm_dialog())

        exists = "SELECT count(*) FROM sqlite_master WHERE name = ?"
        write = "CREATE TABLE %s(x); INSERT INTO %s VALUES (1)" % (table, table)
        self.sql(write)
        title, said, focused = h.wait_for(self.confirm_dialog, what="the SQL dialog")
        self.assertEqual((title, focused), ("Change the database?", "confirm-cancel"))
        self.assertIn("cannot be undone", said)
        b.click("//button[@id='confirm-cancel']")
        self.assertEqual(self.sql_result(), "not run")
        self.assertEqual(db.execute(exists, (table,)).fetchone()[0], 0)

        self.sql(write)
        h.wait_for(self.confirm_dialog, what="the SQL dialog")
        b.click("//button[@id='confirm-ok']")
        self.assertEqual(self.sql_result(), "done, no rows")
        self.assertEqual(demo.db().execute("SELECT x FROM %s" % table).fetchall(), [(1,)])

    def check_power(self, demo, double_tap=False):
        """Reboot cancelled, the power key dismissed with Escape (and, with
        double_tap, sent once for two taps), power off confirmed."""
        b = self.browser
        self.view("status")
        button = "//div[@id='power']/button[@data-action='%s']"
        before = self.actions_log(demo)
        note = lambda: b.js("return document.getElementById('power-note').textContent")
        b.click(button % "REBOOT")
        title, said, focused = h.wait_for(self.confirm_dialog, what="the reboot dialog")
        self.assertEqual((title, focused), ("Reboot?", "confirm-cancel"))
        self.assertIn("restarts", said)
        b.click("//button[@id='confirm-cancel']")
        h.wait_for(lambda: note() == "Reboot: cancelled.", what="the cancelled reboot")

        # The standby control says what it sends: the power key, which toggles.
        self.assertEqual(b.js("return document.querySelector('#power [data-action=STANDBY]')"
                              ".textContent"), "Power key (standby ⇄ on)")
        b.click(button % "STANDBY")
        title, said, _ = h.wait_for(self.confirm_dialog, what="the power key dialog")
        self.assertEqual(title, "Send the power key?")
        self.assertIn("toggles", said)
        b.keys(KEY_ESCAPE)
        h.wait_for(lambda: note() == "Power key (standby ⇄ on): cancelled.",
                   what="the dismissed power key")
        self.assertEqual(self.actions_log(demo), before)

        if double_tap:
            # A second tap right after the first sent power key sends nothing:
            # it would switch the box straight back.
            b.click(button % "STANDBY")
            h.wait_for(self.confirm_dialog, what="the power key dialog")
            # The state is asked again once the key is sent, and again later.
            b.js("window.statusAsked = 0; const ask = loadStatus;"
                 "loadStatus = (...a) => { statusAsked++; return ask(...a); };")
            b.click("//button[@id='confirm-ok']")
            b.js("document.querySelector('#power [data-action=STANDBY]').click()")
            h.wait_for(lambda: note().startswith("Power key sent"), what="the power key")
            self.assertFalse(self.confirm_dialog())
            self.assertTrue(b.js("return document.querySelector('#power [data-action=STANDBY]')"
                                 ".disabled"))
            b.js("document.querySelector('#power [data-action=STANDBY]').click()")
            added = self.actions_log(demo)[len(before):]
            self.assertRegex(added, r"^\S+ \S+ sendkey \[CLICK POWER\]\n$")
            h.wait_for(lambda: b.js("return !document.querySelector('#power button').disabled"),
                       10, "the power buttons again")
            self.assertGreaterEqual(b.js("return statusAsked"), 2)
            before = self.actions_log(demo)

        b.click(button % "POWEROFF")
        title, said, _ = h.wait_for(self.confirm_dialog, what="the power-off dialog")
        self.assertEqual(title, "Power off?")
        b.click("//button[@id='confirm-ok']")
        h.wait_for(lambda: note() == "Power off sent.", what="power off")
        added = self.actions_log(demo)[len(before):]
        self.assertRegex(added, r"^\S+ \S+ front_ioctl \[--job\] \[poweroff\]\n$")

    def check_views(self, where, dark=False):
        """In every view: nothing wider than the screen, every target a
        fingertip's size, and no accessibility violation."""
        b = self.browser
        for v in VIEWS:
            self.view(v)
            self.assert_nav_in_reach("%s, view %s" % (where, v))
            self.assert_fits("%s, view %s" % (where, v))
            self.assertEqual(b.js(SMALL_TARGETS), [], "%s, view %s: targets under 44 px"
                             % (where, v))
            self.assert_accessible("%s%s, view %s" % (where, " dark" if dark else "", v))
            self.assertEqual(b.js(OUTLINE_CONTRAST), [], "%s%s, view %s: outlines under 3:1"
                             % (where, " dark" if dark else "", v))

    def assert_steady(self, where):
        """The layout shifted less than 0.1 while the panels filled."""
        shift = self.browser.js_async(LAYOUT_SHIFT)
        self.assertLess(shift, 0.1, where + ": layout shift")

    def drive(self, demo, size, download=False, xml=False, double_tap=False):
        """Every view of the page at its release path, at one size."""
        b = self.browser
        where = "%dx%d%s" % (size[0], size[1], " (XML answers)" if xml else "")
        # XML cuts a text at its first '>', JSON keeps it whole.
        text = h.as_printed if xml else (lambda t: t)
        self.open_page(demo, PAGE_PATH, size)
        self.assert_steady(where)
        self.assert_fits(where)
        # The header stays at the top of a phone's screen however far it scrolls.
        b.js("window.scrollTo(0, 2000)")
        self.assertEqual(b.js("return Math.round(document.querySelector('header')"
                              ".getBoundingClientRect().top)"), 0)
        self.check_tree(demo, text)
        self.check_current(demo, text)
        self.check_now_next(demo, text)
        self.check_recordings(demo, download)
        self.check_status()
        self.check_sql(demo, "page_test_%d%s" % (size[0], "_xml" if xml else ""), xml)
        self.check_power(demo, double_tap)
        self.check_views(where)
        b.js("window.scrollTo(0, 0); document.activeElement.blur();")

    # ---- the tests -------------------------------------------------------

    def test_phone(self):
        self.drive(self.demo, PHONE, download=True, double_tap=True)
        self.view("recordings")
        self.save_screenshot("page-recordings-phone.png")
        self.view("now")
        self.save_screenshot("page-phone.png")
        self.open_page(self.demo, PAGE_PATH, PHONE, dark=True)
        self.check_views("360x640", dark=True)

    def test_small_phone(self):
        self.drive(self.demo, SMALL_PHONE)

    def test_desktop(self):
        self.drive(self.demo, DESKTOP)
        self.view("now")
        # Two columns: the channel tree beside the rest.
        left, right = self.browser.js(
            "return [document.getElementById('channels').getBoundingClientRect().right,"
            "document.getElementById('current').getBoundingClientRect().left]")
        self.assertLessEqual(left, right)
        self.save_screenshot("page-desktop.png")
        # The guide takes the whole width: five minutes are 25 px, three
        # hours and the channel names fit without scrolling.
        self.view("guide")
        tree, guide, grid = h.wait_for(lambda: self.browser.js(
            "const g = document.getElementById('guide-grid');"
            "return g.querySelector('.g-ev') && [document.getElementById('channels')"
            ".offsetParent !== null, document.getElementById('guide').getBoundingClientRect()"
            ".width, g.scrollWidth - g.clientWidth]"), 30, "the guide")
        self.assertFalse(tree)
        self.assertGreater(guide, 1200)
        self.assertEqual(grid, 0)
        self.save_screenshot("page-guide-desktop.png")
        # Installable: the manifest names the icon, which is there.
        icon, start, magic = self.browser.js_async(
            "const done = arguments[0];"
            "fetch(document.querySelector('link[rel=manifest]').href).then(r => r.json())"
            ".then(m => fetch(m.icons[0].src).then(r => r.arrayBuffer())"
            ".then(b => done([m.icons[0].src, m.start_url,"
            "String.fromCharCode(...new Uint8Array(b).slice(1, 4))])))"
            ".catch(e => done(['', '', String(e)]))")
        self.assertEqual((icon, start, magic), ("icon.png", "./", "PNG"))
        # Dark, following the system's setting, and still without violations.
        self.open_page(self.demo, PAGE_PATH, DESKTOP, dark=True)
        self.assertEqual(self.browser.js(
            "return getComputedStyle(document.body).backgroundColor"), "rgb(17, 21, 28)")
        self.check_views("1280x800", dark=True)

    def test_server_without_accept_and_origin_headers(self):
        # The programs answer XML here, which the page reads as well.
        req = urllib.request.Request(self.plain.base + "/cgi-bin/request?TIMEINFO:",
                                     headers={"Accept": "application/json"})
        with self.opener(self.plain).open(req) as r:
            self.assertEqual(r.headers.get_content_type(), "text/xml")
        self.drive(self.plain, PHONE, xml=True)

    def test_page_at_the_root(self):
        self.open_page(self.demo, "/", DESKTOP)
        self.check_status()
        # A request that fails before its header (here: no channel database)
        # shows its message, which the web server passed on as a header line.
        db = self.demo.path("chan.db")
        self.view("now")
        os.rename(db, db + ".away")
        try:
            self.browser.click("//button[@id='current-refresh']")
            said = h.wait_for(lambda: self.browser.js(
                "const e = document.querySelector('#current-body .error');"
                "return e && e.firstChild.textContent"), what="the error")
        finally:
            os.rename(db + ".away", db)
        self.assertEqual(said, "The channel database cannot be opened: %s: unable to open "
                         "database file" % db)
        # Its button asks again, and the answer replaces the error.
        self.browser.click("//div[@id='current-body']//button[@class='retry']")
        h.wait_for(lambda: self.browser.js(
            "return document.querySelector('#current-body .channel') !== null"),
            what="the programme after the retry")
        # An answer that is neither JSON nor XML (a refusal, here the download
        # program's) gives its text.
        said = self.browser.js_async(
            "const done = arguments[0];"
            "fetchItems('/cgi-bin/recording?a%2Fb', false).then(() => done('no error'),"
            "e => done(e.message));")
        self.assertEqual(said, "not a recording name")
        # The key file made anew (the owner removed it): the page's next SQL
        # is refused as out of date, and the page fetches the new key and
        # tries once more, which runs.
        log = self.demo.path("log/access.log")
        with open(log) as f:
            seen = len(f.readlines())
        os.unlink(self.demo.path("receiver-web.key"))
        said = self.browser.js_async(
            "const done = arguments[0];"
            "act('SQL:SELECT 7 AS seven').then(r => done(JSON.stringify(r)),"
            "e => done(e.message));")
        self.assertIn('"seven":', said)
        # Both went in a POST body: the access log holds neither the key nor
        # the statement.
        # (Earlier acts of the page may reach the log after `seen`.)
        def tries():
            with open(log) as f:
                found = [re.search(r'" (\d{3}) ', l).group(1)
                         for l in f.readlines()[seen:] if "POST /cgi-bin/request" in l]
            # A request the bound on requests at once turned away is asked again.
            found = [c for c in found if c != "503"]
            return found[-2:] == ["403", "200"] and found
        h.wait_for(tries, 10, "both tries in the access log, refused and run")
        with open(log) as f:
            logged = f.read()
        self.assertNotIn("SELECT%207", logged)
        with open(self.demo.path("receiver-web.key")) as f:
            self.assertNotIn(f.read().strip(), logged)

    def test_slow_receiver(self):
        """Every panel says it waits, its control rests meanwhile, and the
        panels ask side by side; of two answers the older is dropped; a
        time-out says so and its button asks again."""
        demo, b = self.demo, self.browser
        self.open_page(demo, PAGE_PATH, PHONE)
        demo.set_delay(1.5)
        try:
            b.js("location.reload()")
            busy = h.wait_for(lambda: b.js(
                "const p = [...document.querySelectorAll('.panel[aria-busy=\"true\"]')]"
                ".map(e => e.id); return p.length >= 4 && p"), what="the panels waiting")
            self.assertIn("current", busy)
            self.assertIn("status", busy)
            self.assertIn("recordings", busy)
            self.assertTrue(b.js("return document.getElementById('current-refresh').disabled"))
            # Side by side: all of them within a few delays, not one after another.
            self.wait_settled(timeout=8)
            # Answers coming in any order move nothing much.
            self.assert_steady("360x640, slow receiver")

            # The race: the first list's answer comes after the second's.
            self.view("now")
            lists = b.js("return [...document.querySelectorAll('#fav-list option')]"
                         ".map(o => o.value)")
            b.click("//select[@id='fav-list']/option[@value='%s']" % lists[1])
            time.sleep(0.5)   # its request has read the delay
            demo.set_delay(0)
            b.click("//select[@id='fav-list']/option[@value='%s']" % lists[2])
            db = demo.db()
            third = [r[0] for r in db.execute(
                "SELECT name FROM favlistinfo WHERE view_flg = 1 AND favgrp_id = ? "
                "ORDER BY favlist_seq", (int(lists[2]),))]
            names = "return [...document.querySelectorAll('#nownext-list .channel')]" \
                    ".map(c => c.textContent)"
            h.wait_for(lambda: b.js(names) == third, what="the second list")
            time.sleep(2)   # the first list's answer has come meanwhile
            self.assertEqual(b.js(names), third)
            self.assertIsNone(b.js("return document.querySelector('#nownext[aria-busy]')"))

            # A time-out names itself and offers to ask again.
            b.js("requestTimeout = 1")
            demo.set_delay(3)
            b.click("//button[@id='current-refresh']")
            said = h.wait_for(lambda: b.js(
                "const e = document.querySelector('#current-body .error');"
                "return e && e.firstChild.textContent"), what="the time-out")
            self.assertEqual(said, "The receiver did not answer within 1 s.")
            demo.set_delay(0)
            b.click("//div[@id='current-body']//button[@class='retry']")
            h.wait_for(lambda: b.js(
                "return document.querySelector('#current-body .channel') !== null"),
                what="the programme after the retry")

            # On a desktop too the late answers move nothing much.
            b.viewport(DESKTOP)
            demo.set_delay(1)
            b.js("location.reload()")
            self.wait_settled(timeout=8)
            self.assert_steady("1280x800, slow receiver")
        finally:
            demo.set_delay(0)

    def test_never_in_line(self):
        """With every answer 2 s late, now and next shows within two answer
        times of the page's load: the key is asked beside the first reads,
        the favourite lists with the statement. Meanwhile its own panel says
        it waits; and it says "did not answer" at its own time-out, the
        wait for the key counted."""
        demo, b = self.demo, self.browser
        self.open_page(demo, PAGE_PATH, PHONE)
        script = b.cdp("Page.addScriptToEvaluateOnNewDocument", {"source":
            "new MutationObserver((m, o) => {"
            "  if (!document.querySelector('#nownext-list li.channel-now')) return;"
            "  window.nownextAt = performance.now(); o.disconnect();"
            "}).observe(document, {childList: true, subtree: true});"})
        demo.set_delay(2)
        try:
            b.js("location.reload()")
            waiting = h.wait_for(lambda: b.js(
                "const p = document.getElementById('nownext');"
                "return p && p.getAttribute('aria-busy') === 'true' && "
                "[document.getElementById('nownext-list').textContent,"
                "document.getElementById('fav-list').hasAttribute('aria-busy')]"),
                what="now and next waiting")
            self.assertEqual(waiting, ["loading…", False])
            at = h.wait_for(lambda: b.js("return window.nownextAt"), 15, "now and next")
            self.assertLess(at, 2 * 2000 + 1000)
            b.js("requestTimeout = 3; keyAsk = null; favLists = null; showNowNext();")
            start = time.monotonic()
            said = h.wait_for(lambda: b.js(
                "const e = document.querySelector('#nownext-list .error');"
                "return e && e.firstChild.textContent"), 10, "the time-out")
            took = time.monotonic() - start
            self.assertEqual(said, "The receiver did not answer within 3 s.")
            self.assertLess(took, 3 + 1)
        finally:
            b.cdp("Page.removeScriptToEvaluateOnNewDocument", {"identifier": script["identifier"]})
            demo.set_delay(0)
            b.js("requestTimeout = 15")

    def test_receiver_gone_and_back(self):
        """One banner of one line while the receiver cannot be reached, in
        the flow, over nothing; the panels keep what they showed, marked with
        its age, and the power buttons wait; when it answers again every
        panel is asked again, an open branch and a search that failed
        meanwhile too."""
        demo, b = self.demo, self.browser
        self.open_page(demo, PAGE_PATH, PHONE)
        self.view("channels")
        b.click(node("Providers"))
        h.wait_for(lambda: b.js(CHILDREN, "Providers"), what="the providers")
        demo.pause()
        try:
            b.click(node("Satellites"))
            self.view("now")
            b.click("//button[@id='current-refresh']")
            h.wait_for(lambda: b.js("return !document.getElementById('banner').hidden"),
                       what="the banner")
            banners, stale, errors = b.js(
                "return [document.querySelectorAll('[role=alert]:not([hidden])').length - "
                "document.querySelectorAll('.error').length,"
                "document.body.classList.contains('stale'),"
                "[...document.querySelectorAll('.error')].map(e => e.firstChild.textContent)]")
            self.assertEqual(banners, 1)
            self.assertTrue(stale)
            self.assertTrue(errors)
            for e in errors:
                self.assertEqual(e, "The receiver cannot be reached.")
            # What was shown before stays, the programme on screen too,
            # with the time it was known.
            self.assertTrue(b.js("return document.querySelector('#nownext-list .channel')"
                                 " !== null"))
            self.assertEqual(b.js("return [document.querySelector('#current-body .channel') !== "
                                  "null, document.querySelectorAll('#current .error').length]"),
                             [True, 0])
            self.assertRegex(b.js("return document.getElementById('current-h').dataset.known"),
                             r"^as of \d\d:\d\d$")
            # One line, in the flow below the header: it covers nothing.
            for size in (SMALL_PHONE, PHONE, DESKTOP):
                b.viewport(size)
                self.assertEqual(b.js(
                    "const e = document.getElementById('banner'), r = e.getBoundingClientRect();"
                    "return [r.height <= 48, getComputedStyle(e).position, r.top ==="
                    "document.querySelector('header').getBoundingClientRect().bottom]"),
                    [True, "static", True], size)
            # The switch says it all in the other language.
            b.click("//button[@id='lang']")
            self.assertEqual(b.js("return [document.getElementById('banner-text').textContent"
                                  ".slice(0, 18), document.getElementById('current-h')"
                                  ".dataset.known.slice(0, 6)]"), ["Keine Antwort seit", "Stand "])
            b.click("//button[@id='lang']")
            b.js("localStorage.removeItem('receiver-web-lang')")
            # The power buttons wait, and say why.
            self.view("status")
            self.assertEqual(b.js(
                "return [[...document.querySelectorAll('#power button')].every(b => b.disabled),"
                "document.getElementById('power-note').textContent]"),
                [True, "The power buttons wait until the receiver answers again."])
            b.js("loadStatus()")
            self.assertIn("Receiver: unknown", h.wait_for(lambda: b.js(
                "return !document.querySelector('#status[aria-busy]') && "
                "document.getElementById('powerstat').textContent"), what="the status"))
            # A search while it is gone fails...
            self.view("search")
            b.js("document.getElementById('search-text').value = 'e'")
            b.click("//form[@id='search-form']//button")
            h.wait_for(lambda: b.js("return document.querySelector('#search .error') !== null"),
                       what="the failed search")
        finally:
            demo.resume()
        b.click("//button[@id='banner-retry']")
        # ...and is asked again with the rest.
        h.wait_for(lambda: b.js("return document.getElementById('search-count').textContent"),
                   what="the search after the return")
        self.view("channels")
        h.wait_for(lambda: b.js(CHILDREN, "Satellites"), what="the satellites after the return")
        self.wait_settled()
        self.assertEqual(b.js("return [document.getElementById('banner').hidden,"
                              "document.body.classList.contains('stale'),"
                              "document.querySelectorAll('.error').length,"
                              "[...document.querySelectorAll('#power button')].some(b => b.disabled)]"),
                         [True, False, 0, False])

    def test_key_on_acting_commands_and_links(self):
        # The page's key as a receiver that has one gives it, with the
        # network answered in the page: the key is asked once, leads every
        # acting command in a POST body (never in a URL), and a key the
        # receiver no longer takes is asked again once. A receiver without
        # the command gets the commands as before, with X-Requested-With.
        # Download links carry LINKS' token for their name, and no link is
        # made for a name LINKS gave no token for.
        b = self.browser
        self.open_page(self.demo, PAGE_PATH, DESKTOP)
        fake = (
            "const done = arguments[arguments.length - 1], calls = [], haveKey = arguments[0];"
            "let asked = 0;"
            "const json = (o, status) => new Response(JSON.stringify(o), {status: status || 200,"
            "  headers: {'Content-Type': 'application/json'}});"
            "window.fetch = async (url, opts) => {"
            "  const post = opts.method === 'POST';"
            "  const q = decodeURIComponent(post ? opts.body : url.split('?')[1]);"
            "  calls.push([q, opts.headers['X-Requested-With'] || '', post ? 'POST' : url]);"
            "  if (q === 'PAGEKEY:') {"
            "    if (!haveKey) return json({tree: [], error: \"Unsupported command 'PAGEKEY:'\"});"
            "    asked++;"
            "    return json({tree: [{element: 'pagekey', key: (asked === 1 ? 'a' : 'b').repeat(32)}]});"
            "  }"
            "  if (q.startsWith('KEY:' + 'a'.repeat(32))) return new Response("
            "    \"The receiver's page key is out of date: reload the page.\\n\","
            "    {status: 403, headers: {'Content-Type': 'text/plain'}});"
            "  return json({tree: [{element: 'row', x: 1}]});"
            "};"
            "keyAsk = null;"
            "linkTokens.audio = new Map([['a b.vux', 't'.repeat(32)]]); linkTokens.video = null;"
            "(async () => {"
            "  await act('SQL:SELECT 1'); await act('POWER:STANDBY');"
            "  done([calls, downloadHref('a b.vux', true), downloadHref('c', false, true),"
            "        downloadHref('d', true)]);"
            "})().catch(e => done(String(e)));")
        a, bb = "a" * 32, "b" * 32
        calls, audio, absolute, missing = b.js_async(fake, True)
        self.assertEqual(calls, [["PAGEKEY:", "", "/cgi-bin/request?PAGEKEY:"],
                                 ["KEY:%s;SQL:SELECT 1" % a, "XMLHttpRequest", "POST"],
                                 ["PAGEKEY:", "", "/cgi-bin/request?PAGEKEY:"],
                                 ["KEY:%s;SQL:SELECT 1" % bb, "XMLHttpRequest", "POST"],
                                 ["KEY:%s;POWER:STANDBY" % bb, "XMLHttpRequest", "POST"]])
        self.assertEqual(audio, "/cgi-bin/recording?a%20b.vux&audio&token=" + "t" * 32)
        self.assertEqual(absolute, "%s/cgi-bin/recording?c" % self.origin(self.demo))
        self.assertIsNone(missing)

        calls, audio, _, _ = b.js_async(fake, False)
        self.assertEqual([c[:2] for c in calls], [["PAGEKEY:", ""], ["SQL:SELECT 1", "XMLHttpRequest"],
                                                  ["POWER:STANDBY", "XMLHttpRequest"]])
        b.js("location.reload()")

    def test_no_polling_while_hidden(self):
        # The page's timers, caught as it sets them up, fire while the tab
        # is hidden: nothing is asked. Seen again, they ask.
        b = self.browser
        script = b.cdp("Page.addScriptToEvaluateOnNewDocument", {"source":
            "window.caught = []; const si = window.setInterval;"
            "window.setInterval = (fn, ms) => { caught.push([fn, ms]); return si(fn, ms); };"})
        try:
            self.open_page(self.demo, PAGE_PATH, DESKTOP)
        finally:
            b.cdp("Page.removeScriptToEvaluateOnNewDocument", {"identifier": script["identifier"]})
        asked = b.js_async(
            "const done = arguments[0]; let n = 0; const f = window.fetch;"
            "window.fetch = (...a) => { n++; return f(...a); };"
            "let hidden = true;"
            "Object.defineProperty(document, 'hidden', {get: () => hidden, configurable: true});"
            "const polls = caught.filter(([fn, ms]) => ms >= 30000);"
            "const tick = () => new Promise(r => setTimeout(r, 200));"
            "(async () => {"
            "  for (const [fn] of polls) fn();"
            "  await tick(); const whileHidden = n; hidden = false;"
            "  for (const [fn] of polls) fn();"
            "  await tick(); done([polls.length, whileHidden, n]);"
            "})();")
        self.assertEqual(asked, [3, 0, 3])
        self.wait_settled()

    def test_console_tells_reads_from_writes(self):
        # A statement asks first unless its first word after comments and
        # WITH clauses is one that only reads; what cannot be told asks.
        self.open_page(self.demo, PAGE_PATH, DESKTOP)
        cases = [
            ("SELECT 1", False),
            ("  select name from channelinfo", False),
            ("VALUES (1), (2)", False),
            ("EXPLAIN QUERY PLAN DELETE FROM channelinfo", False),
            ("-- note\nSELECT 1", False),
            ("/* a\nb */ /**/SELECT 1", False),
            ("WITH t AS (SELECT 1) SELECT * FROM t", False),
            ("with recursive t(n) as (select 1 union all select n + 1 from t where n < 3) "
             "select n from t", False),
            ("WITH a AS MATERIALIZED (SELECT ')') , \"b c\" AS NOT MATERIALIZED "
             "(SELECT '(' -- )\n) SELECT * FROM a, \"b c\"", False),
            ("WITH [t] (x) AS (SELECT 1) SELECT x FROM [t]", False),
            ("WITH t AS (SELECT 1) DELETE FROM channelinfo", True),
            ("WITH t AS (SELECT 1) INSERT INTO x SELECT * FROM t", True),
            ("INSERT INTO x VALUES (1)", True),
            ("UPDATE channelinfo SET name = 'SELECT'", True),
            ("DELETE FROM x", True),
            ("CREATE TABLE x(a)", True),
            ("DROP TABLE x", True),
            ("PRAGMA user_version = 3", True),
            ("REPLACE INTO x VALUES (1)", True),
            ("/* SELECT */ DELETE FROM x", True),
            ("-- SELECT\nDELETE FROM x", True),
            ("BEGIN", True),
            ("ATTACH 'x.db' AS y", True),
            # Typos and broken text cannot run, so they cannot write...
            ("SELEC 1", False),
            ("DELET FROM x", False),
            ("WITH t AS (SELECT 1", False),
            ("WITH t AS SELECT 1", False),
            ("(SELECT 1)", False),
            ("", False),
            # ...but where the WITH clauses are not understood, a writing
            # word anywhere asks.
            ("WITH t AS (SELECT 1 DELETE FROM x", True),
            ("WITH t(x AS (SELECT 1) INSERT INTO y VALUES (1)", True),
        ]
        got = self.browser.js("return arguments[0].map(s => sqlCanWrite(s))",
                              [c for c, _ in cases])
        self.assertEqual(list(zip([c for c, _ in cases], got)), cases)

    def test_german_by_the_browsers_language(self):
        b = self.browser
        b.cdp("Network.setUserAgentOverride", {"userAgent": b.js("return navigator.userAgent"),
                                               "acceptLanguage": "de-DE,de;q=0.9"})
        try:
            self.open_page(self.demo, PAGE_PATH, PHONE)
            said = lambda: b.js(
                "return [document.documentElement.lang,"
                "[...document.querySelectorAll('nav a')].map(a => a.textContent),"
                "[...document.querySelectorAll('#tree > li > button .label')]"
                ".map(l => l.textContent), document.getElementById('current-h').textContent]")
            lang, views, roots, current = said()
            self.assertEqual(lang, "de")
            self.assertEqual(views, ["Jetzt", "Programm", "Suche", "Sender", "Aufnahmen", "Status", "SQL"])
            self.assertEqual(roots, ["Alle Favoriten", "Favoritenlisten", "Anbieter",
                                     "Satelliten", "Alle TV-Sender", "Alle Radiosender"])
            self.assertEqual(current, "Auf dem Bildschirm")
            self.check_views("360x640 German")
            # Every text in both languages.
            self.assertEqual(b.js(
                "return [Object.keys(TEXTS.en).filter(k => !(k in TEXTS.de)),"
                "Object.keys(TEXTS.de).filter(k => !(k in TEXTS.en))]"), [[], []])
            # The receiver's state, sizes and numbers the German way.
            self.view("status")
            title, powerstat, disk = h.wait_for(lambda: b.js(
                "const s = document.getElementById('powerstat').textContent;"
                "return s && [document.getElementById('status-h').textContent, s,"
                "document.querySelector('#disk .figures').textContent]"), what="the status")
            self.assertEqual(title, "Status und Ein-/Ausschalten")
            self.assertIn("Datenpartition: beschreibbar", powerstat)
            self.assertIn("Aufnahmeplatte: eingehängt", powerstat)
            self.assertRegex(powerstat, "Receiver: (an oder im Standby|im Deep-Standby oder "
                                        "startet)$")
            self.assertRegex(disk, r"^\d+(,\d)? [KMGT]?i?B von \d+(,\d)? [KMGT]?i?B belegt "
                                   r"\(\d+ %\), \d+(,\d)? [KMGT]?i?B frei$")
            self.save_screenshot("page-status-phone-de.png")
            self.view("recordings")
            size = h.wait_for(lambda: b.js(
                "const li = document.querySelector(\"li[data-name='Late_Movie_HD.vux'] .size\");"
                "return li && li.textContent"), what="the recordings")
            self.assertEqual(size, "6,3 GiB")
            self.assertRegex(b.js("return document.querySelector(\"li[data-name='Late_Movie_HD.vux']"
                                  " .lastmod\").textContent"),
                             r"^Aufgenommen \d\d\.\d\d\.\d{4} \d\d:\d\d$")
            # The engine's error in German, its own text beside it.
            self.view("sql")
            self.sql("SELECT nosuch FROM channelinfo")
            error = self.sql_result()
            self.assertIn("Die Tabelle hat keine Spalte nosuch.", error)
            self.assertIn("no such column: nosuch", error)
            # The longer German names of the views fit a small phone too.
            b.viewport(SMALL_PHONE)
            for v in VIEWS:
                self.view(v)
                self.assert_nav_in_reach("320x568 German, view " + v)
                self.assert_fits("320x568 German, view " + v)
            b.viewport(PHONE)
            # Tonight is 20:15 for a German owner, 8 pm for an English one;
            # the days are said in German.
            prime = ("const p = document.getElementById('guide-prime-at'),"
                     "d = document.getElementById('guide-day');"
                     "return d.options.length && d.options[0].textContent === arguments[0] &&"
                     "[p.value, p.selectedOptions[0].textContent]")
            self.view("guide")
            self.assertEqual(h.wait_for(lambda: b.js(prime, "Heute"), 30, "Heute"),
                             ["1215", "20:15"])
            # The switch, which the page remembers.
            b.click("//button[@id='lang']")
            self.assertEqual(said()[0], "en")
            value, label = h.wait_for(lambda: b.js(prime, "Today"), 30, "Today")
            self.assertEqual(value, "1200")
            self.assertRegex(label, r"^8:00\sPM$")
            b.js("location.reload()")
            self.wait_settled()
            self.assertEqual(said()[:2], ["en", ["Now", "Guide", "Search", "Channels", "Recordings",
                                                 "Status", "SQL"]])
        finally:
            b.js("localStorage.clear()")
            b.cdp("Network.setUserAgentOverride", {"userAgent": b.js("return navigator.userAgent"),
                                                   "acceptLanguage": "en-US,en"})

    def test_guide_and_search_on_a_million_events(self):
        """The grid of a favourite list and its next window, a programme's
        details, "now" across all channels and search, against an EPG of a
        million events; text the owner types stays text. At fixed clocks:
        where the windows fall against the programmes decides how the guide
        is drawn."""
        demo, b = self.demo, self.browser
        epg = demo.path("epg.db")
        shutil.copy(epg, epg + ".small")
        try:
            for what, now, boundary in GUIDE_CLOCKS:
                with self.subTest(what):
                    self.guide_and_search_at(demo, now, boundary)
        finally:
            os.replace(epg + ".small", epg)

    def guide_and_search_at(self, demo, now, boundary):
        b, epg = self.browser, demo.path("epg.db")
        self.assertGreaterEqual(big_epg(demo.path("chan.db"), epg, now, boundary=boundary),
                                1000000)
        odd = "Owner's 100% _pick; \"quoted\" \\ [x]"
        with sqlite3.connect(epg) as con:
            con.execute("INSERT INTO epginfo VALUES (1, ?, ?, ?, 'story', '', '')",
                        (now + 7200, now + 9000, odd))
        script = b.cdp("Page.addScriptToEvaluateOnNewDocument", {"source": FIXED_CLOCK % now})
        try:
            self.open_page(demo, PAGE_PATH, PHONE)
            self.check_guide(demo, now)
            self.check_search(demo, now, odd)
            # Now across all channels: every channel, with what runs on it.
            self.view("now")
            b.click("//select[@id='fav-list']/option[@value='all']")
            rows = h.wait_for(lambda: (lambda r: len(r) == 300 and r)(b.js(
                "return [...document.querySelectorAll('#nownext-list li.channel-now')].map(li =>"
                "[li.querySelector('.channel').textContent, (li.querySelector('.event.running "
                ".title') || {}).textContent || null])")), 30, "now on every channel")
            names = [r[0] for r in demo.db().execute(
                "SELECT name FROM channelinfo ORDER BY ch_order, ch_id")]
            self.assertEqual([r[0] for r in rows], names)
            con = sqlite3.connect(epg)
            con.execute("ATTACH ? AS c", (demo.path("chan.db"),))
            running = [t for (t,) in con.execute(
                "SELECT e.event_name FROM c.channelinfo ch JOIN epginfo e ON e.ch_id = ch.ch_id "
                "AND e.start_time <= ?1 AND e.end_time > ?1 ORDER BY ch.ch_order, ch.ch_id",
                (now,))]
            con.close()
            self.assertEqual([r[1] for r in rows], [h.as_printed(t) for t in running])
        finally:
            b.cdp("Page.removeScriptToEvaluateOnNewDocument", {"identifier": script["identifier"]})

    def check_guide(self, demo, now):
        b = self.browser
        self.view("guide")
        db, epg = demo.db(), sqlite3.connect(demo.path("epg.db"))
        group = db.execute("SELECT FAVGRP_ID FROM FAVGRPInfo ORDER BY FAVGRP_Seq").fetchone()[0]
        grid = ("return document.querySelector('#guide[aria-busy]') === null && "
                "[...document.querySelectorAll('#guide-grid .g-row:not(.g-ruler)')].map(r => "
                "[r.querySelector('.g-ch').textContent].concat([...r.querySelectorAll('.g-ev')]"
                ".map(e => e.getAttribute('aria-label'))))")

        def events(start):
            out = []
            for name, ch_id in db.execute(
                    "SELECT f.name, f.ch_id FROM favlistinfo f WHERE f.view_flg = 1 AND "
                    "f.favgrp_id = ? ORDER BY f.favlist_seq", (group,)):
                out.append((name, epg.execute(
                    "SELECT start_time, end_time, event_name FROM epginfo WHERE ch_id = ? AND "
                    "end_time > ? AND start_time < ? ORDER BY start_time",
                    (ch_id, start, start + 10800)).fetchall()))
            return out

        def expected(start):
            return [[name] + ["%s, %s–%s, %s" % (name, hm(s), hm(e), t) for s, e, t in evs]
                    for name, evs in events(start)]

        def check_window(start, screenshot=None):
            shown = h.wait_for(lambda: b.js(grid), 30, "the guide from " + hm(start))
            self.assertEqual(shown, expected(start))
            self.check_guide_boxes(start, events(start))
            if screenshot:
                self.save_screenshot(screenshot)
            # The narrowest programme, a minute at the window's edge, say, is
            # the one it opens on a tap, nothing drawn over it: its story.
            widths = b.js("return [...document.querySelectorAll('#guide-grid .g-ev')]"
                          ".map(e => e.getBoundingClientRect().width)")
            narrowest = widths.index(min(widths))
            b.click("(//div[@id='guide-grid']//button[contains(@class, 'g-ev')])[%d]"
                    % (narrowest + 1))
            details = h.wait_for(lambda: b.js(
                "const d = document.getElementById('details');"
                "return d.open && d.querySelector('.story') && [d.querySelector('.story')"
                ".textContent, document.getElementById('details-title').textContent + ', ' +"
                "d.querySelector('.event .when').textContent]"), what="the details")
            label = b.js("return document.querySelectorAll('#guide-grid .g-ev')[arguments[0]]"
                         ".getAttribute('aria-label')", narrowest)
            self.assertTrue(label.startswith(details[1] + ", "), (label, details))
            self.assertRegex(details[0], r"^Story number \d+ told on ")
            b.keys(KEY_ESCAPE)

        start = now // 1800 * 1800
        check_window(start, "page-guide-phone.png")
        b.click("//button[@id='guide-later']")
        check_window(start + 10800)
        b.click("//button[@id='guide-now']")
        h.wait_for(lambda: b.js(grid) == expected(start), 30, "the guide back at now")
        self.check_guide_evening(now, start, grid, expected, events)

    def check_guide_evening(self, now, start, grid, expected, events):
        """The day choice holds every day the EPG holds from today, and takes
        the guide to that day at the time shown; the prime-time jump goes to
        tonight at 8 pm, or at the time set (20:15); against the EPG. The
        ruler and the channel names stay in view, more than 90 minutes fit
        beside the names, a focused title shows whole, and a channel's name
        opens its schedule."""
        b, demo = self.browser, self.demo
        epg = sqlite3.connect(demo.path("epg.db"))
        day0 = now // 86400 * 86400  # the demo's receiver lives in UTC
        last = epg.execute("SELECT max(end_time) FROM epginfo").fetchone()[0]
        options = h.wait_for(lambda: (lambda o: len(o) > 1 and o)(b.js(
            "return [...document.querySelectorAll('#guide-day option')]"
            ".map(o => [o.value, o.textContent])")), 30, "the guide's days")
        self.assertEqual([int(v) for v, _ in options], list(range(day0, last, 86400)))
        self.assertEqual([t for _, t in options[:2]], ["Today", "Tomorrow"])
        for (v, label) in options[2:4]:
            self.assertIn(time.strftime("%A", time.gmtime(int(v))), label)
        self.assertEqual(b.js("return document.getElementById('guide-day').value"), str(day0))

        def choose(select, value):
            b.js("const s = document.getElementById(arguments[0]); s.value = arguments[1];"
                 "s.dispatchEvent(new Event('change'))", select, str(value))

        choose("guide-day", day0 + 86400)
        tomorrow = start + 86400
        h.wait_for(lambda: b.js(grid) == expected(tomorrow), 30, "the guide tomorrow")
        self.assertEqual(b.js("return document.querySelector('.g-now')"), None)
        window = b.js("return document.getElementById('guide-window').textContent")
        self.assertIn(time.strftime("%A", time.gmtime(tomorrow)), window)
        self.assertTrue(window.endswith("%s – %s" % (hm(tomorrow), hm(tomorrow + 10800))), window)
        for minutes in (None, 1215):
            if minutes:
                choose("guide-prime-at", minutes)
            b.click("//button[@id='guide-prime']")
            evening = day0 + (minutes or 1200) * 60
            h.wait_for(lambda: b.js(grid) == expected(evening), 30, "the guide tonight")
            self.assertEqual(b.js("return document.getElementById('guide-day').value"), str(day0))
        b.js("localStorage.removeItem('receiver-web-prime')")
        b.click("//button[@id='guide-now']")
        h.wait_for(lambda: b.js(grid) == expected(start), 30, "the guide back at now")
        # Now as a line, where the ruler says now is.
        line, marks, page_now = b.js(
            "const g = document.querySelector('#guide-grid .g-ruler .g-track').getBoundingClientRect();"
            "const n = document.querySelector('.g-now').getBoundingClientRect();"
            "return [n.left - g.left, [...document.querySelectorAll('.g-ruler span')]"
            ".slice(0, 2).map(s => s.getBoundingClientRect().left - g.left),"
            "Math.floor(Date.now() / 1000)]")
        per_minute = (marks[1] - marks[0]) / 30
        # The page's clock has run on from the test's "now" since it was set.
        self.assertGreaterEqual(line, (now - start) / 60 * per_minute - 1)
        self.assertLessEqual(line, (page_now - start) / 60 * per_minute + 1)
        # More than 90 minutes beside the channel names of a 360 px phone.
        shown = b.js("const g = document.getElementById('guide-grid');"
                     "return g.clientWidth - document.querySelector('.g-row:not(.g-ruler) .g-ch')"
                     ".getBoundingClientRect().width")
        if b.js("return innerWidth") >= 360:
            self.assertGreaterEqual(shown / per_minute, 90)
        # A title cut by its box shows whole when its programme has the focus.
        cut = b.js("const t = [...document.querySelectorAll('#guide-grid .g-ev:not(.thin) > span')]"
                   ".find(t => t.scrollWidth > t.clientWidth + 1); if (!t) return null;"
                   "const e = t.parentElement; e.focus();"
                   "return [t.scrollWidth - t.clientWidth, e.scrollHeight - e.clientHeight]")
        self.assertIsNotNone(cut, "no title is cut on a phone")
        self.assertLessEqual(max(cut), 1)
        # A channel's name: its programmes not yet over for seven days, by day.
        name, ch_id = events(start)[0][0], None
        b.click("(//div[@id='guide-grid']//button[contains(@class, 'g-ch')])[1]")
        shown = h.wait_for(lambda: b.js(
            "const d = document.getElementById('details');"
            "return d.open && !d.querySelector('[aria-busy]') && d.querySelector('.event') && "
            "[document.getElementById('details-title').textContent,"
            "[...d.querySelectorAll('#details-body > *')].map(e => e.tagName === 'H3' ? "
            "e.textContent : e.querySelector('.when').textContent + ' ' +"
            "e.querySelector('.title').textContent)]"), 30, "the schedule")
        group = demo.db().execute("SELECT FAVGRP_ID FROM FAVGRPInfo ORDER BY FAVGRP_Seq").fetchone()[0]
        ch_id = demo.db().execute("SELECT ch_id FROM favlistinfo WHERE view_flg = 1 AND "
                                  "favgrp_id = ? ORDER BY favlist_seq", (group,)).fetchone()[0]
        want, day = [], None
        for s, e, t in epg.execute("SELECT start_time, end_time, event_name FROM epginfo "
                                   "WHERE ch_id = ? AND end_time > ? AND start_time < ? "
                                   "ORDER BY start_time", (ch_id, now, now + 7 * 86400)):
            if s // 86400 != day:
                day = s // 86400
                want.append("Today" if day == now // 86400 else "Tomorrow"
                            if day == now // 86400 + 1 else time.strftime("%A", time.gmtime(s)))
            want.append("%s–%s %s" % (hm(s), hm(e), h.as_printed(t)))
        self.assertEqual(shown[0], "Schedule of " + name)
        self.assertEqual(len(shown[1]), len(want))
        for got, wanted in zip(shown[1], want):
            self.assertIn(wanted, got)
        b.keys(KEY_ESCAPE)
        # All 300 channels, scrolled down and across: the ruler stays at the
        # top, the names at the left.
        first_list = b.js("return document.getElementById('guide-list').value")
        choose("guide-list", "all")
        h.wait_for(lambda: len(b.js(grid) or []) == 300, 30, "the guide of all channels")
        b.js("const g = document.getElementById('guide-grid'); g.scrollTop = 4000; g.scrollLeft = 200;")
        tops = b.js("const g = document.getElementById('guide-grid');"
                    "const o = g.getBoundingClientRect();"
                    "const r = document.querySelector('.g-ruler').getBoundingClientRect();"
                    "const c = [...document.querySelectorAll('.g-row:not(.g-ruler) .g-ch')]"
                    ".find(c => c.getBoundingClientRect().top > r.bottom).getBoundingClientRect();"
                    "return [g.scrollTop, g.scrollLeft, r.top - o.top, c.left - o.left]")
        self.assertGreater(tops[0], 0)
        self.assertGreater(tops[1], 0)
        self.assertEqual([round(v) for v in tops[2:]], [0, 0])
        b.js("const g = document.getElementById('guide-grid'); g.scrollTop = 0; g.scrollLeft = 0;")
        choose("guide-list", first_list)
        h.wait_for(lambda: b.js(grid) == expected(start), 30, "the guide of the first list")

    def check_guide_boxes(self, start, rows):
        """The programmes' boxes in the guide from `start` against the rows'
        (name, [(start, end, title)]): each begins at its programme's start,
        or at the window's edge when the programme began before; it is as
        wide as what the window shows of the programme, less a 2 px gap, or
        at least 10 px less the gap (1 px where less is free), and ends
        before the next box begins: none lies over another."""
        end = start + 10800
        # 5 px a minute, 2.5 on a phone
        per_px = 24 if self.browser.js("return innerWidth") < 600 else 12
        px = lambda t: math.floor((t - start) / per_px + 0.5)
        boxes = self.browser.js(GUIDE_BOXES)
        self.assertEqual(len(boxes), len(rows))
        for (name, evs), (width, drawn) in zip(rows, boxes):
            self.assertEqual(len(drawn), len(evs), name)
            for i, ((s, e, _), (left, right)) in enumerate(zip(evs, drawn)):
                where = "%s, %s–%s: %s–%s px" % (name, hm(s), hm(e), left, right)
                self.assertEqual(left, px(max(s, start)), where)
                free = (drawn[i + 1][0] if i + 1 < len(evs) else width) - left
                self.assertLessEqual(right - left, free, where)
                wanted = min(max(px(min(e, end)) - left, 10), free)
                self.assertGreaterEqual(right - left, min(max(wanted - 2, 1), free), where)

    def check_search(self, demo, now, odd):
        b = self.browser
        self.view("search")
        epg = sqlite3.connect(demo.path("epg.db"))

        def search(text, title_only=False, channel="", day=""):
            # The choices fill as the view opens; a day or channel chosen must be there.
            h.wait_for(lambda: b.js(
                "return (!arguments[0] || !!document.querySelector("
                "'#search-channel option[value=\"' + arguments[0] + '\"]')) && (!arguments[1] || "
                "!!document.querySelector('#search-day option[value=\"' + arguments[1] + '\"]'))",
                channel, day), 30, "the search's choices")
            b.js("document.getElementById('search-list').replaceChildren();"
                 "document.getElementById('search-count').textContent = '';"
                 "document.getElementById('search-text').value = arguments[0];"
                 "document.getElementById('search-title').setAttribute('aria-pressed', "
                 "String(arguments[1]));"
                 "document.getElementById('search-channel').value = arguments[2];"
                 "document.getElementById('search-day').value = arguments[3];",
                 text, title_only, channel, day)
            b.click("//form[@id='search-form']//button")
            return shown("the search for " + text)

        def shown(what):
            return h.wait_for(lambda: b.js(
                "return document.querySelector('#search[aria-busy]') === null && "
                "document.getElementById('search-count').textContent && "
                "[document.getElementById('search-count').textContent,"
                "[...document.querySelectorAll('#search-list li')].map(li =>"
                "[li.querySelector('.channel').textContent, li.querySelector('.title')"
                ".textContent]), [...document.querySelectorAll('#search .error')]"
                ".map(e => e.textContent)]"), 30, what)
        count, hits, errors = search("Story number 1008 told")
        want = epg.execute("SELECT count(*) FROM epginfo WHERE end_time > ? AND "
                           "story LIKE '%Story number 1008 told%'", (now,)).fetchone()[0]
        self.assertEqual(errors, [])
        self.assertEqual(count, "%d programmes found" % want if 1 < want <= 100 else
                         "Programmes 1 to 100; more follow")
        self.assertEqual(len(hits), min(want, 100))
        self.save_screenshot("page-search-phone.png")
        # Quotes, LIKE's wildcards, the escape character and ';' are text.
        count, hits, errors = search(odd)
        self.assertEqual((count, errors), ("1 programme found", []))
        self.assertEqual(hits[0][1], odd)
        for text in ("100% _pick", "Owner's 100"):
            self.assertEqual(search(text)[0], "1 programme found", text)
        for text in ("100_ _pick", "%%%", "_' OR 1=1 --", "x'; DELETE FROM epginfo; --"):
            self.assertEqual(search(text)[:2], ["nothing found", []], text)
        self.check_folded_search(demo, now, search, shown)

    def check_folded_search(self, demo, now, search, shown):
        """Letters of every script found whatever their case, against Python's
        own folding of the EPG (casefold, but for the sharp s: the page's
        search folds one letter to one, so "ß" and "ẞ" find each other and
        not "ss"); titles only or with the stories; one channel; one day;
        the hits past 100 in pages, in time."""
        b = self.browser
        epg = sqlite3.connect(demo.path("epg.db"))
        epg.execute("ATTACH ? AS c", (demo.path("chan.db"),))

        def fold(text):
            return text.replace("ẞ", "ß").replace("ß", "\0").casefold().replace("\0", "ß")

        def expected(text, title_only, ch_id=None, day=None):
            cols = "event_name" + ("" if title_only else ", story, ext_story1, ext_story2")
            rows = epg.execute(
                "SELECT e.start_time, e.end_time, e.ch_id, ch.name, " + cols + " FROM epginfo e "
                "LEFT JOIN c.channelinfo ch ON ch.ch_id = e.ch_id WHERE e.end_time > ? AND "
                "(? IS NULL OR e.ch_id = ?) AND (? IS NULL OR e.start_time BETWEEN ? AND ? + 86399)"
                " ORDER BY e.start_time, e.ch_id", (now, ch_id, ch_id, day, day, day)).fetchall()
            needle = fold(text)
            return [(r[3], h.as_printed(r[4]), r[0] <= now) for r in rows
                    if any(v and needle in fold(v) for v in r[4:])]

        def compare(hits, want, what):
            self.assertEqual([(c.split(" · ")[0], t) for c, t in hits],
                             [(n, t) for n, t, _ in want], what)
            self.assertEqual([c.endswith(" · now on") for c, _ in hits], [r for _, _, r in want],
                             what)

        ch_id, name = epg.execute("SELECT ch_id, name FROM c.channelinfo ORDER BY ch_order "
                                  "LIMIT 1 OFFSET 6").fetchone()
        tomorrow = (now // 86400 + 1) * 86400
        cases = [
            # text, titles only, channel, day
            ("ÄRZTE", False, ch_id, None),
            ("schöne ärzte", True, ch_id, None),
            ("ΚΌΣΜΟΣ", True, None, tomorrow),
            ("κόσμου", False, ch_id, None),
            ("дом у РЕКИ", True, None, tomorrow),
            ("ŐSZI", True, None, tomorrow),
            ("été à paris", True, None, tomorrow),
            ("straße", True, None, tomorrow),
            ("STRAẞE", True, None, tomorrow),
            ("łÓdŹ", True, None, tomorrow),
        ]
        for text, title_only, ch, day in cases:
            with self.subTest(search=text):
                want = expected(text, title_only, ch, day)
                self.assertTrue(0 < len(want) <= 100, (text, len(want)))
                count, hits, errors = search(text, title_only, "" if ch is None else str(ch),
                                             "" if day is None else str(day))
                self.assertEqual(errors, [])
                self.assertEqual(count, "1 programme found" if len(want) == 1 else
                                 "%d programmes found" % len(want))
                compare(hits, want, text)
        # Titles only leaves out what only a story holds.
        self.assertLess(len(expected("ÄRZTE", True, ch_id)), len(expected("ÄRZTE", False, ch_id)))
        # Past 100, in pages: the second and back to the first.
        want = expected("über", True)
        self.assertGreater(len(want), 200)
        count, hits, _ = search("über", True)
        self.assertEqual(count, "Programmes 1 to 100; more follow")
        compare(hits, want[:100], "über, page 1")
        b.click("//button[@id='search-next']")
        h.wait_for(lambda: b.js("return document.getElementById('search-count').textContent"
                                ".startsWith('Programmes 101')"), 30, "page 2")
        count, hits, _ = shown("page 2")
        self.assertEqual(count, "Programmes 101 to 200; more follow")
        compare(hits, want[100:200], "über, page 2")
        b.click("//button[@id='search-prev']")
        h.wait_for(lambda: b.js("return document.getElementById('search-count').textContent"
                                ".startsWith('Programmes 1 ')"), 30, "page 1 again")
        compare(shown("page 1")[1], want[:100], "über, page 1 again")

    def test_stored_values_stay_text(self):
        # Names and numbers come from a database that other programs write:
        # markup in a name shows as text, and a channel whose number is not
        # one gets no action, even when its action would run script.
        demo, b = self.demo, self.browser
        db = demo.db()
        group, gname = db.execute("SELECT FAVGRP_ID, Name FROM FAVGRPInfo "
                                  "ORDER BY FAVGRP_Seq LIMIT 1").fetchone()
        ch_id, fav_name, order = db.execute(
            "SELECT f.ch_id, f.name, c.ch_order FROM favlistinfo f JOIN channelinfo c "
            "ON c.ch_id = f.ch_id WHERE f.favgrp_id = ? AND f.view_flg = 1 "
            "ORDER BY f.favlist_seq LIMIT 1", (group,)).fetchone()
        markup = '<img src=x onerror="window.pwned=1">'
        with db:
            db.execute("UPDATE favlistinfo SET name = ? WHERE favgrp_id = ? AND ch_id = ?",
                       (markup, group, ch_id))
            db.execute("UPDATE channelinfo SET ch_order = ? WHERE ch_id = ?",
                       ("%d);window.pwned=1;(0" % order, ch_id))
        try:
            self.open_page(demo, PAGE_PATH, DESKTOP)
            shown = h.wait_for(lambda: b.js(
                "const c = document.querySelector('#nownext-list .channel');"
                "return c && c.textContent"), what="now and next")
            self.assertEqual(shown, markup)
            b.click(node("Favourite Lists"))
            h.wait_for(lambda: b.js(CHILDREN, "Favourite Lists"), what="the lists")
            b.click(node(gname))
            children = h.wait_for(lambda: b.js(CHILDREN, gname), what="the list's channels")
            self.assertEqual(children[0]["text"], markup)
            self.assertEqual(children[0]["order"], "")
            self.assertTrue(b.js("return document.querySelector('#tree li:not([data-order]) "
                                 "> button.leaf').disabled"))
            self.assertEqual(b.js("return [window.pwned === undefined, "
                                  "document.querySelectorAll('main img').length]"), [True, 0])
        finally:
            with db:
                db.execute("UPDATE favlistinfo SET name = ? WHERE favgrp_id = ? AND ch_id = ?",
                           (fav_name, group, ch_id))
                db.execute("UPDATE channelinfo SET ch_order = ? WHERE ch_id = ?", (order, ch_id))

    def save_screenshot(self, name):
        if not SCREENSHOTS:
            return
        path = os.path.join(SCREENSHOTS, name)
        self.browser.screenshot(path)
        with open(path, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    REQUEST = os.path.abspath(sys.argv[1])
    SCREENSHOTS = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else None
    VUX2MPEG = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 else ""
    RECORDING = os.path.abspath(sys.argv[4]) if len(sys.argv) > 4 else ""
    del sys.argv[1:]
    h.require_programs("lighttpd", "sqlite3", "ffmpeg", "ffprobe", wd.CHROMIUM, wd.CHROMEDRIVER)
    if not os.path.exists(AXE):
        print("axe-core is not installed: a failed install (scripts/install-deps.sh check runs npm ci in tests/demo)")
        sys.exit(1)
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "package.json")) as f:
        pinned = json.load(f)["dependencies"]["axe-core"]
    with open(os.path.join(os.path.dirname(AXE), "package.json")) as f:
        installed = json.load(f)["version"]
    if installed != pinned:
        sys.exit("axe-core %s is installed, %s pinned: npm ci --prefix %s" % (installed, pinned, here))
    sys.exit(0 if unittest.main(exit=False, verbosity=2).result.wasSuccessful() else 1)
