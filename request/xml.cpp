// XML element names and the lowering of column names.
#include "xml.h"

#include <string>

void xml_name_append(std::string_view name, std::string &out) {
  xml_name_runs(name, [&](const char *p, size_t n) { out.append(p, n); });
}

const char *lowercase_name(const char *name) {
  static std::string lowered;
  lowered.assign(name ? name : "");
  for (char &c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lowered.c_str();
}
