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

usage: browser_test.py REQUEST_BINARY [SCREENSHOT_DIR [VUX2MPEG_BINARY [RECORDING_BINARY]]]
"""
import base64
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

import demo_harness as h
import webdriver as wd

HOST = "receiver.test"
FLAGS = ["--window-size=1280,1000", wd.resolver_rules(HOST)]
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
# axe-core, pinned in package.json beside this file (npm ci there).
AXE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "node_modules", "axe-core",
                   "axe.min.js")
USER, PASSWORD = "owner", "secret"
# Where install.sh puts the page in the web root.
PAGE_PATH = "/receiver-web/"
PHONE, DESKTOP = (360, 640), (1280, 800)
KEY_TAB, KEY_ENTER, KEY_ESCAPE = "\ue004", "\ue007", "\ue00c"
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
  return r.width && (r.right > w + 1 || r.left < -1) && !e.closest('#sql-result table');
}).map(e => e.tagName + '#' + e.id + '.' + e.className);
return [document.documentElement.scrollWidth - w, wide.slice(0, 5)];
"""

# Buttons, links and fields that are smaller than a fingertip (44 px).
SMALL_TARGETS = """
return [...document.querySelectorAll('button, a[href], select, input, textarea')]
  .filter(e => e.offsetParent !== null && !e.closest('dialog'))
  .map(e => [e, e.getBoundingClientRect()])
  .filter(([e, r]) => r.height < 44 || r.width < 44)
  .map(([e, r]) => e.tagName + ' "' + e.textContent.trim().slice(0, 20) + '" ' +
       Math.round(r.width) + 'x' + Math.round(r.height));
"""

AXE_RUN = """
const done = arguments[arguments.length - 1];
axe.run(document, {resultTypes: ['violations']}).then(r => done(r.violations.map(v => ({
  id: v.id, impact: v.impact,
  nodes: v.nodes.slice(0, 3).map(n => n.target.join(' ') + ': ' + n.failureSummary)}))))
  .catch(e => done('axe failed: ' + e));
"""


def badge(cas_type, media_mode):
    return "%s, %s" % ("Radio" if str(media_mode).startswith("1") else "TV",
                       "free to air" if str(cas_type).startswith("0") else "encrypted")


class PageInBrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        auth = "%s:%s" % (USER, PASSWORD)
        cls.demos = []
        try:
            # HOST is no address nor private name: the demo is told it is its own.
            cls.demo = h.Demo(REQUEST, auth=auth, vux2mpeg=VUX2MPEG, recording=RECORDING,
                              hosts=HOST)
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
        h.wait_for(lambda: b.js(
            "return document.querySelectorAll('#tree > li').length > 0 && "
            "document.getElementById('powerstat').textContent !== '' && "
            "document.querySelector('#sql-result table, #sql-result .error') !== null"),
            what="the page's first answers")
        errors = b.js("return [...document.querySelectorAll('.error')].map(e => e.textContent)")
        self.assertEqual(errors, [])

    def assert_fits(self, where):
        over, wide = self.browser.js(OVERFLOW)
        self.assertLessEqual(over, 0, "%s: the page scrolls sideways by %d px (%s)"
                             % (where, over, wide))
        self.assertEqual(wide, [], where)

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
            "return document.getElementById('sql-result').textContent"), what="the SQL result")

    # ---- the views -------------------------------------------------------

    def check_tree(self, demo, text):
        """The root menu, a provider's channels, a channel's programmes; the
        keyboard opens a node."""
        b, db = self.browser, demo.db()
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
        return name, ch_id

    def check_current(self, demo, text):
        """The programme on screen after the demo's stand-in switched channel."""
        if not h.have_mivano_standin():
            print("note: no stand-in for the main application; programme panel not checked")
            return
        b, db = self.browser, demo.db()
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
        group, gname = db.execute("SELECT FAVGRP_ID, Name FROM FAVGRPInfo "
                                  "ORDER BY FAVGRP_Seq LIMIT 1 OFFSET 1").fetchone()
        options = b.js("return [...document.querySelectorAll('#fav-list option')]"
                       ".map(o => o.textContent)")
        self.assertEqual(options, [r[0] for r in db.execute(
            "SELECT Name FROM FAVGRPInfo ORDER BY FAVGRP_Seq")])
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

    def check_recordings(self, demo, download):
        b = self.browser
        expected = demo.expected_recordings("video")
        recs = h.wait_for(lambda: b.js(
            "const r = [...document.querySelectorAll('#reclist li.recording')].map(li => "
            "[...li.children].map(c => c.textContent));"
            "return r.length === arguments[0] && r", len(expected)), what="the recordings")
        self.assertEqual(sorted(r[0] for r in recs), expected)
        by_name = {r[0]: r for r in recs}
        self.assertEqual(by_name["Late_Movie_HD.vux"][1], "6.3 GiB")
        self.assertEqual(by_name["Late_Movie_HD.vux"][3:], ["3:00:00", "locked", "MPEG"])
        self.assertEqual(by_name["holiday_2006.ts"][1], "734.0 MiB")
        self.assertEqual(by_name["holiday_2006.ts"][3:], ["", "", "MPEG"])
        for r in recs:
            self.assertRegex(r[2], r"^\d{4}-\d\d-\d\d \d\d:\d\d$")
        if not download:
            return
        # The download link of the recording kept as a container saves the
        # converter's program stream under the recording's name.
        if RECORDING and VUX2MPEG and "Test_card_and_tone.vux" in by_name:
            b.click("//li[span[@class='name' and text()='Test_card_and_tone.vux']]"
                    "/a[@class='download']")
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

    def check_status(self):
        clock, powerstat, disk, width = h.wait_for(lambda: self.browser.js(
            "const s = document.getElementById('powerstat').textContent;"
            "return s && [document.getElementById('clock').textContent, s,"
            "document.querySelector('#disk .figures').textContent,"
            "document.querySelector('#disk .used').style.width]"), what="the status")
        self.assertRegex(clock, r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC[+-]\d\d:\d\d$")
        self.assertIn("database: writable", powerstat)
        self.assertIn("media: mounted", powerstat)
        self.assertRegex(disk, r" used of .* free$")
        self.assertRegex(width, r"^\d+%$")

    def check_sql(self, demo, table):
        """SELECT runs at once; an error shows the command's message; a write
        asks first and runs only when confirmed."""
        b, db = self.browser, demo.db()
        cells = b.js("return [...document.querySelectorAll('#sql-result tbody tr')]"
                     ".map(tr => tr.cells[0].textContent)")
        self.assertEqual(cells, [r[0] for r in db.execute(
            "SELECT name FROM channelinfo ORDER BY ch_order LIMIT 10")])
        self.assertEqual(b.js("return [...document.querySelectorAll('#sql-result th')]"
                              ".map(t => t.textContent)"), ["name", "ch_order", "cas_type"])

        self.sql("SELECT nosuch FROM channelinfo")
        self.assertIn("no such column: nosuch", self.sql_result())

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

    def check_power(self, demo):
        """Reboot cancelled, standby dismissed with Escape, power off confirmed."""
        b = self.browser
        before = self.actions_log(demo)
        note = lambda: b.js("return document.getElementById('power-note').textContent")
        b.click("//div[@id='power']/button[text()='Reboot']")
        title, said, focused = h.wait_for(self.confirm_dialog, what="the reboot dialog")
        self.assertEqual((title, focused), ("Reboot?", "confirm-cancel"))
        self.assertIn("restarts", said)
        b.click("//button[@id='confirm-cancel']")
        h.wait_for(lambda: note() == "Reboot cancelled", what="the cancelled reboot")

        b.click("//div[@id='power']/button[text()='Standby']")
        h.wait_for(self.confirm_dialog, what="the standby dialog")
        b.keys(KEY_ESCAPE)
        h.wait_for(lambda: note() == "Standby cancelled", what="the dismissed standby")
        self.assertEqual(self.actions_log(demo), before)

        b.click("//div[@id='power']/button[text()='Power off']")
        title, said, _ = h.wait_for(self.confirm_dialog, what="the power-off dialog")
        self.assertEqual(title, "Power off?")
        b.click("//button[@id='confirm-ok']")
        h.wait_for(lambda: note() == "Power off sent", what="power off")
        added = self.actions_log(demo)[len(before):]
        self.assertRegex(added, r"^\S+ \S+ front_ioctl \[--job\] \[poweroff\]\n$")

    def drive(self, demo, size, download=False, xml=False):
        """Every view of the page at its release path, at one size."""
        b = self.browser
        where = "%dx%d%s" % (size[0], size[1], " (XML answers)" if xml else "")
        # XML cuts a text at its first '>', JSON keeps it whole.
        text = h.as_printed if xml else (lambda t: t)
        self.open_page(demo, PAGE_PATH, size)
        self.assert_fits(where)
        self.check_tree(demo, text)
        self.check_current(demo, text)
        self.check_now_next(demo, text)
        self.check_recordings(demo, download)
        self.check_status()
        self.check_sql(demo, "page_test_%d%s" % (size[0], "_xml" if xml else ""))
        self.check_power(demo)
        self.assertEqual(b.js(SMALL_TARGETS), [], where + ": targets under 44 px")
        self.assert_fits(where + ", every view open")
        self.assert_accessible(where)
        b.js("window.scrollTo(0, 0); document.activeElement.blur();")

    # ---- the tests -------------------------------------------------------

    def test_phone(self):
        self.drive(self.demo, PHONE, download=True)
        self.save_screenshot("page-phone.png")

    def test_desktop(self):
        self.drive(self.demo, DESKTOP)
        # Two columns: the channel tree beside the rest.
        left, right = self.browser.js(
            "return [document.getElementById('channels').getBoundingClientRect().right,"
            "document.getElementById('current').getBoundingClientRect().left]")
        self.assertLessEqual(left, right)
        self.save_screenshot("page-desktop.png")
        # Dark, following the system's setting, and still without violations.
        self.open_page(self.demo, PAGE_PATH, DESKTOP, dark=True)
        self.assertEqual(self.browser.js(
            "return getComputedStyle(document.body).backgroundColor"), "rgb(17, 21, 28)")
        self.assert_accessible("dark")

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
        os.rename(db, db + ".away")
        try:
            self.browser.click("//button[@id='current-refresh']")
            said = h.wait_for(lambda: self.browser.js(
                "const e = document.querySelector('#current-body .error');"
                "return e && e.textContent"), what="the error")
        finally:
            os.rename(db + ".away", db)
        self.assertEqual(said, "Could not open %s: unable to open database file" % db)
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
        os.unlink(self.demo.path("receiver-web.key"))
        said = self.browser.js_async(
            "const done = arguments[0];"
            "command('SQL:SELECT 7 AS seven').then(r => done(JSON.stringify(r)),"
            "e => done(e.message));")
        self.assertIn('"seven":', said)
        def tries():
            with open(self.demo.path("log/access.log")) as f:
                found = [l for l in f if "SELECT%207%20AS%20seven" in l]
            return len(found) >= 2 and found
        tries = h.wait_for(tries, 10, "both tries in the access log")
        self.assertEqual([re.search(r'" (\d{3}) ', l).group(1) for l in tries], ["403", "200"])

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
