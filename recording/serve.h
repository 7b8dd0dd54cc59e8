// Serving one opened recording: its converted stream whole or a byte range
// of it, with an exact length where the recording's seek map gives one,
// and an error status (never 200) while no byte has gone out yet.
#pragma once

#include <string>

namespace rec {

// A recording modified this recently is taken as being written: it is
// served as it is, without a length or ranges, and no map is made of it.
// The receiver writes a recording every second or so.
constexpr int GROWING_SECONDS = 15;

// What the download of one recording needs from the request.
struct Download {
  int fd;                     // the recording, open for reading
  bool head;                  // HEAD: the headers alone
  const char *converter;      // the converter's path, or null: "vux2mpeg" along PATH
  std::string headers;        // Content-Type, Content-Disposition and the security
                              // headers, each ending in CRLF
  const char *range;          // the Range header's value, or null
  const char *if_range;       // the If-Range header's value, or null
  const char *db_path;        // PATH_DB_DAT, beside which the maps live; null: no maps
};

// Answers the request for recording `d.fd` on standard output and returns
// the program's exit status: 0 when the answer went out whole; 1 when it
// was an error answer, or the conversion failed after the headers (then
// the body ends short of its Content-Length, or without one, and the
// reason is on standard error). Closes `d.fd`.
int serve_download(const Download &d);

}  // namespace rec
