// Escaping of text values and messages, and lowering of column names.
#include <gtest/gtest.h>

#include <string>

#include "answer/xml.h"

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

// A message (an error text, which may quote the caller) is kept whole:
// only what XML 1.0 cannot hold as it is changes, and a line feed never
// passes, since a bare error text stands among the header lines.
TEST(XmlEscape, Message) {
  using namespace std::string_literals;
  struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"Unsupported command 'X'", "Unsupported command 'X'"},
      {"<x:script xmlns:x=\"http://www.w3.org/1999/xhtml\">a&&b</x:script>",
       "&lt;x:script xmlns:x=\"http://www.w3.org/1999/xhtml\"&gt;a&amp;&amp;b&lt;/x:script&gt;"},
      {"]]>", "]]&gt;"},
      {"<![CDATA[x]]><!-- c --><?pi?>", "&lt;![CDATA[x]]&gt;&lt;!-- c --&gt;&lt;?pi?&gt;"},
      {"&lt; &#60; &#x3C;", "&amp;lt; &amp;#60; &amp;#x3C;"},
      {"tab\tlf\ncr\r", "tab&#9;lf&#10;cr&#13;"},
      {"\r\nLocation: x", "&#13;&#10;Location: x"},
      {"nul\0soh\x01" "esc\x1b.us\x1f"s,
       "nul\xEF\xBF\xBDsoh\xEF\xBF\xBD" "esc\xEF\xBF\xBD.us\xEF\xBF\xBD"},
      {"del\x7f \xC2\x85", "del\x7f \xC2\x85"},
      {"\xff\xEF\xBF\xBE<", "\xEF\xBF\xBD\xEF\xBF\xBD&lt;"},
      {"\xC3\xA4 'single' \"double\"", "\xC3\xA4 'single' \"double\""},
  };
  for (const auto &c : cases) {
    std::string out;
    print_xml_text(c.in, XmlValue::message, [&out](const char *p, size_t n) { out.append(p, n); });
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
