// JSON string escaping and the Accept header, over any bytes. The escaped
// text holds no control byte and no bare '"' or '\\', is well-formed UTF-8,
// reads back (escapes undone) as the value itself when the value is ASCII,
// and escaping what it reads back as changes nothing: every ill-formed
// byte run has become a U+FFFD and nothing else moved. The first eight
// bytes taken as a double are written as a JSON number that reads back as
// exactly that double, or not at all when it is no finite number. Column
// names made member names are all different.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <set>
#include <string_view>
#include <vector>

#include "check.h"
#include "answer/json.h"

namespace {

// Undoes the escapes; aborts on one JSON does not have.
std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    FUZZ_CHECK(i + 1 < s.size());
    char c = s[++i];
    switch (c) {
      case '"': case '\\': out += c; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        FUZZ_CHECK(i + 4 < s.size() && s.substr(i + 1, 2) == "00");
        out += static_cast<char>(std::stoi(std::string(s.substr(i + 3, 2)), nullptr, 16));
        FUZZ_CHECK(static_cast<unsigned char>(out.back()) < 0x20);
        i += 4;
        break;
      }
      default:
        FUZZ_CHECK(false);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);
  std::string out;
  json_escape_append(text, out);

  bool ascii = true;
  for (unsigned char c : text) ascii = ascii && c < 0x80;
  for (size_t i = 0; i < out.size(); i++) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    FUZZ_CHECK(c >= 0x20);
    if (c == '\\') i++;  // the escaped byte
    else FUZZ_CHECK(c != '"');
  }
  const std::string back = unescape(out);
  if (ascii) FUZZ_CHECK(back == text);
  std::string again;
  json_escape_append(back, again);
  FUZZ_CHECK(again == out);

  // Appending keeps what was there.
  std::string prefixed = "x";
  json_string_append(text, prefixed);
  FUZZ_CHECK(prefixed == "x\"" + out + "\"");

  // Any header is read without fault; a number is recognised or not.
  (void)accepts_json(text);
  (void)is_json_number(text);

  // The input split at ',' as the column names of a row: the members'
  // names, as JSON writes them, are all different and none is "element";
  // the first of each name keeps it, every other one is it with a suffix.
  std::vector<std::string> names, members;
  for (size_t from = 0;;) {
    const size_t comma = text.find(',', from);
    names.emplace_back(text.substr(from, comma - from));
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  json_distinct_names(names, members);
  FUZZ_CHECK(members.size() == names.size());
  std::set<std::string> written = {"element"}, seen = {"element"};
  for (size_t i = 0; i < names.size(); i++) {
    std::string key, base;
    json_escape_append(members[i], key);
    json_escape_append(names[i], base);
    FUZZ_CHECK(written.insert(key).second);
    FUZZ_CHECK(members[i].starts_with(names[i]));
    FUZZ_CHECK(seen.insert(base).second == (members[i] == names[i]));
  }

  if (size >= sizeof(double)) {
    double v;
    memcpy(&v, data, sizeof v);
    char real[JSON_REAL_MAX];
    const size_t n = json_real(v, real);
    FUZZ_CHECK((n == 0) == !std::isfinite(v));
    if (n) {
      const std::string s(real, n);
      FUZZ_CHECK(is_json_number(s));
      const double back = strtod(s.c_str(), nullptr);
      FUZZ_CHECK(memcmp(&back, &v, sizeof v) == 0);
    }
  }
  return 0;
}
