// Putting database and file-system text into the XML response.
#pragma once

#include <string>
#include <string_view>

// A byte that may pass unchanged: above 0x1F and none of '<', '&', '>'.
inline bool xml_plain(unsigned char c) { return c > 0x1F && c != '<' && c != '&' && c != '>'; }

// Walks `text` by runs of plain bytes, calling emit(ptr, len) for each run
// and for each entity; stops at the first byte that ends the value.
template <typename Emit>
void xml_escape_runs(std::string_view text, Emit emit) {
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    while (i < text.size() && xml_plain(static_cast<unsigned char>(text[i]))) i++;
    if (i > start) emit(text.data() + start, i - start);
    if (i == text.size()) return;
    if (text[i] == '<')
      emit("&lt;", 4);
    else if (text[i] == '&')
      emit("&amp;", 5);
    else
      return;  // NUL, '>' or a control byte ends the value
    i++;
  }
}

// Prints a text value as XML character data: '<' as "&lt;", '&' as "&amp;",
// and the value cut at its first '>' or control byte (0x01-0x1F). Bytes from
// 0x80 up pass unchanged, so UTF-8 stays UTF-8. A null pointer prints nothing.
void print_xml_text(const char *text);

// The pure core of print_xml_text: appends the escaped form of `text`
// (up to its first NUL, '>' or control byte) to `out`.
void xml_escape_append(std::string_view text, std::string &out);

// Lowers ASCII 'A'-'Z' of `name` into one static buffer and returns it; the
// result stays valid until the next call. Names of any length are lowered
// whole; a null name gives "".
const char *lowercase_name(const char *name);
