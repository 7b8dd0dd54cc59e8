// Case folding of one code point, for searches that ignore case in the
// languages the receiver's EPG is written in: Latin with its extensions,
// Greek, Cyrillic and Armenian, and the letter-like and full-width Latin
// letters. A small table of our own (no locale, no ICU: the receiver's C
// library has neither, and the release must stay small); whole numbers
// only, so it runs on a CPU without an FPU.
//
// The folding is Unicode's simple one: one code point to one. So "ß"
// folds to itself and capital "ẞ" to "ß", but neither to "ss"; final
// sigma "ς" and "Σ" fold to "σ", the long s "ſ" to "s", Kelvin's "K" to
// "k"; dotted capital "İ" (whose folding is two code points) stays as it is.
#pragma once

#include <cstddef>
#include <cstdint>

// The code point `c` folds to: itself when it has no other case.
uint32_t fold_code_point(uint32_t c);

// Writes to `out` (room for `cap`) every code point that folds to
// `target`, `target` among them when it folds to itself; gives their
// count, at most FOLD_SOURCES_MAX. REQUIRES: `cap` >= FOLD_SOURCES_MAX.
constexpr size_t FOLD_SOURCES_MAX = 8;
size_t fold_sources(uint32_t target, uint32_t *out, size_t cap);
