// The XML and JSON writers of the element calls.
#include "element.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

#include "json.h"
#include "output.h"
#include "xml.h"

namespace {

// Top level, a satellite, its two children: nothing nests deeper.
constexpr int MAX_DEPTH = 4;

Format format = Format::xml;

// Open elements, innermost last. For XML, `tag_open` says the start tag
// still lacks its '>'. For JSON, `array[d]` names the array of children
// that element d has open (empty: none).
std::string_view names[MAX_DEPTH];
std::string_view array[MAX_DEPTH];
int depth = 0;
bool tag_open = false;

void push(std::string_view name) {
  if (depth == MAX_DEPTH) abort();  // a command nests deeper than the writers know
  names[depth] = name;
  array[depth] = {};
  depth++;
}

// ---- XML ----

// The element being written, handed to the response when it ends (or when
// it outgrows the stage, as a huge value does).
char stage[8192];
size_t staged = 0;

void commit_stage() {
  out_write(stage, staged);
  staged = 0;
}

inline void put(const char *p, size_t n) {
  if (n > sizeof stage - staged) {
    commit_stage();
    if (n > sizeof stage) {
      out_write(p, n);
      return;
    }
  }
  memcpy(stage + staged, p, n);
  staged += n;
}

inline void put(std::string_view s) { put(s.data(), s.size()); }

void put_int(long long v) {
  char digits[24];
  auto r = std::to_chars(digits, digits + sizeof digits, v);
  put(digits, static_cast<size_t>(r.ptr - digits));
}

// Database text: escaped and cut as print_xml_text does.
void put_text(const char *text) {
  if (text) xml_escape_runs(text, [](const char *p, size_t n) { put(p, n); });
}

void xml_content() {
  if (tag_open) {
    put(">", 1);
    tag_open = false;
  }
}

void xml_open_field(std::string_view name) {
  xml_content();
  put("<", 1);
  put(name);
  put(">", 1);
}

void xml_close_field(std::string_view name) {
  put("</", 2);
  put(name);
  put(">", 1);
}

void xml_attr_name(std::string_view name) {
  put(" ", 1);
  put(name);
  put("=\"", 2);
}

// ---- JSON ----

// The item being described, and whether one has been committed before it
// (it then begins with a comma).
std::string item;
bool item_before = false;

void append_int(long long v) {
  char digits[24];
  auto r = std::to_chars(digits, digits + sizeof digits, v);
  item.append(digits, static_cast<size_t>(r.ptr - digits));
}

// Ends the children array of the innermost element, if it has one open.
void json_close_array() {
  if (depth > 0 && !array[depth - 1].empty()) {
    item.push_back(']');
    array[depth - 1] = {};
  }
}

void json_member(std::string_view name) {
  json_close_array();
  item.push_back(',');
  json_string_append(name, item);
  item.push_back(':');
}

void json_begin(std::string_view name) {
  if (depth == 0) {
    item.clear();
    if (item_before) item.push_back(',');
  } else if (array[depth - 1] == name) {
    item.push_back(',');
  } else {
    json_member(name);
    item.push_back('[');
    array[depth - 1] = name;
  }
  item.append("{\"element\":", 11);
  json_string_append(name, item);
}

}  // namespace

void set_format(Format f) { format = f; }
Format response_format() { return format; }

void begin_element(std::string_view name) {
  if (format == Format::json) {
    json_begin(name);
  } else {
    xml_content();
    put("<", 1);
    put(name);
    tag_open = true;
  }
  push(name);
}

void end_element(XmlEnd end) {
  if (depth == 0) abort();  // more ends than begins
  if (format == Format::json) {
    json_close_array();
    item.push_back('}');
    if (--depth == 0) {
      out_write(item);  // the item is committed whole or not at all
      item_before = true;
    }
    return;
  }
  depth--;
  if (tag_open) {
    if (end == XmlEnd::blank_before_slash)
      put(" />", 3);
    else
      put("/>", 2);
    tag_open = false;
  } else {
    xml_close_field(names[depth]);
  }
  if (end == XmlEnd::line_feed_after) put("\n", 1);
  if (depth == 0) commit_stage();
}

void abandon_element() {
  staged = 0;  // an element half described never goes out
  depth = 0;
  tag_open = false;
  item.clear();
}

void attr(std::string_view name, std::string_view value) {
  if (format == Format::json) {
    json_member(name);
    json_string_append(value, item);
    return;
  }
  xml_attr_name(name);
  put(value);
  put("\"", 1);
}

void attr(std::string_view name, std::initializer_list<std::string_view> pieces) {
  if (format == Format::json) {
    json_member(name);
    item.push_back('"');
    for (std::string_view p : pieces) json_escape_append(p, item);
    item.push_back('"');
    return;
  }
  xml_attr_name(name);
  for (std::string_view p : pieces) put(p);
  put("\"", 1);
}

void attr_text(std::string_view name, const char *text) {
  if (!text) text = "";
  if (format == Format::json) {
    json_member(name);
    json_string_append(text, item);
    return;
  }
  xml_attr_name(name);
  // Escaped and cut like every database text; a double quote must not end
  // the attribute.
  xml_escape_runs(text, [](const char *p, size_t n) {
    for (const void *q; (q = memchr(p, '"', n)) != nullptr;) {
      const size_t k = static_cast<size_t>(static_cast<const char *>(q) - p);
      put(p, k);
      put("&quot;", 6);
      p += k + 1;
      n -= k + 1;
    }
    put(p, n);
  });
  put("\"", 1);
}

void field_text(std::string_view name, const char *text) {
  if (format == Format::json) {
    json_member(name);
    json_string_append(text ? text : "", item);
    return;
  }
  xml_open_field(name);
  put_text(text);
  xml_close_field(name);
}

void field_int(std::string_view name, long long value) {
  if (format == Format::json) {
    json_member(name);
    append_int(value);
    return;
  }
  xml_open_field(name);
  put_int(value);
  xml_close_field(name);
}

void field_number(std::string_view name, const char *text) {
  if (!text) text = "";
  if (format == Format::json) {
    json_member(name);
    if (is_json_number(text))
      item.append(text);
    else
      json_string_append(text, item);
    return;
  }
  xml_open_field(name);
  put(text, strlen(text));
  xml_close_field(name);
}

void field_sql(std::string_view name, sqlite3_stmt *st, int col) {
  if (format == Format::xml) {
    xml_open_field(name);
    put_text(reinterpret_cast<const char *>(sqlite3_column_text(st, col)));
    xml_close_field(name);
    return;
  }
  json_member(name);
  switch (sqlite3_column_type(st, col)) {
    case SQLITE_INTEGER:
      append_int(sqlite3_column_int64(st, col));
      break;
    case SQLITE_FLOAT: {
      // The engine's own rendering; infinities are not JSON numbers.
      const char *t = reinterpret_cast<const char *>(sqlite3_column_text(st, col));
      if (t && is_json_number(t))
        item.append(t);
      else
        json_string_append(t ? t : "", item);
      break;
    }
    case SQLITE_NULL:
      item.append("null", 4);
      break;
    case SQLITE_BLOB: {
      const char *b = static_cast<const char *>(sqlite3_column_blob(st, col));
      const int n = sqlite3_column_bytes(st, col);
      json_string_append(std::string_view(b ? b : "", b ? static_cast<size_t>(n) : 0), item);
      break;
    }
    default: {
      const char *t = reinterpret_cast<const char *>(sqlite3_column_text(st, col));
      const int n = sqlite3_column_bytes(st, col);
      json_string_append(std::string_view(t ? t : "", t ? static_cast<size_t>(n) : 0), item);
    }
  }
}
