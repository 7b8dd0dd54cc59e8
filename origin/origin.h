// Whether a request comes from the receiver's own pages: the one rule that
// `request` (before SQL and POWER) and `recording` (before a download) apply
// to the request headers the web server passes on.
//
// A page of another web site can make the owner's browser send any GET, a
// form POST or a no-cors fetch, with the owner's credentials; what it cannot
// do is hide every trace of itself in all of the headers below at once, nor
// add X-Requested-With (that needs a CORS preflight, which nothing here ever
// grants), nor make the browser send a SameSite=Strict cookie of the
// receiver's. Over plain HTTP browsers send no Fetch Metadata, and many web
// servers pass only some headers (no Host, no Origin, empty Referer and
// Cookie), so each header is only one sign among several.
#pragma once

#include <string_view>

// The cookie that `request` sets on every answer it gives as a CGI program;
// browsers send it back only with requests that a page of the same site
// starts.
inline constexpr std::string_view PAGE_COOKIE_NAME = "receiver_page";
inline constexpr std::string_view PAGE_COOKIE_VALUE = "1";
inline constexpr std::string_view PAGE_COOKIE_HEADER =
    "Set-Cookie: receiver_page=1; SameSite=Strict; HttpOnly\r\n";

// The header values as CGI variables give them; an empty value counts as
// no header (some servers set the variable empty when the header is absent).
struct RequestSigns {
  std::string_view sec_fetch_site = {};  // HTTP_SEC_FETCH_SITE
  std::string_view origin = {};          // HTTP_ORIGIN
  std::string_view referer = {};         // HTTP_REFERER
  std::string_view requested_with = {};  // HTTP_X_REQUESTED_WITH
  std::string_view cookie = {};          // HTTP_COOKIE
  std::string_view host = {};            // HTTP_HOST: the request's own host[:port]
  std::string_view https = {};           // HTTPS ("on" over TLS)
  std::string_view scheme = {};          // REQUEST_SCHEME ("http" or "https")
};

// What the headers show about the page that started the request.
enum class Sender {
  unshown,  // no header says either way (curl, media players, some servers)
  own,      // the receiver's own origin, and nothing says otherwise
  foreign,  // some header names another origin or site, whatever else says
};

// The rule, a pure function of the values:
// - Sec-Fetch-Site "same-origin" or "none" is own; any other value
//   ("cross-site", "same-site", one this rule does not know) is foreign.
// - Origin and Referer are own when their scheme://host[:port] equals the
//   request's own (from `host` and `https`/`scheme`, default ports left
//   out), foreign otherwise; Origin "null" is always foreign. Without a
//   host they are no sign at all.
// - X-Requested-With with any non-empty value is own.
// - The cookie receiver_page=1 is own.
// Values compare without regard to case, and a list that the server merged
// from repeated headers is read item by item. Linear in the input, no
// allocation.
Sender classify_sender(const RequestSigns &signs);

// The values from the process's CGI environment.
RequestSigns signs_from_environment();
