// The XML and JSON writers of the element calls.
#include "answer/element.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "answer/element_xml.h"
#include "answer/embed.h"
#include "answer/json.h"
#include "answer/output.h"
#include "answer/xml.h"

namespace {

// Top level, a satellite, its two children: nothing nests deeper.
constexpr int MAX_DEPTH = 4;

Format format = Format::xml;

// Open elements, innermost last. For XML, `tag_open` says the start tag
// still lacks its '>'. For JSON, `array_open[d]` says element d has the
// array of its children named `array_name[d]` open.
std::string_view names[MAX_DEPTH];
bool array_open[MAX_DEPTH];
std::string_view array_name[MAX_DEPTH];
int depth = 0;
bool tag_open = false;

void push(std::string_view name) {
  if (depth == MAX_DEPTH) abort();  // a command nests deeper than the writers know
  names[depth] = name;
  array_open[depth] = false;
  array_name[depth] = {};
  depth++;
}

// The element being written, handed to the response when it ends (or when
// it outgrows the stage, as a huge value does). Large enough for any
// element of the receiver's own data, so that those always go out whole.
constexpr size_t STAGE_BYTES = 64 * 1024;
char stage[STAGE_BYTES];

// Decimal digits of any long long, its sign included.
constexpr size_t INT_DIGITS_MAX = 24;
size_t staged = 0;

// ---- XML ----

void commit_stage() {
  out_write(stage, staged);
  staged = 0;
}

inline void put(const char *p, size_t n) {
  if (n == 0) return;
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
  char digits[INT_DIGITS_MAX];
  auto r = std::to_chars(digits, digits + sizeof digits, v);
  put(digits, static_cast<size_t>(r.ptr - digits));
}

// Database text as character data.
void put_text(const char *text) {
  if (text) print_xml_text(text, XmlValue::text, [](const char *p, size_t n) { put(p, n); });
}

void put_name(std::string_view name) {
  xml_name_runs(name, [](const char *p, size_t n) { put(p, n); });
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
  put_name(name);
  put(">", 1);
}

void xml_close_field(std::string_view name) {
  put("</", 2);
  put_name(name);
  put(">", 1);
}

void xml_attr_name(Literal name) {
  put(" ", 1);
  put(name.text);
  put("=\"", 2);
}

// Attribute text; also what the encoders of links and calls give, which
// holds nothing to escape, so that every byte of a value passes the same
// escaping.
void put_attr_text(std::string_view text) {
  print_xml_text(text, XmlValue::attribute, [](const char *p, size_t n) { put(p, n); });
}

// ---- JSON ----

// Where the staged bytes end, inside the innermost element: between two
// members (or after the element's name), inside a member's name, after its
// colon, or inside a string value.
enum class Inside { between, name, colon, string };
Inside inside = Inside::between;
// Part of the current top-level item has gone to the response.
bool item_out = false;
// An item has been committed before (the next one begins with a comma).
bool item_before = false;

// What closes everything the staged bytes leave open: at most "\":null"
// (6 bytes) and "]}" per level.
constexpr size_t JSON_CLOSER_MAX = 6 + 2 * MAX_DEPTH;
static_assert(JSON_CLOSER_MAX <= OPEN_CLOSER_MAX, "the response keeps every closer whole");

// Writes into `out` (JSON_CLOSER_MAX bytes) what closes the staged bytes;
// returns its length.
size_t json_closer(char *out) {
  size_t n = 0;
  auto add = [&](const char *s) {
    while (*s) out[n++] = *s++;
  };
  if (inside == Inside::name) add("\":null");
  if (inside == Inside::colon) add("null");
  if (inside == Inside::string) add("\"");
  for (int d = depth - 1; d >= 0; d--) {
    if (array_open[d]) add("]");
    add("}");
  }
  return n;
}

// Hands the staged bytes to the response, with what closes them if the
// item is not complete.
void json_commit() {
  char closer[JSON_CLOSER_MAX];
  const size_t n = json_closer(closer);
  out_write_open(stage, staged, std::string_view(closer, n));
  staged = 0;
  if (depth > 0) item_out = true;
}

// Stages `n` bytes that leave the item in the state `after`. Every call
// goes from one state that json_closer can close to another, so the stage
// may go to the response between any two.
void jput(const char *p, size_t n, Inside after) {
  if (n > sizeof stage - staged) {
    json_commit();
    if (n > sizeof stage) {
      inside = after;
      char closer[JSON_CLOSER_MAX];
      out_write_open(p, n, std::string_view(closer, json_closer(closer)));
      item_out = true;
      return;
    }
  }
  if (n) memcpy(stage + staged, p, n);
  staged += n;
  inside = after;
}

void jput(std::string_view s, Inside after) { jput(s.data(), s.size(), after); }

// The inside of a string, in runs that never split an escape.
void json_runs(std::string_view text, Inside in) {
  json_escape_runs(text, [in](const char *p, size_t n) { jput(p, n, in); });
}

void json_string(std::string_view text) {
  jput("\"", 1, Inside::string);
  json_runs(text, Inside::string);
  jput("\"", 1, Inside::between);
}

void json_int(long long v) {
  char digits[INT_DIGITS_MAX];
  auto r = std::to_chars(digits, digits + sizeof digits, v);
  jput(digits, static_cast<size_t>(r.ptr - digits), Inside::between);
}

// Ends the children array of the innermost element, if it has one open.
void json_close_array() {
  if (depth > 0 && array_open[depth - 1]) {
    jput("]", 1, Inside::between);
    array_open[depth - 1] = false;
    array_name[depth - 1] = {};
  }
}

void json_member(std::string_view name) {
  json_close_array();
  jput(",\"", 2, Inside::name);
  json_runs(name, Inside::name);
  jput("\":", 2, Inside::colon);
}

void json_begin(std::string_view name) {
  if (depth == 0) {
    jput(item_before ? ",{\"element\":\"" : "{\"element\":\"", Inside::string);
  } else if (array_open[depth - 1] && array_name[depth - 1] == name) {
    jput(",{\"element\":\"", Inside::string);
  } else {
    json_member(name);
    jput("[{\"element\":\"", Inside::string);
    array_open[depth - 1] = true;
    array_name[depth - 1] = name;
  }
  push(name);
  json_runs(name, Inside::string);
  jput("\"", 1, Inside::between);
}

// A string value made of a literal, a value written by `runs`, and a
// literal; the value's runs pass the string escaping too.
template <typename Runs>
void json_composed(Literal name, std::string_view before, Runs runs, std::string_view after) {
  json_member(name.text);
  jput("\"", 1, Inside::string);
  json_runs(before, Inside::string);
  runs([](const char *p, size_t n) { json_runs(std::string_view(p, n), Inside::string); });
  json_runs(after, Inside::string);
  jput("\"", 1, Inside::between);
}

template <typename Runs>
void xml_composed(Literal name, std::string_view before, Runs runs, std::string_view after) {
  xml_attr_name(name);
  put(before);
  runs([](const char *p, size_t n) { put_attr_text(std::string_view(p, n)); });
  put(after);
  put("\"", 1);
}

template <typename Runs>
void composed(Literal name, std::string_view before, Runs runs, std::string_view after) {
  if (format == Format::json)
    json_composed(name, before, runs, after);
  else
    xml_composed(name, before, runs, after);
}

// Column `col` of the current row of `st` as a JSON value of its SQLite
// type: integers and finite reals as numbers, NULL as null, text and blobs
// (and infinities, in the engine's words) as strings.
void json_sql_value(sqlite3_stmt *st, int col) {
  switch (sqlite3_column_type(st, col)) {
    case SQLITE_INTEGER:
      json_int(sqlite3_column_int64(st, col));
      break;
    case SQLITE_FLOAT: {
      char real[JSON_REAL_MAX];
      const size_t n = json_real(sqlite3_column_double(st, col), real);
      if (n) {
        jput(real, n, Inside::between);
      } else {
        // Infinities are not JSON numbers: the engine's text, as a string.
        const char *t = reinterpret_cast<const char *>(sqlite3_column_text(st, col));
        json_string(t ? t : "");
      }
      break;
    }
    case SQLITE_NULL:
      jput("null", 4, Inside::between);
      break;
    case SQLITE_BLOB: {
      const char *b = static_cast<const char *>(sqlite3_column_blob(st, col));
      const int n = sqlite3_column_bytes(st, col);
      json_string(std::string_view(b ? b : "", b ? static_cast<size_t>(n) : 0));
      break;
    }
    default: {
      const char *t = reinterpret_cast<const char *>(sqlite3_column_text(st, col));
      const int n = sqlite3_column_bytes(st, col);
      json_string(std::string_view(t ? t : "", t ? static_cast<size_t>(n) : 0));
    }
  }
}

}  // namespace

