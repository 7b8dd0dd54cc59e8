#!/usr/bin/env python3
"""The demo receiver through its real web server: every link the front end
fetches, every command, the power stand-ins, and the digest-protected
configuration of README.

usage: http_test.py REQUEST_BINARY [VUX2MPEG_BINARY [RECORDING_BINARY]]
       DEMO_URL=... DEMO_DATA=... [DEMO_PASSWORD=...] [DEMO_VUX2MPEG=...] http_test.py
                  the tests that need only the receiver's URL, against
                  that receiver (demo_harness.RemoteDemo); with
                  DEMO_VUX2MPEG (a converter run here) its download of
                  the container recording as well
"""
import os
import re
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request
from collections import deque

import demo_harness as h

REQUEST = None
VUX2MPEG = ""
RECORDING = ""
CONVERTED = "Converted_recording.mpg"
# The demo's recording kept as a container, for the download.
CONTAINER = "Test_card_and_tone.vux"


def write_long_container(path, blocks):
    """A container of `blocks` 59,392-byte blocks, each with one 64-byte
    video PES packet, so that the converter writes a 2048-byte pack per
    block; sparse apart from the headers and packets."""
    size = 0xE800
    pes = b"\x00\x00\x01\xe0" + struct.pack(">H", 58) + b"\x80\x00\x00" + bytes(55)
    head = bytearray(280)
    struct.pack_into(">I", head, 8, len(pes))
    struct.pack_into(">H", head, 28, 1)
    head = bytes(head) + bytes(512 - 280) + pes
    with open(path, "wb") as f:
        for k in range(blocks):
            f.seek(k * size)
            f.write(head)
        f.truncate(blocks * size)


def make_long_recording(path, seconds=600):
    """A recording of `seconds` of small test picture and tone at a steady
    1.1 Mbit/s (about 80 MB converted), finished an hour ago."""
    mkvux = os.path.join(h.SOURCE_DIR, "scripts", "mkvux.py")
    with tempfile.TemporaryDirectory() as work:
        src = os.path.join(work, "src.mpg")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc=size=160x120:rate=25", "-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=48000", "-t", str(seconds),
                        "-c:v", "mpeg2video", "-b:v", "1M", "-minrate", "1M", "-maxrate", "1M",
                        "-bufsize", "1M", "-bf", "0", "-g", "25", "-c:a", "mp2", "-b:a", "64k",
                        "-f", "vob", src], check=True)
        video, audio = os.path.join(work, "v.pes"), os.path.join(work, "a.pes")
        subprocess.run([sys.executable, mkvux, "demux", src, video, audio], check=True)
        subprocess.run([sys.executable, mkvux, "wrap", video, audio, path, "--steady"], check=True)
    age(path)


def age(path, seconds=3600):
    then = time.time() - seconds
    os.utime(path, (then, then))


def curl(*args):
    """curl's output (bytes) for its arguments; fails the test on an error."""
    return subprocess.run(["curl", "-s", "-S"] + list(args), stdout=subprocess.PIPE,
                          check=True).stdout


class CountingProxy:
    """A loopback TCP proxy to the server's `port` that counts the bytes
    the server sends to its clients (`received`), on its own `port`."""

    def __init__(self, port):
        self.target, self.received = port, 0
        self.lock = threading.Lock()
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.listener.settimeout(0.2)
        self.running = True
        self.thread = threading.Thread(target=self.accept, daemon=True)
        self.thread.start()

    def pipe(self, src, dst, count):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                if count:
                    with self.lock:
                        self.received += len(data)
                dst.sendall(data)
        except OSError:
            pass
        finally:
            for s in (src, dst):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def accept(self):
        while self.running:
            try:
                client, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            server = socket.create_connection(("127.0.0.1", self.target))
            for a, b, count in ((client, server, False), (server, client, True)):
                threading.Thread(target=self.pipe, args=(a, b, count), daemon=True).start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.running = False
        self.thread.join()
        self.listener.close()


