// The front door's rule as a table: a request's method, headers, need and
// credentials in; admitted, or which refusal out. The programs' own tests
// show only that they gather these values and answer the refusal.
#include <gtest/gtest.h>

#include "admission.h"
#include "refusal.h"

namespace {

// Names each verdict so that the table's comparison prints two readable words on a mismatch
// instead of enum values; "?" is returned only for a value outside the listed enumerators.
const char *name(Verdict v) {
  switch (v) {
    case Verdict::admit: return "admit";
    case Verdict::method_not_allowed: return "method_not_allowed";
    case Verdict::foreign_host: return "foreign_host";
    case Verdict::too_many_commands: return "too_many_commands";
    case Verdict::key_out_of_date: return "key_out_of_date";
    case Verdict::key_in_url: return "key_in_url";
    case Verdict::link_out_of_date: return "link_out_of_date";
    case Verdict::foreign_sender: return "foreign_sender";
    case Verdict::navigation: return "navigation";
    case Verdict::no_sign: return "no_sign";
  }
  return "?";
}

// HOST carries the port, while web() allows only "receiver.lan"; the table still expects a plain
// read with this Host to be admitted, so the port is not held against it.
constexpr std::string_view HOST = "receiver.lan:8080", PAGE = "http://receiver.lan:8080/";
// UIR and HTML are the Upgrade-Insecure-Requests and Accept values a browser sends when it opens a
// page; together they mark a request as a navigation in the table.
constexpr std::string_view UIR = "1", HTML = "text/html,application/xhtml+xml,*/*;q=0.8";

// The receiver's page, a script, a copied link, another site's page, as
// their requests come to the receiver over plain HTTP.
const RequestSigns NOTHING = {.host = HOST};
// A fetch from the receiver's own page, recognised by its Referer alone.
const RequestSigns PAGE_FETCH = {.referer = PAGE, .host = HOST};
// The page's request without a Referer, recognised instead by its X-Requested-With value.
const RequestSigns PAGE_NO_REFERER = {.requested_with = "XMLHttpRequest", .host = HOST};
// Any other X-Requested-With value, as a script would send; the table admits it for acting and
// downloading.
const RequestSigns SCRIPT = {.requested_with = "curl", .host = HOST};
// A URL opened straight in a browser: navigation signs and no Referer.
const RequestSigns OPENED = {.host = HOST, .upgrade_insecure_requests = UIR, .accept = HTML};
// A navigation from the receiver's own page; its Referer lets it through for acting and
// downloading despite the navigation signs.
const RequestSigns OWN_LINK = {
    .referer = PAGE, .host = HOST, .upgrade_insecure_requests = UIR, .accept = HTML};
// Another site's Referer: reads still pass, but acting and downloads with it are refused as
// foreign_sender, even with a valid key or token.
const RequestSigns OTHER_SITE = {.referer = "http://evil.test/", .host = HOST};
const RequestSigns OTHER_NAVIGATION = {
    .referer = "http://evil.test/", .host = HOST, .upgrade_insecure_requests = UIR, .accept = HTML};

// One row of the table: the label printed on failure, the request as gathered, and the verdict
// expected.
struct Case {
  const char *what;
  Admission a;
  Verdict want;
};

// A GET from a browser-like request with the given need, the methods "GET HEAD POST" and the
// single allowed name; every other field keeps Admission's defaults.
Admission web(Need need, RequestSigns signs) {
  Admission a;
  a.signs = signs;
  a.method = "GET";
  a.methods = "GET HEAD POST";
  a.allowed_hosts = "receiver.lan";
  a.need = need;
  return a;
}

// Takes the admission by value, so each row edits its own copy and the shared bases stay
// unchanged.
template <typename F>
Admission with(Admission a, F change) {
  change(a);
  return a;
}

TEST(Admission, Table) {
  using enum Verdict;
  // One base per need, each with nothing but the Host; every row starts from one of them.
  const Admission read = web(Need::read, NOTHING), act = web(Need::act, NOTHING),
                  download = web(Need::download, NOTHING);
  // The page's own submission: a POST carrying a valid key, admitted for acting unless navigation
  // signs or a foreign Referer come with it.
  auto post_key = [](Admission &a) {
    a.method = "POST";
    a.key = Claim::valid;
  };
  // A valid key sent in the URL: enough for a read, but refused as key_in_url for acting and
  // downloading, even beside a script's sign.
  auto url_key = [](Admission &a) {
    a.key = Claim::valid;
    a.key_in_url = true;
  };
  // A valid download token, which admits a download even when a browser opened the link.
  auto token = [](Admission &a) { a.token = Claim::valid; };
  // Method, Host and command count are checked before anything else, and a wrong key refuses even
  // a read.
  const Case cases[] = {
      // Before anything: the method, the name, the number of commands.
      {"a read", read, admit},
      {"a read from another site", web(Need::read, OTHER_SITE), admit},
      {"PUT", with(read, [](Admission &a) { a.method = "PUT"; }), method_not_allowed},
      {"POST where only GET and HEAD are taken",
       with(download, [](Admission &a) { a.method = "POST"; a.methods = "GET HEAD"; }),
       method_not_allowed},
      {"a method in small letters", with(read, [](Admission &a) { a.method = "get"; }),
       method_not_allowed},
      {"a rebound name, a read",
       with(read, [](Admission &a) { a.signs.host = "attacker.test"; }), foreign_host},
      {"an mDNS name not listed",
       with(act, [](Admission &a) { a.signs.host = "evil.local"; a.key = Claim::valid; }),
       foreign_host},
      {"no Host at all (Python's CGI server)",
       with(read, [](Admission &a) { a.signs.host = {}; }), admit},
      {"the most commands", with(read, [](Admission &a) { a.commands = MAX_COMMANDS; }), admit},
      {"one command more",
       with(read, [](Admission &a) { a.commands = MAX_COMMANDS + 1; }), too_many_commands},
      {"many commands by hand",
       with(read, [](Admission &a) { a.method = {}; a.commands = 700; }), admit},
      {"a wrong key, even for a read",
       with(read, [](Admission &a) { a.key = Claim::wrong; }), key_out_of_date},
      {"a right key in the URL of a read", with(read, url_key), admit},

      // Acting: the page's POST with its key, its Referer, a script.
      {"the page's key in a POST", with(act, post_key), admit},
      {"the page's key beside its Referer", with(web(Need::act, PAGE_FETCH), post_key), admit},
      {"the page's Referer (the maker's front end)", web(Need::act, PAGE_FETCH), admit},
      {"a script", web(Need::act, SCRIPT), admit},
      {"the page's XMLHttpRequest header", web(Need::act, PAGE_NO_REFERER), admit},
      {"a link of the maker's pages", web(Need::act, OWN_LINK), admit},
      {"nothing shown", act, no_sign},
      {"a wrong key in a POST",
       with(act, [](Admission &a) { a.method = "POST"; a.key = Claim::wrong; }), key_out_of_date},
      // A key that has left the page: from a URL, in a navigation.
      {"the key in the URL", with(act, url_key), key_in_url},
      {"the key in the URL beside a script's sign", with(web(Need::act, SCRIPT), url_key),
       key_in_url},
      {"a wrong key in the URL",
       with(act, [](Admission &a) { a.key = Claim::wrong; a.key_in_url = true; }), key_in_url},
      {"a form's POST with the key", with(web(Need::act, OPENED), post_key), navigation},
      {"a link with nothing", web(Need::act, OPENED), navigation},
      {"Sec-Fetch-Mode navigate",
       with(act, [&](Admission &a) { post_key(a); a.signs.sec_fetch_mode = "navigate"; }),
       navigation},
      {"a frame (nested-navigate)",
       with(act, [&](Admission &a) { post_key(a); a.signs.sec_fetch_mode = "nested-navigate"; }),
       navigation},
      {"an XHTML Accept alone",
       with(act, [&](Admission &a) { post_key(a); a.signs.accept = "application/xhtml+xml"; }),
       navigation},
      {"a script's header in a navigation",
       with(act, [&](Admission &a) {
         // No key here: X-Requested-With alone would pass as a script, but beside
         // Upgrade-Insecure-Requests the table expects navigation, so the navigation sign
         // outweighs it.
         a.signs.requested_with = "x";
         a.signs.upgrade_insecure_requests = UIR;
       }),
       navigation},
      {"Sec-Fetch-Mode cors is no navigation",
       with(act, [&](Admission &a) { post_key(a); a.signs.sec_fetch_mode = "cors"; }), admit},
      {"an Accept of anything is no navigation",
       with(act, [&](Admission &a) { post_key(a); a.signs.accept = "*/*"; }), admit},
      {"another site's page", with(web(Need::act, OTHER_SITE), post_key), foreign_sender},
      {"another site's navigation", with(web(Need::act, OTHER_NAVIGATION), post_key),
       foreign_sender},
      {"by hand, nothing shown", with(act, [](Admission &a) { a.method = {}; }), admit},
      {"by hand, another site's sign",
       with(web(Need::act, OTHER_SITE), [](Admission &a) { a.method = {}; }), foreign_sender},
      {"by hand, a key in the text",
       with(act, [](Admission &a) { a.method = {}; a.key = Claim::valid; a.key_in_url = true; }),
       admit},

      // Downloads: a link's token opens its recording, whoever opens it.
      {"a media player with the link", with(download, token), admit},
      {"the link opened in a browser", with(web(Need::download, OPENED), token), admit},
      {"the page's download (its Referer)", web(Need::download, OWN_LINK), admit},
      {"a script's download", web(Need::download, SCRIPT), admit},
      {"a link without a token", download, no_sign},
      {"a link without a token opened in a browser", web(Need::download, OPENED), navigation},
      {"a token of another recording",
       with(download, [](Admission &a) { a.token = Claim::wrong; }), link_out_of_date},
      {"a token beside another site's sign", with(web(Need::download, OTHER_SITE), token),
       foreign_sender},
      {"a link with the page key", with(download, [](Admission &a) { a.key_in_url = true; }),
       key_in_url},
      {"a script's sign beside the page key",
       with(web(Need::download, SCRIPT), [](Admission &a) { a.key_in_url = true; }), key_in_url},
  };
  // ::admit names the function, because "using enum Verdict" makes plain admit mean the enumerator
  // inside this test.
  for (const Case &c : cases) EXPECT_STREQ(name(::admit(c.a)), name(c.want)) << c.what;
}

// Every refusal is a status, the security lines, no caching and one line
// of the program's own text; a Host that is no name never comes back in it.
TEST(Admission, RefusalsSayWhatToDo) {
  // A Host holding markup; the later check for '<' in each body shows this text is never echoed
  // back.
  Admission a = web(Need::act, NOTHING);
  a.signs.host = "<script>.test";
  // Every verdict except admit, each tried under both act and download.
  for (Verdict v : {Verdict::method_not_allowed, Verdict::foreign_host, Verdict::too_many_commands,
                    Verdict::key_out_of_date, Verdict::key_in_url, Verdict::link_out_of_date,
                    Verdict::foreign_sender, Verdict::navigation, Verdict::no_sign}) {
    for (Need need : {Need::act, Need::download}) {
      a.need = need;
      const std::string out = refusal_answer(refusal_for(v, a));
      SCOPED_TRACE(name(v));
      // Matches any 4xx status line.
      EXPECT_TRUE(out.starts_with("Status: 4")) << out;
      EXPECT_NE(out.find("\r\nCache-control: no-store\r\n"), std::string::npos) << out;
      EXPECT_NE(out.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos) << out;
      // The body is everything after the first blank line of the answer.
      const std::string body = out.substr(out.find("\r\n\r\n") + 4);
      // The first line feed being the last character means the body is exactly one line.
      EXPECT_EQ(body.find('\n'), body.size() - 1) << body;
      EXPECT_EQ(body.find('<'), std::string::npos) << body;
    }
  }
  // The busy answer is built apart from the verdicts: status 503 with a one-second Retry-After.
  const std::string busy = refusal_answer(busy_refusal());
  EXPECT_TRUE(busy.starts_with("Status: 503 Service Unavailable\r\n")) << busy;
  EXPECT_NE(busy.find("\r\nRetry-After: 1\r\n"), std::string::npos) << busy;
  // The Allow header lists a.methods with commas, so "GET HEAD POST" from web() becomes "GET,
  // HEAD, POST".
  EXPECT_NE(refusal_answer(refusal_for(Verdict::method_not_allowed, a)).find("Allow: GET, HEAD, POST"),
            std::string::npos);
}

}  // namespace
