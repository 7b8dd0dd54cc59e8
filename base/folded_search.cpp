// Folded search: the needle is folded once, with its automaton's fall-back
// table and the bytes that may begin its first code point; the text is
// folded as it is read. While nothing of the needle is matched, bytes that
// cannot begin its first code point are passed over without decoding: most
// of a text is, and such a byte is never inside a unit the decoding would
// make (a lead byte or an ASCII byte always begins one).
#include "base/folded_search.h"

#include "base/case_fold.h"
#include "base/utf8.h"

namespace {

// The units of a needle and of a text that are not UTF-8: above every code
// point, and different, so that neither equals anything.
constexpr uint32_t TEXT_NOT_UTF8 = 0x110000;
constexpr uint32_t NEEDLE_NOT_UTF8 = 0x110001;

// Reads the unit at `s[i]` (REQUIRES: i < s.size()), folded; moves `i`
// past it.
uint32_t next_folded(std::string_view s, size_t &i, uint32_t not_utf8) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    i++;
    return fold_code_point(c);
  }
  size_t bad = 0;
  const size_t len = utf8_sequence(s.substr(i), bad);
  if (len == 0) {
    i += bad;
    return not_utf8;
  }
  const uint32_t cp = static_cast<uint32_t>(utf8_code_point(s.data() + i, len));
  i += len;
  return fold_code_point(cp);
}

// The first byte of `cp` in UTF-8.
unsigned char lead_byte(uint32_t cp) {
  if (cp < 0x80) return static_cast<unsigned char>(cp);
  if (cp < 0x800) return static_cast<unsigned char>(0xC0 | (cp >> 6));
  if (cp < 0x10000) return static_cast<unsigned char>(0xE0 | (cp >> 12));
  return static_cast<unsigned char>(0xF0 | (cp >> 18));
}

}  // namespace

void fold_needle(std::string_view needle, uint32_t *space, FoldedNeedle &out) {
  out = FoldedNeedle();
  uint32_t *points = space;
  uint32_t *fall = space + needle.size();
  size_t n = 0;
  for (size_t i = 0; i < needle.size();) points[n++] = next_folded(needle, i, NEEDLE_NOT_UTF8);
  if (n > 0) fall[0] = 0;
  for (size_t k = 1, b = 0; k < n; k++) {
    while (b > 0 && points[k] != points[b]) b = fall[b - 1];
    if (points[k] == points[b]) b++;
    fall[k] = b;
  }
  out.points = points;
  out.fall = fall;
  out.length = n;
  if (n == 0 || points[0] == NEEDLE_NOT_UTF8) return;
  uint32_t sources[FOLD_SOURCES_MAX];
  const size_t count = fold_sources(points[0], sources, FOLD_SOURCES_MAX);
  for (size_t k = 0; k < count; k++) out.leads[lead_byte(sources[k])] = true;
}

bool folded_holds(std::string_view text, const FoldedNeedle &needle) {
  if (needle.length == 0) return true;
  const unsigned char *u = reinterpret_cast<const unsigned char *>(text.data());
  const size_t size = text.size();
  size_t i = 0, k = 0;  // k: code points of the needle matched so far
  while (i < size) {
    if (k == 0) {
      while (i < size && !needle.leads[u[i]]) i++;
      if (i == size) break;
    }
    const uint32_t c = next_folded(text, i, TEXT_NOT_UTF8);
    while (k > 0 && needle.points[k] != c) k = needle.fall[k - 1];
    if (needle.points[k] == c && ++k == needle.length) return true;
  }
  return false;
}