void set_format(Format f) { format = f; }
Format response_format() { return format; }

void begin_element(std::string_view name) {
  if (format == Format::json) {
    json_begin(name);
    return;
  }
  xml_content();
  put("<", 1);
  put_name(name);
  tag_open = true;
  push(name);
}

void end_element() { end_element(XmlEnd::plain); }

void end_element(XmlEnd end) {
  if (depth == 0) abort();  // more ends than begins
  if (format == Format::json) {
    json_close_array();
    jput("}", 1, Inside::between);
    if (--depth == 0) {
      json_commit();  // the item is complete: nothing left open
      item_out = false;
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
  // An element half described never goes out, in XML as in JSON; a JSON
  // item of which a part is already out is closed where it stands.
  if (format == Format::json && item_out) {
    char closer[JSON_CLOSER_MAX];
    const size_t n = json_closer(closer);
    out_write_open(stage, staged, std::string_view(closer, n));
    out_write(closer, n);
    item_before = true;
  }
  staged = 0;
  depth = 0;
  tag_open = false;
  inside = Inside::between;
  item_out = false;
}

void attr(Literal name, std::string_view text) {
  if (format == Format::json) {
    json_member(name.text);
    json_string(text);
    return;
  }
  xml_attr_name(name);
  put_attr_text(text);
  put("\"", 1);
}

void attr(Literal name, const char *text) { attr(name, std::string_view(text ? text : "")); }

void attr_literal(Literal name, Literal value) {
  if (format == Format::json) {
    json_member(name.text);
    json_string(value.text);
    return;
  }
  xml_attr_name(name);
  put(value.text);
  put("\"", 1);
}

void attr_link(Literal name, Literal command, std::string_view param) {
  composed(
      name, command.text,
      [param](auto emit) {
        emit("%20", 3);
        link_parameter_runs(param, emit);
      },
      {});
}

void attr_call(Literal name, Literal function, std::string_view argument) {
  composed(
      name, "javascript:",
      [function, argument](auto emit) {
        emit(function.text.data(), function.text.size());
        emit("(", 1);
        script_argument_runs(argument, emit);
      },
      ")");
}

void field_text(std::string_view name, const char *text) {
  if (format == Format::json) {
    json_member(name);
    json_string(text ? text : "");
    return;
  }
  xml_open_field(name);
  put_text(text);
  xml_close_field(name);
}

void field_int(std::string_view name, long long value) {
  if (format == Format::json) {
    json_member(name);
    json_int(value);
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
      jput(text, Inside::between);
    else
      json_string(text);
    return;
  }
  // A number passes the escaping unchanged; anything else the database
  // holds there is text like any other.
  xml_open_field(name);
  put_text(text);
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
  json_sql_value(st, col);
}
