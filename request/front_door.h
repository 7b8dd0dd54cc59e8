// `request`'s front door: the shared admission rule (origin/admission.h)
// applied to the request's method, headers, command text and page key,
// before anything runs. Knows commands only by the flags the keyword table
// (dispatch.h) gives each (CommandFlag), never by their handlers.
#pragma once

#include <string>
#include <string_view>

// The longest command text taken from the web, in the query or a POST
// body: far above the console's statements, far below memory.
inline constexpr size_t MAX_COMMAND_TEXT = 64 * 1024;

// Where the command text came from.
enum class TextSource {
  argument,  // the command line: no browser to fear
  query,     // QUERY_STRING: stands in logs, history and copied links
  body,      // a POST body: seen by nobody but the server
};

// The first checks, before the database is opened: the method (GET, HEAD
// or POST), the Host, and a place among the requests running at once.
// Ends the request with the refusal when one fails.
void admit_caller();

// The command text: the first argument exactly as given (under a web
// server, a query some servers hand over so), else the POST body or
// QUERY_STRING with its %XX escapes decoded. Without any the
// request ends without a word (status 1, the security headers alone);
// a decoded NUL ends it with an error; a text past MAX_COMMAND_TEXT, a
// body cut short or a query beside a body are refused.
std::string command_text(int argc, char **argv, TextSource &source);

// The rest of the rule once the text is known: how many commands it holds,
// its KEY arguments against the page key, and whether what it asks (the
// flags of its commands) may be done by who sent it. Ends the request with
// the refusal when not.
void admit_commands(std::string_view text, TextSource source);
