// What a format of the answer is: the texts that frame its document, how it
// writes the element calls of element.h, and the error text a failure
// appends. The element calls, the response and the deadline ask the writer
// of the chosen format and know no format of their own.
//
// A new format is one file that defines its Writer, declared below, and
// its line in WRITERS (writers.cpp) with its name in Format (format.h).
//
// Writers gather an element in the stage (stage.h) and hand it to the
// response whole when it ends, or in parts, each with what closes it, when
// it outgrows the stage; what a signal handler finds committed is then
// always a sound prefix that the document's cut closer completes.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <string_view>

#include "answer/format.h"

// Top level, a satellite, its two children: nothing nests deeper. A
// command that nests deeper than the writers know is a fault of the
// program, not of its input: it aborts.
constexpr int MAX_DEPTH = 4;

// Where a writer puts an error text: the response, or a fixed buffer made
// ahead of time for a signal handler.
using TextSink = void (*)(void *to, const char *p, size_t n);

struct Writer {
  // The header line that names the format, the document's opening after
  // the header block, its normal end, and what the alarms write after the
  // committed part to end it (valid for the whole process).
  std::string_view content_type;
  std::string_view open;
  std::string_view close;
  const char *cut_close;

  // True when the client's Accept header asks for this format; the first
  // writer of WRITERS is the default and is never asked for.
  bool (*asked_for)(std::string_view accept);

  // The names under which the columns of a statement's rows become
  // children: sql_columns once per statement, at its first row, then
  // sql_column_name for each column of each row (valid until the next
  // call). XML lowers each name and repeats a child whose name repeats; a
  // JSON object keeps one value per name, so there they are made distinct.
  void (*sql_columns)(sqlite3_stmt *st);
  std::string_view (*sql_column_name)(sqlite3_stmt *st, int col);

  // The element calls (element.h). Names and fixed texts come from the
  // source; every other text is escaped by the writer.
  void (*begin_element)(std::string_view name);
  void (*end_element)();
  void (*abandon_element)();
  // An attribute whose value comes in parts, between attr_begin and
  // attr_end: text fixed in the source (attr_fixed), written as the format
  // writes such text, and text from anywhere (attr_text), always escaped.
  void (*attr_begin)(std::string_view name);
  void (*attr_fixed)(std::string_view text);
  void (*attr_text)(std::string_view text);
  void (*attr_end)();
  void (*field_text)(std::string_view name, std::string_view text);
  void (*field_int)(std::string_view name, long long value);
  void (*field_number)(std::string_view name, std::string_view text);
  void (*field_sql)(std::string_view name, sqlite3_stmt *st, int col);

  // True when field_text carries `text` to the reader byte for byte: a
  // name that comes back changed (XML cuts database and file-system text
  // at its first '>' or control byte; both write ill-formed UTF-8 as
  // U+FFFD) must not be used to name a file, which might be another one.
  bool (*carries_whole)(std::string_view text);

  // The text a failure appends to the open document, `msg` escaped for
  // where it lands; whether that text also closes the document.
  void (*error_tail)(std::string_view msg, TextSink sink, void *to);
  bool error_closes;
};

// The formats' writers (xml_writer.cpp, json_writer.cpp).
extern const Writer xml_writer;
extern const Writer json_writer;

// The writer of `format`.
const Writer &format_writer(Format format);

// The format the client's Accept header (null: none) asks for; the
// default one when it asks for none of them.
Format format_asked(const char *accept);

// The writer of the format chosen for this response (set_format).
const Writer &chosen_writer();
