// What callers of `request` may not do: the limits on the engine, the
// authorizer over the SQL command's statements, and the refusal of
// requests that another web site makes the owner's browser send.
//
// The guard knows commands only by the flags that the keyword table
// (dispatch.h) gives each, never by their handlers: it stands beside the
// statement runner, below the command loop.
#pragma once

#include <string_view>
#include <vector>

// Bounds the memory of the whole process's database work; call once,
// before the connection is opened.
void bound_engine_memory();

// Sets the connection `db` up against hostile statements: defensive mode,
// no extension loading, length limits on values and LIKE/GLOB patterns.
void harden_connection();

// While on, every statement prepared on `db` passes the authorizer that
// refuses what could reach beyond the channel database's own data. The
// program's own statements (the EPG attach) run with it off.
void guard_caller_sql(bool on);

// What a command may do beyond reading, one bit each; the keyword table
// marks every command with them (0: it only reads).
enum CommandFlag : unsigned {
  CMD_WRITES = 1u << 0,  // may change the databases (SQL)
  CMD_ACTS = 1u << 1,    // acts on the receiver itself (POWER)
};

// The text of the refusal of a wrong page key; the page fetches the key
// again when it sees it.
inline constexpr std::string_view PAGE_KEY_OUT_OF_DATE =
    "The receiver's page key is out of date: reload the page.";

// Ends the request with "403 Forbidden" when its Host names another host
// than the receiver (origin.h's host_allowed, with RECEIVER_WEB_HOSTS):
// every request, reads included, so that a page whose name was rebound to
// the receiver's address reads nothing either.
void refuse_foreign_host();

// Takes `flags`, those of every command in the command text or'ed
// (command_flags of dispatch.h), and `keys`, the arguments of its KEY
// commands (key_arguments). A key that is not the receiver's page key ends
// the request with "403 Forbidden" and PAGE_KEY_OUT_OF_DATE, whatever the
// commands. Then, when the flags hold CMD_WRITES or CMD_ACTS, the request
// must show that it comes from the receiver's own page (origin.h: a valid
// key, the page's Origin or Referer, X-Requested-With, Sec-Fetch-Site
// same-origin): refused when any header names another origin or site, and,
// run as a CGI program (REQUEST_METHOD set), when nothing shows it.
// Otherwise returns and nothing changes.
void refuse_cross_site(unsigned flags, const std::vector<std::string_view> &keys);
