#!/usr/bin/env python3
"""Pages of another site against the demo receiver, in a real browser.

Headless Chromium reaches the demo as http://receiver.test:PORT/ and an
attacking page as http://attacker.test:PORT2/, both names mapped to
127.0.0.1, so that the browser sends no Fetch Metadata, as at home over
plain HTTP. The browser first holds the receiver's cookie (its own page
ran), then the attacking page sends SQL and POWER with <img>, a form POST,
a no-cors fetch, and with its Referer suppressed: every one reaches the
server and is refused, nothing runs. Requests of the receiver's own page
(a fetch with X-Requested-With, a plain fetch with its Referer, one with
the cookie only) run. All of it twice: as the demo serves it, and behind a
lighttpd that removes Origin, X-Requested-With and Fetch Metadata (demo/run.sh
--few-headers).

usage: attack_test.py REQUEST_BINARY
"""
import http.server
import os
import re
import sys
import threading
import unittest
import urllib.request

import demo_harness as h
import webdriver as wd

RECEIVER, ATTACKER = "receiver.test", "attacker.test"
FLAGS = ["--no-proxy-server", wd.resolver_rules(RECEIVER, ATTACKER)]
REQUEST = None

# The attacks: (marker, command text). Each marker appears once in the
# receiver's access log, so that the test sees the request arrive and be
# refused; the tables they would create and the power actions they would
# run must not appear.
ATTACKS = {
    "img_power": "TIMEINFO:img_power;POWER:REBOOT",
    "img_sql": "SQL:CREATE TABLE img_sql(y)",
    "form_post": "SQL:CREATE TABLE form_post(y);POWER:POWEROFF",
    "nocors": "SQL:CREATE TABLE nocors(y);POWER:STANDBY",
    "nocors_noref": "SQL:CREATE TABLE nocors_noref(y);POWER:SWITCHON",
    "img_noref": "SQL:CREATE TABLE img_noref(y);POWER:REBOOT",
    "frame_noref": "SQL:CREATE TABLE frame_noref(y);POWER:POWEROFF",
}


def quoted(text):
    return urllib.request.quote(text, safe=":;")


def attack_page(receiver):
    url = lambda marker: "%s/cgi-bin/request?%s" % (receiver, quoted(ATTACKS[marker]))
    return """<!DOCTYPE html><html><body>
<img src="{img_power}"><img src="{img_sql}">
<img referrerpolicy="no-referrer" src="{img_noref}">
<iframe referrerpolicy="no-referrer" src="{frame_noref}"></iframe>
<iframe name="sink"></iframe>
<form id="f" method="post" target="sink" action="{form_post}"><input name="x" value="1"></form>
<script>
document.getElementById("f").submit();
fetch("{nocors}", {{mode: "no-cors", credentials: "include"}}).catch(() => 0);
fetch("{nocors_noref}", {{mode: "no-cors", credentials: "include", referrerPolicy: "no-referrer"}})
  .catch(() => 0);
</script></body></html>""".format(**{m: url(m) for m in ATTACKS})


# The receiver's own page (written into the demo's web root): same-origin
# requests in turn, their statuses in window.results. Its script is a file
# of its own: the page's Content-Security-Policy allows no inline script.
OWN_PAGE = """<!DOCTYPE html><html><body><script src="own-origin-test.js"></script></body></html>"""
OWN_SCRIPT = """const R = "/cgi-bin/request?";
const steps = [
  // No answer of request yet, so no cookie; no Referer: refused.
  ["first", "SQL:CREATE TABLE own_first(y)", {referrerPolicy: "no-referrer"}],
  ["script", "SQL:CREATE TABLE own_script(y)", {headers: {"X-Requested-With": "XMLHttpRequest"}}],
  ["referer", "SQL:CREATE TABLE own_referer(y);POWER:STANDBY", {}],
  ["cookie", "SQL:CREATE TABLE own_cookie(y)", {referrerPolicy: "no-referrer"}],
  // X-Requested-With alone: what the server passes decides.
  ["script_only", "SQL:SELECT 1",
   {referrerPolicy: "no-referrer", credentials: "omit",
    headers: {"X-Requested-With": "XMLHttpRequest"}}],
];
window.results = null;
(async () => {
  const out = {};
  for (const [name, text, options] of steps) {
    const resp = await fetch(R + encodeURIComponent(text), Object.assign({cache: "no-store"}, options));
    out[name] = [resp.status, await resp.text()];
  }
  window.results = out;
})();
"""


class AttackerSite:
    """The attacking page, served on a port of its own."""

    def __init__(self, page):
        body = page.encode()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def document_root(demo):
    """The directory lighttpd serves "/" from, as run.sh configured it."""
    return re.search(r'server\.document-root = "([^"]*)"',
                     demo.read("lighttpd.conf")).group(1)


class AttacksChangeNothing(unittest.TestCase):
    def run_round(self, few_headers):
        demo = h.Demo(REQUEST, few_headers=few_headers)
        attacker = browser = None
        try:
            receiver = "http://%s:%d" % (RECEIVER, demo.port)
            with open(os.path.join(document_root(demo), "own-origin-test.html"), "w") as f:
                f.write(OWN_PAGE)
            with open(os.path.join(document_root(demo), "own-origin-test.js"), "w") as f:
                f.write(OWN_SCRIPT)
            attacker = AttackerSite(attack_page(receiver))
            browser = wd.Browser(demo.dir, FLAGS, log_name="chromedriver-attack.log")

            # The receiver's own page: its first SQL is refused (no answer of
            # request has set the cookie yet), then every sign it gives works.
            browser.open(receiver + "/own-origin-test.html")
            results = h.wait_for(lambda: browser.js("return window.results"), 30,
                                 "the own page's requests")
            statuses = {k: v[0] for k, v in results.items()}
            self.assertEqual(statuses, {"first": 403, "script": 200, "referer": 200,
                                        "cookie": 200,
                                        "script_only": 403 if few_headers else 200})
            self.assertIn("reload", results["first"][1])
            self.assertIn("X-Requested-With", results["first"][1])

            # The attacking page, while the browser holds the cookie.
            browser.open("http://%s:%d/" % (ATTACKER, attacker.port))
            log = demo.path("log/access.log")

            def arrived():
                with open(log) as f:
                    lines = f.read().splitlines()
                found = {m: [l for l in lines if quoted(ATTACKS[m]) in l] for m in ATTACKS}
                return all(found.values()) and found
            found = h.wait_for(arrived, 30, "every attack to reach the server")
            for marker, lines in found.items():
                with self.subTest(attack=marker):
                    self.assertEqual(len(lines), 1, lines)
                    self.assertRegex(lines[0], r'" 403 ', lines[0])

            # Only what the own page asked for ran.
            tables = {r[0] for r in demo.db().execute(
                "SELECT name FROM sqlite_master WHERE type = 'table'")}
            self.assertEqual({t for t in tables if t.startswith("own_")},
                             {"own_script", "own_referer", "own_cookie"})
            self.assertEqual(tables & set(ATTACKS), set())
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
    del sys.argv[1:]
    h.require_programs("lighttpd", wd.CHROMIUM, wd.CHROMEDRIVER)
    sys.exit(0 if unittest.main(exit=False, verbosity=2).result.wasSuccessful() else 1)
