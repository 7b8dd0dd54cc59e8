// The pure writers of what goes where: database values in script and in
// links, element names, and JSON reals.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "answer/embed.h"
#include "answer/json.h"
#include "answer/xml.h"

namespace {

template <typename Runs>
std::string collect(Runs runs, std::string_view v) {
  std::string out;
  runs(v, [&out](const char *p, size_t n) { out.append(p, n); });
  return out;
}

std::string script(std::string_view v) {
  return collect([](std::string_view s, auto e) { script_argument_runs(s, e); }, v);
}
std::string link(std::string_view v) {
  return collect([](std::string_view s, auto e) { link_parameter_runs(s, e); }, v);
}

// Integers as the engine writes them pass unchanged into both places;
// anything else becomes a string literal or an encoded word that holds no
// byte able to end its place.
TEST(Embed, IntegersUnchangedAnythingElseEncoded) {
  using namespace std::string_literals;
  struct {
    std::string value, script, link;
  } cases[] = {
      {"1", "1", "1"},
      {"0", "0", "0"},
      {"-17", "-17", "-17"},
      {"9223372036854775807", "9223372036854775807", "9223372036854775807"},
      {"", "", ""},  // a NULL, written as always
      {"-", "'-'", "-"},
      {"007", "'007'", "007"},
      {"2.5", "'2.5'", "2.5"},
      {"abc", "'abc'", "abc"},
      {"1);fetch('/x');(0", "'1\\x29\\x3Bfetch\\x28\\x27\\x2Fx\\x27\\x29\\x3B\\x280'",
       "1%2529%253Bfetch%2528%2527%252Fx%2527%2529%253B%25280"},
      {"5\" onclick=\"x", "'5\\x22\\x20onclick\\x3D\\x22x'", "5%2522%2520onclick%253D%2522x"},
      {"<b>&amp;", "'\\x3Cb\\x3E\\x26amp\\x3B'", "%253Cb%253E%2526amp%253B"},
      {"%27", "'\\x2527'", "%252527"},
      {"1;POWER:REBOOT", "'1\\x3BPOWER\\x3AREBOOT'", "1%253BPOWER%253AREBOOT"},
      {"a\\b\n", "'a\\x5Cb\\x0A'", "a%255Cb%250A"},
      {"\0"s, "'\\x00'", "%2500"},
      {"B\xC3\xA4r \xF0\x9F\x98\x80", "'B\\u00E4r\\x20\\uD83D\\uDE00'",
       "B%25C3%25A4r%2520%25F0%259F%2598%2580"},
      {"\xFF\xE2\x82", "'\\uFFFD\\uFFFD'", "%25FF%25E2%2582"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(script(c.value), c.script) << c.value;
    EXPECT_EQ(link(c.value), c.link) << c.value;
  }
}

TEST(Embed, PlainInteger) {
  for (const char *yes : {"0", "1", "-1", "42", "-9223372036854775808", "12345678901234567890"})
    EXPECT_TRUE(is_plain_integer(yes)) << yes;
  for (const char *no : {"", "-", "+1", "01", "-0x", "1.0", "1e3", " 1", "1 ", "--1", "0x10"})
    EXPECT_FALSE(is_plain_integer(no)) << no;
}

std::string xml_name(std::string_view name) {
  std::string out;
  xml_name_append(name, out);
  return out;
}

TEST(XmlName, EveryCharacterThatMayNotStandThereBecomesAnUnderscore) {
  struct {
    const char *name, *out;
  } cases[] = {
      {"ch_order", "ch_order"},
      {"count(*)", "count___"},
      {"", "_"},
      {"1st", "_st"},
      {"a1-b.c", "a1-b.c"},
      {"-a", "_a"},
      {".a", "_a"},
      {"a b", "a_b"},
      {"x:y", "x_y"},
      {"a<b>&\"'", "a_b____"},
      {"\xC3\xA4pfel", "\xC3\xA4pfel"},                 // U+00E4 may begin a name
      {"\xC3\x97x", "_x"},                              // U+00D7, the multiplication sign
      {"a\xC2\xB7" "b", "a\xC2\xB7" "b"},               // U+00B7 only after the first
      {"\xC2\xB7" "b", "_b"},
      {"\xCC\x81x", "_x"},                              // a combining accent first
      {"x\xCC\x81", "x\xCC\x81"},
      {"a\xE2\x80\x80", "a_"},                          // U+2000, a space
      {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},               // not UTF-8: U+FFFD
      {"\xEF\xBF\xBE", "_"},                            // U+FFFE is no character of XML
  };
  for (const auto &c : cases) EXPECT_EQ(xml_name(c.name), c.out) << c.name;
}

std::string real(double v) {
  char out[JSON_REAL_MAX];
  return std::string(out, json_real(v, out));
}

// The engine's layout, with the shortest digits: values it already wrote
// exactly keep their bytes.
TEST(JsonReal, Table) {
  struct {
    double v;
    const char *out;
  } cases[] = {
      {2.5, "2.5"},
      {100.0, "100.0"},
      {100000.0, "100000.0"},
      {123456789012345.0, "123456789012345.0"},
      {1e15, "1.0e+15"},
      {1e300, "1.0e+300"},
      {1e-5, "1.0e-05"},
      {1.5e-7, "1.5e-07"},
      {0.0001, "0.0001"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-2.5, "-2.5"},
      // Past the engine's 15 digits.
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3, "0.3333333333333333"},
      {1e-320, "1.0e-320"},
      {5e-324, "5.0e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {1234567890123456789.0, "1.2345678901234568e+18"},
      {-2.2250738585072014e-308, "-2.2250738585072014e-308"},
  };
  for (const auto &c : cases) EXPECT_EQ(real(c.v), c.out) << c.out;
  EXPECT_EQ(real(std::numeric_limits<double>::infinity()), "");
  EXPECT_EQ(real(-std::numeric_limits<double>::infinity()), "");
  EXPECT_EQ(real(std::numeric_limits<double>::quiet_NaN()), "");
}

// Significant digits of a number's text, leading and trailing zeros aside.
size_t significant_digits(std::string_view s) {
  std::string d;
  for (char c : s.substr(0, s.find_first_of("eE")))
    if (c >= '0' && c <= '9') d += c;
  d.erase(0, std::min(d.find_first_not_of('0'), d.size() - 1));
  while (d.size() > 1 && d.back() == '0') d.pop_back();
  return d.size();
}

// Any double reads back as itself, sign of zero included, is a JSON number,
// and has as few digits as the C++ library's shortest form: random bits
// over every exponent, powers of two (where the doubles below lie closer
// than those above) and subnormal numbers among them.
TEST(JsonReal, ShortestDigitsThatReadBackAsTheSameDouble) {
  std::mt19937_64 rnd(7);
  for (int i = 0; i < 50000; i++) {
    uint64_t bits = rnd();
    if (i % 5 == 0) bits &= 0xFFF0000000000000u;  // a power of two
    if (i % 11 == 0) bits &= 0x800FFFFFFFFFFFFFu;  // subnormal
    double v;
    memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    const std::string s = real(v);
    ASSERT_TRUE(is_json_number(s)) << s;
    const double back = strtod(s.c_str(), nullptr);
    ASSERT_EQ(memcmp(&back, &v, sizeof v), 0) << s;
    char shortest[64];
    const auto r = std::to_chars(shortest, shortest + sizeof shortest, v,
                                 std::chars_format::scientific);
    ASSERT_EQ(significant_digits(s), significant_digits(std::string_view(shortest, r.ptr - shortest)))
        << s;
  }
}

}  // namespace
