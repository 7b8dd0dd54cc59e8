#!/usr/bin/env python3
"""Seed corpora of the fuzz targets, written at build or test time.

  mkseeds.py DIR
      Writes DIR/<target>/<name> for every fuzz target: command texts,
      values to escape, PES streams of every kind the scanner and writer
      know, and containers made with the project's fixture maker
      (scripts/mkvux.py), whole, in random area sizes and cut short.
"""
import importlib.util
import os
import random
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
found = importlib.util.spec_from_file_location(
    "mkvux", os.path.join(HERE, "..", "scripts", "mkvux.py"))
mkvux = importlib.util.module_from_spec(found)
found.loader.exec_module(mkvux)

COMMANDS = [
    b"SQL:SELECT 1", b"SQL:SELECT * FROM t;LISTREC:;CHANTREE:", b"  SQL:a%3Bb;;",
    b"LISTREC:audio", b"CURRVIEW:", b"POWER:reboot", b"SQL%3ASELECT%201",
    b"TIMEINFO;DISKSTAT:;x", b"%", b"%4", b"%41%zz+%4g%%41", b"sql:select 'a;b'; ;:",
    b"CHECKON:;;;CHANTREE:1", b";:;:", b"   ",
]
ANSWERS = [
    b"CUR_CH Erstes Programm\n", b"CUR_CH", b"CUR_CH\n", b"CUR_CH \n", b"CUR_CH:x\0y\nz",
    b"cur_ch x\n", b"\nCUR_CH x\n", b"CUR_C", b"CUR_CH " + b"n" * 300 + b"\n", b"",
]
VALUES = [
    b"plain", b"a<b&c>d", b"tab\there", "Gr\u00fc\u00dfe".encode(), b"&amp;&lt;", b"\x01x",
    b"x\x00y<", b"\x7f\x80\xff&", b"<<<&&&>", b"",
]

# Strings for the JSON escaper (ill-formed UTF-8 of every kind) and Accept
# headers.
JSON_VALUES = [
    b"q\"b\\\b\f\n\r\t", b"\xc0\xaf\xe0\x80\x80\xed\xa0\x80\xf4\x90\x80\x80",
    b"\xe2\x82z\xf0\x9f\x98", "\u00e4\u20ac\U0001F600\uffff".encode(),
    b"text/html, application/json;q=0.9, */*;q=0.8", b"application/json;q=0",
    b"-12.5e+3",
]


def pes(sid, header_data=b"", payload=b"", flags=0x00, length0=False, marker=0x80):
    n = 3 + len(header_data) + len(payload)
    return (b"\x00\x00\x01" + bytes([sid]) + struct.pack(">H", 0 if length0 else n) +
            bytes([marker, flags, len(header_data)]) + header_data + payload)


def short_pes(sid, payload, length0=False):
    return (b"\x00\x00\x01" + bytes([sid]) +
            struct.pack(">H", 0 if length0 else len(payload)) + payload)


def pattern(n, seed=0):
    return bytes(0x20 + (i * 7 + seed) % 200 for i in range(n))


PTS = mkvux.pts_bytes(90000)
DTS = bytes([0x11]) + PTS[1:]


