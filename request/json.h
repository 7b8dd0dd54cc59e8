// The pieces of the JSON answer that depend on bytes alone: choosing JSON
// from the Accept header, escaping strings and recognising numbers.
#pragma once

#include <string>
#include <string_view>

// True when the Accept header names application/json (any case, with or
// without parameters, anywhere in its comma-separated list). An entry that
// gives it the quality 0 refuses it and does not count.
bool accepts_json(std::string_view accept);

// Appends `text` whole as the inside of a JSON string: '"', '\\' and the
// control bytes escaped, well-formed UTF-8 copied, and each maximal run of
// bytes that is not (overlong forms, surrogates, cut sequences, 0xF5-0xFF)
// written as one U+FFFD.
void json_escape_append(std::string_view text, std::string &out);

// The same between double quotes.
inline void json_string_append(std::string_view text, std::string &out) {
  out.push_back('"');
  json_escape_append(text, out);
  out.push_back('"');
}

// True when `text` is a number as JSON writes one ("-12", "0.5", "1.0e+30";
// not "+1", "01", ".5", "Inf" or the empty text).
bool is_json_number(std::string_view text);
