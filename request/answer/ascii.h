// ASCII letter case as the protocol texts need it: header tokens, column
// names and LIKE's folding all change A-Z only and leave every other byte,
// UTF-8 included, as it is.
#pragma once

#include <string_view>

// `c` with A-Z turned into a-z; every other byte unchanged.
inline constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when `a` and `b` are equal once both are lowered by ascii_lower.
inline constexpr bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}
