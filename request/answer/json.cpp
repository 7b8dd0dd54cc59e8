// JSON string escaping, numbers and the Accept header.
#include "answer/json.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/ascii.h"
#include "base/require.h"

namespace {

// A quality value of zero: "0", "0.", "0.0" up to three zeros.
bool zero_quality(std::string_view q) {
  if (q.empty() || q[0] != '0') return false;
  if (q.size() == 1) return true;
  if (q[1] != '.' || q.size() > 5) return false;
  for (size_t i = 2; i < q.size(); i++)
    if (q[i] != '0') return false;
  return true;
}

// True when one entry of the Accept list (a media range, then ";name=value"
// parameters) is application/json without a quality of zero.
bool entry_names_json(std::string_view entry) {
  size_t semi = entry.find(';');
  if (!ascii_iequal(ascii_trim(entry.substr(0, semi)), "application/json")) return false;
  while (semi != std::string_view::npos) {
    entry.remove_prefix(semi + 1);
    semi = entry.find(';');
    std::string_view param = ascii_trim(entry.substr(0, semi));
    size_t eq = param.find('=');
    if (eq != std::string_view::npos && ascii_iequal(ascii_trim(param.substr(0, eq)), "q") &&
        zero_quality(ascii_trim(param.substr(eq + 1))))
      return false;
  }
  return true;
}

// Significant decimal digits that tell any double from every other.
constexpr size_t DOUBLE_DIGITS_MAX = 17;
// Room for a double as "%e" writes it with up to DOUBLE_DIGITS_MAX digits,
// and its NUL: "-d.dddddddddddddddde-308" is 25 bytes.
constexpr size_t SCI_TEXT_MAX = 40;

// Reads "-d.ddde-XX" as printf's %e writes it: the digits without sign
// or point into `digits`, their number returned.
size_t scientific_digits(const char *sci, char *digits, int &exp, bool &negative) {
  const char *p = sci;
  negative = *p == '-';
  if (negative) p++;
  size_t n = 0;
  for (; *p && *p != 'e'; p++)
    if (*p != '.') digits[n++] = *p;
  exp = atoi(p + 1);
  return n;
}

// True when the `n` digits with one added to the last (carried; a carry out
// of the first gives 1000... one power of ten up) read back as `v`; they
// then replace `digits` and `exp`.
bool next_digits_read_back(double v, char *digits, size_t n, int &exp, bool negative) {
  char up[DOUBLE_DIGITS_MAX];
  memcpy(up, digits, n);
  int up_exp = exp;
  size_t i = n;
  while (i > 0 && up[i - 1] == '9') up[--i] = '0';
  if (i == 0) {
    up[0] = '1';
    up_exp++;
  } else {
    up[i - 1]++;
  }
  char text[SCI_TEXT_MAX];
  snprintf(text, sizeof text, "%s%c.%.*se%d", negative ? "-" : "", up[0], static_cast<int>(n - 1),
           up + 1, up_exp);
  if (strtod(text, nullptr) != v) return false;
  memcpy(digits, up, n);
  exp = up_exp;
  return true;
}

// The shortest decimal digits that read back as the finite `v`: writes
// them into `digits` (DOUBLE_DIGITS_MAX bytes) without sign or point, sets `exp`
// to the decimal exponent of the first one and `negative` to the sign, and
// returns their number. The one place that knows how: the C library's
// correctly rounded printf and strtod. Any number of up to 15 significant
// digits survives the way to a normal double and back, so when the 15-digit
// form reads back as `v` its digits without trailing zeros are the
// shortest; otherwise 16, or else 17, which always suffice. At a power of
// two the doubles below lie closer than those above, and the 16 digits
// that read back may be those just above the nearest. (std::to_chars finds
// the digits directly, but adds a tenth of the PowerPC program's size
// budget.)
size_t shortest_digits(double v, char *digits, int &exp, bool &negative) {
  char sci[SCI_TEXT_MAX];
  size_t n = 0;
  // A subnormal number has fewer digits of its own: tried from one up.
  for (int precision = std::fabs(v) < DBL_MIN ? 0 : 14; precision <= 16; precision++) {
    snprintf(sci, sizeof sci, "%.*e", precision, v);
    n = scientific_digits(sci, digits, exp, negative);
    if (strtod(sci, nullptr) == v) break;
    if (precision == 15 && next_digits_read_back(v, digits, n, exp, negative)) break;
  }
  while (n > 1 && digits[n - 1] == '0') n--;
  return n;
}

}  // namespace

bool accepts_json(std::string_view accept) {
  size_t from = 0;
  for (;;) {
    size_t comma = accept.find(',', from);
    if (entry_names_json(accept.substr(from, comma - from))) return true;
    if (comma == std::string_view::npos) return false;
    from = comma + 1;
  }
}

void json_escape_append(std::string_view text, std::string &out) {
  json_escape_runs(text, [&out](const char *p, size_t n) { out.append(p, n); });
}

