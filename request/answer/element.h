// How the commands describe what they answer: elements, each with
// attributes and child elements that hold one value, and (for the channel
// tree's satellites) child elements of their own. Every command describes
// its elements once through these calls; the writer of the response's
// format renders them.
//
// What the calls trust is in their names: a value is text to escape unless
// the call takes a Literal, which only a string literal in the source makes.
// No call writes a value from the database or the file system unescaped.
//
// Each format's writer (writer.h) renders the calls: xml_writer.cpp and
// json_writer.cpp say how. In XML, element names are written as
// well-formed XML names (xml_name_runs) and must outlive the element
// (literals, or the lowered column name until the next column). The one
// XML detail a command may choose, how an element ends, is in
// element_xml.h, outside this shared interface.
//
// Either writer gathers an element in the stage (stage.h) and hands it to
// the response when it is complete, so whatever the watchdog or a failure
// finds committed is a list of whole items; an element larger than the
// stage goes out as it is written, so that no value has to sit in memory
// whole, and the document is still closed soundly where it was cut.
#pragma once

#include <sqlite3.h>

#include <string_view>

#include "answer/format.h"

// Chosen once, before the document begins (response_begin).
void set_format(Format format);

// The child names of the columns of `st`'s rows in the chosen format
// (the writer's sql_columns): sql_columns once per statement, at its first
// row, then sql_column_name(st, k) as the name of column k's field_sql,
// valid until the next call.
void sql_columns(sqlite3_stmt *st);
std::string_view sql_column_name(sqlite3_stmt *st, int col);

// True when field_text of the chosen format carries `text` to the reader
// byte for byte (the writer's carries_whole): what a caller must know
// before it answers something the reader uses to name a file.
bool field_carries_whole(std::string_view text);

// Text fixed at compile time. The constructor runs only at compile time, so
// nothing read at run time can become a Literal.
struct Literal {
  std::string_view text;
  consteval Literal(const char *s) : text(s) {}
};

// Opens an element named `name` inside the one open (at most 4 deep) and
// closes the innermost; the element goes to the response whole when the
// outermost one ends.
void begin_element(std::string_view name);
void end_element();

// Attributes, before any child.
// attr: text from anywhere (null: empty), always escaped (in XML by
// print_xml_text as an attribute value).
void attr(Literal name, std::string_view text);
void attr(Literal name, const char *text);
// attr_literal: only for a text fixed at compile time, written as it is.
void attr_literal(Literal name, Literal value);
// attr_link: a link to this program, `command`, "%20" and the parameter as
// one word (link_parameter_runs).
void attr_link(Literal name, Literal command, std::string_view param);
// attr_call: "javascript:" `function` "(" argument ")", the argument as
// script_argument_runs writes it.
void attr_call(Literal name, Literal function, std::string_view argument);

// Child elements holding one value. field_text: database or file-system
// text (null: empty). field_int: a number. field_number: a number the
// database gave as text, written unchanged in XML; in JSON a number when it
// reads as one, else a string. field_sql: column `col` of the current row
// of `st`, keeping its SQLite type in JSON.
void field_text(std::string_view name, const char *text);
void field_int(std::string_view name, long long value);
void field_number(std::string_view name, const char *text);
void field_sql(std::string_view name, sqlite3_stmt *st, int col);

// Before a failure's text: an item left half described is dropped, in XML
// as in JSON; a JSON item of which a part is already out (a huge value) is
// closed where it stands.
void abandon_element();
