// Putting database and file-system text into the XML response.
#pragma once

#include <string>
#include <string_view>

#include "base/utf8.h"

// A byte that may pass unchanged: above 0x1F and none of '<', '&', '>'.
inline bool xml_plain(unsigned char c) { return c > 0x1F && c != '<' && c != '&' && c != '>'; }

// The entity that stands for `c` in an escaped value ('"' reaches it only
// in an attribute); empty for a byte that ends the value.
inline std::string_view xml_entity(unsigned char c) {
  switch (c) {
    case '<':
      return "&lt;";
    case '&':
      return "&amp;";
    case '"':
      return "&quot;";
    default:
      return {};
  }
}

// True for U+FFFE and U+FFFF (EF BF BE, EF BF BF), which XML does not
// allow; `seq` is one well-formed UTF-8 sequence.
inline bool xml_noncharacter(std::string_view seq) {
  return seq.size() == 3 && seq[0] == '\xEF' && seq[1] == '\xBF' &&
         (seq[2] == '\xBE' || seq[2] == '\xBF');
}

// What an escaped value is and where it stands: database or file-system
// text as character data, or as an attribute value between double quotes
// (where '"' is "&quot;" too), both cut at the first '>' or control byte,
// the form the receiver's front end and the scripts written against it
// read; or a message (an error text, which may quote the caller's
// own words) as character data kept whole.
enum class XmlValue { text, attribute, message };

// How a message writes a control byte: TAB, LF and CR as character
// references, which read back as themselves (a raw CR would read as LF, and
// a raw line feed would end the line of a bare error text that stands among
// the header lines); every other control byte as U+FFFD, since XML 1.0
// allows it in no form at all. Empty for a byte that is no control byte.
inline std::string_view xml_message_control(unsigned char c) {
  switch (c) {
    case '\t':
      return "&#9;";
    case '\n':
      return "&#10;";
    case '\r':
      return "&#13;";
    default:
      return c < 0x20 ? std::string_view(UTF8_REPLACEMENT, 3) : std::string_view();
  }
}

// The one escaper of every text in the XML answer. Prints `text` by
// calling emit(ptr, len) for each run of bytes that pass unchanged and for
// each entity: '<' as "&lt;", '&' as "&amp;" (and in an attribute '"' as
// "&quot;"). Database and file-system text is cut at its first '>', NUL or
// other control byte (0x01-0x1F); a message goes on whole, '>' as "&gt;"
// and control bytes as xml_message_control writes them. Bytes that are not
// UTF-8 (each maximal ill-formed run) and U+FFFE and U+FFFF, which XML does
// not allow, are printed as U+FFFD. An entity or a character is never
// split between two calls.
template <typename Emit>
void print_xml_text(std::string_view text, XmlValue where, Emit emit) {
  const bool quote = where == XmlValue::attribute;
  size_t i = 0;
  size_t start = 0;  // of the run not yet emitted
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80 && xml_plain(c) && !(quote && c == '"')) {
      i++;
      continue;
    }
    if (c >= 0x80) {
      size_t bad = 0;
      const size_t len = utf8_sequence(text.substr(i), bad);
      if (len && !xml_noncharacter(text.substr(i, len))) {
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
    std::string_view entity = xml_entity(c);
    if (entity.empty() && where == XmlValue::message)
      entity = c == '>' ? std::string_view("&gt;") : xml_message_control(c);
    if (entity.empty()) return;  // NUL, '>' or a control byte ends the value
    emit(entity.data(), entity.size());
    start = ++i;
  }
  if (i > start) emit(text.data() + start, i - start);
}

// The error text of a failure as the XML answer appends it, and as any
// answer begins with it before the header has gone out: "ERROR: ", the
// message escaped as a message (print_xml_text), and two line feeds. A
// message may quote what the caller sent (an unknown command, a refused
// parameter, the engine's words about a statement): after the header it is
// character data of the open document, before it a line among the header
// lines, and in neither place may it become markup or a line of its own.
template <typename Emit>
void error_text_runs(std::string_view msg, Emit emit) {
  emit("ERROR: ", 7);
  print_xml_text(msg, XmlValue::message, emit);
  emit("\n\n", 2);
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

// Appends `name` made a well-formed XML name (xml_name_runs) to `out`.
void xml_name_append(std::string_view name, std::string &out);

// Lowers ASCII 'A'-'Z' of `name` into one static buffer and returns it; the
// result stays valid until the next call. Names of any length are lowered
// whole; a null name gives "".
const char *lowercase_name(const char *name);
