// Whether a request comes from the receiver's own pages: the one rule that
// `request` (before SQL and POWER) and `recording` (before a download) apply
// to the request headers the web server passes on, and the rule on the
// names the receiver answers to.
//
// A page of another web site, or of another host or port of the same site,
// can make the owner's browser send any GET, a form POST or a no-cors
// fetch, with the owner's credentials and cookies, and with no Origin,
// Referer or Fetch Metadata at all. What it cannot do is read an answer of
// the receiver's (no CORS is ever granted), so it cannot learn the
// receiver's page key, nor add X-Requested-With (that needs a preflight).
// The key is checked by the caller (it lives in a file); this rule only
// weighs it beside the headers. Over plain HTTP browsers send no Fetch
// Metadata, and many web servers pass only some headers (no Host, no Origin,
// empty Referer), so each header is only one sign among several.
#pragma once

#include <string_view>

// The header values as CGI variables give them; an empty value counts as
// no header (some servers set the variable empty when the header is absent).
struct RequestSigns {
  std::string_view sec_fetch_site = {};  // HTTP_SEC_FETCH_SITE
  std::string_view origin = {};          // HTTP_ORIGIN
  std::string_view referer = {};         // HTTP_REFERER
  std::string_view requested_with = {};  // HTTP_X_REQUESTED_WITH
  std::string_view host = {};            // HTTP_HOST: the request's own host[:port]
  std::string_view https = {};           // HTTPS ("on" over TLS)
  std::string_view scheme = {};          // REQUEST_SCHEME ("http" or "https")
  // What tells a top-level navigation (a link followed, a form sent, a
  // frame) from a script's request: browsers send one of these with every
  // navigation, the Fetch Metadata only over https.
  std::string_view sec_fetch_mode = {};             // HTTP_SEC_FETCH_MODE
  std::string_view upgrade_insecure_requests = {};  // HTTP_UPGRADE_INSECURE_REQUESTS
  std::string_view accept = {};                     // HTTP_ACCEPT
  // A credential the caller has checked (the page key of request, a
  // download link's token): true only when one was given and it is right.
  // The admission rule (admission.h) decides when it may count.
  bool key = false;
};

// What the headers show about the page that started the request.
enum class Sender {
  unshown,  // no header says either way (curl, media players, some servers)
  own,      // the receiver's own origin, and nothing says otherwise
  foreign,  // some header names another origin or site, whatever else says
};

// The rule, a pure function of the values:
// - Sec-Fetch-Site "same-origin" is own; "none" (the address bar, a
//   bookmark, a link opened from another program) is no sign either way;
//   any other value ("cross-site", "same-site", one this rule does not
//   know) is foreign.
// - Origin and Referer are own when their scheme://host[:port] equals the
//   request's own (from `host` and `https`/`scheme`, default ports left
//   out), foreign otherwise; Origin "null" is always foreign. Without a
//   host they are no sign at all.
// - X-Requested-With with any non-empty value is own.
// - A valid page key (or link token) is own.
// A foreign sign outweighs every own one. Values compare without regard to
// case, and a list that the server merged from repeated headers is read
// item by item. Linear in the input, no allocation.
Sender classify_sender(const RequestSigns &signs);

// Whether the Host header `host` ("name[:port]", as HTTP_HOST gives it)
// names the receiver, so that a page whose name an attacker rebound to the
// receiver's address is refused. An empty Host passes: there is nothing to
// compare (servers that pass few headers). Allowed without a setting: IPv4
// literals, IPv6 literals in brackets and "localhost": only the box itself
// or whoever chose its address can be behind them. Every other name, one
// label or under .local, .lan or .home.arpa as much as a public one, passes
// only when `allowed` (RECEIVER_WEB_HOSTS: names separated by blanks or
// commas) lists it: any device of the home network can answer a multicast
// DNS or a router's name with the receiver's address for a page of its own.
// Without regard to case; a trailing dot and the port are ignored (a name
// with its trailing dot is the same name); a Host that is no name[:port] is
// refused. Linear in both inputs, no allocation.
bool host_allowed(std::string_view host, std::string_view allowed);

// The host name of `host` without port and trailing dot, for a refusal's
// text: empty when the Host is no name[:port] (which also keeps every byte
// but letters, digits and "-_.:[]" out of the text).
std::string_view host_name(std::string_view host);

// True when the signs show a top-level navigation: Sec-Fetch-Mode
// "navigate" or "nested-navigate", any Upgrade-Insecure-Requests, or an
// Accept that asks for HTML. Scripts (fetch, XMLHttpRequest) and media
// players send none of them.
bool is_navigation(const RequestSigns &signs);

// The values from the process's CGI environment.
RequestSigns signs_from_environment();
