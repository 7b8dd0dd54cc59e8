// Parsing and checking of a download's query.
#include "query.h"

#include "base/hex.h"

namespace rec {

bool valid_name(std::string_view name) {
  if (name.empty() || name.size() > NAME_MAX_LEN) return false;
  if (name[0] == '.') return false;
  if (name.find("..") != std::string_view::npos) return false;
  for (unsigned char c : name)
    if (c == '/' || c < 0x20 || c == 0x7f) return false;
  return true;
}

QueryError parse_query(std::string_view raw, Query &out) {
  out = Query{};
  size_t amp = raw.find('&');
  std::string_view name = raw.substr(0, amp);
  // Three bytes of escape per name byte at most; a longer text cannot
  // decode to a valid name, and stopping here bounds the work.
  if (name.size() > 3 * NAME_MAX_LEN) return QueryError::bad_name;
  for (size_t i = 0; i < name.size(); i++) {
    if (name[i] != '%') {
      out.name += name[i];
      continue;
    }
    int hi = i + 1 < name.size() ? hex_value(name[i + 1]) : -1;
    int lo = i + 2 < name.size() ? hex_value(name[i + 2]) : -1;
    if (hi < 0 || lo < 0) return QueryError::bad_escape;
    out.name += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  while (amp != std::string_view::npos) {
    size_t next = raw.find('&', amp + 1);
    std::string_view option = raw.substr(amp + 1, next == std::string_view::npos
                                                       ? std::string_view::npos
                                                       : next - amp - 1);
    if (option == "audio") {
      out.audio = true;
    } else if (option.starts_with("token=")) {
      // Checked by the caller; two tokens would leave it unclear which one.
      if (out.has_token) return QueryError::bad_option;
      out.has_token = true;
      out.token.assign(option.substr(6));
    } else if (option.starts_with("key=")) {
      // A link of an older page, which carried the page key: known, so
      // that the refusal can say what to do, and never compared.
      out.has_key = true;
    } else {
      return QueryError::bad_option;
    }
    amp = next;
  }
  return valid_name(out.name) ? QueryError::none : QueryError::bad_name;
}

}  // namespace rec
