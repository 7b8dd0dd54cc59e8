// The JSON answer: {"tree":[ ... ]}, one object per top-level element,
// {"element":"name", ...} with one member per attribute and child; nested
// elements go into an array named after them. Strings are whole and
// escaped; numbers are numbers.
//
// An item larger than the stage goes out in parts: the response then knows
// what closes the part already out (the open string, objects and arrays),
// and the alarms and failures close it there, so that the document stays
// well-formed with that last item cut short.
#include <charconv>
#include <cstdlib>
#include <string>
#include <vector>

#include "answer/json.h"
#include "answer/output.h"
#include "answer/stage.h"
#include "answer/writer.h"
#include "base/ascii.h"
#include "base/utf8.h"

namespace {

// Open elements, innermost last: `array_open[d]` says element d has the
// array of its children named `array_name[d]` open.
bool array_open[MAX_DEPTH];
std::string_view array_name[MAX_DEPTH];
int depth = 0;

// Where the staged bytes end, inside the innermost element: between two
// members (or after the element's name), inside a member's name, after its
// colon, or inside a string value.
enum class Inside { between, name, colon, string };
Inside inside = Inside::between;
// Part of the current top-level item has gone to the response.
bool item_out = false;
// An item has been committed before (the next one begins with a comma).
bool item_before = false;

// Decimal digits of any long long, its sign included.
constexpr size_t INT_DIGITS_MAX = 24;

// What closes everything the staged bytes leave open: at most "\":null"
// (6 bytes) and "]}" per level.
constexpr size_t CLOSER_MAX = 6 + 2 * MAX_DEPTH;
static_assert(CLOSER_MAX <= OPEN_CLOSER_MAX, "the response keeps every closer whole");

// Writes into `out` (CLOSER_MAX bytes) what closes the staged bytes;
// returns its length.
size_t closer(char *out) {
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
void commit() {
  char closes[CLOSER_MAX];
  stage_commit(std::string_view(closes, closer(closes)));
  if (depth > 0) item_out = true;
}

// Stages `n` bytes that leave the item in the state `after`. Every call
// goes from one state that `closer` can close to another, so the stage
// may go to the response between any two.
void put(const char *p, size_t n, Inside after) {
  if (stage_add(p, n)) {
    inside = after;
    return;
  }
  commit();
  inside = after;
  if (stage_add(p, n)) return;
  char closes[CLOSER_MAX];
  out_write_open(p, n, std::string_view(closes, closer(closes)));
  item_out = true;
}

void put(std::string_view s, Inside after) { put(s.data(), s.size(), after); }

// The inside of a string, in runs that never split an escape.
void runs(std::string_view text, Inside in) {
  json_escape_runs(text, [in](const char *p, size_t n) { put(p, n, in); });
}

void quoted(std::string_view text) {
  put("\"", 1, Inside::string);
  runs(text, Inside::string);
  put("\"", 1, Inside::between);
}

void integer(long long v) {
  char digits[INT_DIGITS_MAX];
  auto r = std::to_chars(digits, digits + sizeof digits, v);
  put(digits, static_cast<size_t>(r.ptr - digits), Inside::between);
}

// Ends the children array of the innermost element, if it has one open.
void close_array() {
  if (depth > 0 && array_open[depth - 1]) {
    put("]", 1, Inside::between);
    array_open[depth - 1] = false;
    array_name[depth - 1] = {};
  }
}

void member(std::string_view name) {
  close_array();
  put(",\"", 2, Inside::name);
  runs(name, Inside::name);
  put("\":", 2, Inside::colon);
}

// A top-level element is an item of "tree"; a nested one goes into the
// array of its siblings of the same name, opened by the first of them.
void begin(std::string_view name) {
  if (depth == MAX_DEPTH) abort();
  if (depth == 0) {
    put(item_before ? ",{\"element\":\"" : "{\"element\":\"", Inside::string);
  } else if (array_open[depth - 1] && array_name[depth - 1] == name) {
    put(",{\"element\":\"", Inside::string);
  } else {
    member(name);
    put("[{\"element\":\"", Inside::string);
    array_open[depth - 1] = true;
    array_name[depth - 1] = name;
  }
  array_open[depth] = false;
  array_name[depth] = {};
  depth++;
  runs(name, Inside::string);
  put("\"", 1, Inside::between);
}

void end() {
  if (depth == 0) abort();  // more ends than begins
  close_array();
  put("}", 1, Inside::between);
  if (--depth == 0) {
    commit();  // the item is complete: nothing left open
    item_out = false;
    item_before = true;
  }
}

// An item half described never goes out; one of which a part is already
// out is closed where it stands.
void abandon() {
  if (item_out) {
    char closes[CLOSER_MAX];
    const size_t n = closer(closes);
    stage_commit(std::string_view(closes, n));
    out_write(closes, n);
    item_before = true;
  }
  stage_drop();
  depth = 0;
  inside = Inside::between;
  item_out = false;
}

void attr_begin(std::string_view name) {
  member(name);
  put("\"", 1, Inside::string);
}

// Fixed text and text from anywhere alike pass the string's escaping.
void attr_text(std::string_view text) { runs(text, Inside::string); }

void attr_end() { put("\"", 1, Inside::between); }

void text_field(std::string_view name, std::string_view text) {
  member(name);
  quoted(text);
}

void int_field(std::string_view name, long long value) {
  member(name);
  integer(value);
}

// A number the database gave as text is a number when it reads as one.
void number_field(std::string_view name, std::string_view text) {
  member(name);
  if (is_json_number(text))
    put(text, Inside::between);
  else
    quoted(text);
}

// A column's text or blob as a string, whole (NUL bytes included).
void column_string(sqlite3_stmt *st, int col, const void *p) {
  const char *t = static_cast<const char *>(p);
  const int n = sqlite3_column_bytes(st, col);
  quoted(std::string_view(t ? t : "", t ? static_cast<size_t>(n) : 0));
}

// Finite reals as numbers; infinities are not JSON numbers: the engine's
// text, as a string.
void column_real(sqlite3_stmt *st, int col) {
  char real[JSON_REAL_MAX];
  const size_t n = json_real(sqlite3_column_double(st, col), real);
  if (n) {
    put(real, n, Inside::between);
    return;
  }
  const char *t = reinterpret_cast<const char *>(sqlite3_column_text(st, col));
  quoted(t ? t : "");
}

// Column `col` of the current row of `st` as a value of its SQLite type:
// integers and finite reals as numbers, NULL as null, text and blobs (and
// infinities, in the engine's words) as strings.
void sql_field(std::string_view name, sqlite3_stmt *st, int col) {
  member(name);
  switch (sqlite3_column_type(st, col)) {
    case SQLITE_INTEGER:
      integer(sqlite3_column_int64(st, col));
      break;
    case SQLITE_FLOAT:
      column_real(st, col);
      break;
    case SQLITE_NULL:
      put("null", 4, Inside::between);
      break;
    case SQLITE_BLOB:
      column_string(st, col, sqlite3_column_blob(st, col));
      break;
    default:
      column_string(st, col, sqlite3_column_text(st, col));
  }
}

// The member names of the running statement's columns, made at its first
// row: lowered as XML lowers them, then made distinct, since an object
// keeps one value per name where XML repeats an element.
std::vector<std::string> column_names;

void name_columns(sqlite3_stmt *st) {
  const int ncol = sqlite3_column_count(st);
  std::vector<std::string> lowered(static_cast<size_t>(ncol));
  for (int k = 0; k < ncol; k++) {
    const char *name = sqlite3_column_name(st, k);  // null when memory ran out
    lowered[k] = name ? name : "";
    for (char &c : lowered[k]) c = ascii_lower(c);
  }
  json_distinct_names(lowered, column_names);
}

std::string_view column_name(sqlite3_stmt *, int col) { return column_names[col]; }

// Closes the document with the message as its "error".
void error_tail(std::string_view msg, TextSink sink, void *to) {
  sink(to, "],\"error\":\"", 11);
  json_escape_runs(msg, [sink, to](const char *p, size_t n) { sink(to, p, n); });
  sink(to, "\"}\n", 3);
}

}  // namespace

const Writer json_writer = {
    .content_type = "Content-Type: application/json\r\n",
    .open = "{\"tree\":[",
    .close = "]}\n",
    .cut_close = "]}\n",
    .asked_for = accepts_json,
    .sql_columns = name_columns,
    .sql_column_name = column_name,
    .begin_element = begin,
    .end_element = end,
    .abandon_element = abandon,
    .attr_begin = attr_begin,
    .attr_fixed = attr_text,
    .attr_text = attr_text,
    .attr_end = attr_end,
    .field_text = text_field,
    .field_int = int_field,
    .field_number = number_field,
    .field_sql = sql_field,
    .carries_whole = utf8_valid,
    .error_tail = error_tail,
    .error_closes = true,
};
