// Escaping of text values and lowering of column names.
#include <gtest/gtest.h>

#include "xml.h"

namespace {

TEST(XmlEscape, Table) {
  struct {
    const char *in, *out;
  } cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"a<b&c", "a&lt;b&amp;c"},
      {"ends&", "ends&amp;"},
      {"<<&&", "&lt;&lt;&amp;&amp;"},
      {"a>b", "a"},
      {">", ""},
      {"\tstart", ""},
      {"line\nbreak", "line"},
      {"cr\rx", "cr"},
      {"\x1f", ""},
      {"quotes \"'", "quotes \"'"},
      {"utf8 \xC3\xA4\xE2\x82\xAC", "utf8 \xC3\xA4\xE2\x82\xAC"},
      // Bytes that are not UTF-8 (each maximal run) and the noncharacters
      // that XML does not allow become U+FFFD.
      {"\x7f\x80\xff", "\x7f\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a\xE2\x82z\xC3", "a\xEF\xBF\xBDz\xEF\xBF\xBD"},
      {"\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98\x80<", "\xF0\x9F\x98\x80&lt;"},
      {"&<>&", "&amp;&lt;"},
  };
  for (const auto &c : cases) {
    std::string out;
    print_xml_text(c.in, XmlValue::text, [&out](const char *p, size_t n) { out.append(p, n); });
    EXPECT_EQ(out, c.out) << c.in;
  }
}

// In an attribute value a double quote is an entity too; everything else
// is escaped and cut as in character data.
TEST(XmlEscape, AttributeValue) {
  struct {
    const char *in, *out;
  } cases[] = {
      {"say \"hi\"", "say &quot;hi&quot;"},
      {"\"<&\"", "&quot;&lt;&amp;&quot;"},
      {"a\"b>\"c", "a&quot;b"},
      {"\xC3\xA4\"\xFF", "\xC3\xA4&quot;\xEF\xBF\xBD"},
  };
  for (const auto &c : cases) {
    std::string out;
    print_xml_text(c.in, XmlValue::attribute,
                   [&out](const char *p, size_t n) { out.append(p, n); });
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(LowercaseName, AsciiOnlyAndWhole) {
  EXPECT_STREQ(lowercase_name("NAME"), "name");
  EXPECT_STREQ(lowercase_name("Ch_Order"), "ch_order");
  EXPECT_STREQ(lowercase_name(""), "");
  EXPECT_STREQ(lowercase_name(nullptr), "");
  EXPECT_STREQ(lowercase_name("\xC3\x84X"), "\xC3\x84x");
  std::string long_name(200, 'Q');
  EXPECT_EQ(std::string(lowercase_name(long_name.c_str())), std::string(200, 'q'));
}

}  // namespace
