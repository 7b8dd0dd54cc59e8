// Database values written into script or into a link. The channel tree puts
// ch_order into a javascript: action and the ids into links back to this
// program; all are integers in the receiver's database, and an integer is
// written exactly as it is stored. Anything else is data that must stay
// where it was put, whoever wrote it into the database: in script a
// quoted string literal, in a link a percent-encoded word.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/require.h"
#include "base/utf8.h"

// True for a decimal integer as the engine writes one: an optional '-',
// then "0" or digits that do not begin with '0'.
inline bool is_plain_integer(std::string_view v) {
  size_t i = !v.empty() && v[0] == '-' ? 1 : 0;
  if (i == v.size()) return false;
  if (v[i] == '0') return i + 1 == v.size();
  for (; i < v.size(); i++)
    if (v[i] < '0' || v[i] > '9') return false;
  return true;
}

namespace embed_detail {
inline constexpr char HEX[] = "0123456789ABCDEF";
inline bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}
}  // namespace embed_detail

// Emits the escape of the character that begins `v` (REQUIRES: a byte that
// is not unreserved): ASCII as \xHH, a UTF-8 character as \uHHHH (two,
// a surrogate pair, beyond U+FFFF), a run of bytes that are not UTF-8 as
// \uFFFD. Returns how many bytes of `v` the escape stands for.
template <typename Emit>
size_t script_escape(std::string_view v, Emit &emit) {
  using embed_detail::HEX;
  REQUIRE(!v.empty() && !embed_detail::unreserved(static_cast<unsigned char>(v[0])));
  const unsigned char c = static_cast<unsigned char>(v[0]);
  if (c < 0x80) {
    const char e[4] = {'\\', 'x', HEX[c >> 4], HEX[c & 0xF]};
    emit(e, 4);
    return 1;
  }
  auto unit = [&emit](unsigned long u) {
    const char e[6] = {'\\', 'u', HEX[(u >> 12) & 0xF], HEX[(u >> 8) & 0xF], HEX[(u >> 4) & 0xF],
                       HEX[u & 0xF]};
    emit(e, 6);
  };
  size_t bad = 0;
  const size_t len = utf8_sequence(v, bad);
  const unsigned long cp = len ? utf8_code_point(v.data(), len) : 0xFFFD;
  if (cp > 0xFFFF) {
    unit(0xD800 + ((cp - 0x10000) >> 10));
    unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
  } else {
    unit(cp);
  }
  return len ? len : bad;
}

// Walks `v` as the argument of a script call: a plain integer unchanged
// (and a NULL as nothing: the front end's tree gets those bytes for a
// channel without a number), anything else as a string
// literal in single quotes in which every byte but letters, digits, '_',
// '-' and '.' is an escape (script_escape). The literal holds no quote,
// '%', '&', '<' or '>', so neither the attribute, nor the percent-decoding
// of a javascript: URL, nor the script's own syntax can end it early.
template <typename Emit>
void script_argument_runs(std::string_view v, Emit emit) {
  if (v.empty() || is_plain_integer(v)) {
    emit(v.data(), v.size());
    return;
  }
  emit("'", 1);
  size_t i = 0, start = 0;
  while (i < v.size()) {
    if (embed_detail::unreserved(static_cast<unsigned char>(v[i]))) {
      i++;
      continue;
    }
    if (i > start) emit(v.data() + start, i - start);
    i += script_escape(v.substr(i), emit);
    start = i;
  }
  if (i > start) emit(v.data() + start, i - start);
  emit("'", 1);
}

// Walks `v` as the parameter word of a link to this program
// ("...?CHANTREE:LISTPROV%20" followed by it): a plain integer unchanged,
// anything else with every byte but letters, digits, '_', '-' and '.' as
// "%25HH". The program decodes a link's escapes once before it splits the
// commands, so such a byte arrives as the three characters "%HH": the
// parameter stays one word of its own command (no ';' ends it, no blank
// splits it) and is refused there as no key.
template <typename Emit>
void link_parameter_runs(std::string_view v, Emit emit) {
  using embed_detail::HEX;
  if (is_plain_integer(v)) {
    emit(v.data(), v.size());
    return;
  }
  size_t i = 0, start = 0;
  for (; i < v.size(); i++) {
    const unsigned char c = static_cast<unsigned char>(v[i]);
    if (embed_detail::unreserved(c)) continue;
    if (i > start) emit(v.data() + start, i - start);
    const char e[5] = {'%', '2', '5', HEX[c >> 4], HEX[c & 0xF]};
    emit(e, 5);
    start = i + 1;
  }
  if (i > start) emit(v.data() + start, i - start);
}
