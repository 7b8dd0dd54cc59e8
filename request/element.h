// How the commands describe what they answer: elements, each with
// attributes and child elements that hold one value, and (for the channel
// tree's satellites) child elements of their own. Every command describes
// its elements once through these calls; the writer of the response's
// format renders them.
//
// XML: "<name attr=\"value\"...>" with the children, or "/>" when there are
// none; values are written as the XML answer always wrote them (database
// text through print_xml_text, numbers and fixed words unchanged). Element
// names must outlive the element (literals, or the lowered column name
// until the next column).
//
// JSON: one object per top-level element, {"element":"name", ...} with one
// member per attribute and child; nested elements go into an array named
// after them. Strings are whole and escaped; numbers are numbers. An object
// reaches the response only once it is complete, so whatever the watchdog
// or a failure finds committed is a list of whole items. XML elements are
// gathered the same way, which also keeps the calls into the response
// buffer few.
#pragma once

#include <sqlite3.h>

#include <initializer_list>
#include <string_view>

enum class Format { xml, json };

// Chosen once, before the document begins.
void set_format(Format format);
Format response_format();

// How an XML element ends: the channel tree's fixed nodes carry a blank
// before "/>", and recording rows a line feed after them.
enum class XmlEnd { plain, blank_before_slash, line_feed_after };

void begin_element(std::string_view name);
void end_element(XmlEnd end = XmlEnd::plain);

// Attributes, before any child. `value` and `pieces` are written unchanged
// in XML (fixed texts and keys); attr_text is database text, escaped and
// cut as print_xml_text does, with '"' as "&quot;".
void attr(std::string_view name, std::string_view value);
void attr(std::string_view name, std::initializer_list<std::string_view> pieces);
void attr_text(std::string_view name, const char *text);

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
// as in JSON (what a huge value already sent of it excepted).
void abandon_element();
