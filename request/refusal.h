// The refusal of requests by who sends them: a Host that names another
// host than the receiver, and SQL or POWER commands that another web site
// makes the owner's browser send.
//
// The refusal knows commands only by the flags that the keyword table
// (dispatch.h) gives each, never by their handlers.
#pragma once

#include <string_view>
#include <vector>

// What a command may do beyond reading, one bit each; the keyword table
// marks every command with them (0: it only reads).
enum CommandFlag : unsigned {
  CMD_WRITES = 1u << 0,  // may change the databases (SQL)
  CMD_ACTS = 1u << 1,    // acts on the receiver itself (POWER)
};

// Ends the request with "403 Forbidden" when its Host names another host
// than the receiver (origin.h's host_allowed, with RECEIVER_WEB_HOSTS):
// every request, reads included, so that a page whose name was rebound to
// the receiver's address reads nothing either.
void refuse_foreign_host();

// Takes `flags`, those of every command in the command text or'ed
// (command_flags of dispatch.h), and `keys`, the arguments of its KEY
// commands (key_arguments). A key that is not the receiver's page key ends
// the request with "403 Forbidden" and error_text::PAGE_KEY_OUT_OF_DATE, whatever the
// commands. Then, when the flags hold CMD_WRITES or CMD_ACTS, the request
// must show that it comes from the receiver's own page (origin.h: a valid
// key, the page's Origin or Referer, X-Requested-With, Sec-Fetch-Site
// same-origin): refused when any header names another origin or site, and,
// run as a CGI program (REQUEST_METHOD set), when nothing shows it.
// Otherwise returns and nothing changes.
void refuse_cross_site(unsigned flags, const std::vector<std::string_view> &keys);
