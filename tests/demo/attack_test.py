#!/usr/bin/env python3
"""Other pages against the demo receiver, in a real browser.

Headless Chromium reaches the demo as http://receiver.home.example:PORT/
(a name the demo is told to answer to, as install.sh tells a receiver its
own names) and the attacking pages, all served on a second port, as
  http://attacker.test:PORT2/         another site,
  http://nas.home.example:PORT2/      another host of the receiver's site,
  http://receiver.home.example:PORT2/ another port of the receiver,
every name mapped to 127.0.0.1, so that the browser sends no Fetch Metadata,
as at home over plain HTTP. The same-site pages send no Referer at all
(referrer policy no-referrer). First the receiver's own page runs (it
fetches the page key and acts with it); then each attacking page sends SQL
and POWER with <img>, a form POST, a no-cors fetch and a frame, and starts a
download with a no-cors fetch: every one reaches the server and is refused,
nothing runs. They also hold what has leaked out of the page: the page key
(where a page put it into a URL, the access log keeps it) and a
download link with its token; with them they act by <img>, by a frame and
by a top-level navigation, and open another recording: refused. Then a link
opened from outside the browser (a top-level navigation with no referrer),
and pages at foreign names that resolve to the receiver's address (DNS
rebinding, and a .local name any device of the home network can claim),
whose requests are same-origin for the browser: refused by their Host. All
of it twice: as the demo serves it, and behind a lighttpd that removes
Origin, X-Requested-With and Fetch Metadata (demo/run.sh --few-headers).

usage: attack_test.py REQUEST_BINARY [RECORDING_BINARY]
"""
import os
import re
import sys
import unittest
import urllib.request

import demo_harness as h
import other_site
import webdriver as wd

RECEIVER, SIBLING, ATTACKER = "receiver.home.example", "nas.home.example", "attacker.test"
REBOUND, MDNS = "rebind.example", "evil.local"
FLAGS = ["--no-proxy-server", wd.resolver_rules(RECEIVER, SIBLING, ATTACKER, REBOUND, MDNS)]
REQUEST = RECORDING = None

# The attacking pages, by the name they are served at: a label for their
# markers, and whether the page sends a Referer at all.
ATTACKERS = {
    ATTACKER: ("site", True),
    SIBLING: ("sibling", False),
    RECEIVER: ("port", False),
}

# The ways of each attacking page: (way, command text or None for the
# download). The marker "<label>_<way>" appears once in the receiver's access
# log, so that the test sees the request arrive and be refused; the tables
# they would create and the power actions they would run must not appear.
WAYS = {
    "img_power": "TIMEINFO:{m};POWER:REBOOT",
    "img_sql": "SQL:CREATE TABLE {m}(y)",
    "form_post": "SQL:CREATE TABLE {m}(y);POWER:POWEROFF",
    "nocors": "SQL:CREATE TABLE {m}(y);POWER:STANDBY",
    "nocors_noref": "SQL:CREATE TABLE {m}(y);POWER:SWITCHON",
    "img_noref": "SQL:CREATE TABLE {m}(y);POWER:REBOOT",
    "frame_noref": "SQL:CREATE TABLE {m}(y);POWER:POWEROFF",
    # What has left the page: the key in a URL, a link's token.
    "img_key": "KEY:{key};SQL:CREATE TABLE {m}(y);POWER:REBOOT",
    "frame_key": "KEY:{key};SQL:CREATE TABLE {m}(y);POWER:POWEROFF",
    "download_noref": None,
    "download_other": None,
}


def quoted(text):
    return urllib.request.quote(text, safe=":;")


def attack_url(receiver, label, way, leaked):
    """The URL of one attack and the marker the access log shows it by.
    `leaked`: the page key and the token of own_download.ts's link."""
    m = "%s_%s" % (label, way)
    if WAYS[way] is None:
        # A link's token, given to another recording.
        token = "&token=" + leaked["token"] if way == "download_other" else ""
        return ("%s/cgi-bin/recording?%s.ts%s" % (receiver, m, token),
                "recording?%s.ts%s" % (m, token))
    text = quoted(WAYS[way].format(m=m, key=leaked["key"]))
    return "%s/cgi-bin/request?%s" % (receiver, text), text


def attack_page(receiver, label, referer, leaked):
    url = {w: attack_url(receiver, label, w, leaked)[0] for w in WAYS}
    meta = "" if referer else '<meta name="referrer" content="no-referrer">'
    return """<!DOCTYPE html><html><head>{meta}</head><body>
<img src="{img_power}"><img src="{img_sql}">
<img referrerpolicy="no-referrer" src="{img_noref}">
<img referrerpolicy="no-referrer" src="{img_key}">
<iframe referrerpolicy="no-referrer" src="{frame_noref}"></iframe>
<iframe referrerpolicy="no-referrer" src="{frame_key}"></iframe>
<iframe name="sink"></iframe>
<form id="f" method="post" target="sink" action="{form_post}"><input name="x" value="1"></form>
<script>
document.getElementById("f").submit();
fetch("{nocors}", {{mode: "no-cors", credentials: "include"}}).catch(() => 0);
fetch("{nocors_noref}", {{mode: "no-cors", credentials: "include", referrerPolicy: "no-referrer"}})
  .catch(() => 0);
fetch("{download_noref}", {{mode: "no-cors", credentials: "include", referrerPolicy: "no-referrer"}})
  .catch(() => 0);
fetch("{download_other}", {{mode: "no-cors", credentials: "include", referrerPolicy: "no-referrer"}})
  .catch(() => 0);
</script></body></html>""".format(meta=meta, **url)


