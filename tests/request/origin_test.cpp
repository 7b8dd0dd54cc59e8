// The same-origin rule over request headers, as a table: which headers make
// a request the receiver's own, which make it foreign, and what the servers
// that pass few headers (no Host; Referer and Cookie set empty) leave.
#include <gtest/gtest.h>

#include "origin.h"

namespace {

constexpr Sender UNSHOWN = Sender::unshown, OWN = Sender::own, FOREIGN = Sender::foreign;

const char *name(Sender s) {
  return s == OWN ? "own" : s == FOREIGN ? "foreign" : "unshown";
}

struct Case {
  const char *what;
  RequestSigns signs;
  Sender want;
};

// The receiver as the owner's browser reaches it at home, unless a row
// says otherwise.
constexpr std::string_view HOST = "receiver.lan:8080";

TEST(SameOriginRule, Table) {
  const Case cases[] = {
      {"no header at all (curl, a media player)", {.host = HOST}, UNSHOWN},
      {"every variable empty", {"", "", "", "", "", "", "", ""}, UNSHOWN},

      // Fetch Metadata, sent by browsers to https and loopback addresses.
      {"Sec-Fetch-Site same-origin", {.sec_fetch_site = "same-origin", .host = HOST}, OWN},
      {"Sec-Fetch-Site none (the address bar)", {.sec_fetch_site = "none"}, OWN},
      {"Sec-Fetch-Site in another case", {.sec_fetch_site = "Same-Origin"}, OWN},
      {"Sec-Fetch-Site cross-site", {.sec_fetch_site = "cross-site", .host = HOST}, FOREIGN},
      {"Sec-Fetch-Site Cross-Site", {.sec_fetch_site = "Cross-Site"}, FOREIGN},
      {"Sec-Fetch-Site same-site (a sibling host)", {.sec_fetch_site = "same-site"}, FOREIGN},
      {"a merged list, both foreign", {.sec_fetch_site = "cross-site, cross-site"}, FOREIGN},
      {"a merged list, one foreign", {.sec_fetch_site = "same-origin,cross-site"}, FOREIGN},
      {"a value no browser sends", {.sec_fetch_site = "cross-origin"}, FOREIGN},
      {"blank items of a list", {.sec_fetch_site = " , same-origin ,"}, OWN},

      // Origin against the request's own scheme://host[:port].
      {"Origin equal", {.origin = "http://receiver.lan:8080", .host = HOST}, OWN},
      {"Origin in capitals", {.origin = "HTTP://Receiver.LAN:8080", .host = HOST}, OWN},
      {"Origin of another host", {.origin = "http://evil.test", .host = HOST}, FOREIGN},
      {"Origin of another port", {.origin = "http://receiver.lan:8081", .host = HOST}, FOREIGN},
      {"Origin of another scheme", {.origin = "https://receiver.lan:8080", .host = HOST}, FOREIGN},
      {"Origin null", {.origin = "null", .host = HOST}, FOREIGN},
      {"Origin with a path", {.origin = "http://receiver.lan:8080/", .host = HOST}, FOREIGN},
      {"Origin merged, one foreign",
       {.origin = "http://receiver.lan:8080, http://evil.test", .host = HOST}, FOREIGN},
      {"default port in Host", {.origin = "http://receiver.lan", .host = "receiver.lan:80"}, OWN},
      {"default port in Origin", {.origin = "http://receiver.lan:80", .host = "receiver.lan"}, OWN},
      {"https by HTTPS=on",
       {.origin = "https://receiver.lan", .host = "receiver.lan:443", .https = "on"}, OWN},
      {"https by REQUEST_SCHEME",
       {.origin = "https://receiver.lan", .host = "receiver.lan", .scheme = "https"}, OWN},
      {"http page against an https request",
       {.origin = "http://receiver.lan", .host = "receiver.lan", .https = "on"}, FOREIGN},
      {"an IPv6 address", {.origin = "http://[::1]:8080", .host = "[::1]:8080"}, OWN},
      {"a Host that is no host[:port]", {.origin = "http://a", .host = "a, b"}, FOREIGN},

      // Referer: its origin against the request's.
      {"Referer of the page",
       {.referer = "http://receiver.lan:8080/index.html?x#y", .host = HOST}, OWN},
      {"Referer of another site", {.referer = "http://evil.test/", .host = HOST}, FOREIGN},
      {"Referer with commas in its query",
       {.referer = "http://receiver.lan:8080/?a,b,c", .host = HOST}, OWN},
      {"Referer merged, one foreign",
       {.referer = "http://receiver.lan:8080/?a,b, https://evil.test/", .host = HOST}, FOREIGN},
      {"Referer with user information",
       {.referer = "http://receiver.lan:8080@evil.test/", .host = HOST}, FOREIGN},
      {"Referer that is no URL", {.referer = "receiver.lan:8080", .host = HOST}, FOREIGN},
      {"a foreign Referer outweighs the page's Origin",
       {.origin = "http://receiver.lan:8080", .referer = "http://evil.test/", .host = HOST},
       FOREIGN},

      // What a script says.
      {"X-Requested-With", {.requested_with = "XMLHttpRequest", .host = HOST}, OWN},
      {"X-Requested-With of curl, no Host", {.requested_with = "curl"}, OWN},
      {"X-Requested-With blank", {.requested_with = "  ", .host = HOST}, UNSHOWN},
      {"X-Requested-With beside a foreign sign",
       {.sec_fetch_site = "cross-site", .requested_with = "curl", .host = HOST}, FOREIGN},

      // The SameSite=Strict cookie that request sets.
      {"the cookie", {.cookie = "receiver_page=1", .host = HOST}, OWN},
      {"the cookie among others", {.cookie = "a=b; RECEIVER_PAGE=1;c=d", .host = HOST}, OWN},
      {"Cookie headers merged with a comma", {.cookie = "a=b, receiver_page=1"}, OWN},
      {"another value", {.cookie = "receiver_page=0", .host = HOST}, UNSHOWN},
      {"another name", {.cookie = "xreceiver_page=1; receiver_page", .host = HOST}, UNSHOWN},
      {"the cookie beside a foreign Origin",
       {.origin = "http://evil.test", .cookie = "receiver_page=1", .host = HOST}, FOREIGN},
      {"the cookie beside same-site",
       {.sec_fetch_site = "same-site", .cookie = "receiver_page=1", .host = HOST}, FOREIGN},

      // Without a Host, Origin and Referer are no sign: the cookie decides.
      {"no Host, foreign Origin and Referer",
       {.origin = "http://evil.test", .referer = "http://evil.test/"}, UNSHOWN},
      {"no Host, the page's Referer", {.referer = "http://receiver.lan:8080/"}, UNSHOWN},
      {"no Host, Origin null", {.origin = "null"}, FOREIGN},
      {"no Host, the cookie", {.referer = "http://receiver.lan/", .cookie = "receiver_page=1"},
       OWN},
      // Python's CGI server: no Host, Referer and Cookie empty when absent.
      {"empty Referer and Cookie, no Host", {.referer = "", .cookie = ""}, UNSHOWN},
      {"empty Referer, the cookie, no Host", {.referer = "", .cookie = "receiver_page=1"}, OWN},
      {"empty Referer and Cookie with Host", {.referer = "", .cookie = "", .host = HOST}, UNSHOWN},

      // The cookie's limit: it proves the site, not the origin. A page on
      // another port of the receiver, or on a sibling host of the home
      // network's site, that suppresses its Referer sends the cookie and
      // nothing else over plain HTTP: it passes (digest authentication is
      // the remedy). With its Referer, or over https, it is refused.
      {"sibling host, no Referer, the cookie",
       {.cookie = "receiver_page=1", .host = "receiver.fritz.box"}, OWN},
      {"other port, no Referer, the cookie", {.cookie = "receiver_page=1", .host = HOST}, OWN},
      {"sibling host with its Referer",
       {.referer = "http://nas.fritz.box/", .cookie = "receiver_page=1",
        .host = "receiver.fritz.box"},
       FOREIGN},
      {"other port with its Referer",
       {.referer = "http://receiver.lan:9000/", .cookie = "receiver_page=1", .host = HOST},
       FOREIGN},
  };
  for (const Case &c : cases)
    EXPECT_STREQ(name(classify_sender(c.signs)), name(c.want)) << c.what;
}

}  // namespace
