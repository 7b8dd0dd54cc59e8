// The base's UTF-8 step, which both CGI programs build on with different
// rules: request replaces each maximal ill-formed run by one U+FFFD (so the
// length of that run matters as much as the verdict), recording offers a
// download's exact name only when every sequence is well-formed.
#include <gtest/gtest.h>

#include <cstddef>
#include <string_view>

#include "base/require.h"
#include "base/utf8.h"

namespace {

using namespace std::string_view_literals;

struct SequenceCase {
  const char *what;
  std::string_view bytes;
  size_t len;  // 0: ill-formed
  size_t bad;  // the ill-formed prefix when len is 0
  unsigned long code_point;
};

const SequenceCase SEQUENCES[] = {
    {"ascii", "A\x80"sv, 1, 0, 'A'},
    {"nul", "\0"sv, 1, 0, 0},
    {"two bytes", "\xC3\xA9"sv, 2, 0, 0xE9},
    {"three bytes", "\xE2\x82\xAC"sv, 3, 0, 0x20AC},
    {"four bytes", "\xF0\x9F\x98\x80"sv, 4, 0, 0x1F600},
    {"largest", "\xF4\x8F\xBF\xBF"sv, 4, 0, 0x10FFFF},
    {"stray continuation", "\x80"sv, 0, 1, 0},
    {"overlong two", "\xC0\xAF"sv, 0, 1, 0},
    {"overlong three", "\xE0\x80\xAF"sv, 0, 1, 0},
    {"surrogate", "\xED\xA0\x80"sv, 0, 1, 0},
    {"above U+10FFFF", "\xF4\x90\x80\x80"sv, 0, 1, 0},
    {"lead F5", "\xF5\x80\x80\x80"sv, 0, 1, 0},
    {"cut by the end", "\xE2\x82"sv, 0, 2, 0},
    {"cut by ASCII", "\xF0\x9F\x98" "A"sv, 0, 3, 0},
};

TEST(Utf8Sequence, LengthOrIllFormedPrefix) {
  for (const SequenceCase &c : SEQUENCES) {
    size_t bad = 0;
    EXPECT_EQ(utf8_sequence(c.bytes, bad), c.len) << c.what;
    if (c.len == 0) {
      EXPECT_EQ(bad, c.bad) << c.what;
    } else {
      EXPECT_EQ(utf8_code_point(c.bytes.data(), c.len), c.code_point) << c.what;
    }
  }
}

TEST(Utf8Valid, OneBadSequenceAnywhereFails) {
  EXPECT_TRUE(utf8_valid(""));
  EXPECT_TRUE(utf8_valid("Tagesschau \xC3\xA4\xE2\x82\xAC.ts"));
  EXPECT_FALSE(utf8_valid("Tagesschau \xC3.ts"));
  EXPECT_FALSE(utf8_valid("ok\xE2\x82"));
}

#ifndef NDEBUG
// Debug and sanitizer builds stop at a broken promise instead of reading
// past the buffer.
TEST(RequireDeathTest, ABrokenPromiseStopsTheProgram) {
  size_t bad = 0;
  EXPECT_DEATH(utf8_sequence(std::string_view(), bad), "requirement failed: !s.empty\\(\\)");
}
#endif

}  // namespace
