// Hex digits as the programs' percent-escapes and keys write them.
#pragma once

// The value of the hex digit `c` (either case), or -1.
inline constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Lowercase digits, by value: keys and tokens are written with these.
inline constexpr char HEX_DIGITS[] = "0123456789abcdef";
