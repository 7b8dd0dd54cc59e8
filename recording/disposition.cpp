// The Content-Disposition header of a download.
#include "disposition.h"

#include "base/utf8.h"

namespace rec {

namespace {

// Bytes that stand for themselves in an RFC 8187 value (attr-char).
bool attr_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  for (char k : std::string_view("!#$&+-.^_`|~"))
    if (c == static_cast<unsigned char>(k)) return true;
  return false;
}

// Bytes kept as they are inside the quoted filename.
bool quoted_safe(unsigned char c) {
  return c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '%';
}

}  // namespace

std::string download_name(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return std::string(name) + ".mpg";
}

std::string content_disposition(std::string_view name) {
  std::string file = download_name(name);
  std::string value = "attachment; filename=\"";
  bool exact = true;
  for (unsigned char c : file) {
    exact = exact && quoted_safe(c);
    value += quoted_safe(c) ? static_cast<char>(c) : '_';
  }
  value += '"';
  // One bad sequence anywhere rules the exact name out.
  if (exact || !utf8_valid(file)) return value;
  static constexpr char HEX[] = "0123456789ABCDEF";
  value += "; filename*=UTF-8''";
  for (unsigned char c : file) {
    if (attr_char(c)) {
      value += static_cast<char>(c);
    } else {
      value += '%';
      value += HEX[c >> 4];
      value += HEX[c & 15];
    }
  }
  return value;
}

}  // namespace rec
