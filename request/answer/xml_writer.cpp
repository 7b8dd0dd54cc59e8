// The XML answer: "<name attr=\"value\"...>" with the children, or "/>"
// when there are none, inside "<tree>"; values as the XML answer has
// always written them (text through print_xml_text, numbers unchanged).
#include <charconv>
#include <cstdlib>

#include "answer/element.h"
#include "answer/element_xml.h"
#include "answer/output.h"
#include "answer/stage.h"
#include "answer/writer.h"
#include "answer/xml.h"
#include "base/utf8.h"

namespace {

// Open elements, innermost last; `tag_open` says the innermost start tag
// still lacks its '>'.
std::string_view names[MAX_DEPTH];
int depth = 0;
bool tag_open = false;

// Decimal digits of any long long, its sign included.
constexpr size_t INT_DIGITS_MAX = 24;

// The XML answer keeps no closer for an element written in part: the stage
// goes to the response as it is whenever it fills.
void put_past_stage(const char *p, size_t n) {
  stage_commit_whole();
  if (!stage_add(p, n)) out_write(p, n);
}

// Inline, so that the many short fixed pieces of markup are plain stores.
inline void put(const char *p, size_t n) {
  if (n == 0 || stage_add(p, n)) return;
  put_past_stage(p, n);
}

inline void put(std::string_view s) { put(s.data(), s.size()); }

void put_name(std::string_view name) {
  xml_name_runs(name, [](const char *p, size_t n) { put(p, n); });
}

// Database text as character data.
void put_text(std::string_view text) {
  print_xml_text(text, XmlValue::text, [](const char *p, size_t n) { put(p, n); });
}

void content() {
  if (tag_open) {
    put(">", 1);
    tag_open = false;
  }
}

void open_field(std::string_view name) {
  content();
  put("<", 1);
  put_name(name);
  put(">", 1);
}

void close_field(std::string_view name) {
  put("</", 2);
  put_name(name);
  put(">", 1);
}

void begin(std::string_view name) {
  if (depth == MAX_DEPTH) abort();
  content();
  put("<", 1);
  put_name(name);
  tag_open = true;
  names[depth++] = name;
}

// How the element ending now ends (element_xml.h): plain unless its
// command chose otherwise for it.
XmlEnd ending = XmlEnd::plain;

void end() {
  if (depth == 0) abort();  // more ends than begins
  const XmlEnd how = ending;
  depth--;
  if (tag_open) {
    if (how == XmlEnd::blank_before_slash)
      put(" />", 3);
    else
      put("/>", 2);
    tag_open = false;
  } else {
    close_field(names[depth]);
  }
  if (how == XmlEnd::line_feed_after) put("\n", 1);
  if (depth == 0) stage_commit_whole();
}

// A half-described element never goes out.
void abandon() {
  stage_drop();
  depth = 0;
  tag_open = false;
}

void attr_begin(std::string_view name) {
  put(" ", 1);
  put(name);
  put("=\"", 2);
}

// Also what the encoders of links and calls give, which holds nothing to
// escape, so that every byte of a value passes the same escaping.
void attr_text(std::string_view text) {
  print_xml_text(text, XmlValue::attribute, [](const char *p, size_t n) { put(p, n); });
}

void attr_end() { put("\"", 1); }

void text_field(std::string_view name, std::string_view text) {
  open_field(name);
  put_text(text);
  close_field(name);
}

void int_field(std::string_view name, long long value) {
  char digits[INT_DIGITS_MAX];
  auto r = std::to_chars(digits, digits + sizeof digits, value);
  open_field(name);
  put(digits, static_cast<size_t>(r.ptr - digits));
  close_field(name);
}

// Every value as the engine's text, cut as any database text.
void sql_field(std::string_view name, sqlite3_stmt *st, int col) {
  const char *text = reinterpret_cast<const char *>(sqlite3_column_text(st, col));
  text_field(name, text ? text : "");
}

// The same text as before the header, where it stands bare in every
// format.
void error_tail(std::string_view msg, TextSink sink, void *to) {
  error_text_runs(msg, [sink, to](const char *p, size_t n) { sink(to, p, n); });
}

bool never_asked(std::string_view) { return false; }

// A child element may repeat its name: nothing to make per statement.
void name_columns(sqlite3_stmt *) {}

// The column's name lowered (lowercase_name); written as an XML name by
// begin_element's rule when the child is.
std::string_view column_name(sqlite3_stmt *st, int col) {
  return lowercase_name(sqlite3_column_name(st, col));
}

bool carries_whole(std::string_view text) {
  for (size_t i = 0; i < text.size(); i++) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '>' || c < 0x20 || xml_noncharacter(text.substr(i, 3))) return false;
  }
  return utf8_valid(text);
}

}  // namespace

void end_element(XmlEnd how) {
  ending = how;
  end_element();  // the chosen writer's end; only this one reads `ending`
  ending = XmlEnd::plain;
}

const Writer xml_writer = {
    .content_type = "Content-Type: text/xml\r\n",
    .open = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<tree>",
    .close = "</tree>\n",
    // The watchdog's end has no final line feed: callers written against
    // the receiver's front end compare that end byte for byte.
    .cut_close = "</tree>",
    .asked_for = never_asked,
    .sql_columns = name_columns,
    .sql_column_name = column_name,
    .begin_element = begin,
    .end_element = end,
    .abandon_element = abandon,
    .attr_begin = attr_begin,
    .attr_fixed = put,
    .attr_text = attr_text,
    .attr_end = attr_end,
    .field_text = text_field,
    .field_int = int_field,
    // A number the database gave as text passes the escaping unchanged;
    // anything else it holds there is text like any other.
    .field_number = text_field,
    .field_sql = sql_field,
    .carries_whole = carries_whole,
    .error_tail = error_tail,
    // The document stays open after the error text.
    .error_closes = false,
};
