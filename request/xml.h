// Putting database and file-system text into the XML response.
#pragma once

#include <string>
#include <string_view>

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
