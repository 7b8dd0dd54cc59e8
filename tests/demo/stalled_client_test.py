#!/usr/bin/env python3
"""A client that stops reading, through the demo's real web server: lighttpd
passes the answer on as it comes (stream-response-body 2), so `request`
meets the stalled client's back pressure itself. It must end at its
deadline all the same, and the lock of its transaction with it, so that the
main application writes again.

usage: stalled_client_test.py SHORT_LIMITS_REQUEST_BINARY

The binary is the test variant of request (request_short_limits), started
through a small script that gives it a request deadline of a few seconds:
lighttpd passes the CGI only the variables of its configuration.
"""
import os
import socket
import sqlite3
import sys
import tempfile
import time
import unittest
import urllib.parse

import demo_harness as h

SHORT_LIMITS = None
# The request's deadline, in ms; ten times longer under a checker or an
# emulator, as in the other tests of the deadlines.
DEADLINE_MS = 3000 * (10 if os.environ.get("TEST_EXEC_WRAPPER") else 1)
# How long past its deadline the test waits for the request to end: generous,
# far below lighttpd's own idle timeout (360 s), which would end it too.
PATIENCE_S = DEADLINE_MS / 1000 + 30


class StalledClient(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scripts = tempfile.mkdtemp(prefix="stalled-client-")
        cls.wrapper = os.path.join(cls.scripts, "request")
        with open(cls.wrapper, "w") as f:
            f.write("#!/bin/sh\nTEST_REQUEST_MS=%d exec %s \"$@\"\n" % (DEADLINE_MS, SHORT_LIMITS))
        os.chmod(cls.wrapper, 0o755)
        cls.demo = h.Demo(cls.wrapper)

    @classmethod
    def tearDownClass(cls):
        cls.demo.stop()
        h.shutil.rmtree(cls.scripts, ignore_errors=True)

    def ask_and_stall(self, reads_now_and_then):
        """Sends a request whose answer has no end, inside a transaction that
        holds the channel database's write lock, then reads nothing (or 4 KiB
        every 2 s) with a small receive buffer. Returns when the request has
        ended; fails when it outlives PATIENCE_S."""
        text = urllib.parse.quote(
            "SQL:BEGIN IMMEDIATE;SQL:WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 "
            "FROM c) SELECT x, hex(randomblob(200)) AS b FROM c", safe=":;=")
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.connect(("127.0.0.1", self.demo.port))
        s.sendall(("GET /cgi-bin/request?%s HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                   "X-Requested-With: stalled-client-test\r\n\r\n" % text).encode())
        try:
            started = h.wait_for(self.demo.cgi_processes, what="the request to start")
            # The lock is the request's while it runs.
            h.wait_for(self.locked_out, what="the request to take the lock")
            end = time.monotonic() + PATIENCE_S
            while any(h.pid_alive(p) for p in started):
                self.assertLess(time.monotonic(), end, "the request outlived its deadline")
                if reads_now_and_then:
                    s.settimeout(0.1)
                    try:
                        s.recv(4096)
                    except socket.timeout:
                        pass
                    time.sleep(2)
                else:
                    time.sleep(0.2)
        finally:
            s.close()

    def locked_out(self):
        try:
            self.write_as_main_application()
            return False
        except sqlite3.OperationalError:
            return True

    def write_as_main_application(self):
        db = sqlite3.connect(self.demo.path("chan.db"), timeout=0)
        try:
            db.execute("UPDATE channelinfo SET name = name WHERE ch_id = "
                       "(SELECT min(ch_id) FROM channelinfo)")
            db.commit()
        finally:
            db.close()

    def test_a_stalled_client_does_not_hold_the_lock_past_the_deadline(self):
        for reads in (False, True):
            with self.subTest(reads_now_and_then=reads):
                self.ask_and_stall(reads)
                # The main application writes again at once.
                self.write_as_main_application()


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    SHORT_LIMITS = os.path.abspath(sys.argv[1])
    del sys.argv[1:]
    h.require_programs("lighttpd", "sqlite3")
    sys.exit(0 if unittest.main(exit=False, verbosity=2).result.wasSuccessful() else 1)
