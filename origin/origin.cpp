// The same-origin rule over request headers and the Host rule (see origin.h).
#include "origin.h"

#include <cstdlib>

#include "base/ascii.h"

namespace {

using sv = std::string_view;

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The next item of a list the server may have merged from repeated
// headers ("a, b"), trimmed; false when none is left. Empty items are
// skipped: they stand for no header.
bool next_item(sv &rest, sv &item, sv separators) {
  while (!rest.empty()) {
    size_t end = rest.find_first_of(separators);
    item = ascii_trim(rest.substr(0, end));
    rest = end == sv::npos ? sv() : rest.substr(end + 1);
    if (!item.empty()) return true;
  }
  return false;
}

// Length of the "scheme://" at the start of `s`, 0 when there is none.
size_t scheme_prefix(sv s) {
  if (s.empty() || !is_alpha(s[0])) return 0;
  size_t i = 1;
  while (i < s.size() && (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '+' || s[i] == '-' ||
                          s[i] == '.'))
    i++;
  return s.substr(i).starts_with("://") ? i + 3 : 0;
}

// A URL can hold commas, so a merged Referer splits only where a comma is
// followed by the next URL's scheme. The lookahead stops at the first
// character no scheme holds (a comma among them), so the whole is linear.
// (Only leading blanks are skipped there: trimming the whole rest at every
// comma would make blanks at the end cost once per comma.)
bool next_url(sv &rest, sv &item) {
  while (!rest.empty()) {
    size_t end = 0;
    for (;;) {
      end = rest.find(',', end);
      if (end == sv::npos || scheme_prefix(ascii_trim_front(rest.substr(end + 1))) > 0) break;
      end++;
    }
    item = ascii_trim(rest.substr(0, end));
    rest = end == sv::npos ? sv() : rest.substr(end + 1);
    if (!item.empty()) return true;
  }
  return false;
}

// scheme://host[:port] with the port always known (default ports filled in).
struct WebOrigin {
  sv scheme, host;
  unsigned port = 0;
};

unsigned default_port(sv scheme) {
  if (ascii_iequal(scheme, "http")) return 80;
  if (ascii_iequal(scheme, "https")) return 443;
  return 0;
}

// "host", "host:port", "[v6]" or "[v6]:port"; no user information (a
// browser never sends one, so one here is not the receiver's origin).
bool parse_authority(sv authority, sv scheme, WebOrigin &o) {
  o.scheme = scheme;
  sv port;
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == sv::npos) return false;
    o.host = authority.substr(0, close + 1);
    sv after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return false;
      port = after.substr(1);
    }
  } else {
    size_t colon = authority.find(':');
    o.host = authority.substr(0, colon);
    if (colon != sv::npos) port = authority.substr(colon + 1);
  }
  if (o.host.empty()) return false;
  for (char c : o.host)
    if (c == '@' || c == '/' || c == '?' || c == '#' || c == ',' || ascii_blank(c) ||
        static_cast<unsigned char>(c) < 0x20)
      return false;
  if (port.empty()) {
    o.port = default_port(scheme);
    return true;
  }
  if (port.size() > 5) return false;
  unsigned n = 0;
  for (char c : port) {
    if (!is_digit(c)) return false;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (n > 65535) return false;
  o.port = n;
  return true;
}

// The origin of an absolute URL ("scheme://authority" then the end, '/',
// '?' or '#'); with `bare`, nothing may follow the authority (an Origin).
bool parse_url_origin(sv url, bool bare, WebOrigin &o) {
  size_t prefix = scheme_prefix(url);
  if (prefix == 0) return false;
  sv scheme = url.substr(0, prefix - 3), rest = url.substr(prefix);
  size_t end = bare ? sv::npos : rest.find_first_of("/?#");
  return parse_authority(rest.substr(0, end), scheme, o);
}

bool same_origin(const WebOrigin &a, const WebOrigin &b) {
  return ascii_iequal(a.scheme, b.scheme) && ascii_iequal(a.host, b.host) && a.port == b.port;
}

// What the headers said so far: own, foreign, both or neither.
struct Tally {
  bool own = false, foreign = false;
  void add(bool is_own) { (is_own ? own : foreign) = true; }
};

// The request's own origin, from Host and the TLS variables. `compare` is
// false without a Host: Origin and Referer are then no sign at all. A Host
// that is present but no host[:port] leaves `known` false, so that it
// matches nothing.
struct SelfOrigin {
  WebOrigin origin;
  bool compare = false;
  bool known = false;
};

SelfOrigin self_origin(const RequestSigns &s) {
  SelfOrigin self;
  const sv https = ascii_trim(s.https);
  const bool tls = ascii_iequal(https, "on") || ascii_iequal(https, "1") ||
                   ascii_iequal(ascii_trim(s.scheme), "https");
  const sv host = ascii_trim(s.host);
  self.compare = !host.empty();
  self.known = self.compare && parse_authority(host, tls ? "https" : "http", self.origin);
  return self;
}

// Each item of Sec-Fetch-Site: "same-origin" is own; "none" says only that
// no page started the request (the address bar, a bookmark, a link opened
// from a mail or chat program), which proves nothing about who asks; any
// other value is foreign.
void tally_fetch_site(sv value, Tally &t) {
  sv item;
  while (next_item(value, item, ",")) {
    if (ascii_iequal(item, "none")) continue;
    t.add(ascii_iequal(item, "same-origin"));
  }
}

