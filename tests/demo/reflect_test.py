#!/usr/bin/env python3
"""A script in the caller's own command text never runs in the receiver's origin.

An unknown command comes back in the error text of the XML answer, and
Chromium runs an XHTML <script> found inside an XML document. Were the
text reflected as markup, a link or a hidden frame of any site could run
its script as the receiver's own page (and so send SQL and POWER). Headless
Chromium reaches the demo as http://receiver.lan:PORT/ and the attacking
site as http://attacker.test:PORT2/ (both names mapped to 127.0.0.1). The
reflecting address is opened as a top-level page and framed by the
attacking site; its script would ask the receiver for a marker address and
create a table: neither may happen. A control document of the same shape,
served by the attacking site itself, shows that the browser does run such
a script. Both as the demo serves it and behind a server that passes few
headers (demo/run.sh --few-headers). The answers through lighttpd carry
the security headers.

usage: reflect_test.py REQUEST_BINARY
"""
import os
import re
import sys
import time
import unittest
import urllib.parse

import demo_harness as h
import other_site
import webdriver as wd

# The receiver by a name of the home network, which it answers to.
RECEIVER, ATTACKER = "receiver.lan", "attacker.test"
FLAGS = ["--no-proxy-server", wd.resolver_rules(RECEIVER, ATTACKER)]
REQUEST = None

SECURITY_HEADERS = {
    "X-Content-Type-Options": "nosniff",
    "Content-Security-Policy": "default-src 'none'; sandbox; frame-ancestors 'none'",
}


def payload(marker, target):
    """A command text whose error answer would hold a script that asks
    `target` + marker and, as the receiver's own page, creates a table."""
    script = ("fetch('%s%s');fetch('/cgi-bin/request?SQL:CREATE TABLE %s(y)',"
              "{headers:{'X-Requested-With':'XMLHttpRequest'}})" % (target, marker, marker))
    return 'X<x:script xmlns:x="http://www.w3.org/1999/xhtml">%s</x:script>' % script


def reflecting_url(receiver, marker):
    text = payload(marker, "/cgi-bin/request?TIMEINFO:")
    return "%s/cgi-bin/request?%s" % (receiver, urllib.parse.quote(text, safe=":/"))


class AttackerSite(other_site.Site):
    """The attacking site: a page framing the reflecting address, and the
    control document. Remembers every path asked for."""

    def __init__(self):
        self.page = b""
        super().__init__(self.answer)

    def answer(self, request):
        if request.path == "/":
            return self.page, "text/html; charset=utf-8"
        if request.path == "/control.xml":
            # The answer's shape before the fix: the text as markup.
            body = ('<?xml version="1.0" encoding="UTF-8"?>\r\n<tree>ERROR: '
                    "Unsupported command '%s'\n\n" % payload("control_ran", "/"))
            return body.encode(), "text/xml"
        return b"", "text/plain"


class ReflectedScriptNeverRuns(unittest.TestCase):
    def run_round(self, few_headers):
        demo = h.Demo(REQUEST, few_headers=few_headers)
        attacker = browser = None
        try:
            receiver = "http://%s:%d" % (RECEIVER, demo.port)
            attacker = AttackerSite()
            origin = "http://%s:%d" % (ATTACKER, attacker.port)
            attacker.page = ('<!DOCTYPE html><html><body><iframe src="%s"></iframe></body></html>'
                             % reflecting_url(receiver, "reflect_frame")).encode()
            browser = wd.Browser(demo.dir, FLAGS, log_name="chromedriver-reflect.log")

            # The control: such a document does run its script in this browser.
            browser.open(origin + "/control.xml")
            h.wait_for(lambda: "/control_ran" in attacker.paths, 30, "the control's script")

            browser.open(reflecting_url(receiver, "reflect_top"))
            browser.open(origin + "/")
            log = demo.path("log/access.log")

            def arrived():
                with open(log) as f:
                    text = f.read()
                return "reflect_top" in text and "reflect_frame" in text
            h.wait_for(arrived, 30, "the reflecting requests")
            # A script that ran would ask at once; give it time to.
            time.sleep(2)
            with open(log) as f:
                # The address each request asked for (not its Referer).
                targets = [urllib.parse.unquote(m.group(1)) for m in
                           re.finditer(r'^\S+ \S+ \S+ \[[^\]]*\] "GET (\S+) ', f.read(), re.M)]
            for marker in ("reflect_top", "reflect_frame"):
                with self.subTest(marker=marker):
                    asked = [t for t in targets if "TIMEINFO:" + marker in t]
                    self.assertEqual(len(asked), 1, asked)  # the reflecting request alone
                    self.assertIn("x:script", asked[0])
            tables = {r[0] for r in demo.db().execute(
                "SELECT name FROM sqlite_master WHERE type = 'table'")}
            self.assertEqual({t for t in tables if t.startswith("reflect_")}, set())

            # Through lighttpd, the answer keeps its headers and escapes the text.
            status, headers, body = demo.get(reflecting_url("", "reflect_get"))
            for name, value in SECURITY_HEADERS.items():
                self.assertEqual(headers.get_all(name), [value], name)
            self.assertNotIn(b"<x:script", body)
            self.assertIn(b"&lt;x:script", body)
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
