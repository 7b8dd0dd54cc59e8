// The download's query and its Content-Disposition header, over any bytes.
// A query is accepted only with a name that stays inside the recording
// directory; the header built from an accepted name is one line of
// printable ASCII whose quoted file name cannot be ended early, and its
// filename* value decodes back to the download name.
#include <string>
#include <string_view>

#include "check.h"
#include "disposition.h"
#include "query.h"

namespace {

int hex(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
  std::string_view raw(reinterpret_cast<const char *>(data), size);
  rec::Query q;
  if (rec::parse_query(raw, q) != rec::QueryError::none) return 0;
  FUZZ_CHECK(rec::valid_name(q.name));
  FUZZ_CHECK(!q.name.empty() && q.name.size() <= rec::NAME_MAX_LEN);
  FUZZ_CHECK(q.name[0] != '.' && q.name.find('/') == std::string::npos);
  FUZZ_CHECK(q.name.find("..") == std::string::npos);

  std::string h = rec::content_disposition(q.name);
  for (unsigned char c : h) FUZZ_CHECK(c >= 0x20 && c < 0x7f);
  const std::string_view start = "attachment; filename=\"";
  FUZZ_CHECK(h.compare(0, start.size(), start) == 0);
  size_t close = h.find('"', start.size());
  FUZZ_CHECK(close != std::string::npos);
  FUZZ_CHECK(h.find('\\') == std::string::npos);
  std::string_view rest = std::string_view(h).substr(close + 1);
  if (rest.empty()) return 0;
  const std::string_view star = "; filename*=UTF-8''";
  FUZZ_CHECK(rest.substr(0, star.size()) == star);
  std::string decoded;
  for (size_t i = star.size(); i < rest.size(); i++) {
    if (rest[i] == '%') {
      FUZZ_CHECK(i + 2 < rest.size());
      decoded += static_cast<char>(hex(rest[i + 1]) * 16 + hex(rest[i + 2]));
      i += 2;
    } else {
      FUZZ_CHECK(rest[i] != '"' && rest[i] != ';' && rest[i] != ' ');
      decoded += rest[i];
    }
  }
  FUZZ_CHECK(decoded == rec::download_name(q.name));
  return 0;
}
