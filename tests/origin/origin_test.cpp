// The same-origin rule over request headers, as a table: which headers make
// a request the receiver's own, which make it foreign, and what the servers
// that pass few headers (no Host; Referer and Cookie set empty) leave; and
// the names the receiver answers to.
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
      {"every variable empty", {"", "", "", "", "", "", ""}, UNSHOWN},

      // Fetch Metadata, sent by browsers to https and loopback addresses.
      {"Sec-Fetch-Site same-origin", {.sec_fetch_site = "same-origin", .host = HOST}, OWN},
      // A link opened from a mail or chat program, a bookmark: no page
      // started it, which says nothing about who wrote the link.
      {"Sec-Fetch-Site none (the address bar)", {.sec_fetch_site = "none"}, UNSHOWN},
      {"none beside the page's Origin",
       {.sec_fetch_site = "none", .origin = "http://receiver.lan:8080", .host = HOST}, OWN},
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

      // The page key, checked by the caller: own, but never against a
      // foreign sign.
      {"the key", {.host = HOST, .key = true}, OWN},
      {"the key, no Host", {.key = true}, OWN},
      {"the key from the address bar", {.sec_fetch_site = "none", .key = true}, OWN},
      {"the key beside a foreign Origin",
       {.origin = "http://evil.test", .host = HOST, .key = true}, FOREIGN},
      {"the key beside same-site", {.sec_fetch_site = "same-site", .host = HOST, .key = true},
       FOREIGN},

      // Without a Host, Origin and Referer are no sign.
      {"no Host, foreign Origin and Referer",
       {.origin = "http://evil.test", .referer = "http://evil.test/"}, UNSHOWN},
      {"no Host, the page's Referer", {.referer = "http://receiver.lan:8080/"}, UNSHOWN},
      {"no Host, Origin null", {.origin = "null"}, FOREIGN},
      {"no Host, the key", {.referer = "http://receiver.lan/", .key = true}, OWN},
      // Python's CGI server: no Host, Referer empty when absent.
      {"empty Referer, no Host", {.referer = ""}, UNSHOWN},
      {"empty Referer, the key, no Host", {.referer = "", .key = true}, OWN},
      {"empty Referer with Host", {.referer = "", .host = HOST}, UNSHOWN},

      // What a page on another port of the receiver, or on a sibling host
      // of the home network's site, sends with its Referer suppressed over
      // plain HTTP: nothing at all. Only the key tells the receiver's page
      // from it.
      {"sibling host, no Referer", {.host = "receiver.fritz.box"}, UNSHOWN},
      {"sibling host with its Referer",
       {.referer = "http://nas.fritz.box/", .host = "receiver.fritz.box"}, FOREIGN},
      {"other port with its Referer", {.referer = "http://receiver.lan:9000/", .host = HOST},
       FOREIGN},
  };
  for (const Case &c : cases)
    EXPECT_STREQ(name(classify_sender(c.signs)), name(c.want)) << c.what;
}

struct HostCase {
  const char *host;
  const char *allowed;  // RECEIVER_WEB_HOSTS
  bool pass;
};

// The names the receiver answers to: its addresses and localhost by
// default, every other name only when listed; a rebinding page's name, or
// a home-network name that any device there can claim, is refused.
TEST(HostRule, Table) {
  const HostCase cases[] = {
      // Nothing to compare: servers that pass no Host.
      {"", "", true},
      {"  ", "", true},
      // Addresses and the box itself.
      {"192.168.1.20", "", true},
      {"192.168.1.20:8080", "", true},
      {"[::1]:8080", "", true},
      {"[fe80::1]", "", true},
      {"localhost:8080", "", true},
      {"LOCALHOST", "", true},
      {"localhost.", "", true},
      // Home-network names: multicast DNS and the router answer any device
      // that claims one, so they pass only when listed.
      {"receiver", "", false},
      {"receiver.", "", false},
      {"evil.", "", false},
      {"com.", "", false},
      {"receiver.local", "", false},
      {"evil.local", "", false},
      {"Receiver.LAN:80", "", false},
      {"box.home.arpa", "", false},
      {"receiver_1", "", false},
      {"receiver", "receiver receiver.local", true},
      {"receiver.", "receiver", true},
      {"Receiver.Local.:80", "receiver receiver.local", true},
      {"evil.local", "receiver receiver.local", false},
      // Public names: an attacker's rebound name, a look-alike.
      {"attacker.test", "", false},
      {"attacker.test:8080", "", false},
      {"localhost.attacker.test", "", false},
      {"127.0.0.1.attacker.test", "", false},
      {"1.2.3.4.5", "", false},
      {"256.1.1.1", "", false},
      // The setting, as install.sh writes it.
      {"receiver.fritz.box", "receiver receiver.fritz.box", true},
      {"RECEIVER.fritz.box.:8080", "receiver,receiver.fritz.box", true},
      {"receiver.fritz.box", "  receiver.fritz.box., other.example ", true},
      {"nas.fritz.box", "receiver receiver.fritz.box", false},
      {"fritz.box", "receiver.fritz.box", false},
      {"receiver.fritz.box", "eceiver.fritz.box", false},
      {"receiver.fritz.box", "", false},
      // Not a name[:port]: refused whatever the setting.
      {"receiver.fritz.box:", "receiver.fritz.box", false},
      {"receiver.fritz.box:80:80", "receiver.fritz.box", false},
      {"receiver.fritz.box:123456", "receiver.fritz.box", false},
      {"a, b", "a, b", false},
      {"a..lan", "a..lan", false},
      {".lan", ".lan", false},
      {"[::1", "", false},
      {"[]", "", false},
      {"[::1]x", "", false},
      {"[evil.test]", "", false},
      {"user@receiver.lan", "", false},
  };
  for (const HostCase &c : cases)
    EXPECT_EQ(host_allowed(c.host, c.allowed), c.pass) << c.host << " with " << c.allowed;
}

TEST(HostRule, NameForTheRefusal) {
  EXPECT_EQ(host_name("Attacker.test.:8080"), "Attacker.test");
  EXPECT_EQ(host_name("[::1]:80"), "[::1]");
  EXPECT_EQ(host_name("<script>.test"), "");
  EXPECT_EQ(host_name("a.test:x"), "");
}

}  // namespace
