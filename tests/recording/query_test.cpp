// The download query: names that reach the directory and names that must not.
#include <gtest/gtest.h>

#include <string>

#include "query.h"

using rec::parse_query;
using rec::QueryError;

// Each raw string is percent-decoded into the name: "%20" becomes a blank, '+' stays '+', "%26"
// yields a literal '&' that is not read as an option, and any byte from 0x80 up passes. "&audio"
// sets audio, and repeating it is accepted.
TEST(Query, AcceptsPlainNamesAndTheAudioOption) {
  struct Case {
    const char *raw, *name;
    bool audio;
  } cases[] = {
      {"Film.vux", "Film.vux", false},
      {"Late%20Movie%20HD.vux", "Late Movie HD.vux", false},
      {"a+b.vux", "a+b.vux", false},  // '+' is no blank here
      {"Tom%26Jerry.vux", "Tom&Jerry.vux", false},
      {"%22quoted%22%5c.vux", "\"quoted\"\\.vux", false},
      {"%C3%A9t%C3%A9.vux", "\xc3\xa9t\xc3\xa9.vux", false},
      {"%ff%FE", "\xff\xfe", false},  // any byte from 0x80 up
      {"no_extension", "no_extension", false},
      {"Jazz.mp2&audio", "Jazz.mp2", true},
      {"Jazz.mp2&audio&audio", "Jazz.mp2", true},
      {"a.b.", "a.b.", false},
  };
  // A fresh Query for each case, so no field carries over from an earlier case.
  for (const auto &c : cases) {
    rec::Query q;
    EXPECT_EQ(parse_query(c.raw, q), QueryError::none) << c.raw;
    EXPECT_EQ(q.name, c.name) << c.raw;
    EXPECT_EQ(q.audio, c.audio) << c.raw;
  }
  // The link's token, before or after &audio; the page key of an older
  // page's link is known (to be refused by the caller), never kept.
  struct TokenCase {
    const char *raw, *name, *token;
    bool audio, has_key;
  } tokened[] = {
      {"Film.vux&token=00ff", "Film.vux", "00ff", false, false},
      {"Jazz.mp2&audio&token=ab", "Jazz.mp2", "ab", true, false},
      {"Jazz.mp2&token=ab&audio", "Jazz.mp2", "ab", true, false},
      {"Film.vux&token=", "Film.vux", "", false, false},
      {"Film.vux&token=ab&key=00", "Film.vux", "ab", false, true},
  };
  // Every raw string here holds a token option, so has_token must be set even for "token=" with an
  // empty value, in either order with &audio.
  for (const auto &c : tokened) {
    rec::Query q;
    EXPECT_EQ(parse_query(c.raw, q), QueryError::none) << c.raw;
    EXPECT_EQ(q.name, c.name) << c.raw;
    EXPECT_TRUE(q.has_token) << c.raw;
    EXPECT_EQ(q.token, c.token) << c.raw;
    EXPECT_EQ(q.audio, c.audio) << c.raw;
    EXPECT_EQ(q.has_key, c.has_key) << c.raw;
  }
  // The same q is reused below: after the key-only parse sets has_key, parsing plain "Film.vux"
  // must clear both flags, so parse_query resets them rather than leaving them as they were.
  rec::Query q;
  EXPECT_EQ(parse_query("Film.vux&key=00ff", q), QueryError::none);
  EXPECT_TRUE(q.has_key);
  EXPECT_FALSE(q.has_token);
  EXPECT_EQ(parse_query("Film.vux", q), QueryError::none);
  EXPECT_FALSE(q.has_key || q.has_token);
  // Exactly NAME_MAX_LEN bytes is accepted; one more is refused in the next test.
  std::string longest(rec::NAME_MAX_LEN, 'x');
  EXPECT_EQ(parse_query(longest, q), QueryError::none);
}

// Name checks run on the decoded bytes: "%2e%2E" and "..%2f" are refused like their plain forms. A
// leading dot, any slash, "..", NUL, other control bytes and DEL give bad_name. A malformed escape
// gives bad_escape. Options are matched exactly and case-sensitively, so "&AUDIO", "&audio=1", a
// bare "&token" or a repeated token give bad_option.
TEST(Query, RefusesEverythingButAPlainEntryName) {
  std::string too_long(rec::NAME_MAX_LEN + 1, 'x');
  // This string is 3*(NAME_MAX_LEN+1) bytes raw but decodes to NAME_MAX_LEN+1 'A's. It gets
  // bad_name, so the length limit applies after decoding.
  std::string too_long_escaped;
  for (size_t i = 0; i < rec::NAME_MAX_LEN + 1; i++) too_long_escaped += "%41";
  struct Case {
    std::string raw;
    QueryError want;
  } cases[] = {
      {"", QueryError::bad_name},
      {"&audio", QueryError::bad_name},
      {".", QueryError::bad_name},
      {"..", QueryError::bad_name},
      {"%2e%2E", QueryError::bad_name},
      {".hidden.vux", QueryError::bad_name},
      {"%2ehidden.vux", QueryError::bad_name},
      {"../etc/passwd", QueryError::bad_name},
      {"..%2fetc%2fpasswd", QueryError::bad_name},
      {"%2Fetc%2Fpasswd", QueryError::bad_name},
      {"/etc/passwd", QueryError::bad_name},
      {"sub/film.vux", QueryError::bad_name},
      {"film.vux/", QueryError::bad_name},
      {"film..vux", QueryError::bad_name},
      {"a%00b.vux", QueryError::bad_name},
      {"film.vux%00.txt", QueryError::bad_name},
      {"film%0d%0aX-Injected:%201.vux", QueryError::bad_name},
      {"tab%09.vux", QueryError::bad_name},
      {"del%7f.vux", QueryError::bad_name},
      {"%1b[31m.vux", QueryError::bad_name},
      {too_long, QueryError::bad_name},
      {too_long_escaped, QueryError::bad_name},
      {"%", QueryError::bad_escape},
      {"film%2", QueryError::bad_escape},
      {"film%zz.vux", QueryError::bad_escape},
      {"film%%41.vux", QueryError::bad_escape},
      {"film.vux&", QueryError::bad_option},
      {"film.vux&video", QueryError::bad_option},
      {"film.vux&AUDIO", QueryError::bad_option},
      {"film.vux&audio=1", QueryError::bad_option},
      {"film.vux&audio&x", QueryError::bad_option},
      {"film.vux&token", QueryError::bad_option},
      {"film.vux&TOKEN=00", QueryError::bad_option},
      {"film.vux&token=00&token=00", QueryError::bad_option},
  };
  for (const auto &c : cases) {
    rec::Query q;
    EXPECT_EQ(parse_query(c.raw, q), c.want) << c.raw;
  }
}
