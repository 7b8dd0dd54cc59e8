#!/usr/bin/env python3
"""Prints the case-fold table of base/case_fold.cpp from Python's Unicode
data: for the blocks the receiver's EPG may write (Latin, Greek, Cyrillic,
Armenian, the letter-like and full-width Latin letters), every code point
whose simple case folding is another, as runs {first, count, delta,
stride}: `count` code points from `first`, `stride` apart, each folding to
itself plus `delta`. The simple folding maps one code point to one (a
character whose full folding is several, as U+00DF to "ss", keeps its
simple one or none). Runs never overlap, so a binary search finds a code
point's run."""
import sys

BLOCKS = [(0x41, 0x24F), (0x370, 0x3FF), (0x400, 0x52F), (0x531, 0x556),
          (0x1E00, 0x1FFF), (0x2126, 0x212B), (0xFF21, 0xFF3A)]


def simple_fold(c):
    ch = chr(c)
    for f in (ch.casefold(), ch.lower()):
        if len(f) == 1:
            return ord(f)
    return c


def runs():
    fold = {c: simple_fold(c) for a, b in BLOCKS for c in range(a, b + 1)}
    fold = {c: f for c, f in fold.items() if f != c}
    left, out = sorted(fold), []
    while left:
        c = left[0]
        d = fold[c] - c
        best = (1, 1)
        for stride in (1, 2):
            n = 1
            # A run of stride 2 may not step over a code point that folds.
            while fold.get(c + n * stride, None) == c + n * stride + d and \
                    all(c + n * stride - k not in fold for k in range(1, stride)):
                n += 1
            if n > best[0]:
                best = (n, stride)
        n, stride = best
        out.append((c, n, d, stride))
        taken = {c + k * stride for k in range(n)}
        left = [k for k in left if k not in taken]
    # Check: the runs give back the folding.
    back = {c + k * s: c + k * s + d for c, n, d, s in out for k in range(n)}
    assert back == fold
    return out


if __name__ == "__main__":
    r = runs()
    print("// %d runs, made by scripts/fold_table.py" % len(r))
    for c, n, d, s in r:
        print("    {0x%04X, %d, %d, %d}," % (c, n, d, s))
