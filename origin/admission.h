// The front door of both programs: whether one request may do what it
// asks, from its method, its headers and the credentials it carries. A pure
// function of the values; the caller gathers them (door.h) and answers a
// refusal (refusal.h).
//
// What a request may need:
// - read: the commands that only answer (CHANTREE, LISTREC, PAGEKEY, ...).
//   Another page can make the owner's browser send them but cannot read
//   the answer, so only the Host is checked: a page at a name rebound to
//   the receiver's address could read it.
// - act: SQL and POWER and a new page key. Only the receiver's own page
//   and scripts: a valid page key sent in a POST body (never in a URL,
//   where access logs and copied links keep it), X-Requested-With (no
//   other origin can add it without a preflight, never granted), or the
//   page's Origin or Referer (the receiver maker's front end). A top-level
//   navigation (a link, a form, a frame of another page) carries the
//   owner's credentials but no script of ours: there only the page's own
//   Origin or Referer counts.
// - download: one recording. Its link's token (link_token.h) opens that
//   recording and nothing else, also when the link is opened as a page;
//   without a token, the same signs as for acting.
#pragma once

#include <cstddef>
#include <string_view>

#include "origin.h"

enum class Need { read, act, download };

// A credential as the caller found it against the key file.
enum class Claim {
  none,   // none given
  valid,  // given and right
  wrong,  // given and not right (or no key file to check it with)
};

// The most commands one command text may hold from a web client. The
// receiver maker's front end sends one command a request, the owner's page
// at most three (its key, a statement or a power word, the links); scripts
// that bundle a few reads stay well below. Without a bound one URL holds
// hundreds of commands, each of which may start programs or read the
// whole EPG, for any page that makes the browser send it.
inline constexpr size_t MAX_COMMANDS = 16;

struct Admission {
  RequestSigns signs;
  std::string_view method;         // REQUEST_METHOD; empty when run by hand
  std::string_view allowed_hosts;  // RECEIVER_WEB_HOSTS
  Need need = Need::read;
  // The methods the program takes (a list such as "GET HEAD POST").
  std::string_view methods = "GET HEAD";
  Claim key = Claim::none;
  bool key_in_url = false;  // the page key came in the query string
  Claim token = Claim::none;
  size_t commands = 0;  // commands in the command text (request)
};

enum class Verdict {
  admit,
  method_not_allowed,  // 405
  foreign_host,        // 403: the Host names another host
  too_many_commands,   // 400: more than MAX_COMMANDS
  key_out_of_date,     // 403: a page key that is not the receiver's
  key_in_url,          // 403: a page key in the URL for a command that acts
  link_out_of_date,    // 403: a link token that is not this recording's
  foreign_sender,      // 403: a header names another origin or site
  navigation,          // 403: a navigation without the page's Origin or Referer
  no_sign,             // 403: nothing shows the receiver's own page
};

// The rule. Run by hand (no method) there is no browser to fear: neither
// the method nor the number of commands nor a key's place is asked, and
// acting needs no sign, though a sign of another site still refuses.
// Linear in the header values, no allocation.
Verdict admit(const Admission &a);
