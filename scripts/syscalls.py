#!/usr/bin/env python3
"""The system calls the PowerPC programs make in the test suite, with the
Linux version that brought each, and the kernel floor they give.

    scripts/syscalls.py [--cpu MODEL] [--logs DIR] BUILD_DIR [ctest arguments...]

BUILD_DIR is a PowerPC build of the suite made by scripts/cross-build.sh
(build-ppc; with ARCHIVE=... it tests the programs of a release archive).
Every program under test runs under `qemu-ppc -strace`, which logs each
call the program itself makes (the C library's start-up included), also in
a forked child up to its exec. The versions come from syscalls(2) of
Debian's manpages-dev, and from the table below for calls it lacks.

The floor is the newest call whose absence nothing handles: the calls of
FALLBACKS are tried first and replaced by older ones when the kernel
answers ENOSYS, so they do not raise it.
"""
import argparse
import collections
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile

SYSCALLS_MAN = "/usr/share/man/man2/syscalls.2.gz"

# Calls that syscalls(2) does not list, with the release that brought them
# (the 64-bit time calls of 32-bit machines came with 5.1).
EXTRA_VERSIONS = {
    "clock_gettime64": "5.1", "clock_settime64": "5.1", "clock_adjtime64": "5.1",
    "clock_getres_time64": "5.1", "clock_nanosleep_time64": "5.1",
    "timer_gettime64": "5.1", "timer_settime64": "5.1",
    "timerfd_gettime64": "5.1", "timerfd_settime64": "5.1",
    "utimensat_time64": "5.1", "pselect6_time64": "5.1", "ppoll_time64": "5.1",
    "io_pgetevents_time64": "5.1", "recvmmsg_time64": "5.1",
    "mq_timedsend_time64": "5.1", "mq_timedreceive_time64": "5.1",
    "semtimedop_time64": "5.1", "rt_sigtimedwait_time64": "5.1",
    "futex_time64": "5.1", "sched_rr_get_interval_time64": "5.1",
}

# 32-bit PowerPC numbers of calls that qemu-ppc 7.2 logs as "Unknown
# syscall N" (arch/powerpc/kernel/syscalls/syscall.tbl).
PPC_NUMBERS = {387: "rseq", 434: "pidfd_open", 435: "clone3", 436: "close_range",
               437: "openat2", 439: "faccessat2"}

# Calls that the programs make but do without on a kernel that lacks them.
FALLBACKS = {
    "pipe2": "our code: pipe, then fcntl FD_CLOEXEC",
    "rseq": "C library: runs without restartable sequences",
    "set_robust_list": "C library: runs without robust futexes",
    "getrandom": "C library: malloc's heap key from other bits",
    "statx": "C library: fstatat64 (glibc); stat64, lstat64, fstat64, fstatat64 (musl)",
    "clock_gettime64": "C library: clock_gettime",
    "clock_nanosleep_time64": "C library: clock_nanosleep",
    "futex_time64": "C library: futex",
    "ppoll_time64": "C library: ppoll",
    "pselect6_time64": "C library: pselect6",
    "utimensat_time64": "C library: utimensat",
    "prlimit64": "C library: ugetrlimit",
    "clone3": "C library: clone",
}


def versions_from_man(path):
    """Call name -> release, from the table of syscalls(2)."""
    table = {}
    with gzip.open(path, "rt", errors="replace") as f:
        for line in f:
            m = re.match(r"\\fB(\w+)\\fP\(2\)\t([0-9][0-9.]*)", line)
            if m:
                table.setdefault(m.group(1), m.group(2))
    return table


def version_key(v):
    return tuple(int(p) for p in v.split(".") if p.isdigit())


def calls_in_logs(logs):
    """Call name -> number of programs (logs) that made it."""
    seen = collections.Counter()
    for name in os.listdir(logs):
        calls = set()
        with open(os.path.join(logs, name), errors="replace") as f:
            for line in f:
                m = re.match(r"\d+ (?:Unknown syscall (\d+)|([a-z_0-9]+)\()", line)
                if not m:
                    continue
                if m.group(1):
                    calls.add(PPC_NUMBERS.get(int(m.group(1)), "syscall_" + m.group(1)))
                else:
                    calls.add(m.group(2))
        seen.update(calls)
    return seen


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--cpu", help="qemu-ppc's CPU model (default: its own)")
    ap.add_argument("--logs", help="keep the logs in DIR (default: a temporary one)")
    ap.add_argument("build")
    ap.add_argument("ctest", nargs=argparse.REMAINDER)
    args = ap.parse_args()

    if not os.path.exists(SYSCALLS_MAN):
        sys.exit("syscalls(2) is missing: apt-get install manpages-dev")
    qemu = shutil.which("qemu-ppc")
    if not qemu:
        sys.exit("qemu-ppc is missing: apt-get install qemu-user")
    logs = args.logs or tempfile.mkdtemp(prefix="syscalls.")
    os.makedirs(logs, exist_ok=True)
    # Some cases run the programs as an unprivileged user.
    os.chmod(logs, 0o1777)
    wrapper = [qemu] + (["-cpu", args.cpu] if args.cpu else []) + \
        ["-strace", "-D", os.path.join(os.path.abspath(logs), "%d.log")]
    env = dict(os.environ, TEST_EXEC_WRAPPER=" ".join(wrapper))
    jobs = os.environ.get("JOBS", "2")
    run = subprocess.run(["ctest", "-j" + jobs] + args.ctest, cwd=args.build, env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    summary = [l for l in run.stdout.splitlines() if "tests passed" in l]
    print("ctest: " + (summary[0] if summary else "no summary (status %d)" % run.returncode))
    failed = os.path.join(args.build, "Testing", "Temporary", "LastTestsFailed.log")
    if run.returncode != 0 and os.path.exists(failed):
        with open(failed) as f:
            print("failed (their calls are listed too): " +
                  " ".join(l.strip().split(":", 1)[-1] for l in f))

    known = versions_from_man(SYSCALLS_MAN)
    known.update(EXTRA_VERSIONS)
    seen = calls_in_logs(logs)
    print("%d program runs traced\n" % len(os.listdir(logs)))
    print("%-24s %-8s %8s  %s" % ("call", "since", "programs", "without it"))
    floor, floor_call = (0,), None
    for call in sorted(seen, key=lambda c: (version_key(known.get(c, "99")), c)):
        since = known.get(call, "?")
        print("%-24s %-8s %8d  %s" % (call, since, seen[call], FALLBACKS.get(call, "")))
        if call not in FALLBACKS and since != "?" and version_key(since) > floor:
            floor, floor_call = version_key(since), call
    unknown = [c for c in seen if c not in known]
    print("\nkernel floor: Linux %s (%s)" % (".".join(map(str, floor)), floor_call))
    if unknown:
        print("calls of unknown age: " + " ".join(sorted(unknown)))
    if not args.logs:
        shutil.rmtree(logs)
    return 1 if unknown else 0


if __name__ == "__main__":
    sys.exit(main())
