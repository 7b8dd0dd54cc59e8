// The one UTF-8 decoding step of the programs: telling a well-formed
// sequence from bytes that are not UTF-8, and reading its code point. Each
// caller adds its own rule on top: both forms of request's answer write
// ill-formed runs as U+FFFD (XML also U+FFFE and U+FFFF, and its element
// names keep only name characters), the recording list trusts its index
// only with texts that SQLite's LIKE reads as they are, and a download's
// name is offered exactly only when all of it is well-formed.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/require.h"

// U+FFFD REPLACEMENT CHARACTER in UTF-8.
inline constexpr char UTF8_REPLACEMENT[] = "\xEF\xBF\xBD";

// Length (1 to 4) of the well-formed UTF-8 sequence at the start of `s`
// (an ASCII byte is one of length 1), or 0 with `bad` set to the length of
// its maximal ill-formed prefix (at least 1), which the answers write as
// one U+FFFD. Stray continuation bytes, overlong forms, surrogates, code
// points above U+10FFFF and sequences cut by the end of `s` are ill-formed.
// REQUIRES: `s` is not empty.
inline size_t utf8_sequence(std::string_view s, size_t &bad) {
  REQUIRE(!s.empty());
  const unsigned char c = static_cast<unsigned char>(s[0]);
  if (c < 0x80) return 1;
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;  // no overlong forms
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    bad = 1;
    return 0;
  }
  for (size_t k = 1; k < len; k++) {
    if (k >= s.size()) {
      bad = k;
      return 0;
    }
    const unsigned char t = static_cast<unsigned char>(s[k]);
    if (k == 1 ? (t < lo || t > hi) : (t & 0xC0) != 0x80) {
      bad = k;
      return 0;
    }
  }
  return len;
}

// The code point of a well-formed sequence of `len` bytes at `p`.
// REQUIRES: `len` is what utf8_sequence gave for `p` (1 to 4).
inline unsigned long utf8_code_point(const char *p, size_t len) {
  REQUIRE(len >= 1 && len <= 4);
  const unsigned char *u = reinterpret_cast<const unsigned char *>(p);
  if (len == 1) return u[0];
  if (len == 2) return ((u[0] & 0x1FUL) << 6) | (u[1] & 0x3FUL);
  if (len == 3) return ((u[0] & 0x0FUL) << 12) | ((u[1] & 0x3FUL) << 6) | (u[2] & 0x3FUL);
  return ((u[0] & 0x07UL) << 18) | ((u[1] & 0x3FUL) << 12) | ((u[2] & 0x3FUL) << 6) |
         (u[3] & 0x3FUL);
}

// True when all of `s` is well-formed UTF-8.
inline bool utf8_valid(std::string_view s) {
  size_t bad = 0;
  for (size_t i = 0, n; i < s.size(); i += n)
    if ((n = utf8_sequence(s.substr(i), bad)) == 0) return false;
  return true;
}
