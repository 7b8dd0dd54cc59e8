// XML element names and the lowering of column names.
#include "answer/xml.h"

#include <string>

#include "base/ascii.h"

void xml_name_append(std::string_view name, std::string &out) {
  xml_name_runs(name, [&](const char *p, size_t n) { out.append(p, n); });
}

const char *lowercase_name(const char *name) {
  static std::string lowered;
  lowered.assign(name ? name : "");
  for (char &c : lowered) c = ascii_lower(c);
  return lowered.c_str();
}
