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
// that element d has open (null: none).
const char *names[MAX_DEPTH];
const char *array[MAX_DEPTH];
int depth = 0;
bool tag_open = false;

// The JSON item being described, and whether one has been committed
// before it (it then begins with a comma).
std::string item;
bool item_before = false;

void push(const char *name) {
  if (depth == MAX_DEPTH) abort();  // a command nests deeper than the writers know
  names[depth] = name;
  array[depth] = nullptr;
  depth++;
}

void write_int(long long v) {
  char digits[24];
  auto r = std::to_chars(digits, digits + sizeof digits, v);
  out_write(digits, static_cast<size_t>(r.ptr - digits));
}

void append_int(long long v) {
  char digits[24];
  auto r = std::to_chars(digits, digits + sizeof digits, v);
  item.append(digits, static_cast<size_t>(r.ptr - digits));
}

// ---- XML ----

void xml_content() {
  if (tag_open) {
    out_write(">", 1);
    tag_open = false;
  }
}

void xml_open_field(const char *name) {
  xml_content();
  out_write("<", 1);
  out_write(name, strlen(name));
  out_write(">", 1);
}

void xml_close_field(const char *name) {
  out_write("</", 2);
  out_write(name, strlen(name));
  out_write(">", 1);
}

void xml_attr_name(const char *name) {
  out_write(" ", 1);
  out_write(name, strlen(name));
  out_write("=\"", 2);
}

// ---- JSON ----

// Ends the children array of the innermost element, if it has one open.
void json_close_array() {
  if (depth > 0 && array[depth - 1]) {
    item.push_back(']');
    array[depth - 1] = nullptr;
  }
}

void json_member(const char *name) {
  json_close_array();
  item.push_back(',');
  json_string_append(name, item);
  item.push_back(':');
}

void json_begin(const char *name) {
  if (depth == 0) {
    item.clear();
    if (item_before) item.push_back(',');
  } else if (array[depth - 1] && strcmp(array[depth - 1], name) == 0) {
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

void begin_element(const char *name) {
  if (format == Format::json) {
    json_begin(name);
  } else {
    xml_content();
    out_write("<", 1);
    out_write(name, strlen(name));
    tag_open = true;
  }
  push(name);
}

void end_element(XmlEnd end) {
  if (depth == 0) abort();  // more ends than begins
  if (format == Format::json) {
    json_close_array();
    item.push_back('}');
    depth--;
    if (depth == 0) {
      out_write(item);  // the item is committed whole or not at all
      item_before = true;
    }
    return;
  }
  depth--;
  if (tag_open) {
    if (end == XmlEnd::blank_before_slash)
      out_write(" />", 3);
    else
      out_write("/>", 2);
    tag_open = false;
  } else {
    xml_close_field(names[depth]);
  }
  if (end == XmlEnd::line_feed_after) out_write("\n", 1);
}

void abandon_element() {
  depth = 0;
  tag_open = false;
  item.clear();
}

void attr(const char *name, std::string_view value) {
  if (format == Format::json) {
    json_member(name);
    json_string_append(value, item);
    return;
  }
  xml_attr_name(name);
  out_write(value);
  out_write("\"", 1);
}

void attr(const char *name, std::initializer_list<std::string_view> pieces) {
  if (format == Format::json) {
    json_member(name);
    item.push_back('"');
    for (std::string_view p : pieces) json_escape_append(p, item);
    item.push_back('"');
    return;
  }
  xml_attr_name(name);
  for (std::string_view p : pieces) out_write(p);
  out_write("\"", 1);
}

void attr_text(const char *name, const char *text) {
  if (!text) text = "";
  if (format == Format::json) {
    json_member(name);
    json_string_append(text, item);
    return;
  }
  xml_attr_name(name);
  // Escaped and cut like every database text; a double quote must not end
  // the attribute.
  static std::string esc;
  esc.clear();
  xml_escape_append(text, esc);
  size_t from = 0;
  for (size_t q; (q = esc.find('"', from)) != std::string::npos; from = q + 1) {
    out_write(esc.data() + from, q - from);
    out_write("&quot;", 6);
  }
  out_write(esc.data() + from, esc.size() - from);
  out_write("\"", 1);
}

void field_text(const char *name, const char *text) {
  if (format == Format::json) {
    json_member(name);
    json_string_append(text ? text : "", item);
    return;
  }
  xml_open_field(name);
  print_xml_text(text);
  xml_close_field(name);
}

void field_int(const char *name, long long value) {
  if (format == Format::json) {
    json_member(name);
    append_int(value);
    return;
  }
  xml_open_field(name);
  write_int(value);
  xml_close_field(name);
}

void field_number(const char *name, const char *text) {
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
  out_write(text, strlen(text));
  xml_close_field(name);
}

void field_sql(const char *name, sqlite3_stmt *st, int col) {
  if (format == Format::xml) {
    xml_open_field(name);
    print_xml_text(reinterpret_cast<const char *>(sqlite3_column_text(st, col)));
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
