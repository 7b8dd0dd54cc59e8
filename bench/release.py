#!/usr/bin/env python3
"""Start-up and size of the release programs (scripts/dist.sh).

For the static x86-64 `request` of BUILD-DIST/x86_64: the instructions
(valgrind's callgrind) of a request for `SQL:SELECT 1` beside those of the
sqlite3 shell running `SELECT 1` on the same database, and their ratio,
which should stay at most 0.10 (the shell is the yardstick: what the least
program that opens SQLite and runs a statement costs on this machine). Then
the stripped size of each program of every architecture built there,
beside its budget.

Usage: bench/release.py BUILD-DIST    (e.g. build-dist)
"""

import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile

BUDGET = {"request": 2 * 1024 * 1024, "vux2mpeg": 1024 * 1024, "recording": 1024 * 1024}
STARTUP_LIMIT = 0.10


def instructions(argv, env, work):
    out = os.path.join(work, "cg.out")
    subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + argv,
                   env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    with open(out) as fh:
        for line in fh:
            if line.startswith("summary:") or line.startswith("totals:"):
                return int(line.split()[1])
    raise SystemExit("no instruction count from callgrind for %s" % argv[0])


def main(argv):
    if len(argv) != 1:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    top = argv[0]
    status = 0
    request = os.path.join(top, "x86_64", "request.stripped")
    if shutil.which("valgrind") and shutil.which("sqlite3") and os.path.exists(request):
        work = tempfile.mkdtemp(prefix="bench-release-")
        try:
            db = os.path.join(work, "chan.db")
            sqlite3.connect(db).close()
            home = os.path.join(work, "home")  # no ~/.sqliterc of the user
            os.makedirs(home)
            env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home}
            req = instructions([request], dict(env, PATH_DB_DAT=db,
                                               QUERY_STRING="SQL:SELECT 1"), work)
            sh = instructions([shutil.which("sqlite3"), db, "SELECT 1;"], env, work)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        ratio = req / sh
        print("start-up, static x86-64 request SQL:SELECT 1: {:,} Ir; sqlite3 shell "
              "SELECT 1: {:,} Ir; ratio {:.3f} (at most {:.2f})".format(
                  req, sh, ratio, STARTUP_LIMIT))
        if ratio > STARTUP_LIMIT:
            status = 1
    else:
        print("start-up: needs valgrind, sqlite3 and %s" % request)
    print("\n%-9s %-9s %10s %10s" % ("arch", "program", "stripped", "budget"))
    for arch in sorted(os.listdir(top)):
        for prog, budget in BUDGET.items():
            path = os.path.join(top, arch, prog + ".stripped")
            if os.path.exists(path):
                size = os.path.getsize(path)
                print("%-9s %-9s %10s %10s%s" % (arch, prog, "{:,}".format(size),
                                               "{:,}".format(budget),
                                               "  OVER" if size > budget else ""))
                status |= size > budget
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
