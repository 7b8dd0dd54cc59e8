// Putting database and file-system text into the XML response.
#pragma once

#include <string>
#include <string_view>

#include "utf8.h"

// A byte that may pass unchanged: above 0x1F and none of '<', '&', '>'.
inline bool xml_plain(unsigned char c) { return c > 0x1F && c != '<' && c != '&' && c != '>'; }

// Walks `text` by runs of plain bytes, calling emit(ptr, len) for each run
// and for each entity; stops at the first byte that ends the value. Bytes
// that are not UTF-8 (each maximal ill-formed run) and U+FFFE and U+FFFF,
// which XML does not allow, are emitted as U+FFFD; an entity or a
// character is never split between two calls.
template <typename Emit>
void xml_escape_runs(std::string_view text, Emit emit) {
  size_t i = 0;
  size_t start = 0;  // of the run not yet emitted
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80 && xml_plain(c)) {
      i++;
      continue;
    }
    if (c >= 0x80) {
      size_t bad = 0;
      const size_t len = utf8_sequence(text.substr(i), bad);
      // EF BF BE and EF BF BF are U+FFFE and U+FFFF.
      if (len && !(len == 3 && c == 0xEF && text[i + 1] == '\xBF' &&
                   (text[i + 2] == '\xBE' || text[i + 2] == '\xBF'))) {
        i += len;
        continue;
      }
      if (i > start) emit(text.data() + start, i - start);
      emit(UTF8_REPLACEMENT, 3);
      i += len ? len : bad;
      start = i;
      continue;
    }
    if (i > start) emit(text.data() + start, i - start);
    if (c == '<')
      emit("&lt;", 4);
    else if (c == '&')
      emit("&amp;", 5);
    else
      return;  // NUL, '>' or a control byte ends the value
    i++;
    start = i;
  }
  if (i > start) emit(text.data() + start, i - start);
}

// The same for an attribute value between double quotes: '"' as "&quot;".
template <typename Emit>
void xml_attr_escape_runs(std::string_view text, Emit emit) {
  xml_escape_runs(text, [&emit](const char *p, size_t n) {
    for (size_t k; (k = std::string_view(p, n).find('"')) != std::string_view::npos;) {
      if (k) emit(p, k);
      emit("&quot;", 6);
      p += k + 1;
      n -= k + 1;
    }
    if (n) emit(p, n);
  });
}

// True when the code point may begin an XML name, or (`first` false) stand
// later in one. ':' is left out: a name with a colon is read as one with a
// namespace prefix that nothing declares.
inline bool xml_name_char(unsigned long cp, bool first) {
  if ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || cp == '_') return true;
  if (cp >= 0xC0 && cp != 0xD7 && cp != 0xF7 &&
      (cp <= 0x2FF || (cp >= 0x370 && cp <= 0x1FFF && cp != 0x37E) || cp == 0x200C ||
       cp == 0x200D || (cp >= 0x2070 && cp <= 0x218F) || (cp >= 0x2C00 && cp <= 0x2FEF) ||
       (cp >= 0x3001 && cp <= 0xD7FF) || (cp >= 0xF900 && cp <= 0xFDCF) ||
       (cp >= 0xFDF0 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0xEFFFF)))
    return true;
  if (first) return false;
  return (cp >= '0' && cp <= '9') || cp == '-' || cp == '.' || cp == 0xB7 ||
         (cp >= 0x300 && cp <= 0x36F) || cp == 0x203F || cp == 0x2040;
}

// Walks `name` as a well-formed XML name, calling emit(ptr, len) for runs
// that pass unchanged and for each replacement: a character that may not
// stand where it is becomes '_' ("count(*)" gives "count___"), bytes that
// are not UTF-8 become U+FFFD, and the empty name is "_". A name that is
// already an XML name passes whole, in one call.
template <typename Emit>
void xml_name_runs(std::string_view name, Emit emit) {
  if (name.empty()) {
    emit("_", 1);
    return;
  }
  size_t i = 0;
  size_t start = 0;
  while (i < name.size()) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    size_t len = 1, bad = 0;
    unsigned long cp = c;
    if (c >= 0x80) {
      len = utf8_sequence(name.substr(i), bad);
      if (!len) {
        if (i > start) emit(name.data() + start, i - start);
        emit(UTF8_REPLACEMENT, 3);
        i += bad;
        start = i;
        continue;
      }
      cp = utf8_code_point(name.data() + i, len);
    }
    if (!xml_name_char(cp, i == 0)) {
      if (i > start) emit(name.data() + start, i - start);
      emit("_", 1);
      start = i + len;
    }
    i += len;
  }
  if (i > start) emit(name.data() + start, i - start);
}

// Prints a text value as XML character data: '<' as "&lt;", '&' as "&amp;",
// and the value cut at its first '>' or control byte (0x01-0x1F). UTF-8
// passes unchanged; bytes that are not UTF-8 become U+FFFD. A null pointer
// prints nothing.
void print_xml_text(const char *text);

// The pure core of print_xml_text: appends the escaped form of `text`
// (up to its first NUL, '>' or control byte) to `out`.
void xml_escape_append(std::string_view text, std::string &out);

// Appends `name` made a well-formed XML name (xml_name_runs) to `out`.
void xml_name_append(std::string_view name, std::string &out);

// Lowers ASCII 'A'-'Z' of `name` into one static buffer and returns it; the
// result stays valid until the next call. Names of any length are lowered
// whole; a null name gives "".
const char *lowercase_name(const char *name);