def streams():
    """Named PES streams: each kind of packet, alone and together."""
    s = {
        "pts": pes(0xE0, PTS, pattern(500), 0x80),
        "pts_dts": pes(0xE0, PTS[:1].replace(b"\x21", b"\x31") + PTS[1:] + DTS,
                       pattern(800, 1), 0xC0),
        "length0_pair": pes(0xE0, PTS, pattern(3000, 2), 0x80, length0=True) +
                        pes(0xE0, PTS, pattern(40, 3), 0x80, length0=True) +
                        short_pes(0xBE, b"\xff" * 4),
        "short_forms": b"".join(short_pes(i, pattern(k, i)) for i, k in
                                [(0xBE, 10), (0xBF, 2030), (0xF0, 2025), (0xF8, 4100)]),
        "split": pes(0xC0, PTS, pattern(6000, 4), 0x80),
        "near_full": b"".join(pes(0xE0, bytes(c), pattern(n - 9 - c, 5))
                              for n, c in [(2029, 250), (2033, 255), (2034, 0), (2028, 3)]),
        "broken": pes(0xE0, b"", b"", 0)[:8] + pes(0xE0, bytes(10), b"")[:12] +
                  b"\x00\x00\x01\xe0\x00\x02\x80\x00" + pes(0xE0, b"", pattern(9)),
        "noise_between": pattern(30) + pes(0xE0, b"", pattern(100)) + b"\x00\x00\x01\xb3" +
                         b"\x00\x00" + pes(0xC0, PTS, pattern(60), 0x80, marker=0x40) +
                         pes(0xC0, PTS, pattern(60), 0x80),
    }
    return s


