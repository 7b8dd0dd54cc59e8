#!/usr/bin/env python3
"""request behind a web server that passes few headers: Python's standard
CGI server gives a CGI program Referer, Accept, User-Agent and Cookie (set
empty when the request had none), and no Host, Origin, X-Requested-With or
Fetch Metadata. There the receiver's page key in a POST body decides: SQL
and POWER run with it and are refused without it, whatever else is sent
(a `receiver_page` cookie, which any page of the same site may send,
included), and with it in the URL; no cookie is handed out.

usage: cgi_server_test.py REQUEST_BINARY
"""
import functools
import os
import re
import shutil
import sqlite3
import sys
import tempfile
import threading
import unittest
import urllib.error
import urllib.request
import warnings

import demo_harness as h

REQUEST = None


class BehindPythonsCgiServer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        import http.server
        cls.dir = tempfile.mkdtemp(prefix="cgi-server-test-")
        os.mkdir(os.path.join(cls.dir, "cgi-bin"))
        os.symlink(REQUEST, os.path.join(cls.dir, "cgi-bin", "request"))
        cls.db = os.path.join(cls.dir, "chan.db")
        sqlite3.connect(cls.db).execute("CREATE TABLE channelinfo(ch_id INTEGER)")
        # The server gives its CGI programs its own environment; run as
        # root it would switch them to "nobody", who may not enter here.
        os.environ["PATH_DB_DAT"] = cls.db
        http.server.nobody_uid = os.getuid
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            handler = functools.partial(http.server.CGIHTTPRequestHandler, directory=cls.dir)
            cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        cls.server.RequestHandlerClass.log_message = lambda *a: None
        cls.base = "http://127.0.0.1:%d" % cls.server.server_address[1]
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def get(self, text, headers, post=False):
        """The program's header block (the server passes it on as it is) and
        body; with `post`, the text goes as the request's body."""
        if post:
            req = urllib.request.Request(self.base + "/cgi-bin/request", headers=headers,
                                         data=text.encode())
        else:
            req = urllib.request.Request(self.base + "/cgi-bin/request?" + text, headers=headers)
        try:
            with urllib.request.urlopen(req, timeout=15) as resp:
                return resp.headers, resp.read().decode()
        except urllib.error.HTTPError as e:
            return e.headers, e.read().decode()

    def tables(self):
        return {r[0] for r in sqlite3.connect(self.db).execute(
            "SELECT name FROM sqlite_master WHERE type = 'table'")}

    def test_the_page_key_decides(self):
        own = self.base + "/"
        _, body = self.get("PAGEKEY:", {"Referer": own})
        key = re.search(r"<key>([0-9a-f]{32})</key>", body).group(1)
        wrong = ("0" if key[0] != "0" else "1") + key[1:]
        cases = [
            # (table the statement creates, key, headers, in a POST body, runs)
            ("plain", None, {}, False, False),
            ("referer", None, {"Referer": own}, False, False),  # no Host to compare it with
            ("script", None, {"X-Requested-With": "x", "Origin": own.rstrip("/")}, False, False),
            ("cookie", None, {"Cookie": "receiver_page=1", "Referer": own}, False, False),
            ("key", key, {}, True, True),
            ("key_empty_referer", key, {"Referer": "", "Cookie": ""}, True, True),
            ("key_wrong", wrong, {"Referer": own}, True, False),
            # The key in the URL, as a leaked link would carry it.
            ("key_in_url", key, {}, False, False),
        ]
        for table, k, headers, post, runs in cases:
            with self.subTest(table=table):
                # A query without '=' reaches the program as its argument,
                # '+' made a blank and nothing else decoded; a body comes
                # decoded by the program.
                text = ("KEY:%s;" % k if k else "") + "SQL:CREATE%20TABLE%20" + table + "(y)"
                answer, body = self.get(text if post else text.replace("%20", "+"), headers, post)
                self.assertIsNone(answer.get("Set-Cookie"))
                self.assertEqual(table in self.tables(), runs, body)
                self.assertEqual(answer.get("Status"), None if runs else "403 Forbidden")
                if k == wrong:
                    self.assertIn("page key is out of date", body)
        # The "script" row sent its headers; the server dropped them. So it
        # drops a foreign Origin: the page key, which a page of another site
        # or host cannot read, is the sign. A read runs for anyone.
        answer, body = self.get("TIMEINFO:", {})
        self.assertIn("<epochtime>", body)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    REQUEST = os.path.abspath(sys.argv[1])
    del sys.argv[1:]
    import http.server
    if not hasattr(http.server, "CGIHTTPRequestHandler") or not hasattr(os, "fork"):
        print("this Python has no CGI server (Debian 12's python3 has one)")
        sys.exit(1)
    sys.exit(0 if unittest.main(exit=False, verbosity=2).result.wasSuccessful() else 1)
