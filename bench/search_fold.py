#!/usr/bin/env python3
"""The page's folded search beside today's ASCII LIKE search, through
`request`, on an EPG of 1,000,200 events (300 channels; titles in several
scripts from tests/demo/big_epg.py): each search's median wall time, the
two run in turn, and the ratio (goal: 1.3 times at most). The statements
are the page's own (bench/page_statements.js); the yardstick is the same
statement with LIKE in place of folded_contains.

    python3 bench/search_fold.py [--request build/request] [--runs 7] [--events 1000200]
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "demo"))
from big_epg import big_epg  # noqa: E402

NOW = 1800000750


def statements(now):
    out = subprocess.run(["node", os.path.join(HERE, "page_statements.js"),
                          os.path.join(HERE, "..", "page"), str(now)],
                         capture_output=True, text=True, check=True).stdout
    return dict(line.split("\t", 1) for line in out.splitlines())


def like_of(sql):
    """The statement with LIKE, as the page searched before the fold: the
    needle a LIKE pattern (no wildcard in the benchmark's texts)."""
    lit = r"'(?:[^']|'')*'"
    return re.sub(r"folded_contains\((\w+), (%s(?: \|\| char\(59\) \|\| %s)*)\)" % (lit, lit),
                  lambda m: "%s LIKE '%%%s%%' ESCAPE '\\'" % (m.group(1), m.group(2)[1:-1]),
                  sql)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--request", default=os.path.join(HERE, "..", "build", "request"))
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--events", type=int, default=1000200)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as d:
        chan, epg = os.path.join(d, "chan.db"), os.path.join(d, "epg.db")
        subprocess.run([sys.executable, os.path.join(HERE, "..", "scripts", "mkdb.py"), "--demo",
                        "--seed", "1", "--now", str(NOW), "--db", chan, "--epg", epg],
                       check=True, stdout=subprocess.DEVNULL)
        events = big_epg(chan, epg, NOW, total=a.events)
        env = {"PATH": os.environ["PATH"], "PATH_DB_DAT": chan, "PATH_DBEPG_DAT": epg}
        sql = statements(NOW)
        print("%d events; median of %d runs each, in turn; through %s" % (events, a.runs, a.request))
        print("%-50s %9s %9s %7s" % ("search", "folded", "LIKE", "ratio"))
        for name, stmt in sql.items():
            if not name.startswith("search"):
                continue
            pair = {"folded": "SQL:" + stmt, "LIKE": "SQL:" + like_of(stmt)}
            if "folded_contains" in pair["LIKE"]:
                sys.exit("no LIKE statement for " + name)
            times = {k: [] for k in pair}
            for _ in range(a.runs):
                for k, text in pair.items():
                    t0 = time.monotonic()
                    r = subprocess.run([a.request, text], env=env, capture_output=True)
                    times[k].append(time.monotonic() - t0)
                    if r.returncode != 0:
                        sys.exit("%s failed: %s" % (k, r.stdout[-300:]))
            f, l = statistics.median(times["folded"]), statistics.median(times["LIKE"])
            print("%-50s %8.3fs %8.3fs %6.2fx" % (name, f, l, f / l))


if __name__ == "__main__":
    main()