def containers(video, audio, vs=9000, as_=3000):
    c = {
        "whole": mkvux.wrap(video, audio, video_size=vs * 2, audio_size=as_ * 2),
        "long_blocks": mkvux.wrap(video, audio, fmt=1, video_size=vs, audio_size=as_),
        "random_sizes": mkvux.wrap(video, audio, seed=7),
        "small_areas": mkvux.wrap(video[:9000], audio[:3000], video_size=vs // 6,
                                  audio_size=as_ // 4),
    }
    c["cut"] = c["long_blocks"][:-20000]
    c["header_only"] = c["whole"][:mkvux.HEADER]
    return c


def described(packets, blocks=(), fmt=0, cut=None):
    """A container in blocks_fuzz's description: the header, then packet
    records (kind, stream id, flags 1, flags 2, header-data length, payload
    length, x) and block records (video_size, audio_size)."""
    out = bytearray([fmt, 0 if cut is None else 1]) + struct.pack(">H", cut or 0)
    for p in packets:
        out += struct.pack(">BBBBBHB", *p)
    for vs, as_ in blocks:
        out += struct.pack(">BHH", 0, vs, as_)
    return bytes(out)


# Packet records: true length with time stamps, length 0, lying lengths,
# noise in front, short forms, payload with start codes.
VIDEO_PACKETS = [(0x41, 0xE0, 0x80, 0x80, 5, 3000, 0), (0x42, 0xE0, 0x80, 0x80, 5, 200, 0),
                 (0x62, 0xE0, 0x80, 0xC0, 10, 9000, 0), (0x4D, 0xE0, 0x80, 0x80, 5, 2025, 0),
                 (0x01, 0xE0, 0x80, 0x00, 250, 1779, 0), (0x03, 0xE0, 0x80, 0x00, 0, 100, 0xF0),
                 (0x01, 0xBE, 0, 0, 0, 4, 0)]
AUDIO_PACKETS = [(0xC1, 0xC0, 0x80, 0x80, 5, 1152, 0), (0xC1, 0xC0, 0x80, 0x80, 5, 4058, 0),
                 (0x81, 0xBF, 0, 0, 0, 2030, 0), (0x81, 0xC0, 0x40, 0x00, 0, 60, 0),
                 (0xA9, 0xC0, 0x80, 0x80, 5, 1769, 0), (0x81, 0xF0, 0, 0, 0, 2025, 0)]


# Download queries of /cgi-bin/recording.
QUERIES = [
    b"Late_Movie_HD.vux",
    b"Jazz%20night.mp2&audio",
    b"Say%20%22hi%22%20%26%20%5C%25.vux",
    b"%C3%A9t%C3%A9.ts",
    b"caf%E9.vux",
    b"..%2Fchan.db",
    b"film%0D%0A.vux&x",
]

# Header values for the same-origin rule and the Host rule, one per line:
# Sec-Fetch-Site, Origin, Referer, X-Requested-With, Host, HTTPS,
# REQUEST_SCHEME, RECEIVER_WEB_HOSTS.
ORIGIN_SIGNS = [
    b"same-origin\nhttp://receiver.lan\nhttp://receiver.lan/index.html\n\nreceiver.lan\n\nhttp",
    b"\nhttp://evil.test\nhttp://evil.test/\n\nreceiver.lan:8080",
    b"cross-site, same-origin\nnull\n\nXMLHttpRequest\n[::1]:443\non",
    b"\n\nhttp://receiver.lan/x?a,b, https://Receiver.LAN:443/\n\n"
    b"receiver.lan:443\n\nhttps",
    b"\n\n\n \t\nreceiver.lan\n",
    b"none\n\n\n\nreceiver.fritz.box.:8080\n\nhttp\nreceiver, receiver.fritz.box",
    b"\nhttp://attacker.test:8080\n\n\nattacker.test:8080\n\n\nreceiver.fritz.box",
    b"\n\n\n\n192.168.1.20\n\n\n",
]

# Needle, line feed, text for the folded search.
FOLD_PAIRS = [
    "über\nÜber Leben in der Wüste".encode(),
    "κόσμος\nΟ ΚΌΣΜΟΣ".encode(),
    "ДОМ\nДом у реки".encode(),
    "ababc\nabababc".encode(),
    "straße\nSTRASSE und Straẞe".encode(),
    b"b\xffc\nab\xffcd \xc3\xc3\x9c \xe0\x80\xaf",
    "kelvin\n\u212aelvin \u017fee".encode(),
]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = sys.argv[1]

    def put(target, name, data):
        d = os.path.join(root, target)
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)

    for i, t in enumerate(COMMANDS):
        put("split_fuzz", "cmd%02d" % i, t)
    for i, t in enumerate(ANSWERS):
        put("report_fuzz", "report%02d" % i, t)
    for i, t in enumerate(VALUES):
        put("xml_fuzz", "value%02d" % i, t)
        put("json_fuzz", "value%02d" % i, t)
    for i, t in enumerate(JSON_VALUES):
        put("json_fuzz", "json%02d" % i, t)
    for i, t in enumerate(QUERIES):
        put("query_fuzz", "query%02d" % i, t)
    for i, t in enumerate(ORIGIN_SIGNS):
        put("origin_fuzz", "signs%02d" % i, t)
    for i, t in enumerate(FOLD_PAIRS):
        put("fold_fuzz", "pair%02d" % i, t)
    s = streams()
    for name, data in s.items():
        put("scanner_fuzz", name, data)
        put("writer_fuzz", name, data)
    video = s["pts"] + s["length0_pair"] + s["split"] + s["near_full"] + s["pts_dts"]
    audio = s["split"] + s["short_forms"] + s["noise_between"]
    # convert_fuzz takes small inputs: the header and video area of the
    # first block (the areas of these are small enough to fit).
    for name, data in containers(video[:20000], audio[:8000], 1500, 700).items():
        put("convert_fuzz", name, data[:16384])
    put("blocks_fuzz", "few", described(VIDEO_PACKETS + AUDIO_PACKETS))
    put("blocks_fuzz", "long", described(VIDEO_PACKETS * 3 + AUDIO_PACKETS * 3,
                                         [(700, 300)] * 6, fmt=1))
    put("blocks_fuzz", "oversized", described(VIDEO_PACKETS + AUDIO_PACKETS,
                                              [(65535, 65535), (100, 100)]))
    put("blocks_fuzz", "cut", described(VIDEO_PACKETS * 2 + AUDIO_PACKETS * 2,
                                        [(5000, 2000)], cut=30000))
    rng = random.Random(3)
    put("blocks_fuzz", "random", described(
        VIDEO_PACKETS + AUDIO_PACKETS,
        [(rng.randint(0, 5000), rng.randint(0, 2000)) for _ in range(8)]))

if __name__ == "__main__":
    main()
