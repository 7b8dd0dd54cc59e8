// The tail index of suffix_index.h.
#include "suffix_index.h"

#include <algorithm>
#include <utility>

#include "base/ascii.h"
#include "base/require.h"
#include "base/utf8.h"

namespace {

std::string_view key_of(const SuffixIndex &x, uint32_t i) {
  return std::string_view(x.keys).substr(x.starts[i], x.starts[i + 1] - x.starts[i]);
}

// Byte-wise order of unsigned bytes (std::string_view compares char, which
// may be signed; only consistency matters, but keep it explicit).
int compare_bytes(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; i++) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

}  // namespace

void suffix_index_add(SuffixIndex &x, std::string_view text) {
  if (x.starts.empty()) x.starts.push_back(0);
  for (size_t i = text.size(); i-- > 0;) x.keys.push_back(ascii_lower(text[i]));
  x.starts.push_back(static_cast<uint32_t>(x.keys.size()));
}

// True once suffix_index_finish has sorted every text added: before, a
// lookup would find nothing and look as if no text matched.
[[maybe_unused]] bool is_finished(const SuffixIndex &x) {
  return !x.starts.empty() && x.sorted.size() + 1 == x.starts.size();
}

void suffix_index_finish(SuffixIndex &x) {
  if (x.starts.empty()) x.starts.push_back(0);
  const uint32_t n = static_cast<uint32_t>(x.starts.size() - 1);
  x.sorted.resize(n);
  for (uint32_t i = 0; i < n; i++) x.sorted[i] = i;
  std::sort(x.sorted.begin(), x.sorted.end(), [&x](uint32_t a, uint32_t b) {
    return compare_bytes(key_of(x, a), key_of(x, b)) < 0;
  });
  // Leaves at n..2n-1; node i holds the least text number below it.
  x.least.assign(2 * static_cast<size_t>(n), 0);
  for (uint32_t i = 0; i < n; i++) x.least[n + i] = x.sorted[i];
  for (uint32_t i = n; i-- > 1;) x.least[i] = std::min(x.least[2 * i], x.least[2 * i + 1]);
}

namespace {

// The positions [first, second) of `sorted` whose texts end with `tail`.
std::pair<size_t, size_t> run_of(const SuffixIndex &x, std::string_view tail) {
  std::string key;
  key.reserve(tail.size());
  for (size_t i = tail.size(); i-- > 0;) key.push_back(ascii_lower(tail[i]));
  // The run of keys that begin with `key`: not below it, and whose first
  // key.size() bytes equal it.
  auto lo = std::lower_bound(x.sorted.begin(), x.sorted.end(), key, [&x](uint32_t i, const std::string &k) {
    return compare_bytes(key_of(x, i), k) < 0;
  });
  auto hi = std::upper_bound(lo, x.sorted.end(), key, [&x](const std::string &k, uint32_t i) {
    return compare_bytes(k, key_of(x, i).substr(0, k.size())) < 0;
  });
  return {static_cast<size_t>(lo - x.sorted.begin()), static_cast<size_t>(hi - x.sorted.begin())};
}

}  // namespace

long suffix_index_first(const SuffixIndex &x, std::string_view tail) {
  REQUIRE(is_finished(x));
  if (tail.empty() || x.sorted.empty()) return -1;
  auto [lo, hi] = run_of(x, tail);
  if (lo == hi) return -1;
  const size_t n = x.sorted.size();
  size_t l = lo + n;
  size_t r = hi + n;
  uint32_t best = UINT32_MAX;
  for (; l < r; l /= 2, r /= 2) {
    if (l & 1) best = std::min(best, x.least[l++]);
    if (r & 1) best = std::min(best, x.least[--r]);
  }
  return static_cast<long>(best);
}

void suffix_index_all(const SuffixIndex &x, std::string_view tail, std::vector<uint32_t> &out) {
  REQUIRE(is_finished(x));
  out.clear();
  if (tail.empty() || x.sorted.empty()) return;
  auto [lo, hi] = run_of(x, tail);
  out.assign(x.sorted.begin() + static_cast<long>(lo), x.sorted.begin() + static_cast<long>(hi));
  std::sort(out.begin(), out.end());
}

std::string_view suffix_index_key(const SuffixIndex &x, uint32_t i) { return key_of(x, i); }

bool key_ends_like(std::string_view key, std::string_view name) {
  size_t k = 0;
  for (size_t j = name.size(); j-- > 0;) {
    if (name[j] == '_') {
      // One character: in reverse, its continuation bytes, then its lead.
      while (k < key.size() && (static_cast<unsigned char>(key[k]) & 0xC0) == 0x80) k++;
      if (k == key.size()) return false;
      k++;
    } else {
      // ASCII letters fold; every other byte of a character is compared
      // as it is, which for well-formed texts is comparing characters.
      if (k == key.size() || ascii_lower(name[j]) != key[k]) return false;
      k++;
    }
  }
  return true;
}

bool like_reads_bytes_exactly(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      i++;
      continue;
    }
    // LIKE reads an ill-formed run, and the noncharacters U+FFFE and
    // U+FFFF, as U+FFFD.
    size_t bad;
    const size_t len = utf8_sequence(text.substr(i), bad);
    if (len == 0) return false;
    const unsigned long cp = utf8_code_point(text.data() + i, len);
    if (cp == 0xFFFE || cp == 0xFFFF) return false;
    i += len;
  }
  return true;
}
