// Finding a text in another whatever the case of their letters: both are
// read as UTF-8 and compared code point by folded code point
// (base/case_fold.h). One pass over the text searched, in time linear in
// its length whatever its bytes (a Knuth-Morris-Pratt automaton over the
// folded needle), and no memory of its own: the search's tables live in
// space the caller gives. Bytes that are not UTF-8 are read as one unit per
// maximal ill-formed run (as the answers show them, one U+FFFD each) that
// equals nothing: a needle with such bytes is found nowhere, and such bytes
// in a text are skipped over like any other letter that does not match.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// A needle made ready for folded_holds. Valid while the space it was made
// in lives.
struct FoldedNeedle {
  const uint32_t *points = nullptr;  // the needle's folded code points
  const uint32_t *fall = nullptr;    // fall[k]: the longest proper border of points[0..k]
  size_t length = 0;                 // code points in the needle
  // The bytes with which a code point that folds to points[0] begins.
  bool leads[256] = {};
};

// The number of uint32_t the space for a needle of `bytes` bytes takes.
constexpr size_t folded_needle_space(size_t bytes) { return 2 * bytes; }

// Makes `needle` ready in `space` (folded_needle_space(needle.size())
// uint32_t) and fills `out`.
void fold_needle(std::string_view needle, uint32_t *space, FoldedNeedle &out);

// True when `text`, folded, holds the needle, folded; an empty needle is
// in every text.
bool folded_holds(std::string_view text, const FoldedNeedle &needle);
