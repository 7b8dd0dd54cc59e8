// The folded search: letters of every script the EPG is written in found
// whatever their case, what the folding leaves apart, bytes that are not
// UTF-8, and the automaton's fall-backs that a naive restart would get
// wrong.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/case_fold.h"
#include "base/folded_search.h"

namespace {

bool holds(const std::string &text, const std::string &needle) {
  std::vector<uint32_t> space(folded_needle_space(needle.size()) + 1);
  FoldedNeedle n;
  fold_needle(needle, space.data(), n);
  return folded_holds(text, n);
}

struct Case {
  const char *text, *needle;
  bool found;
};

TEST(FoldedSearch, FindsEveryCaseOfEveryScript) {
  const Case cases[] = {
      {"Über Leben in der Wüste", "über", true},
      {"über leben", "ÜBER", true},
      {"Schöne Ärzte", "ärzte", true},
      {"ÉTÉ À PARIS", "été à", true},
      {"Őszi fények", "ŐSZI FÉNYEK", true},
      {"Łódź nocą", "ŁÓDŹ", true},            // Latin Extended-A
      {"ΣΟΦΊΑ", "σοφία", true},               // Greek with tonos
      {"Ο ΚΌΣΜΟΣ", "κόσμος", true},           // final sigma is sigma
      {"ο κόσμοσ", "ΚΌΣΜΟΣ", true},
      {"Дом у реки", "ДОМ У РЕКИ", true},     // Cyrillic
      {"ЁЛКА", "ёлка", true},                 // beyond А-Я
      {"Ґанок", "ґанок", true},               // Ukrainian
      {"ԱՐԱՐԱՏ", "արարատ", true},             // Armenian
      {"ＮＥＷＳ", "ｎｅｗｓ", true},         // full-width
      {"Temperatur 300 K", "300 k", true},    // Kelvin sign
      {"Tiếng Việt", "TIẾNG VIỆT", true},     // Latin Extended Additional
      {"Straße", "STRAẞE", true},             // capital sharp s
      // What simple folding keeps apart.
      {"Straße", "strasse", false},
      {"STRASSE", "straße", false},
      {"İstanbul", "istanbul", false},
      {"Ärzte", "arzte", false},              // no accent stripping
      {"Nachrichten", "", true},
      {"", "a", false},
      {"News", "Newsroom", false},
  };
  for (const Case &c : cases) EXPECT_EQ(holds(c.text, c.needle), c.found) << c.text << " / " << c.needle;
}

TEST(FoldedSearch, FallsBackWithinTheNeedle) {
  const Case cases[] = {
      {"aaab", "aab", true},
      {"abababc", "ababc", true},
      {"ÄÄäÖ", "ääö", true},
      {"ababab", "abac", false},
      {"xxÜberÜberÜbex", "überübe", true},
  };
  for (const Case &c : cases) EXPECT_EQ(holds(c.text, c.needle), c.found) << c.text << " / " << c.needle;
}

// Bytes that are not UTF-8 are one unit each that equals nothing: they never
// join the letters around them, and a needle holding them is found nowhere.
TEST(FoldedSearch, BytesThatAreNotUtf8) {
  const Case cases[] = {
      {"Wu\xCC\x88ste", "wu", true},             // a combining mark is a letter of its own
      {"\xC3" "A", "a", true},                   // a cut sequence before a letter
      {"\xC3\xC3\x9C", "ü", true},               // a stray lead, then Ü
      {"ab\xFF" "cd", "abcd", false},
      {"ab\xFF" "cd", "cd", true},
      {"ab\xFF" "cd", "b\xFF" "c", false},
      {"\xED\xA0\x80", "\xED\xA0\x80", false},   // a surrogate
      {"\xE2\x82", "\xE2\x82", false},
      {"\xE0\x80\xAF" "x", "x", true},           // an overlong form
      {"\x80\x80\x80", "\x80", false},
  };
  for (const Case &c : cases) EXPECT_EQ(holds(c.text, c.needle), c.found) << c.text << " / " << c.needle;
}

// Every code point that folds to a letter begins with a byte the search
// stops at: Kelvin's sign for "k", the long s for "s", capital sharp s for
// "ß", and the four thetas.
TEST(FoldedSearch, EveryCodePointFoldingToTheFirstLetterIsFound) {
  const Case cases[] = {
      {"\xE2\x84\xAA" "elvin", "kelvin", true},
      {"\xC5\xBF" "ee", "see", true},
      {"\xE1\xBA\x9E", "ß", true},
      {"\xCF\x91", "θ", true},
      {"\xCF\xB4", "θ", true},
  };
  for (const Case &c : cases) EXPECT_EQ(holds(c.text, c.needle), c.found) << c.text << " / " << c.needle;
  uint32_t out[FOLD_SOURCES_MAX];
  for (uint32_t c = 0; c < 0x20000; c++)
    for (size_t k = 0, n = fold_sources(fold_code_point(c), out, FOLD_SOURCES_MAX); ; k++) {
      ASSERT_LT(k, n) << std::hex << c;
      if (out[k] == c) break;
    }
}

}  // namespace