class DemoOverHttp(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.demo = h.demo_or_remote(REQUEST, vux2mpeg=VUX2MPEG, recording=RECORDING)

    @classmethod
    def tearDownClass(cls):
        cls.demo.stop()

    def need_local(self):
        if self.demo.remote:
            self.skipTest("looks into the receiver's processes or files")

    def need_downloads(self):
        if not (RECORDING and VUX2MPEG):
            self.skipTest("run without the recording or the vux2mpeg program")

    def test_download_is_the_converters_output(self):
        self.need_downloads()
        demo = self.demo
        path = demo.path("video/" + CONTAINER)
        want = subprocess.run([VUX2MPEG, path, "-"], stdout=subprocess.PIPE, check=True).stdout
        self.assertGreater(len(want), 0)
        # The page's link, which carries the recording's token. Two at once,
        # both whole.
        link = demo.download_link(CONTAINER)
        results = [None, None]

        def fetch(i):
            results[i] = demo.get(link)
        threads = [threading.Thread(target=fetch, args=(i,)) for i in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for status, headers, body in results:
            self.assertEqual(status, 200, body[:200])
            self.assertEqual(headers.get("Content-Type"), "video/mpeg")
            self.assertEqual(headers.get("Content-Disposition"),
                             'attachment; filename="Test_card_and_tone.mpg"')
            self.assertTrue(body == want, "%d bytes, want %d" % (len(body), len(want)))
        with tempfile.NamedTemporaryFile(suffix=".mpg") as out:
            out.write(results[0][2])
            out.flush()
            probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                                    "format=format_name:stream=codec_name", "-of", "json",
                                    out.name], stdout=subprocess.PIPE, text=True,
                                   check=True).stdout
        import json
        info = json.loads(probe)
        self.assertEqual(info["format"]["format_name"], "mpeg")
        self.assertEqual(sorted(s["codec_name"] for s in info["streams"]), ["mp2", "mpeg2video"])

    def test_bad_download_names_are_refused(self):
        self.need_local()
        self.need_downloads()
        key = self.demo.page_key()
        token = self.demo.download_link(CONTAINER).rsplit("=", 1)[1]
        wrong = ("0" if token[0] != "0" else "1") + token[1:]
        cases = [
            ("..%2Fchan.db", {}, 400),
            ("%2e%2e%2fchan.db", {}, 400),
            ("%2Fetc%2Fpasswd", {}, 400),
            (".hidden", {}, 400),
            ("Test..vux", {}, 400),
            (CONTAINER + "&video", {}, 400),
            ("missing.vux", h.SCRIPT, 404),
            (CONTAINER + "&audio", h.SCRIPT, 404),
            # No sign of the receiver's page: a media player or curl given
            # a link without the token, the receiver_page cookie (every
            # same-site page sends it), a wrong token or
            # one of another recording, a page of another site beside the
            # right token; the page key itself in a link.
            (CONTAINER, {}, 403),
            (CONTAINER, {"Cookie": "receiver_page=1"}, 403),
            (CONTAINER + "&token=" + wrong, {}, 403),
            ("missing.vux&token=" + token, {}, 403),
            (CONTAINER + "&token=" + token, {"Sec-Fetch-Site": "cross-site"}, 403),
            (CONTAINER + "&key=" + key, {}, 403),
            # A rebinding page's name, whatever else it sends.
            (CONTAINER + "&token=" + token, {"Host": "attacker.test:%d" % self.demo.port}, 403),
        ]
        for query, headers, status in cases:
            with self.subTest(query=query, headers=headers):
                got, answer, body = self.demo.get("/cgi-bin/recording?" + query, headers=headers)
                self.assertEqual(got, status, body[:200])
                self.assertEqual(answer.get_content_type(), "text/plain")
                self.assertEqual(answer.get("X-Content-Type-Options"), "nosniff")
                self.assertEqual(body.count(b"\n"), 1, body)
        h.wait_for(lambda: self.demo.cgi_processes() == [], 10, "the refusals to end")

    def test_busy_receiver_answers_503_at_once(self):
        # Every place of a kind held (as six requests, three downloads at
        # once would hold them): the next one is answered 503 with
        # Retry-After at once; a place given back is taken by the next.
        self.need_local()
        import fcntl
        places = self.demo.path("receiver-web.places")
        fd = os.open(places, os.O_RDWR | os.O_CREAT, 0o600)
        try:
            for start, count, path in ((0, 6, "/cgi-bin/request?CHECKON:"),
                                       (6, 3, self.demo.download_link(CONTAINER)
                                        if RECORDING else None)):
                if path is None:
                    continue
                with self.subTest(path=path):
                    fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, count, start)
                    status, headers, body = self.demo.get(path)
                    self.assertEqual(status, 503, body)
                    self.assertEqual(headers.get("Retry-After"), "1")
                    self.assertIn(b"try again", body)
                    # One place given back: the next request takes it.
                    fcntl.lockf(fd, fcntl.LOCK_UN, 1, start + count - 1)
                    self.assertEqual(self.demo.get(path)[0], 200)
                    fcntl.lockf(fd, fcntl.LOCK_UN, count, start)
        finally:
            os.close(fd)

    def test_interrupted_download_leaves_no_process(self):
        self.need_local()
        self.need_downloads()
        demo = self.demo
        # 32 MiB of program stream: more than the connection holds while the
        # client reads nothing, so the conversion waits on the client.
        write_long_container(demo.path("video/Long.vux"), 16384)
        try:
            s = socket.create_connection(("127.0.0.1", demo.port), timeout=15)
            s.sendall(b"GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                      % demo.download_link("Long.vux").encode())
            self.assertTrue(s.recv(4096).startswith(b"HTTP/1.1 200 OK"))
            self.assertTrue(h.wait_for(lambda: len(demo.cgi_processes()) == 2, 10,
                                       "the CGI and its converter"))
            s.close()
            h.wait_for(lambda: demo.cgi_processes() == [], 15, "the conversion to end")
        finally:
            os.unlink(demo.path("video/Long.vux"))

    def wait_for_length(self, link):
        """Waits until the download at `link` answers its length (its seek
        map is made) and returns the HEAD's headers."""
        def head():
            out = curl("-I", self.demo.base + link).decode()
            return out if "Content-Length:" in out else None
        return h.wait_for(head, 30, "the seek map of " + link)

    def test_players_seek_and_downloads_resume(self):
        self.need_local()
        self.need_downloads()
        demo = self.demo
        name = "Long_600s.vux"
        path = demo.path("video/" + name)
        make_long_recording(path)
        want = subprocess.run([VUX2MPEG, path, "-"], stdout=subprocess.PIPE, check=True).stdout
        link = demo.download_link(name)
        url = demo.base + link
        try:
            # Never seen: streamed at once, without a length; then its map.
            status, headers, body = demo.get(link)
            self.assertEqual(status, 200)
            self.assertIsNone(headers.get("Content-Length"))
            self.assertTrue(body == want, "%d bytes, want %d" % (len(body), len(want)))
            head = self.wait_for_length(link)
            self.assertRegex(head, r"^HTTP/1.1 200 OK\r\n")
            self.assertIn("Content-Length: %d\r\n" % len(want), head)
            self.assertIn("Accept-Ranges: bytes\r\n", head)
            self.assertRegex(head, r"\r\nLast-Modified: \w{3}, \d\d \w{3} \d{4} [\d:]{8} GMT\r\n")
            etag = re.search(r"\r\nETag: (\"[^\"]+\")\r\n", head).group(1)

            with tempfile.TemporaryDirectory() as work:
                # A download cut at a third, resumed by curl: whole and exact.
                saved = os.path.join(work, "Long.mpg")
                with open(saved, "wb") as f:
                    f.write(want[:len(want) // 3])
                curl("-C", "-", "-o", saved, url)
                with open(saved, "rb") as f:
                    self.assertTrue(f.read() == want, "the resumed download differs")
            cases = [("middle", ["-r", "1000000-1999999"], want[1000000:2000000]),
                     ("suffix", ["-r", "-5000"], want[-5000:]),
                     ("this ETag", ["-r", "100-199", "-H", "If-Range: " + etag], want[100:200])]
            for what, args, part in cases:
                with self.subTest(what):
                    self.assertTrue(curl(*args, url) == part, what)

            # A player seeking half-way: ffprobe finds the picture of 300 s
            # over HTTP, and the server sent less than half of the recording.
            with CountingProxy(demo.port) as proxy:
                found = subprocess.run(
                    ["ffprobe", "-v", "error", "-select_streams", "v", "-read_intervals",
                     "300%+#1", "-show_entries", "packet=pts_time", "-of", "csv=p=0",
                     "http://127.0.0.1:%d%s" % (proxy.port, link)],
                    stdout=subprocess.PIPE, text=True, check=True).stdout.split()
            self.assertTrue(found and 299 <= float(found[0]) <= 302, found)
            self.assertLess(proxy.received, len(want) // 2, "bytes the player received")

            # The recording changes (more of it, finished later): a resume
            # with the old ETag gets the whole new stream, never a splice.
            with open(path, "ab") as f, open(demo.path("video/" + CONTAINER), "rb") as more:
                f.write(more.read())
            age(path, 1800)
            grown = subprocess.run([VUX2MPEG, path, "-"], stdout=subprocess.PIPE,
                                   check=True).stdout
            self.assertEqual(demo.get(link)[0], 200)
            self.wait_for_length(link)
            out = curl("-i", "-r", "1000-", "-H", "If-Range: " + etag, url)
            head, _, body = out.partition(b"\r\n\r\n")
            self.assertTrue(head.startswith(b"HTTP/1.1 200 OK"), head)
            self.assertTrue(body == grown, "%d bytes, want %d" % (len(body), len(grown)))
        finally:
            os.unlink(path)

    def test_broken_empty_and_growing_recordings(self):
        self.need_local()
        self.need_downloads()
        demo = self.demo
        with open(demo.path("video/" + CONTAINER), "rb") as f:
            container = f.read()
        cases = [("Empty.vux", b"", True, 422),
                 ("Notes.vux", b"not a recording\n" * 5000, True, 422),
                 ("Header_only.vux", container[:300], True, 422),
                 ("Being_written.vux", container, False, 200)]
        try:
            for name, data, finished, status in cases:
                with self.subTest(name):
                    with open(demo.path("video/" + name), "wb") as f:
                        f.write(data)
                    if finished:
                        age(demo.path("video/" + name))
                    link = demo.download_link(name)
                    # Twice: before its map and (when finished) after it.
                    for _ in range(2):
                        got, headers, body = demo.get(link, headers={"Range": "bytes=0-99"})
                        self.assertEqual(got, status, body[:200])
                        if status == 200:
                            self.assertIsNone(headers.get("Content-Length"))
                            self.assertTrue(body == subprocess.run(
                                [VUX2MPEG, "-", "-"], input=data, stdout=subprocess.PIPE).stdout)
                        else:
                            self.assertEqual(headers.get_content_type(), "text/plain")
                            self.assertIn(b"recording", body)
                        time.sleep(0.3)
        finally:
            for name, _, _, _ in cases:
                os.unlink(demo.path("video/" + name))

    def test_every_tree_link_answers_xml_that_matches_the_database(self):
        # Walk the channel tree the way the front end opens it, from the
        # root menu through every src link (letters only a and b).
        demo, db = self.demo, self.demo.db()
        seen, queue = set(), deque(["CHANTREE:"])
        channels = 0
        while queue:
            text = queue.popleft()
            root = demo.command(text)
            for node in root.iter("tree"):
                src = node.get("src")
                if src is None:
                    continue
                self.assertTrue(src.startswith("/cgi-bin/request?"), src)
                link = src[len("/cgi-bin/request?"):]
                letter = link.rsplit("%20", 1)[-1]
                if "CHAN%20" in link and letter not in ("a", "b"):
                    continue
                if link not in seen:
                    seen.add(link)
                    queue.append(link)
            if text.startswith("CHANTREE:LISTPROV%20"):
                # The "%20" of the link must reach request as a blank.
                sdt_id = int(text.rsplit("%20", 1)[1])
                want = [r[0] for r in db.execute(
                    "SELECT name FROM channelinfo WHERE sdt_id = ? ORDER BY name", (sdt_id,))]
                got = [n.get("text") for n in root.findall("tree")]
                self.assertEqual(got, want, text)
                channels += len(got)
                for n in root.findall("tree"):
                    self.assertRegex(n.get("action"), r"^javascript:remote_change_channel\(\d+\)$")
        providers = db.execute("SELECT count(*) FROM sdtinfo").fetchone()[0]
        self.assertEqual(sum(1 for s in seen if s.startswith("CHANTREE:LISTPROV%20")), providers)
        self.assertEqual(channels, db.execute("SELECT count(*) FROM channelinfo").fetchone()[0])
        for kind in ("INFAV", "FAVLISTS", "LISTFAV%20", "SATELLITES", "LISTSATTV%20",
                     "LISTSATRADIO%20", "SALLTV", "ALLTVCHAN%20a", "SALLRADIO", "ALLRADIOCHAN%20b"):
            self.assertTrue(any(s.startswith("CHANTREE:" + kind) for s in seen), kind)

    def test_recording_lists(self):
        demo = self.demo
        db = demo.db()
        for arg, sub in (("", "video"), ("audio", "audio")):
            with self.subTest(arg=arg):
                rows = demo.command("LISTREC:" + arg).findall("reclistrow")
                names = sorted(os.path.basename(r.findtext("filename")) for r in rows)
                self.assertEqual(names, demo.expected_recordings(sub))
                for r in rows:
                    path = r.findtext("filename")
                    st = os.stat(demo.local(path))
                    self.assertEqual(int(r.findtext("size")), st.st_size, path)
                    self.assertEqual(int(r.findtext("lastmod")), int(st.st_mtime), path)
                    media = db.execute("SELECT play_time, lock FROM media_info WHERE file_name "
                                       "LIKE ?", ("%/" + os.path.basename(path),)).fetchone()
                    if media:
                        self.assertEqual((int(r.findtext("playtime")), int(r.findtext("lock"))),
                                         media, path)
                    else:
                        self.assertIsNone(r.find("playtime"), path)
        sizes = [int(r.findtext("size")) for r in demo.command("LISTREC:").findall("reclistrow")]
        self.assertGreater(max(sizes), 4 << 30, "the large sparse recording")

    def test_converted_recording_is_listed_as_a_program_stream(self):
        if not VUX2MPEG:
            self.skipTest("run without the vux2mpeg program")
        self.need_local()
        rows = {os.path.basename(r.findtext("filename")): r
                for r in self.demo.command("LISTREC:").findall("reclistrow")}
        self.assertIn(CONVERTED, rows)
        self.assertEqual(rows[CONVERTED].findtext("playtime"), self.demo.read("run/vux/playtime").strip())
        with open(self.demo.path("video/" + CONVERTED), "rb") as f:
            data = f.read()
        self.assertGreater(len(data), 0)
        self.assertEqual(len(data) % 2048, 0)
        self.assertEqual(data[:4], b"\x00\x00\x01\xba")

    def test_status_commands_in_one_request(self):
        before = int(time.time())
        root = self.demo.command("TIMEINFO:;DISKSTAT:;CHECKON:")
        self.assertEqual([c.tag for c in root], ["time", "part", "powerstat"])
        self.assertLessEqual(abs(int(root.findtext("time/epochtime")) - before), 5)
        size, used, free = (int(root.findtext("part/" + k)) for k in ("size", "used", "free"))
        self.assertGreater(size, 0)
        self.assertEqual(used + free, size)
        self.assertEqual(root.findtext("powerstat/db"), "writable")
        self.assertEqual(root.findtext("powerstat/media"), "mounted")
        self.assertEqual(root.findtext("powerstat/mivano"), "on" if h.have_mivano_standin() else "off")

    def test_sql_with_escapes_and_the_epg(self):
        demo = self.demo
        cases = [
            ("SELECT count(*) AS n FROM channelinfo", demo.db(), "SELECT count(*) FROM channelinfo"),
            ("SELECT count(*) AS n FROM epg.epginfo", demo.epg(), "SELECT count(*) FROM epginfo"),
            ("SELECT name AS n FROM channelinfo WHERE name LIKE '%a%' ORDER BY ch_order LIMIT 1",
             demo.db(), "SELECT name FROM channelinfo WHERE name LIKE '%a%' ORDER BY ch_order LIMIT 1"),
        ]
        for sql, con, check in cases:
            with self.subTest(sql=sql):
                root = demo.command(urllib.parse.quote("SQL:" + sql, safe=":"), h.SCRIPT)
                self.assertEqual(root.findtext("row/n"), str(con.execute(check).fetchone()[0]))

    @unittest.skipUnless(h.have_mivano_standin(), "the main application's stand-in is not built")
    def test_channel_switch_reaches_the_current_programme(self):
        self.need_local()
        demo = self.demo
        for ch_order in (7, 42):
            with self.subTest(ch_order=ch_order):
                status, _, body = demo.get("/cgi-bin/demo-switch?%d" % ch_order)
                self.assertEqual(status, 200, body)
                ch_id, name = demo.db().execute(
                    "SELECT ch_id, name FROM channelinfo WHERE ch_order = ?", (ch_order,)).fetchone()
                now = int(time.time())
                rows = demo.command("CURRVIEW:").findall("sqlrow")
                self.assertEqual(len(rows), 2)
                self.assertEqual({r.findtext("ch_name") for r in rows}, {name})
                title, start = demo.current_event(ch_id, now)
                # An event may end in the second between the two reads.
                if int(rows[0].findtext("start_time")) == start:
                    self.assertEqual(rows[0].findtext("event_name"), h.as_printed(title))

    def test_power_actions_only_reach_the_stand_ins(self):
        self.need_local()
        log = self.demo.path("log/actions.log")
        cases = [
            ("STANDBY", "sendkey [CLICK POWER]"),
            ("SWITCHON", "killall [front_pwr_manager]"),
            ("REBOOT", "front_ioctl [--job] [reboot]"),
            ("POWEROFF", "front_ioctl [--job] [poweroff]"),
            ("standby", None),
            ("STANDBY%20", None),
        ]
        for action, line in cases:
            with self.subTest(action=action):
                size = os.path.getsize(log) if os.path.exists(log) else 0
                root = self.demo.command("POWER:" + action, h.SCRIPT)
                self.assertEqual(len(root), 0)
                with open(log) if os.path.exists(log) else open(os.devnull) as f:
                    f.seek(size)
                    new = f.read().splitlines()
                if line is None:
                    self.assertEqual(new, [])
                else:
                    self.assertEqual(len(new), 1, new)
                    self.assertTrue(new[0].endswith(" " + line), new)

    def test_only_own_pages_and_scripts_change_the_receiver(self):
        # What another page makes the owner's browser send, what a link opened
        # from outside sends, what a rebinding page sends (curl, with the
        # Host of its own name), and what a script or the receiver's own
        # page sends: the web server passes the headers on, request answers
        # 403 itself.
        log = self.demo.path("log/actions.log")
        before = self.demo.read("log/actions.log") if os.path.exists(log) else ""
        count = "SELECT count(*) FROM channelinfo"
        channels = self.demo.db().execute(count).fetchone()[0]
        own = self.demo.base + "/"
        key = self.demo.page_key()
        wrong = ("0" if key[0] != "0" else "1") + key[1:]
        rebound = "attacker.test:%d" % self.demo.port
        # What the page sends: the command text in a POST body with the key.
        body = {"post": True}
        form = {"post": True, "Upgrade-Insecure-Requests": "1",
                "Accept": "text/html,application/xhtml+xml,*/*;q=0.8"}
        for text, headers, want in (
                ("POWER:POWEROFF", {"Sec-Fetch-Site": "cross-site"}, 403),
                ("SQL:DELETE%20FROM%20channelinfo", {"Sec-Fetch-Site": "cross-site"}, 403),
                ("SQL:DELETE%20FROM%20channelinfo", {"Referer": "http://evil.test/"}, 403),
                ("POWER:POWEROFF", {"Origin": "http://evil.test", "X-Requested-With": "x"}, 403),
                ("POWER:POWEROFF", {}, 403),
                # The receiver_page cookie, which every same-site page sends; a link
                # from a mail or chat program.
                ("POWER:POWEROFF", {"Cookie": "receiver_page=1"}, 403),
                ("SQL:DELETE%20FROM%20channelinfo", {"Sec-Fetch-Site": "none"}, 403),
                ("KEY:%s;POWER:POWEROFF" % wrong, dict(body, **h.SCRIPT), 403),
                ("KEY:%s;POWER:POWEROFF" % key, dict(body, Referer="http://receiver.test:1/"), 403),
                # The key that has left the page: in a URL (an image, a link
                # from the access log), or in a form another page sends.
                ("KEY:%s;POWER:POWEROFF" % key, {}, 403),
                ("KEY:%s;POWER:POWEROFF" % key, h.SCRIPT, 403),
                ("KEY:%s;POWER:POWEROFF" % key, form, 403),
                # DNS rebinding: the page's own name in Host and Origin; a
                # home-network name any device can claim.
                ("SQL:DELETE%20FROM%20channelinfo",
                 {"Host": rebound, "Origin": "http://" + rebound, "X-Requested-With": "x"}, 403),
                ("TIMEINFO:", {"Host": rebound}, 403),
                ("PAGEKEY:", {"Host": rebound, "X-Requested-With": "x"}, 403),
                ("PAGEKEY:", {"Host": "evil.local:%d" % self.demo.port}, 403),
                ("TIMEINFO:", {"Sec-Fetch-Site": "cross-site"}, 200),
                ("SQL:SELECT%201", {"Sec-Fetch-Site": "same-origin"}, 200),
                ("SQL:SELECT%201", {"Referer": own}, 200),
                ("SQL:SELECT%201", {"Origin": own.rstrip("/")}, 200),
                ("SQL:SELECT%201", h.SCRIPT, 200),
                ("KEY:%s;SQL:SELECT%%201" % key, body, 200),
                ("SQL:SELECT%%201;KEY:%s" % key, dict(body, **{"Sec-Fetch-Site": "none"}), 200),
                ("TIMEINFO:", {"Host": "localhost:%d" % self.demo.port}, 200),
                # One URL, hundreds of commands: bounded before any runs.
                ("CHECKON:;" * 17, {}, 400),
                ("CHECKON:;" * 16, {}, 200)):
            with self.subTest(text=text, headers=headers):
                headers = dict(headers)
                if headers.pop("post", False):
                    status, answer, body_ = self.demo.get("/cgi-bin/request", headers=headers,
                                                          data=text.encode())
                else:
                    status, answer, body_ = self.demo.get("/cgi-bin/request?" + text,
                                                          headers=headers)
                self.assertEqual(status, want, body_)
                self.assertIsNone(answer.get("Set-Cookie"))
                if status == 403:
                    self.assertEqual(answer.get("X-Content-Type-Options"), "nosniff")
                if status == 403 and not headers:
                    self.assertIn(b"X-Requested-With", body_)
                if "Host" in headers and status == 403:
                    self.assertIn(b"RECEIVER_WEB_HOSTS", body_)
        after = self.demo.read("log/actions.log") if os.path.exists(log) else ""
        self.assertEqual(after, before)
        self.assertEqual(self.demo.db().execute(count).fetchone()[0], channels)

    def test_only_the_two_programs_run_under_cgi_bin(self):
        self.need_local()
        log = self.demo.path("log/actions.log")
        before = self.demo.read("log/actions.log") if os.path.exists(log) else ""
        cases = [
            ("/cgi-bin/sendkey", 403),
            ("/cgi-bin/sendkey?CLICK%20POWER", 403),
            ("/cgi-bin/demo-switch?x", 400),
            ("/cgi-bin/demo-switch?99999", 404),
            ("/", 200),
            ("/img/tv_fta.gif", 200),
        ]
        for path, status in cases:
            with self.subTest(path=path):
                self.assertEqual(self.demo.get(path)[0], status)
        after = self.demo.read("log/actions.log") if os.path.exists(log) else ""
        self.assertEqual(after, before, "a stand-in ran over HTTP")


def digest_get(demo, path, challenge_headers, user, password):
    """The status of one GET answering the server's digest challenge (MD5, qop auth)."""
    import hashlib
    import re
    challenge = challenge_headers.get("WWW-Authenticate")
    params = dict(re.findall(r'(\w+)="?([^",]*)"?', challenge))
    md5 = lambda t: hashlib.md5(t.encode()).hexdigest()
    ha1 = md5("%s:%s:%s" % (user, params["realm"], password))
    ha2 = md5("GET:" + path)
    cnonce, nc = "0a4f113b", "00000001"
    response = md5(":".join([ha1, params["nonce"], nc, cnonce, "auth", ha2]))
    auth = ('Digest username="%s", realm="%s", nonce="%s", uri="%s", algorithm=MD5, '
            'qop=auth, nc=%s, cnonce="%s", response="%s"') % (
        user, params["realm"], params["nonce"], path, nc, cnonce, response)
    req = urllib.request.Request(demo.base + path, headers={"Authorization": auth})
    try:
        with urllib.request.urlopen(req, timeout=15) as resp:
            return resp.status
    except urllib.error.HTTPError as e:
        return e.code


class DigestProtectedRequest(unittest.TestCase):
    @unittest.skipIf(os.environ.get("DEMO_URL"), "the demo's own web server configuration")
    def test_request_needs_credentials_and_stop_leaves_nothing(self):
        demo = h.Demo(REQUEST, auth="owner:s3cret", vux2mpeg=VUX2MPEG, recording=RECORDING)
        try:
            def opener(password):
                mgr = urllib.request.HTTPPasswordMgrWithDefaultRealm()
                mgr.add_password(None, demo.base, "owner", password)
                return urllib.request.build_opener(urllib.request.HTTPDigestAuthHandler(mgr))

            status, headers, _ = demo.get("/cgi-bin/request?TIMEINFO:")
            self.assertEqual(status, 401)
            self.assertTrue(headers.get("WWW-Authenticate", "").startswith("Digest "), headers)
            # One attempt each: the server delays every answer to wrong credentials.
            for user, password, want in (("owner", "wrong", 401), ("owner", "s3cret", 200)):
                with self.subTest(password=password):
                    self.assertEqual(digest_get(demo, "/cgi-bin/request?TIMEINFO:", headers,
                                                user, password), want)
            status, headers, body = demo.get("/cgi-bin/request?TIMEINFO:", opener("s3cret"))
            self.assertEqual(status, 200, body)
            self.assertIn(b"<epochtime>", body)
            # The download is behind the same door.
            if RECORDING:
                path = demo.download_link("holiday_2006.ts", opener=opener("s3cret"))
                self.assertEqual(demo.get(path)[0], 401)
                # Past the door: the demo's file of that name is no recording.
                self.assertEqual(demo.get(path, opener("s3cret"))[0], 422)
            # The page itself stays open; only the program is protected.
            self.assertEqual(demo.get("/")[0], 200)
        finally:
            demo.stop(remove=False)
        try:
            for pid in demo.pids:
                self.assertFalse(h.pid_alive(pid), "pid %d still runs" % pid)
            with self.assertRaises(OSError):
                socket.create_connection(("127.0.0.1", demo.port), timeout=2).close()
        finally:
            h.shutil.rmtree(demo.dir, ignore_errors=True)


if __name__ == "__main__":
    if os.environ.get("DEMO_URL"):
        VUX2MPEG = os.environ.get("DEMO_VUX2MPEG", "")
        # The download program is the receiver's own.
        RECORDING = "at DEMO_URL" if VUX2MPEG else ""
        sys.exit(0 if unittest.main(exit=False, verbosity=2).result.wasSuccessful() else 1)
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    REQUEST = os.path.abspath(sys.argv[1])
    VUX2MPEG = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else ""
    RECORDING = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 else ""
    del sys.argv[1:]
    h.require_programs("lighttpd", "sqlite3", "ffmpeg", "ffprobe", "curl")
    sys.exit(0 if unittest.main(exit=False, verbosity=2).result.wasSuccessful() else 1)
