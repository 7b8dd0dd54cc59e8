// Framing of the response in XML or JSON.
#include "answer/response.h"

#include <cstdlib>
#include <string>

#include "answer_headers.h"
#include "answer/json.h"
#include "answer/output.h"
#include "answer/xml.h"

namespace {

bool document_open = false;

constexpr char HEADER_TAIL[] =
    "Cache-control: no-cache\r\n"
    "Cache-control: no-store\r\n"
    "Pragma: no-cache\r\n"
    "Expires: 0\r\n"
    "\r\n";

// What closes the document; the watchdog writes the same (XML without the
// final line feed, as the receiver's front end has always received it).
constexpr char JSON_CLOSE[] = "]}\n";
constexpr char XML_CLOSE[] = "</tree>";

}  // namespace

void response_begin(Format format) {
  set_format(format);
  if (format == Format::json) {
    out_write("Content-Type: application/json\r\n");
    out_write(HEADER_TAIL);
    out_write("{\"tree\":[");
    out_set_closer(JSON_CLOSE);
  } else {
    out_write("Content-Type: text/xml\r\n");
    out_write(HEADER_TAIL);
    out_write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<tree>");
    out_set_closer(XML_CLOSE);
  }
  document_open = true;
}

void response_end() {
  if (response_format() == Format::json) {
    out_write(JSON_CLOSE);
  } else {
    out_write(XML_CLOSE);
    out_write("\n");
  }
  out_mark_closed();
  out_flush();
}

void response_error(const char *msg) {
  if (!msg) msg = "";
  if (document_open) abandon_element();
  if (document_open && response_format() == Format::json) {
    std::string tail = "],\"error\":";
    json_string_append(msg, tail);
    tail += "}\n";
    out_write(tail);
    out_mark_closed();
    return;
  }
  // A message may quote what the caller sent (an unknown command, a refused
  // parameter, the engine's words about a statement): after the header it
  // is character data of the open document, before it a line among the
  // header lines, and in neither place may it become markup or a line of
  // its own.
  out_write("ERROR: ", 7);
  print_xml_text(msg, XmlValue::message, [](const char *p, size_t n) { out_write(p, n); });
  out_write("\n\n", 2);
}

void response_begin_refusal(const char *status) {
  // Some web servers (busybox httpd) take the status only from the
  // answer's first line: it goes before the security headers, which are
  // all that is buffered yet.
  const bool fresh = out_discard_unsent();
  out_write(std::string("Status: ") + status + "\r\n");
  if (fresh) out_write(ANSWER_SECURITY_HEADERS);
  out_write("Content-Type: text/plain; charset=utf-8\r\n");
  out_write("Cache-control: no-store\r\n"
            "\r\n");
}
