// ASCII letter case and blanks as the protocol texts need them: header
// tokens, origins, column names and LIKE's folding all change A-Z only and
// leave every other byte, UTF-8 included, as it is; the blanks around a
// header's items are spaces and tabs only.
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

// True for the blanks that may stand around a header's items: space, tab.
inline constexpr bool ascii_blank(char c) { return c == ' ' || c == '\t'; }

// `s` without the blanks at its front.
inline constexpr std::string_view ascii_trim_front(std::string_view s) {
  while (!s.empty() && ascii_blank(s.front())) s.remove_prefix(1);
  return s;
}

// `s` without the blanks at either end.
inline constexpr std::string_view ascii_trim(std::string_view s) {
  s = ascii_trim_front(s);
  while (!s.empty() && ascii_blank(s.back())) s.remove_suffix(1);
  return s;
}
