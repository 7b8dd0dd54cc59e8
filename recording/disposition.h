// The file name a browser saves a download under.
#pragma once

#include <string>
#include <string_view>

namespace rec {

// The saved file's name: `name` without its extension (from its last '.',
// when that is not the first byte) and ".mpg".
std::string download_name(std::string_view name);

// The value of the Content-Disposition header for recording `name` (a name
// that valid_name accepts): attachment; filename="<download name>". Inside
// the quotes a '"' or '\' would end or escape the string and browsers read
// '%' escapes there, so such bytes and every non-ASCII byte become '_';
// the exact name then follows as filename*=UTF-8''<percent-encoded>, which
// browsers prefer, when the name is valid UTF-8.
std::string content_disposition(std::string_view name);

}  // namespace rec
