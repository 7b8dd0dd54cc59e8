// The element calls, handed to the writer of the chosen format.
#include "answer/element.h"

#include "answer/embed.h"
#include "answer/writer.h"

namespace {

// Every call in this file renders through this pointer, which stays on the XML writer until
// set_format picks another.
const Writer *writer = &xml_writer;

// An attribute made of a fixed text, a value written by `runs`, and a
// fixed text; the value's runs pass the escaping of any text.
template <typename Runs>
void composed(Literal name, std::string_view before, Runs runs, std::string_view after) {
  writer->attr_begin(name.text);
  writer->attr_fixed(before);
  // The lambda captures nothing, so each run `runs` emits reaches the writer through the shared
  // pointer and passes attr_text's escaping, while `before` and `after` go out fixed.
  runs([](const char *p, size_t n) { writer->attr_text(std::string_view(p, n)); });
  writer->attr_fixed(after);
  writer->attr_end();
}

}  // namespace

void set_format(Format f) {
  writer = &format_writer(f);
}

const Writer &chosen_writer() { return *writer; }

void sql_columns(sqlite3_stmt *st) { writer->sql_columns(st); }

std::string_view sql_column_name(sqlite3_stmt *st, int col) {
  return writer->sql_column_name(st, col);
}

bool field_carries_whole(std::string_view text) { return writer->carries_whole(text); }

void begin_element(std::string_view name) { writer->begin_element(name); }

void end_element() { writer->end_element(); }

void abandon_element() { writer->abandon_element(); }

// Every attribute call keeps the same order: attr_begin, the value's pieces, attr_end.
void attr(Literal name, std::string_view text) {
  writer->attr_begin(name.text);
  writer->attr_text(text);
  writer->attr_end();
}

void attr(Literal name, const char *text) { attr(name, std::string_view(text ? text : "")); }

void attr_literal(Literal name, Literal value) {
  writer->attr_begin(name.text);
  writer->attr_fixed(value.text);
  writer->attr_end();
}

void attr_link(Literal name, Literal command, std::string_view param) {
  // The value reads `command`, then "%20", then the parameter: for param 12 the parameter part is
  // "12", since a plain integer passes unchanged; nothing follows it.
  composed(
      name, command.text,
      [param](auto emit) {
        emit("%20", 3);
        link_parameter_runs(param, emit);
      },
      {});
}

// For function f and argument "ab c", the value reads javascript:f('ab\x20c'), the blank being an
// escape.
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

// A null text is written as an empty one, here and in field_number.
void field_text(std::string_view name, const char *text) {
  writer->field_text(name, text ? text : "");
}

void field_int(std::string_view name, long long value) { writer->field_int(name, value); }

void field_number(std::string_view name, const char *text) {
  writer->field_number(name, text ? text : "");
}

void field_sql(std::string_view name, sqlite3_stmt *st, int col) {
  writer->field_sql(name, st, col);
}