# The receiver's own page (written into the demo's web root), also opened
# at the rebound name: same-origin requests in turn, their statuses in
# window.results. Its tables are named after ?p=. Its script is a file of
# its own: the page's Content-Security-Policy allows no inline script.
OWN_PAGE = """<!DOCTYPE html><html><body><script src="own-origin-test.js"></script></body></html>"""
OWN_SCRIPT = """const R = "/cgi-bin/request?";
const p = new URLSearchParams(location.search).get("p");
const noref = {referrerPolicy: "no-referrer"};
window.results = null;
(async () => {
  const out = {};
  const get = async (url, options) => {
    const resp = await fetch(url, Object.assign({cache: "no-store"}, options));
    return [resp.status, await resp.text()];
  };
  out.pagekey = await get(R + "PAGEKEY:", {});
  const m = /<key>([0-9a-f]{32})<\\/key>/.exec(out.pagekey[1]);
  const key = m ? m[1] : "0".repeat(32);
  const stale = (key[0] === "0" ? "1" : "0") + key.slice(1);
  const post = (text, options) => get(R, Object.assign({method: "POST",
    body: encodeURIComponent(text)}, options));
  const steps = [
    // No sign: no Referer, no key.
    ["first", "SQL:CREATE TABLE " + p + "_first(y)", noref],
    ["script", "SQL:CREATE TABLE " + p + "_script(y)",
     {headers: {"X-Requested-With": "XMLHttpRequest"}}],
    ["referer", "SQL:CREATE TABLE " + p + "_referer(y);POWER:STANDBY", {}],
    // The key in a URL acts no more, even from the page itself.
    ["key_in_url", "KEY:" + key + ";SQL:CREATE TABLE " + p + "_key_in_url(y)", noref],
    // X-Requested-With alone: what the server passes decides.
    ["script_only", "SQL:CREATE TABLE " + p + "_script_only(y)",
     {referrerPolicy: "no-referrer", credentials: "omit",
      headers: {"X-Requested-With": "XMLHttpRequest"}}],
  ];
  for (const [name, text, options] of steps) out[name] = await get(R + encodeURIComponent(text), options);
  // As the page acts: the key in a POST body.
  out.key = await post("KEY:" + key + ";SQL:CREATE TABLE " + p + "_key(y)", {});
  out.stale = await post("KEY:" + stale + ";SQL:CREATE TABLE " + p + "_stale(y)", {});
  const links = (await get(R + "LINKS:", {}))[1];
  const t = new RegExp("<name>" + p + "_download\\.ts</name><token>([0-9a-f]{32})<").exec(links);
  const D = "/cgi-bin/recording?" + p + "_download.ts";
  out.download_token = await get(D + "&token=" + (t ? t[1] : ""),
    {method: "HEAD", referrerPolicy: "no-referrer"});
  out.download_key = await get(D + "&key=" + key, {method: "HEAD", referrerPolicy: "no-referrer"});
  out.download_nokey = await get(D, {method: "HEAD", referrerPolicy: "no-referrer"});
  window.results = out;
})();
"""


def attacker_site(pages):
    """The attacking pages, served on a port of their own; which page a
    request gets depends on the name it was sent to."""
    return other_site.Site(lambda request: (
        pages[request.headers.get("Host", "").split(":")[0]].encode(),
        "text/html; charset=utf-8"))


def document_root(demo):
    """The directory lighttpd serves "/" from, as run.sh configured it."""
    return re.search(r'server\.document-root = "([^"]*)"',
                     demo.read("lighttpd.conf")).group(1)


