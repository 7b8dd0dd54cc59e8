// The pieces of the JSON answer that depend on bytes alone: choosing JSON
// from the Accept header, escaping strings, recognising numbers and
// writing reals.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"

// True when the Accept header names application/json (any case, with or
// without parameters, anywhere in its comma-separated list). An entry that
// gives it the quality 0 refuses it and does not count.
bool accepts_json(std::string_view accept);

// Room for the longest escape json_escape_byte writes: a backslash, 'u'
// and four hex digits.
constexpr size_t JSON_ESCAPE_MAX = 6;

// The escape of `c`, a '"', a '\\' or a control byte (below 0x20), into
// `esc` (JSON_ESCAPE_MAX bytes): the short form where JSON has one, else
// backslash, "u00" and two lower-case hex digits. Returns its length, 2 or 6.
inline size_t json_escape_byte(unsigned char c, char *esc) {
  static constexpr char HEX[] = "0123456789abcdef";
  esc[0] = '\\';
  switch (c) {
    case '"': esc[1] = '"'; return 2;
    case '\\': esc[1] = '\\'; return 2;
    case '\b': esc[1] = 'b'; return 2;
    case '\f': esc[1] = 'f'; return 2;
    case '\n': esc[1] = 'n'; return 2;
    case '\r': esc[1] = 'r'; return 2;
    case '\t': esc[1] = 't'; return 2;
    default:
      esc[1] = 'u';
      esc[2] = '0';
      esc[3] = '0';
      esc[4] = HEX[c >> 4];
      esc[5] = HEX[c & 0xF];
      return 6;
  }
}

// Walks `text` whole as the inside of a JSON string, calling emit(ptr, len)
// for each run of bytes that pass unchanged and for each escape: '"', '\\'
// and the control bytes escaped, well-formed UTF-8 copied, and each maximal
// run of bytes that is not (overlong forms, surrogates, cut sequences,
// 0xF5-0xFF) written as one U+FFFD. An escape or a character is never split
// between two calls, so the output may be cut after any call.
template <typename Emit>
void json_escape_runs(std::string_view text, Emit emit) {
  size_t i = 0;
  size_t start = 0;  // of the run not yet emitted
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      i++;
      continue;
    }
    size_t bad = 0;
    const size_t len = c >= 0x80 ? utf8_sequence(text.substr(i), bad) : 0;
    if (len) {
      i += len;
      continue;
    }
    if (i > start) emit(text.data() + start, i - start);
    if (c >= 0x80) {
      emit(UTF8_REPLACEMENT, 3);
      i += bad;
    } else {
      char esc[JSON_ESCAPE_MAX];
      emit(esc, json_escape_byte(c, esc));
      i++;
    }
    start = i;
  }
  if (i > start) emit(text.data() + start, i - start);
}

// Appends what json_escape_runs walks to `out`.
void json_escape_append(std::string_view text, std::string &out);

// The same between double quotes.
inline void json_string_append(std::string_view text, std::string &out) {
  out.push_back('"');
  json_escape_append(text, out);
  out.push_back('"');
}

// True when `text` is a number as JSON writes one ("-12", "0.5", "1.0e+30";
// not "+1", "01", ".5", "Inf" or the empty text).
bool is_json_number(std::string_view text);

// Room for any text json_real writes.
constexpr size_t JSON_REAL_MAX = 32;

// Writes the finite double `v` into `out` (JSON_REAL_MAX bytes) as the
// shortest decimal digits that read back as exactly `v`, laid out as the
// engine lays out its reals so that a value it already wrote exactly keeps
// its bytes: fixed notation for exponents -4 to 14, else d.ddde+XX, and
// always a fraction ("100.0", "1.0e+300", "-0.0"). Returns the length, or 0
// for an infinity or a NaN, which JSON cannot write as a number.
size_t json_real(double v, char *out);

// The member names under which one object carries values named `names`
// (in order, after its own "element"), all different as JSON readers
// compare them (after the escaping, so bytes that are not UTF-8 count as
// the U+FFFD they become): the first value of a name keeps it, a later one
// and one named "element" get the name with "_2", "_3", ... added, the
// first such name not taken by the object already (its own members and the
// renamed ones before). Written into `out`, one per name. Linear in the
// names' bytes (expected), whatever they hold: each base name counts on
// from where it stopped.
void json_distinct_names(const std::vector<std::string> &names, std::vector<std::string> &out);
