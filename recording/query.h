// The query of a download, "NAME[&audio][&token=HEX]": which recording,
// from which directory, and the token that the link carries (link_token.h).
// Pure functions over the query text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace rec {

// The longest entry name a Linux file system stores (NAME_MAX).
constexpr size_t NAME_MAX_LEN = 255;

enum class QueryError {
  none,
  bad_escape,  // a '%' not followed by two hex digits
  bad_option,  // something after '&' other than "audio", "token=..." or "key=..."
  bad_name,    // the decoded name is no plain entry name (see valid_name)
};

struct Query {
  std::string name;    // percent-decoded
  bool audio = false;  // from the audio directory instead of the video one
  bool has_token = false;  // a token= option was given
  std::string token;       // its value as it stands (a token is hex: no escapes)
  bool has_key = false;    // a key= option (the page key, in links of older pages)
};

// Splits `raw` (QUERY_STRING, undecoded) at its first '&': the part before
// is the name, percent-decoded; each part after must be "audio",
// "token=VALUE" (once) or "key=VALUE", in any order. '+' stands for itself, not a blank. Fills
// `out` and returns QueryError::none, or the first fault found.
QueryError parse_query(std::string_view raw, Query &out);

// True when `name` can only be an entry of the recording directory itself:
// 1 to NAME_MAX_LEN bytes, no '/', no "..", no control byte (below 0x20,
// or 0x7f), not beginning with '.'.
bool valid_name(std::string_view name);

}  // namespace rec
