// XML text escaping, element names and the lowering of column names.
#include "xml.h"

#include <string>

#include "ascii.h"
#include "output.h"

void xml_escape_append(std::string_view text, std::string &out) {
  xml_escape_runs(text, [&](const char *p, size_t n) { out.append(p, n); });
}

void xml_name_append(std::string_view name, std::string &out) {
  xml_name_runs(name, [&](const char *p, size_t n) { out.append(p, n); });
}

void print_xml_text(const char *text) {
  if (!text) return;
  // Runs go straight to the response through out_write; no string is built.
  xml_escape_runs(text, [](const char *p, size_t n) { out_write(p, n); });
}

const char *lowercase_name(const char *name) {
  // Each call overwrites this one buffer, so a caller that needs two lowered names at once must
  // copy the first before lowering the second.
  static std::string lowered;
  lowered.assign(name ? name : "");
  for (char &c : lowered) c = ascii_lower(c);
  return lowered.c_str();
}
