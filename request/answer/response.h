// The frame of the response: header block, the document's root, and how a
// failure or the normal end closes it, in the chosen format.
//
// XML:  header, declaration, "<tree>" ... "</tree>\n"; a failure appends
//       "ERROR: <message>\n\n", the message escaped as character data
//       (print_xml_text), and leaves the document open.
// JSON: header, {"tree":[ ... ]}\n; a failure closes it as
//       {"tree":[...],"error":"<message>"}\n.
// Before the header has gone out, a failure is the bare error text in both,
// its message escaped as in XML (error_text_runs). The texts themselves are
// the writers' (xml_writer.cpp, json_writer.cpp).
#pragma once

#include <cstddef>

#include "answer/element.h"

// Sets the format, prints the header block and opens the document.
void response_begin(Format format);

// Closes the document and writes the response out. The watchdog must be
// held back by then.
void response_end();

// Appends the error text for `msg` in the response's form.
void response_error(const char *msg);

// Writes into `out` (`cap` bytes, the text cut to fit and ended by a NUL)
// the error text that response_error would append now: for the alarms,
// whose handlers may not build it.
void response_error_text(const char *msg, char *out, size_t cap);