bool is_json_number(std::string_view s) {
  auto digit = [&s](size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; };
  size_t i = 0;
  if (i < s.size() && s[i] == '-') i++;
  if (!digit(i)) return false;
  if (s[i] == '0') {
    i++;
  } else {
    while (digit(i)) i++;
  }
  if (i < s.size() && s[i] == '.') {
    i++;
    if (!digit(i)) return false;
    while (digit(i)) i++;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    i++;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
    if (!digit(i)) return false;
    while (digit(i)) i++;
  }
  return i == s.size();
}

namespace {

// Writes the `n` digits `d` with the decimal exponent `exp` (-4 to 14) in
// fixed notation at `out`: "0.000ddd" below one; else the integer part,
// filled with zeros past the digits, then the rest of them or ".0".
// Returns the length written. REQUIRES: n >= 1; room for JSON_REAL_MAX.
size_t write_fixed(const char *d, size_t n, int exp, char *out) {
  REQUIRE(n >= 1);
  size_t k = 0;
  if (exp < 0) {
    out[k++] = '0';
    out[k++] = '.';
    for (int z = -1; z > exp; z--) out[k++] = '0';
    memcpy(out + k, d, n);
    return k + n;
  }
  const size_t whole = static_cast<size_t>(exp) + 1;
  for (size_t i = 0; i < whole; i++) out[k++] = i < n ? d[i] : '0';
  out[k++] = '.';
  if (n <= whole) {
    out[k++] = '0';
    return k;
  }
  memcpy(out + k, d + whole, n - whole);
  return k + n - whole;
}

// Writes the `n` digits `d` with the decimal exponent `exp` as
// "d.ddde+XX" at `out` (".0" for a single digit, at least two exponent
// digits). Returns the length written, which ends at most at `end`.
// REQUIRES: n >= 1.
size_t write_scientific(const char *d, size_t n, int exp, char *out, char *end) {
  REQUIRE(n >= 1);
  size_t k = 0;
  out[k++] = d[0];
  out[k++] = '.';
  if (n > 1) {
    memcpy(out + k, d + 1, n - 1);
    k += n - 1;
  } else {
    out[k++] = '0';
  }
  out[k++] = 'e';
  out[k++] = exp < 0 ? '-' : '+';
  const int a = exp < 0 ? -exp : exp;
  if (a < 10) out[k++] = '0';
  const std::to_chars_result r = std::to_chars(out + k, end, a);
  return static_cast<size_t>(r.ptr - out);
}

}  // namespace

size_t json_real(double v, char *out) {
  if (!std::isfinite(v)) return 0;
  char d[DOUBLE_DIGITS_MAX];
  int exp = 0;
  bool negative = false;
  const size_t n = shortest_digits(v, d, exp, negative);
  size_t k = 0;
  if (negative) out[k++] = '-';
  if (exp >= -4 && exp < 15) return k + write_fixed(d, n, exp, out + k);
  return k + write_scientific(d, n, exp, out + k, out + JSON_REAL_MAX);
}

namespace {

// Sorted vectors stand for the sets here: the FPU-less PowerPC build links
// none of libstdc++, and its unordered containers call hashing code there.
// A statement has at most SQLite's 2,000 columns, so inserting in the
// middle stays cheap.
bool insert_name(std::vector<std::string_view> &set, std::string_view name) {
  auto it = std::lower_bound(set.begin(), set.end(), name);
  if (it != set.end() && *it == name) return false;
  set.insert(it, name);
  return true;
}

// The first suffix to try for a name (2 when the name is new).
unsigned long &next_suffix(std::vector<std::pair<std::string_view, unsigned long>> &next,
                           std::string_view name) {
  auto it = std::lower_bound(next.begin(), next.end(), name,
                             [](const auto &entry, std::string_view n) { return entry.first < n; });
  if (it == next.end() || it->first != name) it = next.insert(it, {name, 2});
  return it->second;
}

}  // namespace

void json_distinct_names(const std::vector<std::string> &names, std::vector<std::string> &out) {
  const size_t n = names.size();
  // Names as JSON writes them: equal exactly when readers take them as one.
  // Neither vector grows after this, so views into their strings stay valid.
  std::vector<std::string> keys(n), renamed(n);
  for (size_t i = 0; i < n; i++) json_escape_append(names[i], keys[i]);
  std::vector<std::string_view> taken;
  taken.reserve(2 * n + 1);
  taken.push_back("element");
  std::vector<bool> keeps(n);
  for (size_t i = 0; i < n; i++) keeps[i] = insert_name(taken, keys[i]);
  std::vector<std::pair<std::string_view, unsigned long>> next;  // base -> first suffix to try
  out.assign(n, {});
  for (size_t i = 0; i < n; i++) {
    if (keeps[i]) {
      out[i] = names[i];
      continue;
    }
    unsigned long &k = next_suffix(next, keys[i]);
    std::string suffix;
    for (;; k++) {
      suffix = "_" + std::to_string(k);
      renamed[i] = keys[i] + suffix;
      if (!std::binary_search(taken.begin(), taken.end(), std::string_view(renamed[i]))) break;
    }
    k++;
    insert_name(taken, renamed[i]);
    // The suffix holds nothing to escape, and a cut UTF-8 sequence ends
    // before '_': escaped, the name is its key.
    out[i] = names[i] + suffix;
  }
}
