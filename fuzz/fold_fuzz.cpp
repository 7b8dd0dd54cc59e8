// The folded search over any bytes: the input is the needle, a line feed,
// and the text. Its answer must be the plain one, found by folding both
// whole and comparing at every place; the needle's tables stay within the
// space they were given; and a text always holds itself and every piece of
// itself that begins and ends on whole units.
#include <string_view>
#include <vector>

#include "base/case_fold.h"
#include "base/folded_search.h"
#include "base/utf8.h"
#include "check.h"

namespace {

// The text as folded units, with `bad` for each ill-formed run.
std::vector<uint32_t> units(std::string_view s, uint32_t bad_unit, std::vector<size_t> *starts) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < s.size();) {
    if (starts) starts->push_back(i);
    size_t bad = 0;
    const size_t len = utf8_sequence(s.substr(i), bad);
    out.push_back(len ? fold_code_point(static_cast<uint32_t>(utf8_code_point(s.data() + i, len)))
                      : bad_unit);
    i += len ? len : bad;
  }
  if (starts) starts->push_back(s.size());
  return out;
}

bool plain_holds(const std::vector<uint32_t> &text, const std::vector<uint32_t> &needle) {
  if (needle.size() > text.size()) return false;
  for (size_t at = 0; at + needle.size() <= text.size(); at++) {
    size_t k = 0;
    while (k < needle.size() && text[at + k] == needle[k]) k++;
    if (k == needle.size()) return true;
  }
  return false;
}

bool holds(std::string_view text, std::string_view needle) {
  // One more than needed, set to a mark that must stay.
  std::vector<uint32_t> space(folded_needle_space(needle.size()) + 1, 0xA5A5A5A5u);
  FoldedNeedle n;
  fold_needle(needle, space.data(), n);
  const bool found = folded_holds(text, n);
  FUZZ_CHECK(space.back() == 0xA5A5A5A5u);
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
  const std::string_view in(reinterpret_cast<const char *>(data), size);
  const size_t nl = in.find('\n');
  const std::string_view needle = in.substr(0, nl);
  const std::string_view text = nl == std::string_view::npos ? "" : in.substr(nl + 1);
  const bool found = holds(text, needle);
  const bool has_bad = !utf8_valid(needle);
  FUZZ_CHECK(found == (!has_bad && plain_holds(units(text, 0x110000, nullptr),
                                               units(needle, 0x110001, nullptr))));
  std::vector<size_t> starts;
  units(text, 0, &starts);
  if (utf8_valid(text)) {
    FUZZ_CHECK(holds(text, text));
    const size_t a = starts[starts.size() / 3], b = starts[starts.size() * 2 / 3];
    FUZZ_CHECK(holds(text, text.substr(a, b - a)));
  }
  return 0;
}
