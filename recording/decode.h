// The two decoding steps of recording's texts: one hex digit of a
// %-escape, and one UTF-8 sequence. Each caller adds its own rule around
// them (what a bad escape or a bad sequence means for it).
#pragma once

#include <cstddef>
#include <string_view>

namespace rec {

// The value of the hex digit `c` (either case), or -1.
inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The length (1 to 4) of the well-formed UTF-8 sequence at s[i], or 0 when
// the bytes there are none: a stray continuation byte, a lead byte of 0xF8
// or more, a sequence cut by the end of `s`, an overlong form, a surrogate,
// or a code point above U+10FFFF. REQUIRES: i < s.size().
inline size_t utf8_sequence(std::string_view s, size_t i) {
  unsigned char c = s[i];
  size_t n;
  unsigned min, cp;
  if (c < 0x80) return 1;
  if ((c & 0xe0) == 0xc0) { n = 1; min = 0x80; cp = c & 0x1f; }
  else if ((c & 0xf0) == 0xe0) { n = 2; min = 0x800; cp = c & 0x0f; }
  else if ((c & 0xf8) == 0xf0) { n = 3; min = 0x10000; cp = c & 0x07; }
  else return 0;
  if (i + n >= s.size()) return 0;
  for (size_t k = 1; k <= n; k++) {
    unsigned char d = s[i + k];
    if ((d & 0xc0) != 0x80) return 0;
    cp = cp << 6 | (d & 0x3f);
  }
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return n + 1;
}

}  // namespace rec
