// JSON string escaping, number syntax and the Accept header.
#include "json.h"

namespace {

constexpr char HEX[] = "0123456789abcdef";
constexpr char REPLACEMENT[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A quality value of zero: "0", "0.", "0.0" up to three zeros.
bool zero_quality(std::string_view q) {
  if (q.empty() || q[0] != '0') return false;
  if (q.size() == 1) return true;
  if (q[1] != '.' || q.size() > 5) return false;
  for (size_t i = 2; i < q.size(); i++)
    if (q[i] != '0') return false;
  return true;
}

// One entry of the list: media range, then ";name=value" parameters.
bool entry_names_json(std::string_view entry) {
  size_t semi = entry.find(';');
  if (!equal_folded(trim(entry.substr(0, semi)), "application/json")) return false;
  while (semi != std::string_view::npos) {
    entry.remove_prefix(semi + 1);
    semi = entry.find(';');
    std::string_view param = trim(entry.substr(0, semi));
    size_t eq = param.find('=');
    if (eq != std::string_view::npos && equal_folded(trim(param.substr(0, eq)), "q") &&
        zero_quality(trim(param.substr(eq + 1))))
      return false;
  }
  return true;
}

// Length of the well-formed UTF-8 sequence at the start of `s` (non-empty,
// first byte >= 0x80), or 0 with `bad` set to the length of its maximal
// ill-formed prefix (at least 1), which becomes one U+FFFD.
size_t utf8_sequence(std::string_view s, size_t &bad) {
  const unsigned char c = static_cast<unsigned char>(s[0]);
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

}  // namespace

bool accepts_json(std::string_view accept) {
  size_t from = 0;
  for (;;) {
    size_t comma = accept.find(',', from);
    if (entry_names_json(accept.substr(from, comma - from))) return true;
    if (comma == std::string_view::npos) return false;
    from = comma + 1;
  }
}

void json_escape_append(std::string_view text, std::string &out) {
  size_t i = 0;
  while (i < text.size()) {
    // A run of printable ASCII other than '"' and '\\' is copied at once.
    size_t start = i;
    while (i < text.size()) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
      i++;
    }
    out.append(text.data() + start, i - start);
    if (i == text.size()) return;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      size_t bad = 0;
      size_t len = utf8_sequence(text.substr(i), bad);
      if (len) {
        out.append(text.data() + i, len);
        i += len;
      } else {
        out.append(REPLACEMENT, 3);
        i += bad;
      }
      continue;
    }
    out.push_back('\\');
    switch (c) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '\b': out.push_back('b'); break;
      case '\f': out.push_back('f'); break;
      case '\n': out.push_back('n'); break;
      case '\r': out.push_back('r'); break;
      case '\t': out.push_back('t'); break;
      default:
        out.append("u00", 3);
        out.push_back(HEX[c >> 4]);
        out.push_back(HEX[c & 0xF]);
    }
    i++;
  }
}

bool is_json_number(std::string_view s) {
  auto digit = [&s](size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; };
  size_t i = 0;
  if (i < s.size() && s[i] == '-') i++;
  if (!digit(i)) return false;
  if (s[i] == '0') {
    i++;
  } else {
    while (digit(i)) i++;
  }
  if (i < s.size() && s[i] == '.') {
    i++;
    if (!digit(i)) return false;
    while (digit(i)) i++;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    i++;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
    if (!digit(i)) return false;
    while (digit(i)) i++;
  }
  return i == s.size();
}
