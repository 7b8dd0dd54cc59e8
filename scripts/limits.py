#!/usr/bin/env python3
"""Prints the named limits of a header as a Markdown table: each constant,
its value and the reason its comment gives. The documentation's table of
limits says what a caller sees when one is reached; the figures themselves
live only in the code, so that they cannot go stale in two places.

usage: scripts/limits.py [HEADER...]   (default: request/request_limits.h
and recording/relay.h, from the source tree this script is in)"""
import os
import re
import sys

# A constant with the comment block right above it: `constexpr TYPE NAME =
# VALUE;`, the value a C++ integer expression of literals.
CONSTANT = re.compile(r"^constexpr\s+[\w ]+?\s+(\w+)\s*=\s*([^;]+);")


def value_of(expr):
    """The value of a constant expression such as `64LL << 20`, or None
    when it names anything but literals."""
    plain = re.sub(r"(?<=\d)(?:[uU]?[lL]{1,2}|[lL]{1,2}[uU]?|[uU])\b", "", expr)
    if not re.fullmatch(r"[\d\s()+\-*/<>]+", plain):
        return None
    return eval(plain.replace("/", "//"))  # literals and operators only


def constants(path):
    """Yields (name, expression, value, reason) for each constant of the
    header at `path` that has a comment above it (constants on the lines
    right after one share its comment)."""
    comment = []
    shared = False  # the comment belongs to the constant(s) just read
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.startswith("//"):
                if shared:
                    comment, shared = [], False
                comment.append(line[2:].strip())
                continue
            m = CONSTANT.match(line)
            if m and comment:
                yield m.group(1), m.group(2).strip(), value_of(m.group(2)), " ".join(comment)
                shared = True  # the next line's constant shares this comment
                continue
            comment, shared = [], False


def main(argv):
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    headers = argv[1:] or [os.path.join(top, "request/request_limits.h"),
                           os.path.join(top, "recording/relay.h")]
    rows = 0
    print("| Constant | Value | Why this value |")
    print("|---|---|---|")
    for header in headers:
        for name, expr, value, reason in constants(header):
            shown = "{:,}".format(value) if value is not None else expr
            if value is not None and expr != str(value):
                shown += " (`%s`)" % expr
            print("| `%s` | %s | %s |" % (name, shown, reason.replace("|", "\\|")))
            rows += 1
    if rows == 0:
        print("no named constant found in " + " ".join(headers), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