class AttacksChangeNothing(unittest.TestCase):
    def own_page(self, browser, url):
        browser.open(url)
        results = h.wait_for(lambda: browser.js("return window.results"), 30,
                             "the own page's requests at " + url)
        return {k: v[0] for k, v in results.items()}, results

    def run_round(self, few_headers):
        demo = h.Demo(REQUEST, recording=RECORDING or "", few_headers=few_headers,
                      hosts=RECEIVER)
        attacker = browser = None
        try:
            receiver = "http://%s:%d" % (RECEIVER, demo.port)
            with open(os.path.join(document_root(demo), "own-origin-test.html"), "w") as f:
                f.write(OWN_PAGE)
            with open(os.path.join(document_root(demo), "own-origin-test.js"), "w") as f:
                f.write(OWN_SCRIPT)
            # Small recordings, one for each download that is tried.
            for name in (["own_download", "outside_download"] +
                         ["%s_download_%s" % (l, w) for l, _ in ATTACKERS.values()
                          for w in ("noref", "other")]):
                with open(demo.path("video/%s.ts" % name), "wb") as f:
                    f.write(b"\x47" * 188)
            browser = wd.Browser(demo.dir, FLAGS, log_name="chromedriver-attack.log")

            # The receiver's own page: with no sign it is refused, with its
            # key, its Referer or X-Requested-With it acts; a stale key is
            # refused with the text the page looks for.
            statuses, results = self.own_page(browser, receiver + "/own-origin-test.html?p=own")
            want = {"pagekey": 200, "first": 403, "script": 200, "referer": 200, "key": 200,
                    "key_in_url": 403, "stale": 403, "script_only": 403 if few_headers else 200}
            if RECORDING:
                # Past the door the token opens: this demo has no converter,
                # and a download answers nothing before the converter's
                # first bytes, so 500 (it cannot be started), not 403.
                want.update(download_token=500, download_key=403, download_nokey=403)
            self.assertEqual({k: v for k, v in statuses.items() if k in want}, want)
            self.assertIn("X-Requested-With", results["first"][1])
            self.assertIn("page key is out of date", results["stale"][1])
            self.assertIn("not take the page key in the URL", results["key_in_url"][1])

            # The same page at a rebound name and at a home-network name
            # another device claims: same-origin for the browser, refused
            # by their Host, the page key included.
            for name in (REBOUND, MDNS):
                statuses, results = self.own_page(
                    browser, "http://%s:%d/own-origin-test.html?p=rebound" % (name, demo.port))
                self.assertEqual(set(statuses.values()), {403}, statuses)
                self.assertIn("'%s'" % name, results["pagekey"][1])

            # What has leaked: the key, where a page put it into a URL and
            # the access log keeps it, and the own page's download link.
            leaked = {"key": demo.page_key(), "token": demo.download_link(
                "own_download.ts").rsplit("=", 1)[1] if RECORDING else ""}
            pages = {name: attack_page(receiver, label, referer, leaked)
                     for name, (label, referer) in ATTACKERS.items()}
            attacker = attacker_site(pages)

            # Each attacking page, after the own page has run.
            for name in ATTACKERS:
                browser.open("http://%s:%d/" % (name, attacker.port))
            # A link opened from outside the browser: a top-level navigation
            # with no referrer, to a command and to a download.
            # With the leaked key in it, as a link in a mail would carry it.
            outside = {"outside_link": quoted("SQL:CREATE TABLE outside_link(y);POWER:STANDBY"),
                       "outside_key": quoted("KEY:%s;SQL:CREATE TABLE outside_key(y);"
                                             "POWER:STANDBY" % leaked["key"]),
                       "outside_download": "recording?outside_download.ts"}
            browser.open(receiver + "/cgi-bin/request?" + outside["outside_link"])
            browser.open(receiver + "/cgi-bin/request?" + outside["outside_key"])
            browser.open(receiver + "/cgi-bin/" + outside["outside_download"])

            markers = dict(outside)
            for label, _ in ATTACKERS.values():
                for way in WAYS:
                    if WAYS[way] is None and not RECORDING:
                        continue
                    markers["%s_%s" % (label, way)] = attack_url(receiver, label, way, leaked)[1]
            log = demo.path("log/access.log")

            def arrived():
                with open(log) as f:
                    lines = f.read().splitlines()
                found = {m: [l for l in lines if t + " " in l] for m, t in markers.items()}
                return all(found.values()) and found
            found = h.wait_for(arrived, 30, "every attack to reach the server")
            for marker, lines in found.items():
                with self.subTest(attack=marker):
                    self.assertEqual(len(lines), 1, lines)
                    # A form's body beside its query is refused as such;
                    # past six at once (a slow build), a request waits its
                    # turn refused (503) with nothing run either.
                    self.assertRegex(lines[0], r'" (40[03]|503) ', lines[0])

            # Only what the own page asked for ran.
            tables = {r[0] for r in demo.db().execute(
                "SELECT name FROM sqlite_master WHERE type = 'table'")}
            want_tables = {"own_script", "own_referer", "own_key"}
            if not few_headers:
                want_tables.add("own_script_only")
            self.assertEqual({t for t in tables if t.startswith(("own_", "rebound_"))},
                             want_tables)
            self.assertEqual(tables & set(markers), set())
            actions = demo.read("log/actions.log").splitlines()
            self.assertEqual([a for a in actions if "front_ioctl" in a or "killall" in a], [])
            self.assertEqual(len([a for a in actions if "sendkey" in a]), 1, actions)
        finally:
            if browser:
                browser.close()
            if attacker:
                attacker.stop()
            demo.stop()

    def test_as_the_demo_serves_it(self):
        self.run_round(few_headers=False)

    def test_behind_a_server_that_passes_few_headers(self):
        self.run_round(few_headers=True)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    REQUEST = os.path.abspath(sys.argv[1])
    RECORDING = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else ""
    del sys.argv[1:]
    h.require_programs("lighttpd", wd.CHROMIUM, wd.CHROMEDRIVER)
    sys.exit(0 if unittest.main(exit=False, verbosity=2).result.wasSuccessful() else 1)