// Each item of Origin: own when it is the request's own origin. "null" (a
// sandboxed page, a file, a redirect across origins) is never ours.
void tally_origins(sv value, const SelfOrigin &self, Tally &t) {
  sv item;
  while (next_item(value, item, ",")) {
    if (ascii_iequal(item, "null")) {
      t.add(false);
      continue;
    }
    WebOrigin o;
    if (self.compare)
      t.add(self.known && parse_url_origin(item, true, o) && same_origin(o, self.origin));
  }
}

// Each URL of Referer: own when its origin is the request's own.
void tally_referers(sv value, const SelfOrigin &self, Tally &t) {
  sv item;
  while (next_url(value, item)) {
    WebOrigin o;
    if (self.compare)
      t.add(self.known && parse_url_origin(item, false, o) && same_origin(o, self.origin));
  }
}

// A Host split into its name (trailing dot and port removed) and whether
// the name is a bracketed IPv6 literal; false when it is no name[:port].
bool split_host(sv host, sv &name, bool &ipv6) {
  host = ascii_trim(host);
  sv port;
  ipv6 = host.starts_with('[');
  if (ipv6) {
    size_t close = host.find(']');
    if (close == sv::npos || close < 2) return false;
    name = host.substr(0, close + 1);
    for (char c : name.substr(1, close - 1))
      if (!is_digit(c) && !(ascii_lower(c) >= 'a' && ascii_lower(c) <= 'f') && c != ':' && c != '.')
        return false;
    sv after = host.substr(close + 1);
    if (!after.empty() && after[0] != ':') return false;
    if (!after.empty()) port = after.substr(1);
    if (!after.empty() && port.empty()) return false;
  } else {
    size_t colon = host.find(':');
    name = host.substr(0, colon);
    if (colon != sv::npos) {
      port = host.substr(colon + 1);
      if (port.empty()) return false;
    }
    if (name.ends_with('.')) name.remove_suffix(1);
    // Labels of letters, digits, '-' and '_', none of them empty.
    if (name.empty() || name.front() == '.' || name.back() == '.') return false;
    for (size_t i = 0; i < name.size(); i++) {
      const char c = name[i];
      if (c == '.' ? name[i - 1] == '.' : !(is_alpha(c) || is_digit(c) || c == '-' || c == '_'))
        return false;
    }
  }
  if (port.size() > 5) return false;
  for (char c : port)
    if (!is_digit(c)) return false;
  return true;
}

// Four decimal parts of 0 to 255: the form browsers send an IPv4 address
// in, whatever form the address bar was given.
bool is_ipv4(sv name) {
  unsigned parts = 0;
  sv item;
  while (!name.empty()) {
    size_t dot = name.find('.');
    item = name.substr(0, dot);
    name = dot == sv::npos ? sv() : name.substr(dot + 1);
    if (item.empty() || item.size() > 3 || ++parts > 4) return false;
    unsigned n = 0;
    for (char c : item) {
      if (!is_digit(c)) return false;
      n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n > 255) return false;
  }
  return parts == 4;
}

// True when `list` (an Accept value) names `type`, parameters aside.
bool accepts(sv list, sv type) {
  sv item;
  while (next_item(list, item, ",")) {
    const size_t semi = item.find(';');
    if (ascii_iequal(ascii_trim(item.substr(0, semi)), type)) return true;
  }
  return false;
}

}  // namespace

bool host_allowed(sv host, sv allowed) {
  if (ascii_trim(host).empty()) return true;
  sv name;
  bool ipv6 = false;
  if (!split_host(host, name, ipv6)) return false;
  if (ipv6 || is_ipv4(name) || ascii_iequal(name, "localhost")) return true;
  sv item;
  while (next_item(allowed, item, " \t,")) {
    if (item.ends_with('.')) item.remove_suffix(1);
    if (ascii_iequal(item, name)) return true;
  }
  return false;
}

sv host_name(sv host) {
  sv name;
  bool ipv6 = false;
  return split_host(host, name, ipv6) ? name : sv();
}

Sender classify_sender(const RequestSigns &s) {
  Tally t;
  tally_fetch_site(s.sec_fetch_site, t);
  const SelfOrigin self = self_origin(s);
  tally_origins(s.origin, self, t);
  tally_referers(s.referer, self, t);
  sv rest = s.requested_with, item;
  if (next_item(rest, item, ",")) t.add(true);
  if (s.key) t.add(true);

  if (t.foreign) return Sender::foreign;
  return t.own ? Sender::own : Sender::unshown;
}

bool is_navigation(const RequestSigns &s) {
  sv rest = s.sec_fetch_mode, item;
  while (next_item(rest, item, ","))
    if (ascii_iequal(item, "navigate") || ascii_iequal(item, "nested-navigate")) return true;
  if (!ascii_trim(s.upgrade_insecure_requests).empty()) return true;
  return accepts(s.accept, "text/html") || accepts(s.accept, "application/xhtml+xml");
}

RequestSigns signs_from_environment() {
  auto var = [](const char *name) -> sv {
    const char *v = getenv(name);
    return v ? sv(v) : sv();
  };
  return {var("HTTP_SEC_FETCH_SITE"), var("HTTP_ORIGIN"), var("HTTP_REFERER"),
          var("HTTP_X_REQUESTED_WITH"), var("HTTP_HOST"), var("HTTPS"),
          var("REQUEST_SCHEME"), var("HTTP_SEC_FETCH_MODE"),
          var("HTTP_UPGRADE_INSECURE_REQUESTS"), var("HTTP_ACCEPT")};
}
